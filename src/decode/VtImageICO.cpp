#include "decode/VtImageICO.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "decode/Bytes.h"
#include "decode/DecoderSupport.h"
#include "decode/VtFile.h"
#include "decode/VtImageBMP.h"
#include "decode/VtImagePNG.h"

namespace vt {

namespace {

constexpr size_t kFileHeaderBytes = 6;
constexpr size_t kDirEntryBytes = 16;
constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kBitMaskBytes = 12;  // red, green and blue masks after a 40-byte header
// Signature, then the IHDR chunk's length, type and 13 bytes of data.
constexpr size_t kPngHeadBytes = 8 + 8 + 13;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionBitFields = 3;

// Bytes [start, start + length) of another stream, seen as a stream of their
// own: an image's decoder reads its directory entry's bytes and nothing else.
class EntryStream final : public VtFile {
  public:
    EntryStream(VtFile& base, int64_t start, uint64_t length)
        : base_(base), start_(start), length_(length) {}

    bool Close() override { return true; }

    size_t Read(void* buffer, size_t size, size_t count) override {
        if (size == 0 || count == 0) return 0;
        const uint64_t left = pos_ < length_ ? length_ - pos_ : 0;
        size_t wanted = 0;
        if (!CheckedMul(size, count, wanted)) wanted = std::numeric_limits<size_t>::max();
        const size_t bytes = static_cast<size_t>(std::min<uint64_t>(wanted, left));
        size_t got = 0;
        if (bytes > 0 && Sync()) got = base_.Read(buffer, 1, bytes);
        pos_ += got;
        if (got < wanted) eof_ = true;
        return got / size;
    }

    size_t Write(const void*, size_t, size_t) override { return 0; }

    bool Seek(int64_t offset, SeekOrigin origin) override {
        const int64_t base = origin == SeekOrigin::kStart     ? 0
                             : origin == SeekOrigin::kCurrent ? static_cast<int64_t>(pos_)
                                                              : static_cast<int64_t>(length_);
        if (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) return false;
        const int64_t target = base + offset;
        if (target < 0) return false;
        // Past the end is allowed, as with files; reads there find nothing.
        pos_ = static_cast<uint64_t>(target);
        eof_ = false;
        synced_ = false;
        return true;
    }

    int64_t Tell() override { return static_cast<int64_t>(pos_); }
    int64_t Size() override { return static_cast<int64_t>(length_); }
    bool Flush() override { return true; }
    bool Eof() override { return eof_; }
    long Error() override { return base_.Error(); }

    int GetChar() override {
        uint8_t c = 0;
        return Read(&c, 1, 1) == 1 ? c : -1;
    }

    char* GetLine(char* buffer, int capacity) override {
        return ReadLineByChars(*this, buffer, capacity);
    }

    int ScanFormatted(const char*, ...) override { return -1; }

  private:
    // Puts the underlying stream at this stream's position; reads then keep
    // both in step, so only a Seek makes this seek again.
    bool Sync() {
        if (!synced_) {
            // pos_ < length_ here, and start_ + length_ lies inside the base stream.
            synced_ = base_.Seek(start_ + static_cast<int64_t>(pos_), SeekOrigin::kStart);
        }
        return synced_;
    }

    VtFile& base_;
    int64_t start_;
    uint64_t length_;
    uint64_t pos_ = 0;
    bool eof_ = false;
    bool synced_ = false;
};

// Bits per pixel of a PNG image; 0 for an unknown colour type or bit depth.
uint32_t PngBitsPerPixel(uint8_t bitDepth, uint8_t colorType) {
    if (bitDepth != 1 && bitDepth != 2 && bitDepth != 4 && bitDepth != 8 && bitDepth != 16) {
        return 0;
    }
    switch (colorType) {
        case 0:  // grey
        case 3:  // palette
            return bitDepth;
        case 2:  // RGB
            return 3u * bitDepth;
        case 4:  // grey and alpha
            return 2u * bitDepth;
        case 6:  // RGBA
            return 4u * bitDepth;
        default:
            return 0;
    }
}

bool IsBitmapBitCount(uint32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Bytes of rows of width pixels at bits per pixel, each padded to 4 bytes.
bool PaddedRowsBytes(uint64_t width, uint64_t bits, uint64_t rows, size_t& out) {
    // width < 2^31 and bits <= 32: the row size fits in 64 bits; the product
    // with the row count may not.
    const uint64_t rowBytes = (width * bits + 31) / 32 * 4;
    return CheckedMul(static_cast<size_t>(rowBytes), static_cast<size_t>(rows), out);
}

}  // namespace

// One image of the directory, as far as its own header tells: where it lies
// (offset from the file's first byte) and what it holds.
struct VtImageICO::Entry {
    uint32_t offset = 0;
    uint32_t size = 0;
    bool png = false;
    uint32_t width = 0;
    uint32_t height = 0;  // picture rows (half the bitmap header's height)
    uint32_t bitsPerPixel = 0;

    uint64_t Area() const { return static_cast<uint64_t>(width) * height; }
};

bool VtImageICO::Probe(const StreamHead& head) {
    const uint8_t* b = head.bytes.data();
    return head.bytes.size() >= kFileHeaderBytes && LoadU16LE(b) == 0 &&
           (LoadU16LE(b + 2) == 1 || LoadU16LE(b + 2) == 2);
}

bool VtImageICO::Decode(VtFile& stream) {
    settings.frameCount = 0;
    const int64_t start = stream.Tell();

    uint8_t head[kFileHeaderBytes];
    if (!ReadExact(stream, head, sizeof head) || LoadU16LE(head) != 0 ||
        (LoadU16LE(head + 2) != 1 && LoadU16LE(head + 2) != 2)) {
        SetLastError("Not an ICO file");
        return false;
    }
    const uint32_t count = LoadU16LE(head + 4);
    if (count == 0) {
        SetLastError("ICO file has no images");
        return false;
    }

    // Every offset and size is checked against the bytes the stream holds.
    const int64_t total = stream.Size();
    if (start < 0 || total < start) {
        SetLastError("Can't tell the size of the ICO stream");
        return false;
    }
    const auto available = static_cast<uint64_t>(total - start);
    const size_t directoryBytes = kDirEntryBytes * count;  // at most 1 MiB
    std::vector<uint8_t> directory;
    if (kFileHeaderBytes + directoryBytes > available) {
        SetLastError("ICO directory is cut short");
        return false;
    }
    directory.resize(directoryBytes);
    if (!ReadExact(stream, directory.data(), directoryBytes)) {
        SetLastError("ICO directory is cut short");
        return false;
    }
    settings.frameCount = count;

    // The directory's own width, height, colour count and bit count are not
    // trusted (0 stands for 256, and cursors keep their hot spot there): each
    // image's header decides. An entry whose bytes are not all in the stream,
    // or whose header gives no size and depth, is passed over. Ranking reads at
    // most one header per entry, so it stays linear in the directory's size.
    Entry best;
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = directory.data() + kDirEntryBytes * i;
        Entry e;
        e.size = LoadU32LE(d + 8);
        e.offset = LoadU32LE(d + 12);
        if (static_cast<uint64_t>(e.offset) + e.size > available) continue;

        uint8_t h[kInfoHeaderBytes] = {};
        const size_t headBytes = std::min<size_t>(e.size, sizeof h);
        if (!stream.Seek(start + e.offset, SeekOrigin::kStart) || !ReadExact(stream, h, headBytes))
            continue;

        if (headBytes >= sizeof kPngSignature &&
            std::memcmp(h, kPngSignature, sizeof kPngSignature) == 0) {
            if (headBytes < kPngHeadBytes || LoadU32BE(h + 8) != 13 ||
                std::memcmp(h + 12, "IHDR", 4) != 0) {
                continue;
            }
            e.png = true;
            e.width = LoadU32BE(h + 16);
            e.height = LoadU32BE(h + 20);
            e.bitsPerPixel = PngBitsPerPixel(h[24], h[25]);
            if (e.width == 0 || e.height == 0 || e.width > 0x7FFFFFFFu || e.height > 0x7FFFFFFFu ||
                e.bitsPerPixel == 0) {
                continue;
            }
        } else {
            if (headBytes < kInfoHeaderBytes || LoadU32LE(h) < kInfoHeaderBytes) continue;
            const int32_t width = LoadS32LE(h + 4);
            const int32_t doubledHeight = LoadS32LE(h + 8);
            e.bitsPerPixel = LoadU16LE(h + 14);
            if (width < 1 || doubledHeight < 2 || !IsBitmapBitCount(e.bitsPerPixel)) continue;
            e.width = static_cast<uint32_t>(width);
            e.height = static_cast<uint32_t>(doubledHeight / 2);
        }

        // Largest area first, then most bits per pixel; on a tie the earlier
        // entry stays.
        if (!found || e.Area() > best.Area() ||
            (e.Area() == best.Area() && e.bitsPerPixel > best.bitsPerPixel)) {
            best = e;
            found = true;
        }
    }
    if (!found) {
        SetLastError("ICO file has no readable image");
        return false;
    }

    // Only the chosen image is decoded, and when it fails the file fails: a
    // fall-back through further entries, which may all share the same bytes,
    // could read the file once per entry.
    EntryStream entry(stream, start + best.offset, best.size);
    const bool ok = best.png ? DecodePngEntry(entry) : DecodeBitmapEntry(entry, best);
    if (!ok) {
        FreeBuffers();
        settings.frameCount = count;
        return false;
    }
    settings.formatCode = kFormatICO;
    settings.frameCount = 0;
    return true;
}

// A bitmap image: info header (its height counts colour rows and mask rows),
// palette, colour rows, AND mask rows; all rows bottom first and padded to
// 4 bytes. The header's needs are checked against the entry's size before
// anything is allocated.
bool VtImageICO::DecodeBitmapEntry(VtFile& entry, const Entry& chosen) {
    uint8_t h[kInfoHeaderBytes];
    if (!entry.Seek(0, SeekOrigin::kStart) || !ReadExact(entry, h, sizeof h)) {
        SetLastError("Can't read the ICO image header");
        return false;
    }
    const uint32_t headerSize = LoadU32LE(h);
    const uint32_t bitCount = chosen.bitsPerPixel;
    const uint32_t compression = LoadU32LE(h + 16);
    uint32_t colorsUsed = LoadU32LE(h + 32);

    const bool bitFields = compression == kCompressionBitFields && bitCount >= 16 && bitCount != 24;
    if (compression != kCompressionNone && !bitFields) {
        SetLastError("ICO image compression %u not supported", compression);
        return false;
    }
    if (bitCount <= 8) {
        const uint32_t paletteSize = 1u << bitCount;
        if (colorsUsed == 0) colorsUsed = paletteSize;
        if (colorsUsed > paletteSize) {
            SetLastError("ICO image has %u palette entries for %u bits per pixel", colorsUsed,
                         bitCount);
            return false;
        }
    } else {
        colorsUsed = 0;  // no palette is stored with direct colours
    }

    // Masks follow a 40-byte header; a larger header holds them itself.
    const uint64_t masksEnd =
        bitFields ? std::max<uint64_t>(headerSize, kInfoHeaderBytes + kBitMaskBytes) : headerSize;
    const uint64_t pixelOffset = masksEnd + 4ull * colorsUsed;
    size_t colourBytes = 0;
    size_t maskBytes = 0;
    size_t needed = 0;
    if (!PaddedRowsBytes(chosen.width, bitCount, chosen.height, colourBytes) ||
        !PaddedRowsBytes(chosen.width, 1, chosen.height, maskBytes) ||
        !CheckedAdd(static_cast<size_t>(pixelOffset), colourBytes, needed) ||
        !CheckedAdd(needed, maskBytes, needed) || needed > chosen.size) {
        SetLastError("ICO image needs more bytes than its directory entry holds");
        return false;
    }

    if (SizeOnlyRequested()) {
        return SizeOnlyResult(*this, chosen.width, chosen.height,
                              static_cast<uint16_t>(bitCount <= 8 ? bitCount : 24), kFormatICO);
    }

    BmpLayout layout;
    layout.width = chosen.width;
    layout.height = chosen.height;
    layout.bitCount = static_cast<uint16_t>(bitCount);
    layout.compression = compression;
    layout.xPelsPerMeter = LoadS32LE(h + 24);
    layout.yPelsPerMeter = LoadS32LE(h + 28);
    layout.colorsUsed = colorsUsed;
    layout.pixelOffset = static_cast<int64_t>(pixelOffset);
    // The palette follows the header; bit masks are read from byte 40 on.
    entry.Seek(bitFields ? static_cast<int64_t>(kInfoHeaderBytes) : headerSize, SeekOrigin::kStart);

    VtImageBMP bitmap;
    bitmap.AdoptSettings(*this);
    if (!bitmap.DecodeBitmap(entry, layout, kFormatICO)) {
        SetLastError("%s", bitmap.LastErrorText());
        return false;
    }
    // A 32-bit image with its own alpha ignores the mask; one whose fourth
    // bytes are all 0 (or that has bit fields, hence no alpha) uses it.
    const bool ownAlpha = bitCount == 32 && !bitFields && !bitmap.AlphaWasBlank();
    TakeOver(bitmap, false);
    if (!ownAlpha && !ApplyAndMask(entry, pixelOffset + colourBytes)) return false;

    // A plane that leaves every pixel opaque says nothing.
    if (uint8_t* alpha = AlphaPlane()) {
        const size_t n = static_cast<size_t>(GetWidth()) * static_cast<size_t>(GetHeight());
        if (std::all_of(alpha, alpha + n, [](uint8_t a) { return a == 255; })) DropAlphaPlane();
    }
    return true;
}

// AND mask: 1 bit per pixel, most significant bit first; a set bit makes the
// pixel transparent.
bool VtImageICO::ApplyAndMask(VtFile& entry, uint64_t maskOffset) {
    const auto width = static_cast<size_t>(GetWidth());
    const auto height = static_cast<uint32_t>(GetHeight());
    const size_t rowBytes = (width + 31) / 32 * 4;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]);
    if (!row) {
        SetLastError("Can't allocate the ICO mask row");
        return false;
    }
    if (!entry.Seek(static_cast<int64_t>(maskOffset), SeekOrigin::kStart)) {
        SetLastError("Can't read the ICO mask");
        return false;
    }
    for (uint32_t y = 0; y < height; ++y) {
        if (!ReadExact(entry, row.get(), rowBytes)) {
            SetLastError("Can't read the ICO mask");
            return false;
        }
        for (size_t x = 0; x < width; ++x) {
            if (!(row[x / 8] & (0x80u >> (x % 8)))) continue;
            if (!HasAlphaPlane() && !CreateAlphaPlane()) {
                SetLastError("Can't allocate the ICO alpha plane");
                return false;
            }
            AlphaPlane()[static_cast<size_t>(y) * width + x] = 0;
        }
    }
    return true;
}

// A PNG image: the PNG decoder reads the entry's bytes.
bool VtImageICO::DecodePngEntry(VtFile& entry) {
    VtImagePNG png;
    png.AdoptSettings(*this);
    png.settings.lastError[0] = '\0';
    entry.Seek(0, SeekOrigin::kStart);
    if (!png.Decode(entry)) {
        // The PNG decoder stops without a message of its own when cancelled.
        SetLastError("%s", png.LastErrorText()[0] ? png.LastErrorText() : "Cancelled");
        return false;
    }
    TakeOver(png, false);
    return true;
}

}  // namespace vt
