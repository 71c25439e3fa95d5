// The PGX decoder (FamilyPictures.h describes the fixtures and has the checks
// every class of the family goes through).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/FamilyPictures.h"
#include "decode/VtImagePGX.h"
#include "image/VtImage.h"

namespace vt {
namespace {

using test::DecodeCase;
using test::kGreyPixels;
using test::RefuseCase;

// The strings built here carry zero or other raw bytes, so their lengths are given explicitly: a
// plain literal would end at the first zero. The signed header is 14 characters, followed by three
// little-endian samples of two bytes, where 00 08 is 0x0800, or -2048 in 12 bits. In the 4-bit
// case, samples are scaled by 255 / 15 = 17, so 5 becomes 85.
std::vector<DecodeCase> DecodeCases() {
    return {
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
    };
}

class PgxDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(PgxDecode, DecodesThroughEveryFamilyCodeAndByDetection) {
    test::ExpectDecodesThroughEveryFamilyCode(GetParam());
}

TEST_P(PgxDecode, SizeOnlyModeGivesSizeWithoutPixels) {
    test::ExpectSizeOnly<VtImagePGX>(GetParam());
}

TEST_P(PgxDecode, StopRequestCancels) {
    test::ExpectStopRequestCancels<VtImagePGX>(GetParam());
}

TEST_P(PgxDecode, TruncatedStreamsFailCleanly) {
    test::ExpectTruncatedStreamsFailCleanly<VtImagePGX>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pictures, PgxDecode, testing::ValuesIn(DecodeCases()), test::CaseName());

class PgxRefuse : public testing::TestWithParam<RefuseCase> {};

TEST_P(PgxRefuse, RefusesWithMessage) {
    test::ExpectRefused(GetParam(), kFormatPGX);
}

// PgxTooLarge has a header and no samples at all, yet expects the memory message, so the size must
// be judged before samples are looked for. 70000 x 70000 is 4.9 billion samples, which does not
// fit in 32 bits, so the product needs a wider type.
INSTANTIATE_TEST_SUITE_P(
    Streams, PgxRefuse,
    testing::Values(
        RefuseCase{"PgxDepthTooLarge", "PG ML +17 1 1\n\0\0\0", "PGX: unsupported sample depth"},
        RefuseCase{"PgxBadEndian", "PG XY +8 1 1\n\0", "PGX: bad byte order mark"},
        RefuseCase{"PgxZeroHeight", "PG ML +8 1 0\n", "PGX: bad size"},
        RefuseCase{"PgxTooLarge", "PG ML +8 70000 70000\n", "VTIMAGE_MAX_MEMORY exceeded"}),
    test::CaseName());

}  // namespace
}  // namespace vt
