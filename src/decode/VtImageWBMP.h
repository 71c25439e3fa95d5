// Wireless bitmaps: type 0 only (one bit per pixel, 1 = white), multi-byte
// integer header fields, optional extension headers that are skipped.
#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;

class VtImageWBMP : public VtImage {
  public:
    VtImageWBMP() : VtImage(kFormatWBMP) {}
    // Whether the stream holds a type 0 header without reserved bits and exactly
    // the rows that header declares.
    static bool Probe(const StreamHead& head);
    // Reads one picture from stream (positioned at its first byte). False with
    // a message in lastError when the stream is refused.
    bool Decode(VtFile& stream);
};

}  // namespace vt
