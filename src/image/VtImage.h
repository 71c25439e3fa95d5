// The in-memory picture: a packed bottom-up bitmap at depth 1, 4, 8 or 24,
// an optional alpha plane, and the settings block that decoders share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "image/FormatCode.h"

namespace vt {

// Colour record as stored in palettes: blue, green, red, reserved (alpha where
// an operation says so).
struct RGBQUAD {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
    friend bool operator==(const RGBQUAD&, const RGBQUAD&) = default;
};
static_assert(sizeof(RGBQUAD) == 4);

// The 40-byte bitmap information header, stored little-endian.
struct BITMAPINFOHEADER {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// Largest pixel memory a picture may take, in bytes.
inline constexpr uint64_t VTIMAGE_MAX_MEMORY = 268435456;

// Spare bytes after the last row of every pixel block (never part of the
// picture): lets the scaler read a 24-bit pixel as a 32-bit word.
inline constexpr size_t kPixelBlockTail = 4;

// Number of per-format option words (one per format position).
inline constexpr int kCodecPositions = 18;

// The value of VtSettings::stopRequest that lets the running operation run;
// any other value asks it to stop.
inline constexpr int32_t kRun = 0;

// The settings block: copied as a whole by AdoptSettings, CopyFrom and TakeOver.
struct VtSettings {
    uint32_t rowBytes = 0;
    uint32_t formatCode = 0;
    char lastError[256] = {};
    int32_t progress = 0;
    // kRun, or any other value: stop.
    int32_t stopRequest = 0;
    int32_t transparentIndex = -1;
    RGBQUAD transparentColor{};
    float jpegQuality = 90.0f;
    uint8_t jpegScale = 0;
    uint32_t frameCount = 0;  // number of entries in frames
    int32_t xDpi = 96;
    int32_t yDpi = 96;
    int32_t selectionBox[4] = {};  // left, top, right, bottom
    uint8_t spareByte = 255;
    bool alphaInPalette = false;
    bool spareFlag = true;
    int32_t spareWords[2] = {};
    uint32_t codecOptions[kCodecPositions] = {};
    RGBQUAD lastQueryColor{};
    uint8_t lastQueryIndex = 0;
    bool lastQueryValid = false;
    int32_t layerCount = 0;
    bool hostIsLittleEndian = true;
    // Set by a size-only read where known: memory the decoder's library will
    // hold besides the picture (a multi-scan JPEG's coefficients).
    uint64_t workBytes = 0;
    // Set by a size-only read when the decoder can deliver the picture's rows
    // on demand (PictureSource::OpenRows): what it holds while it does so,
    // besides workBytes (the library's row buffers and the rows the scaler
    // keeps). 0 when the picture is only decoded whole.
    uint64_t rowWorkBytes = 0;
    // The EXIF orientation of the file (1 to 8); 0 when it has none.
    int32_t orientation = 0;
};

// How a decode runs, kept beside the settings block and handed on with it
// (AdoptSettings, CopyFrom, TakeOver): whether only the picture's size is
// asked, and the caller's stop, which the decoders' row loops and the scaler
// look at.
struct VtRunControl {
    bool sizeOnly = false;
    std::stop_token stop;
};

class VtImage;
using VtImageList = std::vector<std::unique_ptr<VtImage>>;

class VtImage {
  public:
    explicit VtImage(uint32_t formatCode = 0);
    virtual ~VtImage();
    VtImage(const VtImage&) = delete;
    VtImage& operator=(const VtImage&) = delete;

    // Construction and memory -------------------------------------------
    // Allocates header copy, palette and rows (rows zeroed). Returns the
    // pixel block, or null with a message in lastError.
    uint8_t* Create(uint32_t width, uint32_t height, uint32_t bitDepth, uint32_t formatCode);
    // The depth a picture of bitDepth is stored at: 1, 4, 8 or 24.
    static uint32_t StoredDepth(uint32_t bitDepth);
    // Bytes of the rows of a width x height picture stored at bitDepth (each
    // row padded to 4 bytes), as Create lays them out; sides up to 2^31.
    static uint64_t StoredBytes(uint64_t width, uint64_t height, uint32_t bitDepth);
    // Why Create refuses a picture of this size and depth (its message), or
    // null when it fits the model; a size-only read answers by the same rule.
    static const char* SizeRefusal(uint32_t width, uint32_t height, uint32_t bitDepth);
    bool FreeBuffers();
    bool FreeFrames();
    bool HasPixels() const { return pixelBlock_ != nullptr; }

    // Queries ---------------------------------------------------------------
    int32_t GetWidth() const { return dibHeader.biWidth; }
    int32_t GetHeight() const { return dibHeader.biHeight; }
    uint16_t GetBitDepth() const { return dibHeader.biBitCount; }
    uint32_t GetFormatCode() const { return settings.formatCode; }
    uint32_t GetRowBytes() const { return settings.rowBytes; }
    int32_t GetXDpi() const { return settings.xDpi; }
    int32_t GetYDpi() const { return settings.yDpi; }
    const char* LastErrorText() const { return settings.lastError; }
    uint8_t GetJpegScale() const { return settings.jpegScale; }
    uint8_t GetJpegQuality() const;
    bool Contains(int32_t x, int32_t y) const;
    uint8_t* RowPointer(uint32_t y) const;
    uint8_t* PaletteAddress() const;
    uint32_t PaletteBytes() const { return 4 * dibHeader.biClrUsed; }
    const uint8_t* PixelBlock() const { return pixelBlock_; }
    size_t PixelBlockSize() const;
    uint8_t* PixelRows() const { return pixelRows_; }
    const VtImage* SharedFrom() const { return sharedFrom_; }

    // Palette ---------------------------------------------------------------
    RGBQUAD PaletteEntry(uint8_t index) const;
    void SetPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue,
                         uint8_t alpha = 0);
    void CopyPalette(const RGBQUAD* entries, uint32_t count);
    void CopyPaletteTriples(const uint8_t* triples, uint32_t count);
    void CopyPaletteChannels(uint32_t count, const uint8_t* reds, const uint8_t* greens,
                             const uint8_t* blues);
    void SetGreyPalette();
    bool IsGreyPalette() const;
    void SetImportantColors(uint32_t n);
    uint8_t NearestPaletteIndex(RGBQUAD colour);

    // Pixels ----------------------------------------------------------------
    uint8_t GetIndexAt(int32_t x, int32_t y) const;
    void SetIndexAt(int32_t x, int32_t y, uint8_t index);
    RGBQUAD GetPixelRGB(int32_t x, int32_t y, bool withAlpha) const;
    void SetPixelRGB(int32_t x, int32_t y, RGBQUAD colour, bool withAlpha);
    void SetPixelRGB(int32_t x, int32_t y, uint32_t colourWord);
    void FillBytes(uint8_t value);
    bool FlipRows(bool withSelection, bool withAlpha);
    void SwapRedBlue();
    void SwapRedBlueRow(uint8_t* row, int32_t length) const;

    // Alpha plane -------------------------------------------------------
    bool HasAlphaPlane() const { return alphaPlane_ != nullptr; }
    bool CreateAlphaPlane();
    void DropAlphaPlane();
    uint8_t AlphaAt(int32_t x, int32_t y) const;
    void SetAlphaAt(int32_t x, int32_t y, uint8_t value);
    void InvertAlphaPlane();
    uint8_t* AlphaPlane() const { return alphaPlane_; }
    bool HasSelection() const { return selectionMask_ != nullptr; }
    uint8_t* SelectionMask() const { return selectionMask_; }

    // Settings --------------------------------------------------------------
    void SetXDpi(int32_t dpi);
    void SetYDpi(int32_t dpi);
    void SetTransparentIndex(int32_t i);
    void SetTransparentColor(RGBQUAD colour);
    void SetStopRequest(int32_t value) { settings.stopRequest = value; }
    // The caller's stop: a stop requested through it ends a decode (or a
    // scaling) of this image as stopRequest does.
    void SetStop(std::stop_token stop) { run.stop = std::move(stop); }
    // Size-only mode: a decoder reads the header, leaves width, height, depth
    // and format code, and allocates no pixels.
    void RequestSizeOnly() { run.sizeOnly = true; }
    bool SizeOnlyRequested() const { return run.sizeOnly; }
    // Whether the running operation is asked to stop (stopRequest, or the
    // caller's stop).
    bool CancelRequested() const {
        return settings.stopRequest != kRun || run.stop.stop_requested();
    }
    bool SetFormatCode(uint32_t code);
    uint32_t CodecOption(uint32_t code = 0) const;
    bool SetCodecOption(uint32_t value, uint32_t code = 0);
    // Leaves a message of at most 255 characters in lastError (printf-style).
    void SetLastError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Warnings of the decode that made this picture (a file that ends early,
    // a damaged chunk the decoder read past): kept in order, each text once.
    // They travel with the picture through TakeOver, so the warnings of
    // decoders that were only tried and refused the file are never seen.
    void AddWarning(std::string text);
    const std::vector<std::string>& Warnings() const { return warnings_; }
    void ClearWarnings() { warnings_.clear(); }

    uint16_t HostOrder16(uint16_t v) const;
    uint32_t HostOrder32(uint32_t v) const;
    void HostOrderHeader(BITMAPINFOHEADER& h) const;

    // Whole images ------------------------------------------------------
    void AdoptSettings(const VtImage& source);
    void CopyFrom(const VtImage& source, bool withPixels, bool withSelection, bool withAlpha);
    bool TakeOver(VtImage& source, bool withFrames);
    // Makes this image a non-owning view of source's buffers. Only tests make
    // views; a view refuses to free or replace anything.
    bool ShareFrom(const VtImage& source);

    const VtImageList& Frames() const { return frames_; }
    VtImageList& Frames() { return frames_; }
    const VtImageList& Layers() const { return layers_; }

    BITMAPINFOHEADER dibHeader{};
    VtSettings settings{};
    VtRunControl run;

  private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

    void SyncHeaderCopy();
    void InvalidateLastQuery() { settings.lastQueryValid = false; }
    uint8_t* PlaneCopy(const uint8_t* plane, Buffer& owner) const;

    // Owned storage; the raw pointers below point into it, or into the
    // buffers of sharedFrom_ for a view.
    Buffer ownedPixels_;
    Buffer ownedAlpha_;
    Buffer ownedSelection_;
    uint8_t* pixelBlock_ = nullptr;
    uint8_t* pixelRows_ = nullptr;
    uint8_t* alphaPlane_ = nullptr;
    uint8_t* selectionMask_ = nullptr;
    const VtImage* sharedFrom_ = nullptr;
    VtImageList frames_;
    VtImageList layers_;
    std::vector<std::string> warnings_;
};

}  // namespace vt
