#include "decode/VtImageSKA.h"

#include "decode/Bytes.h"
#include "decode/VtFile.h"

namespace vt {

// Layout read here:
//   0..1   width, little-endian, below 32768
//   2..3   height, little-endian, below 32768
//   4      3: 2^3 = 8 bits per pixel
//   5..8   the little-endian value 0x01000000
//   9..    256 palette entries of three bytes each: red, green, blue
//   then   width x height palette indices, one byte each, the top row first,
//          rows without padding.

namespace {

constexpr size_t kHeaderSize = 9;
constexpr size_t kPaletteEntries = 256;

}  // namespace

bool VtImageSKA::Decode(VtFile& stream) {
    uint8_t header[kHeaderSize];
    if (!ReadExact(stream, header, sizeof header)) {
        SetLastError("Can't read SKA header");
        return false;
    }
    const uint32_t width = LoadU16LE(header);
    const uint32_t height = LoadU16LE(header + 2);
    if (width >= 32768 || height >= 32768 || header[4] != 3 ||
        LoadU32LE(header + 5) != 0x01000000u) {
        SetLastError("Not a SKA file");
        return false;
    }
    if (width == 0 || height == 0) {
        SetLastError("SKA picture without pixels");
        return false;
    }

    if (settings.stopRequest == -1) {
        dibHeader.biWidth = static_cast<int32_t>(width);
        dibHeader.biHeight = static_cast<int32_t>(height);
        dibHeader.biBitCount = 8;
        settings.formatCode = 18;
        return true;
    }

    uint8_t palette[kPaletteEntries * 3];
    if (!ReadExact(stream, palette, sizeof palette)) {
        SetLastError("Can't read SKA palette");
        return false;
    }

    if (!Create(width, height, 8, 18)) return false;
    CopyPaletteTriples(palette, kPaletteEntries);

    for (uint32_t r = 0; r < height; ++r) {
        if (settings.stopRequest != 0) {
            SetLastError("Cancelled");
            return false;
        }
        if (!ReadExact(stream, RowPointer(height - 1 - r), width)) {
            SetLastError("SKA pixel data ends early");
            return false;
        }
    }
    return true;
}

}  // namespace vt
