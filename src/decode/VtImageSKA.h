#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImageSKA : public VtImage {
public:
    VtImageSKA() : VtImage(18) {}
    bool Decode(VtFile& stream);
};

}  // namespace vt
