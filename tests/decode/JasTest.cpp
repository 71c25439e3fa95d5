// The JPEG 2000 family decoder: JP2 files and code streams, and its PGX, PNM
// and Sun raster readers. Fixtures were made with opj_compress, opj_decompress,
// pnmtorast and ImageMagick from one 5 x 3 picture:
//   top row     red, green, blue, white, black
//   middle row  (10,20,30) (40,50,60) (70,80,90) (100,110,120) (130,140,150)
//   bottom row  greys 0, 64, 128, 192, 255
// and from a 5 x 3 grey picture 0, 17, ... 255 (row by row).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "decode/VtImageJAS.h"
#include "image/VtImage.h"

namespace vt {
namespace {

std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::ifstream in(std::string(VT_FIXTURE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// One pixel to check, counted from the top left.
struct Pixel {
    int x;
    int yFromTop;
    uint8_t r, g, b;
    int alpha = -1;  // -1: no alpha plane expected
};

struct DecodeCase {
    const char* name;
    std::string fixture;  // file under the fixture directory, or empty
    std::string bytes;    // the stream itself when fixture is empty
    uint32_t formatCode;  // expected after decoding
    int width;
    int height;
    int depth;
    bool alpha;
    std::vector<Pixel> pixels;
};

std::vector<uint8_t> CaseBytes(const DecodeCase& c) {
    return c.fixture.empty() ? Bytes(c.bytes) : ReadFixture(c.fixture);
}

void ExpectPicture(const VtImage& image, const DecodeCase& c) {
    EXPECT_EQ(image.GetWidth(), c.width);
    EXPECT_EQ(image.GetHeight(), c.height);
    EXPECT_EQ(image.GetBitDepth(), c.depth);
    EXPECT_EQ(image.GetFormatCode(), c.formatCode);
    EXPECT_EQ(image.HasAlphaPlane(), c.alpha);
    if (c.depth <= 8) {
        EXPECT_EQ(image.dibHeader.biClrUsed, 1u << c.depth);
    }
    for (const Pixel& p : c.pixels) {
        const int y = image.GetHeight() - 1 - p.yFromTop;
        const RGBQUAD q = image.GetPixelRGB(p.x, y, false);
        EXPECT_EQ(q.rgbRed, p.r) << "at " << p.x << "," << p.yFromTop;
        EXPECT_EQ(q.rgbGreen, p.g) << "at " << p.x << "," << p.yFromTop;
        EXPECT_EQ(q.rgbBlue, p.b) << "at " << p.x << "," << p.yFromTop;
        if (p.alpha >= 0) {
            EXPECT_EQ(image.AlphaAt(p.x, y), p.alpha) << "at " << p.x;
        }
    }
}

// Pixels of the 5 x 3 colour picture.
const std::vector<Pixel> kColourPixels = {
    {0, 0, 255, 0, 0},     {1, 0, 0, 255, 0},  {2, 0, 0, 0, 255},
    {3, 0, 255, 255, 255}, {4, 0, 0, 0, 0},    {0, 1, 10, 20, 30},
    {4, 1, 130, 140, 150}, {1, 2, 64, 64, 64}, {4, 2, 255, 255, 255},
};
const std::vector<Pixel> kGreyPixels = {
    {0, 0, 0, 0, 0}, {1, 0, 17, 17, 17}, {0, 1, 85, 85, 85}, {4, 2, 255, 255, 255}};

// A 16-bit grey map: 0, 0x1234, 0xffff, 0x8080 / 0x7f7f.
const std::string kPgm16 = std::string("P5\n# sixteen bits\n2 2\n65535\n") +
                           std::string("\x00\x00\x12\x34\xff\xff\x80\x80", 8);

std::vector<DecodeCase> DecodeCases() {
    return {
        {"Jp2Colour", "jp2/rgb.jp2", "", kFormatJP2, 5, 3, 24, false, kColourPixels},
        {"CodeStreamColour", "jp2/rgb.j2k", "", kFormatJPC, 5, 3, 24, false, kColourPixels},
        {"CodeStreamGrey", "jp2/grey.j2k", "", kFormatJPC, 5, 3, 8, false, kGreyPixels},
        {"Jp2Grey16BitScaled",
         "jp2/grey16.jp2",
         "",
         kFormatJP2,
         5,
         3,
         8,
         false,
         {{0, 0, 0, 0, 0}, {1, 0, 18, 18, 18}, {2, 0, 34, 34, 34}, {4, 2, 255, 255, 255}}},
        {"Jp2FourthComponentIsAlpha",
         "jp2/rgba.jp2",
         "",
         kFormatJP2,
         5,
         3,
         24,
         true,
         // (colours as the encoder stored them: it changed the translucent ones)
         {{0, 0, 255, 0, 0, 0},
          {1, 0, 0, 255, 0, 64},
          {2, 0, 0, 0, 255, 128},
          {4, 0, 0, 0, 0, 255},
          {1, 1, 4, 7, 11, 64}}},
        // Components sampled every second grid point: the picture is the grid.
        {"CodeStreamSubsampled",
         "jp2/sub.j2k",
         "",
         kFormatJPC,
         9,
         5,
         24,
         false,
         {{0, 0, 255, 0, 0}, {1, 0, 255, 0, 0}, {2, 0, 0, 255, 0}, {8, 4, 255, 255, 255}}},
        {"PgxFromCodec", "pgx/grey.pgx", "", kFormatPGX, 5, 3, 8, false, kGreyPixels},
        {"PgxSignedLittleEndian16",
         "",
         std::string("PG LM -12 3 1\n", 14) + std::string("\x00\x08\xff\x07\x00\x00", 6),
         kFormatPGX,
         3,
         1,
         8,
         false,
         // -2048 -> 0, 2047 -> 255, 0 -> 2048 of 4095 -> 128
         {{0, 0, 0, 0, 0}, {1, 0, 255, 255, 255}, {2, 0, 128, 128, 128}}},
        {"PgxBigEndian4Bit",
         "",
         std::string("PG ML +4 2 1\n\x0f\x05", 15),
         kFormatPGX,
         2,
         1,
         8,
         false,
         {{0, 0, 255, 255, 255}, {1, 0, 85, 85, 85}}},
        {"PlainBitmap",
         "",
         "P1\n# comment\n3 2\n1 0 1\n010",
         kFormatPNM,
         3,
         2,
         1,
         false,
         {{0, 0, 0, 0, 0}, {1, 0, 255, 255, 255}, {1, 1, 0, 0, 0}, {2, 1, 255, 255, 255}}},
        {"PlainGreyMax15",
         "",
         "P2 2 2 15  0 15\n 5 # mid\n 20",
         kFormatPNM,
         2,
         2,
         8,
         false,
         // 5 of 15 -> 85; 20 is above maxval and counts as 15
         {{0, 0, 0, 0, 0}, {1, 0, 255, 255, 255}, {0, 1, 85, 85, 85}, {1, 1, 255, 255, 255}}},
        {"PlainPixmap",
         "",
         "P3\n2 1\n255\n255 0 0  1 2 3\n",
         kFormatPNM,
         2,
         1,
         24,
         false,
         {{0, 0, 255, 0, 0}, {1, 0, 1, 2, 3}}},
        {"RawBitmapTenWide",
         "",
         std::string("P4\n10 2\n\xaa\x40\x00\xff", 12),
         kFormatPNM,
         10,
         2,
         1,
         false,
         {{0, 0, 0, 0, 0},
          {1, 0, 255, 255, 255},
          {9, 0, 0, 0, 0},
          {7, 1, 255, 255, 255},
          {8, 1, 0, 0, 0}}},
        {"RawGreySixteenBit",
         "",
         kPgm16,
         kFormatPNM,
         2,
         2,
         8,
         false,
         {{0, 0, 0, 0, 0}, {1, 0, 18, 18, 18}, {0, 1, 255, 255, 255}, {1, 1, 128, 128, 128}}},
        {"RawPixmap",
         "",
         std::string("P6 2 1 255\n\x01\x02\x03\xfe\xfd\xfc", 17),
         kFormatPNM,
         2,
         1,
         24,
         false,
         {{0, 0, 1, 2, 3}, {1, 0, 254, 253, 252}}},
        {"RawPixmapSixteenBit",
         "",
         std::string("P6 1 1 65535\n\xff\xff\x00\x00\x80\x00", 19),
         kFormatPNM,
         1,
         1,
         24,
         false,
         {{0, 0, 255, 0, 128}}},
        {"SunByteEncodedMapped", "ras/rgb_rle.ras", "", kFormatRAS, 5, 3, 8, false, kColourPixels},
        {"SunStandardGrey", "ras/grey_std.ras", "", kFormatRAS, 5, 3, 8, false, kGreyPixels},
        {"SunRgb24", "ras/rgb_im.ras", "", kFormatRAS, 5, 3, 24, false, kColourPixels},
        // The first byte of a 32-bit pixel is padding, whatever its value.
        {"SunRgb32", "ras/rgba_im.ras", "", kFormatRAS, 5, 3, 24, false, kColourPixels},
        {"SunBitmap",
         "ras/bits.ras",
         "",
         kFormatRAS,
         10,
         2,
         1,
         false,
         {{0, 0, 0, 0, 0}, {1, 0, 255, 255, 255}, {4, 1, 255, 255, 255}, {5, 1, 0, 0, 0}}},
        // Standard type, depth 24: blue, green, red; rows padded to 16 bits.
        {"SunStandardBgr24",
         "",
         std::string("\x59\xa6\x6a\x95\0\0\0\x01\0\0\0\x02\0\0\0\x18"
                     "\0\0\0\x08\0\0\0\x01\0\0\0\0\0\0\0\0"
                     "\x03\x02\x01\x00\x06\x05\x04\x00",
                     40),
         kFormatRAS,
         1,
         2,
         24,
         false,
         {{0, 0, 1, 2, 3}, {0, 1, 4, 5, 6}}},
    };
}

class JasDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(JasDecode, DecodesThroughItsOwnCodeAndByDetection) {
    const DecodeCase& c = GetParam();
    const std::vector<uint8_t> bytes = CaseBytes(c);
    for (const uint32_t code : {kFormatJP2, kFormatRAS, kFormatUnknown}) {
        SCOPED_TRACE(code);
        VtMemFile stream(bytes);
        VtImage image;
        ASSERT_TRUE(Decode(image, &stream, code)) << image.LastErrorText();
        ExpectPicture(image, c);
    }
}

TEST_P(JasDecode, SizeOnlyModeGivesSizeWithoutPixels) {
    const DecodeCase& c = GetParam();
    const std::vector<uint8_t> bytes = CaseBytes(c);
    VtMemFile stream(bytes);
    VtImageJAS decoder;
    decoder.SetStopRequest(-1);
    ASSERT_TRUE(decoder.Decode(stream)) << decoder.LastErrorText();
    EXPECT_FALSE(decoder.HasPixels());
    EXPECT_EQ(decoder.GetWidth(), c.width);
    EXPECT_EQ(decoder.GetHeight(), c.height);
    EXPECT_EQ(decoder.GetBitDepth(), c.depth);
    EXPECT_EQ(decoder.GetFormatCode(), c.formatCode);
}

TEST_P(JasDecode, StopRequestCancels) {
    const DecodeCase& c = GetParam();
    const std::vector<uint8_t> bytes = CaseBytes(c);
    VtMemFile stream(bytes);
    VtImageJAS decoder;
    decoder.SetStopRequest(1);
    EXPECT_FALSE(decoder.Decode(stream));
    EXPECT_STREQ(decoder.LastErrorText(), "Cancelled");
}

// Every prefix of a picture is refused with a message, or (when only the
// padding of the last row is missing) still gives the full picture; never a
// crash or an overread.
TEST_P(JasDecode, TruncatedStreamsFailCleanly) {
    const DecodeCase& c = GetParam();
    const std::vector<uint8_t> bytes = CaseBytes(c);
    for (size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        VtMemFile stream(cut);
        VtImageJAS decoder;
        if (decoder.Decode(stream)) {
            EXPECT_GE(n + 2, bytes.size());
            EXPECT_EQ(decoder.GetWidth(), c.width);
        } else {
            EXPECT_STRNE(decoder.LastErrorText(), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, JasDecode, testing::ValuesIn(DecodeCases()),
                         [](const testing::TestParamInfo<DecodeCase>& i) { return i.param.name; });

struct RefuseCase {
    const char* name;
    std::string bytes;
    const char* message;  // expected start of lastError
};

class JasRefuse : public testing::TestWithParam<RefuseCase> {};

TEST_P(JasRefuse, RefusesWithMessage) {
    const RefuseCase& c = GetParam();
    const std::vector<uint8_t> bytes = Bytes(c.bytes);
    VtMemFile stream(bytes);
    VtImage image;
    EXPECT_FALSE(Decode(image, &stream, kFormatPNM));
    EXPECT_EQ(std::string(image.LastErrorText()).rfind(c.message, 0), 0u) << image.LastErrorText();
    EXPECT_FALSE(image.HasPixels());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, JasRefuse,
    testing::Values(
        RefuseCase{"Empty", "", "Not a JPEG 2000, PGX, PNM or Sun raster file"},
        RefuseCase{"Gif", "GIF89a\x01\x00\x01\x00", "Not a JPEG 2000"},
        RefuseCase{"Bmp", "BM\x3a\0\0\0\0\0\0\0\x36\0\0\0", "JPEG 2000 family: BMP"},
        RefuseCase{"Mif", "MIF\nbegin", "JPEG 2000 family: MIF"},
        RefuseCase{"PnmZeroWidth", "P5 0 3 255\n", "PNM: bad header"},
        RefuseCase{"PnmMaxvalTooLarge", "P5 1 1 65536\n\x01", "PNM: bad header"},
        RefuseCase{"PnmMaxvalZero", "P2 1 1 0\n0", "PNM: bad header"},
        RefuseCase{"PnmWidthOverflow", "P5 99999999999 1 255\n", "PNM: bad header"},
        RefuseCase{"PnmNoSpaceAfterMaxval", "P5 1 1 255x", "PNM: bad header"},
        RefuseCase{"PnmBadPlainDigit", "P1 2 1 1 2", "PNM: truncated or bad data"},
        RefuseCase{"PnmTooLarge", "P6 100000 100000 255\n", "VTIMAGE_MAX_MEMORY exceeded"},
        RefuseCase{"PgxDepthTooLarge", "PG ML +17 1 1\n\0\0\0", "PGX: unsupported sample depth"},
        RefuseCase{"PgxBadEndian", "PG XY +8 1 1\n\0", "PGX: bad byte order mark"},
        RefuseCase{"PgxZeroHeight", "PG ML +8 1 0\n", "PGX: bad size"},
        RefuseCase{"PgxTooLarge", "PG ML +8 70000 70000\n", "VTIMAGE_MAX_MEMORY exceeded"},
        RefuseCase{"SunDepth4",
                   std::string("\x59\xa6\x6a\x95\0\0\0\x01\0\0\0\x01\0\0\0\x04"
                               "\0\0\0\x02\0\0\0\x01\0\0\0\0\0\0\0\0\0\0",
                               34),
                   "Sun raster: unsupported depth"},
        RefuseCase{"SunTypeTiff",
                   std::string("\x59\xa6\x6a\x95\0\0\0\x01\0\0\0\x01\0\0\0\x08"
                               "\0\0\0\x02\0\0\0\x04\0\0\0\0\0\0\0\0\0\0",
                               34),
                   "Sun raster: unsupported type"},
        RefuseCase{"SunMapTooLong",
                   std::string("\x59\xa6\x6a\x95\0\0\0\x01\0\0\0\x01\0\0\0\x08"
                               "\0\0\0\x02\0\0\0\x01\0\0\0\x01\0\0\x03\x03",
                               32),
                   "Sun raster: bad colour map length"},
        RefuseCase{"SunTooLarge",
                   std::string("\x59\xa6\x6a\x95\0\x01\0\0\0\x01\0\0\0\0\0\x18"
                               "\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\0",
                               32),
                   "VTIMAGE_MAX_MEMORY exceeded"},
        RefuseCase{"SunRunPastEnd",
                   std::string("\x59\xa6\x6a\x95\0\0\0\x02\0\0\0\x01\0\0\0\x08"
                               "\0\0\0\x03\0\0\0\x02\0\0\0\0\0\0\0\0\x80\x05",
                               34),
                   "Sun raster: truncated data"},
        // A code stream whose size marker claims a huge picture.
        RefuseCase{"CodeStreamTooLarge",
                   std::string("\xff\x4f\xff\x51\x00\x29\x00\x00"
                               "\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                               "\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"
                               "\x00\x00\x00\x01\x07\x01\x01",
                               45),
                   "JPEG 2000"}),
    [](const testing::TestParamInfo<RefuseCase>& i) { return i.param.name; });

// A code stream of a flat picture: one tile, five decomposition levels, one
// layer, and every packet empty (one zero byte each).
std::vector<uint8_t> FlatCodeStream(uint32_t width, uint32_t height, uint16_t components) {
    std::vector<uint8_t> out = {0xff, 0x4f};
    auto put16 = [&out](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    };
    auto put32 = [&put16](uint32_t v) {
        put16(v >> 16);
        put16(v & 0xffff);
    };
    put16(0xff51);  // image and tile size
    put16(38 + 3u * components);
    put16(0);
    for (const uint32_t v : {width, height, 0u, 0u, width, height, 0u, 0u}) put32(v);
    put16(components);
    for (uint16_t c = 0; c < components; ++c) out.insert(out.end(), {7, 1, 1});
    put16(0xff52);  // coding style: 1 layer, 5 levels, 64 x 64 blocks, reversible
    put16(12);
    out.insert(out.end(), {0, 0, 0, 1, 0, 5, 4, 4, 0, 1});
    put16(0xff5c);  // no quantisation
    put16(19);
    out.insert(out.end(), 17, 0x40);
    const uint32_t packets = 6u * components;
    put16(0xff90);  // tile part
    put16(10);
    put16(0);
    put32(14 + packets);
    out.insert(out.end(), {0, 1});
    put16(0xff93);
    out.insert(out.end(), packets, 0);
    put16(0xffd9);
    return out;
}

// A header may declare a picture far larger than its code stream could
// describe; the library would spend seconds on it. Up to a million samples any
// stream is decoded, beyond that one byte must come with every 1024 samples.
TEST(JasDecoder, CodeStreamMustBeLongEnoughForItsPicture) {
    struct Case {
        uint32_t width, height;
        uint16_t components;
        const char* message;  // nullptr: decodes
    };
    const Case cases[] = {
        {1024, 1024, 1, nullptr},
        {1024, 1025, 1, "JPEG 2000: 102 bytes are too few for a 1024 x 1025 picture"},
        {16000, 16000, 1, "JPEG 2000: 102 bytes are too few for a 16000 x 16000 picture"},
        {600, 600, 3, "JPEG 2000: 120 bytes are too few for a 600 x 600 picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::vector<uint8_t> bytes = FlatCodeStream(c.width, c.height, c.components);
        VtMemFile stream(bytes);
        VtImageJAS decoder;
        const bool ok = decoder.Decode(stream);
        if (c.message) {
            EXPECT_FALSE(ok);
            EXPECT_STREQ(decoder.LastErrorText(), c.message);
            EXPECT_FALSE(decoder.HasPixels());
        } else {
            ASSERT_TRUE(ok) << decoder.LastErrorText();
            EXPECT_EQ(decoder.GetWidth(), static_cast<int>(c.width));
            EXPECT_EQ(decoder.GetPixelRGB(0, 0, false).rgbRed, 128);
        }
    }
}

TEST(JasDecoder, ConstructedWithFormatCodeZero) {
    VtImageJAS decoder;
    EXPECT_EQ(decoder.GetFormatCode(), 0u);
}

// A damaged code stream inside a JP2 file fails with the library's message.
TEST(JasDecoder, CorruptCodeStreamFailsWithLibraryMessage) {
    std::vector<uint8_t> bytes = ReadFixture("jp2/rgb.jp2");
    ASSERT_GT(bytes.size(), 200u);
    for (size_t i = bytes.size() - 120; i < bytes.size() - 2; ++i) bytes[i] = 0xff;
    VtMemFile stream(bytes);
    VtImageJAS decoder;
    EXPECT_FALSE(decoder.Decode(stream));
    EXPECT_EQ(std::string(decoder.LastErrorText()).rfind("JPEG 2000: ", 0), 0u)
        << decoder.LastErrorText();
}

// The decoder reads from the stream's current position.
TEST(JasDecoder, ReadsFromCurrentPosition) {
    std::vector<uint8_t> bytes = Bytes("junk");
    const std::vector<uint8_t> jp2 = ReadFixture("jp2/rgb.jp2");
    bytes.insert(bytes.end(), jp2.begin(), jp2.end());
    VtMemFile stream(bytes);
    ASSERT_TRUE(stream.Seek(4, 0));
    VtImageJAS decoder;
    ASSERT_TRUE(decoder.Decode(stream)) << decoder.LastErrorText();
    EXPECT_EQ(decoder.GetWidth(), 5);
    EXPECT_EQ(decoder.GetFormatCode(), kFormatJP2);
}

}  // namespace
}  // namespace vt
