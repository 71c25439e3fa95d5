#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImageTGA : public VtImage {
public:
    VtImageTGA() : VtImage(7) {}
    bool Decode(VtFile& stream);
};

}  // namespace vt
