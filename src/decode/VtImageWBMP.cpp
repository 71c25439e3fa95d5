#include "decode/VtImageWBMP.h"

#include <cstdint>
#include <limits>

#include "decode/Bytes.h"
#include "decode/VtFile.h"

namespace vt {

namespace {

// A multi-byte integer takes at most this many bytes (7 bits each) and must
// fit a signed 32-bit picture size.
constexpr int kMaxIntegerBytes = 5;
constexpr uint32_t kMaxIntegerValue = std::numeric_limits<int32_t>::max();

enum class FieldResult { kOk, kCut, kTooLong };

// Reads a multi-byte integer: big-endian groups of 7 bits, the top bit of
// each byte set while more bytes follow.
FieldResult ReadInteger(VtFile& stream, uint32_t& value) {
    uint64_t v = 0;
    for (int i = 0; i < kMaxIntegerBytes; ++i) {
        const int c = stream.GetChar();
        if (c < 0) return FieldResult::kCut;
        v = (v << 7) | static_cast<uint64_t>(c & 0x7F);
        if (v > kMaxIntegerValue) return FieldResult::kTooLong;
        if ((c & 0x80) == 0) {
            value = static_cast<uint32_t>(v);
            return FieldResult::kOk;
        }
    }
    return FieldResult::kTooLong;
}

// Skips n bytes; false when the stream ends first.
bool Skip(VtFile& stream, int n) {
    for (int i = 0; i < n; ++i) {
        if (stream.GetChar() < 0) return false;
    }
    return true;
}

}  // namespace

bool VtImageWBMP::Decode(VtFile& stream) {
    uint32_t type = 0;
    switch (ReadInteger(stream, type)) {
        case FieldResult::kOk:
            break;
        case FieldResult::kCut:
            SetLastError("Can't read WBMP header");
            return false;
        case FieldResult::kTooLong:
            SetLastError("Not a WBMP file");
            return false;
    }
    if (type != 0) {
        SetLastError("WBMP type %u is not supported", type);
        return false;
    }

    // Fixed header byte: bit 7 tells whether extension headers follow, bits
    // 6 and 5 their kind.
    const int fixed = stream.GetChar();
    if (fixed < 0) {
        SetLastError("Can't read WBMP header");
        return false;
    }
    if (fixed & 0x80) {
        const int kind = (fixed >> 5) & 3;
        if (kind == 0) {
            // A bit field continued while the top bit is set.
            int c = 0;
            do {
                c = stream.GetChar();
                if (c < 0) {
                    SetLastError("Can't read WBMP extension header");
                    return false;
                }
            } while (c & 0x80);
        } else if (kind == 3) {
            // Parameter/value pairs: bits 6..4 the identifier length, bits 3..0
            // the value length, bit 7 set while more pairs follow.
            int c = 0;
            do {
                c = stream.GetChar();
                if (c < 0 || !Skip(stream, ((c >> 4) & 7) + (c & 15))) {
                    SetLastError("Can't read WBMP extension header");
                    return false;
                }
            } while (c & 0x80);
        } else {
            SetLastError("WBMP extension header of reserved kind %d", kind);
            return false;
        }
    }

    uint32_t width = 0;
    uint32_t height = 0;
    FieldResult r = ReadInteger(stream, width);
    if (r == FieldResult::kOk) r = ReadInteger(stream, height);
    if (r == FieldResult::kCut) {
        SetLastError("Can't read WBMP header");
        return false;
    }
    if (r == FieldResult::kTooLong) {
        SetLastError("WBMP size field is too long");
        return false;
    }
    if (width == 0 || height == 0) {
        SetLastError("WBMP width or height is zero");
        return false;
    }

    if (settings.stopRequest == -1) {
        dibHeader.biWidth = static_cast<int32_t>(width);
        dibHeader.biHeight = static_cast<int32_t>(height);
        dibHeader.biBitCount = 1;
        settings.formatCode = 9;
        return true;
    }

    // Refuses sizes beyond VTIMAGE_MAX_MEMORY before anything is allocated.
    if (!Create(width, height, 1, 9)) return false;
    SetPaletteEntry(0, 0, 0, 0, 0);
    SetPaletteEntry(1, 255, 255, 255, 0);

    // Rows top first, each padded to whole bytes, most significant bit first:
    // the stored 1-bit layout, so each row is read straight into place.
    const size_t lineBytes = (static_cast<size_t>(width) + 7) / 8;
    for (uint32_t top = 0; top < height; ++top) {
        if (settings.stopRequest != 0) {
            SetLastError("Cancelled");
            return false;
        }
        if (!ReadExact(stream, RowPointer(height - 1 - top), lineBytes)) {
            SetLastError("WBMP data is truncated");
            return false;
        }
    }
    return true;
}

}  // namespace vt
