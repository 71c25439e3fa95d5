#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImageGIF : public VtImage {
public:
    VtImageGIF() : VtImage(2) {}
    bool Decode(VtFile& stream);
};

}  // namespace vt
