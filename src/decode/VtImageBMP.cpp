#include "decode/VtImageBMP.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decode/ByteReader.h"
#include "decode/Bytes.h"
#include "decode/DecoderSupport.h"
#include "decode/VtFile.h"
#include "image/Resample.h"
#include "image/RowWindow.h"

namespace vt {

namespace {

constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionBitFields = 3;

// Warning for a picture whose palette, masks or pixel data the file cuts
// short: what is there is decoded, the rest stays 0.
constexpr const char* kEndsEarly = "file ends before its pixel data";

// The bit counts that have pixel rows this decoder reads.
bool IsKnownBitCount(uint32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Reads and drops count bytes; false when the stream ends first.
bool SkipBytes(VtFile& stream, uint64_t count) {
    uint8_t sink[4096];
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count, sizeof sink));
        const size_t got = stream.Read(sink, 1, want);
        if (got < want) return false;
        count -= got;
    }
    return true;
}

// Where run-length data lands: a selected row plus a byte column, with every
// write checked against the end of the pixel rows.
class RleTarget {
  public:
    RleTarget(uint8_t* rows, size_t rowBytes, uint32_t height)
        : rows_(rows), rowBytes_(rowBytes), height_(height), total_(rowBytes * height) {}

    // Rows inside the picture select themselves; the row just past the top
    // selects the end of the pixel rows; anything further keeps the last one.
    void Select(uint64_t row) {
        if (row < height_) {
            base_ = row * rowBytes_;
        } else if (row == height_) {
            base_ = total_;
        }
    }

    void Put(uint64_t column, uint8_t value) {
        const uint64_t at = base_ + column;
        if (at < total_) rows_[at] = value;
    }

    void Or(uint64_t column, uint8_t value) {
        const uint64_t at = base_ + column;
        if (at < total_) rows_[at] = static_cast<uint8_t>(rows_[at] | value);
    }

  private:
    uint8_t* rows_;
    uint64_t rowBytes_;
    uint64_t height_;
    uint64_t total_;
    uint64_t base_ = 0;
};

// Number of mask shifts (8, 16, 24) that leave something: the byte of the
// pixel that a one-byte mask names.
unsigned MaskByte(uint32_t mask) {
    return static_cast<unsigned>((mask >> 8) != 0) + static_cast<unsigned>((mask >> 16) != 0) +
           static_cast<unsigned>((mask >> 24) != 0);
}

// Shift counts of the 16-bit rule wrap modulo 32, like the hardware shift.
uint32_t ShiftCount(int count) {
    return static_cast<uint32_t>(count) & 31u;
}

// The 16- and 32-bit rules: a row of the file's pixels as 24-bit pixels
// (blue, green, red). 16-bit channels are shifted by the counts that the
// masks' bit counts give; 32-bit channels take the byte their mask names.
class DirectExpansion {
  public:
    DirectExpansion() = default;
    DirectExpansion(uint32_t bitCount, uint32_t redMask, uint32_t greenMask, uint32_t blueMask)
        : bitCount_(bitCount), redMask_(redMask), greenMask_(greenMask), blueMask_(blueMask) {
        const int nR = std::popcount(redMask & 0xFFFFu);
        const int nG = std::popcount(greenMask & 0xFFFFu);
        const int nB = std::popcount(blueMask & 0xFFFFu);
        blueShift_ = ShiftCount(8 - nR);
        greenShift_ = ShiftCount(nR + nG - 8);
        redShift_ = ShiftCount(nR + nG + nB - 8);
    }

    void Row(const uint8_t* src, size_t width, uint8_t* out) const {
        if (bitCount_ == 16) {
            for (size_t x = 0; x < width; ++x, out += 3) {
                const uint32_t w = LoadU16LE(src + 2 * x);
                out[0] = static_cast<uint8_t>((w & blueMask_) << blueShift_);
                out[1] = static_cast<uint8_t>((w & greenMask_) >> greenShift_);
                out[2] = static_cast<uint8_t>((w & redMask_) >> redShift_);
            }
            return;
        }
        const unsigned kR = MaskByte(redMask_);
        const unsigned kG = MaskByte(greenMask_);
        const unsigned kB = MaskByte(blueMask_);
        for (size_t x = 0; x < width; ++x, src += 4, out += 3) {
            out[0] = src[kB];
            out[1] = src[kG];
            out[2] = src[kR];
        }
    }

  private:
    uint32_t bitCount_ = 32;
    uint32_t redMask_ = 0xFF0000, greenMask_ = 0xFF00, blueMask_ = 0xFF;
    uint32_t blueShift_ = 0, greenShift_ = 0, redShift_ = 0;
};

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoBytes = 40;

constexpr const char* kPaletteRunsPast = "BMP palette of %u entries runs past the end of the file";

// Whether the pixel rows of the file are stored as the picture stores them.
bool RowsAsStored(uint32_t bitCount, uint32_t compression) {
    return compression == kCompressionNone &&
           (bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24);
}

// Whether the rows can be read one at a time where they lie: uncompressed
// rows, and 16- and 32-bit rows (expanded to 24 bits as they are read).
bool RowsOnDemand(uint32_t bitCount, uint32_t compression) {
    return RowsAsStored(bitCount, compression) || bitCount == 16 ||
           (bitCount == 32 &&
            (compression == kCompressionNone || compression == kCompressionBitFields));
}

// The bytes of one row of 16- or 32-bit pixels in the file (16-bit rows are
// padded to 4 bytes, 32-bit rows are not padded).
uint64_t DirectRowBytes(uint32_t bitCount, uint64_t width) {
    return bitCount == 16 ? (width + 1) / 2 * 4 : width * 4;
}

// The refusal of a compression that the rows of this bit count cannot have,
// or null.
const char* CompressionRefusal(uint32_t bitCount, uint32_t compression) {
    if (bitCount <= 8) {
        const bool known = compression == kCompressionNone || compression == kCompressionRle8 ||
                           compression == kCompressionRle4;
        return known ? nullptr : "compression type not supported";
    }
    if (bitCount == 24 && compression != kCompressionNone) return "unknown compression";
    if (bitCount == 32 && compression != kCompressionNone && compression != kCompressionBitFields) {
        return "unknown compression";
    }
    return nullptr;
}

// Whether the stream holds count more bytes from its position (as far as its
// size is known).
bool StreamHolds(VtFile& stream, uint64_t count) {
    const int64_t size = stream.Size();
    const int64_t at = stream.Tell();
    if (size < 0 || at < 0) return true;
    return at <= size && count <= static_cast<uint64_t>(size - at);
}

}  // namespace

bool VtImageBMP::Probe(const StreamHead& head) {
    const uint8_t* b = head.bytes.data();
    const size_t n = head.bytes.size();
    if (n < kFileHeaderBytes) return false;
    const size_t at = b[0] == 'B' && b[1] == 'M' ? kFileHeaderBytes : 0;
    if (n < at + kInfoBytes) return false;
    const uint8_t* info = b + at;
    const uint32_t headerSize = LoadU32LE(info);
    if (headerSize == 12) return IsKnownBitCount(LoadU16LE(info + 10));
    return headerSize >= kInfoBytes && IsKnownBitCount(LoadU16LE(info + 14));
}

bool VtImageBMP::Decode(VtFile& stream) {
    const int64_t entry = stream.Tell();

    uint8_t fileHeader[kFileHeaderBytes];
    if (!ReadExact(stream, fileHeader, sizeof fileHeader)) {
        SetLastError("Not a BMP");
        return false;
    }
    uint32_t dataOffset = 0;
    if (fileHeader[0] == 'B' && fileHeader[1] == 'M') {
        dataOffset = LoadU32LE(fileHeader + 10);
    } else {
        stream.Seek(entry, SeekOrigin::kStart);  // a bare info header
    }

    uint8_t info[kInfoBytes];
    if (!ReadExact(stream, info, sizeof info)) {
        SetLastError("Error reading BMP info");
        return false;
    }
    const uint32_t headerSize = LoadU32LE(info);
    int32_t width = LoadS32LE(info + 4);
    int32_t height = LoadS32LE(info + 8);
    uint16_t bitCount = LoadU16LE(info + 14);
    uint32_t compression = LoadU32LE(info + 16);
    int32_t xPelsPerMeter = LoadS32LE(info + 24);
    int32_t yPelsPerMeter = LoadS32LE(info + 28);
    uint32_t colorsUsed = LoadU32LE(info + 32);

    const bool coreHeader = headerSize == 12;
    if (coreHeader) {
        width = LoadU16LE(info + 4);
        height = LoadU16LE(info + 6);
        bitCount = LoadU16LE(info + 10);
        compression = colorsUsed = 0;
        xPelsPerMeter = yPelsPerMeter = 0;
        stream.Seek(-28, SeekOrigin::kCurrent);  // the palette follows the 12 header bytes
    } else if (headerSize == 40) {
        // taken as read
    } else if (headerSize == 64) {
        stream.Seek(24, SeekOrigin::kCurrent);
    } else if (headerSize < 40) {
        SetLastError("Error reading BMP info");
        return false;
    } else {
        // Larger headers (52, 56, 108, 124 bytes) are read as their first 40
        // bytes: the palette and the pixel data follow the whole header. Only
        // bit fields stay right after the first 40 bytes, where these headers
        // keep the masks that are read below.
        if (compression != kCompressionBitFields) {
            stream.Seek(static_cast<int64_t>(headerSize) - 40, SeekOrigin::kCurrent);
        }
    }
    if (!IsKnownBitCount(bitCount)) {
        SetLastError("BMP bit count %u is not supported", static_cast<unsigned>(bitCount));
        return false;
    }
    if (colorsUsed == 0 && bitCount <= 8) colorsUsed = 1u << bitCount;

    const bool topDown = height < 0;
    const uint32_t rows = topDown ? static_cast<uint32_t>(-static_cast<int64_t>(height))
                                  : static_cast<uint32_t>(height);

    if (SizeOnlyRequested()) {
        // The refusals a whole read makes before the pixel data, so that both
        // reads come to the same answer.
        if (const char* refusal = CompressionRefusal(bitCount, compression)) {
            SetLastError("%s", refusal);
            return false;
        }
        if (bitCount <= 8 && colorsUsed > (1u << bitCount) &&
            !StreamHolds(stream, uint64_t{colorsUsed} * (coreHeader ? 3 : 4))) {
            SetLastError(kPaletteRunsPast, colorsUsed);
            return false;
        }
        SetLastError("output dimensions returned");
        const uint16_t stored = bitCount <= 8 ? bitCount : 24;
        if (RowsOnDemand(bitCount, compression) && width > 0) {
            // The rows on demand keep the four rows the scaler reads, and a
            // row of the file's 16- or 32-bit pixels to expand them from.
            settings.rowWorkBytes =
                4 *
                (VtImage::StoredBytes(static_cast<uint64_t>(width), 1, stored) + kPixelBlockTail);
            if (!RowsAsStored(bitCount, compression)) {
                settings.rowWorkBytes += DirectRowBytes(bitCount, static_cast<uint64_t>(width));
            }
        }
        return SizeOnlyResult(*this, static_cast<uint32_t>(width), rows, stored, kFormatBMP);
    }

    BmpLayout layout;
    layout.width = static_cast<uint32_t>(width);
    layout.height = rows;
    layout.topDown = topDown;
    layout.bitCount = bitCount;
    layout.compression = compression;
    layout.xPelsPerMeter = xPelsPerMeter;
    layout.yPelsPerMeter = yPelsPerMeter;
    layout.colorsUsed = colorsUsed;
    layout.corePalette = coreHeader;
    if (dataOffset != 0) layout.pixelOffset = entry + static_cast<int64_t>(dataOffset);
    if (rowsLayout_) {
        *rowsLayout_ = layout;
        return true;
    }
    return DecodeBitmap(stream, layout, kFormatBMP);
}

// The palette entries the file stores (three or four bytes each), those past
// the palette's size read and dropped.
bool VtImageBMP::ReadPalette(VtFile& stream, const BmpLayout& layout) {
    uint8_t* pal = PaletteAddress();
    if (!pal) return true;
    const uint32_t colorsUsed = layout.colorsUsed;
    const uint32_t paletteSize = dibHeader.biClrUsed;  // 2, 16 or 256
    const uint32_t stored = std::min(colorsUsed, paletteSize);
    const size_t entryBytes = layout.corePalette ? 3 : 4;
    const size_t storedBytes = static_cast<size_t>(stored) * entryBytes;
    bool complete = false;
    if (layout.corePalette) {
        uint8_t triples[256 * 3] = {};
        complete = stream.Read(triples, 1, storedBytes) == storedBytes;
        for (uint32_t i = 0; i < stored; ++i) {
            pal[4 * i + 0] = triples[3 * i + 0];
            pal[4 * i + 1] = triples[3 * i + 1];
            pal[4 * i + 2] = triples[3 * i + 2];
            pal[4 * i + 3] = 0;
        }
    } else {
        complete = stream.Read(pal, 1, storedBytes) == storedBytes;
        for (uint32_t i = 0; i < paletteSize; ++i) pal[4 * i + 3] = 0;
    }
    // Entries past the palette's size are read and dropped. A count of
    // them that the file does not hold is no palette at all (a colours-used
    // field of 0xFFFFFFFF), while a palette of a usual size that the file
    // cuts short is a file that ends early.
    complete = complete && SkipBytes(stream, static_cast<uint64_t>(colorsUsed - stored) *
                                                 static_cast<uint64_t>(entryBytes));
    if (!complete && colorsUsed > paletteSize) {
        SetLastError(kPaletteRunsPast, colorsUsed);
        return false;
    }
    if (!complete) AddWarning(kEndsEarly);
    return true;
}

bool VtImageBMP::DecodeBitmap(VtFile& stream, const BmpLayout& layout, uint32_t formatCode) {
    alphaWasBlank_ = false;
    const uint32_t rows = layout.height;
    const uint32_t compression = layout.compression;
    if (!Create(layout.width, rows, layout.bitCount, formatCode)) return false;

    SetXDpi(static_cast<int32_t>(std::floor(layout.xPelsPerMeter * 254.0 / 10000.0 + 0.5)));
    SetYDpi(static_cast<int32_t>(std::floor(layout.yPelsPerMeter * 254.0 / 10000.0 + 0.5)));

    if (StopRequested(*this)) return false;

    if (!ReadPalette(stream, layout)) return false;

    if (StopRequested(*this)) return false;

    auto seekToPixels = [&] {
        if (layout.pixelOffset >= 0) stream.Seek(layout.pixelOffset, SeekOrigin::kStart);
    };
    auto readMasks = [&](uint32_t& red, uint32_t& green, uint32_t& blue) {
        uint8_t masks[12] = {};
        if (stream.Read(masks, 1, sizeof masks) < sizeof masks) AddWarning(kEndsEarly);
        red = LoadU32LE(masks);
        green = LoadU32LE(masks + 4);
        blue = LoadU32LE(masks + 8);
    };
    const size_t pixelBytes = static_cast<size_t>(GetRowBytes()) * rows;
    auto readRows = [&] {
        if (stream.Read(PixelRows(), 1, pixelBytes) < pixelBytes) AddWarning(kEndsEarly);
    };

    switch (layout.bitCount) {
        case 1:
        case 4:
        case 8:
            seekToPixels();
            if (compression == kCompressionNone) {
                readRows();
            } else if (compression == kCompressionRle8) {
                if (!DecodeRle8(stream)) AddWarning(kEndsEarly);
            } else if (compression == kCompressionRle4) {
                if (!DecodeRle4(stream)) AddWarning(kEndsEarly);
            } else {
                SetLastError("compression type not supported");
                return false;
            }
            break;
        case 16: {
            uint32_t red = 0x7C00, green = 0x03E0, blue = 0x001F;
            if (compression == kCompressionBitFields) readMasks(red, green, blue);
            seekToPixels();
            if (!Decode16(stream, red, green, blue)) return false;
            break;
        }
        case 24:
            seekToPixels();
            if (compression != kCompressionNone) {
                SetLastError("unknown compression");
                return false;
            }
            readRows();
            break;
        case 32: {
            uint32_t red = 0xFF0000, green = 0xFF00, blue = 0xFF;
            if (compression == kCompressionBitFields) readMasks(red, green, blue);
            seekToPixels();
            if (compression != kCompressionNone && compression != kCompressionBitFields) {
                SetLastError("unknown compression");
                return false;
            }
            if (!Decode32(stream, compression == kCompressionNone, red, green, blue)) return false;
            break;
        }
        default:
            SetLastError("BMP bit count %u is not supported",
                         static_cast<unsigned>(layout.bitCount));
            return false;
    }

    if (layout.topDown) FlipRows(false, true);
    return true;
}

// 8-bit run-length data: encoded runs stop at the row's end, absolute runs
// run on into the next row; nothing lands beyond the last row. True when the
// data ends with its end-of-bitmap escape, false when the stream runs out.
bool VtImageBMP::DecodeRle8(VtFile& stream) {
    ByteReader in(stream);
    RleTarget target(PixelRows(), GetRowBytes(), static_cast<uint32_t>(GetHeight()));
    const uint64_t rowBytes = GetRowBytes();
    uint64_t row = 0;
    uint64_t column = 0;
    for (int count = in.Get(); count >= 0; count = in.Get()) {
        if (count > 0) {
            target.Select(row);
            const int value = in.Get();
            if (value < 0) return false;
            for (int i = 0; i < count && column < rowBytes; ++i) {
                target.Put(column++, static_cast<uint8_t>(value));
            }
            continue;
        }
        const int escape = in.Get();
        if (escape < 0) return false;
        if (escape == 0) {  // end of line
            ++row;
            column = 0;
        } else if (escape == 1) {  // end of bitmap
            return true;
        } else if (escape == 2) {  // delta
            const int dx = in.Get();
            const int dy = in.Get();
            if (dx < 0 || dy < 0) return false;
            column += static_cast<unsigned>(dx);
            row += static_cast<unsigned>(dy);
        } else {  // absolute run
            target.Select(row);
            for (int i = 0; i < escape; ++i) {
                const int value = in.Get();
                if (value < 0) return false;
                target.Put(column + static_cast<unsigned>(i), static_cast<uint8_t>(value));
            }
            if ((escape & 1) && in.Get() < 0) return false;  // padding to an even count
            column += static_cast<unsigned>(escape);
        }
    }
    return false;  // the stream ended without its end-of-bitmap escape
}

// 4-bit run-length data: pixels fill the high nibble, then the low nibble of
// each byte; a run may end half-way through a byte. True when the data ends
// with its end-of-bitmap escape.
bool VtImageBMP::DecodeRle4(VtFile& stream) {
    ByteReader in(stream);
    RleTarget target(PixelRows(), GetRowBytes(), static_cast<uint32_t>(GetHeight()));
    uint64_t row = 0;
    uint64_t column = 0;
    bool lowNibble = false;
    auto put = [&](uint8_t pixel) {
        if (!lowNibble) {
            target.Put(column, static_cast<uint8_t>(pixel << 4));
        } else {
            target.Or(column, pixel);
            ++column;
        }
        lowNibble = !lowNibble;
    };
    auto nibble = [](int v, int i) {
        return static_cast<uint8_t>((i & 1) ? (v & 0x0F) : (v >> 4));
    };
    for (int count = in.Get(); count >= 0; count = in.Get()) {
        if (count > 0) {
            target.Select(row);
            const int value = in.Get();
            if (value < 0) return false;
            for (int i = 0; i < count; ++i) put(nibble(value, i));
            continue;
        }
        const int escape = in.Get();
        if (escape < 0) return false;
        if (escape == 0) {
            ++row;
            column = 0;
            lowNibble = false;
        } else if (escape == 1) {
            return true;
        } else if (escape == 2) {
            const int dx = in.Get();
            const int dy = in.Get();
            if (dx < 0 || dy < 0) return false;
            column += static_cast<unsigned>(dx / 2);  // whole bytes; the nibble position stays
            row += static_cast<unsigned>(dy);
        } else {
            target.Select(row);
            int value = in.Get();
            if (value < 0) return false;
            for (int i = 0; i < escape; ++i) {
                put(nibble(value, i));
                if ((i & 1) && i + 1 < escape && (value = in.Get()) < 0) return false;
            }
            // The run's bytes are padded to an even count.
            if (((escape + 1) & 2) && in.Get() < 0) return false;
        }
    }
    return false;
}

// 16-bit pixels, rows padded to 4 bytes, expanded channel by channel with
// the shift counts that the masks' bit counts give.
bool VtImageBMP::Decode16(VtFile& stream, uint32_t redMask, uint32_t greenMask, uint32_t blueMask) {
    const auto width = static_cast<size_t>(GetWidth());
    const auto height = static_cast<uint32_t>(GetHeight());
    const auto srcRowBytes = static_cast<size_t>(DirectRowBytes(16, width));
    std::unique_ptr<uint8_t[]> src(new (std::nothrow) uint8_t[srcRowBytes]);
    if (!src) {
        SetLastError("can't allocate memory");
        return false;
    }
    const DirectExpansion expansion(16, redMask, greenMask, blueMask);
    bool complete = true;
    // Rows past the end of the data stay 0, as created (what an all-zero row
    // gives): the work ends with the data, whatever the header declares.
    for (uint32_t y = 0; y < height && complete; ++y) {
        // What the file does not supply reads as 0, the value rows start with.
        std::memset(src.get(), 0, srcRowBytes);
        complete = stream.Read(src.get(), 1, srcRowBytes) == srcRowBytes;
        expansion.Row(src.get(), width, RowPointer(y));
    }
    if (!complete) AddWarning(kEndsEarly);
    return true;
}

// 32-bit pixels, rows unpadded. Each channel takes the byte its mask names;
// uncompressed pictures keep the fourth byte as alpha, and a picture whose
// fourth bytes are all 0 is taken as opaque.
bool VtImageBMP::Decode32(VtFile& stream, bool withAlpha, uint32_t redMask, uint32_t greenMask,
                          uint32_t blueMask) {
    const auto width = static_cast<size_t>(GetWidth());
    const auto height = static_cast<uint32_t>(GetHeight());
    size_t srcRowBytes = 0;
    if (!CheckedMul(width, 4, srcRowBytes)) {
        SetLastError("can't allocate memory");
        return false;
    }
    std::unique_ptr<uint8_t[]> src(new (std::nothrow) uint8_t[srcRowBytes]);
    if (!src) {
        SetLastError("can't allocate memory");
        return false;
    }
    uint8_t* alpha = nullptr;
    if (withAlpha && CreateAlphaPlane()) alpha = AlphaPlane();
    const DirectExpansion expansion(32, redMask, greenMask, blueMask);
    bool allAlphaZero = true;
    bool complete = true;
    uint32_t y = 0;
    // Rows past the end of the data stay 0, as created, and their alpha 0 (see
    // below): the work ends with the data, whatever the header declares.
    for (; y < height && complete; ++y) {
        std::memset(src.get(), 0, srcRowBytes);
        complete = stream.Read(src.get(), 1, srcRowBytes) == srcRowBytes;
        uint8_t* alphaRow = alpha ? alpha + static_cast<size_t>(y) * width : nullptr;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t fourth = src[4 * x + 3];
            if (alphaRow) alphaRow[x] = fourth;
            allAlphaZero = allAlphaZero && fourth == 0;
        }
        expansion.Row(src.get(), width, RowPointer(y));
    }
    if (!complete) AddWarning(kEndsEarly);
    alphaWasBlank_ = withAlpha && allAlphaZero;
    if (alpha) {
        // The plane starts opaque (255). Alpha that is 0 throughout means an
        // opaque picture: the rows read are turned to 255 and the rest already
        // are. Otherwise the rows the data did not reach are transparent.
        const size_t readBytes = static_cast<size_t>(y) * width;
        const size_t allBytes = static_cast<size_t>(height) * width;
        if (allAlphaZero) {
            for (size_t i = 0; i < readBytes; ++i) alpha[i] = static_cast<uint8_t>(255 - alpha[i]);
        } else {
            std::memset(alpha + readBytes, 0, allBytes - readBytes);
        }
    }
    return true;
}

// Rows of an uncompressed bitmap read where they lie in the file, into a
// window of the last four rows read; 16- and 32-bit rows are expanded to
// 24 bits as they are read. A row costs what the file holds of it: the bytes
// it does not hold are left 0 without being written where they already are.
class BmpRows final : public RowSource {
  public:
    explicit BmpRows(VtFile& stream) : stream_(stream) {
        // As the loader hands a decoder a fresh picture's settings.
        model_.AdoptSettings(VtImage(0));
    }

    bool Start() {
        model_.rowsLayout_ = &layout_;
        const bool read = model_.Decode(stream_);
        model_.rowsLayout_ = nullptr;
        if (!read) return false;
        if (!RowsOnDemand(layout_.bitCount, layout_.compression)) {
            model_.SetLastError("BMP: these rows are only decoded whole");
            return false;
        }
        // The same refusals and steps as DecodeBitmap, with a picture of one row.
        if (const char* refusal =
                VtImage::SizeRefusal(layout_.width, layout_.height, layout_.bitCount)) {
            model_.SetLastError("%s", refusal);
            return false;
        }
        if (!model_.Create(layout_.width, 1, layout_.bitCount, kFormatBMP)) return false;
        model_.SetXDpi(
            static_cast<int32_t>(std::floor(layout_.xPelsPerMeter * 254.0 / 10000.0 + 0.5)));
        model_.SetYDpi(
            static_cast<int32_t>(std::floor(layout_.yPelsPerMeter * 254.0 / 10000.0 + 0.5)));
        if (StopRequested(model_) || !model_.ReadPalette(stream_, layout_) ||
            StopRequested(model_)) {
            return false;
        }
        rowBytes_ = model_.GetRowBytes();
        fileRowBytes_ = rowBytes_;
        if (!RowsAsStored(layout_.bitCount, layout_.compression)) {
            // The masks come before the pixel data, as in a whole read.
            uint8_t masks[12] = {};
            const bool sixteen = layout_.bitCount == 16;
            uint32_t red = sixteen ? 0x7C00 : 0xFF0000;
            uint32_t green = sixteen ? 0x03E0 : 0xFF00;
            uint32_t blue = sixteen ? 0x001F : 0xFF;
            if (layout_.compression == kCompressionBitFields) {
                if (stream_.Read(masks, 1, sizeof masks) < sizeof masks) {
                    model_.AddWarning(kEndsEarly);
                }
                red = LoadU32LE(masks);
                green = LoadU32LE(masks + 4);
                blue = LoadU32LE(masks + 8);
            }
            expansion_ = DirectExpansion(layout_.bitCount, red, green, blue);
            fileRowBytes_ = static_cast<size_t>(DirectRowBytes(layout_.bitCount, layout_.width));
            fileRow_.reset(static_cast<uint8_t*>(std::calloc(fileRowBytes_, 1)));
            if (!fileRow_) {
                model_.SetLastError("can't allocate memory");
                return false;
            }
        }
        if (layout_.pixelOffset >= 0) stream_.Seek(layout_.pixelOffset, SeekOrigin::kStart);
        start_ = stream_.Tell();
        end_ = stream_.Size();
        if (!window_.Assign(rowBytes_, layout_.height)) {
            model_.SetLastError("can't allocate memory");
            return false;
        }
        return start_ >= 0;
    }

    VtImage& Model() override { return model_; }
    int32_t Width() const override { return static_cast<int32_t>(layout_.width); }
    int32_t Height() const override { return static_cast<int32_t>(layout_.height); }
    bool TopFirst() const override { return layout_.topDown; }

    const uint8_t* Row(int32_t y) override {
        if (failed_) return nullptr;
        if (y < 0 || y >= Height()) return Refuse("BMP: no such row");
        // The row's place in the file, which is also its place in the order.
        const int64_t at = layout_.topDown ? Height() - 1 - y : y;
        if (const uint8_t* held = window_.Held(at)) return held;
        if (window_.Behind(at)) return Refuse("BMP: rows out of order");
        if (StopRequested(model_)) return Refuse("Cancelled");
        uint8_t* row = window_.Slot(at);
        const bool direct = fileRow_ != nullptr;
        uint8_t* into = direct ? fileRow_.get() : row;
        size_t& written = direct ? fileRowWritten_ : slotWritten_[RowWindow::SlotOf(at)];
        size_t got = 0;
        const int64_t from = start_ + at * static_cast<int64_t>(fileRowBytes_);
        if ((end_ < 0 || from < end_) && stream_.Seek(from, SeekOrigin::kStart)) {
            got = stream_.Read(into, 1, fileRowBytes_);
        }
        // What the file does not hold reads as 0, as in a whole read.
        if (written > got) std::memset(into + got, 0, written - got);
        written = got;
        if (direct) expansion_.Row(into, layout_.width, row);
        window_.Took(at);
        return row;
    }

    bool Finish() override {
        if (failed_) return false;
        // A whole read of the rows that the file cuts short warns.
        const uint64_t pixelBytes = uint64_t{fileRowBytes_} * layout_.height;
        if (end_ >= start_ && static_cast<uint64_t>(end_ - start_) < pixelBytes) {
            model_.AddWarning(kEndsEarly);
        }
        return true;
    }

  private:
    const uint8_t* Refuse(const char* why) {
        model_.SetLastError("%s", why);
        failed_ = true;
        return nullptr;
    }

    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };

    VtFile& stream_;
    VtImageBMP model_;
    BmpLayout layout_;
    int64_t start_ = -1;  // the first pixel row in the stream
    int64_t end_ = -1;    // the stream's size, when known
    size_t rowBytes_ = 0;
    size_t fileRowBytes_ = 0;  // a row's bytes in the file
    RowWindow window_;         // counted in the file's order
    // The bytes of each slot that a row read from the file may have set.
    std::array<size_t, RowWindow::kRows> slotWritten_{};
    // 16- and 32-bit rows: the file's row, and how to expand it.
    std::unique_ptr<uint8_t[], Free> fileRow_;
    size_t fileRowWritten_ = 0;
    DirectExpansion expansion_;
    bool failed_ = false;
};

std::unique_ptr<RowSource> VtImageBMP::OpenRows(VtFile& stream, std::string& reason,
                                                std::stop_token stop) {
    auto rows = std::make_unique<BmpRows>(stream);
    rows->Model().SetStop(std::move(stop));
    if (!rows->Start()) {
        reason = rows->Model().LastErrorText();
        return nullptr;
    }
    return rows;
}

}  // namespace vt
