// Icons and cursors: a directory of images, each either a bare bitmap (info
// header with doubled height, colour rows, then a 1-bit AND mask) or a PNG
// stream. One image is decoded: the largest, then the deepest, then the first
// in the directory.
#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;

class VtImageICO : public VtImage {
  public:
    VtImageICO() : VtImage(kFormatICO) {}
    // Whether the first six bytes are a 16-bit 0 and a type of 1 or 2.
    static bool Probe(const StreamHead& head);

    // Reads the chosen image of an icon (type 1) or cursor (type 2) file from
    // stream (positioned at its first byte). Bitmap images get an alpha plane
    // from their AND mask, except 32-bit images whose fourth bytes are not all
    // 0: their own alpha wins. In size-only mode only the chosen image's size
    // is taken. False with a message in lastError when refused; then
    // settings.frameCount holds the number of images in the directory (0 when
    // the directory could not be read).
    bool Decode(VtFile& stream);

  private:
    struct Entry;
    bool DecodeBitmapEntry(VtFile& entry, const Entry& chosen);
    bool DecodePngEntry(VtFile& entry);
    bool ApplyAndMask(VtFile& entry, uint64_t maskOffset);
};

}  // namespace vt
