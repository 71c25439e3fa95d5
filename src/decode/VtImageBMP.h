// Device-independent bitmaps: bare info header or "BM" file, core (12-byte),
// 40-byte, 64-byte and larger headers; 1/4/8-bit paletted, RLE8, RLE4,
// 16-bit and 32-bit with bit masks, 24-bit.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;
class RowSource;

// Where and how the palette and pixel rows that follow an info header are
// stored: what DecodeBitmap needs once the header has been read and checked.
struct BmpLayout {
    uint32_t width = 0;
    uint32_t height = 0;   // number of rows
    bool topDown = false;  // rows stored top row first
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t colorsUsed = 0;   // palette entries stored in the stream
    bool corePalette = false;  // palette entries of three bytes instead of four
    int64_t pixelOffset = -1;  // stream position of the pixel rows; -1 reads on
};

class VtImageBMP : public VtImage {
  public:
    VtImageBMP() : VtImage(kFormatBMP) {}
    // Whether the first bytes hold a readable info header, with or without the
    // file header before it.
    static bool Probe(const StreamHead& head);
    // Reads one picture from stream (positioned at its first byte). False with
    // a message in lastError when the stream is refused.
    bool Decode(VtFile& stream);

    // The picture on stream (from its position) as rows on demand, in the
    // order the file stores them (bottom row first, or top row first): each
    // row the scaler asks for is read where it lies, the others are not read.
    // Uncompressed pictures of 1, 4, 8 and 24 bits, and 16- and 32-bit ones
    // (their rows expanded to 24 bits as a whole read does, without the alpha
    // plane); the stream must stay open while the rows are read. Nothing, with
    // the reason in reason, when the file cannot be read so.
    static std::unique_ptr<RowSource> OpenRows(VtFile& stream, std::string& reason,
                                               std::stop_token stop = {});

    // Creates the picture with formatCode and reads its palette, bit masks and
    // pixel rows from stream, which stands right after the info header. Used by
    // Decode and by containers that hold bare bitmaps (icons).
    bool DecodeBitmap(VtFile& stream, const BmpLayout& layout, uint32_t formatCode);

    // After DecodeBitmap of an uncompressed 32-bit picture: every fourth byte
    // was 0, so the alpha plane was made opaque instead of taken from them.
    bool AlphaWasBlank() const { return alphaWasBlank_; }

  private:
    friend class BmpRows;

    // The header read of Decode; with rowsLayout set, Decode stops once the
    // layout is known and hands it back there.
    BmpLayout* rowsLayout_ = nullptr;
    // The palette that follows the header, into the created picture.
    bool ReadPalette(VtFile& stream, const BmpLayout& layout);
    bool DecodeRle8(VtFile& stream);
    bool DecodeRle4(VtFile& stream);
    bool Decode16(VtFile& stream, uint32_t redMask, uint32_t greenMask, uint32_t blueMask);
    bool Decode32(VtFile& stream, bool withAlpha, uint32_t redMask, uint32_t greenMask,
                  uint32_t blueMask);

    bool alphaWasBlank_ = false;
};

}  // namespace vt
