#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImageWMF : public VtImage {
public:
    VtImageWMF() : VtImage(10) {}
    bool Decode(VtFile& stream, int32_t forcedWidth, int32_t forcedHeight);
};

}  // namespace vt
