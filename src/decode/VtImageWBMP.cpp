#include "decode/VtImageWBMP.h"

#include <cstdint>
#include <limits>

#include "decode/Bytes.h"
#include "decode/DecoderSupport.h"
#include "decode/VtFile.h"

namespace vt {

namespace {

// A multi-byte integer takes at most this many bytes (7 bits each) and must
// fit a signed 32-bit picture size.
constexpr int kMaxIntegerBytes = 5;
constexpr uint32_t kMaxIntegerValue = std::numeric_limits<int32_t>::max();
// Bits 4 to 0 of the fixed header byte are reserved, 0 in every WBMP.
constexpr int kReservedBits = 0x1F;

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t bytes = 0;  // header length
};

// Reads the header through next(), which gives the next byte or -1 at the
// end. Null on success, else the reason for refusing the stream; cut is set
// when the bytes ended before the header did.
template <class Next>
const char* ReadHeader(Next&& next, Header& header, bool& cut) {
    cut = false;
    auto byte = [&]() {
        const int c = next();
        if (c < 0) {
            cut = true;
        } else {
            ++header.bytes;
        }
        return c;
    };
    // Multi-byte integer: big-endian groups of 7 bits, the top bit of each
    // byte set while more bytes follow.
    auto integer = [&](uint32_t& value, const char* tooLong) -> const char* {
        uint64_t v = 0;
        for (int i = 0; i < kMaxIntegerBytes; ++i) {
            const int c = byte();
            if (c < 0) return "Can't read WBMP header";
            v = (v << 7) | static_cast<uint64_t>(c & 0x7F);
            if (v > kMaxIntegerValue) return tooLong;
            if ((c & 0x80) == 0) {
                value = static_cast<uint32_t>(v);
                return nullptr;
            }
        }
        return tooLong;
    };

    uint32_t type = 0;
    if (const char* problem = integer(type, "Not a WBMP file")) return problem;
    if (type != 0) return "WBMP type is not supported";

    // Fixed header byte: bit 7 tells whether extension headers follow, bits
    // 6 and 5 their kind.
    const int fixed = byte();
    if (fixed < 0) return "Can't read WBMP header";
    if (fixed & kReservedBits) return "Not a WBMP file: reserved header bits are set";
    if (fixed & 0x80) {
        const int kind = (fixed >> 5) & 3;
        if (kind == 0) {
            // A bit field continued while the top bit is set.
            int c = 0;
            do {
                c = byte();
                if (c < 0) return "Can't read WBMP extension header";
            } while (c & 0x80);
        } else if (kind == 3) {
            // Parameter/value pairs: bits 6..4 the identifier length, bits 3..0
            // the value length, bit 7 set while more pairs follow.
            int c = 0;
            do {
                c = byte();
                if (c < 0) return "Can't read WBMP extension header";
                for (int n = ((c >> 4) & 7) + (c & 15); n > 0; --n) {
                    if (byte() < 0) return "Can't read WBMP extension header";
                }
            } while (c & 0x80);
        } else {
            return "WBMP extension header of a reserved kind";
        }
    }

    if (const char* problem = integer(header.width, "WBMP size field is too long")) return problem;
    if (const char* problem = integer(header.height, "WBMP size field is too long")) return problem;
    if (header.width == 0 || header.height == 0) return "WBMP width or height is zero";
    return nullptr;
}

// Bytes of the rows: each row padded to whole bytes.
uint64_t RowBytes(const Header& header) {
    return (uint64_t{header.width} + 7) / 8 * header.height;
}

}  // namespace

bool VtImageWBMP::Probe(const StreamHead& head) {
    size_t pos = 0;
    Header header;
    bool cut = false;
    const char* problem =
        ReadHeader([&]() { return pos < head.bytes.size() ? head.bytes[pos++] : -1; }, header, cut);
    // A header longer than the bytes at hand leaves the answer to Decode.
    if (cut && !head.ShorterThan(head.bytes.size() + 1)) return true;
    if (problem) return false;
    const int64_t length = head.Length();
    return length < 0 || static_cast<uint64_t>(length) == header.bytes + RowBytes(header);
}

bool VtImageWBMP::Decode(VtFile& stream) {
    const int64_t start = stream.Tell();
    Header header;
    bool cut = false;
    if (const char* problem = ReadHeader([&]() { return stream.GetChar(); }, header, cut)) {
        SetLastError("%s", problem);
        return false;
    }
    // The stream holds the rows and nothing more: anything else is another
    // format whose first bytes happen to read as a header.
    const int64_t size = stream.Size();
    if (size >= 0 && start >= 0 && size >= start) {
        const uint64_t rows = static_cast<uint64_t>(size - start) - header.bytes;
        if (rows < RowBytes(header)) {
            SetLastError("WBMP data is truncated");
            return false;
        }
        if (rows > RowBytes(header)) {
            SetLastError("Not a WBMP file: %llu bytes follow the rows",
                         static_cast<unsigned long long>(rows - RowBytes(header)));
            return false;
        }
    }
    const uint32_t width = header.width;
    const uint32_t height = header.height;

    if (SizeOnlyRequested()) return SizeOnlyResult(*this, width, height, 1, kFormatWBMP);

    // Refuses sizes beyond VTIMAGE_MAX_MEMORY before anything is allocated.
    if (!Create(width, height, 1, kFormatWBMP)) return false;
    SetPaletteEntry(0, 0, 0, 0, 0);
    SetPaletteEntry(1, 255, 255, 255, 0);

    // Rows top first, each padded to whole bytes, most significant bit first:
    // the stored 1-bit layout, so each row is read straight into place.
    const size_t lineBytes = (static_cast<size_t>(width) + 7) / 8;
    for (uint32_t top = 0; top < height; ++top) {
        if (StopRequested(*this)) return false;
        if (!ReadExact(stream, RowPointer(height - 1 - top), lineBytes)) {
            SetLastError("WBMP data is truncated");
            return false;
        }
    }
    return true;
}

}  // namespace vt
