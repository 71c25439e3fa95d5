/*
 * Builds small SKA streams in memory and checks that good ones decode to the right indices and
 * colours and that bad ones are refused with a message and no pixels. One builder makes a
 * well-formed stream by default; the refusal cases bend one of its arguments, shorten its result
 * or list raw bytes. The same refusal table also checks that a size-only read fails with the same
 * message as a whole read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "decode/VtImageSKA.h"
#include "image/VtImage.h"

namespace vt {
namespace {

// Header, 256-entry RGB palette (entry i = (i, 255 - i, 7)), then the indices
// top row first.
std::vector<uint8_t> Ska(uint16_t width, uint16_t height, std::vector<uint8_t> indices,
                         uint8_t bppExp = 3, uint32_t word = 0x01000000) {
    // The fields are stored low byte first, 9 bytes in all; the default word becomes 0, 0, 0, 1.
    std::vector<uint8_t> v = {static_cast<uint8_t>(width),
                              static_cast<uint8_t>(width >> 8),
                              static_cast<uint8_t>(height),
                              static_cast<uint8_t>(height >> 8),
                              bppExp,
                              static_cast<uint8_t>(word),
                              static_cast<uint8_t>(word >> 8),
                              static_cast<uint8_t>(word >> 16),
                              static_cast<uint8_t>(word >> 24)};
    // Red rises while green falls and blue stays 7, so a wrong index or swapped channels change
    // the colour.
    for (int i = 0; i < 256; ++i) {
        v.push_back(static_cast<uint8_t>(i));
        v.push_back(static_cast<uint8_t>(255 - i));
        v.push_back(7);
    }
    // The index count is not matched to width x height, which lets the cases below build short
    // streams.
    v.insert(v.end(), indices.begin(), indices.end());
    return v;
}

TEST(SkaDecode, ReadsPaletteAndTopDownIndices) {
    const std::vector<uint8_t> bytes = Ska(3, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 200, 201, 255});
    VtMemFile stream(bytes);
    VtImageSKA img;
    ASSERT_TRUE(img.Decode(stream)) << img.LastErrorText();
    EXPECT_EQ(img.GetWidth(), 3);
    EXPECT_EQ(img.GetHeight(), 4);
    EXPECT_EQ(img.GetBitDepth(), 8);
    EXPECT_EQ(img.GetFormatCode(), kFormatSKA);
    EXPECT_EQ(img.GetIndexAt(0, 3), 0);  // top-left
    EXPECT_EQ(img.GetIndexAt(2, 3), 2);
    EXPECT_EQ(img.GetIndexAt(0, 0), 200);  // bottom-left
    EXPECT_EQ(img.GetIndexAt(2, 0), 255);
    EXPECT_EQ(img.PaletteEntry(200), (RGBQUAD{7, 55, 200, 0}));
    // Row 2 from the bottom is the second row of the file, so column 1 holds index 4: red 4, green
    // 251, blue 7. The pixel reports alpha 255 although the palette entry's fourth byte is 0.
    EXPECT_EQ(img.GetPixelRGB(1, 2, false), (RGBQUAD{7, 251, 4, 255}));
}

struct BadCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

class SkaRefused : public testing::TestWithParam<BadCase> {};

TEST_P(SkaRefused, FailsWithMessage) {
    VtMemFile stream(GetParam().bytes);
    VtImage img;
    EXPECT_FALSE(Decode(img, &stream, kFormatSKA));
    EXPECT_STRNE(img.LastErrorText(), "");
    EXPECT_FALSE(img.HasPixels());
}

// Everything but the indices is read before a size-only answer: a file cut
// inside its header or palette is refused in both modes, with one message.
TEST_P(SkaRefused, SizeOnlyReadAgreesUpToThePixels) {
    // A std::string makes the comparisons below test the text, not the pointers.
    const std::string name = GetParam().name;
    if (name == "IndicesCut" || name == "HugeClaimTinyFile") return;  // only the pixels are short
    VtMemFile whole(GetParam().bytes);
    VtImageSKA wholeRead;
    ASSERT_FALSE(wholeRead.Decode(whole));
    VtMemFile stream(GetParam().bytes);
    VtImageSKA sizeOnly;
    sizeOnly.RequestSizeOnly();
    EXPECT_FALSE(sizeOnly.Decode(stream));
    EXPECT_STREQ(sizeOnly.LastErrorText(), wholeRead.LastErrorText());
}

std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t keep) {
    v.resize(keep);
    return v;
}

// ShortHeader has 8 of the 9 header bytes, and PaletteCut keeps 100 of 768 palette bytes. The
// 32768 cases carry all their indices, so only the size can be at fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkaRefused,
    testing::Values(BadCase{"Empty", {}}, BadCase{"ShortHeader", {3, 0, 4, 0, 3, 0, 0, 0}},
                    BadCase{"ForeignStream", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}},
                    BadCase{"DepthByteNot3", Ska(3, 4, std::vector<uint8_t>(12), 4)},
                    BadCase{"WrongWord", Ska(3, 4, std::vector<uint8_t>(12), 3, 0x00000001)},
                    BadCase{"WidthTooLarge", Ska(32768, 1, std::vector<uint8_t>(32768))},
                    BadCase{"HeightTooLarge", Ska(1, 32768, std::vector<uint8_t>(32768))},
                    BadCase{"WidthZero", Ska(0, 4, {})},
                    BadCase{"PaletteCut", Cut(Ska(3, 4, {}), 9 + 100)},
                    BadCase{"IndicesCut", Ska(3, 4, std::vector<uint8_t>(11))},
                    BadCase{"HugeClaimTinyFile", Ska(32767, 32767, {1, 2, 3})}),
    [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace vt
