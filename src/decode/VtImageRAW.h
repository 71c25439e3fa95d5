#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;

// Camera raw files: demosaiced at full size with the camera's white balance,
// the library's usual brightness and gamma, 8 bits per channel. Colour
// pictures come out at depth 24, single-channel ones at depth 8 with a grey
// palette. The stream is read into memory first (at most 512 MiB).
class VtImageRAW : public VtImage {
  public:
    VtImageRAW() : VtImage(kFormatRAW) {}
    // Camera raw files have no common mark: every stream goes to the raw
    // library, whose identification reads only the bytes it needs.
    static bool Probe(const StreamHead& head);
    bool Decode(VtFile& stream);
};

}  // namespace vt
