// PNG pictures through libpng: every colour type and bit depth, Adam7
// interlacing, palettes with transparency and alpha planes.
#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;
struct PngHandles;
struct PngLayout;

class VtImagePNG : public VtImage {
  public:
    VtImagePNG() : VtImage(kFormatPNG) {}
    // Whether the stream starts with the PNG signature.
    static bool Probe(const StreamHead& head);

    // Reads one PNG picture from stream (positioned at its signature) into this
    // image. In size-only mode only the width and height are taken from the
    // header. False with a message in lastError when the picture is refused.
    bool Decode(VtFile& stream);

  private:
    // The steps of Decode, in order.
    bool OpenLibrary(PngHandles& h, VtFile& stream);
    bool TakeChannels(PngLayout& layout);
    void TakeResolution(PngHandles& h);
    void TakePalette(PngHandles& h, const PngLayout& layout);
    void TakeTransparency(PngHandles& h, const PngLayout& layout);
    bool ReadRows(PngHandles& h, const PngLayout& layout);
};

}  // namespace vt
