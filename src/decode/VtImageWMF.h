// Windows metafiles (placeable) and enhanced metafiles. Drawing them needs the
// platform's graphics interface, which this build does not have: they are
// recognised and refused with a message that says so.
#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImageWMF : public VtImage {
  public:
    VtImageWMF() : VtImage(10) {}
    // Recognises a metafile at the stream's position and refuses it (no
    // drawing interface here); anything else is refused as foreign. The
    // forced size would be the size to draw at; 0 keeps the metafile's own.
    bool Decode(VtFile& stream, int32_t forcedWidth, int32_t forcedHeight);
};

}  // namespace vt
