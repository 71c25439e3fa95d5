#include "convert/FrameOptions.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "convert/Conversion.h"
#include "convert/ReelFile.h"
#include "decode/PictureSource.h"
#include "image/Resample.h"
#include "image/VtImage.h"

namespace vt {

namespace {

constexpr uint64_t kFrameW = kReelWidth;
constexpr uint64_t kFrameH = kReelHeight;

// a / b rounded to the nearest integer, halves up (a >= 0, b > 0).
int64_t RoundDiv(uint64_t a, uint64_t b) {
    return static_cast<int64_t>((2 * a + b) / (2 * b));
}

// Bottom-up row of a picture of height rows that is row `top` from the top.
uint32_t RowFromTop(int32_t height, int32_t top) {
    return static_cast<uint32_t>(height - 1 - top);
}

// A new picture like source (depth, palette, format) of width x height.
std::unique_ptr<VtImage> BlankLike(const VtImage& source, int32_t width, int32_t height) {
    auto image = std::make_unique<VtImage>(0);
    if (!image->Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                       source.GetBitDepth(), source.GetFormatCode())) {
        return nullptr;
    }
    const uint32_t colours = std::min(source.dibHeader.biClrUsed, image->dibHeader.biClrUsed);
    if (colours) {
        image->CopyPalette(reinterpret_cast<const RGBQUAD*>(source.PaletteAddress()), colours);
        // A shorter palette stays as short as it was (the decoders do the same).
        image->dibHeader.biClrUsed = source.dibHeader.biClrUsed;
        image->dibHeader.biClrImportant = source.dibHeader.biClrImportant;
    }
    image->settings.xDpi = source.settings.xDpi;
    image->settings.yDpi = source.settings.yDpi;
    return image;
}

// The 8 x 8 ordered-dither matrix (values 0 to 63), indexed [y & 7][x & 7].
constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

inline void Store(uint8_t*& out, uint16_t v) {
    *out++ = static_cast<uint8_t>(v);
    *out++ = static_cast<uint8_t>(v >> 8);
}

// One channel of one pixel of the error diffusion, for each value v that the
// pixel's byte and the errors that reached it can sum to: v clamped to a byte
// and rounded to the nearest of the levels left when `Lost` bits go, and the
// shares of its error: 7/16 to the pixel ahead, 3/16 below behind, 5/16 below,
// and the rest below ahead (so that the shares sum to the error). A table, so
// that the walk along a row waits for one load per channel and pixel rather
// than for the clamps and roundings.
struct DiffusionStep {
    int16_t level, ahead, behind, below, belowAhead;
};

// The errors stay within -4 .. 7 (3 bits lost) and their shares within
// -2 .. 3, so v stays within -5 .. 262; the tables reach well beyond.
constexpr int kLowestSum = -64;
constexpr int kHighestSum = 320;

template <int Lost>
struct DiffusionTable {
    DiffusionStep steps[kHighestSum - kLowestSum + 1];
    constexpr DiffusionTable() : steps{} {
        for (int v = kLowestSum; v <= kHighestSum; ++v) {
            const int c = v < 0 ? 0 : v > 255 ? 255 : v;
            const int q = std::min(255 >> Lost, (c + (1 << (Lost - 1))) >> Lost);
            const int e = c - (q << Lost);
            const int a = (7 * e + 8) >> 4;
            const int b = (3 * e + 8) >> 4;
            const int d = (5 * e + 8) >> 4;
            steps[v - kLowestSum] = {static_cast<int16_t>(q), static_cast<int16_t>(a),
                                     static_cast<int16_t>(b), static_cast<int16_t>(d),
                                     static_cast<int16_t>(e - a - b - d)};
        }
    }
    const DiffusionStep& operator[](int32_t v) const { return steps[v - kLowestSum]; }
};
constexpr DiffusionTable<3> kLose3;  // red and blue
constexpr DiffusionTable<2> kLose2;  // green

// One row of Floyd-Steinberg in the direction Dir (+1: left to right, -1:
// right to left). src and out point at the row's first pixel (RGB bytes,
// RGB565 little-endian); now holds the errors that reached this row and below
// receives those for the next, both with one slot beyond each end of the row
// (pixel x in slot x + 1, three channels a slot).
//
// Each slot of below is written once: while the row is walked, the sums for
// the slot behind the pixel and the slot under it are kept here, and the slot
// behind is final once the pixel has given its share. The slots beyond the
// ends take the shares that fall off the frame; they are never read.
template <int Dir>
void DiffuseRow(const uint8_t* src, const int32_t* now, int32_t* below, uint8_t* out) {
    constexpr int W = kReelWidth;
    int x = Dir > 0 ? 0 : W - 1;
    // The share for the pixel ahead, and the sums waiting for the slots behind
    // and under the pixel, per channel.
    int32_t carryR = 0, carryG = 0, carryB = 0;
    int32_t behindR = 0, behindG = 0, behindB = 0;
    int32_t underR = 0, underG = 0, underB = 0;
    for (int i = 0; i < W; ++i, x += Dir) {
        const uint8_t* p = src + 3 * x;
        const int32_t* e = now + 3 * (x + 1);
        const DiffusionStep& sr = kLose3[p[0] + e[0] + carryR];
        const DiffusionStep& sg = kLose2[p[1] + e[1] + carryG];
        const DiffusionStep& sb = kLose3[p[2] + e[2] + carryB];
        const auto value = static_cast<uint16_t>(sr.level << 11 | sg.level << 5 | sb.level);
        out[2 * x] = static_cast<uint8_t>(value);
        out[2 * x + 1] = static_cast<uint8_t>(value >> 8);

        int32_t* back = below + 3 * (x + 1 - Dir);
        back[0] = behindR + sr.behind;
        back[1] = behindG + sg.behind;
        back[2] = behindB + sb.behind;
        behindR = underR + sr.below;
        behindG = underG + sg.below;
        behindB = underB + sb.below;
        underR = sr.belowAhead;
        underG = sg.belowAhead;
        underB = sb.belowAhead;
        carryR = sr.ahead;
        carryG = sg.ahead;
        carryB = sb.ahead;
    }
    // The slot under the last pixel; the one ahead of it is off the frame.
    int32_t* last = below + 3 * (x - Dir + 1);
    last[0] = behindR;
    last[1] = behindG;
    last[2] = behindB;
}

// Floyd-Steinberg on all three channels at once (red and blue lose 3 bits,
// green 2) in serpentine rows: even rows (from the top) left to right, odd
// rows right to left. rgb is the frame top-down, out receives the reel frame.
void Diffuse(const std::vector<uint8_t>& rgb, uint8_t* out) {
    constexpr size_t W = kReelWidth;
    constexpr int H = kReelHeight;
    std::vector<int32_t> errors(2 * 3 * (W + 2), 0);
    int32_t* now = errors.data();
    int32_t* below = now + 3 * (W + 2);
    for (int y = 0; y < H; ++y) {
        const uint8_t* src = rgb.data() + 3 * W * static_cast<size_t>(y);
        uint8_t* row = out + 2 * W * static_cast<size_t>(y);
        if (y & 1) {
            DiffuseRow<-1>(src, now, below, row);
        } else {
            DiffuseRow<1>(src, now, below, row);
        }
        std::swap(now, below);
    }
}

// Where output pixel (x, y) of a picture turned or mirrored as orientation
// says comes from in the w x h source (all from the top left).
struct SourceOf {
    int32_t orientation, w, h;
    int32_t X(int32_t x, int32_t y) const {
        switch (orientation) {
            case 2:
            case 3:
                return w - 1 - x;
            case 5:
            case 6:
                return y;
            case 7:
            case 8:
                return w - 1 - y;
            default:  // 4
                return x;
        }
    }
    int32_t Y(int32_t x, int32_t y) const {
        switch (orientation) {
            case 3:
            case 4:
                return h - 1 - y;
            case 5:
            case 8:
                return x;
            case 6:
            case 7:
                return h - 1 - x;
            default:  // 2
                return y;
        }
    }
};

// Side of the square tiles in which rows and columns are exchanged: the
// source rows one tile reads stay in the first-level cache while its output
// rows are written, so the turn costs about what a copy does instead of a
// cache miss a pixel.
constexpr int32_t kTurnTile = 64;

// The pixels of `in` (Bytes bytes each) turned or mirrored into `out`, which
// has the turned size and the same depth.
template <size_t Bytes>
void TurnPixels(const VtImage& in, VtImage& out, int32_t orientation) {
    const int32_t w = in.GetWidth();
    const int32_t h = in.GetHeight();
    const int32_t ow = out.GetWidth();
    const int32_t oh = out.GetHeight();
    const SourceOf from{orientation, w, h};
    const uint8_t* rows = in.PixelRows();
    const auto stride = static_cast<ptrdiff_t>(in.GetRowBytes());
    // Offset of source pixel (x, y), y from the top.
    const auto at = [rows, stride, h](int32_t x, int32_t y) {
        return rows + stride * static_cast<ptrdiff_t>(RowFromTop(h, y)) +
               static_cast<ptrdiff_t>(Bytes) * x;
    };
    if (orientation < 5) {
        // Rows stay rows: each output row is a source row, read forwards or
        // backwards.
        for (int32_t y = 0; y < oh; ++y) {
            uint8_t* d = out.RowPointer(RowFromTop(oh, y));
            if (orientation == 4) {
                std::memcpy(d, at(0, from.Y(0, y)), Bytes * static_cast<size_t>(w));
                continue;
            }
            const uint8_t* s = at(0, from.Y(0, y));
            if constexpr (Bytes == 1) {
                std::reverse_copy(s, s + w, d);
                continue;
            }
            for (int32_t x = w - 1; x >= 0; --x, d += Bytes) std::memcpy(d, s + Bytes * x, Bytes);
        }
        return;
    }
    // Rows become columns. Along an output row the source column is fixed and
    // the source row moves by one a pixel, down or up (rows are stored
    // bottom-up).
    const ptrdiff_t step = from.Y(1, 0) > from.Y(0, 0) ? -stride : stride;
    for (int32_t ty = 0; ty < oh; ty += kTurnTile) {
        const int32_t yEnd = std::min(oh, ty + kTurnTile);
        for (int32_t tx = 0; tx < ow; tx += kTurnTile) {
            const int32_t xEnd = std::min(ow, tx + kTurnTile);
            for (int32_t y = ty; y < yEnd; ++y) {
                const uint8_t* s = at(from.X(tx, y), from.Y(tx, y));
                uint8_t* d = out.RowPointer(RowFromTop(oh, y)) + Bytes * static_cast<size_t>(tx);
                ptrdiff_t offset = 0;
                for (int32_t x = tx; x < xEnd; ++x, offset += step, d += Bytes) {
                    std::memcpy(d, s + offset, Bytes);
                }
            }
        }
    }
}

// The same for pictures of 1 or 4 bits a pixel, an index at a time.
void TurnIndices(const VtImage& in, VtImage& out, int32_t orientation) {
    const int32_t h = in.GetHeight();
    const int32_t ow = out.GetWidth();
    const int32_t oh = out.GetHeight();
    const SourceOf from{orientation, in.GetWidth(), h};
    for (int32_t y = 0; y < oh; ++y) {
        const auto to = static_cast<int32_t>(RowFromTop(oh, y));
        for (int32_t x = 0; x < ow; ++x) {
            out.SetIndexAt(
                x, to,
                in.GetIndexAt(from.X(x, y), static_cast<int32_t>(RowFromTop(h, from.Y(x, y)))));
        }
    }
}

}  // namespace

std::optional<FitMode> ParseFitMode(std::string_view text) {
    if (text == "stretch") return FitMode::kStretch;
    if (text == "contain") return FitMode::kContain;
    if (text == "cover") return FitMode::kCover;
    return std::nullopt;
}

std::optional<DitherMode> ParseDitherMode(std::string_view text) {
    if (text == "none") return DitherMode::kNone;
    if (text == "ordered") return DitherMode::kOrdered;
    if (text == "diffusion") return DitherMode::kDiffusion;
    return std::nullopt;
}

std::optional<FrameSelection> ParseFrameSelection(std::string_view text) {
    if (text == "first") return FrameSelection::kFirst;
    if (text == "all") return FrameSelection::kAll;
    return std::nullopt;
}

std::optional<uint32_t> ParseBackground(std::string_view text) {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value << 4 | digit;
    }
    return value;
}

const char* FitModeName(FitMode mode) {
    switch (mode) {
        case FitMode::kContain:
            return "contain";
        case FitMode::kCover:
            return "cover";
        default:
            return "stretch";
    }
}

const char* DitherModeName(DitherMode mode) {
    switch (mode) {
        case DitherMode::kOrdered:
            return "ordered";
        case DitherMode::kDiffusion:
            return "diffusion";
        default:
            return "none";
    }
}

FitPlan PlanFit(FitMode mode, int32_t width, int32_t height) {
    FitPlan plan{{0, 0, width, height}, {0, 0, kReelWidth, kReelHeight}};
    if (width <= 0 || height <= 0) return plan;
    const auto w = static_cast<uint64_t>(width);
    const auto h = static_cast<uint64_t>(height);
    if (mode == FitMode::kContain) {
        int64_t bw = kReelWidth, bh = kReelHeight;
        if (w * kFrameH >= h * kFrameW) {
            bh = std::max<int64_t>(1, RoundDiv(kFrameW * h, w));
        } else {
            bw = std::max<int64_t>(1, RoundDiv(kFrameH * w, h));
        }
        plan.target = {static_cast<int32_t>((kReelWidth - bw) / 2),
                       static_cast<int32_t>((kReelHeight - bh) / 2), static_cast<int32_t>(bw),
                       static_cast<int32_t>(bh)};
    } else if (mode == FitMode::kCover) {
        if (w * kFrameH > h * kFrameW) {
            const auto cw =
                static_cast<int32_t>(std::clamp<int64_t>(RoundDiv(h * kFrameW, kFrameH), 1, width));
            plan.source = {(width - cw) / 2, 0, cw, height};
        } else {
            const auto ch = static_cast<int32_t>(
                std::clamp<int64_t>(RoundDiv(w * kFrameH, kFrameW), 1, height));
            plan.source = {0, (height - ch) / 2, width, ch};
        }
    }
    return plan;
}

std::unique_ptr<VtImage> CropPicture(const VtImage& picture, const Box& box) {
    const int32_t w = picture.GetWidth();
    const int32_t h = picture.GetHeight();
    if (!picture.HasPixels() || box.width <= 0 || box.height <= 0 || box.x < 0 || box.y < 0 ||
        box.x > w - box.width || box.y > h - box.height) {
        return nullptr;
    }
    std::unique_ptr<VtImage> crop = BlankLike(picture, box.width, box.height);
    if (!crop) return nullptr;
    const uint16_t depth = picture.GetBitDepth();
    for (int32_t top = 0; top < box.height; ++top) {
        const uint32_t from = RowFromTop(h, box.y + top);
        const uint32_t to = RowFromTop(box.height, top);
        if (depth == 24 || depth == 8) {
            const size_t bytes = depth / 8;
            std::memcpy(crop->RowPointer(to), picture.RowPointer(from) + bytes * box.x,
                        bytes * static_cast<size_t>(box.width));
        } else {
            for (int32_t x = 0; x < box.width; ++x) {
                crop->SetIndexAt(x, static_cast<int32_t>(to),
                                 picture.GetIndexAt(box.x + x, static_cast<int32_t>(from)));
            }
        }
    }
    return crop;
}

std::unique_ptr<VtImage> OrientPicture(const VtImage& picture, int32_t orientation) {
    if (orientation < 2 || orientation > 8 || !picture.HasPixels()) return nullptr;
    const int32_t w = picture.GetWidth();
    const int32_t h = picture.GetHeight();
    const bool turned = orientation >= 5;
    std::unique_ptr<VtImage> out = BlankLike(picture, turned ? h : w, turned ? w : h);
    if (!out) return nullptr;
    switch (picture.GetBitDepth()) {
        case 24:
            TurnPixels<3>(picture, *out, orientation);
            break;
        case 8:
            TurnPixels<1>(picture, *out, orientation);
            break;
        default:
            TurnIndices(picture, *out, orientation);
            break;
    }
    return out;
}

int32_t AppliedOrientation(const VtImage& picture, const FrameOptions& options) {
    const int32_t o = picture.settings.orientation;
    return options.orient && o >= 2 && o <= 8 ? o : 1;
}

std::unique_ptr<VtImage> FitToDisplay(VtImage& picture, const FrameOptions& options) {
    const FitPlan plan = PlanFit(options.fit, picture.GetWidth(), picture.GetHeight());
    VtImage* source = &picture;
    std::unique_ptr<VtImage> crop;
    const Box& t = plan.target;
    const Box& part = plan.source;
    if (part != Box{0, 0, picture.GetWidth(), picture.GetHeight()}) {
        if (part.width != t.width || part.height != t.height) {
            // The part is scaled in place: the same pixels as a copy of it.
            auto scaled = std::make_unique<VtImage>(0);
            if (t == Box{0, 0, kReelWidth, kReelHeight} &&
                ScaleBicubicPart(picture, part.x, part.y, part.width, part.height, t.width,
                                 t.height, scaled.get()) &&
                scaled->HasPixels() && scaled->GetWidth() == kReelWidth &&
                scaled->GetHeight() == kReelHeight) {
                return scaled;
            }
        }
        crop = CropPicture(picture, part);
        if (!crop) return nullptr;
        source = crop.get();
    }
    if (t == Box{0, 0, kReelWidth, kReelHeight}) return ScaleToDisplay(*source);

    auto scaled = std::make_unique<VtImage>(0);
    if (!ScaleBicubic(*source, t.width, t.height, scaled.get()) || !scaled->HasPixels() ||
        scaled->GetWidth() != t.width || scaled->GetHeight() != t.height) {
        return nullptr;
    }
    crop.reset();
    auto frame = std::make_unique<VtImage>(0);
    if (!frame->Create(kReelWidth, kReelHeight, 24, picture.GetFormatCode())) return nullptr;
    const auto red = static_cast<uint8_t>(options.background >> 16);
    const auto green = static_cast<uint8_t>(options.background >> 8);
    const auto blue = static_cast<uint8_t>(options.background);
    for (uint32_t y = 0; y < static_cast<uint32_t>(kReelHeight); ++y) {
        uint8_t* row = frame->RowPointer(y);
        for (int32_t x = 0; x < kReelWidth; ++x) {
            row[3 * x + 0] = blue;
            row[3 * x + 1] = green;
            row[3 * x + 2] = red;
        }
    }
    const bool paletted = scaled->dibHeader.biClrUsed != 0;
    for (int32_t top = 0; top < t.height; ++top) {
        const uint32_t from = RowFromTop(t.height, top);
        uint8_t* row = frame->RowPointer(RowFromTop(kReelHeight, t.y + top)) + 3 * t.x;
        if (!paletted) {
            std::memcpy(row, scaled->RowPointer(from), 3 * static_cast<size_t>(t.width));
            continue;
        }
        for (int32_t x = 0; x < t.width; ++x) {
            const RGBQUAD q = scaled->GetPixelRGB(x, static_cast<int32_t>(from), false);
            row[3 * x + 0] = q.rgbBlue;
            row[3 * x + 1] = q.rgbGreen;
            row[3 * x + 2] = q.rgbRed;
        }
    }
    return frame;
}

std::vector<uint8_t> ReduceFrame(const std::vector<uint8_t>& rgb, DitherMode dither) {
    constexpr size_t kPixels = static_cast<size_t>(kReelWidth) * kReelHeight;
    if (rgb.size() != 3 * kPixels) return {};  // not a frame's bytes: nothing to reduce
    std::vector<uint8_t> frame(2 * kPixels);
    uint8_t* out = frame.data();
    if (dither == DitherMode::kDiffusion) {
        Diffuse(rgb, out);
        return frame;
    }
    for (int32_t y = 0; y < kReelHeight; ++y) {
        for (int32_t x = 0; x < kReelWidth; ++x) {
            const uint8_t* p = rgb.data() + 3 * (static_cast<size_t>(y) * kReelWidth + x);
            int red = p[0], green = p[1], blue = p[2];
            if (dither == DitherMode::kOrdered) {
                const int m = kBayer8[y & 7][x & 7];
                red = std::min(255, red + (m >> 3));
                green = std::min(255, green + (m >> 4));
                blue = std::min(255, blue + (m >> 3));
            }
            Store(out, PackRGB565(static_cast<uint8_t>(red), static_cast<uint8_t>(green),
                                  static_cast<uint8_t>(blue)));
        }
    }
    return frame;
}

std::optional<std::vector<uint8_t>> PackDisplayFrame(const VtImage& display, DitherMode dither) {
    if (display.GetWidth() != kReelWidth || display.GetHeight() != kReelHeight) {
        return std::nullopt;
    }
    if (dither == DitherMode::kNone) return PackFrame(display);
    try {
        std::vector<uint8_t> rgb(3 * static_cast<size_t>(kReelWidth) * kReelHeight);
        uint8_t* p = rgb.data();
        const bool direct = display.GetBitDepth() == 24 && display.dibHeader.biClrUsed == 0;
        for (int32_t top = 0; top < kReelHeight; ++top) {
            const auto y = static_cast<int32_t>(RowFromTop(kReelHeight, top));
            if (direct) {  // the rows' blue, green, red bytes as they are
                const uint8_t* row = display.RowPointer(static_cast<uint32_t>(y));
                for (int32_t x = 0; x < kReelWidth; ++x, row += 3) {
                    *p++ = row[2];
                    *p++ = row[1];
                    *p++ = row[0];
                }
                continue;
            }
            for (int32_t x = 0; x < kReelWidth; ++x) {
                const RGBQUAD q = display.GetPixelRGB(x, y, false);
                *p++ = q.rgbRed;
                *p++ = q.rgbGreen;
                *p++ = q.rgbBlue;
            }
        }
        std::vector<uint8_t> frame = ReduceFrame(rgb, dither);
        if (frame.empty()) return std::nullopt;
        return frame;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

namespace {

// Whether the picture's frames come from a frame reader.
bool TakesAllFrames(const VtImage& picture, const FrameOptions& options) {
    const uint32_t code = picture.GetFormatCode();
    return options.frames == FrameSelection::kAll && (code == kFormatGIF || code == kFormatMNG);
}

// The frames asked of the reader. A GIF's count stops where its file does,
// so the reader may look further (it never gives more frames than the
// count) and find why the file ends; an MNG gives at most one frame an image.
uint32_t ReaderLimit(uint32_t format, const FramePlan& plan, const FrameOptions& options) {
    if (format == kFormatMNG || plan.workLimited) return plan.frames;
    return std::max<uint32_t>(plan.frames, options.maxFrames);
}

// What the user is told about an animation that gave `made` frames of the
// `wanted`, with the reader's error.
void NoteFrames(const FramePlan& plan, const FrameOptions& options, uint32_t made,
                const std::string& error, std::vector<std::string>& warnings) {
    if (made > 0 && !error.empty()) {
        warnings.push_back("the animation ends early, after " + std::to_string(made) +
                           (made == 1 ? " frame: " : " frames: ") + error);
    }
    if (plan.workLimited) warnings.push_back(FrameWorkWarning(plan, options));
}

// One picture as one frame.
bool MakeOneFrame(VtImage& picture, const std::filesystem::path& path, const FrameOptions& options,
                  const EmitFrame& emit, std::string& failure) {
    VtImage* source = &picture;
    std::unique_ptr<VtImage> oriented;
    if (const int32_t o = AppliedOrientation(picture, options); o != 1) {
        oriented = OrientPicture(picture, o);
        if (!oriented) {
            failure = "Can not turn " + path.string() + ": no memory for the turned picture";
            return false;
        }
        source = oriented.get();
    }
    std::unique_ptr<VtImage> display = FitToDisplay(*source, options);
    if (!display) {
        failure = "Can not scale " + path.string();
        if (source->LastErrorText()[0] != '\0') {
            failure += std::string(": ") + source->LastErrorText();
        }
        return false;
    }
    oriented.reset();
    std::optional<std::vector<uint8_t>> frame = PackDisplayFrame(*display, options.dither);
    if (!frame) {
        failure = "Can not convert " + path.string() + ": no memory for a frame";
        return false;
    }
    if (!emit(std::move(*frame))) {
        failure =
            "Can not convert " + path.string() + ": its frames need more memory than the budget";
        return false;
    }
    return true;
}

}  // namespace

FramePlan PlanFrames(uint32_t format, PictureSource& source, const FrameOptions& options) {
    FramePlan plan;
    if (options.frames != FrameSelection::kAll || (format != kFormatGIF && format != kFormatMNG)) {
        return plan;
    }
    const uint32_t most = std::max<uint32_t>(1, options.maxFrames);
    const FrameCount count = source.CountFrames(format, most);
    plan.images = count.images;
    plan.screenPixels = count.screenPixels;
    plan.frames = std::max<uint32_t>(1, plan.images);
    if (plan.screenPixels > 0) {
        const uint64_t byWork = std::max<uint64_t>(1, options.maxFrameWork / plan.screenPixels);
        if (byWork < plan.frames) {
            plan.frames = static_cast<uint32_t>(byWork);
            plan.workLimited = true;
        }
    }
    return plan;
}

uint32_t FramesToTake(uint32_t format, PictureSource& source, const FrameOptions& options) {
    return PlanFrames(format, source, options).frames;
}

std::string FrameWorkWarning(const FramePlan& plan, const FrameOptions& options) {
    return "takes " + std::to_string(plan.frames) + " of its " + std::to_string(plan.images) +
           (plan.images == options.maxFrames ? " or more" : "") +
           " frames: " + std::to_string(plan.screenPixels) + " screen pixels a frame, at most " +
           std::to_string(options.maxFrameWork) + " in all (--max-frame-work)";
}

bool MakeReelFrames(VtImage& picture, PictureSource& source, const FrameOptions& options,
                    const EmitFrame& emit, std::string& failure, FrameNotes* notes) {
    const std::filesystem::path& path = source.Path();
    if (!TakesAllFrames(picture, options)) {
        return MakeOneFrame(picture, path, options, emit, failure);
    }
    const uint32_t format = picture.GetFormatCode();
    const FramePlan plan = PlanFrames(format, source, options);
    std::string error;
    bool ok = true;
    const uint32_t count = source.ForEachFrame(
        format, ReaderLimit(format, plan, options),
        [&](VtImage& frame) {
            ok = MakeOneFrame(frame, path, options, emit, failure);
            return ok;
        },
        error);
    if (ok && count == 0) {
        // Not one frame: the picture is left out like one that does not load.
        if (error.empty()) error = "the animation has no frame";
        failure = notes ? error : "Can not convert " + path.string() + ": " + error;
        if (notes) notes->noFrames = true;
        return false;
    }
    // A damaged image after the first ends the animation there.
    if (ok && notes) NoteFrames(plan, options, count, error, notes->warnings);
    return ok;
}

PictureSummary SummarisePicture(const VtImage& picture, PictureSource& source,
                                const FrameOptions& options) {
    PictureSummary s;
    if (TakesAllFrames(picture, options)) {
        std::string error;
        const uint32_t format = picture.GetFormatCode();
        const FramePlan plan = PlanFrames(format, source, options);
        s.frames = source.ForEachFrame(format, ReaderLimit(format, plan, options), nullptr, error);
        if (s.frames == 0) {
            s.failure = error.empty() ? "the animation has no frame" : error;
        } else {
            NoteFrames(plan, options, s.frames, error, s.warnings);
        }
    }
    s.orientation = AppliedOrientation(picture, options);
    const bool turned = s.orientation >= 5;
    s.plan = PlanFit(options.fit, turned ? picture.GetHeight() : picture.GetWidth(),
                     turned ? picture.GetWidth() : picture.GetHeight());
    return s;
}

}  // namespace vt
