// The fixed Y'CbCr to RGB conversion of videos: known colours through each
// matrix and range, clipping, the coefficient table against the formula it
// comes from, and whole pictures of every layout and awkward size against a
// slow per-pixel reading of the documented rule, on both builds of the row
// loops.
#include "decode/YuvToRgb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace vt {
namespace {

// y, cb and cr are on the 8-bit scale; the expected colour is listed blue, green, red.
struct ColourCase {
    const char* name;
    YuvMatrix matrix;
    bool full;
    int32_t y, cb, cr;
    Bgr expected;
};

class YuvColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(YuvColour, ConvertsAsTheTableSays) {
    const ColourCase& c = GetParam();
    // YuvPixelToBgr takes chroma in sixteenths, the scale on which interpolated chroma is summed,
    // so the 8-bit values are multiplied by 16: a neutral 128 becomes 2048. Luma is passed as it
    // is.
    const Bgr got = YuvPixelToBgr(c.y, c.cb * 16, c.cr * 16, YuvCoefficientsOf(c.matrix, c.full));
    EXPECT_EQ(got, c.expected) << int{got.b} << " " << int{got.g} << " " << int{got.r};

    // The same colour as a whole 4:2:0 picture of it.
    const std::vector<uint8_t> luma(4, static_cast<uint8_t>(c.y));
    // One sample of each chroma plane serves the whole 2 x 2 picture: ((2 - 1) >> 1) + 1 = 1.
    // Every neighbour that the interpolation asks for is clamped to it, and the weights add up to
    // 16, so each pixel sees exactly 16 * cb and 16 * cr and must match the single-pixel result.
    // The picture only points at these locals, which have to outlive the ToBgr call.
    const uint8_t cb = static_cast<uint8_t>(c.cb), cr = static_cast<uint8_t>(c.cr);
    YuvPicture in;
    in.width = in.height = 2;
    in.chromaShiftX = in.chromaShiftY = 1;
    in.y = luma.data();
    in.yStride = 2;
    in.cb = &cb;
    in.cr = &cr;
    in.chromaStride = 1;
    in.matrix = c.matrix;
    in.fullRange = c.full;
    std::vector<uint8_t> out(12);
    YuvToRgb convert;
    ASSERT_TRUE(convert.ToBgr(in, out.data(), 6));
    for (size_t p = 0; p < 4; ++p) {
        EXPECT_EQ((Bgr{out[3 * p], out[3 * p + 1], out[3 * p + 2]}), c.expected) << p;
    }
}

constexpr YuvMatrix k601 = YuvMatrix::kBt601;
constexpr YuvMatrix k709 = YuvMatrix::kBt709;

INSTANTIATE_TEST_SUITE_P(
    Known, YuvColour,
    ::testing::Values(
        ColourCase{"Bt601LimitedBlack", k601, false, 16, 128, 128, {0, 0, 0}},
        ColourCase{"Bt601LimitedWhite", k601, false, 235, 128, 128, {255, 255, 255}},
        ColourCase{"Bt601LimitedGrey", k601, false, 126, 128, 128, {128, 128, 128}},
        ColourCase{"Bt601LimitedRed", k601, false, 81, 90, 240, {0, 0, 254}},
        ColourCase{"Bt601LimitedGreen", k601, false, 145, 54, 34, {1, 255, 0}},
        ColourCase{"Bt601LimitedBlue", k601, false, 41, 240, 110, {255, 0, 0}},
        ColourCase{"Bt709LimitedRed", k709, false, 63, 102, 240, {0, 1, 255}},
        ColourCase{"Bt709LimitedGreen", k709, false, 173, 42, 26, {1, 255, 0}},
        ColourCase{"Bt709LimitedBlue", k709, false, 32, 240, 118, {255, 0, 1}},
        ColourCase{"Bt601FullBlack", k601, true, 0, 128, 128, {0, 0, 0}},
        ColourCase{"Bt601FullWhite", k601, true, 255, 128, 128, {255, 255, 255}},
        ColourCase{"Bt601FullRed", k601, true, 76, 85, 255, {0, 0, 254}},
        ColourCase{"Bt709FullRed", k709, true, 54, 99, 255, {0, 0, 254}},
        ColourCase{"FccLimited", YuvMatrix::kFcc, false, 120, 70, 190, {4, 93, 220}},
        ColourCase{"Smpte240mLimited", YuvMatrix::kSmpte240m, false, 120, 70, 190, {1, 102, 232}},
        ColourCase{"Bt2020Limited", YuvMatrix::kBt2020, false, 120, 70, 190, {0, 92, 225}},
        ColourCase{"Bt2020Full", YuvMatrix::kBt2020, true, 120, 70, 190, {11, 94, 211}},
        // Beyond the limited range's black and white, and colours outside
        // RGB: clipped to 0 and 255.
        ColourCase{"BelowBlackClips", k601, false, 0, 128, 128, {0, 0, 0}},
        ColourCase{"AboveWhiteClips", k601, false, 255, 128, 128, {255, 255, 255}},
        ColourCase{"WhiteWithMostRedClips", k601, false, 235, 128, 255, {255, 152, 255}},
        ColourCase{"BlackWithLeastChromaClips", k601, false, 16, 0, 0, {0, 154, 0}}),
    [](const auto& p) { return std::string(p.param.name); });

// The table is the formula rounded: each of the matrices and ranges gives
// within one step of the real-valued conversion over a grid of colours.
TEST(YuvCoefficients, FollowTheRealFormulaWithinOneStep) {
    // kr and kb are the shares of red and blue in luma; the share of green is what remains of 1.
    struct Matrix {
        YuvMatrix matrix;
        double kr, kb;
    };
    const Matrix matrices[] = {{YuvMatrix::kBt601, 0.299, 0.114},
                               {YuvMatrix::kBt709, 0.2126, 0.0722},
                               {YuvMatrix::kFcc, 0.30, 0.11},
                               {YuvMatrix::kSmpte240m, 0.212, 0.087},
                               {YuvMatrix::kBt2020, 0.2627, 0.0593}};
    for (const Matrix& m : matrices) {
        for (const bool full : {false, true}) {
            const YuvCoefficients k = YuvCoefficientsOf(m.matrix, full);
            const double kg = 1 - m.kr - m.kb;
            // Limited range keeps luma in 16 to 235, 219 steps, and chroma in 16 to 240, 224
            // steps, so each is stretched to 255 by its own factor. Full range needs no stretching
            // and no offset for black.
            const double s = full ? 1 : 255.0 / 219, t = full ? 1 : 255.0 / 224;
            const double offset = full ? 0 : 16;
            int worst = 0;
            // 255 is a multiple of both 3 and 5, so the coarse grid still includes both ends of
            // each axis.
            for (int y = 0; y < 256; y += 3) {
                for (int cb = 0; cb < 256; cb += 5) {
                    for (int cr = 0; cr < 256; cr += 5) {
                        // Cb and Cr are the differences of blue and red from luma, scaled to fit
                        // their range, and 2 * (1 - kb) and 2 * (1 - kr) undo that scaling. Green
                        // then follows from solving luma = kr * r + kg * g + kb * b.
                        const double l = s * (y - offset), u = t * (cb - 128), v = t * (cr - 128);
                        const double b = l + 2 * (1 - m.kb) * u;
                        const double g =
                            l - 2 * (1 - m.kb) * m.kb / kg * u - 2 * (1 - m.kr) * m.kr / kg * v;
                        const double r = l + 2 * (1 - m.kr) * v;
                        // Many grid points lie outside RGB, so the real value is clipped like the
                        // converter's. Otherwise a real 300 against a clipped 255 would count as
                        // an error of 45.
                        const auto real = [](double c) {
                            return static_cast<int>(std::lround(std::clamp(c, 0.0, 255.0)));
                        };
                        const Bgr got = YuvPixelToBgr(y, cb * 16, cr * 16, k);
                        worst = std::max({worst, std::abs(got.b - real(b)),
                                          std::abs(got.g - real(g)), std::abs(got.r - real(r))});
                    }
                }
            }
            EXPECT_LE(worst, 1) << static_cast<int>(m.matrix) << (full ? " full" : " limited");
        }
    }
}

// A picture's planes, with rows padded beyond their samples.
struct Planes {
    // picture points into these vectors. A copy of Planes would still point into the buffers of
    // the object it was copied from, so keep the original alive for as long as any such copy is
    // used.
    std::vector<uint8_t> y, cb, cr, both;  // both: Cb and Cr side by side
    YuvPicture picture;
};

struct LayoutCase {
    const char* name;
    uint32_t shiftX, shiftY;
    bool interleaved;
    bool crFirst;  // side by side as Cr, Cb
    ChromaSiting siting;
    YuvMatrix matrix;
    bool full;
};

// The generator comes in by reference, so every call continues its sequence and each size gets
// fresh samples.
Planes MakePlanes(const LayoutCase& c, uint32_t w, uint32_t h, std::mt19937& random) {
    Planes p;
    // Chroma sizes round up: a width of 5 at shift 1 gives (4 >> 1) + 1 = 3 samples. w and h must
    // be at least 1, since w - 1 would wrap around at 0.
    const uint32_t cw = ((w - 1) >> c.shiftX) + 1, ch = ((h - 1) >> c.shiftY) + 1;
    const auto fill = [&](std::vector<uint8_t>& v, size_t n) {
        v.resize(n);
        for (uint8_t& b : v) b = static_cast<uint8_t>(random());
    };
    YuvPicture& in = p.picture;
    in.width = w;
    in.height = h;
    in.chromaShiftX = c.shiftX;
    in.chromaShiftY = c.shiftY;
    // The padding holds random bytes too, so code that mistakes the width for the stride reads
    // wrong samples and shows up as a mismatch.
    in.yStride = w + 5;
    fill(p.y, static_cast<size_t>(in.yStride) * h);
    in.y = p.y.data();
    if (c.interleaved) {
        // Both channels share one buffer and start one byte apart; a step of 2 skips the other
        // channel's samples.
        in.chromaStride = 2 * cw + 3;
        fill(p.both, static_cast<size_t>(in.chromaStride) * ch);
        in.cb = p.both.data() + (c.crFirst ? 1 : 0);
        in.cr = p.both.data() + (c.crFirst ? 0 : 1);
        in.chromaStep = 2;
    } else {
        in.chromaStride = cw + 7;
        fill(p.cb, static_cast<size_t>(in.chromaStride) * ch);
        fill(p.cr, static_cast<size_t>(in.chromaStride) * ch);
        in.cb = p.cb.data();
        in.cr = p.cr.data();
    }
    in.siting = c.siting;
    in.matrix = c.matrix;
    in.fullRange = c.full;
    // Returning by value keeps the pointers in picture valid, because a moved vector hands over
    // its buffer without relocating it.
    return p;
}

// Chroma of luma pixel (x, y) in sixteenths, read from the rule in
// YuvToRgb.h one sample at a time.
int32_t ReferenceChroma(const YuvPicture& in, const uint8_t* plane, int32_t x, int32_t y) {
    const auto cw = static_cast<int32_t>(((in.width - 1) >> in.chromaShiftX) + 1);
    const auto ch = static_cast<int32_t>(((in.height - 1) >> in.chromaShiftY) + 1);
    // Positions outside the plane repeat the nearest edge sample, which is why the code below may
    // ask for i - 1 at the left edge or j + 1 at the bottom.
    const auto sample = [&](int32_t i, int32_t j) {
        i = std::clamp(i, 0, cw - 1);
        j = std::clamp(j, 0, ch - 1);
        return int32_t{plane[j * in.chromaStride + i * static_cast<int32_t>(in.chromaStep)]};
    };
    // The vertical step gives quarters: three parts of the chroma row that covers the pixel and
    // one of the nearer neighbour. Luma row 4 mixes chroma rows 2 and 1, luma row 5 rows 2 and 3.
    // Without vertical subsampling the sample is multiplied by 4 to stay on the same scale.
    const auto down = [&](int32_t i) {
        if (in.chromaShiftY == 0) return 4 * sample(i, y);
        const int32_t j = y / 2;
        return 3 * sample(i, j) + sample(i, y % 2 == 0 ? j - 1 : j + 1);
    };
    if (in.chromaShiftX == 0) return 4 * down(x);
    const int32_t i = x / 2;
    // Cosited samples sit on the even pixels, which take theirs alone, while odd pixels lie
    // halfway between two: x = 3 is 2 * down(1) + 2 * down(2). The weights add up to 4, which
    // turns quarters into sixteenths.
    if (in.siting == ChromaSiting::kCosited) {
        return x % 2 == 0 ? 4 * down(i) : 2 * down(i) + 2 * down(i + 1);
    }
    // Centred samples lie between two pixels, so both lean on their own sample and on the
    // neighbour at their side: x = 2 mixes samples 1 and 0, x = 3 samples 1 and 2.
    return x % 2 == 0 ? 3 * down(i) + down(i - 1) : 3 * down(i) + down(i + 1);
}

class YuvLayout : public ::testing::TestWithParam<LayoutCase> {
  protected:
    // The path limit is not tied to a converter and outlasts the test. Resetting it here also
    // covers a failed ASSERT, which leaves the test body early, so that later tests do not run on
    // the portable path by accident.
    void TearDown() override { LimitYuvRowPath(YuvRowPath::kAvx2); }
};

TEST_P(YuvLayout, EveryPixelIsTheDocumentedSum) {
    const LayoutCase& c = GetParam();
    // A fixed seed gives the same samples on every run, so a mismatch can be repeated.
    std::mt19937 random(7);
    // Widths 17, 33 and 129 are one past 16, 32 and 128, which leaves a single pixel over for
    // loops that take pixels in groups. The one-pixel and odd sizes exercise the clamping at the
    // edges and the rounded-up chroma planes.
    const uint32_t sizes[][2] = {{1, 1},  {2, 2},  {3, 3},  {5, 4},   {4, 5},
                                 {17, 9}, {33, 7}, {70, 3}, {129, 2}, {2, 11}};
    for (const auto& size : sizes) {
        const uint32_t w = size[0], h = size[1];
        const Planes planes = MakePlanes(c, w, h, random);
        const YuvPicture& in = planes.picture;
        const YuvCoefficients k = YuvCoefficientsOf(c.matrix, c.full);
        std::vector<uint8_t> expected(size_t{3} * w * h);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const auto xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
                const Bgr p =
                    YuvPixelToBgr(in.y[y * in.yStride + x], ReferenceChroma(in, in.cb, xi, yi),
                                  ReferenceChroma(in, in.cr, xi, yi), k);
                uint8_t* o = &expected[3 * (size_t{y} * w + x)];
                o[0] = p.b, o[1] = p.g, o[2] = p.r;
            }
        }
        for (const YuvRowPath path : {YuvRowPath::kPortable, YuvRowPath::kAvx2}) {
            LimitYuvRowPath(path);
            YuvToRgb convert;
            // Written bottom-up with a negative stride, into rows with a
            // margin that must stay untouched.
            const size_t rowBytes = size_t{3} * w + 4;
            std::vector<uint8_t> out(rowBytes * h, 0xEE);
            // The output pointer addresses the start of the last row in memory, and picture row y
            // lands in memory row h - 1 - y. The cast to a signed type must come before the minus,
            // as negating a size_t would wrap around to a huge positive stride.
            ASSERT_TRUE(convert.ToBgr(in, out.data() + rowBytes * (h - 1),
                                      -static_cast<ptrdiff_t>(rowBytes)));
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* row = out.data() + rowBytes * (h - 1 - y);
                const std::vector<uint8_t> got(row, row + 3 * w);
                const std::vector<uint8_t> want(expected.begin() + 3 * size_t{y} * w,
                                                expected.begin() + 3 * size_t{y + 1} * w);
                ASSERT_EQ(got, want)
                    << w << " x " << h << " row " << y << " path " << static_cast<int>(path);
                // Storing the last 3-byte pixel as four bytes would hit the first margin byte; a
                // longer overrun would reach the fourth.
                EXPECT_EQ(row[3 * w], 0xEE);
                EXPECT_EQ(row[3 * w + 3], 0xEE);
            }
        }
    }
}

constexpr ChromaSiting kCo = ChromaSiting::kCosited;
constexpr ChromaSiting kMid = ChromaSiting::kCentred;

// The shifts halve chroma both ways (1, 1), across only (1, 0) or not at all (0, 0). The siting
// given for Yuv444 has no effect on the expected values, since ReferenceChroma returns before it
// looks at siting.
INSTANTIATE_TEST_SUITE_P(
    Layouts, YuvLayout,
    ::testing::Values(LayoutCase{"Yuv420Cosited", 1, 1, false, false, kCo, k601, false},
                      LayoutCase{"Yuv420Centred", 1, 1, false, false, kMid, k709, true},
                      LayoutCase{"Yuv422Cosited", 1, 0, false, false, kCo, k709, false},
                      LayoutCase{"Yuv422Centred", 1, 0, false, false, kMid, k601, true},
                      LayoutCase{"Yuv444", 0, 0, false, false, kCo, YuvMatrix::kBt2020, false},
                      LayoutCase{"Nv12", 1, 1, true, false, kCo, k709, false},
                      LayoutCase{"Nv21", 1, 1, true, true, kCo, k601, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(YuvToRgb, RefusesPicturesItCannotTakeWithoutWriting) {
    const std::vector<uint8_t> plane(64, 100);
    YuvPicture good;
    good.width = good.height = 4;
    good.chromaShiftX = good.chromaShiftY = 1;
    // One 64-byte buffer can serve as all three planes: luma reads 4 * 4 = 16 bytes and each
    // chroma plane 2 * 2 = 4.
    good.y = good.cb = good.cr = plane.data();
    good.yStride = 4;
    good.chromaStride = 2;
    // Each bad picture is a copy of good with a single field changed, so its refusal can be traced
    // to that field.
    const auto with = [&](auto change) {
        YuvPicture p = good;
        change(p);
        return p;
    };
    const YuvPicture bad[] = {
        with([](YuvPicture& p) { p.width = 0; }),
        with([](YuvPicture& p) { p.height = 0; }),
        with([](YuvPicture& p) { p.width = kYuvMostWidth + 1; }),
        with([](YuvPicture& p) { p.chromaShiftX = 2; }),
        with([](YuvPicture& p) { p.chromaStep = 3; }),
        with([](YuvPicture& p) { p.cr = nullptr; }),
    };
    YuvToRgb convert;
    std::vector<uint8_t> out(48, 0xEE);
    for (const YuvPicture& p : bad) EXPECT_FALSE(convert.ToBgr(p, out.data(), 12));
    // This check has to come before the last call, which succeeds and overwrites the buffer.
    EXPECT_EQ(out, std::vector<uint8_t>(48, 0xEE));
    EXPECT_FALSE(convert.ToBgr(good, nullptr, 12));
    // The unchanged picture converts, which shows that the refusals above came from the changed
    // fields and that a refusal leaves the converter usable.
    EXPECT_TRUE(convert.ToBgr(good, out.data(), 12));
}

}  // namespace
}  // namespace vt
