// Test pictures of the JPEG 2000 family (JP2, code streams, PGX, PNM, Sun
// raster) and the checks every class of the family goes through. Fixtures were
// made with opj_compress, opj_decompress, pnmtorast and ImageMagick from one
// 5 x 3 picture:
//   top row     red, green, blue, white, black
//   middle row  (10,20,30) (40,50,60) (70,80,90) (100,110,120) (130,140,150)
//   bottom row  greys 0, 64, 128, 192, 255
// and from a 5 x 3 grey picture 0, 17, ... 255 (row by row).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "image/VtImage.h"

namespace vt::test {

inline std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::ifstream in(std::string(VT_FIXTURE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> Bytes(const std::string& s) {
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

// Names the cases of a parameterised test after their name field.
struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

inline std::vector<uint8_t> CaseBytes(const DecodeCase& c) {
    return c.fixture.empty() ? Bytes(c.bytes) : ReadFixture(c.fixture);
}

inline void ExpectPicture(const VtImage& image, const DecodeCase& c) {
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
inline const std::vector<Pixel> kColourPixels = {
    {0, 0, 255, 0, 0},     {1, 0, 0, 255, 0},  {2, 0, 0, 0, 255},
    {3, 0, 255, 255, 255}, {4, 0, 0, 0, 0},    {0, 1, 10, 20, 30},
    {4, 1, 130, 140, 150}, {1, 2, 64, 64, 64}, {4, 2, 255, 255, 255},
};
inline const std::vector<Pixel> kGreyPixels = {
    {0, 0, 0, 0, 0}, {1, 0, 17, 17, 17}, {0, 1, 85, 85, 85}, {4, 2, 255, 255, 255}};

// Any code of the family reads any of its pictures, and so does detection by
// content.
inline void ExpectDecodesThroughEveryFamilyCode(const DecodeCase& c) {
    const std::vector<uint8_t> bytes = CaseBytes(c);
    for (const uint32_t code :
         {kFormatJP2, kFormatJPC, kFormatPGX, kFormatPNM, kFormatRAS, kFormatUnknown}) {
        SCOPED_TRACE(code);
        VtMemFile stream(bytes);
        VtImage image;
        ASSERT_TRUE(Decode(image, &stream, code)) << image.LastErrorText();
        ExpectPicture(image, c);
    }
}

// Size-only mode gives the size without pixels.
template <class Decoder>
void ExpectSizeOnly(const DecodeCase& c) {
    const std::vector<uint8_t> bytes = CaseBytes(c);
    VtMemFile stream(bytes);
    Decoder decoder;
    decoder.RequestSizeOnly();
    ASSERT_TRUE(decoder.Decode(stream)) << decoder.LastErrorText();
    EXPECT_FALSE(decoder.HasPixels());
    EXPECT_EQ(decoder.GetWidth(), c.width);
    EXPECT_EQ(decoder.GetHeight(), c.height);
    EXPECT_EQ(decoder.GetBitDepth(), c.depth);
    EXPECT_EQ(decoder.GetFormatCode(), c.formatCode);
}

template <class Decoder>
void ExpectStopRequestCancels(const DecodeCase& c) {
    const std::vector<uint8_t> bytes = CaseBytes(c);
    VtMemFile stream(bytes);
    Decoder decoder;
    decoder.SetStopRequest(1);
    EXPECT_FALSE(decoder.Decode(stream));
    EXPECT_STREQ(decoder.LastErrorText(), "Cancelled");
}

// Every prefix of a picture is refused with a message, or (when only the
// padding of the last row is missing) still gives the full picture; never a
// crash or an overread.
template <class Decoder>
void ExpectTruncatedStreamsFailCleanly(const DecodeCase& c) {
    const std::vector<uint8_t> bytes = CaseBytes(c);
    for (size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        VtMemFile stream(cut);
        Decoder decoder;
        if (decoder.Decode(stream)) {
            EXPECT_GE(n + 2, bytes.size());
            EXPECT_EQ(decoder.GetWidth(), c.width);
        } else {
            EXPECT_STRNE(decoder.LastErrorText(), "");
        }
    }
}

// A stream refused under a format code, and the start of the message.
struct RefuseCase {
    const char* name;
    std::string bytes;
    const char* message;
};

inline void ExpectRefused(const RefuseCase& c, uint32_t code) {
    const std::vector<uint8_t> bytes = Bytes(c.bytes);
    VtMemFile stream(bytes);
    VtImage image;
    EXPECT_FALSE(Decode(image, &stream, code));
    EXPECT_EQ(std::string(image.LastErrorText()).rfind(c.message, 0), 0u) << image.LastErrorText();
    EXPECT_FALSE(image.HasPixels());
}

}  // namespace vt::test
