#pragma once

#include "image/VtImage.h"

namespace vt {

class ByteReader;
class VtFile;
struct StreamHead;
struct TgaLayout;

class VtImageTGA : public VtImage {
  public:
    VtImageTGA() : VtImage(kFormatTGA) {}
    // Whether the 18-byte header has a known type and pixel depth, a size and
    // at most 256 colour-map entries.
    static bool Probe(const StreamHead& head);
    bool Decode(VtFile& stream);

  private:
    // The steps of Decode, in order.
    bool ReadLayout(VtFile& stream, TgaLayout& layout);
    bool CheckKind(const TgaLayout& layout);
    bool ReadColourMap(ByteReader& in, const TgaLayout& layout, uint8_t* map);
    bool TakePalette(const TgaLayout& layout, const uint8_t* map, uint8_t* entryAlpha);
    bool ReadPixels(ByteReader& in, const TgaLayout& layout, const uint8_t* entryAlpha,
                    bool& anyAlpha);
};

}  // namespace vt
