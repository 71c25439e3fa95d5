// The JPEG 2000 decoder (JP2 files and code streams) and the family of format
// codes it heads. The pictures are described in FamilyPictures.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/FamilyPictures.h"
#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "decode/VtImageJAS.h"
#include "image/VtImage.h"

namespace vt {
namespace {

using test::Bytes;
using test::DecodeCase;
using test::kColourPixels;
using test::kGreyPixels;
using test::ReadFixture;
using test::RefuseCase;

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
    };
}

class JasDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(JasDecode, DecodesThroughEveryFamilyCodeAndByDetection) {
    test::ExpectDecodesThroughEveryFamilyCode(GetParam());
}

TEST_P(JasDecode, SizeOnlyModeGivesSizeWithoutPixels) {
    test::ExpectSizeOnly<VtImageJAS>(GetParam());
}

TEST_P(JasDecode, StopRequestCancels) {
    test::ExpectStopRequestCancels<VtImageJAS>(GetParam());
}

TEST_P(JasDecode, TruncatedStreamsFailCleanly) {
    test::ExpectTruncatedStreamsFailCleanly<VtImageJAS>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pictures, JasDecode, testing::ValuesIn(DecodeCases()), test::CaseName());

// Streams that no class of the family reads get the family's message under
// every one of its codes.
class FamilyRefuse : public testing::TestWithParam<RefuseCase> {};

TEST_P(FamilyRefuse, RefusesWithMessageUnderEveryCode) {
    for (const uint32_t code : {kFormatJP2, kFormatJPC, kFormatPGX, kFormatPNM, kFormatRAS}) {
        SCOPED_TRACE(code);
        test::ExpectRefused(GetParam(), code);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FamilyRefuse,
    testing::Values(RefuseCase{"Empty", "", "Not a JPEG 2000, PGX, PNM or Sun raster file"},
                    RefuseCase{"Gif", "GIF89a\x01\x00\x01\x00", "Not a JPEG 2000"},
                    RefuseCase{"Bmp", "BM\x3a\0\0\0\0\0\0\0\x36\0\0\0", "JPEG 2000 family: BMP"},
                    RefuseCase{"Mif", "MIF\nbegin", "JPEG 2000 family: MIF"}),
    test::CaseName());

class JasRefuse : public testing::TestWithParam<RefuseCase> {};

TEST_P(JasRefuse, RefusesWithMessage) {
    test::ExpectRefused(GetParam(), kFormatJPC);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, JasRefuse,
    testing::Values(
        // A code stream whose size marker claims a huge picture.
        RefuseCase{"CodeStreamTooLarge",
                   std::string("\xff\x4f\xff\x51\x00\x29\x00\x00"
                               "\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                               "\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"
                               "\x00\x00\x00\x01\x07\x01\x01",
                               45),
                   "JPEG 2000"}),
    test::CaseName());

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
            // A size-only read refuses it as well, with the same message.
            VtMemFile again(bytes);
            VtImageJAS sizeOnly;
            sizeOnly.RequestSizeOnly();
            EXPECT_FALSE(sizeOnly.Decode(again));
            EXPECT_STREQ(sizeOnly.LastErrorText(), c.message);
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
    ASSERT_TRUE(stream.Seek(4, SeekOrigin::kStart));
    VtImageJAS decoder;
    ASSERT_TRUE(decoder.Decode(stream)) << decoder.LastErrorText();
    EXPECT_EQ(decoder.GetWidth(), 5);
    EXPECT_EQ(decoder.GetFormatCode(), kFormatJP2);
}

// A family code chooses its member from the bytes at the stream's position.
TEST(JasDecoder, FamilyCodeChoosesFromCurrentPosition) {
    const std::vector<uint8_t> bytes = Bytes("MIF\nP6 1 1 255\n\x01\x02\x03");
    VtMemFile stream(bytes);
    ASSERT_TRUE(stream.Seek(4, SeekOrigin::kStart));
    VtImage image;
    ASSERT_TRUE(Decode(image, &stream, kFormatJP2)) << image.LastErrorText();
    EXPECT_EQ(image.GetFormatCode(), kFormatPNM);
    EXPECT_EQ(image.GetPixelRGB(0, 0, false).rgbBlue, 3);
}

}  // namespace
}  // namespace vt
