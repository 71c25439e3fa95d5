#include "convert/FrameReduce.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "convert/Conversion.h"
#include "convert/ReelFile.h"
#include "convert/StageSupport.h"
#include "image/VtImage.h"

namespace vt {

namespace {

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

}  // namespace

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

}  // namespace vt
