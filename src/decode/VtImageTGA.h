#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;

class VtImageTGA : public VtImage {
  public:
    VtImageTGA() : VtImage(kFormatTGA) {}
    // Whether the 18-byte header has a known type and pixel depth, a size and
    // at most 256 colour-map entries.
    static bool Probe(const StreamHead& head);
    bool Decode(VtFile& stream);
};

}  // namespace vt
