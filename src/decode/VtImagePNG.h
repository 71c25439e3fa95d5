#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImagePNG : public VtImage {
public:
    VtImagePNG() : VtImage(4) {}
    bool Decode(VtFile& stream);
};

}  // namespace vt
