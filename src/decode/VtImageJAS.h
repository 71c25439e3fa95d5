#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImageJAS : public VtImage {
public:
    VtImageJAS() : VtImage(0) {}
    bool Decode(VtFile& stream, uint32_t formatCode);
};

}  // namespace vt
