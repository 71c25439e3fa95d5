// PNG pictures through libpng: every colour type and bit depth, Adam7
// interlacing, palettes with transparency and alpha planes.
#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImagePNG : public VtImage {
  public:
    VtImagePNG() : VtImage(4) {}

    // Reads one PNG picture from stream (positioned at its signature) into this
    // image. With stopRequest -1 only the width and height are taken from the
    // header. False with a message in lastError when the picture is refused.
    bool Decode(VtFile& stream);
};

}  // namespace vt
