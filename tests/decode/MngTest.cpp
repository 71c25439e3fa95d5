// The MNG decoder: first frame of MNG files (fixtures made with ImageMagick
// from the 5 x 3 picture described in JasTest.cpp; anim.mng has that picture
// with alpha 0, 64, 128, 192, 255 by column as first frame and the opaque
// picture as second, 10 ticks apart; anim_nodelay.mng the other way round,
// without delay).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "EmptyScanJpeg.h"
#include "decode/Loader.h"
#include "decode/MngFrames.h"
#include "decode/VtFile.h"
#include "decode/VtImageJPG.h"
#include "decode/VtImageMNG.h"
#include "image/VtImage.h"

namespace vt {
namespace {

std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::ifstream in(std::string(VT_FIXTURE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

struct Pixel {
    int x;
    int yFromTop;
    uint8_t r, g, b;
    int alpha;  // -1: not checked
};

struct MngCase {
    const char* name;
    std::string fixture;
    bool alpha;
    std::vector<Pixel> pixels;
};

class MngDecode : public testing::TestWithParam<MngCase> {};

TEST_P(MngDecode, FirstFrameThroughItsCodeAndByDetection) {
    const MngCase& c = GetParam();
    const std::vector<uint8_t> bytes = ReadFixture(c.fixture);
    for (const uint32_t code : {kFormatMNG, kFormatUnknown}) {
        SCOPED_TRACE(code);
        VtMemFile stream(bytes);
        VtImage image;
        ASSERT_TRUE(Decode(image, &stream, code)) << image.LastErrorText();
        EXPECT_EQ(image.GetWidth(), 5);
        EXPECT_EQ(image.GetHeight(), 3);
        EXPECT_EQ(image.GetBitDepth(), 24);
        EXPECT_EQ(image.GetFormatCode(), kFormatMNG);
        EXPECT_EQ(image.HasAlphaPlane(), c.alpha);
        for (const Pixel& p : c.pixels) {
            const int y = 2 - p.yFromTop;
            const RGBQUAD q = image.GetPixelRGB(p.x, y, false);
            EXPECT_EQ(q.rgbRed, p.r) << "at " << p.x << "," << p.yFromTop;
            EXPECT_EQ(q.rgbGreen, p.g) << "at " << p.x << "," << p.yFromTop;
            EXPECT_EQ(q.rgbBlue, p.b) << "at " << p.x << "," << p.yFromTop;
            if (p.alpha >= 0) {
                EXPECT_EQ(image.AlphaAt(p.x, y), p.alpha) << "at " << p.x << "," << p.yFromTop;
            }
        }
    }
}

TEST_P(MngDecode, SizeOnlyModeGivesSizeWithoutPixels) {
    const std::vector<uint8_t> bytes = ReadFixture(GetParam().fixture);
    VtMemFile stream(bytes);
    VtImageMNG decoder;
    decoder.RequestSizeOnly();
    ASSERT_TRUE(decoder.Decode(stream)) << decoder.LastErrorText();
    EXPECT_FALSE(decoder.HasPixels());
    EXPECT_EQ(decoder.GetWidth(), 5);
    EXPECT_EQ(decoder.GetHeight(), 3);
    EXPECT_EQ(decoder.GetFormatCode(), kFormatMNG);
}

TEST_P(MngDecode, TruncatedStreamsFailCleanly) {
    const std::vector<uint8_t> bytes = ReadFixture(GetParam().fixture);
    for (size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        VtMemFile stream(cut);
        VtImageMNG decoder;
        if (decoder.Decode(stream)) {
            // Only a stream whose first frame is complete can succeed.
            EXPECT_EQ(decoder.GetWidth(), 5);
            EXPECT_TRUE(decoder.HasPixels());
        } else {
            EXPECT_STRNE(decoder.LastErrorText(), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MngDecode,
                         testing::Values(MngCase{"Opaque",
                                                 "mng/rgb.mng",
                                                 false,
                                                 {{0, 0, 255, 0, 0, -1},
                                                  {2, 0, 0, 0, 255, -1},
                                                  {0, 1, 10, 20, 30, -1},
                                                  {4, 2, 255, 255, 255, -1}}},
                                         MngCase{"FirstOfTwoFramesWithAlpha",
                                                 "mng/anim.mng",
                                                 true,
                                                 {{1, 0, 0, 255, 0, 64},
                                                  {2, 0, 0, 0, 255, 128},
                                                  {4, 0, 0, 0, 0, 255},
                                                  {4, 1, 130, 140, 150, 255},
                                                  // fully transparent pixels come out black
                                                  {0, 0, 0, 0, 0, 0}}},
                                         // Second frame (with alpha) follows without delay: still
                                         // only the first, opaque one.
                                         MngCase{"FirstOfTwoFramesWithoutDelay",
                                                 "mng/anim_nodelay.mng",
                                                 false,
                                                 {{0, 0, 255, 0, 0, -1}, {1, 1, 40, 50, 60, -1}}}),
                         [](const testing::TestParamInfo<MngCase>& i) { return i.param.name; });

TEST(MngDecoder, RefusesForeignStreamWithMessage) {
    const std::vector<std::string> streams = {"", "GIF89a", std::string("\x89PNG\r\n\x1a\n", 8),
                                              std::string("\x8aMNG\r\n\x1a\n\0\0\0\x1cMHDR", 16)};
    for (const std::string& s : streams) {
        const std::vector<uint8_t> bytes(s.begin(), s.end());
        VtMemFile stream(bytes);
        VtImage image;
        EXPECT_FALSE(Decode(image, &stream, kFormatMNG)) << s;
        EXPECT_EQ(std::string(image.LastErrorText()).rfind("Not a MNG file", 0) == 0 ||
                      std::string(image.LastErrorText()).rfind("MNG: ", 0) == 0,
                  true)
            << image.LastErrorText();
        EXPECT_FALSE(image.HasPixels());
    }
}

// A frame size beyond the memory limit is refused before any pixel memory.
TEST(MngDecoder, RefusesHugeFrame) {
    std::vector<uint8_t> bytes = ReadFixture("mng/rgb.mng");
    ASSERT_GT(bytes.size(), 24u);
    // MHDR frame width and height (bytes 16..23) of 10000 x 10000 (within the library's own limit),
    // with the chunk's checksum (bytes 44..47 over 12..43) made right again.
    const uint8_t big[8] = {0, 0, 0x27, 0x10, 0, 0, 0x27, 0x10};
    std::copy(big, big + 8, bytes.begin() + 16);
    const uint32_t crc = Crc32(bytes.data() + 12, 32);
    for (int i = 0; i < 4; ++i) bytes[44 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    VtMemFile stream(bytes);
    VtImageMNG decoder;
    EXPECT_FALSE(decoder.Decode(stream));
    EXPECT_STREQ(decoder.LastErrorText(), "MNG: bad or too large frame size 10000 x 10000");
    EXPECT_FALSE(decoder.HasPixels());
}

using Chunks = std::vector<std::pair<const char*, std::vector<uint8_t>>>;

// A stream of chunks after the MNG signature (or another), each with its
// length and checksum.
std::vector<uint8_t> MngStream(const Chunks& chunks,
                               std::vector<uint8_t> bytes = {0x8a, 'M', 'N', 'G', 0x0d, 0x0a, 0x1a,
                                                             0x0a}) {
    for (const auto& [type, data] : chunks) {
        const auto n = static_cast<uint32_t>(data.size());
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(n >> (24 - 8 * i)));
        const size_t start = bytes.size();
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
        const uint32_t crc = Crc32(bytes.data() + start, bytes.size() - start);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
    }
    return bytes;
}

struct RefusedCase {
    const char* name;
    std::vector<std::pair<const char*, std::vector<uint8_t>>> chunks;
    const char* message;
};

class MngRefused : public testing::TestWithParam<RefusedCase> {};

// Streams the library cannot handle safely are refused before it sees them:
// image headers whose buffers would be gigabytes (for a file of a hundred
// bytes) or whose row size overflows its 32-bit arithmetic, magnification,
// which makes it follow pointers it never set, and basis images.
TEST_P(MngRefused, BeforeTheLibraryReadsThem) {
    const std::vector<uint8_t> mhdr = {0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::vector<std::pair<const char*, std::vector<uint8_t>>> chunks = {{"MHDR", mhdr}};
    chunks.insert(chunks.end(), GetParam().chunks.begin(), GetParam().chunks.end());
    chunks.push_back({"MEND", {}});
    const std::vector<uint8_t> bytes = MngStream(chunks);
    VtMemFile stream(bytes);
    VtImageMNG decoder;
    EXPECT_FALSE(decoder.Decode(stream));
    EXPECT_STREQ(decoder.LastErrorText(), GetParam().message);
    EXPECT_FALSE(decoder.HasPixels());
}

const std::vector<uint8_t> kPalette = {255, 0, 0, 0, 255, 0};

INSTANTIATE_TEST_SUITE_P(
    Streams, MngRefused,
    testing::Values(
        // 1,162,757,196 x 3 pixels of 4-bit palette indices: 3.5 GB in the library.
        RefusedCase{"HugeImage",
                    {{"IHDR", {0x45, 0x4e, 0x44, 0x4c, 0, 0, 0, 3, 4, 3, 0, 0, 0}},
                     {"PLTE", kPalette},
                     {"IEND", {}}},
                    "MNG: image of 1162757196 x 3 is too large"},
        // 1,073,741,829 RGBA pixels a row: four bytes each overflow 32 bits.
        RefusedCase{"RowSizeOverflow",
                    {{"IHDR", {0x40, 0, 0, 5, 0, 0, 0, 3, 8, 6, 0, 0, 0}}, {"IEND", {}}},
                    "MNG: image of 1073741829 x 3 is too large"},
        // Just above the bound: 5793 x 5793.
        RefusedCase{"JustAboveTheBound",
                    {{"IHDR", {0, 0, 0x16, 0xa1, 0, 0, 0x16, 0xa1, 8, 2, 0, 0, 0}}, {"IEND", {}}},
                    "MNG: image of 5793 x 5793 is too large"},
        RefusedCase{"MagnificationBeforeTheImage",
                    {{"MAGN", {0, 0, 0, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff}},
                     {"IHDR", {0, 0, 0, 5, 0, 0, 0, 3, 4, 3, 0, 0, 0}},
                     {"PLTE", kPalette},
                     {"IEND", {}}},
                    "MNG: magnified images (MAGN) are not supported"},
        // After an image of another height, the library reads the basis image's
        // rows past their buffer.
        RefusedCase{"BasisImage",
                    {{"IHDR", {0, 0, 0, 5, 0, 0, 1, 0x2c, 4, 3, 0, 0, 0}},
                     {"PLTE", kPalette},
                     {"IEND", {}},
                     {"BASI", {0, 0, 0, 5, 0, 0, 0, 3, 8, 6, 0, 0, 0}},
                     {"IEND", {}}},
                    "MNG: basis images (BASI) are not supported"},
        RefusedCase{"MagnificationAfterTheImage",
                    {{"IHDR", {0, 0, 0, 5, 0, 0, 0, 3, 4, 3, 0, 0, 0}},
                     {"PLTE", kPalette},
                     {"IEND", {}},
                     {"MAGN", {0, 0, 0, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff}}},
                    "MNG: magnified images (MAGN) are not supported"}),
    [](const testing::TestParamInfo<RefusedCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------
// The JPEG data of JNG images obey the JPEG decoder's scan rule.

std::vector<uint8_t> BigEndian(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// A grey JNG image (header, the JPEG file in data chunks of at most 1000
// bytes, end), as its chunks.
Chunks JngImage(uint32_t width, uint32_t height, const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> jhdr = BigEndian(width);
    const std::vector<uint8_t> h = BigEndian(height);
    jhdr.insert(jhdr.end(), h.begin(), h.end());
    // Grey, 8 bits, JPEG, progressive; no alpha.
    jhdr.insert(jhdr.end(), {8, 8, 8, 8, 0, 0, 0, 0});
    Chunks chunks = {{"JHDR", jhdr}};
    for (size_t at = 0; at < jpeg.size(); at += 1000) {
        const size_t end = std::min(jpeg.size(), at + 1000);
        chunks.push_back({"JDAT", std::vector<uint8_t>(jpeg.begin() + at, jpeg.begin() + end)});
    }
    chunks.push_back({"IEND", {}});
    return chunks;
}

std::vector<uint8_t> Jng(uint32_t width, uint32_t height, const std::vector<uint8_t>& jpeg) {
    return MngStream(JngImage(width, height, jpeg), {0x8b, 'J', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a});
}

// An MNG of one JNG image.
std::vector<uint8_t> MngOfJng(uint32_t width, uint32_t height, const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> mhdr = BigEndian(width);
    const std::vector<uint8_t> h = BigEndian(height);
    mhdr.insert(mhdr.end(), h.begin(), h.end());
    mhdr.insert(mhdr.end(), {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    Chunks chunks = {{"MHDR", mhdr}};
    const Chunks image = JngImage(width, height, jpeg);
    chunks.insert(chunks.end(), image.begin(), image.end());
    chunks.push_back({"MEND", {}});
    return MngStream(chunks);
}

struct ScanCase {
    const char* name;
    uint16_t width, height;  // of the JPEG file
    int scans;
    uint32_t jngWidth, jngHeight;  // declared by the image header; 0: the JPEG file's
    const char* error;             // as a JPEG file; "": decodes
    const char* jngError;          // inside a JNG image; null: as error
};

class JngScans : public testing::TestWithParam<ScanCase> {};

// The same JPEG data as a JPEG file, as a JNG file, as an MNG holding a JNG
// image and through the frame reader: the same rule and the same message,
// where the MNG library's reader also counts the output pass it makes after
// every scan. Without the rule, a JNG of a few kilobytes and 499 empty scans
// over 4096 x 4096 pixels took the library minutes, and over 1024 x 1024
// pixels 12 s.
TEST_P(JngScans, SameRuleAsAJpegFile) {
    const ScanCase& c = GetParam();
    const std::vector<uint8_t> jpeg = testing_jpeg::EmptyScans(c.width, c.height, c.scans);
    const uint32_t w = c.jngWidth ? c.jngWidth : c.width;
    const uint32_t h = c.jngHeight ? c.jngHeight : c.height;
    {
        VtMemFile stream(jpeg);
        VtImageJPG decoder;
        const bool jpegAccepted = c.error[0] == '\0';
        EXPECT_EQ(decoder.Decode(stream), jpegAccepted);
        EXPECT_EQ(std::string(jpegAccepted ? "" : decoder.LastErrorText()), c.error);
    }
    const char* error = c.jngError ? c.jngError : c.error;
    const bool accepted = error[0] == '\0';
    for (const bool inMng : {false, true}) {
        SCOPED_TRACE(inMng ? "MNG holding a JNG" : "JNG");
        const std::vector<uint8_t> bytes = inMng ? MngOfJng(w, h, jpeg) : Jng(w, h, jpeg);
        for (const bool sizeOnly : {false, true}) {
            SCOPED_TRACE(sizeOnly ? "size only" : "whole");
            VtMemFile stream(bytes);
            VtImage image;
            if (sizeOnly) image.RequestSizeOnly();
            const bool ok = Decode(image, &stream, kFormatUnknown);
            if (!accepted) {
                EXPECT_FALSE(ok);
                EXPECT_STREQ(image.LastErrorText(), error);
                continue;
            }
            ASSERT_TRUE(ok) << image.LastErrorText();
            EXPECT_EQ(image.GetFormatCode(), kFormatMNG);
            EXPECT_EQ(image.GetWidth(), static_cast<int>(w));
        }
        VtMemFile stream(bytes);
        std::string frameError;
        const uint32_t frames = ForEachMngFrame(
            stream, 10, [](VtImage&) { return true; }, frameError);
        EXPECT_EQ(frames > 0, accepted) << frameError;
        EXPECT_EQ(frameError, error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, JngScans,
    testing::Values(ScanCase{"ManyScansOverALargePicture", 4096, 4096, 499, 0, 0,
                             "JPEG file has too many scans for its size", nullptr},
                    // Just over the budget as the JPEG decoder counts the blocks walked.
                    ScanCase{"ScansJustOverTheBudget", 2048, 2048, 128, 0, 0,
                             "JPEG file has too many scans for its size", nullptr},
                    // Within the JPEG decoder's budget, not with the library's output passes.
                    ScanCase{"ManyScansOverAMediumPicture", 1024, 1024, 499, 0, 0, "",
                             "JPEG file has too many scans for its size"},
                    ScanCase{"ManyScansOverASmallPicture", 128, 128, 499, 0, 0, "", nullptr},
                    ScanCase{"MoreThanTheScanLimit", 16, 16, 520, 0, 0,
                             "JPEG file has more than 500 scans", nullptr},
                    ScanCase{"FewScans", 64, 48, 6, 0, 0, "", nullptr},
                    // The image header declares little; the JPEG data decide.
                    ScanCase{"LargeJpegInASmallImage", 16384, 16384, 6, 16, 16,
                             "JPEG file too short for its picture size", nullptr}),
    [](const testing::TestParamInfo<ScanCase>& i) { return i.param.name; });

TEST(MngDecoder, StopRequestCancels) {
    const std::vector<uint8_t> bytes = ReadFixture("mng/rgb.mng");
    VtMemFile stream(bytes);
    VtImageMNG decoder;
    decoder.SetStopRequest(1);
    EXPECT_FALSE(decoder.Decode(stream));
    EXPECT_STREQ(decoder.LastErrorText(), "Cancelled");
}

}  // namespace
}  // namespace vt
