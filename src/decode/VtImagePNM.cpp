/*
 * Turns a portable anymap stream into a stored picture, refusing input whose header or samples do
 * not parse. Decode takes the two signature bytes, then the header fields, then the samples row by
 * row, with the helpers drawing on one shared ByteReader. That order is fixed, since each helper
 * consumes bytes and must leave the reader exactly where the next one starts.
 */
#include "decode/VtImagePNM.h"

#include <cstdint>

#include "decode/ByteReader.h"
#include "decode/DecoderSupport.h"

namespace vt {

namespace {

constexpr uint32_t kMaxDimension = 0x7fffffff;

// Stops after the line end or at the end of the stream; the line end itself is consumed.
void SkipComment(ByteReader& in) {
    for (int c = in.Get(); c >= 0 && c != '\n' && c != '\r'; c = in.Get()) {
    }
}

// Skips white space and comments; returns the first other byte (consumed) or -1.
int NextToken(ByteReader& in) {
    for (;;) {
        const int c = in.Get();
        if (c == '#') {
            SkipComment(in);
        } else if (!IsHeaderSpace(c)) {
            return c;
        }
    }
}

// Reads an unsigned decimal header field of at most limit. The byte after the
// digits is consumed: it must be white space (or a comment). False otherwise.
bool ReadHeaderNumber(ByteReader& in, uint32_t limit, uint32_t& value) {
    int after = 0;
    if (!ReadDecimal(in, NextToken(in), limit, value, after)) return false;
    // A comment directly after the digits stands in for the white space, so it is consumed here
    // with its line end.
    if (after == '#') {
        SkipComment(in);
        return true;
    }
    return IsHeaderSpace(after);
}

// Reads one plain-format sample (decimal, white space and comments between).
// Values beyond 65535 count as 65535.
bool ReadPlainSample(ByteReader& in, uint32_t& value) {
    int c = NextToken(in);
    if (c < '0' || c > '9') return false;
    uint32_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + static_cast<uint32_t>(c - '0');
        // Clamping after every digit keeps v * 10 + 9 at 655359 or less, so a digit string of any
        // length cannot overflow. For example, 70000 reaches 7000, then 70000, and is cut to
        // 65535.
        if (v > 65535) v = 65535;
        // Peeking leaves the byte after the number unread, so a '#' there still starts a comment
        // for the next NextToken.
        c = in.Peek();
        if (c >= '0' && c <= '9') in.Get();
    }
    value = v;
    return true;
}

bool ReadRawSample(ByteReader& in, bool wide, uint32_t& value) {
    const int hi = in.Get();
    if (hi < 0) return false;
    if (!wide) {
        value = static_cast<uint32_t>(hi);
        return true;
    }
    const int lo = in.Get();
    if (lo < 0) return false;
    // Two-byte samples come high byte first: 0x01 0x02 gives 258.
    value = static_cast<uint32_t>((hi << 8) | lo);
    return true;
}

}  // namespace

bool VtImagePNM::Probe(const StreamHead& head) {
    const auto& b = head.bytes;
    return b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6';
}

bool VtImagePNM::Decode(VtFile& stream) {
    ByteReader in(stream);
    const int p = in.Get();
    const int kind = in.Get();
    if (p != 'P' || kind < '1' || kind > '6') {
        SetLastError("Not a PNM file");
        return false;
    }
    const bool bitmap = kind == '1' || kind == '4';
    const bool colour = kind == '3' || kind == '6';
    const bool plain = kind <= '3';

    uint32_t width = 0;
    uint32_t height = 0;
    // Bitmaps have no maxval field; the 1 kept here passes the zero check below and keeps wide
    // false.
    uint32_t maxValue = 1;
    if (!ReadHeaderNumber(in, kMaxDimension, width) ||
        !ReadHeaderNumber(in, kMaxDimension, height) ||
        (!bitmap && !ReadHeaderNumber(in, 65535, maxValue))) {
        SetLastError("PNM: bad header");
        return false;
    }
    if (width == 0 || height == 0 || maxValue == 0) {
        SetLastError("PNM: bad header (width %u, height %u, maxval %u)", width, height, maxValue);
        return false;
    }
    const uint16_t depth = bitmap ? 1 : colour ? 24 : 8;
    // Answered before Create and before any sample is read.
    if (SizeOnlyRequested()) return SizeOnlyResult(*this, width, height, depth, kFormatPNM);
    if (!Create(width, height, depth, kFormatPNM)) return false;
    if (bitmap) {
        SetPaletteEntry(0, 255, 255, 255);
        SetPaletteEntry(1, 0, 0, 0);
    } else if (!colour) {
        SetGreyPalette();
    }

    const bool wide = maxValue > 255;
    const size_t bitmapBytes = (static_cast<size_t>(width) + 7) / 8;
    for (uint32_t y = 0; y < height; ++y) {
        if (StopRequested(*this)) return false;
        // File rows run top to bottom and are stored in reverse: of 5 rows, file row 0 goes to row
        // 4.
        uint8_t* row = RowPointer(height - 1 - y);
        bool ok = true;
        if (kind == '4') {
            ok = in.Read(row, bitmapBytes);
            // Clears the unused low bits of the last byte. At width 10, 0xff00 >> 2 is 0x3fc0,
            // whose low byte 0xc0 keeps the two leftmost pixels.
            if (width % 8 != 0) row[bitmapBytes - 1] &= static_cast<uint8_t>(0xff00 >> (width % 8));
        } else if (kind == '1') {
            for (uint32_t x = 0; ok && x < width; ++x) {
                // Each digit is one pixel, so "101" without spaces gives three.
                const int c = NextToken(in);
                if (c == '1') {
                    // Bits are only set here, never cleared, so the row has to start out as zeros.
                    // Pixel 10 sets 0x20 in byte 1.
                    row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                } else if (c != '0') {
                    ok = false;
                }
            }
        } else {
            const uint32_t channels = colour ? 3 : 1;
            for (uint32_t x = 0; ok && x < width; ++x) {
                uint8_t* out = row + static_cast<size_t>(x) * channels;
                for (uint32_t ch = 0; ok && ch < channels; ++ch) {
                    uint32_t v = 0;
                    ok = plain ? ReadPlainSample(in, v) : ReadRawSample(in, wide, v);
                    // Colour samples come red, green, blue; stored blue, green, red.
                    out[channels - 1 - ch] = ScaleSampleTo8(v, maxValue);
                }
            }
        }
        if (!ok) {
            SetLastError("PNM: truncated or bad data at row %u of %u", y, height);
            return false;
        }
    }
    return true;
}

}  // namespace vt
