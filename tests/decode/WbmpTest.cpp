/*
 * Feeds small WBMP streams to the decoder and checks size, palette and pixels of those it accepts
 * and a clean refusal of those it must not. Accepted streams go straight to VtImageWBMP, while
 * refused ones go through the general Decode with the format named, so the error text is read from
 * the caller's own image. The streams are spelled out as bytes in the tables, apart from one that
 * is read from the fixture folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "decode/VtImageWBMP.h"
#include "image/VtImage.h"

namespace vt {
namespace {

// A file that cannot be opened yields an empty vector and no error here; the check for empty bytes
// at the start of the good cases turns that into a failure.
std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::ifstream in(std::string(VT_FIXTURE_DIR) + "/wbmp/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct GoodCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int width, height;
    std::vector<std::vector<int>> rows;  // top row first; -1 = not checked
};

class WbmpGood : public testing::TestWithParam<GoodCase> {};

TEST_P(WbmpGood, DecodesToBlackAndWhite) {
    const GoodCase& c = GetParam();
    ASSERT_FALSE(c.bytes.empty());
    VtMemFile stream(c.bytes);
    VtImageWBMP img;
    ASSERT_TRUE(img.Decode(stream)) << img.LastErrorText();
    EXPECT_EQ(img.GetWidth(), c.width);
    EXPECT_EQ(img.GetHeight(), c.height);
    EXPECT_EQ(img.GetBitDepth(), 1);
    EXPECT_EQ(img.GetFormatCode(), kFormatWBMP);
    EXPECT_EQ(img.PaletteEntry(0), (RGBQUAD{0, 0, 0, 0}));
    EXPECT_EQ(img.PaletteEntry(1), (RGBQUAD{255, 255, 255, 0}));
    for (size_t top = 0; top < c.rows.size(); ++top) {
        // A listed row may be shorter than the image: MultiByteWidth gives 9 of its 130 pixels and
        // the rest go unchecked.
        for (size_t x = 0; x < c.rows[top].size(); ++x) {
            if (c.rows[top][x] < 0) continue;
            // GetIndexAt counts rows from the bottom and the table from the top: with height 3,
            // listed row 0 is y = 2.
            EXPECT_EQ(img.GetIndexAt(static_cast<int>(x), c.height - 1 - static_cast<int>(top)),
                      c.rows[top][x])
                << x << "," << top;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WbmpGood,
    testing::Values(
        GoodCase{"Fixture", ReadFixture("src.wbmp"), 5, 3,
                 {{0, 1, 0, 1, 0}, {1, 1, 0, 1, 0}, {0, 0, 0, 0, 0}}},
        // Width 130 as the two-byte integer 0x81 0x02; 17 bytes per row.
        GoodCase{"MultiByteWidth",
                 [] {
                     // Each byte of such an integer carries seven bits, and a set high bit
                     // announces another byte: 1 * 128 + 2 = 130.
                     std::vector<uint8_t> v = {0, 0, 0x81, 0x02, 1};
                     // 0x80 sets the leftmost pixel of a byte, so pixels 0 and 8 are white. The
                     // last byte holds just pixels 128 and 129.
                     for (int i = 0; i < 17; ++i) v.push_back(i == 16 ? 0x40 : 0x80);
                     return v;
                 }(),
                 130,
                 1,
                 {{1, 0, 0, 0, 0, 0, 0, 0, 1}}},
        // Extension headers of parameter/value kind: one pair of 2 + 1 bytes.
        GoodCase{"ParameterExtension",
                 {0, 0xE0, 0x21, 'a', 'b', 'c', 3, 2, 0xA0, 0x60},
                 3,
                 2,
                 {{1, 0, 1}, {0, 1, 1}}}),
    [](const auto& tp) { return std::string(tp.param.name); });

struct BadCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

class WbmpRefused : public testing::TestWithParam<BadCase> {};

TEST_P(WbmpRefused, FailsWithMessage) {
    VtMemFile stream(GetParam().bytes);
    VtImage img;
    EXPECT_FALSE(Decode(img, &stream, kFormatWBMP));
    EXPECT_STRNE(img.LastErrorText(), "");
    EXPECT_FALSE(img.HasPixels());
}

// PixelsCut needs two bytes for each 9-pixel row, four in all, and has three. HugeClaimTinyFile
// claims 15 * 16384 + 127 * 128 + 127 = 262143 pixels each way with one byte of data.
// IntegerTooLong spreads a width over six bytes, more than 32 bits can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, WbmpRefused,
    testing::Values(BadCase{"Empty", {}}, BadCase{"ForeignStream", {'B', 'M', 0, 0, 0, 0}},
                    BadCase{"TypeOne", {1, 0, 1, 1, 0}}, BadCase{"WidthZero", {0, 0, 0, 1, 0}},
                    BadCase{"HeightZero", {0, 0, 1, 0, 0}},
                    BadCase{"EndsInHeader", {0, 0, 0x81}},
                    BadCase{"IntegerTooLong", {0, 0, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 1, 0}},
                    BadCase{"ReservedExtensionKind", {0, 0xA0, 1, 1, 0}},
                    BadCase{"PixelsCut", {0, 0, 9, 2, 0xFF, 0x80, 0xFF}},
                    BadCase{"HugeClaimTinyFile", {0, 0, 0x8F, 0xFF, 0x7F, 0x8F, 0xFF, 0x7F, 0}}),
    [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace vt
