#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImageJPG : public VtImage {
public:
    VtImageJPG() : VtImage(3) {}
    bool Decode(VtFile& stream);
};

}  // namespace vt
