// Windows metafiles (placeable) and enhanced metafiles. Drawing them needs the
// platform's graphics interface, which this build does not have: they are
// recognised and refused with a message that says so.
#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;

class VtImageWMF : public VtImage {
  public:
    VtImageWMF() : VtImage(kFormatWMF) {}
    // Whether the stream starts like a placeable or an enhanced metafile.
    static bool Probe(const StreamHead& head);
    // Recognises a metafile at the stream's position and refuses it (no
    // drawing interface here); anything else is refused as foreign.
    bool Decode(VtFile& stream);
};

}  // namespace vt
