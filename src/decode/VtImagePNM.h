// Portable anymap pictures: P1 to P6, maxval up to 65535.
#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;

// Bitmaps (P1, P4) become depth 1 with index 0 white and 1 black; grey maps
// (P2, P5) depth 8 with a grey palette; pixmaps (P3, P6) depth 24. Samples are
// scaled from 0..maxval to 0..255 with rounding (a 16-bit sample thus ends up
// close to its high byte); samples above maxval count as maxval. In size-only
// mode only the header is read.
class VtImagePNM : public VtImage {
  public:
    VtImagePNM() : VtImage(kFormatPNM) {}
    // Whether the stream starts with "P1" to "P6".
    static bool Probe(const StreamHead& head);
    // Reads one picture from stream (positioned at its first byte). False with
    // a message in lastError when the stream is not PNM, is truncated or is
    // inconsistent.
    bool Decode(VtFile& stream);
};

}  // namespace vt
