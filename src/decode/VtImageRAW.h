#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

// Camera raw files: demosaiced at full size with the camera's white balance,
// the library's usual brightness and gamma, 8 bits per channel. Colour
// pictures come out at depth 24, single-channel ones at depth 8 with a grey
// palette. The stream is read into memory first (at most 512 MiB).
class VtImageRAW : public VtImage {
  public:
    VtImageRAW() : VtImage(19) {}
    bool Decode(VtFile& stream);
};

}  // namespace vt
