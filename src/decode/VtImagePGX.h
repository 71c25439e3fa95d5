// PGX: the one-component grey format of the JPEG 2000 test material.
#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;

// A text line "PG ML|LM [+|-]depth width height" ended by one white-space byte,
// then width x height samples of (depth + 7) / 8 bytes each, big-endian for
// "ML" and little-endian for "LM", top row first. Depths 1 to 16 are read; a
// signed ("-") sample is offset by half its range to become unsigned; every
// sample is scaled to 0..255 with rounding. The result is depth 8 with a grey
// palette. Size-only mode reads the header line only.
class VtImagePGX : public VtImage {
  public:
    VtImagePGX() : VtImage(kFormatPGX) {}
    // Whether the stream starts with "PG" and a white-space byte.
    static bool Probe(const StreamHead& head);
    // Reads one picture from stream (positioned at its first byte). False with
    // a message in lastError when the stream is refused.
    bool Decode(VtFile& stream);
};

}  // namespace vt
