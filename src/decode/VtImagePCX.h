// PC Paintbrush pictures: one to four planes of 1 to 8 bits, run-length coded
// lines, the header's 16-colour map or a 256-colour table after the data.
#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;

class VtImagePCX : public VtImage {
  public:
    VtImagePCX() : VtImage(kFormatPCX) {}
    // Whether the first byte is 10 and the third 1 (run-length encoding).
    static bool Probe(const StreamHead& head);
    // Reads one picture from stream (positioned at its first byte). False with
    // a message in lastError when the stream is refused.
    bool Decode(VtFile& stream);
};

}  // namespace vt
