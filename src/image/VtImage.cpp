/*
 * Keeps a picture as one zeroed block: a 40-byte header, a palette of four-byte entries (none at
 * 24 bits), then the rows, bottom row first, each padded to a multiple of 4 bytes. Create lays the
 * block out from dibHeader and settings, and the pixel and palette methods reach into it through
 * raw pointers that are null while there is no block. Alpha and selection are separate planes of
 * one byte per pixel without padding. A picture either owns its memory or, once ShareFrom has run,
 * is a view into another's, on which the freeing methods refuse to act.
 */
#include "image/VtImage.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vt {

namespace {

// A picture of a large photograph is written once from end to end right after
// it is allocated. Backing it with large pages where the system offers them
// on request saves hundreds of page faults per megabyte; the contents are
// the same zero bytes either way.
void AdviseLargePages(void* block, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
    // The range is rounded inwards to whole 2 MiB pages, so memory beside the block gets no
    // advice. From 4 MiB on at least one such page fits wherever the block begins: 5 MiB starting
    // 4 KiB past a boundary gives first = 2 MiB and last = 4 MiB, one page.
    if (size < 2 * kLargePage) return;
    const auto begin = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t last = (begin + size) & ~(kLargePage - 1);
    if (last > first) {
        // Only advice: a refusal leaves ordinary pages.
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)size;
#endif
}

}  // namespace

VtImage::VtImage(uint32_t formatCode) {
    settings.formatCode = formatCode;
    // The setters also fill the header's pixels-per-metre fields: 96 dpi becomes 3780.
    SetXDpi(96);
    SetYDpi(96);
}

// On a view both calls return at once, so the memory of the picture it shows stays untouched.
VtImage::~VtImage() {
    FreeFrames();
    FreeBuffers();
}

// ---------------------------------------------------------------------------
// Construction and memory

const char* VtImage::SizeRefusal(uint32_t width, uint32_t height, uint32_t bitDepth) {
    if (width == 0 || height == 0) {
        return "VtImage::Create : width and height must be greater than zero";
    }
    // Both the packed size and the stored size (rows padded to 4 bytes) must
    // stay within the limit; 64-bit arithmetic cannot overflow here.
    const uint32_t depth = StoredDepth(bitDepth);
    const uint64_t packed = static_cast<uint64_t>(width) * height * depth / 8;
    if (packed > VTIMAGE_MAX_MEMORY || StoredBytes(width, height, depth) > VTIMAGE_MAX_MEMORY) {
        return "VTIMAGE_MAX_MEMORY exceeded";
    }
    // Null is the accepting answer; Create stops on any text and stores it as lastError.
    return nullptr;
}

// The old block goes first, so a refused size or a failed allocation leaves the picture without
// pixels, while dibHeader may still hold a size. Callers must test the returned pointer, not the
// header. A view gets null at once and keeps what it shows.
uint8_t* VtImage::Create(uint32_t width, uint32_t height, uint32_t bitDepth, uint32_t formatCode) {
    if (!FreeBuffers()) return nullptr;
    if (const char* refusal = SizeRefusal(width, height, bitDepth)) {
        SetLastError("%s", refusal);
        return nullptr;
    }
    const uint32_t depth = StoredDepth(bitDepth);
    // Rows are rounded up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes for 15 bytes of colour.
    const uint64_t rowBytes64 = (static_cast<uint64_t>(width) * depth + 31) / 32 * 4;
    const uint64_t stored = rowBytes64 * height;

    // The count always follows the depth, and 0 marks a 24-bit picture: the pixel and palette
    // methods test this field to choose between indexes and colour bytes.
    dibHeader.biClrUsed = depth == 1 ? 2 : depth == 4 ? 16 : depth == 8 ? 256 : 0;
    settings.rowBytes = static_cast<uint32_t>(rowBytes64);
    settings.formatCode = formatCode;
    dibHeader.biSize = 40;
    dibHeader.biWidth = static_cast<int32_t>(width);
    dibHeader.biHeight = static_cast<int32_t>(height);
    dibHeader.biPlanes = 1;
    dibHeader.biBitCount = static_cast<uint16_t>(depth);
    dibHeader.biCompression = 0;
    dibHeader.biSizeImage = static_cast<uint32_t>(stored);

    const size_t total = 40 + 4 * static_cast<size_t>(dibHeader.biClrUsed) + stored;
    // calloc: palette black and rows zero, so the same file always gives the
    // same picture even where a decoder leaves pixels unwritten. The block
    // keeps kPixelBlockTail spare bytes after the last row, so that a 24-bit
    // pixel can be read as one 32-bit word.
    ownedPixels_.reset(static_cast<uint8_t*>(std::calloc(total + kPixelBlockTail, 1)));
    if (!ownedPixels_) {
        SetLastError("VtImage::Create can't allocate memory");
        return nullptr;
    }
    // The advice goes out before the header copy makes the first write below, because it counts
    // when a page is first touched.
    AdviseLargePages(ownedPixels_.get(), total + kPixelBlockTail);
    pixelBlock_ = ownedPixels_.get();
    // The new palette is all black, so an index remembered from an earlier colour search no longer
    // holds.
    InvalidateLastQuery();
    pixelRows_ = pixelBlock_ + 40 + 4 * dibHeader.biClrUsed;
    // Needs pixelBlock_ to be set already; with a null block the header would not be copied.
    SyncHeaderCopy();
    return pixelBlock_;
}

uint32_t VtImage::StoredDepth(uint32_t bitDepth) {
    // Depths are rounded up to the next stored one, so 2 becomes 4 and 5 becomes 8; everything
    // above 8, 16 and 32 included, is stored as 24.
    return bitDepth <= 1 ? 1 : bitDepth <= 4 ? 4 : bitDepth <= 8 ? 8 : 24;
}

uint64_t VtImage::StoredBytes(uint64_t width, uint64_t height, uint32_t bitDepth) {
    // Must stay the same row formula as in Create, since SizeRefusal judges the size by it. 3 x 2
    // pixels at 24 bits: 72 bits make 3 words, 12 bytes a row, 24 in all.
    return (width * StoredDepth(bitDepth) + 31) / 32 * 4 * height;
}

bool VtImage::FreeBuffers() {
    // A view owns none of these buffers; the false result also stops Create, TakeOver and
    // ShareFrom from replacing what it shows.
    if (sharedFrom_) return false;
    layers_.clear();
    settings.layerCount = 0;
    ownedSelection_.reset();
    ownedAlpha_.reset();
    ownedPixels_.reset();
    // The raw pointers lead into the buffers just released, and the other methods take null to
    // mean that a plane or block is absent.
    selectionMask_ = nullptr;
    alphaPlane_ = nullptr;
    pixelBlock_ = nullptr;
    pixelRows_ = nullptr;
    return true;
}

bool VtImage::FreeFrames() {
    if (sharedFrom_) return false;
    frames_.clear();
    // Clearing alone would keep the vector's own storage; this asks for it to be given back too.
    frames_.shrink_to_fit();
    settings.frameCount = 0;
    return true;
}

void VtImage::SyncHeaderCopy() {
    if (pixelBlock_) std::memcpy(pixelBlock_, &dibHeader, sizeof dibHeader);
}

size_t VtImage::PixelBlockSize() const {
    if (!pixelBlock_) return 0;
    // The same sum as total in Create, without the spare tail bytes, so CopyFrom can copy header,
    // palette and rows in one go.
    return 40 + 4 * static_cast<size_t>(dibHeader.biClrUsed) + dibHeader.biSizeImage;
}

// ---------------------------------------------------------------------------
// Queries

uint8_t VtImage::GetJpegQuality() const {
    // Adding a half before the cut rounds to the nearest whole number: 74.6 becomes 75.1 and then
    // 75.
    return static_cast<uint8_t>(static_cast<int>(settings.jpegQuality + 0.5f));
}

bool VtImage::Contains(int32_t x, int32_t y) const {
    // Negative coordinates are turned away here; the callers' casts to size_t rely on that, as a
    // negative value would become a huge offset.
    return x >= 0 && x < dibHeader.biWidth && y >= 0 && y < dibHeader.biHeight;
}

uint8_t* VtImage::RowPointer(uint32_t y) const {
    if (!pixelBlock_) return nullptr;
    if (y == 0) return pixelRows_;
    if (y < static_cast<uint32_t>(dibHeader.biHeight)) {
        return pixelRows_ + static_cast<size_t>(y) * settings.rowBytes;
    }
    return nullptr;
}

uint8_t* VtImage::PaletteAddress() const {
    // Null also for a 24-bit picture, which is why the palette setters do nothing on one.
    if (!pixelBlock_ || dibHeader.biClrUsed == 0) return nullptr;
    return pixelBlock_ + 40;
}

// ---------------------------------------------------------------------------
// Palette

RGBQUAD VtImage::PaletteEntry(uint8_t index) const {
    RGBQUAD q;
    const uint8_t* pal = PaletteAddress();
    if (pal && index < dibHeader.biClrUsed) std::memcpy(&q, pal + 4 * index, 4);
    return q;
}

void VtImage::SetPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue,
                              uint8_t alpha) {
    uint8_t* pal = PaletteAddress();
    if (!pal || index >= dibHeader.biClrUsed) return;
    uint8_t* e = pal + 4 * index;
    // Entries are stored blue, green, red and a fourth byte, the reverse of the argument order.
    e[0] = blue;
    e[1] = green;
    e[2] = red;
    e[3] = alpha;
    InvalidateLastQuery();
}

void VtImage::CopyPalette(const RGBQUAD* entries, uint32_t count) {
    uint8_t* pal = PaletteAddress();
    if (!entries || !pal) return;
    // The count is capped at the palette's size, so asking for 256 entries on a 16-colour picture
    // copies 64 bytes. CopyFrom depends on this cap when it passes 256.
    std::memcpy(pal, entries, 4 * static_cast<size_t>(std::min(count, dibHeader.biClrUsed)));
    InvalidateLastQuery();
}

void VtImage::CopyPaletteTriples(const uint8_t* triples, uint32_t count) {
    uint8_t* pal = PaletteAddress();
    if (!triples || !pal) return;
    const uint32_t n = std::min(count, dibHeader.biClrUsed);
    for (uint32_t i = 0; i < n; ++i) {
        // The source triples run red, green, blue, so each is reversed: entry 1 takes bytes 5, 4
        // and 3. The entry's fourth byte keeps its value.
        pal[4 * i + 0] = triples[3 * i + 2];
        pal[4 * i + 1] = triples[3 * i + 1];
        pal[4 * i + 2] = triples[3 * i + 0];
    }
    InvalidateLastQuery();
}

void VtImage::CopyPaletteChannels(uint32_t count, const uint8_t* reds, const uint8_t* greens,
                                  const uint8_t* blues) {
    uint8_t* pal = PaletteAddress();
    if (!reds || !pal) return;
    // Missing channels fall back in a chain, and the order of these two lines matters: with only
    // reds given, greens become reds first and blues then follow, which makes greys.
    if (!greens) greens = reds;
    if (!blues) blues = greens;
    const uint32_t n = std::min(count, dibHeader.biClrUsed);
    for (uint32_t i = 0; i < n; ++i) {
        pal[4 * i + 0] = blues[i];
        pal[4 * i + 1] = greens[i];
        pal[4 * i + 2] = reds[i];
    }
    InvalidateLastQuery();
}

void VtImage::SetGreyPalette() {
    uint8_t* pal = PaletteAddress();
    if (!pal) return;
    const uint32_t n = dibHeader.biClrUsed;
    // With the counts that Create sets, 2, 16 or 256, the steps are 255, 17 and 1, so the last
    // entry is exactly white and the divisor is never zero.
    const uint32_t step = 255 / (n - 1);
    for (uint32_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint8_t>(i * step);
        pal[4 * i + 0] = pal[4 * i + 1] = pal[4 * i + 2] = v;
    }
    InvalidateLastQuery();
}

bool VtImage::IsGreyPalette() const {
    const uint8_t* pal = PaletteAddress();
    if (!pal) return false;
    for (uint32_t i = 0; i < dibHeader.biClrUsed; ++i) {
        const uint8_t* e = pal + 4 * i;
        // Grey here means that index and level are the same number. The 16-entry ramp of
        // SetGreyPalette (0, 17, 34 and so on) therefore answers false; its 256-entry ramp answers
        // true.
        if (e[0] != i || e[1] != i || e[2] != i) return false;
    }
    return true;
}

void VtImage::SetImportantColors(uint32_t n) {
    if (n == 0 || n > 256) {
        // Zero means that the whole palette counts; NearestPaletteIndex then searches all
        // biClrUsed entries. Smaller palettes cap the number, so 200 on a 4-bit picture becomes
        // 16.
        dibHeader.biClrImportant = 0;
    } else if (dibHeader.biBitCount == 1) {
        dibHeader.biClrImportant = std::min(n, 2u);
    } else if (dibHeader.biBitCount == 4) {
        dibHeader.biClrImportant = std::min(n, 16u);
    } else if (dibHeader.biBitCount == 8) {
        dibHeader.biClrImportant = n;
    }
}

// Squared distances of colour to the 256 words of entries (little-endian
// blue, green, red, reserved); entries from n on get a distance no colour can
// reach. Returns the smallest. Fixed trip counts let the compiler vectorise;
// on x86-64 also built for AVX2 (picked at run time): integer arithmetic,
// same answers.
#if defined(__x86_64__)
#define VT_PALETTE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VT_PALETTE_CLONES
#endif
// entries must hold 256 readable words whatever n is, and the two arrays must not overlap, as
// __restrict promises.
VT_PALETTE_CLONES static int32_t PaletteDistances(const uint32_t* __restrict entries, uint32_t n,
                                                  RGBQUAD colour, int32_t* __restrict distance) {
    const int32_t cb = colour.rgbBlue, cg = colour.rgbGreen, cr = colour.rgbRed;
    for (uint32_t i = 0; i < 256; ++i) {
        const int32_t db = static_cast<int32_t>(entries[i] & 0xFF) - cb;
        const int32_t dg = static_cast<int32_t>((entries[i] >> 8) & 0xFF) - cg;
        const int32_t dr = static_cast<int32_t>((entries[i] >> 16) & 0xFF) - cr;
        distance[i] = db * db + dg * dg + dr * dr;
    }
    // The unused tail is overwritten after the full pass, so the loop above keeps its fixed count.
    // The largest real distance is 3 * 255 * 255 = 195075, so 200000 can never win.
    for (uint32_t i = n; i < 256; ++i) distance[i] = 200000;
    int32_t best = 200000;
    for (uint32_t i = 0; i < 256; ++i) best = std::min(best, distance[i]);
    return best;
}

uint8_t VtImage::NearestPaletteIndex(RGBQUAD colour) {
    const uint8_t* pal = PaletteAddress();
    if (!pal) return 0;
    // A run of one colour costs a single search. The remembered index holds only for an unchanged
    // palette, hence the InvalidateLastQuery calls in the palette setters.
    if (settings.lastQueryValid && settings.lastQueryColor == colour) {
        return settings.lastQueryIndex;
    }
    settings.lastQueryColor = colour;
    settings.lastQueryValid = true;
    uint32_t n = dibHeader.biClrImportant ? dibHeader.biClrImportant : dibHeader.biClrUsed;
    n = std::min(n, dibHeader.biClrUsed);  // never search past the stored palette
    // The answer is the lowest index at the smallest squared distance; an exact
    // match (distance 0) is therefore the first one. Distances are computed for
    // all entries in one pass (which the compiler vectorises), then the first
    // entry at the minimum is taken; no distance reaches the starting 200000.
    int32_t distance[256];
    int32_t best = 200000;
    // PaletteDistances reads 256 words, but a palette of 2 or 16 entries is followed by pixel
    // rows. The copy pads it with zeros, and memcpy makes no demand on the palette's alignment.
    uint32_t entries[256] = {};
    std::memcpy(entries, pal, 4 * static_cast<size_t>(n));
    best = std::min(best, PaletteDistances(entries, n, colour, distance));
    uint32_t answer = 0;
    // Going up from index 0 settles ties: for grey 100, entries of grey 90 and grey 110 both lie
    // at distance 300, and the lower index is the answer.
    for (uint32_t i = 0; i < n; ++i) {
        if (distance[i] == best) {
            answer = i;
            break;
        }
    }
    settings.lastQueryIndex = static_cast<uint8_t>(answer);
    return settings.lastQueryIndex;
}

// ---------------------------------------------------------------------------
// Pixels

uint8_t VtImage::GetIndexAt(int32_t x, int32_t y) const {
    if (!pixelBlock_ || dibHeader.biClrUsed == 0) return 0;
    if (!Contains(x, y)) {
        if (settings.transparentIndex >= 0) {
            return static_cast<uint8_t>(settings.transparentIndex);
        }
        // Outside the picture and without a transparent index, the bottom-left pixel stands in.
        // The call goes one level deep, as Create makes no picture without a pixel at (0, 0).
        return GetIndexAt(0, 0);
    }
    const uint8_t* row = pixelRows_ + static_cast<size_t>(y) * settings.rowBytes;
    switch (dibHeader.biBitCount) {
        case 8:
            return row[x];
        case 4:
            // The left pixel of a pair is in the high half: byte 0xA7 gives 10 for even x and 7
            // for odd x.
            return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        case 1:
            // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted right by 5.
            return (row[x >> 3] >> (7 - (x & 7))) & 1;
        default:
            return 0;
    }
}

void VtImage::SetIndexAt(int32_t x, int32_t y, uint8_t index) {
    if (!pixelBlock_ || dibHeader.biClrUsed == 0 || !Contains(x, y)) return;
    uint8_t* row = pixelRows_ + static_cast<size_t>(y) * settings.rowBytes;
    switch (dibHeader.biBitCount) {
        case 8:
            row[x] = index;
            break;
        case 4: {
            uint8_t& b = row[x >> 1];
            if (x & 1) {
                b = static_cast<uint8_t>((b & 0xF0) | (index & 0x0F));
            } else {
                // The other pixel in the byte is kept, and index bits above the low four are
                // dropped: writing 3 at even x turns 0xA7 into 0x37.
                b = static_cast<uint8_t>((b & 0x0F) | ((index & 0x0F) << 4));
            }
            break;
        }
        case 1: {
            uint8_t& b = row[x >> 3];
            // For x = 10 the mask is 0x80 >> 2 = 0x20 in byte 1. Just the lowest bit of index
            // decides between setting and clearing it.
            const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
            b = (index & 1) ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
            break;
        }
        default:
            break;
    }
}

RGBQUAD VtImage::GetPixelRGB(int32_t x, int32_t y, bool withAlpha) const {
    if (pixelBlock_ && Contains(x, y)) {
        RGBQUAD q;
        if (dibHeader.biClrUsed != 0) {
            q = PaletteEntry(GetIndexAt(x, y));
        } else {
            const uint8_t* p = pixelRows_ + static_cast<size_t>(y) * settings.rowBytes +
                               3 * static_cast<size_t>(x);
            q.rgbBlue = p[0];
            q.rgbGreen = p[1];
            q.rgbRed = p[2];
        }
        // The fourth byte is alpha or 255, never the palette entry's own fourth byte.
        q.rgbReserved = (withAlpha && alphaPlane_) ? AlphaAt(x, y) : 255;
        return q;
    }
    // Outside the picture, or without a block, a transparent index of 0 or more selects the
    // transparent colour: a palette entry below 24 bits, the stored colour otherwise.
    if (settings.transparentIndex >= 0) {
        if (dibHeader.biBitCount < 24) {
            return PaletteEntry(static_cast<uint8_t>(settings.transparentIndex % 256));
        }
        return settings.transparentColor;
    }
    if (pixelBlock_) return GetPixelRGB(0, 0, true);
    return settings.transparentColor;
}

void VtImage::SetPixelRGB(int32_t x, int32_t y, RGBQUAD colour, bool withAlpha) {
    if (!pixelBlock_ || !Contains(x, y)) return;
    if (dibHeader.biClrUsed != 0) {
        // A palette picture stores only the closest entry, so reading the pixel back may give
        // another colour than the one written.
        SetIndexAt(x, y, NearestPaletteIndex(colour));
    } else {
        uint8_t* p =
            pixelRows_ + static_cast<size_t>(y) * settings.rowBytes + 3 * static_cast<size_t>(x);
        p[0] = colour.rgbBlue;
        p[1] = colour.rgbGreen;
        p[2] = colour.rgbRed;
    }
    // Without an alpha plane this does nothing; CreateAlphaPlane must have run for the value to be
    // kept.
    if (withAlpha) SetAlphaAt(x, y, colour.rgbReserved);
}

void VtImage::SetPixelRGB(int32_t x, int32_t y, uint32_t colourWord) {
    RGBQUAD q;
    // Red is in the lowest byte: 0x00FF8040 gives red 64, green 128, blue 255. The top byte is
    // ignored and alpha is left as it is.
    q.rgbRed = static_cast<uint8_t>(colourWord);
    q.rgbGreen = static_cast<uint8_t>(colourWord >> 8);
    q.rgbBlue = static_cast<uint8_t>(colourWord >> 16);
    SetPixelRGB(x, y, q, false);
}

void VtImage::FillBytes(uint8_t value) {
    if (!pixelBlock_) return;
    // The value is spread over all pixels of a byte: any non-zero value sets all eight 1-bit
    // pixels, and at 4 bits 5 becomes 5 * 17 = 0x55. At 24 bits the result is a grey.
    if (dibHeader.biBitCount == 1 && value != 0) value = 255;
    if (dibHeader.biBitCount == 4) value = static_cast<uint8_t>((value & 15) * 17);
    std::memset(pixelRows_, value, dibHeader.biSizeImage);
}

bool VtImage::FlipRows(bool withSelection, bool withAlpha) {
    if (!pixelBlock_) return false;
    const size_t rb = settings.rowBytes;
    const size_t w = static_cast<size_t>(dibHeader.biWidth);
    // One buffer serves both pixel rows and planes, and either may be wider: 100 pixels at 1 bit
    // take 16 bytes in a row but 100 in a plane.
    std::unique_ptr<uint8_t[]> tmp(new (std::nothrow) uint8_t[std::max(rb, w)]);
    if (!tmp) return false;
    const int32_t h = dibHeader.biHeight;
    auto flip = [h, &tmp](uint8_t* base, size_t stride) {
        // Half the height is enough, as each step swaps two rows; the middle row of an odd height
        // stays in place.
        for (int32_t i = 0; i < h / 2; ++i) {
            uint8_t* a = base + static_cast<size_t>(i) * stride;
            uint8_t* b = base + static_cast<size_t>(h - 1 - i) * stride;
            std::memcpy(tmp.get(), a, stride);
            std::memcpy(a, b, stride);
            std::memcpy(b, tmp.get(), stride);
        }
    };
    flip(pixelRows_, rb);
    if (withSelection && selectionMask_) {
        flip(selectionMask_, w);
        // Both edges are saved first because each new one comes from the opposite old one. In 10
        // rows, edges 1 and 4 become 6 and 9.
        const int32_t oldTop = settings.selectionBox[1];
        const int32_t oldBottom = settings.selectionBox[3];
        settings.selectionBox[1] = h - oldBottom;
        settings.selectionBox[3] = h - oldTop;
    }
    if (withAlpha && alphaPlane_) flip(alphaPlane_, w);
    return true;
}

void VtImage::SwapRedBlue() {
    if (!pixelBlock_) return;
    if (dibHeader.biClrUsed != 0) {
        uint8_t* pal = PaletteAddress();
        // Swapping the entries recolours the whole picture, so the indexes in the rows need no
        // change.
        for (uint32_t i = 0; i < dibHeader.biClrUsed; ++i) std::swap(pal[4 * i], pal[4 * i + 2]);
        InvalidateLastQuery();
        return;
    }
    const int32_t w = dibHeader.biWidth;
    for (int32_t y = 0; y < dibHeader.biHeight; ++y) {
        uint8_t* row = pixelRows_ + static_cast<size_t>(y) * settings.rowBytes;
        for (int32_t x = 0; x < w; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
}

void VtImage::SwapRedBlueRow(uint8_t* row, int32_t length) const {
    if (!row || dibHeader.biClrUsed != 0) return;
    int64_t len = length;
    // length counts bytes, not pixels, and is limited to the colour bytes of one row, so the
    // padding is never swapped.
    len = std::min<int64_t>(len, settings.rowBytes);
    len = std::min<int64_t>(len, 3 * static_cast<int64_t>(dibHeader.biWidth));
    if (len < 1) return;
    // A partly covered triple is swapped whole: a length of 4 gives 2 triples and touches bytes up
    // to index 5, so row must be readable and writable that far.
    const int64_t triples = (len - 1) / 3 + 1;
    for (int64_t i = 0; i < triples; ++i) std::swap(row[3 * i], row[3 * i + 2]);
}

// ---------------------------------------------------------------------------
// Alpha plane

bool VtImage::CreateAlphaPlane() {
    if (!alphaPlane_) {
        // A view cannot gain a plane of its own. An existing plane is kept with its values and
        // counts as success.
        if (sharedFrom_ || dibHeader.biWidth <= 0 || dibHeader.biHeight <= 0) return false;
        const size_t n =
            static_cast<size_t>(dibHeader.biWidth) * static_cast<size_t>(dibHeader.biHeight);
        ownedAlpha_.reset(static_cast<uint8_t*>(std::malloc(n)));
        if (!ownedAlpha_) return false;
        // 255 matches what GetPixelRGB reports without a plane, so creating one does not change
        // the alpha it reads.
        std::memset(ownedAlpha_.get(), 255, n);
        alphaPlane_ = ownedAlpha_.get();
    }
    return true;
}

void VtImage::DropAlphaPlane() {
    if (sharedFrom_) return;
    ownedAlpha_.reset();
    alphaPlane_ = nullptr;
}

uint8_t VtImage::AlphaAt(int32_t x, int32_t y) const {
    // The answer without a plane is 0 here, while GetPixelRGB gives 255; callers that need the
    // difference must check for the plane first.
    if (!alphaPlane_ || !Contains(x, y)) return 0;
    return alphaPlane_[static_cast<size_t>(y) * static_cast<size_t>(dibHeader.biWidth) +
                       static_cast<size_t>(x)];
}

void VtImage::SetAlphaAt(int32_t x, int32_t y, uint8_t value) {
    if (!alphaPlane_ || !Contains(x, y)) return;
    alphaPlane_[static_cast<size_t>(y) * static_cast<size_t>(dibHeader.biWidth) +
                static_cast<size_t>(x)] = value;
}

void VtImage::InvertAlphaPlane() {
    if (!alphaPlane_) return;
    const size_t n =
        static_cast<size_t>(dibHeader.biWidth) * static_cast<size_t>(dibHeader.biHeight);
    for (size_t i = 0; i < n; ++i) alphaPlane_[i] = static_cast<uint8_t>(255 - alphaPlane_[i]);
}

// ---------------------------------------------------------------------------
// Settings

// Resolutions above 54,546,084 dpi have no pixels-per-metre value in 32 bits
// (converting one would be undefined): they get the largest value.
static int32_t PelsPerMeter(int32_t dpi) {
    // The double constants keep the product from overflowing an int. Adding a half and flooring
    // rounds to the nearest: 300 dpi is 11811.02 and gives 11811.
    const double v = std::floor(dpi * 10000.0 / 254.0 + 0.5);
    return v >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(v);
}

void VtImage::SetXDpi(int32_t dpi) {
    if (dpi <= 0) dpi = 96;
    settings.xDpi = dpi;
    dibHeader.biXPelsPerMeter = PelsPerMeter(dpi);
    SyncHeaderCopy();
}

void VtImage::SetYDpi(int32_t dpi) {
    if (dpi <= 0) dpi = 96;
    settings.yDpi = dpi;
    dibHeader.biYPelsPerMeter = PelsPerMeter(dpi);
    SyncHeaderCopy();
}

void VtImage::SetTransparentIndex(int32_t i) {
    // The 64-bit cast keeps the comparison signed, so a negative index stays negative and means no
    // transparency. An index past the palette becomes 0, as does every non-negative one on a
    // 24-bit picture.
    settings.transparentIndex = static_cast<int64_t>(i) < dibHeader.biClrUsed ? i : 0;
}

void VtImage::SetTransparentColor(RGBQUAD colour) {
    colour.rgbReserved = 0;
    settings.transparentColor = colour;
}

bool VtImage::SetFormatCode(uint32_t code) {
    if (FindFormat(code)) {
        settings.formatCode = code;
        return true;
    }
    // An unknown code also clears the earlier one, so a caller that wants to keep it must save it
    // first.
    settings.formatCode = 0;
    return false;
}

uint32_t VtImage::CodecOption(uint32_t code) const {
    int pos = FormatPosition(code);
    // Position 0 counts as no match, so such a code reads the option of the picture's own format.
    // SetCodecOption falls back in the same way, which keeps both on the same slot.
    if (pos == 0) pos = FormatPosition(settings.formatCode);
    return settings.codecOptions[pos];
}

bool VtImage::SetCodecOption(uint32_t value, uint32_t code) {
    int pos = FormatPosition(code);
    if (pos == 0) pos = FormatPosition(settings.formatCode);
    settings.codecOptions[pos] = value;
    return true;
}

void VtImage::AddWarning(std::string text) {
    // A damaged file can repeat one warning for every row; a handful of
    // distinct texts says all there is to say.
    constexpr size_t kMaxWarnings = 16;
    if (text.empty() || warnings_.size() >= kMaxWarnings) return;
    if (std::find(warnings_.begin(), warnings_.end(), text) != warnings_.end()) return;
    warnings_.push_back(std::move(text));
}

void VtImage::SetLastError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Long texts are cut to the array and still end in a zero byte. No argument may point into
    // lastError itself, because vsnprintf is undefined when its source and target overlap.
    std::vsnprintf(settings.lastError, sizeof settings.lastError, format, args);
    va_end(args);
}

uint16_t VtImage::HostOrder16(uint16_t v) const {
    if (settings.hostIsLittleEndian) return v;
    // On a big-endian host the bytes change places, 0x1234 becoming 0x3412. A second call restores
    // the value, so the same method serves reading and writing.
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

uint32_t VtImage::HostOrder32(uint32_t v) const {
    if (settings.hostIsLittleEndian) return v;
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

void VtImage::HostOrderHeader(BITMAPINFOHEADER& h) const {
    // Signed fields pass through uint32_t so that the shifts work on plain bits and no sign is
    // dragged in.
    auto s32 = [this](int32_t v) {
        return static_cast<int32_t>(HostOrder32(static_cast<uint32_t>(v)));
    };
    h.biSize = HostOrder32(h.biSize);
    h.biWidth = s32(h.biWidth);
    h.biHeight = s32(h.biHeight);
    h.biPlanes = HostOrder16(h.biPlanes);
    h.biBitCount = HostOrder16(h.biBitCount);
    h.biCompression = HostOrder32(h.biCompression);
    h.biSizeImage = HostOrder32(h.biSizeImage);
    h.biXPelsPerMeter = s32(h.biXPelsPerMeter);
    h.biYPelsPerMeter = s32(h.biYPelsPerMeter);
    h.biClrUsed = HostOrder32(h.biClrUsed);
    h.biClrImportant = HostOrder32(h.biClrImportant);
}

// ---------------------------------------------------------------------------
// Whole images

void VtImage::AdoptSettings(const VtImage& source) {
    // Refused once there is a block, because settings.rowBytes describes that block's rows and
    // must not be replaced under it.
    if (pixelBlock_ || &source == this) return;
    settings = source.settings;
    run = source.run;
}

uint8_t* VtImage::PlaneCopy(const uint8_t* plane, Buffer& owner) const {
    // The size is taken from this picture, so its header must already match the picture that plane
    // belongs to, as it does after Create in CopyFrom. A failed allocation returns null and the
    // plane is then simply absent.
    const size_t n =
        static_cast<size_t>(dibHeader.biWidth) * static_cast<size_t>(dibHeader.biHeight);
    owner.reset(static_cast<uint8_t*>(std::malloc(n)));
    if (owner) std::memcpy(owner.get(), plane, n);
    return owner.get();
}

void VtImage::CopyFrom(const VtImage& source, bool withPixels, bool withSelection, bool withAlpha) {
    if (&source == this) return;
    // Copying a view makes another view of the same memory, whatever the three flags say.
    if (source.sharedFrom_) {
        ShareFrom(source);
        return;
    }
    if (sharedFrom_) return;  // a view never replaces what it shows
    settings = source.settings;
    run = source.run;
    // Copied before Create, which rewrites size, depth and palette count but leaves the resolution
    // and biClrImportant as they come from the source.
    dibHeader = source.dibHeader;
    Create(static_cast<uint32_t>(source.dibHeader.biWidth),
           static_cast<uint32_t>(source.dibHeader.biHeight), source.dibHeader.biBitCount,
           source.settings.formatCode);
    if (withPixels && pixelBlock_ && source.pixelBlock_) {
        std::memcpy(pixelBlock_, source.pixelBlock_, source.PixelBlockSize());
    } else if (const uint8_t* pal = source.PaletteAddress()) {
        // Without the pixels the palette still comes across, and the rows keep Create's zeros.
        CopyPalette(reinterpret_cast<const RGBQUAD*>(pal), 256);
    }
    if (!pixelBlock_) return;
    if (withSelection && source.selectionMask_) {
        selectionMask_ = PlaneCopy(source.selectionMask_, ownedSelection_);
    }
    if (withAlpha && source.alphaPlane_) {
        alphaPlane_ = PlaneCopy(source.alphaPlane_, ownedAlpha_);
    }
}

bool VtImage::TakeOver(VtImage& source, bool withFrames) {
    if (&source == this) return true;
    if (source.sharedFrom_) return false;  // a view has nothing of its own to give
    if (!FreeBuffers()) return false;
    dibHeader = source.dibHeader;
    // Settings are taken after FreeBuffers, which sets layerCount to 0; this brings back the count
    // that belongs to the layers moved below.
    settings = source.settings;
    run = source.run;
    ownedPixels_ = std::move(source.ownedPixels_);
    ownedAlpha_ = std::move(source.ownedAlpha_);
    ownedSelection_ = std::move(source.ownedSelection_);
    // Moving the owning buffers does not move their memory, so the raw pointers stay valid here.
    // They are nulled in the source, which would otherwise still reach memory it has given away.
    pixelBlock_ = std::exchange(source.pixelBlock_, nullptr);
    pixelRows_ = std::exchange(source.pixelRows_, nullptr);
    alphaPlane_ = std::exchange(source.alphaPlane_, nullptr);
    selectionMask_ = std::exchange(source.selectionMask_, nullptr);
    layers_ = std::move(source.layers_);
    source.layers_.clear();
    warnings_ = std::move(source.warnings_);
    source.warnings_.clear();

    // The source is left as an empty picture, with its settings zeroed byte by byte; anything the
    // caller needs from them must be read beforehand.
    source.dibHeader = BITMAPINFOHEADER{};
    std::memset(static_cast<void*>(&source.settings), 0, sizeof source.settings);

    if (withFrames) {
        FreeFrames();
        frames_ = std::move(source.frames_);
        source.frames_.clear();
    }
    return true;
}

bool VtImage::ShareFrom(const VtImage& source) {
    // Both calls fail on a picture that is already a view, so a view cannot be pointed at another
    // picture.
    if (&source == this || !FreeFrames() || !FreeBuffers()) return false;
    dibHeader = source.dibHeader;
    settings = source.settings;
    run = source.run;
    pixelBlock_ = source.pixelBlock_;
    pixelRows_ = source.pixelRows_;
    alphaPlane_ = source.alphaPlane_;
    selectionMask_ = source.selectionMask_;
    // A view of a view records the real owner. Only raw pointers are kept, so that owner must
    // outlive its views and hold on to its buffers while they are in use.
    sharedFrom_ = source.sharedFrom_ ? source.sharedFrom_ : &source;
    return true;
}

}  // namespace vt
