// The portable anymap decoder: plain and raw bitmaps, grey maps and pixmaps
// (FamilyPictures.h has the checks every class of the family goes through).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/FamilyPictures.h"
#include "decode/VtImagePNM.h"
#include "image/VtImage.h"

namespace vt {
namespace {

using test::DecodeCase;
using test::RefuseCase;

// A 16-bit grey map: 0, 0x1234, 0xffff, 0x8080 / 0x7f7f.
const std::string kPgm16 = std::string("P5\n# sixteen bits\n2 2\n65535\n") +
                           std::string("\x00\x00\x12\x34\xff\xff\x80\x80", 8);

// Each pixel check is column, row, red, green, blue, with rows counted from the top: in
// PlainBitmap the second row is 010, so (1, 1) is its black middle pixel.
std::vector<DecodeCase> DecodeCases() {
    // Streams holding zero bytes need an explicit length, since a plain literal would end at the
    // first one: the P4 case has 8 header bytes and 4 pixel bytes, so 12. Ten P4 pixels take two
    // whole bytes per row, so column 9 is bit 0x40 of the second byte, set and therefore black.
    // Sixteen-bit samples come high byte first and shrink to 8 bits: 0x1234 gives 18, 0x8000 gives
    // 128.
    return {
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
    };
}

class PnmDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(PnmDecode, DecodesThroughEveryFamilyCodeAndByDetection) {
    test::ExpectDecodesThroughEveryFamilyCode(GetParam());
}

TEST_P(PnmDecode, SizeOnlyModeGivesSizeWithoutPixels) {
    test::ExpectSizeOnly<VtImagePNM>(GetParam());
}

TEST_P(PnmDecode, StopRequestCancels) {
    test::ExpectStopRequestCancels<VtImagePNM>(GetParam());
}

TEST_P(PnmDecode, TruncatedStreamsFailCleanly) {
    test::ExpectTruncatedStreamsFailCleanly<VtImagePNM>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pictures, PnmDecode, testing::ValuesIn(DecodeCases()), test::CaseName());

// A GoogleTest fixture has one parameter type, so refusals, which carry an expected message
// instead of a picture, need their own class.
class PnmRefuse : public testing::TestWithParam<RefuseCase> {};

TEST_P(PnmRefuse, RefusesWithMessage) {
    test::ExpectRefused(GetParam(), kFormatPNM);
}

// Maxval must lie in 1 to 65535, so 0 and 65536 both fail in the header. PnmBadPlainDigit has a
// good header, but its second sample, 2, is no bitmap digit, hence the data message. PnmTooLarge
// claims 100000 x 100000 x 3 bytes and holds no pixels: the memory message shows that the size is
// checked before pixel data is read.
INSTANTIATE_TEST_SUITE_P(
    Streams, PnmRefuse,
    testing::Values(RefuseCase{"PnmZeroWidth", "P5 0 3 255\n", "PNM: bad header"},
                    RefuseCase{"PnmMaxvalTooLarge", "P5 1 1 65536\n\x01", "PNM: bad header"},
                    RefuseCase{"PnmMaxvalZero", "P2 1 1 0\n0", "PNM: bad header"},
                    RefuseCase{"PnmWidthOverflow", "P5 99999999999 1 255\n", "PNM: bad header"},
                    RefuseCase{"PnmNoSpaceAfterMaxval", "P5 1 1 255x", "PNM: bad header"},
                    RefuseCase{"PnmBadPlainDigit", "P1 2 1 1 2", "PNM: truncated or bad data"},
                    RefuseCase{"PnmTooLarge", "P6 100000 100000 255\n",
                               "VTIMAGE_MAX_MEMORY exceeded"}),
    test::CaseName());

}  // namespace
}  // namespace vt
