/*
 * Checks the BMP decoder against pictures assembled in memory and against a directory of sample
 * files. The in-memory tests start from a default header, edit a few fields, turn it into bytes
 * together with palette, masks and pixels, decode the result and compare error text, warnings,
 * palette entries or raw rows. Most groups are parameter tables feeding one test body, so a new
 * case is usually one more table entry. Expected rows are written bottom row first and include
 * their padding bytes. The sample-file tests compare results with lists of known refusals and
 * warnings, or decode two files and expect equal pictures.
 */
#include "OutsideCorpus.h"
#include "decode/VtImageBMP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decode/VtFile.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of v, low byte first, and drops the rest: 0x7FFF becomes FF 7F. Callers
// depend on the truncation when they pass a 32-bit width or height for the 12-byte header.
void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Writes the low half before the high half, so 0x11223344 is stored as 44 33 22 11. Signed fields
// are cast to uint32_t by the callers, which keeps their two's complement bits: a height of -2 is
// stored as FE FF FF FF.
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// Takes the left operand by value and extends that copy, so const fixtures can stand on either
// side of a chain such as header + palette + pixels without being changed.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The defaults describe the smallest useful picture: one 8-bit pixel, uncompressed, behind a
// 40-byte header. Tests change only the fields they are about, so altering a default here changes
// the input of nearly all of them.
struct Header {
    // Chooses the layout that Info writes as well as being the value stored in the first field;
    // File then derives the pixel offset from the length Info returns.
    uint32_t size = 40;
    int32_t width = 1;
    int32_t height = 1;
    uint16_t planes = 1;
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    // With 0 at 8 bits the decoder takes the palette to have 256 entries, which is why tests that
    // leave it at 0 in a bare stream supply Palette(256) ahead of the pixels.
    uint32_t colorsUsed = 0;
};

// The info header as stored: 12 bytes for the core form, otherwise size
// bytes with everything past the first 40 zero.
Bytes Info(const Header& h) {
    Bytes b;
    Put32(b, h.size);
    // The 12-byte form has 16-bit dimensions and no room for compression, image size, resolution
    // or colour count, so whatever a test sets in those fields is lost here.
    if (h.size == 12) {
        Put16(b, static_cast<uint32_t>(h.width));
        Put16(b, static_cast<uint32_t>(h.height));
        Put16(b, h.planes);
        Put16(b, h.bitCount);
        return b;
    }
    Put32(b, static_cast<uint32_t>(h.width));
    Put32(b, static_cast<uint32_t>(h.height));
    Put16(b, h.planes);
    Put16(b, h.bitCount);
    Put32(b, h.compression);
    Put32(b, h.imageSize);
    Put32(b, static_cast<uint32_t>(h.xPelsPerMeter));
    Put32(b, static_cast<uint32_t>(h.yPelsPerMeter));
    Put32(b, h.colorsUsed);
    // The last of the eleven fields, bringing the total to exactly 40 bytes.
    Put32(b, 0);
    // Sizes from 41 up are padded with zeros, at most to 4096 bytes, so a huge size field cannot
    // make the test allocate as much. Sizes below 40 other than 12 still produce 40 bytes: a
    // header with size 39, 13 or 0 differs from a good one only in its first field, so the refusal
    // comes from that value and not from missing bytes.
    if (h.size > 40) b.resize(std::min<size_t>(h.size, 4096), 0);
    return b;
}

// A "BM" file: file header, info header, what goes between (palette, masks),
// then the pixel data at the offset the file header names.
Bytes File(const Header& h, const Bytes& between, const Bytes& pixels) {
    const Bytes info = Info(h);
    Bytes b{'B', 'M'};
    // Uses the real length of the info bytes, not h.size, so the offset stays right when the size
    // field is false. The default header with 256 palette entries gives 14 + 40 + 1024 = 1078, and
    // with one 4-byte row the file size field becomes 1082.
    const auto offset = static_cast<uint32_t>(14 + info.size() + between.size());
    Put32(b, offset + static_cast<uint32_t>(pixels.size()));
    Put32(b, 0);
    Put32(b, offset);
    return b + info + between + pixels;
}

// Palette of count entries: entry i = (blue i, green 2i, red 3i, reserved 0x55).
Bytes Palette(uint32_t count, bool triples = false) {
    // Each component is kept modulo 256, which matters for the expected values further down: entry
    // 200 is (200, 400 - 256 = 144, 600 - 512 = 88), and entry 255 is (255, 254, 253). From entry
    // 256 on the sequence repeats. Triples are the three-byte entries that follow a 12-byte
    // header.
    Bytes b;
    for (uint32_t i = 0; i < count; ++i) {
        b.push_back(static_cast<uint8_t>(i));
        b.push_back(static_cast<uint8_t>(2 * i));
        b.push_back(static_cast<uint8_t>(3 * i));
        // The fourth byte is deliberately not 0, so that a palette entry read back with a reserved
        // byte of 0 shows that the decoder cleared it.
        if (!triples) b.push_back(0x55);
    }
    return b;
}

// Holds the decoder by unique_ptr, so a Result can be returned and moved while the image, its
// error text and its warnings stay readable after the decode, also when ok is false.
struct Result {
    bool ok = false;
    std::unique_ptr<VtImageBMP> image = std::make_unique<VtImageBMP>();
};

// How a test decode runs: the whole picture, or its size only.
enum class Mode { kWhole, kSizeOnly };

Result DecodeBytes(const Bytes& bytes, Mode mode = Mode::kWhole) {
    Result r;
    // Has to come before Decode, since the request decides how that call runs. The stream is a
    // local that ends with this function, so tests can look only at what the image itself kept.
    if (mode == Mode::kSizeOnly) r.image->RequestSizeOnly();
    VtMemFile file(bytes);
    r.ok = r.image->Decode(file);
    return r;
}

// Copies the whole stored row including padding, and row 0 is the bottom one. Comparing these
// bytes therefore also checks that padding has the expected value, which a comparison pixel by
// pixel would miss.
Bytes Row(const VtImage& img, uint32_t y) {
    const uint8_t* p = img.RowPointer(y);
    return Bytes(p, p + img.GetRowBytes());
}

// ---------------------------------------------------------------------------
// Refusals

struct FailureCase {
    // Becomes part of the test's name, so it must be unique within its table and consist of
    // letters, digits or underscores, as GoogleTest requires.
    std::string name;
    Bytes bytes;
    std::string message;
};

// Takes a plain function pointer, so only lambdas without captures fit. The header arrives by
// value, which leaves a shared base header untouched from one case to the next.
Header With(Header h, void (*edit)(Header&)) {
    edit(h);
    return h;
}

std::vector<FailureCase> FailureCases() {
    const Header base;
    // One 8-bit pixel padded to the four-byte row boundary. Where a case uses it, the pixel data
    // is present, so a refusal is caused by the header and not by a short file.
    const Bytes row = {0, 0, 0, 0};
    // The first three cases sit on length limits: 13 bytes is one short of the 14-byte file
    // header, and 14 + 39 bytes is one short of a file header plus a 40-byte info header. A width
    // of -4 is expected to fail with the memory message and not with the one for zero sizes, so
    // the zero check applies to exactly zero.
    return {
        {"EmptyStream", {}, "Not a BMP"},
        {"ThirteenBytes", Bytes(13, 'B'), "Not a BMP"},
        {"FileHeaderWithoutInfo", Bytes{'B', 'M'} + Bytes(12, 0) + Bytes(39, 0),
         "Error reading BMP info"},
        {"HeaderSize39", File(With(base, [](Header& h) { h.size = 39; }), {}, row),
         "Error reading BMP info"},
        {"HeaderSizeZero", File(With(base, [](Header& h) { h.size = 0; }), {}, row),
         "Error reading BMP info"},
        {"HeaderSize13", File(With(base, [](Header& h) { h.size = 13; }), {}, row),
         "Error reading BMP info"},
        {"Paletted8WithBitFields",
         File(With(base, [](Header& h) { h.compression = 3; }), Palette(256), row),
         "compression type not supported"},
        {"Paletted1WithCompression4",
         File(With(base,
                   [](Header& h) {
                       h.bitCount = 1;
                       h.compression = 4;
                   }),
              Palette(2), row),
         "compression type not supported"},
        {"Rgb24WithRle8",
         File(With(base,
                   [](Header& h) {
                       h.bitCount = 24;
                       h.compression = 1;
                   }),
              {}, row),
         "unknown compression"},
        {"Rgb32WithRle4",
         File(With(base,
                   [](Header& h) {
                       h.bitCount = 32;
                       h.compression = 2;
                   }),
              {}, row),
         "unknown compression"},
        {"ZeroWidth", File(With(base, [](Header& h) { h.width = 0; }), Palette(256), row),
         "VtImage::Create : width and height must be greater than zero"},
        {"ZeroHeight", File(With(base, [](Header& h) { h.height = 0; }), Palette(256), row),
         "VtImage::Create : width and height must be greater than zero"},
        {"NegativeWidth", File(With(base, [](Header& h) { h.width = -4; }), Palette(256), row),
         "VTIMAGE_MAX_MEMORY exceeded"},
        {"HugeSize",
         File(With(base,
                   [](Header& h) {
                       h.width = 0x7FFFFFFF;
                       h.height = 0x7FFFFFFF;
                       h.bitCount = 32;
                   }),
              {}, row),
         "VTIMAGE_MAX_MEMORY exceeded"},
        {"MostNegativeHeight",
         File(With(base, [](Header& h) { h.height = static_cast<int32_t>(0x80000000u); }),
              Palette(256), row),
         "VTIMAGE_MAX_MEMORY exceeded"},
    };
}

// Headers that name no picture this decoder can read (bit counts without a
// pixel layout, palettes longer than the file) are refused, not loaded as a
// black picture.
std::vector<FailureCase> UnreadableCases() {
    std::vector<FailureCase> cases;
    // Includes values next to supported depths, such as 17, 31 and 33, and the field's largest
    // value 0xFFFF. For 5 and 7 bits the four palette entries supplied are fewer than the 32 or
    // 128 the depth could index, yet the expected message is the one about the bit count.
    for (const int bits : {0, 2, 3, 5, 7, 12, 17, 31, 33, 64, 0xFFFF}) {
        Header h;
        h.bitCount = static_cast<uint16_t>(bits);
        h.width = 2;
        const std::string message = "BMP bit count " + std::to_string(bits) + " is not supported";
        cases.push_back({"BitCount" + std::to_string(bits),
                         File(h, bits <= 8 ? Palette(4) : Bytes{}, Bytes(16, 0xFF)), message});
        // Repeats the low bit counts behind the 12-byte header, whose palette has three-byte
        // entries. Setting size here does not leak into the next bit count, because h is created
        // anew in each pass.
        if (bits < 8) {
            h.size = 12;
            cases.push_back({"CoreBitCount" + std::to_string(bits),
                             File(h, Palette(4, true), Bytes(16, 0xFF)), message});
        }
    }
    // From here one header is reused and edited in steps. That works because each push_back stores
    // finished bytes, so later edits do not reach cases already in the list.
    Header h;
    h.colorsUsed = 0xFFFFFFFFu;
    const char* endless = "BMP palette of 4294967295 entries runs past the end of the file";
    cases.push_back({"ColorsUsedAllOnesBare", Info(h) + Palette(3), endless});
    cases.push_back({"ColorsUsedAllOnes", File(h, Palette(256), Bytes{1, 0, 0, 0}), endless});
    h.size = 124;
    cases.push_back(
        {"ColorsUsedAllOnesHeader124", File(h, Palette(256), Bytes{1, 0, 0, 0}), endless});
    // Puts back the 40-byte form after the 124-byte case; without this the next case would test a
    // different header.
    h.size = 40;
    h.colorsUsed = 257;  // one entry more than the picture holds, and not in the file
    // The bare stream holds 256 * 4 = 1024 palette bytes where 257 entries need 1028, so the count
    // is refused by a margin of a single entry.
    cases.push_back({"ColorsUsedOnePastTheFile", Info(h) + Palette(256),
                     "BMP palette of 257 entries runs past the end of the file"});
    return cases;
}

class BmpRefusal : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BmpRefusal, FailsWithItsMessage) {
    // Both conditions matter: the decode has to return false, and the text has to match exactly.
    // The comparison is by content although LastErrorText yields a C string, because the other
    // side is a std::string.
    const FailureCase& c = GetParam();
    Result r = DecodeBytes(c.bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.image->LastErrorText(), c.message);
}

// The two tables run through the same test body under different prefixes, so a case name needs to
// be unique only within its own table.
INSTANTIATE_TEST_SUITE_P(Messages, BmpRefusal, ::testing::ValuesIn(FailureCases()),
                         [](const auto& tc) { return tc.param.name; });
INSTANTIATE_TEST_SUITE_P(Unreadable, BmpRefusal, ::testing::ValuesIn(UnreadableCases()),
                         [](const auto& tc) { return tc.param.name; });

// ---------------------------------------------------------------------------
// Headers, palettes, resolution

TEST(BmpHeaders, BareInfoHeaderReadsPixelsRightAfterThePalette) {
    Header h;
    h.width = 3;
    h.height = 2;
    // A stated count of 4 makes the palette 16 bytes long, so the pixels start at 40 + 16 = 56.
    // There is no file header to name that position, so the decoder has to work it out from the
    // header. Rows of 3 pixels are padded to 4 bytes.
    h.colorsUsed = 4;
    const Bytes pixels = {1, 2, 3, 0, 3, 2, 1, 0};
    Result r = DecodeBytes(Info(h) + Palette(4) + pixels);
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetFormatCode(), 1u);
    EXPECT_EQ(r.image->GetBitDepth(), 8);
    EXPECT_EQ(Row(*r.image, 0), (Bytes{1, 2, 3, 0}));
    EXPECT_EQ(Row(*r.image, 1), (Bytes{3, 2, 1, 0}));
    // The initialiser order is blue, green, red, reserved, so entry 3 reads (3, 6, 9), and the
    // 0x55 stored in the file comes back as 0.
    EXPECT_EQ(r.image->PaletteEntry(3), (RGBQUAD{3, 6, 9, 0}));
}

TEST(BmpHeaders, FileHeaderOffsetIsCountedFromTheEntryPosition) {
    Header h;
    h.width = 2;
    h.colorsUsed = 2;
    // Seven filler bytes separate palette and pixels, so the file header's offset is 14 + 40 + 8 +
    // 7 = 69. Behind the five-byte prefix the pixels are at 74. A decoder that counted 69 from the
    // start of the stream would land inside the 0xEE filler, and the row comparison would show it.
    Bytes file = File(h, Palette(2) + Bytes(7, 0xEE), {1, 1, 0, 0});
    // The picture starts five bytes into the stream.
    Bytes stream = Bytes(5, 0xAA) + file;
    VtImageBMP img;
    VtMemFile f(stream);
    // The decoder starts at the stream's current position, so the seek has to come first.
    // DecodeBytes is not used here because it decodes from a freshly opened stream.
    ASSERT_TRUE(f.Seek(5, SeekOrigin::kStart));
    ASSERT_TRUE(img.Decode(f)) << img.LastErrorText();
    EXPECT_EQ(Row(img, 0), (Bytes{1, 1, 0, 0}));
}

TEST(BmpHeaders, NegativeHeightLoadsUpright) {
    Header h;
    h.width = 1;
    h.height = -3;
    // Each row is one pixel and three padding bytes. The negative height says that the first row
    // in the file is the top one, while y counts from the bottom, so 7 ends up at y = 2.
    Result r = DecodeBytes(File(h, Palette(256), {7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0}));
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetHeight(), 3);
    EXPECT_EQ(r.image->GetIndexAt(0, 2), 7);  // the file's first row is the top row
    EXPECT_EQ(r.image->GetIndexAt(0, 1), 8);
    EXPECT_EQ(r.image->GetIndexAt(0, 0), 9);
}

// Larger headers (52, 108, 124 bytes) read as the 40-byte header they start
// with, whatever their image size, planes, colours used or row order: palette
// and pixels follow the whole header. Their last bytes are filled with 0xCC,
// so a palette or pixels read from there show.
struct LargeHeaderCase {
    const char* name;
    // Only the size field is replaced by the test, once per header length; everything else is
    // written as given here.
    Header header;
    Bytes palette;
    Bytes pixels;
    RGBQUAD topLeft;  // reserved byte not compared
};

class BmpLargeHeader : public ::testing::TestWithParam<LargeHeaderCase> {};

TEST_P(BmpLargeHeader, DecodesLikeTheFortyByteHeader) {
    const LargeHeaderCase& c = GetParam();
    // The reference is the same picture behind a plain 40-byte header without a file header. It is
    // first checked against a hand-computed pixel, because otherwise two equally wrong decodes
    // would agree with each other.
    Result ref = DecodeBytes(Info(c.header) + c.palette + c.pixels);
    ASSERT_TRUE(ref.ok) << ref.image->LastErrorText();
    RGBQUAD topLeft = ref.image->GetPixelRGB(0, ref.image->GetHeight() - 1, false);
    // The reserved byte depends on the kind of picture (direct colour without alpha reads back as
    // 255), so it is cleared before comparing with the table.
    topLeft.rgbReserved = 0;
    EXPECT_EQ(topLeft, c.topLeft);

    for (const uint32_t size : {52u, 108u, 124u}) {
        Header h = c.header;
        h.size = size;
        Bytes info = Info(h);
        // Bytes from 40 on are 12, 68 or 84 bytes of 0xCC for the three sizes. If the palette or
        // pixels were read right after byte 40, entries or rows would contain 0xCC and differ from
        // the reference.
        std::fill(info.begin() + 40, info.end(), 0xCC);
        for (const bool fileHeader : {false, true}) {
            Bytes bytes = info + c.palette + c.pixels;
            if (fileHeader) {
                // The file header is assembled by hand because File would call Info again and lose
                // the 0xCC filling. For the 124-byte header with 16 colours the offset is 14 + 124
                // + 64 = 202.
                Bytes head{'B', 'M'};
                Put32(head, static_cast<uint32_t>(14 + bytes.size()));
                Put32(head, 0);
                Put32(head, static_cast<uint32_t>(14 + info.size() + c.palette.size()));
                bytes = head + bytes;
            }
            // Without this label a failure inside the loops would not tell which of the six
            // combinations of size and file header caused it.
            SCOPED_TRACE(std::to_string(size) + (fileHeader ? " with file header" : " bare"));
            Result r = DecodeBytes(bytes);
            ASSERT_TRUE(r.ok) << r.image->LastErrorText();
            EXPECT_TRUE(r.image->Warnings().empty());
            ASSERT_EQ(r.image->GetBitDepth(), ref.image->GetBitDepth());
            ASSERT_EQ(r.image->GetHeight(), ref.image->GetHeight());
            // Runs over the entries the reference reports as used; a count of 0 leaves nothing to
            // compare, and the rows below still are.
            for (uint32_t i = 0; i < ref.image->dibHeader.biClrUsed; ++i) {
                EXPECT_EQ(r.image->PaletteEntry(static_cast<uint8_t>(i)),
                          ref.image->PaletteEntry(static_cast<uint8_t>(i)))
                    << "entry " << i;
            }
            for (uint32_t y = 0; y < static_cast<uint32_t>(ref.image->GetHeight()); ++y) {
                EXPECT_EQ(Row(*r.image, y), Row(*ref.image, y)) << "row " << y;
            }
        }
    }
}

// Each expected top-left colour comes from the file row that ends up on top: the last row for
// positive heights, the first for negative ones. The palette formula then turns the index into a
// colour, for example index 200 into (200, 144, 88).
INSTANTIATE_TEST_SUITE_P(
    Headers, BmpLargeHeader,
    ::testing::Values(LargeHeaderCase{"Pal4ColoursUsed16",
                                      With({},
                                           [](Header& h) {
                                               // Three 4-bit pixels take two bytes, padded to four.
                                               // The second row starts with 0xF1, so the top-left
                                               // index is 15 and its colour is (15, 30, 45).
                                               h.bitCount = 4;
                                               h.width = 3;
                                               h.height = 2;
                                               h.colorsUsed = 16;
                                           }),
                                      Palette(16),
                                      Bytes{0x12, 0x30, 0, 0, 0xF1, 0x20, 0, 0},
                                      {15, 30, 45, 0}},
                      LargeHeaderCase{"Pal1ColoursUsed2",
                                      With({},
                                           [](Header& h) {
                                               // Nine 1-bit pixels just spill into a second byte,
                                               // and the row is padded to four. The upper row
                                               // starts with 0xFF, so its first index is 1.
                                               h.bitCount = 1;
                                               h.width = 9;
                                               h.height = 2;
                                               h.colorsUsed = 2;
                                           }),
                                      Palette(2),
                                      Bytes{0x80, 0x80, 0, 0, 0xFF, 0, 0, 0},
                                      {1, 2, 3, 0}},
                      LargeHeaderCase{"Pal8ImageSizeZero",
                                      With({}, [](Header& h) { h.width = 2; }),
                                      Palette(256),
                                      Bytes{200, 7, 0, 0},
                                      {200, 144, 88, 0}},
                      LargeHeaderCase{"Pal8ImageSizeShort",
                                      With({},
                                           [](Header& h) {
                                               // Five pixels are padded to 8 bytes, so the rows
                                               // need 16 bytes while the header declares 15. The
                                               // declared size must not shorten the read or move
                                               // the start of the pixels.
                                               h.width = 5;
                                               h.height = 2;
                                               h.imageSize = 15;  // two rows of 8 bytes
                                           }),
                                      Palette(256),
                                      Bytes{1, 2, 3, 4, 5, 0, 0, 0, 6, 7, 8, 9, 10, 0, 0, 0},
                                      {6, 12, 18, 0}},
                      LargeHeaderCase{"Pal8TopDown",
                                      With({},
                                           [](Header& h) {
                                               h.height = -2;
                                               h.colorsUsed = 4;
                                           }),
                                      Palette(4),
                                      Bytes{3, 0, 0, 0, 1, 0, 0, 0},
                                      {3, 6, 9, 0}},
                      LargeHeaderCase{"Pal8TwoPlanes",
                                      With({},
                                           [](Header& h) {
                                               // A plane count of 2 is expected to make no
                                               // difference to a one-pixel picture.
                                               h.planes = 2;
                                               h.colorsUsed = 2;
                                           }),
                                      Palette(2),
                                      Bytes{1, 0, 0, 0},
                                      {1, 2, 3, 0}},
                      LargeHeaderCase{"Rgb24TopDown",
                                      With({},
                                           [](Header& h) {
                                               h.bitCount = 24;
                                               h.height = -2;
                                           }),
                                      Bytes{},
                                      Bytes{1, 2, 3, 0, 4, 5, 6, 0},
                                      {1, 2, 3, 0}},
                      LargeHeaderCase{"Rgb16",
                                      With({}, [](Header& h) { h.bitCount = 16; }),
                                      Bytes{},
                                      Bytes{0xFF, 0x7F, 0, 0},
                                      {248, 248, 248, 0}},
                      LargeHeaderCase{"Rle8",
                                      With({},
                                           [](Header& h) {
                                               // The stream is an end-of-line (0, 0), a run of two
                                               // pixels of index 3, and the end of the bitmap (0,
                                               // 1). The run therefore falls in row 1, the top one,
                                               // and gives (3, 6, 9).
                                               h.compression = 1;
                                               h.width = 4;
                                               h.height = 2;
                                               h.colorsUsed = 4;
                                           }),
                                      Palette(4),
                                      Bytes{0, 0, 2, 3, 0, 1},
                                      {3, 6, 9, 0}},
                      LargeHeaderCase{"Rle4",
                                      With({},
                                           [](Header& h) {
                                               // The run of four pixels with the value 0x21
                                               // alternates the indices 2 and 1, starting with the
                                               // high nibble, so the first pixel has index 2 and
                                               // the colour (2, 4, 6).
                                               h.bitCount = 4;
                                               h.compression = 2;
                                               h.width = 4;
                                               h.colorsUsed = 3;
                                           }),
                                      Palette(3),
                                      Bytes{4, 0x21, 0, 1},
                                      {2, 4, 6, 0}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(BmpHeaders, Os2Version2HeaderSkipsItsLastBytes) {
    Header h;
    h.size = 64;
    h.width = 2;
    h.colorsUsed = 2;
    Bytes info = Info(h);
    // The 24 bytes from 40 to 63 are filled so that a palette read too early shows up as 0xCC. The
    // stream has no file header, so the palette position follows from the header size alone.
    std::fill(info.begin() + 40, info.end(), 0xCC);
    Result r = DecodeBytes(info + Palette(2) + Bytes{1, 1, 0, 0});
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->PaletteEntry(1), (RGBQUAD{1, 2, 3, 0}));
    EXPECT_EQ(Row(*r.image, 0), (Bytes{1, 1, 0, 0}));
}

TEST(BmpPalette, EntriesTheFileDoesNotGiveStayBlack) {
    Header h;
    // The file states 16 of the 256 entries an 8-bit picture can index. The pixel bytes follow
    // directly, so a decoder that read on would fill entry 16 and later ones from picture data or
    // past the end.
    h.colorsUsed = 16;
    Result r = DecodeBytes(File(h, Palette(16), {0, 0, 0, 0}));
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->PaletteEntry(15), (RGBQUAD{15, 30, 45, 0}));  // fourth byte cleared
    for (int i = 16; i < 256; ++i) {
        ASSERT_EQ(r.image->PaletteEntry(static_cast<uint8_t>(i)), RGBQUAD{}) << i;
    }
}

TEST(BmpPalette, ExtraEntriesAreReadAndDropped) {
    Header h;
    h.width = 1;
    // 300 entries take 1200 bytes, so the pixel is at 40 + 1200 = 1240. If only 256 entries were
    // skipped, the pixel would be read from entry 256, whose first byte is 256 modulo 256 = 0, and
    // the index would be 0 instead of 42. A count above 256 is thus accepted when the file really
    // holds the entries.
    h.colorsUsed = 300;
    // Bare info header: the pixels follow all 300 entries.
    Result r = DecodeBytes(Info(h) + Palette(300) + Bytes{42, 0, 0, 0});
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->PaletteEntry(255), (RGBQUAD{255, 254, 253, 0}));
    EXPECT_EQ(r.image->GetIndexAt(0, 0), 42);
}

TEST(BmpPalette, CoreHeaderReadsTriples) {
    Header h;
    h.size = 12;
    h.width = 2;
    h.height = 1;
    // The palette is 256 * 3 = 768 bytes. Read as four-byte entries, entry 5 would come from bytes
    // 20 to 23 and give (18, 7, 14) instead of (5, 10, 15), so the two entries checked below tell
    // the strides apart.
    Result r = DecodeBytes(File(h, Palette(256, true), {5, 200, 0, 0}));
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->PaletteEntry(5), (RGBQUAD{5, 10, 15, 0}));
    EXPECT_EQ(r.image->PaletteEntry(200), (RGBQUAD{200, 144, 88, 0}));
    EXPECT_EQ(r.image->GetIndexAt(1, 0), 200);
}

TEST(BmpPalette, CoreHeaderWithoutFileHeader) {
    Header h;
    h.size = 12;
    h.width = 8;
    h.bitCount = 1;
    // 12 header bytes, 2 triples, one row: the 40-byte info read needs the
    // stream to go on past the palette, which these bytes do.
    Bytes bytes = Info(h) + Palette(2, true) + Bytes{0xA5, 0, 0, 0} + Bytes(24, 0);
    // The picture itself takes 12 + 6 + 4 = 22 bytes, and the 24 zeros bring the stream to 46,
    // past the 40 bytes read as the header. The decoder then has to go back to byte 12 for the
    // palette, which entry 1 and the row confirm.
    Result r = DecodeBytes(bytes);
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetBitDepth(), 1);
    EXPECT_EQ(r.image->PaletteEntry(1), (RGBQUAD{1, 2, 3, 0}));
    EXPECT_EQ(Row(*r.image, 0), (Bytes{0xA5, 0, 0, 0}));
}

struct DpiCase {
    const char* name;
    // Converted as value * 0.0254 and rounded to the nearest integer: 3780 gives 96.012 and so 96,
    // and 11811 gives 299.9994 and so 300. Zero and negative values fall back to 96. The largest
    // field value gives about 54546084.6, rounded up, which still fits the signed result.
    int32_t pelsPerMeter;
    int32_t dpi;
};

class BmpResolution : public ::testing::TestWithParam<DpiCase> {};

TEST_P(BmpResolution, RoundsPixelsPerMetreToDotsPerInch) {
    Header h;
    // Both axes get the same value, so this test does not notice if the two were swapped.
    h.xPelsPerMeter = GetParam().pelsPerMeter;
    h.yPelsPerMeter = GetParam().pelsPerMeter;
    Result r = DecodeBytes(File(h, Palette(256), {0, 0, 0, 0}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image->GetXDpi(), GetParam().dpi);
    EXPECT_EQ(r.image->GetYDpi(), GetParam().dpi);
}

INSTANTIATE_TEST_SUITE_P(Values, BmpResolution,
                         ::testing::Values(DpiCase{"Standard", 3780, 96},
                                           DpiCase{"Print", 11811, 300},
                                           DpiCase{"RoundsUp", 2000, 51},  // 50.8
                                           DpiCase{"Zero", 0, 96}, DpiCase{"Negative", -3780, 96},
                                           DpiCase{"Largest", 0x7FFFFFFF, 54546085}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// ---------------------------------------------------------------------------
// Header-only mode

TEST(BmpModes, HeaderOnlyGivesATopDownHeightAsPositive) {
    Header h;
    h.width = 640;
    h.height = -480;
    // The stream is 54 bytes long, with neither palette nor pixels. A size-only read still
    // succeeds, because the header states no palette count and the pixels are not wanted.
    Result r = DecodeBytes(File(h, {}, {}), Mode::kSizeOnly);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image->GetWidth(), 640);
    EXPECT_EQ(r.image->GetHeight(), 480);
}

TEST(BmpModes, HeaderOnlyNeedsNoAllocation) {
    Header h;
    h.width = 16384;
    h.height = 16384;  // 256 MiB of 8-bit rows: the largest the model holds
    // 16384 * 16384 bytes is 268435456. The file contains no pixel bytes, and the image must
    // report afterwards that it holds none.
    Result r = DecodeBytes(File(h, Palette(256), {}), Mode::kSizeOnly);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image->GetWidth(), 16384);
    EXPECT_FALSE(r.image->HasPixels());
}

// A size the picture model cannot hold, or a compression the bit count cannot
// have, is refused by a size-only read as the whole read refuses it, with its
// message: detection by content then goes on to the same class in both modes.
TEST(BmpModes, HeaderOnlyRefusesWhatTheWholeReadRefusesBeforeThePixels) {
    // Each case pairs a header with what follows it. No pixel bytes are supplied, since these
    // refusals have to come before the pixels are reached.
    struct Case {
        const char* name;
        Header header;
        Bytes between;
    };
    const Case cases[] = {
        {"beyond the model",
         With({},
              [](Header& h) {
                  h.width = 0x7FFFFFFF;
                  h.height = 0x7FFFFFFF;
              }),
         Palette(256)},
        {"no rows", With({}, [](Header& h) { h.height = 0; }), Palette(256)},
        {"bit fields at 8 bits", With({}, [](Header& h) { h.compression = 3; }), Palette(256)},
        {"run lengths at 24 bits",
         With({},
              [](Header& h) {
                  h.bitCount = 24;
                  h.compression = 1;
              }),
         {}},
        {"palette past the end", With({}, [](Header& h) { h.colorsUsed = 300; }), Palette(256)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = File(c.header, c.between, {});
        // The same bytes are decoded both ways, and the whole read supplies the expected text, so
        // a change of wording needs no edit here. If the whole read succeeded, the comparison
        // would mean nothing, hence the ASSERT on it first.
        const Result whole = DecodeBytes(bytes);
        ASSERT_FALSE(whole.ok);
        Result r = DecodeBytes(bytes, Mode::kSizeOnly);
        EXPECT_FALSE(r.ok);
        // Both sides are C strings here, so STREQ is needed to compare the text; EXPECT_EQ would
        // compare the two addresses.
        EXPECT_STREQ(r.image->LastErrorText(), whole.image->LastErrorText());
        EXPECT_FALSE(r.image->HasPixels());
    }
}

// ---------------------------------------------------------------------------
// Direct colour

TEST(BmpRgb, TwentyFourBitRowsAreStoredAsRead) {
    Header h;
    h.bitCount = 24;
    h.width = 2;
    h.height = 2;
    // Two 3-byte pixels plus two padding bytes make each 8-byte row. Pixel (1, 1) is the second
    // pixel of the second row, bytes 10, 11, 12, which are stored blue first. The reserved byte
    // reads 255 without an alpha plane.
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    Result r = DecodeBytes(File(h, {}, pixels));
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetBitDepth(), 24);
    EXPECT_EQ(r.image->GetPixelRGB(1, 1, false), (RGBQUAD{10, 11, 12, 255}));
    EXPECT_FALSE(r.image->HasAlphaPlane());
}

TEST(BmpRgb, ColourTableOfDirectColourPicturesIsNotRead) {
    Header h;
    h.bitCount = 24;
    h.colorsUsed = 2;
    // Bare header: the pixel follows the header directly.
    Result r = DecodeBytes(Info(h) + Bytes{9, 8, 7, 0});
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetPixelRGB(0, 0, false), (RGBQUAD{9, 8, 7, 255}));
}

// Takes the masks in the order red, green, blue, which is the order they have in the file, while
// the expected RGBQUAD values list blue first. The 12 bytes go between header and pixels, where
// File counts them into the offset.
Bytes Masks(uint32_t r, uint32_t g, uint32_t b) {
    Bytes m;
    Put32(m, r);
    Put32(m, g);
    Put32(m, b);
    return m;
}

struct Rgb16Case {
    const char* name;
    uint32_t compression;
    // Left empty when the compression is not 3; the decoder then uses five bits per channel with
    // red on top.
    Bytes masks;
    uint16_t pixel;
    RGBQUAD expected;
};

class Bmp16 : public ::testing::TestWithParam<Rgb16Case> {};

TEST_P(Bmp16, ExpandsByTheMaskRule) {
    const Rgb16Case& c = GetParam();
    Header h;
    h.bitCount = 16;
    h.compression = c.compression;
    Bytes px;
    Put16(px, c.pixel);
    // Pads the single 2-byte pixel to the four-byte row.
    Put16(px, 0);
    Result r = DecodeBytes(File(h, c.masks, px));
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    // 16-bit pictures are expanded while loading, so the stored depth is 24 and the original
    // 16-bit value cannot be read back.
    EXPECT_EQ(r.image->GetBitDepth(), 24);
    RGBQUAD q = r.image->GetPixelRGB(0, 0, false);
    q.rgbReserved = 0;
    EXPECT_EQ(q, c.expected);
}

// Channels are moved up to the top of their byte and the low bits stay 0: five bits of 31 give 31
// * 8 = 248, not 255, and six bits of green give 63 * 4 = 252. In the 555 case red 1, green 2,
// blue 3 become 8, 16, 24. For the mask 0x7800 red is four bits wide, so blue is shifted by 8 - 4
// = 4 as well: 0x1F becomes 0x1F0, of which the low byte 0xF0 remains.
INSTANTIATE_TEST_SUITE_P(
    Masks, Bmp16,
    ::testing::Values(
        Rgb16Case{"Default555White", 0, {}, 0x7FFF, {248, 248, 248, 0}},
        Rgb16Case{"Default555Channels", 0, {}, (1 << 10) | (2 << 5) | 3, {24, 16, 8, 0}},
        Rgb16Case{"OtherCompressionUsesDefaults", 1, {}, 0x7FFF, {248, 248, 248, 0}},
        Rgb16Case{"TopBitIgnoredBy555", 0, {}, 0x8000, {0, 0, 0, 0}},
        Rgb16Case{
            "BitFields565White", 3, Masks(0xF800, 0x07E0, 0x001F), 0xFFFF, {248, 252, 248, 0}},
        Rgb16Case{"BitFields565Green", 3, Masks(0xF800, 0x07E0, 0x001F), 0x07E0, {0, 252, 0, 0}},
        // Blue takes its shift from the red mask's width.
        Rgb16Case{
            "BlueShiftFollowsRedWidth", 3, Masks(0x7800, 0x07E0, 0x001F), 0x001F, {0xF0, 0, 0, 0}},
        // No mask bits at all: every shift count wraps, every channel is 0.
        Rgb16Case{"ZeroMasks", 3, Masks(0, 0, 0), 0xFFFF, {0, 0, 0, 0}},
        // Mask bits above bit 15 do not count.
        Rgb16Case{
            "HighMaskBitsDoNotCount", 3, Masks(0xFFFF0000u, 0x07E0, 0x001F), 0xFFFF, {0, 0, 0, 0}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(Bmp32, AllZeroFourthBytesGiveOpaqueAlpha) {
    Header h;
    h.bitCount = 32;
    h.width = 2;
    // Both fourth bytes are 0. Taken literally that would make the whole picture transparent, so
    // the decoder treats it as no alpha given and fills the plane with 255.
    Result r = DecodeBytes(File(h, {}, {1, 2, 3, 0, 4, 5, 6, 0}));
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    ASSERT_TRUE(r.image->HasAlphaPlane());
    EXPECT_EQ(r.image->GetPixelRGB(0, 0, true), (RGBQUAD{1, 2, 3, 255}));
    EXPECT_EQ(r.image->GetPixelRGB(1, 0, true), (RGBQUAD{4, 5, 6, 255}));
}

TEST(Bmp32, FourthBytesBecomeAlpha) {
    Header h;
    h.bitCount = 32;
    h.width = 2;
    h.height = -2;  // top-down: the alpha plane turns with the rows
    // One fourth byte other than 0 is enough for all of them to be taken literally: the first
    // pixel keeps alpha 0 here, whereas it would be 255 in a picture whose fourth bytes are all 0.
    // The first file row is the top one, so 9 is found at y = 1 and 200 at y = 0.
    Result r = DecodeBytes(File(h, {}, {1, 2, 3, 0, 4, 5, 6, 9, 7, 8, 9, 200, 1, 1, 1, 0}));
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetPixelRGB(0, 1, true), (RGBQUAD{1, 2, 3, 0}));
    EXPECT_EQ(r.image->GetPixelRGB(1, 1, true), (RGBQUAD{4, 5, 6, 9}));
    EXPECT_EQ(r.image->GetPixelRGB(0, 0, true), (RGBQUAD{7, 8, 9, 200}));
}

TEST(Bmp32, BitFieldsPickBytesAndGiveNoAlpha) {
    Header h;
    h.bitCount = 32;
    h.compression = 3;
    // Red in byte 0, green in byte 3, blue in byte 1.
    Result r = DecodeBytes(File(h, Masks(0xFF, 0xFF000000u, 0xFF00), {10, 20, 30, 40}));
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_FALSE(r.image->HasAlphaPlane());
    // With the bytes 10, 20, 30, 40, blue comes from byte 1 (20), green from byte 3 (40) and red
    // from byte 0 (10). Byte 2 is covered by no mask and is not turned into alpha.
    EXPECT_EQ(r.image->GetPixelRGB(0, 0, true), (RGBQUAD{20, 40, 10, 255}));
}

TEST(Bmp32, LargeHeaderWithBitFieldsReadsMasksInsideTheHeader) {
    Header h;
    h.size = 108;
    h.bitCount = 32;
    h.compression = 3;
    h.imageSize = 4;
    Bytes info = Info(h);
    const Bytes masks = Masks(0xFF00, 0xFF, 0xFF0000);  // red byte 1, green byte 0, blue byte 2
    // The three masks overwrite the first 12 of the zero bytes after the 40-byte part. File places
    // masks behind the header and cannot express this, so the file is put together by hand.
    std::copy(masks.begin(), masks.end(), info.begin() + 40);
    // The file size and reserved fields are left 0, and the decode must succeed regardless. The
    // offset that follows is 14 + 108 = 122, directly behind the header, so there is no second set
    // of masks to skip.
    Bytes file = Bytes{'B', 'M'} + Bytes(8, 0);
    Put32(file, static_cast<uint32_t>(14 + info.size()));
    Result r = DecodeBytes(file + info + Bytes{10, 20, 30, 40});
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    EXPECT_EQ(r.image->GetPixelRGB(0, 0, false), (RGBQUAD{30, 10, 20, 255}));
}

// ---------------------------------------------------------------------------
// Run-length data

struct RleCase {
    const char* name;
    // Kept separate from the compression because some cases combine 8-bit run lengths with a 4-bit
    // picture and the reverse. Those show that the compression field decides how the runs are
    // read, and the bit count only how long a row is.
    uint16_t bitCount;
    uint32_t compression;
    int32_t width;
    int32_t height;
    Bytes data;
    std::vector<Bytes> rows;  // bottom row first
};

class BmpRle : public ::testing::TestWithParam<RleCase> {};

TEST_P(BmpRle, WritesTheRowsItShould) {
    const RleCase& c = GetParam();
    Header h;
    h.bitCount = c.bitCount;
    h.compression = c.compression;
    h.width = c.width;
    h.height = c.height;
    // The palette is full for the depth, 256 or 16 entries, since the header leaves its colour
    // count at 0. No image size is given either, so the decoder has to find the end from the data
    // itself.
    Result r = DecodeBytes(File(h, Palette(1u << c.bitCount), c.data));
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    ASSERT_EQ(static_cast<size_t>(r.image->GetHeight()), c.rows.size());
    for (uint32_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(Row(*r.image, y), c.rows[y]) << y;
}

// A row the decoder never wrote to, for the widths in these tables whose rows are four bytes long.
const Bytes kZeroRow(4, 0);

// Pairs are count and value; after a 0 come end of line (0), end of bitmap (1), delta (2, dx, dy)
// or a count of literal bytes padded to an even length. In RowBeyondTopKeepsLastSelection the
// delta selects row 1, the literals write 1, 2, 3, and two line ends run past the top. The row
// stays selected while the column returns to 0, so the run of two 7s gives 7, 7, 3, 0. A delta
// that lands exactly on the height instead drops everything after it.
INSTANTIATE_TEST_SUITE_P(
    Rle8, BmpRle,
    ::testing::Values(
        RleCase{"EncodedRunStopsAtRowEnd", 8, 1, 4, 2, {6, 5, 0, 1}, {{5, 5, 5, 5}, kZeroRow}},
        // A clipped run leaves the column at the row's end: the next
        // absolute run starts there, i.e. at the start of the next row.
        RleCase{"ClippedRunLeavesColumnAtRowEnd",
                8,
                1,
                4,
                2,
                {6, 5, 1, 9, 0, 3, 7, 8, 9, 0, 0, 1},
                {{5, 5, 5, 5}, {7, 8, 9, 0}}},
        RleCase{"AbsoluteRunContinuesIntoNextRow",
                8,
                1,
                4,
                2,
                {0, 2, 2, 0, 0, 4, 1, 2, 3, 4, 0, 1},
                {{0, 0, 1, 2}, {3, 4, 0, 0}}},
        RleCase{"BytesBeyondLastRowAreDropped",
                8,
                1,
                4,
                2,
                {0, 2, 0, 1, 0, 6, 1, 2, 3, 4, 5, 6, 0, 1},
                {kZeroRow, {1, 2, 3, 4}}},
        RleCase{"RowBeyondTopKeepsLastSelection",
                8,
                1,
                4,
                2,
                {0, 2, 0, 1, 0, 3, 1, 2, 3, 0, 0, 0, 0, 0, 2, 7, 0, 1},
                {kZeroRow, {7, 7, 3, 0}}},
        RleCase{"RowAtHeightSelectsTheEnd",
                8,
                1,
                4,
                2,
                {0, 2, 0, 2, 2, 7, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1},
                {kZeroRow, kZeroRow}},
        RleCase{"StreamWithoutEndOfBitmap", 8, 1, 4, 2, {2, 5}, {{5, 5, 0, 0}, kZeroRow}},
        RleCase{"StreamEndsInsideAbsoluteRun", 8, 1, 4, 2, {0, 5, 1, 2}, {{1, 2, 0, 0}, kZeroRow}},
        RleCase{
            "DeltaMovesRightAndUp", 8, 1, 4, 2, {0, 2, 1, 1, 1, 9, 0, 1}, {kZeroRow, {0, 9, 0, 0}}},
        RleCase{"OddAbsoluteRunSkipsPad",
                8,
                1,
                4,
                2,
                {0, 3, 1, 2, 3, 0xFF, 1, 9, 0, 1},
                {{1, 2, 3, 9}, kZeroRow}},
        RleCase{"HugeDeltasWriteNothing",
                8,
                1,
                4,
                2,
                {0, 2, 255, 255, 0, 2, 255, 255, 3, 1, 0, 255, 1, 2, 3},
                {kZeroRow, kZeroRow}},
        RleCase{"EndOfBitmapStops", 8, 1, 4, 2, {1, 4, 0, 1, 1, 5}, {{4, 0, 0, 0}, kZeroRow}},
        RleCase{"Rle8InFourBitFileWritesBytes", 4, 1, 8, 1, {2, 0xAB, 0, 1}, {{0xAB, 0xAB, 0, 0}}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Here a position is a byte plus a nibble. A run of three 0x12 ends in a high nibble, so the next
// run 0x34 puts 3 into the low one: 12 13 40. A delta moves dx / 2 whole bytes, so dx = 3 moves
// one byte and leaves the nibble as it was. Literal runs are padded by bytes, not pixels: three
// pixels take two bytes and need no pad, five take three bytes and one pad. Writing a high nibble
// clears the low one, so 3 over 0x12 leaves 0x30 and not 0x32.
INSTANTIATE_TEST_SUITE_P(Rle4, BmpRle,
                         ::testing::Values(RleCase{"EncodedRunAlternatesNibbles",
                                                   4,
                                                   2,
                                                   8,
                                                   2,
                                                   {5, 0x12, 0, 1},
                                                   {{0x12, 0x12, 0x10, 0}, kZeroRow}},
                                           RleCase{"OddRunMakesNextStartInLowNibble",
                                                   4,
                                                   2,
                                                   8,
                                                   2,
                                                   {3, 0x12, 2, 0x34, 0, 1},
                                                   {{0x12, 0x13, 0x40, 0}, kZeroRow}},
                                           RleCase{"DeltaThreeMovesOneByte",
                                                   4,
                                                   2,
                                                   8,
                                                   2,
                                                   {0, 2, 3, 0, 2, 0x56, 0, 1},
                                                   {{0, 0x56, 0, 0}, kZeroRow}},
                                           RleCase{"DeltaKeepsTheNibblePosition",
                                                   4,
                                                   2,
                                                   8,
                                                   2,
                                                   {1, 0x10, 0, 2, 3, 0, 1, 0x20, 0, 1},
                                                   {{0x10, 0x02, 0, 0}, kZeroRow}},
                                           RleCase{"AbsoluteRunOfThreeHasNoPad",
                                                   4,
                                                   2,
                                                   8,
                                                   2,
                                                   {0, 3, 0x12, 0x30, 1, 0x40, 0, 1},
                                                   {{0x12, 0x34, 0, 0}, kZeroRow}},
                                           RleCase{"AbsoluteRunOfFiveIsPadded",
                                                   4,
                                                   2,
                                                   8,
                                                   2,
                                                   {0, 5, 0x12, 0x34, 0x50, 0xEE, 1, 0x60, 0, 1},
                                                   {{0x12, 0x34, 0x56, 0}, kZeroRow}},
                                           RleCase{"EndOfLineResetsNibble",
                                                   4,
                                                   2,
                                                   8,
                                                   2,
                                                   {1, 0x10, 0, 0, 1, 0x20, 0, 1},
                                                   {{0x10, 0, 0, 0}, {0x20, 0, 0, 0}}},
                                           RleCase{"HighNibbleClearsLowNibble",
                                                   4,
                                                   2,
                                                   8,
                                                   2,
                                                   {0, 2, 0, 1, 2, 0x12, 0, 0, 0, 0, 1, 0x30, 0, 1},
                                                   {kZeroRow, {0x30, 0, 0, 0}}},
                                           RleCase{"RunPastLastRowIsDropped",
                                                   4,
                                                   2,
                                                   8,
                                                   2,
                                                   {0, 2, 0, 1, 12, 0x77, 0, 1},
                                                   {kZeroRow, {0x77, 0x77, 0x77, 0x77}}},
                                           RleCase{"Rle4InEightBitFileWritesNibbles",
                                                   8,
                                                   2,
                                                   4,
                                                   1,
                                                   {4, 0x12, 0, 1},
                                                   {{0x12, 0x12, 0, 0}}}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(BmpRleHostile, RandomStreamsNeverWriteOutside) {
    // Pseudo-random run-length data against a small picture; the sanitizer
    // build checks that every write stays inside the rows.
    uint32_t seed = 12345;
    // A fixed seed makes every run of the test produce the same streams, so a failure can be
    // repeated. The generator relies on unsigned arithmetic wrapping.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after short
        // periods.
        return static_cast<uint8_t>(seed >> 16);
    };
    for (int round = 0; round < 200; ++round) {
        // Stream lengths go from 64 to 263 bytes, far more than the 12 bytes of the picture, so
        // runs often reach past the ends of rows and past the last one.
        Bytes data(64 + static_cast<size_t>(round));
        for (uint8_t& b : data) b = next();
        for (uint32_t compression : {1u, 2u}) {
            Header h;
            h.bitCount = compression == 1 ? 8 : 4;
            h.compression = compression;
            h.width = 3;
            // Alternates the row order, so bottom-up and top-down pictures are both exercised with
            // each compression. Any content of the stream is expected to decode; only the position
            // of the writes is limited.
            h.height = round % 2 ? -3 : 3;
            Result r = DecodeBytes(File(h, Palette(16), data));
            EXPECT_TRUE(r.ok) << r.image->LastErrorText();
        }
    }
}

// ---------------------------------------------------------------------------
// Files that end early

// A complete file, and the same file without its last `cut` bytes: the cut
// file still decodes, with the rows it supplies as the complete file has them
// and zeros for the rest, and with a warning that the complete one lacks.
struct TruncatedCase {
    const char* name;
    Header header;
    Bytes between;  // palette or masks
    Bytes pixels;
    // Counted from the end of the file, so a value larger than the pixel data reaches into the
    // palette or the masks: 4 + 6 removes four pixel bytes and six bytes in front of them.
    size_t cut;
    std::vector<Bytes> rows;  // of the cut file, bottom row first
};

class BmpTruncated : public ::testing::TestWithParam<TruncatedCase> {};

TEST_P(BmpTruncated, DecodesWhatIsThereAndWarns) {
    const TruncatedCase& c = GetParam();
    Bytes bytes = File(c.header, c.between, c.pixels);
    // The complete file is decoded first and must give no warning, which ties the warning below to
    // the cut alone.
    Result whole = DecodeBytes(bytes);
    ASSERT_TRUE(whole.ok) << whole.image->LastErrorText();
    EXPECT_TRUE(whole.image->Warnings().empty());

    // Only the tail goes; the headers still state the full size and the original pixel offset,
    // which may now lie beyond the end of the file.
    bytes.resize(bytes.size() - c.cut);
    Result r = DecodeBytes(bytes);
    ASSERT_TRUE(r.ok) << r.image->LastErrorText();
    // Compares the whole list, so the warning has to appear exactly once even if several reads
    // come up short.
    EXPECT_EQ(r.image->Warnings(), std::vector<std::string>{"file ends before its pixel data"});
    ASSERT_EQ(static_cast<size_t>(r.image->GetHeight()), c.rows.size());
    for (uint32_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(Row(*r.image, y), c.rows[y]) << y;
}

// Losing part of the palette is not a refusal in these cases: Pal8InsideThePalette states 4
// entries, keeps 10 of their 16 bytes and still decodes to a zero row with a warning. The refused
// counts in UnreadableCases are larger than the 256 entries an 8-bit picture can use.
INSTANTIATE_TEST_SUITE_P(
    Cuts, BmpTruncated,
    ::testing::Values(TruncatedCase{"Pal8HalfTheRows",
                                    With({},
                                         [](Header& h) {
                                             h.width = 4;
                                             h.height = 2;
                                         }),
                                    Palette(256),
                                    Bytes{1, 2, 3, 4, 5, 6, 7, 8},
                                    4,
                                    {{1, 2, 3, 4}, kZeroRow}},
                      TruncatedCase{"Pal8InsideThePalette",
                                    With({}, [](Header& h) { h.colorsUsed = 4; }),
                                    Palette(4),
                                    Bytes{3, 0, 0, 0},
                                    4 + 6,
                                    {kZeroRow}},
                      TruncatedCase{"Rgb24MidRow",
                                    With({},
                                         [](Header& h) {
                                             // Of 16 pixel bytes 4 remain: one whole pixel and the
                                             // first byte of the next. That byte is kept too, so
                                             // the row is 1, 2, 3, 4 followed by zeros.
                                             h.bitCount = 24;
                                             h.width = 2;
                                             h.height = 2;
                                         }),
                                    Bytes{},
                                    Bytes{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0},
                                    12,
                                    {{1, 2, 3, 4, 0, 0, 0, 0}, Bytes(8, 0)}},
                      TruncatedCase{"Rgb16MidRow",
                                    With({},
                                         [](Header& h) {
                                             // Six of the eight bytes remain, which is three
                                             // pixels. 0x7FFF gives 248 three times, 0x001F only
                                             // blue and 0x03E0 only green; the fourth pixel is
                                             // lost and stays 0.
                                             h.bitCount = 16;
                                             h.width = 2;
                                             h.height = 2;
                                         }),
                                    Bytes{},
                                    Bytes{0xFF, 0x7F, 0x1F, 0, 0xE0, 0x03, 0, 0x7C},
                                    2,
                                    {{248, 248, 248, 248, 0, 0, 0, 0}, {0, 248, 0, 0, 0, 0, 0, 0}}},
                      TruncatedCase{"Rgb32SecondRow",
                                    With({},
                                         [](Header& h) {
                                             // The expected rows are in the stored 24-bit form:
                                             // three colour bytes plus one padding byte. The
                                             // fourth file byte goes to the alpha plane and does
                                             // not appear here.
                                             h.bitCount = 32;
                                             h.height = 2;
                                         }),
                                    Bytes{},
                                    Bytes{1, 2, 3, 0, 4, 5, 6, 0},
                                    4,
                                    {{1, 2, 3, 0}, kZeroRow}},
                      TruncatedCase{"BitFieldMasks",
                                    With({},
                                         [](Header& h) {
                                             // The cut leaves 6 of the 12 mask bytes and no
                                             // pixels. The decode must still succeed, with a row
                                             // of zeros.
                                             h.bitCount = 32;
                                             h.compression = 3;
                                         }),
                                    Masks(0xFF0000, 0xFF00, 0xFF),
                                    Bytes{1, 2, 3, 0},
                                    4 + 6,
                                    {kZeroRow}},
                      TruncatedCase{"Rle8WithoutEndOfBitmap",
                                    With({},
                                         [](Header& h) {
                                             // Removing the final 0, 1 loses no pixels, and both
                                             // rows come out complete, but the missing end marker
                                             // still counts as the file ending early.
                                             h.compression = 1;
                                             h.width = 4;
                                             h.height = 2;
                                         }),
                                    Palette(256),
                                    Bytes{2, 5, 0, 0, 2, 6, 0, 1},
                                    2,
                                    {{5, 5, 0, 0}, {6, 6, 0, 0}}},
                      TruncatedCase{"Rle8InsideAbsoluteRun",
                                    With({},
                                         [](Header& h) {
                                             // The remaining bytes are 0, 4, 1, 2: a literal run
                                             // of four of which two values exist. These are
                                             // written and the rest of the row stays 0.
                                             h.compression = 1;
                                             h.width = 4;
                                         }),
                                    Palette(256),
                                    Bytes{0, 4, 1, 2, 3, 4, 0, 1},
                                    4,
                                    {{1, 2, 0, 0}}},
                      TruncatedCase{"Rle4RunWithoutValue",
                                    With({},
                                         [](Header& h) {
                                             // Three bytes remain, 2, 0x12 and 4. The last is a
                                             // count whose value is missing, so it writes nothing
                                             // and only the first run shows.
                                             h.bitCount = 4;
                                             h.compression = 2;
                                             h.width = 8;
                                         }),
                                    Palette(16),
                                    Bytes{2, 0x12, 4, 0x34, 0, 1},
                                    3,
                                    {{0x12, 0, 0, 0}}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A stream that counts the reads made after one came up short.
class CountingStream final : public VtFile {
  public:
    explicit CountingStream(const Bytes& bytes) : inner_(bytes) {}
    bool Close() override { return true; }
    size_t Read(void* buffer, size_t size, size_t count) override {
        // Tested before the read, so the read that first comes up short is not counted, only those
        // after it. A later Seek does not reset the flag, so going back and reading again would
        // count as well.
        if (ended_) ++readsAfterEnd_;
        const size_t got = inner_.Read(buffer, size, count);
        // Compares items, not bytes, following the fread-like signature: fewer items than asked
        // for marks the end. A read that gets exactly the last bytes does not set the flag.
        if (got < count) ended_ = true;
        return got;
    }
    // The stream is for reading only, so writing, flushing and formatted scanning report failure
    // without touching the inner stream.
    size_t Write(const void*, size_t, size_t) override { return 0; }
    bool Seek(int64_t offset, SeekOrigin origin) override { return inner_.Seek(offset, origin); }
    int64_t Tell() override { return inner_.Tell(); }
    int64_t Size() override { return inner_.Size(); }
    bool Flush() override { return false; }
    bool Eof() override { return inner_.Eof(); }
    long Error() override { return 0; }
    // GetChar and GetLine are passed on without being counted, so the counter covers Read calls
    // alone.
    int GetChar() override { return inner_.GetChar(); }
    char* GetLine(char* buffer, int capacity) override { return inner_.GetLine(buffer, capacity); }
    int ScanFormatted(const char*, ...) override { return -1; }
    int readsAfterEnd() const { return readsAfterEnd_; }

  private:
    VtMemFile inner_;
    bool ended_ = false;
    int readsAfterEnd_ = 0;
};

struct DeclaredBeyondCase {
    const char* name;
    uint16_t bitCount;
    uint8_t fourthByte;  // of each 32-bit pixel given
    int alphaBeyond;     // alpha of the rows the data do not reach; -1: no alpha plane
};

class BmpDeclaredBeyondItsData : public ::testing::TestWithParam<DeclaredBeyondCase> {};

// 8192 x 8192 pixels declared in 118 bytes: the decode ends with the data (no
// read after the stream came up short, where the 16- and 32-bit rows took 1.5
// s and 268 MB walking every declared row), keeps the pixels given, leaves the
// rest 0 and warns. Alpha of the rows not reached is what a row of 0 bytes
// gives: transparent, or opaque when every fourth byte given is 0.
TEST_P(BmpDeclaredBeyondItsData, StopsAtTheEndOfTheData) {
    const DeclaredBeyondCase& c = GetParam();
    Header h;
    h.bitCount = c.bitCount;
    h.width = 8192;
    h.height = 8192;
    Bytes pixels;
    // Sixteen groups of four bytes make 64 bytes at each depth. They are 16 pixels at 32 bits, 32
    // pixels at 16 bits and 64 pixels at 8 bits, and all of them fall in row 0.
    for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), {10, 20, 30, c.fourthByte});
    const Bytes bytes = File(h, c.bitCount <= 8 ? Palette(256) : Bytes{}, pixels);
    // DecodeBytes wraps the data in its own stream, so the test calls the decoder directly to get
    // at the counter.
    CountingStream stream(bytes);
    VtImageBMP img;
    ASSERT_TRUE(img.Decode(stream)) << img.LastErrorText();
    EXPECT_EQ(stream.readsAfterEnd(), 0);
    EXPECT_EQ(img.Warnings(), std::vector<std::string>{"file ends before its pixel data"});
    EXPECT_EQ(img.GetWidth(), 8192);
    EXPECT_EQ(img.GetHeight(), 8192);
    const Bytes zero(img.GetRowBytes(), 0);
    EXPECT_NE(Row(img, 0), zero);
    // Samples the first row without data, one in the middle and the last one, which avoids copying
    // thousands of rows.
    for (const uint32_t y : {1u, 4096u, 8191u}) EXPECT_EQ(Row(img, y), zero) << y;
    if (c.alphaBeyond < 0) {
        EXPECT_FALSE(img.HasAlphaPlane());
        return;
    }
    ASSERT_TRUE(img.HasAlphaPlane());
    // When all fourth bytes are 0 the plane becomes opaque, so the pixels that were given read 255
    // as well. With 200 they keep that value.
    const int given = c.fourthByte == 0 ? 255 : c.fourthByte;
    EXPECT_EQ(img.AlphaAt(0, 0), given);
    EXPECT_EQ(img.AlphaAt(15, 0), given);
    // Pixel 16 is the first one in row 0 without data, so this checks the switch inside a row, and
    // the next two lines check rows that were never reached.
    EXPECT_EQ(img.AlphaAt(16, 0), c.alphaBeyond);
    EXPECT_EQ(img.AlphaAt(0, 1), c.alphaBeyond);
    EXPECT_EQ(img.AlphaAt(8191, 8191), c.alphaBeyond);
}

INSTANTIATE_TEST_SUITE_P(Depths, BmpDeclaredBeyondItsData,
                         ::testing::Values(DeclaredBeyondCase{"Pal8", 8, 0, -1},
                                           DeclaredBeyondCase{"Rgb16", 16, 0, -1},
                                           DeclaredBeyondCase{"Rgb24", 24, 0, -1},
                                           DeclaredBeyondCase{"Rgb32WithAlpha", 32, 200, 0},
                                           DeclaredBeyondCase{"Rgb32AlphaAllZero", 32, 0, 255}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// ---------------------------------------------------------------------------
// Files of the BMP suite

std::string Corpus(const std::string& name) {
    // The argument may be a file such as g/pal8.bmp or just one of the directories, as CorpusFiles
    // passes it.
    return std::string(VT_CORPUS_DIR) + "/bmp/" + name;
}

// Reports its own failure and returns null, since the ASSERT macros cannot be used in a function
// with a return value. Callers must therefore test the pointer before using it.
std::unique_ptr<VtImageBMP> LoadCorpus(const std::string& name) {
    auto img = std::make_unique<VtImageBMP>();
    VtIOFile f;
    if (!f.Open(Corpus(name))) {
        ADD_FAILURE() << "cannot open " << Corpus(name);
        return nullptr;
    }
    if (!img->Decode(f)) {
        ADD_FAILURE() << name << ": " << img->LastErrorText();
        return nullptr;
    }
    return img;
}

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> names;
    for (const char* dir : {"g", "q", "b"}) {
        // With the error_code overload a missing directory yields an empty iteration instead of an
        // exception. That matters because this function supplies the parameters of a test suite,
        // outside any test body.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(Corpus(dir), ec)) {
            if (e.path().extension() == ".bmp") {
                names.push_back(std::string(dir) + "/" + e.path().filename().string());
            }
        }
    }
    // Directory iteration has no defined order, so sorting keeps the list of tests the same from
    // machine to machine.
    std::sort(names.begin(), names.end());
    // When the sample files are absent one placeholder name is returned, so the suite has one test
    // instead of none. That test must not use the name as a path, which is why the corpus check
    // comes first in its body.
    if (names.empty() && !vt_corpus::Present("bmp")) names.push_back(vt_corpus::kMissing);
    return names;
}

// Files that the header and compression rules refuse, with the message.
// Every other file of the suite decodes, and only the files listed in
// kWarned decode with a warning.
const std::map<std::string, std::string> kRefused = {
    {"b/badbitcount.bmp", "BMP bit count 30000 is not supported"},
    {"b/badpalettesize.bmp", "BMP palette of 305402420 entries runs past the end of the file"},
    {"b/badwidth.bmp", "VTIMAGE_MAX_MEMORY exceeded"},  // negative width
    {"b/reallybig.bmp", "VTIMAGE_MAX_MEMORY exceeded"},
    {"q/pal1huffmsb.bmp", "compression type not supported"},
    {"q/pal2.bmp", "BMP bit count 2 is not supported"},
    {"q/pal2color.bmp", "BMP bit count 2 is not supported"},
    {"q/pal8os2v2-16.bmp", "Error reading BMP info"},
    {"q/rgb24jpeg.bmp", "BMP bit count 0 is not supported"},
    {"q/rgb24png.bmp", "BMP bit count 0 is not supported"},
    {"q/rgb24rle24.bmp", "unknown compression"},
    {"q/rgba32abf.bmp", "unknown compression"},
    {"q/rgba64.bmp", "BMP bit count 64 is not supported"},
};

// A listed file must produce exactly this one warning, and a file not listed must produce none. A
// file newly added to the suite is therefore expected to decode cleanly until it is entered here
// or in kRefused.
const std::map<std::string, std::string> kWarned = {
    {"b/shortfile.bmp", "file ends before its pixel data"},
};

class BmpSuiteFile : public ::testing::TestWithParam<std::string> {};

TEST_P(BmpSuiteFile, DecodesOrFailsWithAMessage) {
    VT_NEEDS_CORPUS("bmp");
    const std::string& name = GetParam();
    VtImageBMP img;
    VtIOFile f;
    ASSERT_TRUE(f.Open(Corpus(name)));
    const bool ok = img.Decode(f);
    // The first half checks that the result is consistent whatever it is; the second half checks
    // that it is the listed one. The split means a wrong refusal still reports its message.
    if (ok) {
        EXPECT_TRUE(img.HasPixels());
        EXPECT_GT(img.GetWidth(), 0);
        EXPECT_GT(img.GetHeight(), 0);
        EXPECT_EQ(img.GetFormatCode(), 1u);
        // Every pixel is there to be read: the rows the picture's size and
        // depth need fit in its pixel block.
        EXPECT_GE(img.GetRowBytes() * uint64_t{8}, uint64_t{img.GetBitDepth()} * img.GetWidth());
        // Both factors are widened before multiplying so the product cannot overflow 32 bits. For
        // g/pal8.bmp, 127 pixels of 8 bits are stored in 128-byte rows, and 64 rows need at least
        // 8192 bytes.
        EXPECT_GE(img.PixelBlockSize(),
                  static_cast<size_t>(img.GetRowBytes()) * static_cast<size_t>(img.GetHeight()));
        const auto warned = kWarned.find(name);
        if (warned == kWarned.end()) {
            // The streamed text is evaluated only when the expectation fails, that is when the
            // list is not empty, so front() is not called on an empty list.
            EXPECT_TRUE(img.Warnings().empty()) << img.Warnings().front();
        } else {
            EXPECT_EQ(img.Warnings(), std::vector<std::string>{warned->second});
        }
    } else {
        EXPECT_NE(img.LastErrorText()[0], '\0');
    }
    // Looks the file up by its path relative to the suite, so the keys in kRefused need the
    // directory prefix.
    const auto refused = kRefused.find(name);
    if (refused == kRefused.end()) {
        EXPECT_TRUE(ok) << img.LastErrorText();
    } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(img.LastErrorText(), refused->second);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, BmpSuiteFile, ::testing::ValuesIn(CorpusFiles()),
                         [](const auto& tc) {
                             // The parameter is a path, and GoogleTest names may not contain
                             // slashes, dots or dashes: g/pal8-0.bmp becomes g_pal8_0_bmp. Two
                             // files that differ only in such characters would get the same name.
                             std::string s = tc.param;
                             for (char& ch : s) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char can have.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return s;
                         });

TEST(BmpSuiteFile, CorpusIsThere) {
    VT_NEEDS_CORPUS("bmp");
    // Guards against a partly present suite: with only a few files found, the tests above would
    // pass while checking little.
    EXPECT_GT(CorpusFiles().size(), 60u);
}

void ExpectSameIndices(const VtImage& a, const VtImage& b) {
    // The sizes are compared first because a failed ASSERT leaves this helper, so the loops do not
    // ask the second picture for pixels it lacks. It leaves only the helper, though, and the
    // calling test goes on. The ASSERT in the loop stops at the first difference instead of
    // printing thousands.
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    for (int32_t y = 0; y < a.GetHeight(); ++y) {
        for (int32_t x = 0; x < a.GetWidth(); ++x) {
            ASSERT_EQ(a.GetIndexAt(x, y), b.GetIndexAt(x, y)) << x << "," << y;
        }
    }
}

void ExpectSameColours(const VtImage& a, const VtImage& b) {
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    for (int32_t y = 0; y < a.GetHeight(); ++y) {
        for (int32_t x = 0; x < a.GetWidth(); ++x) {
            // Asks for the colour without alpha, so pictures with and without an alpha plane can
            // be compared, and so can pictures whose palettes or depths differ.
            ASSERT_EQ(a.GetPixelRGB(x, y, false), b.GetPixelRGB(x, y, false)) << x << "," << y;
        }
    }
}

struct PairCase {
    const char* name;
    const char* a;
    const char* b;
    bool indices;  // compare palette indices (else colours)
};

class BmpSuitePair : public ::testing::TestWithParam<PairCase> {};

TEST_P(BmpSuitePair, DecodeToTheSamePicture) {
    VT_NEEDS_CORPUS("bmp");
    const PairCase& c = GetParam();
    auto a = LoadCorpus(c.a);
    auto b = LoadCorpus(c.b);
    // Loading both before this check means that if both files fail, both failures are reported.
    ASSERT_TRUE(a && b);
    if (c.indices) {
        EXPECT_EQ(a->GetBitDepth(), b->GetBitDepth());
        ExpectSameIndices(*a, *b);
    }
    // Runs for index pairs as well. Equal indices say nothing about the palettes, so this is the
    // step that notices a palette read wrongly.
    ExpectSameColours(*a, *b);
}

// Each pair holds the same picture stored in two ways, so one of them serves as the reference for
// the other's header form, row order or compression. The 24- and 32-bit pairs are compared by
// colour only, since they have no indices.
INSTANTIATE_TEST_SUITE_P(
    Corpus, BmpSuitePair,
    ::testing::Values(
        PairCase{"Pal8VsRle8", "g/pal8.bmp", "g/pal8rle.bmp", true},
        PairCase{"Pal8VsTopDown", "g/pal8.bmp", "g/pal8topdown.bmp", true},
        PairCase{"Pal8VsCoreHeader", "g/pal8.bmp", "g/pal8os2.bmp", true},
        PairCase{"Pal8VsOs2V2Header", "g/pal8.bmp", "q/pal8os2v2.bmp", true},
        PairCase{"Pal8VsV4Header", "g/pal8.bmp", "g/pal8v4.bmp", true},
        PairCase{"Pal8VsV5Header", "g/pal8.bmp", "g/pal8v5.bmp", true},
        PairCase{"Pal1VsHeaderSize66", "g/pal1.bmp", "b/badheadersize.bmp", true},
        PairCase{"Pal8VsDataOffset", "g/pal8.bmp", "q/pal8offs.bmp", true},
        PairCase{"Pal8VsOversizePalette", "g/pal8.bmp", "q/pal8oversizepal.bmp", true},
        PairCase{"Pal8VsZeroColorsUsed", "g/pal8.bmp", "g/pal8-0.bmp", true},
        PairCase{"Pal4VsRle4", "g/pal4.bmp", "g/pal4rle.bmp", true},
        PairCase{"Rgb24VsRgb32", "g/rgb24.bmp", "g/rgb32.bmp", false},
        PairCase{"Rgb24VsRgb32DefaultBitFields", "g/rgb24.bmp", "g/rgb32bfdef.bmp", false},
        PairCase{"Rgb24VsRgb32Header52", "g/rgb24.bmp", "q/rgb32h52.bmp", false},
        PairCase{"Rgb24VsV5HeaderWithProfile", "g/rgb24.bmp", "q/rgb24prof.bmp", false},
        PairCase{"Rgb24VsV5HeaderWithLinkedProfile", "g/rgb24.bmp", "q/rgb24lprof.bmp", false},
        PairCase{"Rgb24VsPaletteInFile", "g/rgb24.bmp", "g/rgb24pal.bmp", false},
        PairCase{"Rgb16VsDefaultBitFields", "g/rgb16.bmp", "g/rgb16bfdef.bmp", false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(BmpSuite, Pal8HasItsPaletteAndSize) {
    VT_NEEDS_CORPUS("bmp");
    auto img = LoadCorpus("g/pal8.bmp");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->GetWidth(), 127);
    EXPECT_EQ(img->GetHeight(), 64);
    EXPECT_EQ(img->GetBitDepth(), 8);
    // Every palette entry carries a fourth byte of 0.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(img->PaletteEntry(static_cast<uint8_t>(i)).rgbReserved, 0) << i;
    }
}

TEST(BmpSuite, Rgb32AlphaIsOpaqueWhenTheFileHasNone) {
    VT_NEEDS_CORPUS("bmp");
    auto img = LoadCorpus("g/rgb32.bmp");
    ASSERT_TRUE(img);
    ASSERT_TRUE(img->HasAlphaPlane());
    // Checks each pixel, because a single fourth byte other than 0 in the file would switch the
    // whole plane to literal values.
    for (int32_t y = 0; y < img->GetHeight(); ++y) {
        for (int32_t x = 0; x < img->GetWidth(); ++x) ASSERT_EQ(img->AlphaAt(x, y), 255);
    }
    // The same depth with bit fields gives no alpha plane at all, as opposed to an opaque one.
    auto bf = LoadCorpus("g/rgb32bf.bmp");
    ASSERT_TRUE(bf);
    EXPECT_FALSE(bf->HasAlphaPlane());
}

TEST(BmpSuite, Rgb32MaskOfTwoBytesPicksTheByteItReaches) {
    VT_NEEDS_CORPUS("bmp");
    // rgb32bf keeps green in bits 4 to 11 (mask 0xFF0): the byte rule takes
    // byte 1, i.e. the top four bits of green in the low half.
    auto ref = LoadCorpus("g/rgb24.bmp");
    auto img = LoadCorpus("g/rgb32bf.bmp");
    ASSERT_TRUE(ref && img);
    for (int32_t y = 0; y < img->GetHeight(); ++y) {
        for (int32_t x = 0; x < img->GetWidth(); ++x) {
            const RGBQUAD a = ref->GetPixelRGB(x, y, false);
            const RGBQUAD b = img->GetPixelRGB(x, y, false);
            ASSERT_EQ(b.rgbRed, a.rgbRed);
            ASSERT_EQ(b.rgbBlue, a.rgbBlue);
            // Byte 1 covers bits 8 to 15, and green's upper four bits are in bits 8 to 11. A green
            // of 0xAB is stored as 0xAB0, so byte 1 is 0x0A, which equals 0xAB >> 4.
            ASSERT_EQ(b.rgbGreen, a.rgbGreen >> 4) << x << "," << y;
        }
    }
}

TEST(BmpSuite, Rgb16With565MasksFillsGreenFromSixBits) {
    VT_NEEDS_CORPUS("bmp");
    auto img = LoadCorpus("g/rgb16-565.bmp");
    ASSERT_TRUE(img);
    // The divisibility checks alone would also pass if green were reduced to five bits. Seeing bit
    // 2 set in at least one pixel shows that the sixth bit of green arrives.
    bool sawGreenLowBits = false;
    for (int32_t y = 0; y < img->GetHeight(); ++y) {
        for (int32_t x = 0; x < img->GetWidth(); ++x) {
            const RGBQUAD q = img->GetPixelRGB(x, y, false);
            ASSERT_EQ(q.rgbRed & 7, 0);
            ASSERT_EQ(q.rgbBlue & 7, 0);
            ASSERT_EQ(q.rgbGreen & 3, 0);
            sawGreenLowBits = sawGreenLowBits || (q.rgbGreen & 4) != 0;
        }
    }
    EXPECT_TRUE(sawGreenLowBits);
}

TEST(BmpSuite, ShortFileKeepsTheRowsItHasAndWarns) {
    VT_NEEDS_CORPUS("bmp");
    // shortfile.bmp is pal1.bmp cut after 273 bytes: 13 rows of 16 bytes and
    // 3 bytes of the next.
    auto cut = LoadCorpus("b/shortfile.bmp");
    auto whole = LoadCorpus("g/pal1.bmp");
    ASSERT_TRUE(cut && whole);
    EXPECT_EQ(cut->Warnings(), std::vector<std::string>{"file ends before its pixel data"});
    EXPECT_TRUE(whole->Warnings().empty());
    // 13 * 16 + 3 = 211 of the 273 bytes are pixel data, so the headers and palette take the first
    // 62. The 13 complete rows must match the uncut file exactly.
    for (uint32_t y = 0; y < 13; ++y) ASSERT_EQ(Row(*cut, y), Row(*whole, y)) << y;
    // The expected row 13 is made from the complete file: its first three bytes are kept and the
    // other thirteen set to 0, which is what the cut leaves of it.
    Bytes partial = Row(*whole, 13);
    std::fill(partial.begin() + 3, partial.end(), 0);
    EXPECT_EQ(Row(*cut, 13), partial);
    for (uint32_t y = 14; y < 64; ++y) ASSERT_EQ(Row(*cut, y), Bytes(16, 0)) << y;
}

}  // namespace
}  // namespace vt
