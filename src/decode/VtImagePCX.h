#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImagePCX : public VtImage {
public:
    VtImagePCX() : VtImage(8) {}
    bool Decode(VtFile& stream);
};

}  // namespace vt
