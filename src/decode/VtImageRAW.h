#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImageRAW : public VtImage {
public:
    VtImageRAW() : VtImage(19) {}
    bool Decode(VtFile& stream);
};

}  // namespace vt
