// The camera raw decoder. Raw files from cameras are large, so the pictures
// here are minimal DNG files written by the tests themselves (MinimalDng.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MinimalDng.h"
#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "decode/VtImageRAW.h"
#include "image/VtImage.h"

namespace vt {
namespace {

using testing_dng::MakeDng;

TEST(RawDecoder, DecodesMinimalDng) {
    const std::vector<uint8_t> dng = MakeDng(32, 24, 20000, 20000, 20000);
    VtMemFile stream(dng);
    VtImage image;
    ASSERT_TRUE(Decode(image, &stream, kFormatRAW)) << image.LastErrorText();
    EXPECT_EQ(image.GetWidth(), 32);
    EXPECT_EQ(image.GetHeight(), 24);
    EXPECT_EQ(image.GetBitDepth(), 24);
    EXPECT_EQ(image.GetFormatCode(), kFormatRAW);
    EXPECT_FALSE(image.HasAlphaPlane());
    // A flat neutral scene stays neutral and not black.
    const RGBQUAD q = image.GetPixelRGB(16, 12, false);
    EXPECT_GT(q.rgbGreen, 20);
    EXPECT_NEAR(q.rgbRed, q.rgbGreen, 2);
    EXPECT_NEAR(q.rgbBlue, q.rgbGreen, 2);
}

// Red sites bright, others dark: red, not blue, dominates; the channel order of
// the stored pixels is blue, green, red.
TEST(RawDecoder, KeepsColourChannelsApart) {
    const std::vector<uint8_t> dng = MakeDng(32, 24, 40000, 4000, 4000);
    VtMemFile stream(dng);
    VtImageRAW decoder;
    ASSERT_TRUE(decoder.Decode(stream)) << decoder.LastErrorText();
    const RGBQUAD q = decoder.GetPixelRGB(16, 12, false);
    EXPECT_GT(q.rgbRed, q.rgbGreen + 50);
    EXPECT_GT(q.rgbRed, q.rgbBlue + 50);
}

// Orientation 6 (turned a quarter): the picture comes out upright, so width
// and height are exchanged.
TEST(RawDecoder, AppliesOrientation) {
    const std::vector<uint8_t> dng = MakeDng(40, 24, 20000, 20000, 20000, 6);
    VtMemFile stream(dng);
    VtImageRAW decoder;
    ASSERT_TRUE(decoder.Decode(stream)) << decoder.LastErrorText();
    EXPECT_EQ(decoder.GetWidth(), 24);
    EXPECT_EQ(decoder.GetHeight(), 40);
}

// The size of a size-only read is the upright one, like that of a whole read.
TEST(RawDecoder, SizeOnlyGivesTheUprightSize) {
    const std::vector<uint8_t> dng = MakeDng(40, 24, 20000, 20000, 20000, 6);
    VtMemFile stream(dng);
    VtImageRAW decoder;
    decoder.RequestSizeOnly();
    ASSERT_TRUE(decoder.Decode(stream)) << decoder.LastErrorText();
    EXPECT_EQ(decoder.GetWidth(), 24);
    EXPECT_EQ(decoder.GetHeight(), 40);
}

struct RefuseCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

class RawRefuse : public testing::TestWithParam<RefuseCase> {};

TEST_P(RawRefuse, RefusesWithMessage) {
    VtMemFile stream(GetParam().bytes);
    VtImage image;
    EXPECT_FALSE(Decode(image, &stream, kFormatRAW));
    EXPECT_STRNE(image.LastErrorText(), "");
    EXPECT_FALSE(image.HasPixels());
}

std::vector<uint8_t> Text(const std::string& s) {
    return {s.begin(), s.end()};
}

std::vector<uint8_t> Prefix(size_t n) {
    std::vector<uint8_t> dng = MakeDng(32, 24, 20000, 20000, 20000);
    dng.resize(n);
    return dng;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RawRefuse,
    testing::Values(RefuseCase{"Empty", {}}, RefuseCase{"Text", Text("hello, world\n")},
                    RefuseCase{"Png", Text(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16))},
                    RefuseCase{"TiffHeaderOnly", Text(std::string("II*\0\x08\0\0\0", 8))},
                    RefuseCase{"DngCutInDirectory", Prefix(60)},
                    RefuseCase{"DngCutBeforePixels", Prefix(400)},
                    RefuseCase{"DngCutInPixels", Prefix(1500)}),
    [](const testing::TestParamInfo<RefuseCase>& i) { return i.param.name; });

// Every shorter version of the file is refused with a message.
TEST(RawDecoder, TruncatedFilesFailCleanly) {
    const std::vector<uint8_t> dng = MakeDng(32, 24, 20000, 20000, 20000);
    for (size_t n = 0; n < dng.size(); n += 37) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> cut(dng.begin(), dng.begin() + static_cast<long>(n));
        VtMemFile stream(cut);
        VtImageRAW decoder;
        EXPECT_FALSE(decoder.Decode(stream));
        EXPECT_STRNE(decoder.LastErrorText(), "");
    }
}

}  // namespace
}  // namespace vt
