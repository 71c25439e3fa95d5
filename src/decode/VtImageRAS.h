// Sun raster pictures.
#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;

// The 32-byte big-endian header (magic 0x59a66a95), an optional colour map,
// then rows padded to 16 bits, top row first. Types old, standard,
// byte-encoded (run length) and RGB; depths 1, 8, 24 and 32. Depth 1 and 8
// become paletted pictures (the file's colour map; without one, 1 = black and
// 0 = white at depth 1, a grey ramp at depth 8); depth 24 and 32 become depth
// 24, the first byte of each 32-bit pixel being padding. Size-only mode reads
// the header only.
class VtImageRAS : public VtImage {
  public:
    VtImageRAS() : VtImage(kFormatRAS) {}
    // Whether the stream starts with the magic number.
    static bool Probe(const StreamHead& head);
    // Reads one picture from stream (positioned at its first byte). False with
    // a message in lastError when the stream is refused.
    bool Decode(VtFile& stream);
};

}  // namespace vt
