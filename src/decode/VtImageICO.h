#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImageICO : public VtImage {
public:
    VtImageICO() : VtImage(5) {}
    bool Decode(VtFile& stream);
};

}  // namespace vt
