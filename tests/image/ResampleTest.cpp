/*
 * Checks the bicubic scaler against a slow reference, against known numbers and for its use of
 * memory. Most picture tests fill a source with repeatable noise or a plain value, scale it and
 * compare bytes; the reference, digest and huge-picture tests repeat this for the filter paths the
 * processor offers. The huge-picture test also runs the scaler under a heap watch, a global that
 * the replaced operator new and delete at the end keep up to date. PeakHeap must arm that watch
 * around the work alone, so that the test's own allocations are not held to the limit.
 */
#include "image/Resample.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "image/VtImage.h"

namespace vt {
namespace {

// Straightforward scaling written from the description, one tap at a time with
// no tables: the production code must give the same bytes.
void ReferenceScale(const VtImage& s, int32_t w, int32_t h, VtImage& out) {
    const int32_t W = s.GetWidth(), H = s.GetHeight();
    // The factor is divided in double and rounded to float once. Positions are later built from
    // this rounded value, so keeping it in double would move the sample points and change bytes.
    const float sx = static_cast<float>(static_cast<double>(W) / static_cast<double>(w));
    const float sy = static_cast<float>(static_cast<double>(H) / static_cast<double>(h));
    out.Create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), s.GetBitDepth(), 0);
    // The palette has to be in place before the first pixel is written, since SetPixelRGB picks
    // entries from it.
    if (s.dibHeader.biClrUsed) {
        out.CopyPalette(reinterpret_cast<const RGBQUAD*>(s.PaletteAddress()),
                        s.dibHeader.biClrUsed);
    }
    for (int32_t y = 0; y < h; ++y) {
        // The half-pixel shift makes the first position negative: y = 0 gives -0.5, so iy = -1 and
        // dy = 0.5, and the four taps fall on rows -2 to 1. Floor is needed here, as a plain cast
        // would turn -0.5 into 0.
        const float fy = static_cast<float>(static_cast<double>(y) * static_cast<double>(sy) - 0.5);
        const int32_t iy = static_cast<int32_t>(std::floor(fy));
        const float dy = fy - std::floor(fy);
        for (int32_t x = 0; x < w; ++x) {
            const float fx =
                static_cast<float>(static_cast<double>(x) * static_cast<double>(sx) - 0.5);
            const int32_t ix = static_cast<int32_t>(std::floor(fx));
            const float dx = fx - std::floor(fx);
            float sr = 0, sg = 0, sb = 0;
            for (int m = -1; m <= 2; ++m) {
                // Rows pass m - dy and columns dx - n, which are opposite in sign. The kernel is
                // symmetric, so both give the weight for the distance between tap and sample
                // point.
                const float wy = BSplineWeight(static_cast<float>(m - static_cast<double>(dy)));
                int32_t yy = iy + m;
                // Taps outside the picture repeat the edge row instead of being dropped, so the
                // weights still add up to about one at the borders. Columns are treated alike
                // below.
                if (yy < 0) yy = 0;
                if (yy >= H) yy = H - 1;
                for (int n = -1; n <= 2; ++n) {
                    const float wx = BSplineWeight(static_cast<float>(static_cast<double>(dx) - n));
                    const float wt = static_cast<float>(static_cast<double>(wx) * wy);
                    int32_t xx = ix + n;
                    if (xx < 0) xx = 0;
                    if (xx >= W) xx = W - 1;
                    const RGBQUAD c = s.GetPixelRGB(xx, yy, true);
                    // Product and sum are formed in double and rounded to float after every tap.
                    // The result therefore depends on the order of the taps, rows outside and
                    // columns inside; swapping the loops could change the last bit.
                    sr = static_cast<float>(c.rgbRed * static_cast<double>(wt) + sr);
                    sg = static_cast<float>(c.rgbGreen * static_cast<double>(wt) + sg);
                    sb = static_cast<float>(c.rgbBlue * static_cast<double>(wt) + sb);
                }
            }
            // The cast cuts off the fraction and does not round, so a sum just under 200 becomes
            // 199, which the Halved200 case below expects. The mask wraps a value outside 0 to
            // 255; it does not clamp it.
            const auto r = static_cast<uint32_t>(static_cast<int32_t>(sr)) & 255;
            const auto g = static_cast<uint32_t>(static_cast<int32_t>(sg)) & 255;
            const auto b = static_cast<uint32_t>(static_cast<int32_t>(sb)) & 255;
            out.SetPixelRGB(x, y, r | (g << 8) | (b << 16));
        }
    }
}

// Noise near every place where scaling to w x h samples, and nowhere else, so
// that a huge picture's pixel memory stays mostly untouched. The margin covers
// the rounding of the single-precision scale factor near 2^31.
void FillNoiseWhereSampled(VtImage& img, int32_t w, int32_t h, uint32_t seed) {
    // For 2147483647 columns scaled to 123, the factor is about 17459217, where floats are 2
    // apart: an error of at most 1, or 122 at the last column. Rounding the position itself to
    // float adds at most 64, and the taps reach two further, which stays below 256.
    constexpr int64_t kMargin = 256;
    // Merged ranges [first, last] of the positions near i * size / n.
    const auto near = [](int64_t size, int32_t n) {
        std::vector<std::pair<int64_t, int64_t>> ranges;
        for (int32_t i = 0; i < n; ++i) {
            // The product is 64-bit because size is; 122 * 2147483647 would overflow 32 bits.
            const int64_t c = i * size / n;
            const int64_t first = std::max<int64_t>(0, c - kMargin);
            const int64_t last = std::min(size - 1, c + kMargin);
            // Centres never decrease, so comparing with the last range is enough. The + 1 also
            // joins ranges that merely touch. A size of 1 yields the single range [0, 0], however
            // large n is.
            if (!ranges.empty() && first <= ranges.back().second + 1) {
                ranges.back().second = last;
            } else {
                ranges.emplace_back(first, last);
            }
        }
        return ranges;
    };
    // Advances the function's own copy of seed, with unsigned wrap-around, and returns the top
    // byte, because the low bits of such a generator repeat after short periods.
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(seed >> 24);
    };
    const int64_t depth = img.GetBitDepth();
    const auto columns = near(img.GetWidth(), w);
    for (const auto& [y0, y1] : near(img.GetHeight(), h)) {
        for (int64_t y = y0; y <= y1; ++y) {
            uint8_t* row = img.RowPointer(static_cast<uint32_t>(y));
            for (const auto& [x0, x1] : columns) {
                // Turns pixel positions into bytes, from the one holding the first bit of x0 to
                // the one holding the last bit of x1. At depth 1, pixels 0 to 256 cover bytes 0 to
                // 32; at depth 24, pixel 10 covers bytes 30 to 32.
                for (int64_t b = x0 * depth / 8; b <= (x1 * depth + depth - 1) / 8; ++b) {
                    row[b] = next();
                }
            }
        }
    }
    // The counter is an int because a full palette has 256 entries, which a uint8_t could not
    // count to. The three next() calls may be evaluated in any order, so colours can differ
    // between compilers; the comparison does not depend on them, as both scalers read the same
    // picture.
    for (int i = 0; i < static_cast<int>(img.dibHeader.biClrUsed); ++i) {
        img.SetPaletteEntry(static_cast<uint8_t>(i), next(), next(), next());
    }
}

// Fills whole rows from a fixed sequence. KnownDigest depends on these exact bytes, so a change to
// the generator or to the order of filling changes its digest.
void FillNoise(VtImage& img, uint32_t seed) {
    for (int32_t y = 0; y < img.GetHeight(); ++y) {
        uint8_t* row = img.RowPointer(static_cast<uint32_t>(y));
        for (uint32_t i = 0; i < img.GetRowBytes(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            row[i] = static_cast<uint8_t>(seed >> 24);
        }
    }
    for (int i = 0; i < static_cast<int>(img.dibHeader.biClrUsed); ++i) {
        seed = seed * 1664525u + 1013904223u;
        img.SetPaletteEntry(static_cast<uint8_t>(i), static_cast<uint8_t>(seed >> 8),
                            static_cast<uint8_t>(seed >> 16), static_cast<uint8_t>(seed >> 24));
    }
}

// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 are equal as floats but
// differ here.
uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

TEST(BSplineWeight, KnownValuesToTheBit) {
    struct Case {
        float t;
        double value;
    };
    // These are the cubic B-spline's values: 2/3 at 0, 23/48 at 0.5, 1/6 at 1, 1/48 at 1.5, and 0
    // from 2 outwards. Both signs are listed because callers pass distances of either sign.
    const Case cases[] = {{0.0f, 0.6666666865},
                          {0.25f, 0.6119791865},
                          {-0.25f, 0.6119791865},
                          {0.5f, 0.4791666865},
                          {-0.5f, 0.4791666865},
                          {1.0f, 0.1666666716},
                          {-1.0f, 0.1666666716},
                          {1.5f, 0.0208333340},
                          {-1.5f, 0.0208333340},
                          {1.75f, 0.0026041667},
                          {-1.75f, 0.0026041667},
                          {2.0f, 0.0},
                          {-2.0f, 0.0},
                          {2.5f, 0.0},
                          {-3.0f, 0.0}};
    for (const Case& c : cases) {
        // The float nearest to the ten-digit value is the exact result.
        EXPECT_EQ(Bits(BSplineWeight(c.t)), Bits(static_cast<float>(c.value))) << "t = " << c.t;
    }
    // The float nearest to 2/3, given as bits so that this check does not rest on the conversion
    // of a decimal.
    EXPECT_EQ(Bits(BSplineWeight(0.0f)), 0x3F2AAAABu);
}

// The name becomes part of the test's name, so it may hold only characters that GoogleTest accepts
// there, and must be unique within its list.
struct ScaleCase {
    const char* name;
    int32_t srcW, srcH;
    uint32_t depth;
    int32_t dstW, dstH;
};

// Runs check once for every filter path this processor offers (the scalar
// one, then each vector one), then leaves the best path in place again.
template <class Check>
void ForEachFilterPath(Check check) {
    const FilterPath best = BestFilterPath();
    // The break relies on the enumerators rising from scalar to the widest vectors: once one is
    // above the best, so are those after it.
    for (FilterPath path : {FilterPath::kScalar, FilterPath::kAvx, FilterPath::kAvx512}) {
        if (path > best) break;
        SCOPED_TRACE("filter path " + std::to_string(static_cast<int>(path)));
        LimitFilterPath(path);
        check();
    }
    // Reached even when check fails, because an ASSERT inside the lambda returns from the lambda
    // only. Without this line, later tests would run on whichever path came last.
    LimitFilterPath(best);
}

class ScaleMatchesReference : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleMatchesReference, ByteForByte) {
    const ScaleCase& c = GetParam();
    VtImage src(0);
    ASSERT_TRUE(
        src.Create(static_cast<uint32_t>(c.srcW), static_cast<uint32_t>(c.srcH), c.depth, 0));
    FillNoise(src, static_cast<uint32_t>(c.srcW * 31 + c.srcH));
    VtImage want(0);
    ReferenceScale(src, c.dstW, c.dstH, want);
    ForEachFilterPath([&] {
        VtImage got(0);
        ASSERT_TRUE(ScaleBicubic(src, c.dstW, c.dstH, &got));
        // Width and depth settle the length of a row, so they are checked before memcmp reads that
        // many bytes from both pictures.
        ASSERT_EQ(got.GetWidth(), c.dstW);
        ASSERT_EQ(got.GetBitDepth(), want.GetBitDepth());
        for (int32_t y = 0; y < c.dstH; ++y) {
            ASSERT_EQ(std::memcmp(got.RowPointer(static_cast<uint32_t>(y)),
                                  want.RowPointer(static_cast<uint32_t>(y)), got.GetRowBytes()),
                      0)
                << "row " << y;
        }
    });
}

// The factors decide how taps overlap. ShrinkAbove4 steps 2100 / 480 = 4.375 columns, so the four
// taps of neighbouring output pixels share no column; EnlargeMoreThanTwice steps about 0.2, so
// roughly five output columns start from the same source column.
INSTANTIATE_TEST_SUITE_P(Shapes, ScaleMatchesReference,
                         ::testing::Values(ScaleCase{"Shrink24", 1000, 700, 24, 480, 272},
                                           ScaleCase{"ShrinkAbove4", 2100, 1300, 24, 480, 272},
                                           ScaleCase{"EnlargeMoreThanTwice", 97, 51, 24, 480, 272},
                                           ScaleCase{"OnePixelWide", 1, 40, 24, 480, 272},
                                           ScaleCase{"OneByOne", 1, 1, 24, 48, 27},
                                           ScaleCase{"Paletted8", 300, 200, 8, 120, 68},
                                           ScaleCase{"Paletted4", 50, 70, 4, 96, 54},
                                           ScaleCase{"Paletted1", 64, 64, 1, 48, 27},
                                           // Tap columns far apart, shared, or clamped to
                                           // the edges; output widths with a scalar tail.
                                           ScaleCase{"WidePaletted1", 100003, 3, 1, 123, 35},
                                           ScaleCase{"WidePaletted8", 60001, 2, 8, 123, 35},
                                           ScaleCase{"TallPaletted4", 3, 50001, 4, 123, 35},
                                           ScaleCase{"Wide24", 70001, 2, 24, 480, 272},
                                           ScaleCase{"QuarterPaletted8", 1923, 9, 8, 61, 7},
                                           ScaleCase{"EnlargePaletted1", 5, 3, 1, 37, 9},
                                           ScaleCase{"EnlargePaletted4", 9, 2, 4, 203, 11},
                                           ScaleCase{"Enlarge24", 13, 5, 24, 203, 11}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Heap use while armed, counted by the replaced global operator new below. An
// allocation that would take the live total past the limit throws, so that a
// scaler that allocates by the source size fails here without using the memory.
struct HeapWatch {
    std::atomic<bool> armed{false};
    // Counted while unarmed too, because blocks allocated earlier may be freed during a watch, and
    // their sizes must already be in the total.
    std::atomic<size_t> live{0};
    std::atomic<size_t> peak{0};
    // An absolute bound on live, not an allowance: PeakHeap adds what was live at the start.
    size_t limit = 0;
};
// Its initialisers are all constants, so it is ready before any dynamic initialiser calls operator
// new.
HeapWatch gHeap;

// Runs work with the heap watched; returns the peak of the bytes it allocated
// beyond what was live before, or SIZE_MAX when it would have passed limit.
template <class Work>
size_t PeakHeap(size_t limit, Work work) {
    // Disarms on both ways out, normal return and bad_alloc, and during unwinding this happens
    // before the handler runs.
    struct Disarm {
        ~Disarm() { gHeap.armed = false; }
    };
    const size_t base = gHeap.live.load();
    gHeap.peak = base;
    gHeap.limit = base + limit;
    gHeap.armed = true;
    try {
        const Disarm disarm;
        work();
    } catch (const std::bad_alloc&) {
        // The largest size_t fails any "less than budget" check, so callers need no separate error
        // case.
        return SIZE_MAX;
    }
    return gHeap.peak.load() - base;
}

// Paletted results look up the nearest palette entry for every pixel, which
// the sanitizer build makes slow: the huge pictures are scaled to a smaller
// frame whose width leaves the vector paths a scalar tail.
constexpr int32_t kOutW = 123, kOutH = 35;

struct HugeCase {
    const char* name;
    int32_t srcW, srcH;
    uint32_t depth;
};

class ScaleHugePicture : public ::testing::TestWithParam<HugeCase> {};

// Pictures at the model's memory limit that are narrow in one direction: the
// working memory of every path stays a small multiple of the output size.
TEST_P(ScaleHugePicture, WorkingMemoryFollowsTheOutputAndBytesMatch) {
    // 4 MiB is ample beside a 24-bit output of about 13 KB, yet far below one row of the widest
    // source, 2147483647 bits or 256 MiB. A copy of a single such row would break the limit.
    constexpr size_t kBudget = size_t{4} << 20;
    const HugeCase& c = GetParam();
    VtImage src(0);
    ASSERT_TRUE(
        src.Create(static_cast<uint32_t>(c.srcW), static_cast<uint32_t>(c.srcH), c.depth, 0));
    FillNoiseWhereSampled(src, kOutW, kOutH, static_cast<uint32_t>(c.srcW ^ c.srcH));
    VtImage want(0);
    ReferenceScale(src, kOutW, kOutH, want);
    ForEachFilterPath([&] {
        VtImage got(0);
        bool scaled = false;
        const size_t peak =
            PeakHeap(kBudget, [&] { scaled = ScaleBicubic(src, kOutW, kOutH, &got); });
        ASSERT_LT(peak, kBudget) << "working memory beyond the budget";
        // Needed besides the peak: a scaler that caught bad_alloc itself and returned false would
        // leave a peak within the budget.
        ASSERT_TRUE(scaled);
        for (int32_t y = 0; y < kOutH; ++y) {
            ASSERT_EQ(std::memcmp(got.RowPointer(static_cast<uint32_t>(y)),
                                  want.RowPointer(static_cast<uint32_t>(y)), got.GetRowBytes()),
                      0)
                << "row " << y;
        }
    });
}

// Each of these comes to about 2^28 bytes of pixels. Tall1 gets there through rows padded to four
// bytes: 67108864 * 4 = 268435456.
INSTANTIATE_TEST_SUITE_P(AtTheMemoryLimit, ScaleHugePicture,
                         ::testing::Values(HugeCase{"Widest1", 2147483647, 1, 1},
                                           HugeCase{"Wide4", 536870905, 1, 4},
                                           HugeCase{"Wide8", 268435452, 1, 8},
                                           HugeCase{"Wide24", 89478485, 1, 24},
                                           HugeCase{"Tall1", 1, 67108864, 1}),
                         [](const auto& tc) { return std::string(tc.param.name); });

struct UniformCase {
    const char* name;
    int32_t srcW, srcH;
    uint8_t value;
    uint8_t expectOddOdd;  // at odd x and odd y
    uint8_t expectElsewhere;
};

class UniformArea : public ::testing::TestWithParam<UniformCase> {};

TEST_P(UniformArea, KeepsOrLosesOneAsTheWeightsSay) {
    const UniformCase& c = GetParam();
    VtImage src(0);
    src.Create(static_cast<uint32_t>(c.srcW), static_cast<uint32_t>(c.srcH), 24, 0);
    src.FillBytes(c.value);
    VtImage out(0);
    ASSERT_TRUE(ScaleBicubic(src, 480, 272, &out));
    for (int32_t y : {0, 1, 2, 135, 270, 271}) {
        for (int32_t x : {0, 1, 2, 239, 478, 479}) {
            // When doubling, the position is x * 0.5 - 0.5: whole for odd x, halfway between
            // pixels for even x. Odd x and y together thus use the weights 1/6, 2/3, 1/6 and 0
            // both ways, whose rounded sum can fall just short and lose one. When halving, the
            // fraction is always 0.5, so both expectations agree.
            const uint8_t want = (x % 2 && y % 2) ? c.expectOddOdd : c.expectElsewhere;
            const RGBQUAD q = out.GetPixelRGB(x, y, false);
            ASSERT_EQ(q.rgbRed, want) << x << "," << y;
            ASSERT_EQ(q.rgbGreen, want);
            ASSERT_EQ(q.rgbBlue, want);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Areas, UniformArea,
                         ::testing::Values(UniformCase{"Halved200", 960, 544, 200, 199, 199},
                                           UniformCase{"Halved255", 960, 544, 255, 255, 255},
                                           UniformCase{"Doubled255", 240, 136, 255, 254, 255},
                                           UniformCase{"Doubled0", 240, 136, 0, 0, 0}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// The filter could not produce this copy: its centre weight is 2/3 and its positions are shifted
// by half a pixel, so it would blur even at equal size.
TEST(ScaleBicubic, SameSizeIsAnExactCopyWithAlphaAndPalette) {
    VtImage src(4);
    src.Create(480, 272, 8, 4);
    FillNoise(src, 7);
    src.CreateAlphaPlane();
    src.SetAlphaAt(5, 5, 17);
    VtImage out(0);
    ASSERT_TRUE(ScaleBicubic(src, 480, 272, &out));
    EXPECT_EQ(out.GetBitDepth(), 8);
    EXPECT_EQ(std::memcmp(out.PixelBlock(), src.PixelBlock(), src.PixelBlockSize()), 0);
    EXPECT_EQ(out.AlphaAt(5, 5), 17);
    EXPECT_EQ(out.GetFormatCode(), 4u);
}

TEST(ScaleBicubic, AlphaIsSampledNearestWithoutTheHalfPixelShift) {
    VtImage src(0);
    src.Create(960, 544, 24, 0);
    src.CreateAlphaPlane();
    for (int32_t y = 0; y < 544; ++y) {
        for (int32_t x = 0; x < 960; ++x) {
            src.SetAlphaAt(x, y, static_cast<uint8_t>((x + 3 * y) & 255));
        }
    }
    VtImage out(0);
    ASSERT_TRUE(ScaleBicubic(src, 480, 272, &out));
    ASSERT_TRUE(out.HasAlphaPlane());
    EXPECT_EQ(out.AlphaAt(0, 0), 0);
    // At a factor of 2, output (7, 11) reads source (14, 22), which holds 14 + 66 = 80. With the
    // half-pixel shift it would be (13, 21), which holds 76, so the two rules cannot be confused.
    EXPECT_EQ(out.AlphaAt(7, 11), static_cast<uint8_t>((14 + 3 * 22) & 255));
}

TEST(ScaleBicubic, FailuresLeaveTheTargetAlone) {
    VtImage src(0);
    src.Create(10, 10, 24, 0);
    VtImage target(0);
    target.Create(3, 3, 24, 0);
    // Zero width comes first, while the source's error text is still empty: it fails without a
    // message, whereas the negative width sets one. The text is read from the source, not from the
    // target.
    EXPECT_FALSE(ScaleBicubic(src, 0, 272, &target));
    EXPECT_STREQ(src.LastErrorText(), "");
    EXPECT_FALSE(ScaleBicubic(src, -480, 272, &target));
    EXPECT_STREQ(src.LastErrorText(), "VTIMAGE_MAX_MEMORY exceeded");
    EXPECT_EQ(target.GetWidth(), 3);
}

TEST(ScaleBicubic, WithoutTargetTheSourceIsReplacedAndSettingsCarryOver) {
    VtImage src(3);
    src.Create(100, 50, 24, 3);
    src.SetXDpi(300);
    src.SetTransparentColor(RGBQUAD{1, 2, 3, 4});
    ASSERT_TRUE(ScaleBicubic(src, 480, 272, nullptr));
    EXPECT_EQ(src.GetWidth(), 480);
    EXPECT_EQ(src.GetXDpi(), 300);
    EXPECT_EQ(src.GetFormatCode(), 3u);
    EXPECT_EQ(src.dibHeader.biXPelsPerMeter, 3780);  // a new picture's header
    // The fourth byte was given as 4 and is expected back as 0; only the three colour bytes
    // survive.
    EXPECT_EQ(src.settings.transparentColor, (RGBQUAD{1, 2, 3, 0}));
}

// A fixed picture's scaled bytes, as a digest: guards the exact arithmetic
// against compiler settings as well as code changes.
TEST(ScaleBicubic, KnownDigest) {
    VtImage src(0);
    src.Create(1283, 719, 24, 0);
    FillNoise(src, 2024);
    ForEachFilterPath([&] {
        VtImage out(0);
        ASSERT_TRUE(ScaleBicubic(src, 480, 272, &out));
        uint64_t h = 1469598103934665603ull;
        for (int32_t y = 0; y < 272; ++y) {
            const uint8_t* row = out.RowPointer(static_cast<uint32_t>(y));
            // Xor before multiply makes the digest depend on the position of a byte as well as its
            // value.
            for (int i = 0; i < 480 * 3; ++i) h = (h ^ row[i]) * 1099511628211ull;
        }
        // Unlike the comparison with ReferenceScale, this also notices a change that shifts both
        // scalers alike, such as a compiler flag that alters float arithmetic.
        EXPECT_EQ(h, 0xe328909d6a35d3d2ull) << std::hex << h;
    });
}

}  // namespace
}  // namespace vt

// The test program's operator new and delete, following the live total for the
// watch above (out of line, so that the compiler does not pair them with the
// C allocator's functions inside gtest's own code).
__attribute__((noinline)) void* operator new(size_t n) {
    vt::HeapWatch& h = vt::gHeap;
    // The test comes before malloc, so a refused request never takes memory. The default array
    // form of new calls this function and is counted as well.
    if (h.armed.load(std::memory_order_relaxed) &&
        h.live.load(std::memory_order_relaxed) + n > h.limit) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like a failure here, while new must return a
    // valid pointer even for zero bytes.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    // Counts the block's usable size, not n, because delete is given only the pointer and must
    // subtract the same amount. fetch_add returns the old total, hence the second addition.
    const size_t live =
        h.live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    if (h.armed.load(std::memory_order_relaxed) && live > h.peak.load(std::memory_order_relaxed)) {
        h.peak.store(live, std::memory_order_relaxed);
    }
    return p;
}

__attribute__((noinline)) void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    // The size has to be read before free, after which the pointer may no longer be queried.
    vt::gHeap.live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

// The sized form ignores its size and forwards, so that the total is reduced in one place and by
// the amount that was added.
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
