// The picture options of the conversion road: fit arithmetic, contain and
// cover checked against stretch of pictures made by hand, dithering pinned by
// digests and by properties that need no second implementation, and the EXIF
// orientation through JPEG files written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "convert/Conversion.h"
#include "convert/FrameFit.h"
#include "convert/FrameOrient.h"
#include "convert/FrameReduce.h"
#include "convert/FrameRoad.h"
#include "convert/FrameScale.h"
#include "convert/OptionWords.h"
#include "convert/PictureFiles.h"
#include "convert/ReelFile.h"
#include "convert/ScriptedPort.h"
#include "image/Resample.h"
#include "support/JpegWriter.h"

namespace vt {
namespace {

using testing::Digest;
using testing::Pattern;
using testing::PixelFn;
using testing::Rgb;
using testing::TempDir;
using testing::Uniform;
using testing::WriteBmp;
using testing::WriteFile;

using Frame = std::vector<uint8_t>;

// The reel frames one picture file gives on the conversion road.
std::vector<Frame> FramesOf(const std::filesystem::path& path, const FrameOptions& options) {
    // Both the picture and the frames come from the same source object, so it has to stay alive
    // until MakeReelFrames has run.
    testing::ScriptedPort port;
    std::string reason;
    std::unique_ptr<PictureSource> source = PictureSource::Open(path, reason);
    // ASSERT macros return void and cannot be used in a function with a result, so a failure is
    // recorded with EXPECT and the function leaves by hand before the null pointer is used. The
    // caller then sees an empty list.
    EXPECT_NE(source, nullptr) << path << ": " << reason;
    if (!source) return {};
    std::unique_ptr<VtImage> picture = LoadPicture(*source, port);
    EXPECT_NE(picture, nullptr) << path;
    if (!picture) return {};
    std::vector<Frame> frames;
    std::string failure;
    EXPECT_TRUE(MakeReelFrames(
        *picture, *source, options,
        [&frames](Frame&& f) {
            // The callback is handed each frame as an rvalue and moves it into the list, so the
            // frames stay in the order in which they were made.
            frames.push_back(std::move(f));
            return true;
        },
        failure))
        << failure;
    return frames;
}

Frame OneFrame(const std::filesystem::path& path, const FrameOptions& options) {
    // With no frame at all the result is an empty Frame, which the size checks in the tests catch;
    // with several, the count check has already failed and the first one is returned.
    std::vector<Frame> frames = FramesOf(path, options);
    EXPECT_EQ(frames.size(), 1u);
    return frames.empty() ? Frame{} : frames.front();
}

FrameOptions Fit(FitMode mode) {
    FrameOptions o;
    o.fit = mode;
    return o;
}

uint16_t At(const Frame& frame, int x, int top) {
    // Two bytes a pixel, 480 pixels a row, rows from the top, low byte first. Pixel (1, 2) starts
    // at byte 2 * (2 * 480 + 1) = 1922. at() throws on a frame that is too short, but an x of 480
    // or more is not caught: it lands in the next row.
    const size_t at = 2 * (static_cast<size_t>(top) * 480 + static_cast<size_t>(x));
    return static_cast<uint16_t>(frame.at(at) | frame.at(at + 1) << 8);
}

// Fit arithmetic --------------------------------------------------------------

struct PlanCase {
    const char* name;
    FitMode mode;
    int32_t width, height;
    // Boxes are x, y, width, height. The source box is a part of the picture, the target box a
    // part of the 480 x 272 frame.
    Box source, target;
};

class FitPlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(FitPlanTable, GivesTheBoxes) {
    const PlanCase& c = GetParam();
    // PlanFit needs only the mode and the two sides, so the sizes here, 4000 x 1 or 1 x 5000, cost
    // no pixels.
    const FitPlan plan = PlanFit(c.mode, c.width, c.height);
    EXPECT_EQ(plan.source, c.source);
    EXPECT_EQ(plan.target, c.target);
}

constexpr Box kFull{0, 0, 480, 272};

// Contain keeps the whole source and shrinks the target; cover keeps the whole target and shrinks
// the source. A side is rounded to the nearest pixel but is at least 1, and the offset is half of
// what is left, rounded down: 27 columns leave 453, so the box starts at 226. For 4000 x 1 the
// height 0.12 becomes 1, and 271 spare rows put it at row 135.
INSTANTIATE_TEST_SUITE_P(
    Fit, FitPlanTable,
    ::testing::Values(
        PlanCase{"StretchKeepsEverything", FitMode::kStretch, 640, 360, {0, 0, 640, 360}, kFull},
        PlanCase{"ContainSameAspect", FitMode::kContain, 960, 544, {0, 0, 960, 544}, kFull},
        PlanCase{
            "ContainSquare", FitMode::kContain, 1000, 1000, {0, 0, 1000, 1000}, {104, 0, 272, 272}},
        // 480 * 360 / 640 = 270.
        PlanCase{"ContainWide", FitMode::kContain, 640, 360, {0, 0, 640, 360}, {0, 1, 480, 270}},
        // 480 * 1 / 64 = 7.5 rounds up to 8.
        PlanCase{"ContainHalfRoundsUp", FitMode::kContain, 64, 1, {0, 0, 64, 1}, {0, 132, 480, 8}},
        // 272 * 100 / 1000 = 27.2.
        PlanCase{"ContainTall", FitMode::kContain, 100, 1000, {0, 0, 100, 1000}, {226, 0, 27, 272}},
        PlanCase{"ContainAtLeastOnePixel",
                 FitMode::kContain,
                 4000,
                 1,
                 {0, 0, 4000, 1},
                 {0, 135, 480, 1}},
        PlanCase{
            "ContainSmallUpscaled", FitMode::kContain, 12, 34, {0, 0, 12, 34}, {192, 0, 96, 272}},
        // 360 * 480 / 272 = 635.29.
        PlanCase{"CoverWide", FitMode::kCover, 640, 360, {2, 0, 635, 360}, kFull},
        // 400 * 272 / 480 = 226.67, from (300 - 227) / 2 = 36.
        PlanCase{"CoverTall", FitMode::kCover, 400, 300, {0, 36, 400, 227}, kFull},
        PlanCase{"CoverSameAspect", FitMode::kCover, 960, 544, {0, 0, 960, 544}, kFull},
        // 1 * 480 / 272 = 1.76.
        PlanCase{"CoverThinRow", FitMode::kCover, 5000, 1, {2499, 0, 2, 1}, kFull},
        // 1 * 272 / 480 = 0.57.
        PlanCase{"CoverThinColumn", FitMode::kCover, 1, 5000, {0, 2499, 1, 1}, kFull}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Contain and cover against stretch -------------------------------------------

// A pattern that changes in every pixel, so that a crop or a shift by one
// shows.
PixelFn Busy() {
    // The casts keep the low eight bits, so the values wrap instead of saturating and the pattern
    // stays busy far from the origin. Pixel (10, 20) is red 130, green 120, blue 10 ^ 100 = 110.
    return [](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(x * 7 + y * 3), static_cast<uint8_t>(x * x + y),
                   static_cast<uint8_t>(x ^ (y * 5))};
    };
}

struct CropCase {
    const char* name;
    int32_t width, height;
    Box crop;  // worked out by hand from the cover rule
};

class CoverCrop : public ::testing::TestWithParam<CropCase> {};

// Both files take the same road through decoding, scaling and reduction, so the frames can only be
// equal if cover scales exactly the box given in the case. In the tall case 73 rows are left over
// and split into 36 and 37, so a crop rounded the other way is one row off and shows.
TEST_P(CoverCrop, EqualsStretchOfTheCropSavedAsItsOwnFile) {
    const CropCase& c = GetParam();
    TempDir dir;
    const PixelFn whole = Busy();
    WriteBmp(dir / "whole.bmp", c.width, c.height, whole);
    // The second file is painted with the same pattern moved by the crop's corner: its pixel (0,
    // 0) has the colour of (crop.x, crop.y) in the whole picture.
    WriteBmp(dir / "crop.bmp", c.crop.width, c.crop.height,
             [&](int32_t x, int32_t y) { return whole(x + c.crop.x, y + c.crop.y); });
    const Frame cover = OneFrame(dir / "whole.bmp", Fit(FitMode::kCover));
    const Frame stretch = OneFrame(dir / "crop.bmp", Fit(FitMode::kStretch));
    // 480 * 272 * 2 = 261120 bytes. Without this check two empty frames would compare as equal and
    // the test would pass on a failed load.
    ASSERT_EQ(cover.size(), 261120u);
    EXPECT_TRUE(cover == stretch);
    // And the crop is not the whole picture.
    EXPECT_FALSE(cover == OneFrame(dir / "whole.bmp", Fit(FitMode::kStretch)));
}

// Wide: 360 * 480 / 272 = 635.29, from (640 - 635) / 2 = 2. Tall: 400 * 272 /
// 480 = 226.67, from 36. Portrait: 90 * 272 / 480 = 51, from (160 - 51) / 2 =
// 54. Panorama: 100 * 480 / 272 = 176.47, from (700 - 176) / 2 = 262.
INSTANTIATE_TEST_SUITE_P(Fit, CoverCrop,
                         ::testing::Values(CropCase{"Wide", 640, 360, {2, 0, 635, 360}},
                                           CropCase{"Tall", 400, 300, {0, 36, 400, 227}},
                                           CropCase{"Portrait", 90, 160, {0, 54, 90, 51}},
                                           CropCase{"Panorama", 700, 100, {262, 0, 176, 100}}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// 960 x 544 is exactly twice 480 x 272, so contain leaves no bands and both fits must lead to the
// same bytes.
TEST(Contain, OfTheDisplayAspectEqualsStretch) {
    TempDir dir;
    WriteBmp(dir / "p.bmp", 960, 544, Busy());
    EXPECT_TRUE(OneFrame(dir / "p.bmp", Fit(FitMode::kContain)) ==
                OneFrame(dir / "p.bmp", Fit(FitMode::kStretch)));
}

struct BandCase {
    const char* name;
    uint32_t background;
    uint16_t value;  // the background as RGB565
};

class ContainBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(ContainBands, SquareWhitePictureHas104PixelBandsLeftAndRight) {
    TempDir dir;
    WriteBmp(dir / "white.bmp", 1000, 1000, Uniform({255, 255, 255}));
    FrameOptions o = Fit(FitMode::kContain);
    o.background = GetParam().background;
    const Frame f = OneFrame(dir / "white.bmp", o);
    ASSERT_EQ(f.size(), 261120u);
    for (int top = 0; top < 272; ++top) {
        for (int x = 0; x < 480; ++x) {
            // The square becomes 272 x 272 at column 104, so the first column of the right band is
            // 104 + 272 = 376. The comparison is exact right up to the edge: a scaler that mixed
            // the background into the outermost picture columns would fail here.
            const bool band = x < 104 || x >= 376;
            ASSERT_EQ(At(f, x, top), band ? GetParam().value : 0xFFFF) << x << "," << top;
        }
    }
}

// The background is given as 0xRRGGBB. For 0x204080 red is 0x20 >> 3 = 4, green 0x40 >> 2 = 16 and
// blue 0x80 >> 3 = 16, which gives 4 << 11 | 16 << 5 | 16 = 0x2210. Three different channels also
// show a swap of red and blue, which black would not.
INSTANTIATE_TEST_SUITE_P(Fit, ContainBands,
                         ::testing::Values(BandCase{"Black", 0x000000, 0x0000},
                                           BandCase{"Red", 0xFF0000, 0xF800},
                                           BandCase{"Mixed", 0x204080, 0x2210}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(Contain, WidePictureSitsInTheMiddleRows) {
    // 640 x 360 becomes 480 x 270 at row 1: rows 0 and 271 are background.
    TempDir dir;
    WriteBmp(dir / "p.bmp", 640, 360, Uniform({0, 255, 0}));
    FrameOptions o = Fit(FitMode::kContain);
    o.background = 0x0000FF;
    const Frame f = OneFrame(dir / "p.bmp", o);
    for (int x = 0; x < 480; ++x) {
        // The four rows are the two sides of each border: the picture covers rows 1 to 1 + 270 - 1
        // = 270, so a box one row off or one row too high changes at least one of them.
        EXPECT_EQ(At(f, x, 0), 0x001F);
        EXPECT_EQ(At(f, x, 1), 0x07E0);
        EXPECT_EQ(At(f, x, 270), 0x07E0);
        EXPECT_EQ(At(f, x, 271), 0x001F);
    }
}

// A plan is the fit's; one whose box leaves the frame gives no picture rather
// than rows written beyond it.
class BoxOutsideTheFrame : public ::testing::TestWithParam<Box> {};

// The source box is the whole 20 x 20 picture and in order, so a null result can only come from
// the target box.
TEST_P(BoxOutsideTheFrame, GivesNoPicture) {
    VtImage picture(0);
    ASSERT_TRUE(picture.Create(20, 20, 24, 0));
    const FitPlan plan{{0, 0, 20, 20}, GetParam()};
    EXPECT_EQ(ScaleIntoFrame(picture, plan, 0), nullptr);
}

// Each box breaks one limit alone: a negative x, a negative y, 475 + 10 = 485 beyond 480, 270 + 5
// = 275 beyond 272, a width of 0, and a width of 481. A check that is dropped therefore fails one
// case by itself.
INSTANTIATE_TEST_SUITE_P(Fit, BoxOutsideTheFrame,
                         ::testing::Values(Box{-1, 0, 10, 10}, Box{0, -1, 10, 10},
                                           Box{475, 0, 10, 10}, Box{0, 270, 10, 5},
                                           Box{0, 0, 0, 10}, Box{0, 0, 481, 272}));

TEST(Cover, PalettedPictureEqualsItsCropScaledAlone) {
    // A 4-bit picture: the crop keeps its depth and palette.
    auto picture = std::make_unique<VtImage>(0);
    ASSERT_TRUE(picture->Create(300, 100, 4, 0));
    // All the values fit a byte without wrapping (240, 120 and 225 for the last entry), so the 16
    // colours differ and a wrong index shows as a wrong colour.
    for (uint8_t i = 0; i < 16; ++i) {
        picture->SetPaletteEntry(i, static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 9),
                                 static_cast<uint8_t>(i * i));
    }
    for (int32_t y = 0; y < 100; ++y) {
        for (int32_t x = 0; x < 300; ++x) {
            // The mask keeps the index within the 16 entries that a 4-bit pixel can name.
            picture->SetIndexAt(x, y, static_cast<uint8_t>((x / 3 + y / 7) & 15));
        }
    }
    // 100 * 480 / 272 = 176.47: 176 columns from 62.
    std::unique_ptr<VtImage> crop = CropPicture(*picture, {62, 0, 176, 100});
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->GetBitDepth(), 4);
    for (int32_t y = 0; y < 100; ++y) {
        for (int32_t x = 0; x < 176; ++x) {
            // Only x is shifted: the crop has the full height of the picture, so row y is the same
            // row in both.
            ASSERT_EQ(crop->GetIndexAt(x, y), picture->GetIndexAt(x + 62, y));
        }
    }
    // FitToDisplay works out its own box, while the crop above was cut by hand. Equal frames show
    // that it took columns 62 to 237 and scaled them as if nothing lay beside them.
    std::unique_ptr<VtImage> cover = FitToDisplay(*picture, Fit(FitMode::kCover));
    std::unique_ptr<VtImage> alone = ScaleToDisplay(*crop);
    ASSERT_NE(cover, nullptr);
    ASSERT_NE(alone, nullptr);
    EXPECT_TRUE(PackFrame(*cover) == PackFrame(*alone));
}

struct PartCase {
    const char* name;
    int depth;
    Box part;
    // The size the part is scaled to, not the size of the picture, which is 97 x 61 in every case.
    int32_t width, height;
};

class ScalePart : public ::testing::TestWithParam<PartCase> {};

// Bicubic scaling reads the neighbours around each point. At the border of the part the picture
// has real neighbours outside it, while the copy has none, so the two results agree only if
// ScaleBicubicPart keeps its reads inside the part.
TEST_P(ScalePart, EqualsScalingACopyOfThePart) {
    const PartCase& c = GetParam();
    VtImage picture(0);
    ASSERT_TRUE(picture.Create(97, 61, static_cast<uint32_t>(c.depth), 0));
    const PixelFn busy = Busy();
    // The depth test in the loop condition skips the palette for 24-bit pictures, whose pixels
    // carry their own colours.
    for (int i = 0; i < 256 && c.depth < 24; ++i) {
        const Rgb q = busy(i, 3 * i);
        picture.SetPaletteEntry(static_cast<uint8_t>(i), q.r, q.g, q.b);
    }
    for (int32_t y = 0; y < 61; ++y) {
        for (int32_t x = 0; x < 97; ++x) {
            const Rgb q = busy(x, y);
            if (c.depth == 24) {
                // The packed colour has red in the low byte, then green, then blue: the reverse of
                // the 0xRRGGBB used for the background.
                picture.SetPixelRGB(x, y, static_cast<uint32_t>(q.r | q.g << 8 | q.b << 16));
            } else {
                picture.SetIndexAt(x, y, static_cast<uint8_t>(q.r ^ q.b));
            }
        }
    }
    std::unique_ptr<VtImage> copy = CropPicture(picture, c.part);
    ASSERT_NE(copy, nullptr);
    VtImage expected(0), got(0);
    ASSERT_TRUE(ScaleBicubic(*copy, c.width, c.height, &expected));
    ASSERT_TRUE(ScaleBicubicPart(picture, c.part.x, c.part.y, c.part.width, c.part.height, c.width,
                                 c.height, &got));
    // Neither depth is fixed here; the two ways must merely agree, and they are compared before
    // the pixels so that a mismatch is reported once and not as a colour.
    ASSERT_EQ(got.GetBitDepth(), expected.GetBitDepth());
    for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
            ASSERT_EQ(got.GetPixelRGB(x, y, false), expected.GetPixelRGB(x, y, false))
                << x << "," << y;
        }
    }
}

// The second part reaches the right edge (13 + 84 = 97) and spans the full height. The last one is
// the single pixel (96, 60) in the far corner, blown up to 4 x 4, where every neighbour the scaler
// asks for lies outside the part.
INSTANTIATE_TEST_SUITE_P(Fit, ScalePart,
                         ::testing::Values(PartCase{"Depth24Up", 24, {5, 7, 40, 30}, 480, 272},
                                           PartCase{"Depth24Down", 24, {13, 0, 84, 61}, 31, 17},
                                           PartCase{"Depth8", 8, {1, 2, 90, 50}, 480, 272},
                                           PartCase{"Depth4", 4, {3, 9, 33, 40}, 100, 90},
                                           PartCase{"Depth1", 1, {7, 4, 60, 20}, 480, 272},
                                           PartCase{"LastColumnAndRow", 24, {96, 60, 1, 1}, 4, 4}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Dithering ---------------------------------------------------------------------

const DitherMode kDithers[] = {DitherMode::kOrdered, DitherMode::kDiffusion};

// The mode names end up in the test names, where GoogleTest allows only letters, digits and
// underscores.
std::string DitherName(const ::testing::TestParamInfo<DitherMode>& info) {
    return DitherModeName(info.param);
}

class Dither : public ::testing::TestWithParam<DitherMode> {};

// RGB565 keeps five, six and five bits, so with the lower bits cleared there is no error to spread
// and no remainder for a threshold to lift. The picture has the frame's own size, as scaling to
// another one would mix neighbours into values with low bits set.
TEST_P(Dither, ChangesNothingWhereTheChannelsAreExactIn565) {
    TempDir dir;
    const PixelFn busy = Busy();
    WriteBmp(dir / "exact.bmp", 480, 272, [&](int32_t x, int32_t y) {
        const Rgb c = busy(x, y);
        return Rgb{static_cast<uint8_t>(c.r & 0xF8), static_cast<uint8_t>(c.g & 0xFC),
                   static_cast<uint8_t>(c.b & 0xF8)};
    });
    FrameOptions o;
    const Frame plain = OneFrame(dir / "exact.bmp", o);
    o.dither = GetParam();
    EXPECT_TRUE(OneFrame(dir / "exact.bmp", o) == plain);
}

// The mean level of each channel over the whole frame, in 8-bit units.
struct Means {
    double r = 0, g = 0, b = 0;
};
// A level is multiplied by its step, 8 or 4, without filling the low bits, so a white frame reads
// as 248, 252, 248 and not as 255. An empty frame divides 0 by 0, and every comparison with the
// resulting NaN fails in the test that uses it.
Means MeanLevels(const Frame& f) {
    Means m;
    for (size_t i = 0; i < f.size(); i += 2) {
        const unsigned v = f[i] | f[i + 1] << 8;
        m.r += (v >> 11) * 8.0;
        m.g += ((v >> 5) & 63) * 4.0;
        m.b += (v & 31) * 8.0;
    }
    const double n = static_cast<double>(f.size() / 2);
    return {m.r / n, m.g / n, m.b / n};
}

struct FlatCase {
    const char* name;
    Rgb colour;
};

class DitherOfFlatColour : public ::testing::TestWithParam<std::tuple<DitherMode, FlatCase>> {};

TEST_P(DitherOfFlatColour, KeepsTheMeanWhereTruncationLosesIt) {
    const auto& [mode, c] = GetParam();
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 480 * 272; ++i) rgb.insert(rgb.end(), {c.colour.r, c.colour.g, c.colour.b});
    // Plain reduction cuts the low bits: red 100 becomes level 12, which reads back as 96. That
    // loss is what the last check of this test relies on.
    const Means plain = MeanLevels(ReduceFrame(rgb, DitherMode::kNone));
    const Means dithered = MeanLevels(ReduceFrame(rgb, mode));
    // The 8 x 8 pattern tiles the frame exactly: its mean is exact. Error
    // diffusion loses at most what falls off the frame's edges.
    const double tolerance = mode == DitherMode::kOrdered ? 1e-9 : 0.05;
    // With the ordered pattern red 100 lies between the levels 96 and 104, so half of the 64 cells
    // must lift it for the mean to be 100. 480 and 272 are both multiples of 8, so no tile is cut
    // off.
    EXPECT_NEAR(dithered.r, c.colour.r, tolerance);
    EXPECT_NEAR(dithered.g, c.colour.g, tolerance);
    EXPECT_NEAR(dithered.b, c.colour.b, tolerance);
    EXPECT_LT(plain.r, c.colour.r);  // the cases all have low bits set
}

// Even the bright colour stays below 248, 252 and 248, the highest values MeanLevels can read. A
// channel above its highest level, such as 255, could not keep its mean in any mode.
INSTANTIATE_TEST_SUITE_P(Dither, DitherOfFlatColour,
                         ::testing::Combine(::testing::ValuesIn(kDithers),
                                            ::testing::Values(FlatCase{"Grey100", {100, 101, 102}},
                                                              FlatCase{"Dark", {4, 2, 7}},
                                                              FlatCase{"Bright", {243, 249, 201}})),
                         [](const auto& tc) {
                             return std::string(DitherModeName(std::get<0>(tc.param))) +
                                    std::get<1>(tc.param).name;
                         });

// The reducer reads exactly 480 x 272 x 3 bytes: input of any other size gives
// no frame, in every mode, instead of a read past its end.
TEST(ReduceFrameInput, OfTheWrongSizeGivesNoFrame) {
    constexpr size_t kBytes = 3 * 480 * 272;
    for (const DitherMode mode :
         {DitherMode::kNone, DitherMode::kOrdered, DitherMode::kDiffusion}) {
        SCOPED_TRACE(DitherModeName(mode));
        // Nothing, one pixel, one pixel short, one byte short and one pixel too many: the size has
        // to match exactly, and a longer input is refused as well as a shorter one.
        for (const size_t size : {size_t{0}, size_t{3}, kBytes - 3, kBytes - 1, kBytes + 3}) {
            EXPECT_TRUE(ReduceFrame(std::vector<uint8_t>(size, 7), mode).empty()) << size;
        }
        // The same filling at the right size gives a full frame, so the empty results above come
        // from the size and not from the bytes.
        EXPECT_EQ(ReduceFrame(std::vector<uint8_t>(kBytes, 7), mode).size(), 2u * 480 * 272);
    }
}

TEST(DitherOrdered, FollowsTheMatrixOnAFlatColour) {
    // Red 4 loses 3 bits: the threshold m >> 3 lifts it to level 1 exactly
    // where the matrix value m is 32 or more.
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 480 * 272; ++i) rgb.insert(rgb.end(), {4, 0, 0});
    const Frame f = ReduceFrame(rgb, DitherMode::kOrdered);
    // With 32 the sum is 4 + (32 >> 3) = 8, which is level 1; with 26 it is 4 + 3 = 7, which stays
    // at level 0. The first two rows therefore come out as a checkerboard.
    const int kFirstRows[2][8] = {{0, 32, 8, 40, 2, 34, 10, 42}, {48, 16, 56, 24, 50, 18, 58, 26}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The columns run to 16, twice the width of the matrix, so that its repetition is
            // checked too.
            EXPECT_EQ(At(f, x, y) >> 11, kFirstRows[y][x % 8] >= 32 ? 1 : 0) << x << "," << y;
        }
    }
}

TEST(DitherDiffusion, CarriesTheErrorAlongTheFirstRow) {
    // Red 4 of 8 (3 bits lost) along the first row, left to right, 7/16 of
    // each error carried on, rounded as (7 * e + 8) >> 4:
    //   4 -> level 1, error -4, carries -2;  4 - 2 = 2 -> level 0, error 2,
    //   carries 1;  4 + 1 = 5 -> level 1, error -3, carries -1;  3 -> level 0.
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 480 * 272; ++i) rgb.insert(rgb.end(), {4, 0, 0});
    const Frame f = ReduceFrame(rgb, DitherMode::kDiffusion);
    const int expected[] = {1, 0, 1, 0};
    // The first pixels of the first row get errors from their left neighbour alone, as no row lies
    // above, so they can be worked out by hand.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(At(f, x, 0) >> 11, expected[x]) << x;
}

// docs/dithering.md step by step, one channel at a time over a whole frame
// of error sums: the reel frame of rgb (top-down red, green, blue bytes).
Frame DiffuseAsWritten(const std::vector<uint8_t>& rgb) {
    constexpr int W = 480, H = 272;
    Frame out(2 * W * H, 0);
    for (int ch = 0; ch < 3; ++ch) {
        // Bits lost: two for green, three for red and blue. The highest level follows as 255 >> k,
        // 63 or 31, and the shift is where the channel sits in the 16-bit pixel.
        const int k = ch == 1 ? 2 : 3;
        const int top = 255 >> k;
        const int shift = ch == 0 ? 11 : ch == 1 ? 5 : 0;
        // One sum for each pixel of the frame, started afresh for each channel: it gathers the
        // error shares from pixels already done and is read once, when its own pixel is reached.
        std::vector<int> sum(W * H, 0);
        auto add = [&](int x, int y, int share) {
            // Shares that fall off the left, right or bottom edge are dropped, not given to
            // another pixel. y needs no lower check, as shares go only to the current row or the
            // next.
            if (x >= 0 && x < W && y < H) sum[y * W + x] += share;
        };
        for (int y = 0; y < H; ++y) {
            // Even rows run left to right and odd rows right to left. The shares below are placed
            // with dir, so the whole pattern is mirrored on odd rows and still reaches only pixels
            // not yet done. In row 1 the first pixel is x = 479.
            const int dir = y % 2 == 0 ? 1 : -1;
            for (int i = 0; i < W; ++i) {
                const int x = dir > 0 ? i : W - 1 - i;
                const int v = rgb[3 * (y * W + x) + ch] + sum[y * W + x];
                // The clamp comes before the error is measured, so what it cuts off is lost and
                // not carried on: a sum of -3 becomes 0 with error 0. Measuring from v instead
                // would give other bytes near black and white.
                const int c = std::min(255, std::max(0, v));
                // Half a step is added to round to the nearest level, which can go one beyond the
                // top: (255 + 4) >> 3 = 32 is held at 31, and the error is then 255 - 248 = 7.
                const int level = std::min(top, (c + (1 << (k - 1))) >> k);
                const int e = c - (level << k);
                // The shift of a negative number rounds down, so the signs are not symmetric.
                // Error -4 gives a = -20 >> 4 = -2, b = -4 >> 4 = -1 and d = -12 >> 4 = -1; a
                // division by 16 would round towards zero and give other shares.
                const int a = (7 * e + 8) >> 4, b = (3 * e + 8) >> 4, d = (5 * e + 8) >> 4;
                add(x + dir, y, a);
                add(x - dir, y + 1, b);
                add(x, y + 1, d);
                // The last share is the remainder and not 1/16 rounded for itself, so the four
                // always add up to e. For -4 it is -4 + 2 + 1 + 1 = 0.
                add(x + dir, y + 1, e - a - b - d);
                // Each channel's pass reads the pixel back and adds its own bits. This works
                // because the frame starts as zeros, the three bit ranges do not overlap and level
                // never exceeds top.
                const int value =
                    (out[2 * (y * W + x)] | out[2 * (y * W + x) + 1] << 8) | level << shift;
                out[2 * (y * W + x)] = static_cast<uint8_t>(value);
                out[2 * (y * W + x) + 1] = static_cast<uint8_t>(value >> 8);
            }
        }
    }
    return out;
}

// Frames whose errors reach the clamps and both ends of every row: noise over
// the whole range, noise near black and near white, and hard stripes.
TEST(DitherDiffusion, GivesTheBytesOfTheStepsAsWritten) {
    // A fixed seed makes the frames the same on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // The unsigned arithmetic wraps, as the generator needs, and the top byte is taken because
        // the low bits of such a generator repeat after a short period.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(seed >> 24);
    };
    // The noise kinds share one seed and go on where the last one stopped, so their order is part
    // of the data. Near black the values are 0 to 11, near white 244 to 255; in the stripes one
    // pixel in three is 3 and the others are 255, shifted by one for each channel.
    const std::function<uint8_t(int, int, int)> kinds[] = {
        [&](int, int, int) { return next(); },
        [&](int, int, int) { return static_cast<uint8_t>(next() % 12); },
        [&](int, int, int) { return static_cast<uint8_t>(255 - next() % 12); },
        [](int x, int y, int ch) { return static_cast<uint8_t>((x + y + ch) % 3 ? 255 : 3); },
    };
    for (size_t kind = 0; kind < std::size(kinds); ++kind) {
        std::vector<uint8_t> rgb(3 * 480 * 272);
        for (int y = 0; y < 272; ++y) {
            for (int x = 0; x < 480; ++x) {
                for (int ch = 0; ch < 3; ++ch) rgb[3 * (y * 480 + x) + ch] = kinds[kind](x, y, ch);
            }
        }
        EXPECT_TRUE(ReduceFrame(rgb, DitherMode::kDiffusion) == DiffuseAsWritten(rgb)) << kind;
    }
}

struct DigestCase {
    const char* name;
    DitherMode mode;
    const char* digest;
};

class DitherDigest : public ::testing::TestWithParam<DigestCase> {};

// A digest shows that some byte changed but not which one; the tests above, built on single pixels
// and on the written steps, help to find where.
TEST_P(DitherDigest, PinsTheBytes) {
    // A smooth gradient over the whole frame, top-down red, green, blue.
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 272; ++y) {
        for (int x = 0; x < 480; ++x) {
            // The divisors are the largest x, y and x + y (479, 271 and 479 + 271 = 750), so each
            // channel runs over the full range from 0 to 255.
            rgb.push_back(static_cast<uint8_t>(x * 255 / 479));
            rgb.push_back(static_cast<uint8_t>(y * 255 / 271));
            rgb.push_back(static_cast<uint8_t>((x + y) * 255 / 750));
        }
    }
    EXPECT_EQ(Digest(ReduceFrame(rgb, GetParam().mode)), GetParam().digest);
}

// These values are tied to the exact output of each mode: a deliberate change to the reduction
// needs new ones, while a change meant only for speed must leave them alone.
INSTANTIATE_TEST_SUITE_P(
    Dither, DitherDigest,
    ::testing::Values(DigestCase{"None", DitherMode::kNone, "686c6a104e3a4c23"},
                      DigestCase{"Ordered", DitherMode::kOrdered, "aecd0c5c93651324"},
                      DigestCase{"Diffusion", DitherMode::kDiffusion, "4e672548581a34b2"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Orientation -----------------------------------------------------------------

// A JPEG file of a picture made of flat 8 x 8 blocks, without chroma
// subsampling and at the finest quantisation: every block decodes to one
// flat colour that depends only on its colour, so the same picture stored
// turned and mirrored decodes to the same pixels, turned and mirrored.
// orientation 0 writes no EXIF block.
std::vector<uint8_t> BlockJpeg(int width, int height, const PixelFn& pixel, int orientation) {
    // Designated initialisers have to follow the order of the fields in the struct; fields not
    // named keep their defaults.
    return testing::JpegBytes({.width = width,
                               .height = height,
                               .quality = 100,
                               .hSampling = 1,
                               .vSampling = 1,
                               .orientation = orientation},
                              [width, &pixel](int y, uint8_t* row) {
                                  for (int x = 0; x < width; ++x) {
                                      const Rgb c = pixel(x, y);
                                      row[3 * x] = c.r;
                                      row[3 * x + 1] = c.g;
                                      row[3 * x + 2] = c.b;
                                  }
                              });
}

// The upright picture: 4 x 2 blocks of 8 x 8, each of its own colour.
constexpr int kUprightW = 32, kUprightH = 16;
Rgb Upright(int x, int y) {
    // Blocks are numbered row by row from the top left, 0 to 7. Pixel (9, 8) is in block 5: red
    // 150, green 130, blue 200. All values fit a byte, and no two blocks share a colour, so any
    // wrong turn or mirroring moves a visible edge.
    const int block = (y / 8) * 4 + x / 8;
    return Rgb{static_cast<uint8_t>(30 * block), static_cast<uint8_t>(255 - 25 * block),
               static_cast<uint8_t>(block % 2 ? 200 : 40)};
}

// Where a stored pixel (sx, sy) of a w x h stored picture shows when the
// picture is displayed as orientation says (x from the left, y from the top).
void Shown(int orientation, int w, int h, int sx, int sy, int& x, int& y) {
    // From 5 to 8 the sides change places: x runs up to h - 1 and y up to w - 1. For a stored
    // picture of 16 x 32 with orientation 6, the stored corner (0, 0) shows at (31, 0), the top
    // right.
    switch (orientation) {
        case 2:  // mirrored left-right
            x = w - 1 - sx, y = sy;
            break;
        case 3:  // upside down
            x = w - 1 - sx, y = h - 1 - sy;
            break;
        case 4:  // mirrored top-bottom
            x = sx, y = h - 1 - sy;
            break;
        case 5:  // the stored rows are the shown columns, top row leftmost
            x = sy, y = sx;
            break;
        case 6:  // stored top row shown as the right column
            x = h - 1 - sy, y = sx;
            break;
        case 7:  // stored top row as the right column, read upwards
            x = h - 1 - sy, y = w - 1 - sx;
            break;
        case 8:  // stored top row shown as the left column, read upwards
            x = sy, y = w - 1 - sx;
            break;
        // Orientation 1, and every value outside 2 to 8, leaves the pixel where it is.
        default:
            x = sx, y = sy;
            break;
    }
}

class Orientation : public ::testing::TestWithParam<std::tuple<int, FitMode>> {};

TEST_P(Orientation, GivesTheUprightPicture) {
    const auto [orientation, fit] = GetParam();
    const bool turned = orientation >= 5;
    // For the turned orientations the file is stored as 16 x 32, so that it shows as 32 x 16 like
    // the upright one.
    const int w = turned ? kUprightH : kUprightW;
    const int h = turned ? kUprightW : kUprightH;
    TempDir dir;
    WriteFile(dir / "stored.jpg", BlockJpeg(
                                      w, h,
                                      [&](int32_t sx, int32_t sy) {
                                          // Each stored pixel takes the colour of the place where
                                          // it will be shown. Building the file this way needs
                                          // only the direction Shown gives, never its inverse.
                                          int x = 0, y = 0;
                                          Shown(orientation, w, h, sx, sy, x, y);
                                          return Upright(x, y);
                                      },
                                      orientation));
    WriteFile(dir / "upright.jpg", BlockJpeg(kUprightW, kUprightH, Upright, 1));
    FrameOptions o = Fit(fit);
    o.orient = true;
    const Frame upright = OneFrame(dir / "upright.jpg", o);
    ASSERT_EQ(upright.size(), 261120u);
    EXPECT_TRUE(OneFrame(dir / "stored.jpg", o) == upright);
    // The counter-check: if the stored picture gave the same frame without being turned, the
    // equality above would show nothing. Orientation 1 is left out because there the two files are
    // the same.
    if (orientation != 1) {
        o.orient = false;
        EXPECT_FALSE(OneFrame(dir / "stored.jpg", o) == upright) << "the case proves nothing";
    }
}

// The end of Range is not included, so this is 1 to 8. Contain shows whether the turn comes before
// the fit: the upright 32 x 16 fills 480 x 240, while the stored 16 x 32 would be planned as 136 x
// 272. Stretch fills the frame in either order.
INSTANTIATE_TEST_SUITE_P(Exif, Orientation,
                         ::testing::Combine(::testing::Range(1, 9),
                                            ::testing::Values(FitMode::kStretch,
                                                              FitMode::kContain)),
                         [](const auto& tc) {
                             return "Orientation" + std::to_string(std::get<0>(tc.param)) +
                                    FitModeName(std::get<1>(tc.param));
                         });

TEST(Orientation, WithoutTheTagThePictureStaysAsItIs) {
    TempDir dir;
    WriteFile(dir / "plain.jpg", BlockJpeg(kUprightW, kUprightH, Upright, 0));
    WriteFile(dir / "one.jpg", BlockJpeg(kUprightW, kUprightH, Upright, 1));
    FrameOptions o;
    o.orient = true;
    EXPECT_TRUE(OneFrame(dir / "plain.jpg", o) == OneFrame(dir / "one.jpg", o));
    testing::ScriptedPort port;
    std::unique_ptr<VtImage> picture = LoadPicture(dir / "plain.jpg", port);
    ASSERT_NE(picture, nullptr);
    // A missing tag is kept as 0 in the picture's settings, apart from an explicit 1;
    // AppliedOrientation then gives 1 for it, even with the option on.
    EXPECT_EQ(picture->settings.orientation, 0);
    EXPECT_EQ(AppliedOrientation(*picture, o), 1);
}

// OrientPicture itself, on pictures of every stored depth whose sides straddle
// the blocks the turn works in (and of one row or column): every pixel lands
// where the orientation shows it, and palette and depth are kept.
struct TurnCase {
    uint16_t depth;
    int32_t width, height;
};

class TurnedPicture : public ::testing::TestWithParam<std::tuple<TurnCase, int>> {};

TEST_P(TurnedPicture, PutsEveryPixelWhereTheOrientationShowsIt) {
    const auto [c, orientation] = GetParam();
    VtImage stored(0);
    ASSERT_NE(stored.Create(static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height),
                            c.depth, kFormatJPG),
              nullptr);
    // The number of palette entries, 0 for 24-bit pictures. The rest of the test uses it to choose
    // between comparing indices and comparing colours.
    const uint32_t colours = stored.dibHeader.biClrUsed;
    for (uint32_t i = 0; i < colours; ++i) {
        stored.SetPaletteEntry(static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                               static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7));
    }
    // A value of its own for each pixel, as far as the depth allows; (x, y)
    // from the top left.
    auto value = [](int32_t x, int32_t y) {
        // The unsigned factors turn x and y into unsigned numbers, so the products wrap and do not
        // overflow.
        return static_cast<uint32_t>(x * 2654435761u ^ y * 40503u ^ (x + y) * 97u);
    };
    // Rows in the image are counted from the bottom while Shown counts from the top. In a picture
    // 67 high, top row 0 is image row 66.
    auto storedRow = [&](int32_t sy) { return c.height - 1 - sy; };
    for (int32_t sy = 0; sy < c.height; ++sy) {
        for (int32_t sx = 0; sx < c.width; ++sx) {
            const uint32_t v = value(sx, sy);
            if (colours) {
                stored.SetIndexAt(sx, storedRow(sy), static_cast<uint8_t>(v % colours));
            } else {
                RGBQUAD q{};
                q.rgbRed = static_cast<uint8_t>(v >> 16);
                q.rgbGreen = static_cast<uint8_t>(v >> 8);
                q.rgbBlue = static_cast<uint8_t>(v);
                stored.SetPixelRGB(sx, storedRow(sy), q, false);
            }
        }
    }
    // The result is a picture of its own. The stored one is read again below for the wanted
    // indices and the palette, so it has to come out of this call unchanged.
    std::unique_ptr<VtImage> turned = OrientPicture(stored, orientation);
    ASSERT_NE(turned, nullptr);
    const bool across = orientation >= 5;
    ASSERT_EQ(turned->GetWidth(), across ? c.height : c.width);
    ASSERT_EQ(turned->GetHeight(), across ? c.width : c.height);
    ASSERT_EQ(turned->GetBitDepth(), c.depth);
    ASSERT_EQ(turned->dibHeader.biClrUsed, colours);
    if (colours) {
        // Four bytes an entry, compared as raw memory, so the order of the entries counts too.
        EXPECT_EQ(std::memcmp(turned->PaletteAddress(), stored.PaletteAddress(), 4 * colours), 0);
    }
    const int32_t th = turned->GetHeight();
    int wrong = 0;
    // Both loops stop after five wrong pixels; a wrong turn would otherwise report nearly every
    // pixel of the picture.
    for (int32_t sy = 0; sy < c.height && wrong < 5; ++sy) {
        for (int32_t sx = 0; sx < c.width && wrong < 5; ++sx) {
            int x = 0, y = 0;
            Shown(orientation, c.width, c.height, sx, sy, x, y);
            // Paletted pictures are compared by index and not by colour. For 24 bits the value is
            // cut to the three bytes that were stored, and the found pixel is put together in the
            // same order, red highest.
            const uint32_t want =
                colours ? stored.GetIndexAt(sx, storedRow(sy)) : value(sx, sy) & 0xFFFFFF;
            const RGBQUAD q = turned->GetPixelRGB(x, th - 1 - y, false);
            const uint32_t got = colours ? turned->GetIndexAt(x, th - 1 - y)
                                         : uint32_t{q.rgbRed} << 16 | q.rgbGreen << 8 | q.rgbBlue;
            if (got != want) {
                ADD_FAILURE() << "stored (" << sx << ", " << sy << ") shown at (" << x << ", " << y
                              << ") is " << got << ", not " << want;
                ++wrong;
            }
        }
    }
}

// 1 is left out, as it turns nothing. Widths such as 67 at 4 bits and 70 at 1 bit end in the
// middle of a byte, so the packing at the end of a row is tested as well.
INSTANTIATE_TEST_SUITE_P(
    Exif, TurnedPicture,
    ::testing::Combine(::testing::Values(TurnCase{24, 130, 67}, TurnCase{24, 64, 64},
                                         TurnCase{24, 1, 70}, TurnCase{24, 200, 1},
                                         TurnCase{8, 129, 65}, TurnCase{8, 3, 300},
                                         TurnCase{4, 67, 33}, TurnCase{1, 70, 9}),
                       ::testing::Range(2, 9)),
    [](const auto& tc) {
        const TurnCase& c = std::get<0>(tc.param);
        return "Depth" + std::to_string(c.depth) + "Size" + std::to_string(c.width) + "x" +
               std::to_string(c.height) + "Orientation" + std::to_string(std::get<1>(tc.param));
    });

// Frames ------------------------------------------------------------------------

std::filesystem::path Fixture(const char* name) {
    return std::filesystem::path(VT_FIXTURE_DIR) / name;
}

class Animation : public ::testing::TestWithParam<const char*> {};

TEST_P(Animation, AllFramesStartWithTheFirstFramesBytes) {
    const std::filesystem::path path = Fixture(GetParam());
    FrameOptions o;
    // The default options give a single frame, which OneFrame checks, and that frame is the
    // measure for the full list.
    const Frame first = OneFrame(path, o);
    o.frames = FrameSelection::kAll;
    const std::vector<Frame> all = FramesOf(path, o);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0] == first);
    // Without this, a decoder that gave the first frame twice would pass.
    EXPECT_FALSE(all[1] == first);
}

INSTANTIATE_TEST_SUITE_P(Frames, Animation, ::testing::Values("gif/anim.gif", "mng/anim.mng"),
                         [](const auto& tc) {
                             // The paths contain a slash and a dot, which test names may not, so
                             // each is replaced by a short name.
                             return std::string(tc.param).substr(0, 3) == "gif" ? "Gif" : "Mng";
                         });

struct FramesCase {
    const char* name;
    FrameSelection selection;
    uint32_t maxFrames;
    const char* animation;  // nullptr: a still picture
    size_t expected;
};

class FramesTable : public ::testing::TestWithParam<FramesCase> {};

TEST_P(FramesTable, GivesTheNumberOfFrames) {
    const FramesCase& c = GetParam();
    TempDir dir;
    WriteBmp(dir / "still.bmp", 20, 10, Busy());
    FrameOptions o;
    o.frames = c.selection;
    o.maxFrames = c.maxFrames;
    o.fit = FitMode::kContain;
    const std::filesystem::path path = c.animation ? Fixture(c.animation) : dir / "still.bmp";
    // The number is checked in two ways: by making the frames, and further down by
    // SummarisePicture, which must announce the same number that the conversion really gives.
    EXPECT_EQ(FramesOf(path, o).size(), c.expected);
    testing::ScriptedPort port;
    std::string reason;
    // FramesOf keeps its source to itself, so the summary opens the file again and starts from a
    // freshly loaded picture.
    std::unique_ptr<PictureSource> source = PictureSource::Open(path, reason);
    ASSERT_NE(source, nullptr) << reason;
    std::unique_ptr<VtImage> picture = LoadPicture(*source, port);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(SummarisePicture(*picture, *source, o).frames, c.expected);
}

// Both files with a limit of 1 hold two frames, as the rows with the limit of 10000 show, so there
// the limit does the cutting. A still picture gives one frame even when all are asked for.
INSTANTIATE_TEST_SUITE_P(
    Frames, FramesTable,
    ::testing::Values(
        FramesCase{"FirstOfAnimation", FrameSelection::kFirst, 10000, "gif/anim.gif", 1},
        FramesCase{"AllOfAnimation", FrameSelection::kAll, 10000, "gif/anim.gif", 2},
        FramesCase{"AllUpToTheLimit", FrameSelection::kAll, 1, "gif/anim.gif", 1},
        FramesCase{"FirstOfMng", FrameSelection::kFirst, 10000, "mng/anim_nodelay.mng", 1},
        FramesCase{"AllOfMng", FrameSelection::kAll, 10000, "mng/anim_nodelay.mng", 2},
        FramesCase{"AllOfMngUpToTheLimit", FrameSelection::kAll, 1, "mng/anim.mng", 1},
        FramesCase{"AllOfAStillMng", FrameSelection::kAll, 10000, "mng/rgb.mng", 1},
        FramesCase{"AllOfAStill", FrameSelection::kAll, 10000, nullptr, 1}),
    [](const auto& tc) { return std::string(tc.param.name); });

INSTANTIATE_TEST_SUITE_P(Dither, Dither, ::testing::ValuesIn(kDithers), DitherName);

}  // namespace
}  // namespace vt
