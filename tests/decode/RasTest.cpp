// The Sun raster decoder (FamilyPictures.h describes the fixtures and has the
// checks every class of the family goes through).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/FamilyPictures.h"
#include "decode/VtImageRAS.h"
#include "image/VtImage.h"

namespace vt {
namespace {

using test::DecodeCase;
using test::kColourPixels;
using test::kGreyPixels;
using test::RefuseCase;

// The first five cases name fixture files and the last builds its stream in place. A 32-bit file
// is expected to decode to depth 24, since its padding byte is dropped and does not become alpha.
std::vector<DecodeCase> DecodeCases() {
    // The built stream is a header of eight 32-bit words, high byte first, then the pixels. Here
    // they say width 1, height 2, depth 24 (0x18), data length 8, type 1 and no colour map. One
    // pixel is 3 bytes, padded to 4, so the total is 32 + 2 x 4 = 40. The bytes 03 02 01 are blue,
    // green, red and must come out as red 1, green 2, blue 3.
    return {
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

class RasDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(RasDecode, DecodesThroughEveryFamilyCodeAndByDetection) {
    test::ExpectDecodesThroughEveryFamilyCode(GetParam());
}

TEST_P(RasDecode, SizeOnlyModeGivesSizeWithoutPixels) {
    test::ExpectSizeOnly<VtImageRAS>(GetParam());
}

TEST_P(RasDecode, StopRequestCancels) {
    test::ExpectStopRequestCancels<VtImageRAS>(GetParam());
}

TEST_P(RasDecode, TruncatedStreamsFailCleanly) {
    test::ExpectTruncatedStreamsFailCleanly<VtImageRAS>(GetParam());
}

// GoogleTest groups tests by suite name and requires one fixture class per name, so a fixture in
// another file of the same test program must not also be called RasDecode.
INSTANTIATE_TEST_SUITE_P(Pictures, RasDecode, testing::ValuesIn(DecodeCases()), test::CaseName());

// The plain TEST below can share this name because the parameterised tests are registered with
// their prefix, as Streams/RasRefuse.
class RasRefuse : public testing::TestWithParam<RefuseCase> {};

TEST_P(RasRefuse, RefusesWithMessage) {
    test::ExpectRefused(GetParam(), kFormatRAS);
}

// What is read before the pixels (the header and the colour map) is refused
// by a size-only read too, with the same message.
TEST(RasRefuse, SizeOnlyReadRefusesACutColourMap) {
    // The header claims 5 x 3 pixels of depth 8 and a 6-byte colour map, but only 3 map bytes
    // follow: 32 + 3 = 35. SunMapCut below uses the same stream for the whole read, so the two
    // should be changed together.
    const std::vector<uint8_t> bytes =
        test::Bytes(std::string("\x59\xa6\x6a\x95\0\0\0\x05\0\0\0\x03\0\0\0\x08"
                                "\0\0\0\x0f\0\0\0\x01\0\0\0\x01\0\0\0\x06\xff\0\x80",
                                35));
    // Once with the format named and once by detection, where the raster decoder's own message
    // must still be the one reported. Stream and image are new in each turn, so no read position
    // or error text carries over.
    for (const uint32_t code : {kFormatRAS, kFormatUnknown}) {
        SCOPED_TRACE(code);
        VtMemFile stream(bytes);
        VtImage image;
        image.RequestSizeOnly();
        EXPECT_FALSE(Decode(image, &stream, code));
        EXPECT_STREQ(image.LastErrorText(), "Sun raster: truncated colour map");
    }
}

// SunMapTooLong claims 0x303 = 771 map bytes, one 3-byte entry more than 256 x 3 = 768, and stops
// after the header, so the length must be refused before the map is read. SunTooLarge claims 65536
// x 65536 pixels of 3 bytes, again with no data behind it. SunRunPastEnd ends after 0x80 0x05, a
// run marker and count without the value byte.
INSTANTIATE_TEST_SUITE_P(
    Streams, RasRefuse,
    testing::Values(RefuseCase{"SunDepth4",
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
                    RefuseCase{"SunMapCut",
                               std::string("\x59\xa6\x6a\x95\0\0\0\x05\0\0\0\x03\0\0\0\x08"
                                           "\0\0\0\x0f\0\0\0\x01\0\0\0\x01\0\0\0\x06\xff\0\x80",
                                           35),
                               "Sun raster: truncated colour map"},
                    RefuseCase{"SunRunPastEnd",
                               std::string("\x59\xa6\x6a\x95\0\0\0\x02\0\0\0\x01\0\0\0\x08"
                                           "\0\0\0\x03\0\0\0\x02\0\0\0\0\0\0\0\0\x80\x05",
                                           34),
                               "Sun raster: truncated data"}),
    test::CaseName());

}  // namespace
}  // namespace vt
