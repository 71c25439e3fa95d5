#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImageBMP : public VtImage {
public:
    VtImageBMP() : VtImage(1) {}
    bool Decode(VtFile& stream);
};

}  // namespace vt
