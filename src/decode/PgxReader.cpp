/*
 * Decodes a PGX picture, a short text header followed by raw samples of 1 to 16 bits, into an
 * 8-bit grey image. Header and samples come through one BufferedInput in strict order: each helper
 * consumes the bytes it tests, and the samples start right after the single white-space byte that
 * ends the height. A malformed header or short data leaves a message in the image and gives false.
 */
#include "decode/PgxReader.h"

#include <cstdint>

#include "decode/DecoderSupport.h"
#include "decode/Loader.h"

namespace vt {

namespace {

bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int SkipSpaces(BufferedInput& in) {
    int c = in.Get();
    while (IsSpace(c)) c = in.Get();
    return c;
}

// An unsigned decimal field after optional white space; the byte after the
// digits is consumed and must be white space.
bool ReadField(BufferedInput& in, uint32_t limit, uint32_t& value) {
    int c = SkipSpaces(in);
    if (c < '0' || c > '9') return false;
    uint64_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so v never passes 10 * limit + 9 and cannot overflow 64 bits,
        // however long the field is.
        if (v > limit) return false;
        c = in.Get();
    }
    // Just one byte is taken here. After the height the samples follow at once, and skipping more
    // white space would swallow samples of value 10 or 32.
    if (!IsSpace(c)) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

bool ReadPgx(VtImage& image, VtFile& stream) {
    BufferedInput in(stream);
    if (in.Get() != 'P' || in.Get() != 'G' || !IsSpace(in.Peek())) {
        image.SetLastError("Not a PGX file");
        return false;
    }
    const int e1 = SkipSpaces(in);
    const int e2 = in.Get();
    bool bigEndian = false;
    if (e1 == 'M' && e2 == 'L') {
        bigEndian = true;
    } else if (!(e1 == 'L' && e2 == 'M')) {
        image.SetLastError("PGX: bad byte order mark");
        return false;
    }
    if (!IsSpace(in.Peek())) {
        image.SetLastError("PGX: bad header");
        return false;
    }
    bool isSigned = false;
    int c = SkipSpaces(in);
    if (c == '+' || c == '-') {
        isSigned = c == '-';
        c = SkipSpaces(in);
    }
    if (c < '0' || c > '9') {
        image.SetLastError("PGX: bad header");
        return false;
    }
    uint32_t depth = static_cast<uint32_t>(c - '0');
    for (c = in.Get(); c >= '0' && c <= '9'; c = in.Get()) {
        depth = depth * 10 + static_cast<uint32_t>(c - '0');
        // Leaves a digit in c, so the white-space test below fails: a depth of 100 is a bad
        // header, while 17 reaches the depth check.
        if (depth > 99) break;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (!IsSpace(c) || !ReadField(in, 0x7fffffff, width) || !ReadField(in, 0x7fffffff, height)) {
        image.SetLastError("PGX: bad header");
        return false;
    }
    if (depth < 1 || depth > 16) {
        image.SetLastError("PGX: unsupported sample depth %u", depth);
        return false;
    }
    if (width == 0 || height == 0) {
        image.SetLastError("PGX: bad size %u x %u", width, height);
        return false;
    }
    if (image.SizeOnlyRequested()) return SizeOnlyResult(image, width, height, 8, kFormatPGX);
    if (!image.Create(width, height, 8, kFormatPGX)) return false;
    image.SetGreyPalette();

    const uint32_t mask = (1u << depth) - 1;
    const uint32_t half = 1u << (depth - 1);
    const bool wide = depth > 8;
    for (uint32_t y = 0; y < height; ++y) {
        if (StopRequested(image)) return false;
        uint8_t* row = image.RowPointer(height - 1 - y);
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t b[2] = {};
            if (!in.Read(b, wide ? 2 : 1)) {
                image.SetLastError("PGX: truncated data at row %u of %u", y, height);
                return false;
            }
            uint32_t v = !wide ? b[0] : bigEndian ? (b[0] << 8u) | b[1] : (b[1] << 8u) | b[0];
            // Clears the bits above depth, such as copies of the sign. At 12 bits a signed -1
            // stored as 0xffff becomes 0xfff, and the flip below makes it 0x7ff, one under the
            // middle value 0x800.
            v &= mask;
            // Two's complement of depth bits: flipping the sign bit adds half the range.
            if (isSigned) v ^= half;
            row[x] = ScaleSampleTo8(v, mask);
        }
    }
    return true;
}

}  // namespace vt
