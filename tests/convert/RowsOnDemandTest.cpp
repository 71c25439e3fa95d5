// Frames made from rows on demand against frames made from the decoded
// picture: for every JPEG and PNG the road streams (JPEGs made here in every
// sampling, grey, progressive, with restart markers, cut short or damaged;
// PNGs of every colour type and depth, cut short; BMPs of every uncompressed
// depth and 16- and 32-bit ones with bit fields, in both row orders, cut
// short; and every JPEG, PNG and BMP of the fixtures, samples and outside
// corpus) and every fit, the same frame bytes,
// the same warnings and the same failure.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OutsideCorpus.h"
#include "convert/Conversion.h"
#include "convert/FrameRoad.h"
#include "convert/MemoryBudget.h"
#include "convert/PictureFiles.h"
#include "decode/PictureSource.h"
#include "image/VtImage.h"
#include "support/JpegWriter.h"

namespace vt {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Keeps what the road tells, in order.
class ToldPort final : public UserPort {
  public:
    // One list for all three kinds, told apart by prefix, so that comparing it checks the order as
    // well as the texts. RowsRoadOf builds its lines with the same prefixes; a change to one here
    // has to be made there too.
    std::vector<std::string> told;
    std::optional<std::vector<std::filesystem::path>> ChoosePicturesToOpen() override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> ChooseSaveFile() override { return std::nullopt; }
    bool ConfirmReplace(const std::filesystem::path&) override { return false; }
    // The caption is dropped, so two messages that differ only in their caption compare equal.
    void ShowMessage(const std::string& text, const std::string&) override {
        told.push_back("message: " + text);
    }
    // Keeps the reason without the path: the rows road hands back a bare reason, and the two must
    // be equal strings.
    void ShowLoadFailure(const std::filesystem::path&, const std::string& reason) override {
        told.push_back("failed: " + reason);
    }
    void ShowWarning(const std::filesystem::path&, const Warning& warning) override {
        told.push_back("warning: " + warning.text);
    }
};

// What one road gave for one file and one fit. SameOnBothRoads compares the three parts
// separately, so a road that fails must also fail with the same text and after the same frames.
struct RoadResult {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::string> told;
    std::string failure;
};

// The returned callback holds a reference to r, so r must outlive the call that emits the frames.
// It takes every frame and returns true each time; nothing here stops a road early.
EmitFrame Collect(RoadResult& r) {
    return [&r](std::vector<uint8_t>&& frame) {
        r.frames.push_back(std::move(frame));
        return true;
    };
}

// The road of the decoded picture, as the conversion took it before rows on
// demand.
RoadResult WholeRoad(const std::filesystem::path& path, const FrameOptions& options) {
    // Opens the file anew instead of sharing a source with RowsRoadOf, so neither road starts from
    // where the other left off reading.
    RoadResult r;
    std::string reason;
    std::unique_ptr<PictureSource> source = PictureSource::Open(path, reason);
    // A file that can not be opened gives an empty result and its reason is dropped.
    // SameOnBothRoads comes here only after RowsRoadOf has opened the same file.
    if (!source) return r;
    ToldPort port;
    // Without a picture no frame is made, and the result is just what the port was told while
    // loading.
    if (std::unique_ptr<VtImage> picture = LoadPicture(*source, port)) {
        MakeReelFrames(*picture, *source, options, Collect(r), r.failure);
    }
    // MakeReelFrames is not given the port, so these lines come from LoadPicture; what goes wrong
    // while making frames lands in r.failure instead.
    r.told = port.told;
    return r;
}

// The road of rows on demand; false when the road does not stream the file.
bool RowsRoadOf(const std::filesystem::path& path, const FrameOptions& options, RoadResult& r) {
    std::string reason;
    std::unique_ptr<PictureSource> source = PictureSource::Open(path, reason);
    const VtImage* header = source ? source->Header() : nullptr;
    // Decided before anything is written to r, so a false return leaves the result as it was. A
    // source that did not open and one without a header end here too.
    if (!header || !TakesRowsOnDemand(*header, options)) return false;
    std::string unread;
    Warnings warnings;
    // On kUnread only the reason is recorded and the collected warnings are left out; on any other
    // outcome the warnings are listed in their order. The result must equal what ToldPort hears on
    // the other road.
    if (MakeFrameFromRows(*source, options, Collect(r), r.failure, unread, warnings) ==
        RowsRoad::kUnread) {
        r.told.push_back("failed: " + unread);
    } else {
        for (const Warning& w : warnings) r.told.push_back("warning: " + w.text);
    }
    return true;
}

// The three bytes of the background differ from each other, so a road that filled with them in
// another order would give other frame bytes.
FrameOptions Fit(FitMode mode) {
    FrameOptions options;
    options.fit = mode;
    options.background = 0x336699;
    return options;
}

// SameOnBothRoads runs just the modes listed here; a new FitMode is not compared until it is
// added.
const FitMode kFits[] = {FitMode::kStretch, FitMode::kContain, FitMode::kCover};

// Compares both roads for one file and every fit; false when none streamed.
bool SameOnBothRoads(const std::filesystem::path& path) {
    // Becomes true as soon as one fit is streamed. A true result therefore does not say that all
    // fits were compared, only that the comparison was not empty.
    bool streamed = false;
    for (const FitMode mode : kFits) {
        SCOPED_TRACE(path.string() + " fit " + std::to_string(static_cast<int>(mode)));
        const FrameOptions options = Fit(mode);
        RoadResult rows;
        // A fit the road does not stream is skipped before the costly decoding of the whole
        // picture, and the remaining fits are still tried.
        if (!RowsRoadOf(path, options, rows)) continue;
        streamed = true;
        const RoadResult whole = WholeRoad(path, options);
        EXPECT_EQ(rows.told, whole.told);
        EXPECT_EQ(rows.failure, whole.failure);
        EXPECT_EQ(rows.frames.size(), whole.frames.size());
        // EXPECT_EQ on the counts does not stop the test, so the loop is bounded by the shorter
        // list to stay inside both.
        for (size_t i = 0; i < std::min(rows.frames.size(), whole.frames.size()); ++i) {
            // Comparing inside EXPECT_TRUE keeps the frame bytes out of the failure text, which
            // names the frame's index instead.
            EXPECT_TRUE(rows.frames[i] == whole.frames[i]) << "frame " << i << " differs";
        }
    }
    return streamed;
}

// A JPEG of a picture with detail in every row and column.
struct JpegCase {
    // Becomes part of the test's name through the generator of the suite, so it has to be unique
    // and hold letters, digits or underscores only.
    const char* name;
    int width, height;
    int components;  // 1 or 3
    int h, v;        // sampling of the first component (the others 1 x 1)
    bool progressive;
    int restartRows;  // restart interval in MCU rows (0: none)
    int keepPercent;  // 100: whole file; less: the file cut short
    bool damaged;     // bytes of the scan data overwritten
};

std::vector<uint8_t> MakeJpeg(const JpegCase& c) {
    testing::JpegSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    settings.components = c.components;
    settings.quality = 85;
    settings.hSampling = c.h;
    settings.vSampling = c.v;
    settings.progressive = c.progressive;
    settings.restartRows = c.restartRows;
    // A fixed start gives the same file in every run. The lambda advances this one sequence from
    // row to row, so the noise depends on the order in which rows are asked for.
    uint32_t seed = 7;
    std::vector<uint8_t> bytes = testing::JpegBytes(settings, [&](int y, uint8_t* row) {
        // Counts samples, not pixels: with 3 components, neighbouring values of x are channels of
        // the same pixel.
        for (int x = 0; x < c.width * c.components; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // A slope, blocks of 7 samples by 5 rows that differ by 90, and noise of 0 to 15 from
            // the top four bits, all modulo 256. For the first sample the seed becomes 7 * 1664525
            // + 1013904223 = 1025555898, whose top bits are 3, so the value is 3. At x = 7, y = 0
            // it is 21 + 90 plus noise.
            row[x] =
                static_cast<uint8_t>((x * 3 + y * 5 + ((x / 7 + y / 5) % 2) * 90) + (seed >> 28));
        }
    });
    if (c.damaged) {
        // Changes 40 bytes from the middle on; XOR with a value other than 0 alters every one of
        // them, and the length stays. A byte 0xA5 turns into 0xFF, which begins a marker in JPEG
        // data. The file must have at least 79 bytes for the range to fit.
        for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 40; ++i) bytes[i] ^= 0x5A;
    }
    // Rounds down: 1001 bytes at 55 percent keep 550. The cut comes after the damage, which is
    // placed by the full length.
    if (c.keepPercent < 100) bytes.resize(bytes.size() * static_cast<size_t>(c.keepPercent) / 100);
    return bytes;
}

class RowsOnDemandJpeg : public ::testing::TestWithParam<JpegCase> {};

TEST_P(RowsOnDemandJpeg, GivesTheWholePicturesFrameWarningsAndFailure) {
    const JpegCase& c = GetParam();
    TempDir dir;
    const std::filesystem::path path = dir / "picture.jpg";
    WriteFile(path, MakeJpeg(c));
    // SameOnBothRoads reports differences itself; its result is checked so that a file no fit
    // streams can not pass without a comparison.
    EXPECT_TRUE(SameOnBothRoads(path)) << "the road did not stream " << c.name;
}

// Many sizes are no multiple of the MCU, so the last column and row of blocks are partly filled.
// With 2 x 2 sampling an MCU covers 16 x 16 pixels: 1203 is 75 of them and 3 columns, 917 is 57
// and 5 rows.
INSTANTIATE_TEST_SUITE_P(
    Made, RowsOnDemandJpeg,
    ::testing::Values(JpegCase{"S420", 1203, 917, 3, 2, 2, false, 0, 100, false},
                      JpegCase{"S422", 1001, 1333, 3, 2, 1, false, 0, 100, false},
                      JpegCase{"S440", 777, 1299, 3, 1, 2, false, 0, 100, false},
                      JpegCase{"S444", 950, 603, 3, 1, 1, false, 0, 100, false},
                      JpegCase{"S411", 1600, 500, 3, 4, 1, false, 0, 100, false},
                      JpegCase{"Grey", 1111, 1500, 1, 1, 1, false, 0, 100, false},
                      JpegCase{"Progressive420", 1203, 917, 3, 2, 2, true, 0, 100, false},
                      JpegCase{"ProgressiveGrey", 700, 2001, 1, 1, 1, true, 0, 100, false},
                      JpegCase{"Restarts", 1203, 917, 3, 2, 2, false, 1, 100, false},
                      JpegCase{"Tall", 97, 3001, 3, 2, 2, false, 0, 100, false},
                      JpegCase{"Wide", 3001, 61, 3, 2, 2, false, 0, 100, false},
                      JpegCase{"Small", 61, 37, 3, 2, 2, false, 0, 100, false},
                      JpegCase{"CutShort", 1203, 917, 3, 2, 2, false, 0, 55, false},
                      JpegCase{"ProgressiveCutShort", 1203, 917, 3, 2, 2, true, 0, 70, false},
                      JpegCase{"Damaged", 1203, 917, 3, 2, 2, false, 0, 100, true},
                      JpegCase{"DamagedWithRestarts", 1203, 917, 3, 2, 2, false, 2, 100, true}),
    [](const ::testing::TestParamInfo<JpegCase>& tc) { return std::string(tc.param.name); });

// A PNG of a picture with detail in every row and column.
struct PngCase {
    const char* name;
    int width, height;
    // Must be a pair that PNG allows, for example a palette with at most 8 bits. libpng refuses
    // others, and MakePng then returns no bytes.
    int colorType, bitDepth;
    bool interlaced;
    int keepPercent;  // 100: whole file; less: the file cut short
};

// The setjmp sits in a frame of its own, so that MakePng's png, info and bytes keep defined values
// after an error jumps back here.
[[gnu::noinline]] bool PngRows(png_structp png, png_infop info, const PngCase* c,
                               std::vector<uint8_t>* out) {
    // Has to come before the first libpng call that can fail: an error in the calls below returns
    // here with a value other than 0. What was appended to the output by then is dropped by
    // MakePng.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(
        png, out,
        [](png_structp p, png_bytep data, size_t n) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(c->width), static_cast<png_uint_32>(c->height),
                 c->bitDepth, c->colorType,
                 c->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    if (c->colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 256; ++i) {
            palette[i] = {static_cast<png_byte>(i * 7), static_cast<png_byte>(255 - i),
                          static_cast<png_byte>(i * 13)};
        }
        // Only as many entries as the depth can index: 4 bits give 16, 8 bits give 256. The rest
        // of the filled array is not passed on.
        png_set_PLTE(png, info, palette, 1 << std::min(c->bitDepth, 8));
    }
    // Writes the header chunks, so IHDR and the palette must be set before it and the rows may
    // only follow it.
    png_write_info(png, info);
    const int channels = c->colorType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : c->colorType == PNG_COLOR_TYPE_RGB        ? 3
                         : c->colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                     : 1;
    // Bits rounded up to whole bytes. Palette4 at 1203 pixels has 4812 bits and takes 602 bytes;
    // Grey1 at 1001 pixels takes 126 bytes with 7 bits unused.
    const size_t rowBytes =
        (static_cast<size_t>(c->width) * static_cast<size_t>(channels * c->bitDepth) + 7) / 8;
    std::vector<uint8_t> row(rowBytes);
    // 7 for Adam7, otherwise 1. In each pass libpng is given every full row and picks the pixels
    // of that pass itself.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < c->height; ++y) {
            for (size_t i = 0; i < rowBytes; ++i) {
                // Depends on i and y alone, never on the pass, because an interlaced picture is
                // sent several times and must be the same each time. For i = 9 the value is 45 +
                // 70 = 115 in row 0, and 45 + 12 = 57 in row 4, where the blocks swap.
                row[i] = static_cast<uint8_t>(i * 5 + static_cast<size_t>(y) * 3 +
                                              ((i / 9 + static_cast<size_t>(y) / 4) % 2) * 70);
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    return true;
}

std::vector<uint8_t> MakePng(const PngCase& c) {
    std::vector<uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = info && PngRows(png, info, &c, &bytes);
    // Runs before the result is looked at, so both structures are freed after a failure as well;
    // null pointers are accepted.
    png_destroy_write_struct(&png, &info);
    // An empty vector stands for failure, which the test asserts against before it compares
    // anything.
    if (!ok) return {};
    if (c.keepPercent < 100) bytes.resize(bytes.size() * static_cast<size_t>(c.keepPercent) / 100);
    return bytes;
}

class RowsOnDemandPng : public ::testing::TestWithParam<PngCase> {};

TEST_P(RowsOnDemandPng, GivesTheWholePicturesFrameWarningsAndFailure) {
    const PngCase& c = GetParam();
    TempDir dir;
    const std::filesystem::path path = dir / "picture.png";
    const std::vector<uint8_t> bytes = MakePng(c);
    ASSERT_FALSE(bytes.empty());
    WriteFile(path, bytes);
    // Interlaced rows come in passes: such a picture is decoded whole.
    EXPECT_EQ(SameOnBothRoads(path), !c.interlaced) << c.name;
}

// Interlaced has the size, colour type and depth of Rgb, so the interlacing alone decides that it
// is not streamed.
INSTANTIATE_TEST_SUITE_P(
    Made, RowsOnDemandPng,
    ::testing::Values(PngCase{"Rgb", 1203, 917, PNG_COLOR_TYPE_RGB, 8, false, 100},
                      PngCase{"Rgb16", 701, 1300, PNG_COLOR_TYPE_RGB, 16, false, 100},
                      PngCase{"RgbAlpha", 999, 555, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 100},
                      PngCase{"RgbAlpha16", 640, 900, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, 100},
                      PngCase{"GreyAlpha", 1500, 333, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 100},
                      PngCase{"Grey16", 800, 1700, PNG_COLOR_TYPE_GRAY, 16, false, 100},
                      PngCase{"Grey2", 1001, 999, PNG_COLOR_TYPE_GRAY, 2, false, 100},
                      PngCase{"Grey1", 1001, 999, PNG_COLOR_TYPE_GRAY, 1, false, 100},
                      PngCase{"Palette8", 1203, 917, PNG_COLOR_TYPE_PALETTE, 8, false, 100},
                      PngCase{"Palette4", 1203, 917, PNG_COLOR_TYPE_PALETTE, 4, false, 100},
                      PngCase{"Small", 61, 37, PNG_COLOR_TYPE_RGB, 8, false, 100},
                      PngCase{"CutShort", 1203, 917, PNG_COLOR_TYPE_RGB, 8, false, 60},
                      PngCase{"Interlaced", 1203, 917, PNG_COLOR_TYPE_RGB, 8, true, 100}),
    [](const ::testing::TestParamInfo<PngCase>& tc) { return std::string(tc.param.name); });

// A BMP of 1, 4, 8 or 24 bits uncompressed, of 16 or 32 bits uncompressed or
// with bit fields, stored bottom row first or (negative height) top row first.
struct BmpCase {
    const char* name;
    int width, height;
    int bits;
    bool topDown;
    int keepPercent;  // 100: whole file; less: the file cut short
    // Bit fields (compression 3): red, green and blue masks; none: uncompressed.
    std::array<uint32_t, 3> masks = {};
    size_t keepBytes = 0;  // not 0: the file cut after this many bytes
};

std::vector<uint8_t> MakeBmp(const BmpCase& c) {
    // BMP rows are padded to 4 bytes: 1203 pixels of 24 bits are 28872 bits, and (28872 + 31) / 32
    // * 4 gives 3612 bytes for 3609 of pixels.
    const uint32_t rowBytes = (static_cast<uint32_t>(c.width * c.bits) + 31) / 32 * 4;
    const uint32_t colours = c.bits <= 8 ? 1u << c.bits : 0;
    // The red mask alone tells whether there are bit fields, so a case with masks must not have 0
    // as its first.
    const bool bitFields = c.masks[0] != 0;
    // 14 bytes of file header and 40 of information header, then the masks or the palette. An
    // 8-bit file has its pixels at 54 + 1024 = 1078, one with bit fields at 66.
    const uint32_t offset = 54 + 4 * colours + (bitFields ? 12 : 0);
    std::vector<uint8_t> b = {'B', 'M'};
    testing::PutU32(b, offset + rowBytes * static_cast<uint32_t>(c.height));
    testing::PutU32(b, 0);
    testing::PutU32(b, offset);
    testing::PutU32(b, 40);
    testing::PutU32(b, static_cast<uint32_t>(c.width));
    // A negative height is stored as its two's complement: -917 becomes 0xFFFFFC6B. The loops
    // below use the positive one.
    testing::PutU32(b, static_cast<uint32_t>(c.topDown ? -c.height : c.height));
    testing::PutU16(b, 1);
    testing::PutU16(b, static_cast<uint32_t>(c.bits));
    testing::PutU32(b, bitFields ? 3 : 0);
    // Image size, both resolutions and the two colour counts. A count of 0 colours used means the
    // full palette of the depth, which is what is written below.
    for (int i = 0; i < 5; ++i) testing::PutU32(b, 0);
    if (bitFields) {
        for (const uint32_t mask : c.masks) testing::PutU32(b, mask);
    }
    // Entries are blue, green, red and a 0, each modulo 256: entry 100 is 84, 211, 116.
    for (uint32_t i = 0; i < colours; ++i) {
        b.insert(b.end(), {static_cast<uint8_t>(i * 29), static_cast<uint8_t>(255 - i * 3),
                           static_cast<uint8_t>(i * 101), 0});
    }
    // Here y counts rows in the order of the file, so the same bytes show upside down between the
    // two row orders. Padding bytes get the pattern too, so reading them as pixels would not give
    // plain zeros.
    for (int y = 0; y < c.height; ++y) {
        for (uint32_t i = 0; i < rowBytes; ++i) {
            b.push_back(static_cast<uint8_t>(i * 7 + static_cast<uint32_t>(y) * 3 +
                                             ((i / 5 + static_cast<uint32_t>(y) / 3) % 2) * 80));
        }
    }
    if (c.keepPercent < 100) b.resize(b.size() * static_cast<size_t>(c.keepPercent) / 100);
    // Applied last, so it overrides keepPercent. The whole file is built first: the 4096 x 4096
    // case of 32 bits fills 64 MiB before it is cut to 118 bytes.
    if (c.keepBytes != 0) b.resize(c.keepBytes);
    return b;
}

class RowsOnDemandBmp : public ::testing::TestWithParam<BmpCase> {};

TEST_P(RowsOnDemandBmp, GivesTheWholePicturesFrameWarningsAndFailure) {
    const BmpCase& c = GetParam();
    TempDir dir;
    const std::filesystem::path path = dir / "picture.bmp";
    WriteFile(path, MakeBmp(c));
    EXPECT_TRUE(SameOnBothRoads(path)) << "the road did not stream " << c.name;
}

constexpr std::array<uint32_t, 3> k565 = {0xF800, 0x07E0, 0x001F};
// Red in the low byte, blue in the third: the bytes a 32-bit rule picks.
constexpr std::array<uint32_t, 3> kSwapped32 = {0xFF, 0xFF00, 0xFF0000};
// Masks that the 16-bit rule's shift counts wrap on.
constexpr std::array<uint32_t, 3> kOdd16 = {0x000F, 0xFFF0, 0x0001};

// MasksCutShort ends at byte 60, in the middle of the green mask, which fills bytes 58 to 61. The
// 118 bytes of the ShortDeclaring cases leave 64 bytes of pixels: 32 pixels of 16 bits or 16 of 32
// bits.
INSTANTIATE_TEST_SUITE_P(
    Made, RowsOnDemandBmp,
    ::testing::Values(
        BmpCase{"Rgb", 1203, 917, 24, false, 100}, BmpCase{"RgbTopDown", 1203, 917, 24, true, 100},
        BmpCase{"Palette8", 999, 1301, 8, false, 100},
        BmpCase{"Palette8TopDown", 999, 1301, 8, true, 100},
        BmpCase{"Palette4", 1001, 700, 4, false, 100}, BmpCase{"Mono", 1501, 901, 1, true, 100},
        BmpCase{"Small", 61, 37, 24, false, 100}, BmpCase{"CutShort", 1203, 917, 24, false, 40},
        BmpCase{"CutShortTopDown", 1203, 917, 8, true, 40},
        BmpCase{"Rgb555", 1203, 917, 16, false, 100},
        BmpCase{"Rgb555OddWidthTopDown", 1203, 917, 16, true, 100},
        BmpCase{"Rgb565", 1000, 700, 16, false, 100, k565},
        BmpCase{"WrappingShifts16", 1000, 700, 16, true, 100, kOdd16},
        BmpCase{"Rgb555CutShort", 1203, 917, 16, false, 40},
        BmpCase{"Rgba", 1203, 917, 32, false, 100},
        BmpCase{"RgbaTopDown", 1203, 917, 32, true, 100},
        BmpCase{"BitFields32", 999, 1301, 32, false, 100, kSwapped32},
        BmpCase{"RgbaCutShortTopDown", 1203, 917, 32, true, 40},
        BmpCase{"MasksCutShort", 1203, 917, 32, false, 100, kSwapped32, 60},
        // A few bytes of pixels behind a header declaring many:
        // what the file holds, the rest 0.
        BmpCase{"ShortDeclaringLarge16", 4096, 4096, 16, false, 100, {}, 118},
        BmpCase{"ShortDeclaringLarge32", 4096, 4096, 32, false, 100, {}, 118}),
    [](const ::testing::TestParamInfo<BmpCase>& tc) { return std::string(tc.param.name); });

// BMPs the road streams: every uncompressed depth, 16 bits of any
// compression, 32 bits uncompressed or with bit fields; run-length data is
// decoded whole. A streamed picture's reservation holds no picture.
struct BmpTakenCase {
    const char* name;
    int bits;
    // Only its low byte is put into the file, so it has to stay below 256.
    uint32_t compression;
    bool taken;
};

class BmpTakenOnDemand : public ::testing::TestWithParam<BmpTakenCase> {};

TEST_P(BmpTakenOnDemand, AsTheHeaderSays) {
    const BmpTakenCase& c = GetParam();
    TempDir dir;
    // Made without masks, even for the cases that declare bit fields: the compression is patched
    // in afterwards and no mask follows the header.
    BmpCase made{c.name, 3000, 2000, c.bits, false, 100};
    std::vector<uint8_t> bytes = MakeBmp(made);
    // Byte 30 is the low byte of a little-endian field that MakeBmp wrote as 0, so its other three
    // bytes are already right.
    bytes[30] = static_cast<uint8_t>(c.compression);  // the compression field
    bytes.resize(200);                                // the pixels do not matter here
    WriteFile(dir / "p.bmp", bytes);
    std::string reason;
    std::unique_ptr<PictureSource> source = PictureSource::Open(dir / "p.bmp", reason);
    ASSERT_TRUE(source);
    const VtImage* header = source->Header();
    ASSERT_TRUE(header);
    const FrameOptions options = Fit(FitMode::kStretch);
    EXPECT_EQ(TakesRowsOnDemand(*header, options), c.taken);
    const uint64_t need = EstimateConversionMemory(*source, options).bytes;
    // Depths above 8 count as 24 bits a pixel, 16 and 32 bits included. At 3000 x 2000 that is
    // 18,000,000 bytes of samples, so a streamed picture has to need about 9 million less than the
    // estimate for the whole one.
    const uint64_t rows = VtImage::StoredBytes(3000, 2000, c.bits <= 8 ? 8 : 24);
    if (c.taken) {
        EXPECT_LT(need, EstimatePictureMemory(*source) - rows / 2);
    } else {
        EXPECT_GE(need, EstimatePictureMemory(*source));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, BmpTakenOnDemand,
    ::testing::Values(BmpTakenCase{"Palette8", 8, 0, true}, BmpTakenCase{"Rle8", 8, 1, false},
                      BmpTakenCase{"Rgb", 24, 0, true}, BmpTakenCase{"Rgb555", 16, 0, true},
                      BmpTakenCase{"Rgb16AnyCompression", 16, 1, true},
                      BmpTakenCase{"Rgb16BitFields", 16, 3, true},
                      BmpTakenCase{"Rgba", 32, 0, true}, BmpTakenCase{"BitFields32", 32, 3, true}),
    [](const ::testing::TestParamInfo<BmpTakenCase>& tc) { return std::string(tc.param.name); });

// Every JPEG, PNG and BMP file of the project's pictures and the outside corpus.
std::vector<std::filesystem::path> StreamedFiles(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // A root that does not exist gives an empty list instead of an exception; the callers' minimum
    // counts then catch it.
    if (!std::filesystem::is_directory(root, ec)) return files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        // Files are chosen by their first bytes, not by their extension. The lengths are checked
        // before the bytes are looked at, as a file may be empty.
        const std::vector<uint8_t> head = testing::ReadFile(e.path());
        const bool jpeg = head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8;
        const bool png = head.size() >= 8 && png_sig_cmp(head.data(), 0, 8) == 0;
        const bool bmp = head.size() >= 2 && head[0] == 'B' && head[1] == 'M';
        if (jpeg || png || bmp) files.push_back(e.path());
    }
    // Directory order is unspecified; sorting makes the files come in the same order in every run.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(RowsOnDemand, EveryKeptPictureGivesTheWholePicturesFrame) {
    int streamed = 0;
    for (const std::filesystem::path& root :
         {std::filesystem::path(VT_FIXTURE_DIR),
          std::filesystem::path(VT_TEST_SOURCE_DIR) / ".." / "samples"}) {
        for (const auto& path : StreamedFiles(root)) streamed += SameOnBothRoads(path) ? 1 : 0;
    }
    // Files that are not streamed add 0 and are not compared, so without this check the test would
    // pass on empty folders.
    EXPECT_GE(streamed, 1);
}

TEST(RowsOnDemand, EveryCorpusPictureGivesTheWholePicturesFrame) {
    VT_NEEDS_CORPUS("jpeg");
    VT_NEEDS_CORPUS("png");
    VT_NEEDS_CORPUS("bmp");
    int streamed = 0;
    for (const auto& path : StreamedFiles(VT_CORPUS_DIR)) streamed += SameOnBothRoads(path) ? 1 : 0;
    EXPECT_GE(streamed, 100);
}

// What the road streams: single frames of grey or colour JPEGs that the
// scaler reads, not turned; a CMYK file, a turn, a picture already of its
// box's size are decoded whole.
struct TakenCase {
    const char* name;
    int width, height, components, orientation;
    // Whether the options ask for the turn; the orientation beside it is what the file states.
    // Turned and OrientationIgnored differ in this alone.
    bool orient;
    FitMode fit;
    bool taken;
};

class TakenOnDemand : public ::testing::TestWithParam<TakenCase> {};

std::vector<uint8_t> JpegWithOrientation(int width, int height, int components, int orientation) {
    // Every sample is 100: this test looks at the header and the estimates, so the content only
    // has to fill width * components bytes a row.
    return testing::JpegBytes(
        {.width = width, .height = height, .components = components, .orientation = orientation},
        [width, components](int, uint8_t* row) {
            std::memset(row, 100, static_cast<size_t>(width * components));
        });
}

TEST_P(TakenOnDemand, AsTheHeaderAndOptionsSay) {
    const TakenCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / "p.jpg", JpegWithOrientation(c.width, c.height, c.components, c.orientation));
    std::string reason;
    std::unique_ptr<PictureSource> source = PictureSource::Open(dir / "p.jpg", reason);
    ASSERT_TRUE(source);
    const VtImage* header = source->Header();
    ASSERT_TRUE(header);
    FrameOptions options = Fit(c.fit);
    options.orient = c.orient;
    EXPECT_EQ(TakesRowsOnDemand(*header, options), c.taken);
    // The reservation of a streamed picture holds no picture: far below the
    // picture's own rows.
    const uint64_t need = EstimateConversionMemory(*source, options).bytes;
    // At most 3 components count, so the CMYK file is reckoned at 24 bits a pixel like a colour
    // one, and a grey one at 8.
    const uint64_t rows =
        VtImage::StoredBytes(static_cast<uint64_t>(c.width), static_cast<uint64_t>(c.height),
                             8 * static_cast<uint32_t>(std::min(c.components, 3)));
    if (c.taken) {
        EXPECT_LT(need, EstimatePictureMemory(*source) - rows / 2);
    } else {
        EXPECT_GE(need, EstimatePictureMemory(*source));
    }
}

// DisplaySize already has the size of the frame, so there is nothing to scale. ContainFull is
// exactly twice 480 x 272: it fills the box without margins but still has to be scaled, and is
// streamed.
INSTANTIATE_TEST_SUITE_P(
    Choices, TakenOnDemand,
    ::testing::Values(TakenCase{"Colour", 3000, 2000, 3, 0, false, FitMode::kStretch, true},
                      TakenCase{"Grey", 3000, 2000, 1, 0, false, FitMode::kContain, true},
                      TakenCase{"Cover", 3000, 2000, 3, 0, false, FitMode::kCover, true},
                      TakenCase{"Cmyk", 3000, 2000, 4, 0, false, FitMode::kStretch, false},
                      TakenCase{"Turned", 3000, 2000, 3, 6, true, FitMode::kStretch, false},
                      TakenCase{"Mirrored", 3000, 2000, 3, 2, true, FitMode::kStretch, false},
                      TakenCase{"OrientationIgnored", 3000, 2000, 3, 6, false, FitMode::kStretch,
                                true},
                      TakenCase{"DisplaySize", 480, 272, 3, 0, false, FitMode::kStretch, false},
                      TakenCase{"ContainFull", 960, 544, 3, 0, false, FitMode::kContain, true}),
    [](const ::testing::TestParamInfo<TakenCase>& tc) { return std::string(tc.param.name); });

}  // namespace
}  // namespace vt
