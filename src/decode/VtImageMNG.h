#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImageMNG : public VtImage {
public:
    VtImageMNG() : VtImage(17) {}
    bool Decode(VtFile& stream);
};

}  // namespace vt
