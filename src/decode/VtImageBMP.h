// Device-independent bitmaps: bare info header or "BM" file, core (12-byte),
// 40-byte, 64-byte and larger headers; 1/4/8-bit paletted, RLE8, RLE4,
// 16-bit and 32-bit with bit masks, 24-bit.
#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;

class VtImageBMP : public VtImage {
  public:
    VtImageBMP() : VtImage(1) {}
    // Reads one picture from stream (positioned at its first byte). False with
    // a message in lastError when the stream is refused.
    bool Decode(VtFile& stream);

  private:
    void DecodeRle8(VtFile& stream);
    void DecodeRle4(VtFile& stream);
    bool Decode16(VtFile& stream, uint32_t redMask, uint32_t greenMask, uint32_t blueMask);
    bool Decode32(VtFile& stream, bool withAlpha, uint32_t redMask, uint32_t greenMask,
                  uint32_t blueMask);
};

}  // namespace vt
