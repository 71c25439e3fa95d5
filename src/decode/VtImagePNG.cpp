#include "decode/VtImagePNG.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/DecoderSupport.h"
#include "decode/VtFile.h"
#include "image/Resample.h"
#include "image/RowWindow.h"

namespace vt {

namespace {

// Bounds handed to libpng before it reads a byte of the file.
//  - No side longer than a million pixels: this keeps every row buffer (ours
//    and the library's) below 8 MB even at 64 bits per pixel. Whether the whole
//    picture fits is decided by Create against VTIMAGE_MAX_MEMORY.
//  - At most 32 ancillary chunks (text, suggested palettes, unknown chunks) are
//    kept, and no ancillary chunk may take more than 1 MiB, compressed text and
//    colour profiles included once inflated. Beyond that the library skips the
//    chunk with a warning, so a small file cannot make it inflate hundreds of
//    megabytes of metadata that nobody reads.
constexpr png_uint_32 kMaxSide = 1000000;
constexpr png_uint_32 kChunkCacheMax = 32;
constexpr png_alloc_size_t kChunkMallocMax = png_alloc_size_t{1} << 20;

constexpr int kPasses = 7;  // Adam7

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using RowBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

// Read callback: exactly the requested bytes from the picture stream.
void ReadFromStream(png_structp png, png_bytep data, size_t length) {
    auto* stream = static_cast<VtFile*>(png_get_io_ptr(png));
    if (stream->Read(data, 1, length) != length) png_error(png, "Read Error");
}

// Memory for the library. The data of an ancillary chunk are read into a
// buffer of the length the chunk's header declares, allocated and cleared
// before a byte is read; the chunk malloc limit above only makes the library
// warn, so a file of a hundred bytes could claim gigabytes. Requests beyond
// any row buffer the user limits allow, and beyond what is left of the stream,
// could never be filled: they end the decode with the read error that reading
// the chunk would give, before anything is allocated.
constexpr png_alloc_size_t kLargeAllocation = png_alloc_size_t{16} << 20;

png_voidp Allocate(png_structp png, png_alloc_size_t size) {
    if (size > kLargeAllocation) {
        auto* stream = static_cast<VtFile*>(png_get_mem_ptr(png));
        const int64_t total = stream ? stream->Size() : -1;
        const int64_t at = stream ? stream->Tell() : -1;
        if (total >= 0 && at >= 0 && at <= total && size > static_cast<uint64_t>(total - at)) {
            png_error(png, "Read Error");
        }
    }
    return std::malloc(size);
}

void Release(png_structp, png_voidp p) {
    std::free(p);
}

// Error callback: the library's message goes to lastError (the error pointer)
// and control returns to the recovery point of the call in progress.
[[noreturn]] void ErrorToLastError(png_structp png, png_const_charp message) {
    auto* image = static_cast<VtImage*>(png_get_error_ptr(png));
    image->SetLastError("%s", message ? message : "");
    png_longjmp(png, 1);
}

// The library's warnings (a damaged ancillary chunk, say) stay with the
// picture; the loader reports those of the decode that made it.
void WarningToPicture(png_structp png, png_const_charp message) {
    if (message) static_cast<VtImage*>(png_get_error_ptr(png))->AddWarning(message);
}

// Recovery points. Every library call that can fail runs inside one of these
// small functions: the jump lands here, where no local owns anything, and the
// caller releases the structures and buffers through its holders.
[[gnu::noinline]] bool GuardedReadInfo(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    return true;
}

[[gnu::noinline]] bool GuardedReadRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

[[gnu::noinline]] bool GuardedReadEnd(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_end(png, info);
    return true;
}

// How a row of the file reaches the stored picture.
enum class RowForm {
    kDirect,     // grey, palette (1 to 8 bits) and 8-bit RGB: read into the stored row
    kHighBytes,  // 16-bit grey and RGB: the high byte of each sample
    kAlpha,      // grey + alpha, RGB + alpha: colour to the row, alpha to the plane
};

// Puts back into the row buffer what earlier passes stored, so that the
// library's pass adds its own pixels and leaves the others as they are.
void SpreadHighBytes(uint8_t* buffer, const uint8_t* stored, size_t samples) {
    for (size_t k = 0; k < samples; ++k) buffer[2 * k] = stored[k];
}

void KeepHighBytes(uint8_t* stored, const uint8_t* buffer, size_t samples) {
    for (size_t k = 0; k < samples; ++k) stored[k] = buffer[2 * k];
}

// Alpha rows: kColour colour samples (1 grey or 3 blue, green, red) and one alpha
// sample per pixel, kSample bytes each (high byte first).
template <int kColour, int kSample>
void RebuildAlphaRow(uint8_t* buffer, const uint8_t* stored, const uint8_t* alpha, size_t width) {
    constexpr size_t p = (kColour + 1) * kSample;
    for (size_t x = 0; x < width; ++x) {
        uint8_t* px = buffer + x * p;
        for (int i = 0; i < kColour; ++i) px[i * kSample] = stored[x * kColour + i];
        px[kColour * kSample] = alpha[x];
    }
}

template <int kColour, int kSample>
void TakeAlphaRow(uint8_t* stored, uint8_t* alpha, const uint8_t* buffer, size_t width) {
    constexpr size_t p = (kColour + 1) * kSample;
    for (size_t x = 0; x < width; ++x) {
        const uint8_t* px = buffer + x * p;
        for (int i = 0; i < kColour; ++i) stored[x * kColour + i] = px[i * kSample];
        alpha[x] = px[kColour * kSample];
    }
}

void RebuildAlpha(uint8_t* buffer, const uint8_t* stored, const uint8_t* alpha, size_t width,
                  int colour, int sample) {
    if (colour == 1) {
        sample == 1 ? RebuildAlphaRow<1, 1>(buffer, stored, alpha, width)
                    : RebuildAlphaRow<1, 2>(buffer, stored, alpha, width);
    } else {
        sample == 1 ? RebuildAlphaRow<3, 1>(buffer, stored, alpha, width)
                    : RebuildAlphaRow<3, 2>(buffer, stored, alpha, width);
    }
}

void TakeAlpha(uint8_t* stored, uint8_t* alpha, const uint8_t* buffer, size_t width, int colour,
               int sample) {
    if (colour == 1) {
        sample == 1 ? TakeAlphaRow<1, 1>(stored, alpha, buffer, width)
                    : TakeAlphaRow<1, 2>(stored, alpha, buffer, width);
    } else {
        sample == 1 ? TakeAlphaRow<3, 1>(stored, alpha, buffer, width)
                    : TakeAlphaRow<3, 2>(stored, alpha, buffer, width);
    }
}

// Turns a row of 2-bit pixels into 4-bit pixels in place (value kept, even
// columns in the high half of a byte), from the last pixel to the first; the
// unused half of a final odd byte is 0.
void WidenTwoBitRow(uint8_t* row, size_t width) {
    const auto twoBit = [row](size_t x) -> uint8_t {
        return static_cast<uint8_t>((row[x / 4] >> (6 - 2 * (x % 4))) & 3);
    };
    for (size_t j = (width + 1) / 2; j-- > 0;) {
        const size_t x = 2 * j;
        const uint8_t high = twoBit(x);
        const uint8_t low = x + 1 < width ? twoBit(x + 1) : 0;
        row[j] = static_cast<uint8_t>((high << 4) | low);
    }
}

int32_t DotsPerInchFromMetre(png_uint_32 perMetre) {
    return static_cast<int32_t>(std::floor(static_cast<double>(perMetre) * 254.0 / 10000.0 + 0.5));
}

}  // namespace

// The library's read and info structures, destroyed on every way out.
struct PngHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngHandles() = default;
    PngHandles(const PngHandles&) = delete;
    PngHandles& operator=(const PngHandles&) = delete;
    ~PngHandles() {
        if (png) png_destroy_read_struct(&png, &info, nullptr);
    }
};

// The header fields that decide how the picture is stored.
struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int channels = 0;  // samples a pixel in the file
};

bool VtImagePNG::Probe(const StreamHead& head) {
    // The library refuses anything that does not open with the signature.
    constexpr size_t kSignatureBytes = 8;
    return head.bytes.size() >= kSignatureBytes &&
           png_sig_cmp(head.bytes.data(), 0, kSignatureBytes) == 0;
}

// The library's structures over stream, with the bounds and callbacks set
// before it reads a byte.
bool VtImagePNG::OpenLibrary(PngHandles& h, VtFile& stream) {
    h.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr, &stream,
                                     Allocate, Release);
    if (!h.png) {
        SetLastError("Failed to create PNG structure");
        return false;
    }
    h.info = png_create_info_struct(h.png);
    if (!h.info) {
        SetLastError("Failed to initialize PNG info structure");
        return false;
    }
    png_set_read_fn(h.png, &stream, ReadFromStream);
    png_set_error_fn(h.png, static_cast<VtImage*>(this), ErrorToLastError, WarningToPicture);
    png_set_user_limits(h.png, kMaxSide, kMaxSide);
    png_set_chunk_cache_max(h.png, kChunkCacheMax);
    png_set_chunk_malloc_max(h.png, kChunkMallocMax);
    return true;
}

// The samples a pixel of the header's colour type; false for a colour type
// the library would not give.
bool VtImagePNG::TakeChannels(PngLayout& layout) {
    switch (layout.colorType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE:
            layout.channels = 1;
            return true;
        case PNG_COLOR_TYPE_RGB:
            layout.channels = 3;
            return true;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            layout.channels = 2;
            return true;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            layout.channels = 4;
            return true;
        default:
            SetLastError("unknown PNG color type");
            return false;
    }
}

// Resolution (no pHYs chunk: unit 0, densities 0, which become 96).
void VtImagePNG::TakeResolution(PngHandles& h) {
    png_uint_32 resX = 0;
    png_uint_32 resY = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    png_get_pHYs(h.png, h.info, &resX, &resY, &unit);
    if (unit == PNG_RESOLUTION_UNKNOWN) {
        SetXDpi(static_cast<int32_t>(resX));
        SetYDpi(static_cast<int32_t>(resY));
    } else if (unit == PNG_RESOLUTION_METER) {
        SetXDpi(DotsPerInchFromMetre(resX));
        SetYDpi(DotsPerInchFromMetre(resY));
    }
}

// Palette: the file's entries, else the 2-bit grey ramp, else a grey ramp
// over the whole stored palette (no effect on 24-bit pictures).
void VtImagePNG::TakePalette(PngHandles& h, const PngLayout& layout) {
    png_colorp plte = nullptr;
    int paletteCount = 0;
    if (png_get_PLTE(h.png, h.info, &plte, &paletteCount) != 0 && plte && paletteCount > 0) {
        uint8_t triples[3 * PNG_MAX_PALETTE_LENGTH];
        const int n = paletteCount < PNG_MAX_PALETTE_LENGTH ? paletteCount : PNG_MAX_PALETTE_LENGTH;
        for (int i = 0; i < n; ++i) {
            triples[3 * i + 0] = plte[i].red;
            triples[3 * i + 1] = plte[i].green;
            triples[3 * i + 2] = plte[i].blue;
        }
        CopyPaletteTriples(triples, static_cast<uint32_t>(n));
        SetImportantColors(static_cast<uint32_t>(n));
    } else if (layout.bitDepth == 2) {
        SetPaletteEntry(0, 0, 0, 0, 0);
        SetPaletteEntry(1, 85, 85, 85, 0);
        SetPaletteEntry(2, 170, 170, 170, 0);
        SetPaletteEntry(3, 255, 255, 255, 0);
    } else {
        SetGreyPalette();
    }
}

// Transparency (tRNS): a transparent grey or colour, or the palette's
// opacities. 16-bit values count by their high byte.
void VtImagePNG::TakeTransparency(PngHandles& h, const PngLayout& layout) {
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColor = nullptr;
    if (png_get_tRNS(h.png, h.info, &transAlpha, &transCount, &transColor) == 0) return;
    const auto sample = [&layout](png_uint_16 v) -> int32_t {
        return layout.bitDepth == 16 ? v >> 8 : v;
    };
    if (transCount == 1) {
        if (layout.colorType == PNG_COLOR_TYPE_GRAY && transColor) {
            settings.transparentIndex = sample(transColor->gray);
        } else {
            settings.transparentIndex = 0;
        }
    } else if (transCount > 1 && transAlpha) {
        for (uint32_t i = 0; i < dibHeader.biClrUsed; ++i) {
            const auto index = static_cast<uint8_t>(i);
            const RGBQUAD e = PaletteEntry(index);
            const uint8_t opacity = i < static_cast<uint32_t>(transCount) ? transAlpha[i] : 255;
            SetPaletteEntry(index, e.rgbRed, e.rgbGreen, e.rgbBlue, opacity);
        }
        settings.alphaInPalette = true;
    }
    if (layout.channels == 3 && transColor) {
        settings.transparentColor.rgbRed = static_cast<uint8_t>(sample(transColor->red));
        settings.transparentColor.rgbGreen = static_cast<uint8_t>(sample(transColor->green));
        settings.transparentColor.rgbBlue = static_cast<uint8_t>(sample(transColor->blue));
        settings.transparentColor.rgbReserved = 0;
        settings.transparentIndex = 0;
    }
}

// The row reader: every row of every pass into the stored picture (and its
// alpha plane) in the form the layout asks.
bool VtImagePNG::ReadRows(PngHandles& h, const PngLayout& layout) {
    const bool hasAlpha = layout.channels == 2 || layout.channels == 4;
    const int bitDepth = layout.bitDepth;
    const RowForm form = hasAlpha         ? RowForm::kAlpha
                         : bitDepth == 16 ? RowForm::kHighBytes
                                          : RowForm::kDirect;

    // The row buffer holds one row as the file gives it (plus 8 spare bytes).
    // Rows of the direct form go straight into the stored rows, which are at
    // least as long, so they need none. The user limits keep it below 8 MB.
    const uint64_t rowSize =
        (static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(bitDepth * layout.channels) +
         7) /
        8;
    RowBuffer buffer;
    if (form != RowForm::kDirect) {
        if (rowSize + 8 > VTIMAGE_MAX_MEMORY) {
            SetLastError("VTIMAGE_MAX_MEMORY exceeded");
            return false;
        }
        buffer.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(rowSize) + 8, 1)));
        if (!buffer) {
            SetLastError("Can't allocate the PNG row buffer");
            return false;
        }
    }

    const int passes = png_set_interlace_handling(h.png);
    SetCodecOption(passes > 1 ? 1 : 0, kFormatPNG);

    const png_uint_32 height = layout.height;
    const size_t w = layout.width;
    const size_t samples = w * static_cast<size_t>(layout.channels);
    const int colourSamples = layout.channels - 1;
    const int sampleBytes = bitDepth == 16 ? 2 : 1;
    uint8_t* const rowBuffer = buffer.get();
    for (int pass = 0; pass < passes; ++pass) {
        const bool interlacedPass = passes == kPasses;
        const bool lastPass = pass == passes - 1;
        for (png_uint_32 r = 0; r < height; ++r) {
            if (StopRequested(*this)) return false;
            const uint32_t s = height - 1 - r;
            uint8_t* stored = RowPointer(s);
            // Rows that hold no pixel of this pass are left as they are by the
            // library; rebuilding and storing them again would change nothing.
            const bool touched = !interlacedPass || PNG_ROW_IN_INTERLACE_PASS(r, pass);
            switch (form) {
                case RowForm::kDirect:
                    if (!GuardedReadRow(h.png, stored)) return false;
                    if (bitDepth == 2 && lastPass) WidenTwoBitRow(stored, w);
                    break;
                case RowForm::kHighBytes:
                    if (touched && pass > 0) SpreadHighBytes(rowBuffer, stored, samples);
                    if (!GuardedReadRow(h.png, rowBuffer)) return false;
                    if (touched) KeepHighBytes(stored, rowBuffer, samples);
                    break;
                case RowForm::kAlpha: {
                    uint8_t* alpha = AlphaPlane() + static_cast<size_t>(s) * w;
                    if (touched && pass > 0) {
                        RebuildAlpha(rowBuffer, stored, alpha, w, colourSamples, sampleBytes);
                    }
                    if (!GuardedReadRow(h.png, rowBuffer)) return false;
                    if (touched) TakeAlpha(stored, alpha, rowBuffer, w, colourSamples, sampleBytes);
                    break;
                }
            }
        }
    }
    return true;
}

bool VtImagePNG::Start(PngHandles& h, PngLayout& layout, VtFile& stream, bool rowsOnDemand) {
    if (!OpenLibrary(h, stream) || !GuardedReadInfo(h.png, h.info)) return false;

    int interlace = 0;
    png_get_IHDR(h.png, h.info, &layout.width, &layout.height, &layout.bitDepth, &layout.colorType,
                 &interlace, nullptr, nullptr);
    // The user limits keep both sizes below 2^31.
    if (SizeOnlyRequested()) {
        if (interlace == PNG_INTERLACE_NONE && TakeChannels(layout)) {
            // The scaler's window of four stored rows, the row as the file
            // gives it, and the library's two filter rows and inflate state.
            const uint64_t w = layout.width;
            const uint64_t fileRow = (w * static_cast<uint64_t>(layout.bitDepth) *
                                          static_cast<uint64_t>(layout.channels) +
                                      7) /
                                     8;
            settings.rowWorkBytes =
                RowWindow::Bytes(VtImage::StoredBytes(w, 1, 24), layout.height) +
                3 * (fileRow + 8) + (uint64_t{64} << 10);
        }
        return SizeOnlyResult(*this, layout.width, layout.height, 0, kFormatPNG);
    }
    if (!TakeChannels(layout)) return false;

    const int bitsPerPixel = layout.bitDepth * layout.channels;
    uint32_t depth = 24;
    if (layout.channels == 1) {
        depth = bitsPerPixel > 8 ? 8 : static_cast<uint32_t>(bitsPerPixel);
    } else if (layout.channels == 2) {
        depth = 8;
    }
    const bool hasAlpha = layout.channels == 2 || layout.channels == 4;
    if (rowsOnDemand) {
        if (interlace != PNG_INTERLACE_NONE) {
            SetLastError("PNG: interlaced rows are only decoded whole");
            return false;
        }
        // Refused by the same rule as the whole picture, which is not made.
        if (const char* refusal = SizeRefusal(layout.width, layout.height, depth)) {
            SetLastError("%s", refusal);
            return false;
        }
    }
    // Refuses pictures beyond VTIMAGE_MAX_MEMORY before anything is allocated.
    if (!Create(layout.width, rowsOnDemand ? 1 : layout.height, depth, kFormatPNG)) return false;

    TakeResolution(h);
    TakePalette(h, layout);
    TakeTransparency(h, layout);

    if (hasAlpha && !rowsOnDemand && !CreateAlphaPlane()) {
        SetLastError("Can't allocate the PNG alpha plane");
        return false;
    }
    if (layout.colorType & PNG_COLOR_MASK_COLOR) png_set_bgr(h.png);
    return !StopRequested(*this);
}

bool VtImagePNG::Decode(VtFile& stream) {
    PngHandles h;
    PngLayout layout;
    if (!Start(h, layout, stream, false)) return false;
    if (SizeOnlyRequested()) return true;
    if (!ReadRows(h, layout)) return false;
    // The chunks after the image data are read and checked too.
    return GuardedReadEnd(h.png, h.info);
}

// Rows of a PNG file read in order; the rows the scaler asks for are stored
// as ReadRows stores them, into a window of the last four.
class PngRows final : public RowSource {
  public:
    explicit PngRows(VtFile& stream) : stream_(stream), handles_(std::make_unique<PngHandles>()) {
        // As the loader hands a decoder a fresh picture's settings.
        model_.AdoptSettings(VtImage(0));
    }

    bool Start() {
        if (!model_.Start(*handles_, layout_, stream_, true)) return false;
        // As ReadRows: the interlace handling (one pass) and its option.
        png_set_interlace_handling(handles_->png);
        model_.SetCodecOption(0, kFormatPNG);
        const bool hasAlpha = layout_.channels == 2 || layout_.channels == 4;
        form_ = hasAlpha                 ? RowForm::kAlpha
                : layout_.bitDepth == 16 ? RowForm::kHighBytes
                                         : RowForm::kDirect;
        const uint64_t fileRow = (static_cast<uint64_t>(layout_.width) *
                                      static_cast<uint64_t>(layout_.bitDepth * layout_.channels) +
                                  7) /
                                 8;
        // The user limits keep a file row below 8 MB.
        buffer_.assign(std::max<size_t>(static_cast<size_t>(fileRow) + 8,
                                        model_.GetRowBytes() + kPixelBlockTail),
                       0);
        if (!window_.Assign(model_.GetRowBytes(), layout_.height)) {
            model_.SetLastError("VtImage::Create can't allocate memory");
            return false;
        }
        if (hasAlpha) alpha_.assign(layout_.width, 0);
        return true;
    }

    VtImage& Model() override { return model_; }
    int32_t Width() const override { return static_cast<int32_t>(layout_.width); }
    int32_t Height() const override { return static_cast<int32_t>(layout_.height); }
    bool TopFirst() const override { return true; }

    const uint8_t* Row(int32_t y) override {
        if (failed_) return nullptr;
        const int32_t at = Height() - 1 - y;
        if (y < 0 || at < 0) return Refuse("PNG: no such row");
        if (const uint8_t* held = window_.Held(at)) return held;
        if (window_.Behind(at) || !Skip(at)) {
            return failed_ ? nullptr : Refuse("PNG: rows out of order");
        }
        if (model_.CancelRequested()) return Refuse("Cancelled");
        const size_t w = layout_.width;
        const int colourSamples = layout_.channels - 1;
        const int sampleBytes = layout_.bitDepth == 16 ? 2 : 1;
        uint8_t* row = window_.Slot(at);
        bool ok = true;
        switch (form_) {
            case RowForm::kDirect:
                ok = GuardedReadRow(handles_->png, row);
                if (ok && layout_.bitDepth == 2) WidenTwoBitRow(row, w);
                break;
            case RowForm::kHighBytes:
                ok = GuardedReadRow(handles_->png, buffer_.data());
                if (ok) {
                    KeepHighBytes(row, buffer_.data(), w * static_cast<size_t>(layout_.channels));
                }
                break;
            case RowForm::kAlpha:
                ok = GuardedReadRow(handles_->png, buffer_.data());
                if (ok)
                    TakeAlpha(row, alpha_.data(), buffer_.data(), w, colourSamples, sampleBytes);
                break;
        }
        if (!ok) {
            failed_ = true;
            return nullptr;
        }
        window_.Took(at);
        return row;
    }

    bool Finish() override {
        if (failed_) return false;
        window_.Forget();
        failed_ = !Skip(Height()) || !GuardedReadEnd(handles_->png, handles_->info);
        return !failed_;
    }

  private:
    // Reads and drops the rows before row `at`.
    bool Skip(int32_t at) {
        for (; window_.Next() < at; window_.Pass()) {
            if (model_.CancelRequested()) {
                Refuse("Cancelled");
                return false;
            }
            if (!GuardedReadRow(handles_->png, buffer_.data())) {
                failed_ = true;
                return false;
            }
        }
        return true;
    }

    const uint8_t* Refuse(const char* why) {
        model_.SetLastError("%s", why);
        failed_ = true;
        return nullptr;
    }

    VtFile& stream_;
    VtImagePNG model_;
    // The library's structures, at a fixed place (its callbacks point at the
    // model and the stream).
    std::unique_ptr<PngHandles> handles_;
    PngLayout layout_;
    RowForm form_ = RowForm::kDirect;
    std::vector<uint8_t> buffer_;  // a row as the file gives it
    std::vector<uint8_t> alpha_;   // the alpha of a row, dropped
    RowWindow window_;             // counted as the library counts rows, from the top
    bool failed_ = false;
};

std::unique_ptr<RowSource> VtImagePNG::OpenRows(VtFile& stream, std::string& reason,
                                                std::stop_token stop) {
    auto rows = std::make_unique<PngRows>(stream);
    rows->Model().SetStop(std::move(stop));
    if (!rows->Start()) {
        reason = rows->Model().LastErrorText();
        return nullptr;
    }
    return rows;
}

}  // namespace vt
