/*
 * Checks the ICO and cursor decoder, mostly on files built in memory. Bmp turns a picture
 * description into the bytes of one icon image, Ico puts such images behind a directory, and Cut,
 * Head and Patched then damage the result. Good cases go straight to VtImageICO and are compared
 * pixel by pixel; refused ones go through the general Decode call and are checked for message,
 * absent pixels and frame count. The case tables, with the fixtures they read, are built when
 * googletest registers the suites, before the first test body runs.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "decode/VtImageICO.h"
#include "image/VtImage.h"

namespace vt {
namespace {

// A file that cannot be opened gives an empty vector, not an error; the first assertion of
// DecodesChosenImage turns that into a clear failure.
std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::ifstream in(std::string(VT_FIXTURE_DIR) + "/ico/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Appends the low 16 bits, low byte first, as ICO and bitmap fields are stored; higher bits are
// dropped, so 0x12345 is written as 45 23.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
// The low half goes first, which completes the little-endian order: 0x00010203 becomes 03 02 01
// 00.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// A bitmap image of an icon: info header with doubled height, palette, colour
// bitmap and AND mask, rows bottom first.
struct Bmp {
    // pixels must hold w * h entries, and mask either as many or none, since Bytes() indexes both
    // with r * w + x. h is the height of the picture itself, not the doubled one of the header.
    int w = 0, h = 0, bits = 0;
    std::vector<std::array<uint8_t, 3>> palette;  // red, green, blue
    std::vector<uint32_t> pixels;                 // top row first: index, or 0xAARRGGBB
    std::vector<uint8_t> mask;                    // top row first, 1 = transparent; empty = 0
    // False leaves out the mask rows altogether while the header still declares the doubled
    // height; MaskMissing depends on that mismatch.
    bool withMask = true;

    // Writes header, palette, colour rows and mask rows in file order. The 3x2 image of 8 bits
    // comes to 40 + 5 * 4 + 2 * 4 + 2 * 4 = 76 bytes, a size that the cut and patched cases build
    // on.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> v;
        Put32(v, 40);
        Put32(v, static_cast<uint32_t>(w));
        Put32(v, static_cast<uint32_t>(2 * h));
        Put16(v, 1);
        Put16(v, static_cast<uint32_t>(bits));
        // Compression, image size and the two resolution fields. Compression lies 16 bytes into
        // the header, where RunLengthCompression patches it.
        for (int i = 0; i < 4; ++i) Put32(v, 0);
        Put32(v, static_cast<uint32_t>(palette.size()));
        Put32(v, 0);
        // Palette entries are stored as blue, green, red and a zero byte, so the order of palette
        // is reversed here.
        for (const auto& c : palette) v.insert(v.end(), {c[2], c[1], c[0], 0});
        // Rows are padded to whole 32-bit words: three pixels of 1 bit take 4 bytes, two pixels of
        // 24 bits (48 bits) take 8.
        const size_t xorRow = (static_cast<size_t>(w * bits) + 31) / 32 * 4;
        const size_t andRow = (static_cast<size_t>(w) + 31) / 32 * 4;
        for (int r = h - 1; r >= 0; --r) {
            std::vector<uint8_t> row(xorRow, 0);
            for (int x = 0; x < w; ++x) {
                const uint32_t p = pixels[static_cast<size_t>(r * w + x)];
                switch (bits) {
                    case 1:
                        // The leftmost pixel is the highest bit, so the indices 1, 0, 1 become
                        // 0xA0.
                        row[x / 8] |= static_cast<uint8_t>((p & 1) << (7 - x % 8));
                        break;
                    case 4:
                        // The left pixel of a pair takes the high half of the byte: indices 2, 3,
                        // 4 become 0x23 0x40.
                        row[x / 2] |= static_cast<uint8_t>((p & 15) << (x % 2 ? 0 : 4));
                        break;
                    case 8:
                        row[x] = static_cast<uint8_t>(p);
                        break;
                    default: {
                        const size_t n = static_cast<size_t>(bits / 8);
                        // Low byte first turns 0xAARRGGBB into blue, green, red and, at 32 bits,
                        // alpha; at 24 bits the top byte is not written.
                        for (size_t k = 0; k < n; ++k)
                            row[x * n + k] = static_cast<uint8_t>(p >> (8 * k));
                    }
                }
            }
            v.insert(v.end(), row.begin(), row.end());
        }
        if (!withMask) return v;
        for (int r = h - 1; r >= 0; --r) {
            std::vector<uint8_t> row(andRow, 0);
            // With an empty mask the row stays zero, meaning opaque, but it is still written, so
            // the image keeps the length its header implies.
            for (int x = 0; x < w && !mask.empty(); ++x) {
                if (mask[static_cast<size_t>(r * w + x)])
                    row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
            v.insert(v.end(), row.begin(), row.end());
        }
        return v;
    }
};

// Icon file (type 1) or cursor (type 2) with the given images; offsetFix
// overrides an image's offset when not 0.
std::vector<uint8_t> Ico(const std::vector<std::vector<uint8_t>>& images, uint16_t type = 1,
                         std::vector<uint32_t> offsetFix = {}) {
    // Layout: a 6-byte header, 16 bytes per directory entry, then the images back to back.
    // offsetFix changes only what the directory claims, not where the image bytes lie. A 0 or a
    // missing entry keeps the true offset, so {0, 100000} misdirects only the second image.
    std::vector<uint8_t> v;
    Put16(v, 0);
    Put16(v, type);
    Put16(v, static_cast<uint32_t>(images.size()));
    // The image data start at 22 with one image and at 38 with two.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        v.insert(v.end(), {0, 0, 0, 0});  // size and colour fields: not trusted
        Put16(v, 1);
        // The entry's bit count is 0 as well, so size and depth can only be learned from each
        // image's own header.
        Put16(v, 0);
        Put32(v, static_cast<uint32_t>(images[i].size()));
        Put32(v, i < offsetFix.size() && offsetFix[i] ? offsetFix[i] : offset);
        // Advances by the true size even where the offset was overridden, so that later entries
        // still point at their images.
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const auto& img : images) v.insert(v.end(), img.begin(), img.end());
    return v;
}

const std::vector<std::array<uint8_t, 3>> kPalette = {
    {0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// The top row of the colour version is red, green, blue. The mask hides the middle pixel of the
// top row and the right one of the bottom row; hidden pixels keep their colour, and the cases
// expect it back with alpha 0.
Bmp Paletted(int bits) {
    Bmp b;
    b.w = 3;
    b.h = 2;
    b.bits = bits;
    b.palette = {kPalette.begin(), kPalette.begin() + (bits == 1 ? 2 : 5)};
    b.pixels = bits == 1 ? std::vector<uint32_t>{1, 0, 1, 0, 0, 1}
                         : std::vector<uint32_t>{2, 3, 4, 1, 0, 2};
    b.mask = {0, 1, 0, 0, 0, 1};
    return b;
}

// The same 3x2 8-bit image with palette entry 2 (the top-left pixel) changed.
Bmp PalettedRecoloured(std::array<uint8_t, 3> colour) {
    // Entry 2 is also the bottom right pixel, so both change. Size and depth stay equal to
    // Paletted(8), which leaves the directory order as the only way to tell the two images apart.
    Bmp b = Paletted(8);
    b.palette[2] = colour;
    return b;
}

// A square of one colour (0xRRGGBB) without transparency.
Bmp Solid(int side, int bits, uint32_t colour) {
    Bmp b;
    b.w = side;
    b.h = side;
    b.bits = bits;
    b.pixels.assign(static_cast<size_t>(side * side), colour);
    return b;
}

// The size is fixed at 2x2, so pixels needs four values, top row first, and mask four or none.
Bmp Direct(int bits, std::vector<uint32_t> pixels, std::vector<uint8_t> mask = {}) {
    Bmp b;
    b.w = 2;
    b.h = 2;
    b.bits = bits;
    b.pixels = std::move(pixels);
    b.mask = std::move(mask);
    return b;
}

struct PixelCheck {
    int x, top;
    uint8_t r, g, b, a;
};

// depth is that of the decoded picture, not of the icon image: images of 32 bits are expected to
// come out as 24.
struct GoodCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int width, height, depth;
    std::vector<PixelCheck> pixels;
};

class IcoGood : public testing::TestWithParam<GoodCase> {};

TEST_P(IcoGood, DecodesChosenImage) {
    const GoodCase& c = GetParam();
    ASSERT_FALSE(c.bytes.empty());
    VtMemFile stream(c.bytes);
    VtImageICO img;
    ASSERT_TRUE(img.Decode(stream)) << img.LastErrorText();
    EXPECT_EQ(img.GetWidth(), c.width);
    EXPECT_EQ(img.GetHeight(), c.height);
    EXPECT_EQ(img.GetBitDepth(), c.depth);
    EXPECT_EQ(img.GetFormatCode(), kFormatICO);
    // A successful decode leaves the frame count at 0, while the refused cases expect the number
    // of images once the directory could be read.
    EXPECT_EQ(img.settings.frameCount, 0u);
    for (const PixelCheck& p : c.pixels) {
        // Stored rows run bottom up, so top row 0 of a picture two rows high is y 1. RGBQUAD lists
        // blue before red, hence the exchanged order of the expected values.
        EXPECT_EQ(img.GetPixelRGB(p.x, c.height - 1 - p.top, true), (RGBQUAD{p.b, p.g, p.r, p.a}))
            << p.x << "," << p.top;
    }
}

// The lambda at the end makes name the test's suffix, so names must be unique in the table and
// hold only letters, digits and underscores. In LargestThenDeepest the images have 4, 6, 6 and 6
// pixels: the 32-bit one loses on size, then 8 bits win over 1 and 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, IcoGood,
    testing::Values(
        // 16x16 and 32x32 images of 32 bits: the larger one is chosen.
        GoodCase{"Fixture32Bit",
                 ReadFixture("multi.ico"),
                 32,
                 32,
                 24,
                 {{0, 0, 255, 0, 0, 255}, {16, 16, 255, 0, 255, 255}, {0, 31, 10, 20, 30, 255}}},
        GoodCase{"OneBitWithMask",
                 Ico({Paletted(1).Bytes()}),
                 3,
                 2,
                 1,
                 {{0, 0, 255, 255, 255, 255}, {1, 0, 0, 0, 0, 0}, {2, 1, 255, 255, 255, 0}}},
        GoodCase{"FourBitWithMask",
                 Ico({Paletted(4).Bytes()}),
                 3,
                 2,
                 4,
                 {{0, 0, 255, 0, 0, 255},
                  {1, 0, 0, 255, 0, 0},
                  {2, 0, 0, 0, 255, 255},
                  {0, 1, 255, 255, 255, 255},
                  {2, 1, 255, 0, 0, 0}}},
        GoodCase{"EightBitWithMask",
                 Ico({Paletted(8).Bytes()}),
                 3,
                 2,
                 8,
                 {{0, 0, 255, 0, 0, 255}, {1, 0, 0, 255, 0, 0}, {1, 1, 0, 0, 0, 255}}},
        GoodCase{"TwentyFourBitWithMask",
                 Ico({Direct(24, {0x102030, 0x405060, 0x708090, 0xA0B0C0}, {1, 0, 0, 1}).Bytes()}),
                 2,
                 2,
                 24,
                 {{0, 0, 0x10, 0x20, 0x30, 0},
                  {1, 0, 0x40, 0x50, 0x60, 255},
                  {1, 1, 0xA0, 0xB0, 0xC0, 0}}},
        GoodCase{"ThirtyTwoBitAlpha",
                 Ico({Direct(32, {0xFF102030, 0x80405060, 0x00708090, 0x11A0B0C0}, {1, 1, 1, 1})
                          .Bytes()}),
                 2,
                 2,
                 24,
                 {{0, 0, 0x10, 0x20, 0x30, 255},
                  {1, 0, 0x40, 0x50, 0x60, 0x80},
                  {0, 1, 0x70, 0x80, 0x90, 0},
                  {1, 1, 0xA0, 0xB0, 0xC0, 0x11}}},
        // Every alpha byte 0: the AND mask decides.
        GoodCase{"ThirtyTwoBitZeroAlphaUsesMask",
                 Ico({Direct(32, {0x102030, 0x405060, 0x708090, 0xA0B0C0}, {0, 1, 0, 0}).Bytes()}),
                 2,
                 2,
                 24,
                 {{0, 0, 0x10, 0x20, 0x30, 255}, {1, 0, 0x40, 0x50, 0x60, 0}}},
        GoodCase{"Cursor", Ico({Paletted(4).Bytes()}, 2), 3, 2, 4, {{0, 0, 255, 0, 0, 255}}},
        // 2x2 of 32 bits, 3x2 of 1 bit, 3x2 of 8 bits: largest, then deepest.
        GoodCase{"LargestThenDeepest",
                 Ico({Direct(32, {1, 2, 3, 4}).Bytes(), Paletted(1).Bytes(), Paletted(8).Bytes(),
                      Paletted(4).Bytes()}),
                 3,
                 2,
                 8,
                 {{0, 0, 255, 0, 0, 255}}},
        // Same size and depth: the first in the directory wins.
        GoodCase{"EqualImagesFirstWins",
                 Ico({Paletted(8).Bytes(), PalettedRecoloured({1, 2, 3}).Bytes()}),
                 3,
                 2,
                 8,
                 {{0, 0, 255, 0, 0, 255}}},
        // The larger image's offset points past the end: it is passed over.
        GoodCase{"UnreadableImageSkipped",
                 Ico({Paletted(8).Bytes(), Solid(4, 24, 0x123456).Bytes()}, 1, {0, 100000}),
                 3,
                 2,
                 8,
                 {{2, 0, 0, 0, 255, 255}}},
        // A 256x256 PNG image next to a 16x16 bitmap: the PNG one is read by the
        // PNG decoder.
        GoodCase{
            "PngImage",
            ReadFixture("withpng.ico"),
            256,
            256,
            8,
            {{0, 0, 255, 0, 0, 255}, {100, 0, 0, 255, 0, 255}, {255, 255, 200, 100, 50, 255}}}),
    [](const auto& tp) { return std::string(tp.param.name); });

// frames is the image count of a directory that could be read whole, otherwise 0: DirectoryCut
// declares two images and still expects 0.
struct BadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t frames;
    const char* message;
};

class IcoRefused : public testing::TestWithParam<BadCase> {};

TEST_P(IcoRefused, FailsWithMessageAndFrameCount) {
    const BadCase& c = GetParam();
    VtMemFile stream(c.bytes);
    VtImage img;
    // Message and frame count are read from the caller's plain VtImage, so this also covers their
    // way back from the format's own decoder.
    EXPECT_FALSE(Decode(img, &stream, kFormatICO));
    EXPECT_STREQ(img.LastErrorText(), c.message);
    EXPECT_FALSE(img.HasPixels());
    EXPECT_EQ(img.settings.frameCount, c.frames);
}

// drop must not exceed the size, or the subtraction wraps. PixelsCut takes the 8 mask bytes and
// the last colour row, 12 bytes in all; MaskCut takes 3 bytes of the last mask row.
std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t drop) {
    v.resize(v.size() - drop);
    return v;
}

// DirectoryCut keeps 30 of the 38 bytes that header and two entries need, so half of the second
// entry, which starts at 22, is there.
std::vector<uint8_t> Head(std::vector<uint8_t> v, size_t keep) {
    v.resize(keep);
    return v;
}

// v with the 32-bit little-endian field at `at` replaced.
std::vector<uint8_t> Patched(std::vector<uint8_t> v, size_t at, uint32_t value) {
    // Overwrites in place, so at + 3 must lie inside v and the other bytes keep their positions.
    for (size_t k = 0; k < 4; ++k) v[at + k] = static_cast<uint8_t>(value >> (8 * k));
    return v;
}

// Offsets in a one-image file: the directory entry's size field, and the
// image's info header.
constexpr size_t kEntrySize = 6 + 8;
// Width, doubled height and compression follow at kImage + 4, + 8 and + 16. HugeDimensions fills
// the first two with values whose product does not fit into 32 bits.
constexpr size_t kImage = 6 + 16;

// The 2x2 image of 24 bits then has 40 + 16 = 56 bytes, where 64 are needed with its two mask
// rows.
std::vector<uint8_t> WithoutMask(Bmp b) {
    b.withMask = false;
    return b.Bytes();
}

// A PNG stream whose IHDR chunk has a wrong CRC and no chunk after it.
const std::vector<uint8_t> kBrokenPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,  //
                                         0,    0,   0,   13,  'I',  'H',  'D',  'R',   //
                                         0,    0,   0,   4,   0,    0,    0,    4,     //
                                         8,    2,   0,   0,   0,    1,    2,    3,    4};

// Added entries are black and really present in the bytes. With n = 300 the image is therefore
// complete, and only the 256 colours that 8 bits can address are exceeded.
Bmp WithPaletteSize(uint32_t n) {
    Bmp b = Paletted(8);
    b.palette.resize(n);
    return b;
}

// Two kinds of shortage get different messages. An entry that reaches past the end of the file, as
// in PixelsCut, leaves no readable image. An entry inside the file but too small for its image, 60
// bytes for 76 in EntrySmallerThanImage, is chosen first and refused afterwards.
INSTANTIATE_TEST_SUITE_P(
    Cases, IcoRefused,
    testing::Values(
        BadCase{"Empty", {}, 0, "Not an ICO file"},
        BadCase{"ForeignStream",
                {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0},
                0,
                "Not an ICO file"},
        BadCase{"TypeThree", {0, 0, 3, 0, 1, 0}, 0, "Not an ICO file"},
        BadCase{"NoImages", {0, 0, 1, 0, 0, 0}, 0, "ICO file has no images"},
        // The file ends inside the second directory entry.
        BadCase{"DirectoryCut", Head(Ico({Paletted(1).Bytes(), Paletted(1).Bytes()}), 30), 0,
                "ICO directory is cut short"},
        BadCase{"DirectoryLongerThanFile",
                {0, 0, 1, 0, 0xFF, 0xFF, 0, 0, 0, 0},
                0,
                "ICO directory is cut short"},
        BadCase{"NoReadableImage", Ico({Paletted(1).Bytes()}, 1, {5000}), 1,
                "ICO file has no readable image"},
        BadCase{"PixelsCut", Cut(Ico({Paletted(8).Bytes()}), 12), 1,
                "ICO file has no readable image"},
        BadCase{"MaskCut", Cut(Ico({Paletted(4).Bytes()}), 3), 1, "ICO file has no readable image"},
        // The chosen image is refused: the smaller one is not tried instead.
        BadCase{"PaletteOf300", Ico({WithPaletteSize(300).Bytes(), Paletted(1).Bytes()}), 2,
                "ICO image has 300 palette entries for 8 bits per pixel"},
        // The header needs more bytes than the directory gives the image.
        BadCase{"EntrySmallerThanImage", Patched(Ico({Paletted(8).Bytes()}), kEntrySize, 60), 1,
                "ICO image needs more bytes than its directory entry holds"},
        BadCase{"HugeDimensions",
                Patched(Patched(Ico({Direct(32, {1, 2, 3, 4}).Bytes()}), kImage + 4, 0x7FFFFFFF),
                        kImage + 8, 0x7FFFFFFE),
                1, "ICO image needs more bytes than its directory entry holds"},
        // The PNG image goes on past its entry's size: its decoder sees only the
        // entry's bytes.
        BadCase{"PngLongerThanEntry", Patched(ReadFixture("withpng.ico"), kEntrySize, 300), 2,
                "Read Error"},
        BadCase{"RunLengthCompression", Patched(Ico({Paletted(8).Bytes()}), kImage + 16, 1), 1,
                "ICO image compression 1 not supported"},
        BadCase{"BrokenPngImage", Ico({kBrokenPng}), 1, "IHDR: CRC error"},
        // A bitmap image needs its AND mask, also at 24 bits.
        BadCase{"MaskMissing", Ico({WithoutMask(Direct(24, {1, 2, 3, 4}))}), 1,
                "ICO image needs more bytes than its directory entry holds"}),
    [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace vt
