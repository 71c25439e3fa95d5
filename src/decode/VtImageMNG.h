#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;

// MNG (and the PNG and JNG streams the MNG library also reads): the first frame
// as the library composes it, at depth 24, with an alpha plane when the frame
// is not opaque everywhere. On failure settings.frameCount holds the frame
// count that the stream's MHDR header announces (0 when unknown).
class VtImageMNG : public VtImage {
  public:
    VtImageMNG() : VtImage(kFormatMNG) {}
    // Whether the stream starts with an MNG, JNG or PNG signature.
    static bool Probe(const StreamHead& head);
    bool Decode(VtFile& stream);
};

}  // namespace vt
