#pragma once

#include <cstdint>

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;

// The JPEG 2000 family and the formats found alongside it: JP2 files and JPEG
// 2000 code streams (through OpenJPEG), PGX, PNM and Sun raster (own readers).
// The actual format is recognised from the stream's first bytes whatever code
// (0 or 11 to 15) is given, and handed back in formatCode (11 to 15).
class VtImageJAS : public VtImage {
  public:
    VtImageJAS() : VtImage(0) {}
    // Whether the stream starts with the mark of a JP2 file, a code stream, a
    // PGX, PNM or Sun raster picture.
    static bool Probe(const StreamHead& head);
    bool Decode(VtFile& stream);
};

}  // namespace vt
