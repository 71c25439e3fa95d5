#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImageWBMP : public VtImage {
public:
    VtImageWBMP() : VtImage(9) {}
    bool Decode(VtFile& stream);
};

}  // namespace vt
