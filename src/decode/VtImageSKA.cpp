#include "decode/VtImageSKA.h"

#include "decode/Bytes.h"
#include "decode/DecoderSupport.h"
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

// Sizes below 32768, byte 4 equal to 3, bytes 5 to 8 the value 0x01000000.
bool HasSkaMarks(const uint8_t* header) {
    return LoadU16LE(header) < 32768 && LoadU16LE(header + 2) < 32768 && header[4] == 3 &&
           LoadU32LE(header + 5) == 0x01000000u;
}

}  // namespace

bool VtImageSKA::Probe(const StreamHead& head) {
    return head.bytes.size() >= kHeaderSize && HasSkaMarks(head.bytes.data());
}

bool VtImageSKA::Decode(VtFile& stream) {
    uint8_t header[kHeaderSize];
    if (!ReadExact(stream, header, sizeof header)) {
        SetLastError("Can't read SKA header");
        return false;
    }
    const uint32_t width = LoadU16LE(header);
    const uint32_t height = LoadU16LE(header + 2);
    if (!HasSkaMarks(header)) {
        SetLastError("Not a SKA file");
        return false;
    }
    if (width == 0 || height == 0) {
        SetLastError("SKA picture without pixels");
        return false;
    }

    // The palette is read before the size-only answer: a file without it is
    // refused in both modes.
    uint8_t palette[kPaletteEntries * 3];
    if (!ReadExact(stream, palette, sizeof palette)) {
        SetLastError("Can't read SKA palette");
        return false;
    }
    if (SizeOnlyRequested()) return SizeOnlyResult(*this, width, height, 8, kFormatSKA);

    if (!Create(width, height, 8, kFormatSKA)) return false;
    CopyPaletteTriples(palette, kPaletteEntries);

    for (uint32_t r = 0; r < height; ++r) {
        if (StopRequested(*this)) return false;
        if (!ReadExact(stream, RowPointer(height - 1 - r), width)) {
            SetLastError("SKA pixel data ends early");
            return false;
        }
    }
    return true;
}

}  // namespace vt
