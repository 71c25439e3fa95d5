#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "decode/VtImageTGA.h"
#include "image/VtImage.h"

namespace vt {
namespace {

std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::ifstream in(std::string(VT_FIXTURE_DIR) + "/tga/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Colour (with alpha when the picture has a plane) at column x, row `top`
// counted from the top.
RGBQUAD At(const VtImage& img, int x, int top) {
    return img.GetPixelRGB(x, img.GetHeight() - 1 - top, true);
}

std::string CaseName(const char* n) {
    std::string s = n;
    for (char& ch : s)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return s;
}

// An 18-byte header followed by the given bytes.
std::vector<uint8_t> Tga(uint8_t type, uint16_t width, uint16_t height, uint8_t depth,
                         uint8_t descriptor, std::vector<uint8_t> body, uint8_t mapType = 0,
                         uint16_t mapFirst = 0, uint16_t mapLength = 0, uint8_t mapBits = 0,
                         uint8_t idLength = 0) {
    std::vector<uint8_t> v = {idLength,
                              mapType,
                              type,
                              static_cast<uint8_t>(mapFirst),
                              static_cast<uint8_t>(mapFirst >> 8),
                              static_cast<uint8_t>(mapLength),
                              static_cast<uint8_t>(mapLength >> 8),
                              mapBits,
                              0,
                              0,
                              0,
                              0,
                              static_cast<uint8_t>(width),
                              static_cast<uint8_t>(width >> 8),
                              static_cast<uint8_t>(height),
                              static_cast<uint8_t>(height >> 8),
                              depth,
                              descriptor};
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

struct PixelCheck {
    int x, top;
    uint8_t r, g, b, a;
};

struct GoodCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int width, height, depth;
    bool alpha;
    std::vector<PixelCheck> pixels;
};

class TgaGood : public testing::TestWithParam<GoodCase> {};

TEST_P(TgaGood, DecodesSizeDepthAndPixels) {
    const GoodCase& c = GetParam();
    ASSERT_FALSE(c.bytes.empty());
    VtMemFile stream(c.bytes);
    VtImageTGA img;
    ASSERT_TRUE(img.Decode(stream)) << img.LastErrorText();
    EXPECT_EQ(img.GetWidth(), c.width);
    EXPECT_EQ(img.GetHeight(), c.height);
    EXPECT_EQ(img.GetBitDepth(), c.depth);
    EXPECT_EQ(img.HasAlphaPlane(), c.alpha);
    EXPECT_EQ(img.GetFormatCode(), kFormatTGA);
    for (const PixelCheck& p : c.pixels) {
        EXPECT_EQ(At(img, p.x, p.top), (RGBQUAD{p.b, p.g, p.r, p.a})) << p.x << "," << p.top;
    }
}

// The 5x3 source of the tga fixtures, top row first:
//   red green blue white black / yellow cyan magenta 128-grey 64-grey /
//   (10,20,30) (40,50,60) (70,80,90) (100,110,120) (200,100,50)
// Written bottom row first, with a 3-byte image identification field.
const std::vector<PixelCheck> kSourcePixels = {{0, 0, 255, 0, 0, 255},
                                               {4, 0, 0, 0, 0, 255},
                                               {2, 1, 255, 0, 255, 255},
                                               {4, 2, 200, 100, 50, 255}};

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TgaGood,
    testing::Values(
        GoodCase{"TrueColour24", ReadFixture("rgb24.tga"), 5, 3, 24, false, kSourcePixels},
        GoodCase{"TrueColour24Rle", ReadFixture("rgb24rle.tga"), 5, 3, 24, false, kSourcePixels},
        GoodCase{"Mapped24BitEntries", ReadFixture("pal8.tga"), 5, 3, 8, false, kSourcePixels},
        GoodCase{"Mapped24BitEntriesRle", ReadFixture("pal8rle.tga"), 5, 3, 8, false,
                 kSourcePixels},
        // 15-bit entries: 5-bit channels widened with their top bits. The file
        // stores (200, 100, 50) rounded to 5 bits, (24, 12, 6), which widens to
        // (198, 99, 49).
        GoodCase{"Mapped15BitEntries",
                 ReadFixture("pal8map16.tga"),
                 5,
                 3,
                 8,
                 false,
                 {{0, 0, 255, 0, 0, 255}, {1, 1, 0, 255, 255, 255}, {4, 2, 198, 99, 49, 255}}},
        GoodCase{"GreyRle",
                 ReadFixture("gray8rle.tga"),
                 5,
                 3,
                 8,
                 false,
                 {{0, 0, 77, 77, 77, 255}, {2, 1, 106, 106, 106, 255}, {4, 2, 124, 124, 124, 255}}},
        // 2x2, descriptor alpha bits 0, fourth bytes carry alpha.
        GoodCase{"TrueColour32Alpha",
                 ReadFixture("rgba32.tga"),
                 2,
                 2,
                 24,
                 true,
                 {{0, 0, 255, 0, 0, 0},
                  {1, 0, 0, 255, 0, 64},
                  {0, 1, 0, 0, 255, 128},
                  {1, 1, 255, 255, 255, 255}}}),
    [](const auto& tp) { return CaseName(tp.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Built, TgaGood,
    testing::Values(
        // 16-bit 5-5-5, top-left origin: first row in the file is the top row.
        GoodCase{"TrueColour16TopDown",
                 Tga(2, 2, 2, 16, 0x20, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0xFF}),
                 2,
                 2,
                 24,
                 false,
                 {{0, 0, 255, 0, 0, 255},
                  {1, 0, 0, 255, 0, 255},
                  {0, 1, 0, 0, 255, 255},
                  {1, 1, 255, 255, 255, 255}}},
        // 15-bit, right-to-left and bottom-up.
        GoodCase{"TrueColour15RightToLeft",
                 Tga(2, 2, 1, 15, 0x10, {0x00, 0x7C, 0x1F, 0x00}),
                 2,
                 1,
                 24,
                 false,
                 {{1, 0, 255, 0, 0, 255}, {0, 0, 0, 0, 255, 255}}},
        // A run of 3 and a raw packet of 3 cross the rows of a 2x3 picture.
        GoodCase{"RleRunsCrossRows",
                 Tga(10, 2, 3, 24, 0x20, {0x82, 1, 2, 3, 0x02, 10, 20, 30, 40, 50, 60, 70, 80, 90}),
                 2,
                 3,
                 24,
                 false,
                 {{0, 0, 3, 2, 1, 255},
                  {1, 0, 3, 2, 1, 255},
                  {0, 1, 3, 2, 1, 255},
                  {1, 1, 30, 20, 10, 255},
                  {0, 2, 60, 50, 40, 255},
                  {1, 2, 90, 80, 70, 255}}},
        // A run of 4 in a picture of 2 pixels is cut at the picture's end.
        GoodCase{"RleRunPastPictureEndIsCut",
                 Tga(10, 2, 1, 24, 0, {0x83, 1, 2, 3}),
                 2,
                 1,
                 24,
                 false,
                 {{0, 0, 3, 2, 1, 255}, {1, 0, 3, 2, 1, 255}}},
        // Colour map of two 32-bit entries starting at index 5.
        GoodCase{"Mapped32BitEntriesWithOffset",
                 Tga(1, 2, 1, 8, 0x08, {1, 2, 3, 0x40, 4, 5, 6, 0xFF, 5, 6}, 1, 5, 2, 32),
                 2,
                 1,
                 8,
                 true,
                 {{0, 0, 3, 2, 1, 0x40}, {1, 0, 6, 5, 4, 0xFF}}},
        // A value outside the colour map shows black.
        GoodCase{"MappedValueOutsideMap",
                 Tga(9, 2, 1, 8, 0, {9, 9, 9, 0x01, 0, 7}, 1, 0, 1, 24),
                 2,
                 1,
                 8,
                 false,
                 {{0, 0, 9, 9, 9, 255}, {1, 0, 0, 0, 0, 255}}},
        // A map from entry 255 on: its first entry is the palette's last.
        GoodCase{"MapRunningPastThePalette",
                 Tga(1, 1, 1, 8, 0, {1, 2, 3, 4, 5, 6, 255}, 1, 255, 2, 24),
                 1,
                 1,
                 8,
                 false,
                 {{0, 0, 3, 2, 1, 255}}},
        // A true-colour picture does not use its map, wherever it starts.
        GoodCase{"TrueColourIgnoresMapStart",
                 Tga(2, 1, 1, 24, 0, {9, 9, 9, 1, 2, 3}, 1, 300, 1, 24),
                 1,
                 1,
                 24,
                 false,
                 {{0, 0, 3, 2, 1, 255}}},
        // 32-bit pixels whose fourth bytes are all 0 are opaque.
        GoodCase{"TrueColour32ZeroAlphaIsOpaque",
                 Tga(2, 1, 1, 32, 0, {1, 2, 3, 0}),
                 1,
                 1,
                 24,
                 true,
                 {{0, 0, 3, 2, 1, 255}}},
        // Grey, raw, with an identification field and an ignored colour map.
        GoodCase{"GreyWithIdAndIgnoredMap",
                 Tga(3, 1, 1, 8, 0, {'i', 'd', 0, 0, 0, 0, 0, 0, 77}, 1, 0, 2, 24, 2),
                 1,
                 1,
                 8,
                 false,
                 {{0, 0, 77, 77, 77, 255}}}),
    [](const auto& tp) { return CaseName(tp.param.name); });

// ---------------------------------------------------------------------------

struct BadCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

class TgaRefused : public testing::TestWithParam<BadCase> {};

TEST_P(TgaRefused, FailsWithMessage) {
    const BadCase& c = GetParam();
    VtMemFile stream(c.bytes);
    VtImage img;
    EXPECT_FALSE(Decode(img, &stream, kFormatTGA));
    EXPECT_STRNE(img.LastErrorText(), "");
    EXPECT_FALSE(img.HasPixels());
}

std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t drop) {
    v.resize(v.size() - drop);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TgaRefused,
    testing::Values(BadCase{"Empty", {}}, BadCase{"ShortHeader", std::vector<uint8_t>(17, 0)},
                    BadCase{"ForeignStream", {'G', 'I', 'F', '8', '9', 'a', 5, 0, 3, 0, 0xF3, 0,
                                              0,   0,   0,   0,   0,   0,   0, 0, 0, 0, 0}},
                    BadCase{"TypeZero", Tga(0, 1, 1, 24, 0, {1, 2, 3})},
                    BadCase{"TypeFour", Tga(4, 1, 1, 24, 0, {1, 2, 3})},
                    BadCase{"WidthZero", Tga(2, 0, 1, 24, 0, {1, 2, 3})},
                    BadCase{"HeightZero", Tga(2, 1, 0, 24, 0, {1, 2, 3})},
                    BadCase{"DepthTwelve", Tga(2, 1, 1, 12, 0, {1, 2})},
                    BadCase{"MapLonger256", Tga(2, 1, 1, 24, 0, {1, 2, 3}, 0, 0, 257, 24)},
                    BadCase{"MappedWithoutMap", Tga(1, 1, 1, 8, 0, {0})},
                    BadCase{"MapEntrySize8", Tga(1, 1, 1, 8, 0, {1, 0}, 1, 0, 1, 8)},
                    BadCase{"TrueColour8Bit", Tga(2, 1, 1, 8, 0, {1})},
                    BadCase{"Grey16Bit", Tga(3, 1, 1, 16, 0, {1, 2})},
                    BadCase{"RawPixelsCut", Cut(ReadFixture("rgb24.tga"), 1)},
                    BadCase{"RlePixelsCut", Cut(ReadFixture("rgb24rle.tga"), 2)},
                    BadCase{"RleRunValueCut", Tga(10, 4, 1, 24, 0, {0x83, 1, 2})},
                    BadCase{"ColourMapCut", Tga(1, 1, 1, 8, 0, {1, 2}, 1, 0, 1, 24)},
                    // Maps that start past the palette's 256 entries.
                    BadCase{"MapStartsAt256", Tga(1, 1, 1, 8, 0, {1, 2, 3, 0}, 1, 256, 1, 24)},
                    BadCase{"MapStartsAt65535",
                            Tga(9, 1, 1, 8, 0, {1, 2, 3, 4, 5, 6, 0x80, 0}, 1, 65535, 2, 24)},
                    BadCase{"HugeClaimTinyFile", Tga(2, 65535, 65535, 32, 0, {1, 2, 3, 4})}),
    [](const auto& tp) { return std::string(tp.param.name); });

// A file cut inside its identification field or colour map is refused by a
// size-only read too, with the whole read's reason.
TEST(TgaRefusedSizeOnly, CutBeforeThePixelsIsRefusedInBothModes) {
    const std::vector<std::pair<std::vector<uint8_t>, const char*>> cases = {
        {Tga(1, 1, 1, 8, 0, {1, 2}, 1, 0, 1, 24), "Can't read TGA colour map"},
        {Tga(2, 1, 1, 24, 0, {1, 2, 3}, 0, 0, 0, 0, 9), "Can't read TGA image identification"},
    };
    for (const auto& [bytes, reason] : cases) {
        for (const bool sizeOnly : {false, true}) {
            SCOPED_TRACE(std::string(reason) + (sizeOnly ? " (size only)" : ""));
            VtMemFile stream(bytes);
            VtImage img;
            if (sizeOnly) img.RequestSizeOnly();
            EXPECT_FALSE(Decode(img, &stream, kFormatTGA));
            EXPECT_STREQ(img.LastErrorText(), reason);
        }
    }
}

// A PCX header read as a TGA header: encoding byte 1 is the image type, the
// resolution fields are width and height, the first colour-map byte is the
// depth, Xmin's high byte and Ymin's low byte the colour-map length.
std::vector<uint8_t> PcxHeader(uint8_t version, uint16_t xmin, uint16_t ymin) {
    const uint16_t w = 2, h = 2;
    std::vector<uint8_t> v(128, 0);
    v[0] = 10;
    v[1] = version;
    v[2] = 1;
    v[3] = 8;  // bits per pixel
    const uint16_t xmax = static_cast<uint16_t>(xmin + w - 1);
    const uint16_t ymax = static_cast<uint16_t>(ymin + h - 1);
    const uint16_t fields[6] = {xmin, ymin, xmax, ymax, 2, 2};  // then 2 and 2 dpi
    for (int i = 0; i < 6; ++i) {
        v[static_cast<size_t>(4 + 2 * i)] = static_cast<uint8_t>(fields[i]);
        v[static_cast<size_t>(5 + 2 * i)] = static_cast<uint8_t>(fields[i] >> 8);
    }
    v[16] = 8;  // first colour-map byte: a TGA depth
    v[65] = 1;  // planes
    v[66] = 2;  // bytes per line
    return v;
}

// An 8-bit, one-plane PCX of 2x2 pixels: run-length data, marker 12, palette.
std::vector<uint8_t> PcxFile(uint8_t version, uint16_t xmin, uint16_t ymin) {
    std::vector<uint8_t> v = PcxHeader(version, xmin, ymin);
    const uint8_t data[] = {0xC4, 3};  // four bytes of index 3
    v.insert(v.end(), std::begin(data), std::end(data));
    v.push_back(12);
    for (int i = 0; i < 256; ++i) {
        v.push_back(static_cast<uint8_t>(i));
        v.push_back(static_cast<uint8_t>(255 - i));
        v.push_back(7);
    }
    return v;
}

// An ordinary PCX (version 5) passes the TGA decoder's first test: type 1,
// width and height 2, depth 8, colour-map length 0. The TGA decoder must then
// refuse it (its colour-map type, the PCX version byte, is 5), so detection
// goes on and the PCX decoder reads it.
TEST(TgaDecode, PcxPassingFirstTestIsRefusedLaterAndReadAsPcx) {
    const std::vector<uint8_t> bytes = PcxFile(5, 0, 0);
    {
        VtMemFile stream(bytes);
        VtImageTGA tga;
        EXPECT_FALSE(tga.Decode(stream));
        EXPECT_STRNE(tga.LastErrorText(), "");
        EXPECT_EQ(std::string(tga.LastErrorText()).find("Not a TGA"), std::string::npos)
            << "the first test should accept the header: " << tga.LastErrorText();
    }
    VtMemFile stream(bytes);
    VtImage img;
    ASSERT_TRUE(Decode(img, &stream, kFormatUnknown)) << img.LastErrorText();
    EXPECT_EQ(img.GetFormatCode(), kFormatPCX);
}

// A stream that both decoders would read goes to the TGA decoder, which comes
// first: a PCX whose version byte is 1 (a TGA colour map), Xmin 0x0200 (map
// length 2) and Ymin 0x1800 (24-bit map entries).
TEST(TgaDecode, StreamBothAcceptGoesToTheEarlierTga) {
    const std::vector<uint8_t> bytes = PcxFile(1, 0x0200, 0x1800);
    VtMemFile stream(bytes);
    VtImage img;
    ASSERT_TRUE(Decode(img, &stream, kFormatUnknown)) << img.LastErrorText();
    EXPECT_EQ(img.GetFormatCode(), kFormatTGA);
    EXPECT_EQ(img.GetWidth(), 2);
    EXPECT_EQ(img.GetHeight(), 2);
}

}  // namespace
}  // namespace vt
