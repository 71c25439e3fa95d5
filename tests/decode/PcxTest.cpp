/*
 * Builds PCX files byte by byte in memory, decodes them with VtImagePCX and compares the outcome
 * with values worked out by hand. Picture fills a Header, HeaderBytes lays it out as 128 bytes,
 * and operator+ appends the run-length data and, where wanted, the colour table that follows it.
 * DecodeBytes gives the joined bytes to a fresh image and returns that image with the success
 * flag, so messages, warnings, palette and pixels can be read after a refusal as well. Pixel rows
 * are addressed from the bottom, so y = 0 is the last line of the file.
 */
#include "decode/VtImagePCX.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "decode/VtFile.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;

// The left operand is taken by value, so it serves as the buffer that grows, and a chain such as
// header + data + table leaves its named parts unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The defaults describe one plane of 8 bits with 2 bytes per line and a size of 1 x 1, since the
// maxima are inclusive. bits and planes are int so that a case can ask for a value such as -3,
// which HeaderBytes cuts to the single byte 0xFD.
struct Header {
    uint8_t manufacturer = 10;
    uint8_t encoding = 1;
    int bits = 8;
    uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    uint16_t hRes = 72, vRes = 72;
    int planes = 1;
    uint16_t bytesPerLine = 2;
};

// Stores the low byte first: 640 = 0x0280 becomes 80 02. There is no bounds check, so at + 1 must
// lie inside b.
void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Header colour map entry i: red 10i + 1, green 10i + 2, blue 10i + 3.
RGBQUAD MapEntry(uint8_t i) {
    // RGBQUAD is filled in the order blue, green, red, reserved, so the red value comes third. For
    // the largest index used, 15, the values are 153, 152 and 151, which still fit a byte.
    return RGBQUAD{static_cast<uint8_t>(10 * i + 3), static_cast<uint8_t>(10 * i + 2),
                   static_cast<uint8_t>(10 * i + 1), 0};
}

// Starts from 128 zero bytes and sets the fields at their fixed offsets, so whatever is not set
// here stays 0. Nothing is checked, which lets the refusal cases write headers that contradict
// themselves.
Bytes HeaderBytes(const Header& h) {
    Bytes b(128, 0);
    b[0] = h.manufacturer;
    b[1] = 5;
    b[2] = h.encoding;
    b[3] = static_cast<uint8_t>(h.bits);
    Put16(b, 4, h.xMin);
    Put16(b, 6, h.yMin);
    Put16(b, 8, h.xMax);
    Put16(b, 10, h.yMax);
    Put16(b, 12, h.hRes);
    Put16(b, 14, h.vRes);
    // The map fills bytes 16 to 63, three per entry and red first, the reverse of the order in
    // RGBQUAD. Entry 15 ends at 18 + 45 = 63, just below the plane count at 65.
    for (uint8_t i = 0; i < 16; ++i) {
        const RGBQUAD q = MapEntry(i);
        b[16 + 3 * i] = q.rgbRed;
        b[17 + 3 * i] = q.rgbGreen;
        b[18 + 3 * i] = q.rgbBlue;
    }
    b[65] = static_cast<uint8_t>(h.planes);
    Put16(b, 66, h.bytesPerLine);
    b[68] = 1;
    return b;
}

// Width and height become inclusive maxima with the minima left at 0, so 8 pixels give xMax = 7. A
// width of 0 would wrap to 65535; cases that need an empty or negative width edit the fields
// afterwards.
Header Picture(int planes, int bits, uint16_t width, uint16_t height, uint16_t bytesPerLine) {
    Header h;
    h.planes = planes;
    h.bits = bits;
    h.xMax = static_cast<uint16_t>(width - 1);
    h.yMax = static_cast<uint16_t>(height - 1);
    h.bytesPerLine = bytesPerLine;
    return h;
}

// Run-length codes for raw data: bytes of 0xC0 and above go in a run of one.
Bytes Encode(const Bytes& raw) {
    // A byte with both top bits set would be read as a repeat count, hence the prefix: 0xC8 is
    // written as C1 C8 and 0x3F as itself. Equal neighbours are not merged, so runs longer than
    // one are written out by the tests that need them.
    Bytes out;
    for (uint8_t v : raw) {
        if (v >= 0xC0) out.push_back(0xC1);
        out.push_back(v);
    }
    return out;
}

// The table after the data: marker 12, then entry i = (255 - i, i, i / 2).
Bytes Table() {
    // The result is 1 + 3 * 256 = 769 bytes. The table is appended as it is and must not go
    // through Encode, since its entries are not run-length coded.
    Bytes b{12};
    for (int i = 0; i < 256; ++i) {
        b.push_back(static_cast<uint8_t>(255 - i));
        b.push_back(static_cast<uint8_t>(i));
        b.push_back(static_cast<uint8_t>(i / 2));
    }
    return b;
}

// ok holds what Decode returned. The image exists from the start and outlives a failed decode, so
// that a test can still ask it for LastErrorText.
struct Result {
    bool ok = false;
    std::unique_ptr<VtImagePCX> image = std::make_unique<VtImagePCX>();
};

Result DecodeBytes(const Bytes& bytes, int32_t stopRequest = 0) {
    Result r;
    // The setting has to be in place before Decode runs. The file object ends with this function
    // while the image goes on, so the tests look just at what the decode left in the image.
    r.image->settings.stopRequest = stopRequest;
    VtMemFile file(bytes);
    r.ok = r.image->Decode(file);
    return r;
}

// ---------------------------------------------------------------------------
// Refusals

struct FailureCase {
    const char* name;
    Bytes bytes;
    const char* message;
};

// Works on a copy, so mono can be the base of several cases. The lambdas passed in capture
// nothing, which is what lets them convert to a plain function pointer.
Header Edited(Header h, void (*edit)(Header&)) {
    edit(h);
    return h;
}

// Each case breaks one thing in a small picture. For gray, 2 pixels on one line, the data must
// come to 2 bytes: C3 07 asks for 3 and is refused, and so is 05 C2 07, where a run of 2 meets one
// free byte. In MarkerOneByteLate a 0 stands where the 12 of the table is expected.
std::vector<FailureCase> FailureCases() {
    const Header mono = Picture(1, 1, 8, 1, 1);
    const Header gray = Picture(1, 8, 2, 1, 2);
    return {
        {"EmptyStream", {}, "Can't read PCX image"},
        {"ShortHeader", Bytes(127, 10), "Can't read PCX image"},
        {"ManufacturerNot10",
         HeaderBytes(Edited(mono, [](Header& h) { h.manufacturer = 9; })) + Bytes{0},
         "Error: Not a PCX file"},
        {"EncodingNot1", HeaderBytes(Edited(mono, [](Header& h) { h.encoding = 0; })) + Bytes{0},
         "PCX file has unknown encoding scheme"},
        {"FivePlanes", HeaderBytes(Edited(mono, [](Header& h) { h.planes = 5; })) + Bytes(5, 0),
         "Can't handle image with more than 4 planes"},
        // Lines of 0 bytes: a picture without a single pixel in the file.
        {"NoLineBytes", HeaderBytes(Picture(1, 1, 8, 1, 0)) + Bytes{0xFF},
         "PCX lines of 0 bytes carry no pixels"},
        {"NoLineBytesEightBits", HeaderBytes(Picture(1, 8, 4, 1, 0)) + Table(),
         "PCX lines of 0 bytes carry no pixels"},
        {"NoLineBytesHugeRgb", HeaderBytes(Picture(3, 8, 16384, 5000, 0)),
         "PCX lines of 0 bytes carry no pixels"},
        {"NoLineBytesFourPlanes", HeaderBytes(Picture(4, 1, 65535, 32000, 0)),
         "PCX lines of 0 bytes carry no pixels"},
        {"CutShortInsideData", HeaderBytes(Picture(1, 8, 4, 2, 4)) + Bytes{1, 2, 3, 4, 0xC2},
         "corrupted PCX"},
        {"NoDataAtAll", HeaderBytes(gray), "corrupted PCX"},
        {"RepeatCountSpansEnd", HeaderBytes(gray) + Bytes{0xC3, 7},
         "repeat count spans end of image"},
        {"RepeatCountSpansEndLater", HeaderBytes(gray) + Bytes{5, 0xC2, 7},
         "repeat count spans end of image"},
        {"NoColourTable", HeaderBytes(gray) + Bytes{1, 2}, "bad color map signature"},
        {"WrongMarker", HeaderBytes(gray) + Bytes{1, 2, 11} + Bytes(768, 0),
         "bad color map signature"},
        {"MarkerOneByteLate", HeaderBytes(gray) + Bytes{1, 2, 0} + Table(),
         "bad color map signature"},
        {"TwoPlanesOfTwoBits", HeaderBytes(Picture(2, 2, 4, 1, 1)) + Bytes{0, 0},
         "PCX_PlanesToPixels: more than 4 planes or more than 1 bit per pixel"},
        {"ThreePlanesOfFourBits", HeaderBytes(Picture(3, 4, 2, 1, 1)) + Bytes{0, 0, 0},
         "PCX_PlanesToPixels: more than 4 planes or more than 1 bit per pixel"},
        {"NoPlanesOfEightBits", HeaderBytes(Picture(0, 8, 2, 1, 2)),
         "PCX_PlanesToPixels: more than 4 planes or more than 1 bit per pixel"},
        {"WidthZero",
         HeaderBytes(Edited(mono,
                            [](Header& h) {
                                // The width is xMax - xMin + 1, here 4 - 5 + 1 = 0.
                                h.xMin = 5;
                                h.xMax = 4;
                            })),
         "VtImage::Create : width and height must be greater than zero"},
        {"WidthNegative",
         HeaderBytes(Edited(mono,
                            [](Header& h) {
                                // The width is 0 - 100 + 1 = -99. This case expects the memory
                                // limit's message, not the one WidthZero gets.
                                h.xMin = 100;
                                h.xMax = 0;
                            })),
         "VTIMAGE_MAX_MEMORY exceeded"},
        {"HugePicture", HeaderBytes(Picture(3, 8, 65535, 65535, 65535)),
         "VTIMAGE_MAX_MEMORY exceeded"},
        // One pixel wide but lines claiming 65535 bytes in four planes: the
        // decoded data would be 17 GB, refused before any allocation.
        {"HugeLines",
         HeaderBytes(Edited(Picture(4, 1, 1, 1, 65535), [](Header& h) { h.yMax = 65535; })),
         "can't allocate memory"},
    };
}

class PcxRefusal : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PcxRefusal, FailsWithItsMessage) {
    const FailureCase& c = GetParam();
    Result r = DecodeBytes(c.bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(r.image->LastErrorText(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Messages, PcxRefusal, ::testing::ValuesIn(FailureCases()),
                         [](const auto& tc) { return std::string(tc.param.name); });

// What the header alone refuses, a size-only read refuses too, with the same
// message: the memory budget's reading comes to the answer of the whole read.
TEST(PcxHeader, HeaderOnlyRefusesWhatTheHeaderRefuses) {
    // Goes through the same list as PcxRefusal and picks the cases a header read must refuse:
    // FivePlanes, the four NoLineBytes cases and WidthZero. A case added with some other message
    // is passed over here without notice.
    for (const FailureCase& c : FailureCases()) {
        const std::string message = c.message;
        const bool header = message == "Can't handle image with more than 4 planes" ||
                            message == "PCX lines of 0 bytes carry no pixels" ||
                            std::string(c.name) == "WidthZero";
        if (!header) continue;
        SCOPED_TRACE(c.name);
        Result r;
        // Size-only mode must be asked for before Decode. DecodeBytes creates its image itself and
        // leaves no room for this call, so the steps are written out.
        r.image->RequestSizeOnly();
        VtMemFile f(c.bytes);
        EXPECT_FALSE(r.image->Decode(f));
        EXPECT_STREQ(r.image->LastErrorText(), c.message);
    }
}

// ---------------------------------------------------------------------------
// Header fields and modes

TEST(PcxHeader, HeaderOnlyReturnsSizeWithoutMessage) {
    // Picture sets xMax to 639; moving both ends by 10 keeps the width at 649 - 10 + 1 = 640 and
    // shows that xMin is subtracted. The file ends after the header, so success also shows that no
    // pixel data was asked for.
    Header h = Picture(3, 8, 640, 480, 640);
    h.xMin = 10;
    h.xMax = 649;
    Result r;
    r.image->SetLastError("before");
    r.image->RequestSizeOnly();
    const Bytes bytes = HeaderBytes(h);
    VtMemFile f(bytes);
    r.ok = r.image->Decode(f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image->GetWidth(), 640);
    EXPECT_EQ(r.image->GetHeight(), 480);
    EXPECT_EQ(r.image->GetFormatCode(), 8u);
    // A successful decode leaves an earlier message in place, so the text alone does not tell
    // whether the last decode failed; the return value does.
    EXPECT_STREQ(r.image->LastErrorText(), "before");
    EXPECT_FALSE(r.image->HasPixels());
}

TEST(PcxHeader, ResolutionFieldsAreKeptAsTheyAre) {
    Header h = Picture(1, 1, 8, 1, 1);
    // A resolution of 0 must come back as 0 and not be replaced by a default. The single data byte
    // 0x3F lies below 0xC0 and so needs no run code.
    h.hRes = 0;
    h.vRes = 300;
    Result r = DecodeBytes(HeaderBytes(h) + Bytes{0x3F});
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetXDpi(), 0);
    EXPECT_EQ(r.image->GetYDpi(), 300);
    EXPECT_EQ(r.image->dibHeader.biXPelsPerMeter, 3780);  // untouched
    EXPECT_EQ(r.image->GetFormatCode(), 8u);
}

// ---------------------------------------------------------------------------
// Plane and bit combinations

struct ComboCase {
    const char* name;
    int planes;
    int bits;
    uint16_t width;
    uint16_t bytesPerLine;
    std::vector<Bytes> lines;  // decoded data of each line, top first
    uint16_t depth;
    std::vector<Bytes> indices;  // expected indices, top line first
};

class PcxCombination : public ::testing::TestWithParam<ComboCase> {};

TEST_P(PcxCombination, GivesTheIndicesOfItsRule) {
    const ComboCase& c = GetParam();
    // The lines are joined before coding, so the file carries one continuous stream without any
    // mark between lines.
    Bytes raw;
    for (const Bytes& line : c.lines) raw = raw + line;
    Bytes file = HeaderBytes(Picture(c.planes, c.bits, c.width,
                                     static_cast<uint16_t>(c.indices.size()), c.bytesPerLine)) +
                 Encode(raw);
    // One plane of 8 bits is the combination whose palette follows the data, and it is refused
    // without it. The five-bit case is stored with depth 8 too but takes no table.
    if (c.planes == 1 && c.bits == 8) file = file + Table();
    Result r = DecodeBytes(file);
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetBitDepth(), c.depth);
    const auto height = static_cast<int32_t>(c.indices.size());
    ASSERT_EQ(r.image->GetHeight(), height);
    for (int32_t line = 0; line < height; ++line) {
        Bytes got;
        for (int32_t x = 0; x < c.width; ++x)
            got.push_back(r.image->GetIndexAt(x, height - 1 - line));
        EXPECT_EQ(got, c.indices[static_cast<size_t>(line)]) << "line " << line;
    }
}

// Packed pixels start at the high bits: 0x1B = 00 01 10 11 gives 0, 1, 2, 3. With four planes,
// plane 0 supplies the lowest bit of the index: the first pixel is set in 81, C0, A0 and 90,
// giving 15, and the second just in C0 (plane 1), giving 2. In OnePlaneEightBits the fourth byte
// of each line is padding and must not show up as a pixel.
INSTANTIATE_TEST_SUITE_P(
    Rules, PcxCombination,
    ::testing::Values(
        ComboCase{"OnePlaneOneBit",
                  1,
                  1,
                  10,
                  2,
                  {{0xA5, 0xC0}, {0xFF, 0x00}},
                  1,
                  {{1, 0, 1, 0, 0, 1, 0, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0}}},
        ComboCase{"OnePlaneTwoBits", 1, 2, 5, 2, {{0x1B, 0xC0}}, 4, {{0, 1, 2, 3, 3}}},
        ComboCase{"OnePlaneFourBits", 1, 4, 3, 2, {{0x12, 0x3F}}, 4, {{1, 2, 3}}},
        ComboCase{"OnePlaneEightBits",
                  1,
                  8,
                  3,
                  4,
                  {{5, 6, 0xC7, 8}, {9, 10, 11, 12}},
                  8,
                  {{5, 6, 0xC7}, {9, 10, 11}}},
        ComboCase{
            "TwoPlanesKeepPlaneZero", 2, 1, 8, 1, {{0xF0, 0xFF}}, 1, {{1, 1, 1, 1, 0, 0, 0, 0}}},
        ComboCase{"ThreePlanesKeepPlaneZero",
                  3,
                  1,
                  8,
                  1,
                  {{0x0F, 0xFF, 0xFF}},
                  1,
                  {{0, 0, 0, 0, 1, 1, 1, 1}}},
        ComboCase{"FourPlanesGiveSixteenColours",
                  4,
                  1,
                  8,
                  1,
                  {{0x81, 0xC0, 0xA0, 0x90}},
                  4,
                  {{15, 2, 4, 8, 0, 0, 0, 1}}},
        ComboCase{"NoPlanesGiveIndexZero", 0, 1, 4, 1, {{}, {}}, 1, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
        ComboCase{"NegativePlanesGiveIndexZero", -3, 1, 4, 1, {{}}, 1, {{0, 0, 0, 0}}},
        ComboCase{"FiveBitsUnpackNothing", 1, 5, 3, 4, {{1, 2, 3, 4}}, 8, {{0, 0, 0}}},
        // Pixels past what a line carries get index 0.
        ComboCase{"WidthBeyondLineBytes", 1, 8, 6, 4, {{1, 2, 3, 4}}, 8, {{1, 2, 3, 4, 0, 0}}},
        ComboCase{"WidthBeyondPackedBits",
                  1,
                  1,
                  12,
                  1,
                  {{0xFF}},
                  1,
                  {{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(PcxPalette, OneBitIsBlackAndWhiteWhateverTheMap) {
    // 0x0F makes the last four pixels 1. With the header map, entry 1 would be (13, 12, 11)
    // instead of white. PaletteEntry reports the reserved byte as stored, 0, while GetPixelRGB
    // fills in 255.
    Result r = DecodeBytes(HeaderBytes(Picture(1, 1, 8, 1, 1)) + Bytes{0x0F});
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->PaletteEntry(0), (RGBQUAD{0, 0, 0, 0}));
    EXPECT_EQ(r.image->PaletteEntry(1), (RGBQUAD{255, 255, 255, 0}));
    EXPECT_EQ(r.image->GetPixelRGB(7, 0, false), (RGBQUAD{255, 255, 255, 255}));
}

TEST(PcxPalette, PackedAndPlanarPicturesUseTheHeaderMap) {
    // count follows the stored depth: 2 and 4 bits, and four planes of one bit, are kept at 4 bits
    // with 16 entries, while the others are kept at 1 bit with 2.
    for (const auto& [planes, bits, count] :
         {std::tuple{1, 2, 16}, std::tuple{1, 4, 16}, std::tuple{4, 1, 16}, std::tuple{2, 1, 2},
          std::tuple{3, 1, 2}, std::tuple{0, 1, 2}}) {
        // With one byte per line and one line, the picture needs one byte for each plane, and none
        // at all for zero planes.
        Bytes data(static_cast<size_t>(planes > 0 ? planes : 0), 0);
        Result r = DecodeBytes(HeaderBytes(Picture(planes, bits, 2, 1, 1)) + data);
        ASSERT_TRUE(r.ok) << planes << "x" << bits << ": " << r.image->LastErrorText();
        // Asserted and not just expected, because the loop below reads that many entries.
        ASSERT_EQ(r.image->dibHeader.biClrUsed, static_cast<uint32_t>(count));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(r.image->PaletteEntry(static_cast<uint8_t>(i)),
                      MapEntry(static_cast<uint8_t>(i)))
                << planes << "x" << bits << " entry " << i;
        }
    }
}

TEST(PcxPalette, EightBitsTakeTheTableAfterTheData) {
    // 200 = 0xC8 has to be coded as C1 C8. Pixel 1 then looks up entry 200, red 55, green 200,
    // blue 100, which reads (100, 200, 55) in RGBQUAD order.
    Result r = DecodeBytes(HeaderBytes(Picture(1, 8, 2, 1, 2)) + Encode({3, 200}) + Table());
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    // Entries 0 to 15 come from the table too, not from the header map.
    EXPECT_EQ(r.image->PaletteEntry(0), (RGBQUAD{0, 0, 255, 0}));
    EXPECT_EQ(r.image->PaletteEntry(3), (RGBQUAD{1, 3, 252, 0}));
    EXPECT_EQ(r.image->PaletteEntry(255), (RGBQUAD{127, 255, 0, 0}));
    EXPECT_EQ(r.image->GetPixelRGB(1, 0, false), (RGBQUAD{100, 200, 55, 255}));
}

TEST(PcxPalette, TableCutShortLeavesTheRestBlack) {
    Bytes table = Table();
    // Keeps the marker, the ten whole entries 0 to 9 and the red byte of entry 10. Entry 10
    // therefore has red 245 with green and blue 0, and entry 11 is black.
    table.resize(1 + 3 * 10 + 1);
    Result r = DecodeBytes(HeaderBytes(Picture(1, 8, 2, 1, 2)) + Bytes{9, 10} + table);
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->PaletteEntry(9), (RGBQUAD{4, 9, 246, 0}));
    EXPECT_EQ(r.image->PaletteEntry(10), (RGBQUAD{0, 0, 245, 0}));
    EXPECT_EQ(r.image->PaletteEntry(11), RGBQUAD{});
}

TEST(PcxPalette, FiveBitsHaveNoSourceBeyondTheHeaderMap) {
    // The file ends after its two data bytes, yet it decodes: the 16 header entries fill the start
    // of the 256-entry palette and the rest stays black.
    Result r = DecodeBytes(HeaderBytes(Picture(1, 5, 2, 1, 2)) + Bytes{0, 0});
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetBitDepth(), 8);
    EXPECT_EQ(r.image->PaletteEntry(15), MapEntry(15));
    EXPECT_EQ(r.image->PaletteEntry(16), RGBQUAD{});
}

// ---------------------------------------------------------------------------
// Colour pictures

TEST(PcxRgb, ThreePlanesOfEightBits) {
    // Two lines of two pixels; each line red plane, green plane, blue plane.
    const Bytes raw = {10, 11, 20, 21, 30, 31, 40, 41, 50, 51, 60, 0xF0};
    // The last byte, 0xF0, needs a run code, so the data goes through Encode. That byte is the
    // blue of the lower right pixel, found at (1, 0) because rows count from the bottom.
    Result r = DecodeBytes(HeaderBytes(Picture(3, 8, 2, 2, 2)) + Encode(raw));
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetBitDepth(), 24);
    EXPECT_FALSE(r.image->HasAlphaPlane());
    EXPECT_EQ(r.image->GetPixelRGB(0, 1, false), (RGBQUAD{30, 20, 10, 255}));
    EXPECT_EQ(r.image->GetPixelRGB(1, 1, false), (RGBQUAD{31, 21, 11, 255}));
    EXPECT_EQ(r.image->GetPixelRGB(1, 0, false), (RGBQUAD{0xF0, 51, 41, 255}));
}

TEST(PcxRgb, FourPlanesOfEightBitsCarryAlpha) {
    // The fourth plane holds the alpha values 0 and 200. Passing true to GetPixelRGB returns them
    // in the reserved byte, where the calls with false get 255.
    const Bytes raw = {10, 11, 20, 21, 30, 31, 0, 200};
    Result r = DecodeBytes(HeaderBytes(Picture(4, 8, 2, 1, 2)) + Encode(raw));
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetBitDepth(), 24);
    ASSERT_TRUE(r.image->HasAlphaPlane());
    EXPECT_EQ(r.image->GetPixelRGB(0, 0, true), (RGBQUAD{30, 20, 10, 0}));
    EXPECT_EQ(r.image->GetPixelRGB(1, 0, true), (RGBQUAD{31, 21, 11, 200}));
}

TEST(PcxRgb, PixelsBeyondTheLineBytesAreBlack) {
    const Bytes raw = {10, 20, 30};
    // One byte per plane covers just the first of the three pixels. The line is still valid, and
    // the remaining pixels come out black instead of taking bytes from the next plane.
    Result r = DecodeBytes(HeaderBytes(Picture(3, 8, 3, 1, 1)) + Encode(raw));
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetPixelRGB(0, 0, false), (RGBQUAD{30, 20, 10, 255}));
    EXPECT_EQ(r.image->GetPixelRGB(2, 0, false), (RGBQUAD{0, 0, 0, 255}));
}

// ---------------------------------------------------------------------------
// Run-length data

TEST(PcxRuns, CountsOfZeroStoreNothingAndRunsCrossLines) {
    // 1 plane of 8 bits, 3 pixels, 2 lines: C0 stores nothing, C5 07 stores
    // five 7s across the end of line 0, then one literal byte.
    Result r =
        DecodeBytes(HeaderBytes(Picture(1, 8, 3, 2, 3)) + Bytes{0xC0, 0xC0, 0xC5, 7, 9} + Table());
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetIndexAt(0, 1), 7);
    EXPECT_EQ(r.image->GetIndexAt(2, 1), 7);
    EXPECT_EQ(r.image->GetIndexAt(1, 0), 7);
    EXPECT_EQ(r.image->GetIndexAt(2, 0), 9);
}

TEST(PcxRuns, RunsCrossPlanes) {
    // Two planes of one bit, one byte each: one run fills both planes.
    Result r = DecodeBytes(HeaderBytes(Picture(2, 1, 8, 1, 1)) + Bytes{0xC2, 0x80});
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    // The run C2 80 puts 0x80 into both planes, and plane 0 is the one kept: its top bit gives
    // index 1 for the first pixel and 0 for the next.
    EXPECT_EQ(r.image->GetIndexAt(0, 0), 1);
    EXPECT_EQ(r.image->GetIndexAt(1, 0), 0);
}

TEST(PcxRuns, FileEndingRightAfterTheDataDecodes) {
    // Two lines of one byte are filled by a single run that ends with the file. A one-bit picture
    // needs no table, so nothing may be read after it.
    Result r = DecodeBytes(HeaderBytes(Picture(1, 1, 8, 2, 1)) + Bytes{0xC2, 0xFF});
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetIndexAt(3, 1), 1);
}

// Files that end early

// A complete file, and the same file without its last `cut` bytes: where the
// missing bytes read as 0 the cut file still decodes, and says that it ends
// early; the complete one has no warning.
struct EndsEarlyCase {
    const char* name;
    Bytes bytes;
    size_t cut;
    const char* warning;
    std::vector<Bytes> indices;  // of the cut file, top line first
};

class PcxEndsEarly : public ::testing::TestWithParam<EndsEarlyCase> {};

TEST_P(PcxEndsEarly, DecodesWhatIsThereAndWarns) {
    const EndsEarlyCase& c = GetParam();
    // The whole file is decoded first to show that the warning comes from the cut and not from the
    // case itself.
    Result whole = DecodeBytes(c.bytes);
    ASSERT_TRUE(whole.ok) << whole.image->LastErrorText();
    EXPECT_TRUE(whole.image->Warnings().empty());

    Result r = DecodeBytes(Bytes(c.bytes.begin(), c.bytes.end() - static_cast<ptrdiff_t>(c.cut)));
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    // Compares the complete list, so a repeated or additional warning fails the test as well.
    EXPECT_EQ(r.image->Warnings(), std::vector<std::string>{c.warning});
    const auto height = static_cast<int32_t>(c.indices.size());
    ASSERT_EQ(r.image->GetHeight(), height);
    for (int32_t line = 0; line < height; ++line) {
        Bytes got;
        for (int32_t x = 0; x < r.image->GetWidth(); ++x)
            got.push_back(r.image->GetIndexAt(x, height - 1 - line));
        EXPECT_EQ(got, c.indices[static_cast<size_t>(line)]) << "line " << line;
    }
}

// In RunValueMissing the count C1 loses its value 0x34, and the second line reads 0, 0 instead of
// 3, 4. PaletteCut leaves 69 of the 769 table bytes: the marker, 22 whole entries and two bytes of
// the next. The pixel data is cut just in pictures of 1 and 4 bits; a cut inside 8-bit data is
// refused, as CutShortInsideData shows.
INSTANTIATE_TEST_SUITE_P(
    Cuts, PcxEndsEarly,
    ::testing::Values(EndsEarlyCase{"LastByteMissing",
                                    HeaderBytes(Picture(1, 1, 8, 2, 1)) + Bytes{0xA5, 0x0F},
                                    1,
                                    "file ends before its pixel data",
                                    {{1, 0, 1, 0, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0}}},
                      EndsEarlyCase{"RunValueMissing",
                                    HeaderBytes(Picture(1, 4, 2, 2, 1)) + Bytes{0x12, 0xC1, 0x34},
                                    1,
                                    "file ends before its pixel data",
                                    {{1, 2}, {0, 0}}},
                      EndsEarlyCase{"PaletteCut",
                                    HeaderBytes(Picture(1, 8, 2, 1, 2)) + Bytes{9, 10} + Table(),
                                    700,
                                    "file ends inside its palette",
                                    {{9, 10}}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Headers that promise a huge picture but carry no line bytes: the pixels stay
// index 0 (black in a 24-bit picture), and the work follows the data, not the claimed size (writing
// every pixel of these took seconds).
struct EmptyLinesCase {
    const char* name;
    int planes;
    int bits;
    uint16_t width;
    uint16_t height;
    uint16_t bytesPerLine;
};

class PcxEmptyLines : public ::testing::TestWithParam<EmptyLinesCase> {};

TEST_P(PcxEmptyLines, HugePictureDecodesBlackAtOnce) {
    const EmptyLinesCase& c = GetParam();
    // The clock also covers building the 128 header bytes, which is negligible against the limit
    // of one second checked at the end.
    const auto start = std::chrono::steady_clock::now();
    Result r =
        DecodeBytes(HeaderBytes(Picture(c.planes, c.bits, c.width, c.height, c.bytesPerLine)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetWidth(), c.width);
    EXPECT_EQ(r.image->GetHeight(), c.height);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{c.width - 1, c.height - 1}}) {
        // A nonzero biClrUsed marks a picture with a palette, where the index is what has to be 0.
        // Without a palette the colour itself is compared.
        if (r.image->dibHeader.biClrUsed != 0) {
            EXPECT_EQ(r.image->GetIndexAt(x, y), 0) << x << "," << y;
        } else {
            EXPECT_EQ(r.image->GetPixelRGB(x, y, false), (RGBQUAD{0, 0, 0, 255})) << x << "," << y;
        }
    }
    EXPECT_LT(elapsed, std::chrono::seconds(1));
}

// Zero planes of 65535 bytes make lines of 0 decoded bytes, so the header alone is a complete file
// for about 101 million pixels. bytesPerLine must not be 0 here, or the header would be refused.
INSTANTIATE_TEST_SUITE_P(Work, PcxEmptyLines,
                         ::testing::Values(EmptyLinesCase{"NoPlanesWideLines", 0, 1, 1547, 65535,
                                                          65535}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(PcxHostile, RandomBodiesNeverCrash) {
    // The seed is fixed, so each run of the test sees the same 120 bodies and a failure can be
    // repeated.
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after very few
        // steps.
        return static_cast<uint8_t>(seed >> 16);
    };
    const int combos[][2] = {{1, 1}, {1, 2}, {1, 4}, {1, 8}, {2, 1}, {3, 1},
                             {4, 1}, {3, 8}, {4, 8}, {0, 1}, {1, 3}, {-1, 1}};
    // 12 combinations and 5 values of bytesPerLine share no factor, so the 120 rounds meet each
    // pairing twice. Widths run from 1 to 17 and body lengths from 20 to 139 bytes.
    for (int round = 0; round < 120; ++round) {
        const auto& c = combos[round % 12];
        Bytes body(static_cast<size_t>(20 + round));
        for (uint8_t& b : body) b = next();
        const auto width = static_cast<uint16_t>(1 + round % 17);
        const auto bpl = static_cast<uint16_t>(round % 5);
        Result r = DecodeBytes(HeaderBytes(Picture(c[0], c[1], width, 3, bpl)) + body);
        // Either outcome is accepted for random data, but a refusal must leave a message.
        if (!r.ok) {
            EXPECT_NE(r.image->LastErrorText()[0], '\0');
        }
    }
}

}  // namespace
}  // namespace vt
