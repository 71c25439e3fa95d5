/*
 * Decodes a text header and then raw grey samples into an 8-bit picture with a grey palette. Probe
 * looks only at the opening bytes, while Decode parses the stream strictly forward through one
 * ByteReader, so header fields must be read in file order. Size-only requests end once the header
 * is checked, before any pixel memory is created.
 */
#include "decode/VtImagePGX.h"

#include <cstdint>

#include "decode/ByteReader.h"
#include "decode/DecoderSupport.h"

namespace vt {

namespace {

// Consumes the first byte after the spaces too and returns it, so the caller must use it.
int SkipSpaces(ByteReader& in) {
    int c = in.Get();
    while (IsHeaderSpace(c)) c = in.Get();
    return c;
}

// An unsigned decimal field after optional white space; the byte after the
// digits is consumed and must be white space.
bool ReadField(ByteReader& in, uint32_t limit, uint32_t& value) {
    int after = 0;
    // Only one byte after the digits is taken: after the height the samples begin, and a sample
    // may itself equal a space.
    return ReadDecimal(in, SkipSpaces(in), limit, value, after) && IsHeaderSpace(after);
}

}  // namespace

bool VtImagePGX::Probe(const StreamHead& head) {
    const auto& b = head.bytes;
    return b.size() >= 3 && b[0] == 'P' && b[1] == 'G' &&
           (b[2] == ' ' || b[2] == '\t' || b[2] == '\n' || b[2] == '\r');
}

bool VtImagePGX::Decode(VtFile& stream) {
    ByteReader in(stream);
    if (in.Get() != 'P' || in.Get() != 'G' || !IsHeaderSpace(in.Peek())) {
        SetLastError("Not a PGX file");
        return false;
    }
    const int e1 = SkipSpaces(in);
    const int e2 = in.Get();
    bool bigEndian = false;
    if (e1 == 'M' && e2 == 'L') {
        bigEndian = true;
    } else if (!(e1 == 'L' && e2 == 'M')) {
        SetLastError("PGX: bad byte order mark");
        return false;
    }
    if (!IsHeaderSpace(in.Peek())) {
        SetLastError("PGX: bad header");
        return false;
    }
    bool isSigned = false;
    int c = SkipSpaces(in);
    if (c == '+' || c == '-') {
        isSigned = c == '-';
        c = SkipSpaces(in);
    }
    uint32_t depth = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int after = 0;
    // The first digit is already in c, so ReadField, which fetches its own, can't serve here.
    if (!ReadDecimal(in, c, 99, depth, after) || !IsHeaderSpace(after) ||
        !ReadField(in, 0x7fffffff, width) || !ReadField(in, 0x7fffffff, height)) {
        SetLastError("PGX: bad header");
        return false;
    }
    if (depth < 1 || depth > 16) {
        SetLastError("PGX: unsupported sample depth %u", depth);
        return false;
    }
    if (width == 0 || height == 0) {
        SetLastError("PGX: bad size %u x %u", width, height);
        return false;
    }
    if (SizeOnlyRequested()) return SizeOnlyResult(*this, width, height, 8, kFormatPGX);
    if (!Create(width, height, 8, kFormatPGX)) return false;
    SetGreyPalette();

    // The depth check above keeps both shifts valid; depth 12 gives mask 0xFFF and half 0x800.
    const uint32_t mask = (1u << depth) - 1;
    const uint32_t half = 1u << (depth - 1);
    const bool wide = depth > 8;
    for (uint32_t y = 0; y < height; ++y) {
        if (StopRequested(*this)) return false;
        // The file's top row goes to the highest stored row.
        uint8_t* row = RowPointer(height - 1 - y);
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t b[2] = {};
            if (!in.Read(b, wide ? 2 : 1)) {
                SetLastError("PGX: truncated data at row %u of %u", y, height);
                return false;
            }
            uint32_t v = !wide ? b[0] : bigEndian ? (b[0] << 8u) | b[1] : (b[1] << 8u) | b[0];
            // Clears bits above the depth, such as sign extension. At depth 4 a signed 0xFF (-1)
            // becomes 15, then 7 after the flip, and scales to 119.
            v &= mask;
            // Two's complement of depth bits: flipping the sign bit adds half the range.
            if (isSigned) v ^= half;
            row[x] = ScaleSampleTo8(v, mask);
        }
    }
    return true;
}

}  // namespace vt
