// PNG decoding: the stored forms of every colour type and bit depth, Adam7
// interlacing, transparency, resolution, damaged files and the library limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "OutsideCorpus.h"
#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "decode/VtImagePNG.h"
#include "image/VtImage.h"

namespace vt {
namespace {

// Each text ends with a newline, so a search for a phrase cannot match across the end of one
// warning and the start of the next.
std::string Joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts) all += t + "\n";
    return all;
}

using Bytes = std::vector<uint8_t>;

std::string SuitePath(const std::string& name) {
    return vt_corpus::Dir("png") + "/" + name + ".png";
}

// A file that cannot be opened gives an empty vector and no error, so callers have to check the
// size before they use the bytes.
Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The image comes from the caller, which can set a mode such as RequestSizeOnly before the decode
// and read messages and warnings after it.
bool DecodeBytes(VtImagePNG& image, const Bytes& bytes) {
    VtMemFile file(bytes);
    return image.Decode(file);
}

// ---------------------------------------------------------------------------
// A small PNG writer for pictures made in the tests (stored deflate blocks for
// the image data, so every byte is known).

uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0xFFFFFFFFu) {
    // Works bit by bit without a table. The result is returned before the final inversion that PNG
    // asks for; Chunk applies it with ~.
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is mixed in without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

uint32_t Adler32(const Bytes& data) {
    // Both sums are reduced at every byte, so they stay below 65521 and cannot overflow. A single
    // 'A' (65) gives a = 66 and b = 66, together 0x00420042; empty data gives 1.
    uint32_t a = 1, b = 0;
    for (uint8_t v : data) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void PutU32BE(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A zlib stream of stored blocks.
Bytes ZlibStored(const Bytes& data) {
    // The two bytes form the zlib header; read as one number, 0x7801 = 30721 = 31 * 991, and the
    // format demands a multiple of 31.
    Bytes out = {0x78, 0x01};
    size_t pos = 0;
    // The loop body runs at least once, so empty data still gives one final block of length 0 and
    // the stream stays well formed.
    do {
        // The length field of a stored block has 16 bits, hence the limit of 65535 bytes per
        // block.
        const size_t n = std::min<size_t>(65535, data.size() - pos);
        const bool last = pos + n == data.size();
        // Bit 0 marks the last block and the two type bits are 0 for stored. The rest of the byte
        // is padding, since the length field starts on a byte boundary.
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        // The length is followed by its complement, which the reader compares: a length of 3 is
        // written 03 00 FC FF.
        out.push_back(static_cast<uint8_t>(~n));
        out.push_back(static_cast<uint8_t>(~n >> 8));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                   data.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < data.size());
    PutU32BE(out, Adler32(data));
    return out;
}

// A zlib stream that inflates to 1 + 258 * runs bytes 'A' (fixed Huffman codes:
// one literal, then copies of length 258 at distance 1), a few bytes per run.
Bytes ZlibRunOfA(uint32_t runs) {
    Bytes out = {0x78, 0x01};
    // acc collects the bits of an unfinished byte, the first one in the lowest place, and count
    // says how many it holds, 0 to 7 between calls.
    uint32_t acc = 0;
    int count = 0;
    const auto bit = [&](uint32_t v) {
        acc |= (v & 1u) << count;
        if (++count == 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            count = 0;
        }
    };
    const auto code = [&](uint32_t c, int len) {  // Huffman codes go most significant bit first
        for (int i = len - 1; i >= 0; --i) bit(c >> i);
    };
    bit(1);  // final block
    bit(1);  // fixed codes (type 01, low bit first)
    bit(0);
    // Fixed codes for the literals 0 to 143 are 8 bits wide and start at 0x30, so 'A' = 65 is sent
    // as 0x71.
    code(0x30 + 'A', 8);
    // A run costs 13 bits in the stream and yields 258 bytes. At distance 1 the copy repeats the
    // byte just written.
    for (uint32_t i = 0; i < runs; ++i) {
        code(0xC5, 8);  // length code 285: 258 bytes
        code(0, 5);     // distance code 0: distance 1
    }
    code(0, 7);  // end of block
    // The last byte may be partly filled; its unused high bits are 0. It has to be written before
    // the checksum, which starts on a byte boundary.
    if (count > 0) out.push_back(static_cast<uint8_t>(acc));
    // The checksum covers the inflated data, so that data is built here in full. The stream is
    // therefore valid to its end, and a reader that stops early does so because of a limit.
    PutU32BE(out, Adler32(Bytes(1 + 258 * static_cast<size_t>(runs), 'A')));
    return out;
}

// Chunks go into the file in the order of the calls and nothing checks that order, so a test can
// write files a real encoder would not. Each call but End returns the writer itself for chaining,
// and End returns a copy, which may outlive a temporary writer.
class PngWriter {
  public:
    PngWriter() : bytes_{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'} {}

    // type must have at least four characters, of which the first four are used. The data is
    // written as given, whatever its length.
    PngWriter& Chunk(const char* type, const Bytes& data) {
        PutU32BE(bytes_, static_cast<uint32_t>(data.size()));
        // Taken after the length field, because the checksum covers the type and the data but not
        // the length.
        const size_t start = bytes_.size();
        bytes_.insert(bytes_.end(), type, type + 4);
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        PutU32BE(bytes_, ~Crc32(bytes_.data() + start, bytes_.size() - start));
        return *this;
    }
    // The 13 data bytes end with compression 0, filter method 0 and the interlace flag. With the
    // 8-byte signature and 12 bytes of chunk framing, the IHDR chunk ends at offset 33, a position
    // some tests rely on when they insert or damage bytes.
    PngWriter& Header(uint32_t w, uint32_t h, int depth, int colorType, bool interlaced = false) {
        Bytes d;
        PutU32BE(d, w);
        PutU32BE(d, h);
        d.push_back(static_cast<uint8_t>(depth));
        d.push_back(static_cast<uint8_t>(colorType));
        d.push_back(0);
        d.push_back(0);
        d.push_back(interlaced ? 1 : 0);
        return Chunk("IHDR", d);
    }
    PngWriter& Palette(const Bytes& rgbTriples) { return Chunk("PLTE", rgbTriples); }
    PngWriter& Transparency(const Bytes& data) { return Chunk("tRNS", data); }
    PngWriter& Resolution(uint32_t x, uint32_t y, uint8_t unit) {
        Bytes d;
        PutU32BE(d, x);
        PutU32BE(d, y);
        d.push_back(unit);
        return Chunk("pHYs", d);
    }
    // Image data from filtered scanlines (each with its filter byte).
    PngWriter& Data(const Bytes& scanlines) { return Chunk("IDAT", ZlibStored(scanlines)); }
    // Appends the closing chunk to the writer's own bytes, so a second call would add a second
    // IEND.
    Bytes End() {
        Chunk("IEND", {});
        return bytes_;
    }

  private:
    Bytes bytes_;
};

// Scanlines with filter type 0 from unfiltered rows.
Bytes Unfiltered(const std::vector<Bytes>& rows) {
    Bytes out;
    for (const Bytes& r : rows) {
        // Each row needs its own filter byte, and 0 means that the bytes follow unchanged. No rows
        // give an empty result, which the limit tests use as image data without content.
        out.push_back(0);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// Grey (0) and palette (3) pictures have one sample per pixel and fall to the default. Types 4 and
// 6 count alpha as a channel.
int ChannelsOf(int colorType) {
    switch (colorType) {
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 1;
    }
}

// Samples of a picture, row by row from the top, channels in file order.
struct Samples {
    uint32_t w = 0, h = 0;
    int depth = 8, colorType = 0;
    // Holds w * h * channels values, each already limited to depth bits.
    std::vector<uint16_t> v;
    // Channels lie next to each other within a pixel: in an RGB picture 5 wide, channel 1 of pixel
    // (2, 1) is at (1 * 5 + 2) * 3 + 1 = 22.
    uint16_t At(uint32_t x, uint32_t y, int c) const {
        return v[(static_cast<size_t>(y) * w + x) * static_cast<size_t>(ChannelsOf(colorType)) +
                 static_cast<size_t>(c)];
    }
};

// Packs the pixels of row y whose columns are x0, x0 + step, ... into a file row.
Bytes PackRow(const Samples& s, uint32_t y, uint32_t x0, uint32_t step) {
    Bytes out;
    uint32_t acc = 0;
    int bits = 0;
    const int channels = ChannelsOf(s.colorType);
    for (uint32_t x = x0; x < s.w; x += step) {
        for (int c = 0; c < channels; ++c) {
            const uint16_t v = s.At(x, y, c);
            if (s.depth == 16) {
                out.push_back(static_cast<uint8_t>(v >> 8));
                out.push_back(static_cast<uint8_t>(v));
            } else {
                // The first sample ends up in the highest bits. v must fit in depth bits, or it
                // would spill into its neighbour; MakeSamples masks its values for that reason.
                acc = (acc << s.depth) | v;
                bits += s.depth;
                // Depths below 16 are 1, 2, 4 or 8, all divisors of 8, so a byte fills exactly and
                // no sample is split.
                if (bits == 8) {
                    out.push_back(static_cast<uint8_t>(acc));
                    acc = 0;
                    bits = 0;
                }
            }
        }
    }
    // Moves a partly filled last byte to the high end: five 1-bit pixels are shifted left by 3,
    // leaving three zero bits of padding.
    if (bits > 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    return out;
}

// The image data of the picture, progressive (Adam7) or row by row.
Bytes ImageData(const Samples& s, bool interlaced) {
    std::vector<Bytes> rows;
    if (!interlaced) {
        for (uint32_t y = 0; y < s.h; ++y) rows.push_back(PackRow(s, y, 0, 1));
        return Unfiltered(rows);
    }
    // Column first, then row, for both tables. In a 2 x 3 picture the first pass holds one pixel,
    // the second to fourth are empty, and the last three hold 1, 2 and 2, which adds up to all 6.
    static const uint32_t kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
    static const uint32_t kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    for (int p = 0; p < 7; ++p) {
        // A pass without pixels has no rows in the file at all. Without the test on the column,
        // PackRow would return empty rows and Unfiltered would add stray filter bytes that shift
        // what follows.
        if (kStart[p][0] >= s.w || kStart[p][1] >= s.h) continue;  // empty pass
        for (uint32_t y = kStart[p][1]; y < s.h; y += kStep[p][1]) {
            rows.push_back(PackRow(s, y, kStart[p][0], kStep[p][0]));
        }
    }
    return Unfiltered(rows);
}

Samples MakeSamples(uint32_t w, uint32_t h, int depth, int colorType, uint32_t seed) {
    Samples s{w, h, depth, colorType, {}};
    const size_t n = static_cast<size_t>(w) * h * static_cast<size_t>(ChannelsOf(colorType));
    // Keeps a sample within its depth, so an index also stays inside the palette of 1 << depth
    // entries that MakePng writes.
    const uint32_t mask = depth == 16 ? 0xFFFFu : (1u << depth) - 1u;
    for (size_t i = 0; i < n; ++i) {
        // The sequence depends on nothing but the seed, so a failing case can be repeated. The
        // samples are taken from bit 8 upwards, since the lowest bits of such a generator vary
        // least.
        seed = seed * 1664525u + 1013904223u;
        s.v.push_back(static_cast<uint16_t>((seed >> 8) & mask));
    }
    return s;
}

// Palette entry i of the made palettes: (i, 255 - i, 3 * i).
Bytes MadePalette(int entries) {
    Bytes p;
    for (int i = 0; i < entries; ++i) {
        p.push_back(static_cast<uint8_t>(i));
        p.push_back(static_cast<uint8_t>(255 - i));
        // The blue value wraps above entry 85: entry 86 gives 258, stored as 2.
        p.push_back(static_cast<uint8_t>(3 * i));
    }
    return p;
}

Bytes MakePng(const Samples& s, bool interlaced) {
    PngWriter png;
    // The palette has to come between the header and the image data, so the order of these calls
    // matters.
    png.Header(s.w, s.h, s.depth, s.colorType, interlaced);
    if (s.colorType == 3) png.Palette(MadePalette(1 << s.depth));
    png.Data(ImageData(s, interlaced));
    return png.End();
}

// Turns a row counted from the top, as in the file, into the row number used in the image, which
// counts from the bottom: in a picture 7 high, row 0 is stored row 6.
uint32_t StoredRow(const VtImage& img, uint32_t top) {
    return static_cast<uint32_t>(img.GetHeight()) - 1 - top;
}

// Everything a decode leaves in the image, apart from the codec option words.
void ExpectSameStoredPicture(const VtImage& a, const VtImage& b) {
    // These are asserted because the comparisons after them read memory on the strength of equal
    // sizes. A failed assertion leaves just this helper; the test that called it goes on.
    ASSERT_EQ(0, std::memcmp(&a.dibHeader, &b.dibHeader, sizeof a.dibHeader));
    ASSERT_EQ(a.PixelBlockSize(), b.PixelBlockSize());
    ASSERT_TRUE(a.HasPixels() && b.HasPixels());
    EXPECT_EQ(0, std::memcmp(a.PixelBlock(), b.PixelBlock(), a.PixelBlockSize()))
        << "pixel block (header copy, palette, rows with padding) differs";
    ASSERT_EQ(a.HasAlphaPlane(), b.HasAlphaPlane());
    if (a.HasAlphaPlane()) {
        // The alpha plane is compared as one byte per pixel without row padding, unlike the pixel
        // block.
        const size_t n = static_cast<size_t>(a.GetWidth()) * static_cast<size_t>(a.GetHeight());
        EXPECT_EQ(0, std::memcmp(a.AlphaPlane(), b.AlphaPlane(), n)) << "alpha plane differs";
    }
    EXPECT_EQ(a.settings.rowBytes, b.settings.rowBytes);
    EXPECT_EQ(a.settings.formatCode, b.settings.formatCode);
    EXPECT_EQ(a.settings.transparentIndex, b.settings.transparentIndex);
    EXPECT_EQ(a.settings.transparentColor, b.settings.transparentColor);
    EXPECT_EQ(a.settings.alphaInPalette, b.settings.alphaInPalette);
    EXPECT_EQ(a.settings.xDpi, b.settings.xDpi);
    EXPECT_EQ(a.settings.yDpi, b.settings.yDpi);
}

// Colour is kept at 24 bits with any alpha in a plane of its own, and grey with alpha at 8. For
// the rest, depth 2 widens to 4 and 16 shrinks to 8, while 1, 4 and 8 stay.
uint32_t ExpectedStoredDepth(int colorType, int depth) {
    if (colorType == 2 || colorType == 6) return 24;
    if (colorType == 4) return 8;
    return depth == 2 ? 4 : depth == 16 ? 8 : static_cast<uint32_t>(depth);
}

// ---------------------------------------------------------------------------
// Every form, made in the test, against the stored form it must give; and the
// same picture interlaced gives the same stored picture.

struct FormCase {
    int colorType;
    int depth;
    uint32_t w, h;
};

// Builds a name of letters, digits and underscores, which is what gtest accepts, for example
// type3_depth4_9x9. All four fields go in, so no two cases share a name.
std::string FormName(const testing::TestParamInfo<FormCase>& info) {
    const FormCase& c = info.param;
    return "type" + std::to_string(c.colorType) + "_depth" + std::to_string(c.depth) + "_" +
           std::to_string(c.w) + "x" + std::to_string(c.h);
}

// 15 forms in 7 sizes give 105 cases. Widths of 9, 17 and 33 leave a single pixel in the last byte
// at 1 bit, and the small sizes leave some interlace passes empty.
std::vector<FormCase> AllForms() {
    const int forms[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                            {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    const uint32_t sizes[][2] = {{1, 1}, {2, 3}, {5, 7}, {9, 9}, {17, 4}, {33, 2}, {3, 17}};
    std::vector<FormCase> out;
    for (const auto& f : forms) {
        for (const auto& s : sizes) out.push_back({f[0], f[1], s[0], s[1]});
    }
    return out;
}

class PngForms : public testing::TestWithParam<FormCase> {};

TEST_P(PngForms, StoredFormAndInterlacedTwin) {
    const FormCase c = GetParam();
    // Both files are made from the same samples, so a difference between the two pictures can come
    // just from the interlacing.
    const Samples s = MakeSamples(c.w, c.h, c.depth, c.colorType, c.w * 31 + c.h);
    VtImagePNG plain;
    ASSERT_TRUE(DecodeBytes(plain, MakePng(s, false))) << plain.LastErrorText();
    VtImagePNG progressive;
    ASSERT_TRUE(DecodeBytes(progressive, MakePng(s, true))) << progressive.LastErrorText();

    EXPECT_EQ(0u, plain.CodecOption(kFormatPNG));
    // The option word records that the file was interlaced. It is checked apart, because
    // ExpectSameStoredPicture does not look at it.
    EXPECT_EQ(1u, progressive.CodecOption(kFormatPNG));
    ExpectSameStoredPicture(plain, progressive);

    ASSERT_EQ(static_cast<int32_t>(c.w), plain.GetWidth());
    ASSERT_EQ(static_cast<int32_t>(c.h), plain.GetHeight());
    EXPECT_EQ(ExpectedStoredDepth(c.colorType, c.depth), plain.GetBitDepth());
    EXPECT_EQ(4u, plain.GetFormatCode());
    EXPECT_EQ(c.colorType == 4 || c.colorType == 6, plain.HasAlphaPlane());

    // 16-bit samples are cut to their high byte, 0x12FF to 0x12; other depths are compared
    // unchanged. Widening 2 bits to 4 keeps the index value as well.
    const auto high = [&](uint16_t v) { return static_cast<uint8_t>(c.depth == 16 ? v >> 8 : v); };
    for (uint32_t y = 0; y < c.h; ++y) {
        // Samples count rows from the top and the image counts them from the bottom, so the row is
        // converted before any pixel is read.
        const auto sy = static_cast<int32_t>(StoredRow(plain, y));
        for (uint32_t x = 0; x < c.w; ++x) {
            const auto sx = static_cast<int32_t>(x);
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            switch (c.colorType) {
                case 0:
                case 3:
                    ASSERT_EQ(high(s.At(x, y, 0)), plain.GetIndexAt(sx, sy));
                    break;
                case 4:
                    ASSERT_EQ(high(s.At(x, y, 0)), plain.GetIndexAt(sx, sy));
                    ASSERT_EQ(high(s.At(x, y, 1)), plain.AlphaAt(sx, sy));
                    break;
                default: {
                    const RGBQUAD q = plain.GetPixelRGB(sx, sy, false);
                    ASSERT_EQ(high(s.At(x, y, 0)), q.rgbRed);
                    ASSERT_EQ(high(s.At(x, y, 1)), q.rgbGreen);
                    ASSERT_EQ(high(s.At(x, y, 2)), q.rgbBlue);
                    if (c.colorType == 6) {
                        ASSERT_EQ(high(s.At(x, y, 3)), plain.AlphaAt(sx, sy));
                    }
                }
            }
        }
    }
    // Stored bytes beyond the pixels of each row stay as Create cleared them.
    const size_t used = (static_cast<size_t>(c.w) * plain.GetBitDepth() + 7) / 8;
    for (uint32_t y = 0; y < c.h; ++y) {
        const uint8_t* row = plain.RowPointer(y);
        for (size_t i = used; i < plain.GetRowBytes(); ++i) ASSERT_EQ(0, row[i]) << "row " << y;
        // In that example 24 - 20 = 4 bits are left, and the mask below is 0x0F. The unused bits
        // are the low ones, as pixels fill a byte from the top.
        const int unusedBits = static_cast<int>(used * 8 - c.w * plain.GetBitDepth());
        if (unusedBits > 0) {
            EXPECT_EQ(0, row[used - 1] & ((1 << unusedBits) - 1)) << "row " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Made, PngForms, testing::ValuesIn(AllForms()), FormName);

// ---------------------------------------------------------------------------
// PngSuite: every plain file and its interlaced twin give the same stored
// picture; only the codec option word differs.

class PngSuiteTwins : public testing::TestWithParam<std::string> {};

TEST_P(PngSuiteTwins, InterlacedGivesSameStoredPicture) {
    VT_NEEDS_CORPUS("png");
    const std::string& form = GetParam();  // e.g. "bas?0g01"
    std::string plainName = form, progressiveName = form;
    // The fourth letter of a suite name tells plain ('n') from interlaced ('i'), and the parameter
    // has a '?' there: bas?0g01 stands for basn0g01 and basi0g01.
    plainName[3] = 'n';
    progressiveName[3] = 'i';
    VtImage plain, progressive;
    ASSERT_TRUE(LoadFile(plain, SuitePath(plainName), kFormatPNG)) << plain.LastErrorText();
    ASSERT_TRUE(LoadFile(progressive, SuitePath(progressiveName), kFormatPNG))
        << progressive.LastErrorText();
    EXPECT_EQ(0u, plain.CodecOption(kFormatPNG));
    EXPECT_EQ(1u, progressive.CodecOption(kFormatPNG));
    ExpectSameStoredPicture(plain, progressive);
}

std::string TwinName(const testing::TestParamInfo<std::string>& info) {
    std::string n = info.param;
    // Drops the '?', which gtest does not allow in a test name: bas?0g01 becomes bas0g01. The
    // names stay distinct, since the '?' is in the same place in each of them.
    n.erase(3, 1);
    return n;
}

INSTANTIATE_TEST_SUITE_P(Suite, PngSuiteTwins,
                         testing::Values("bas?0g01", "bas?0g02", "bas?0g04", "bas?0g08", "bas?0g16",
                                         "bas?2c08", "bas?2c16", "bas?3p01", "bas?3p02", "bas?3p04",
                                         "bas?3p08", "bas?4a08", "bas?4a16", "bas?6a08", "bas?6a16",
                                         "s01?3p01", "s02?3p01", "s03?3p01", "s04?3p01", "s05?3p02",
                                         "s06?3p02", "s07?3p02", "s08?3p02", "s09?3p02", "s32?3p04",
                                         "s33?3p04", "s34?3p04", "s35?3p04", "s36?3p04", "s37?3p04",
                                         "s38?3p04", "s39?3p04", "s40?3p04"),
                         TwinName);

// Every sound PngSuite file loads in the form its colour type and bit depth
// (named in the file name) call for, and its size alone in header-only mode.
std::vector<std::string> SuiteFiles(bool damaged) {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code the iterator does not throw when the directory is missing; the loop then
    // has nothing to visit. That matters because the list is built while tests are being
    // registered, outside any test.
    for (const auto& e : std::filesystem::directory_iterator(vt_corpus::Dir("png"), ec)) {
        if (e.path().extension() != ".png") continue;
        const std::string stem = e.path().stem().string();
        // Damaged files are told by a leading 'x'. The comparison with the parameter lets one
        // function give either half of the suite.
        if ((stem[0] == 'x') == damaged) names.push_back(stem);
    }
    // A directory is listed in no fixed order, so sorting keeps the order of the tests the same
    // between machines.
    std::sort(names.begin(), names.end());
    // Puts one placeholder into the list when the corpus is absent, so each suite still has a test
    // in which VT_NEEDS_CORPUS can act.
    if (names.empty() && !vt_corpus::Present("png")) names.push_back(vt_corpus::kMissing);
    return names;
}

// Works for any case struct with a name member. The type is written out where it is used, because
// a template name alone does not say which function is meant.
template <class T>
std::string CaseName(const testing::TestParamInfo<T>& info) {
    return info.param.name;
}

std::string StemName(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

class PngSuiteSound : public testing::TestWithParam<std::string> {};

TEST_P(PngSuiteSound, LoadsInTheFormOfItsType) {
    // Has to come before the name is taken apart, since without the corpus the parameter is the
    // placeholder and not a file name.
    VT_NEEDS_CORPUS("png");
    const std::string& name = GetParam();
    // In basn3p04 the character at index 4 is the colour type, 3, and the two digits from index 6
    // are the bit depth, 4.
    const int colorType = name[4] - '0';
    const int depth = std::stoi(name.substr(6, 2));
    VtImage img;
    ASSERT_TRUE(LoadFile(img, SuitePath(name), kFormatPNG)) << img.LastErrorText();
    EXPECT_EQ(4u, img.GetFormatCode());
    EXPECT_EQ(ExpectedStoredDepth(colorType, depth), img.GetBitDepth());
    EXPECT_EQ(colorType == 4 || colorType == 6, img.HasAlphaPlane());
    EXPECT_EQ(name[3] == 'i' ? 1u : 0u, img.CodecOption(kFormatPNG));
    if (colorType == 0) {
        // Grey ramps: 2-bit files the four greys then black, others even steps.
        const uint32_t entries = depth == 1 ? 2 : depth <= 4 ? 16 : 256;
        // Asserted first because the loop reads that many entries.
        ASSERT_EQ(entries, img.dibHeader.biClrUsed);
        for (uint32_t i = 0; i < entries; ++i) {
            // The step is 255 for 1 bit, 255 / 15 = 17 for 4 bits and 1 for 8 and 16. At 2 bits
            // the greys are 0, 85, 170 and 255, and the other twelve of the 16 entries are black.
            const uint32_t grey = depth == 2 ? (i < 4 ? 85 * i : 0) : i * (255 / (entries - 1));
            const RGBQUAD e = img.PaletteEntry(static_cast<uint8_t>(i));
            EXPECT_EQ(RGBQUAD({static_cast<uint8_t>(grey), static_cast<uint8_t>(grey),
                               static_cast<uint8_t>(grey), 0}),
                      e)
                << "entry " << i;
        }
    }

    // Reads the same file again with a fresh image, as the mode must be set before Decode. The
    // size has to agree with that of the full load.
    VtImagePNG sizeOnly;
    sizeOnly.RequestSizeOnly();
    VtIOFile file;
    ASSERT_TRUE(file.Open(SuitePath(name)));
    ASSERT_TRUE(sizeOnly.Decode(file));
    EXPECT_FALSE(sizeOnly.HasPixels());
    EXPECT_EQ(img.GetWidth(), sizeOnly.GetWidth());
    EXPECT_EQ(img.GetHeight(), sizeOnly.GetHeight());
    EXPECT_EQ(4u, sizeOnly.GetFormatCode());
}

INSTANTIATE_TEST_SUITE_P(Suite, PngSuiteSound, testing::ValuesIn(SuiteFiles(false)), StemName);

// Every damaged PngSuite file is refused with the library's message.
class PngSuiteDamaged : public testing::TestWithParam<std::string> {};

TEST_P(PngSuiteDamaged, FailsWithMessage) {
    VT_NEEDS_CORPUS("png");
    VtImagePNG img;
    VtIOFile file;
    ASSERT_TRUE(file.Open(SuitePath(GetParam())));
    EXPECT_FALSE(img.Decode(file));
    EXPECT_STRNE("", img.LastErrorText());
    EXPECT_LT(std::strlen(img.LastErrorText()), 256u);
    // The library's own texts for the files of the suite (libpng 1.6).
    static const std::map<std::string, std::string> kMessages = {
        {"xc1n0g08", "Invalid IHDR data"},
        {"xc9n2c08", "Invalid IHDR data"},
        {"xcrn0g04", "PNG file corrupted by ASCII conversion"},
        {"xcsn0g01", "IDAT: CRC error"},
        {"xd0n2c08", "Invalid IHDR data"},
        {"xd3n2c08", "Invalid IHDR data"},
        {"xd9n2c08", "Invalid IHDR data"},
        {"xdtn0g01", "IEND: out of place"},
        {"xhdn0g08", "IHDR: CRC error"},
        {"xlfn0g04", "PNG file corrupted by ASCII conversion"},
        {"xs1n0g01", "Not a PNG file"},
        {"xs2n0g01", "Not a PNG file"},
        {"xs4n0g01", "Not a PNG file"},
        {"xs7n0g01", "PNG file corrupted by ASCII conversion"},
    };
    // A damaged file that is not in the table passes with any message that is not empty, so a new
    // suite file needs no entry here.
    const auto known = kMessages.find(GetParam());
    if (known != kMessages.end()) {
        EXPECT_EQ(known->second, img.LastErrorText());
    }
}

INSTANTIATE_TEST_SUITE_P(Suite, PngSuiteDamaged, testing::ValuesIn(SuiteFiles(true)), StemName);

// ---------------------------------------------------------------------------
// Edge forms, made byte by byte.

TEST(PngDecode, SixteenBitSamplesKeepTheirHighByteWithoutRounding) {
    // Rounded to 8 bits, 0x12FF would become 0x13 (4863 / 257 = 18.9), so the expected 0x12 tells
    // cutting from rounding.
    const Bytes row = {0x12, 0xFF, 0xFF, 0x00, 0x00, 0x80};
    const Bytes png = PngWriter().Header(3, 1, 16, 0).Data(Unfiltered({row})).End();
    VtImagePNG img;
    ASSERT_TRUE(DecodeBytes(img, png)) << img.LastErrorText();
    EXPECT_EQ(8, img.GetBitDepth());
    EXPECT_EQ(0x12, img.GetIndexAt(0, 0));
    EXPECT_EQ(0xFF, img.GetIndexAt(1, 0));
    EXPECT_EQ(0x00, img.GetIndexAt(2, 0));

    const Bytes rgb = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    const Bytes png2 = PngWriter().Header(1, 1, 16, 2).Data(Unfiltered({rgb})).End();
    VtImagePNG img2;
    ASSERT_TRUE(DecodeBytes(img2, png2)) << img2.LastErrorText();
    const uint8_t* p = img2.RowPointer(0);
    EXPECT_EQ(0x9A, p[0]);  // blue, green, red
    EXPECT_EQ(0x56, p[1]);
    EXPECT_EQ(0x12, p[2]);
}

TEST(PngDecode, RowsAreStoredBottomUpInBlueGreenRedOrder) {
    const Bytes top = {10, 20, 30};
    const Bytes bottom = {40, 50, 60};
    const Bytes png = PngWriter().Header(1, 2, 8, 2).Data(Unfiltered({top, bottom})).End();
    VtImagePNG img;
    ASSERT_TRUE(DecodeBytes(img, png)) << img.LastErrorText();
    EXPECT_EQ(24, img.GetBitDepth());
    EXPECT_EQ(0u, img.dibHeader.biClrUsed);
    // The first row of the file is the last one stored, so with two rows the top one is at 1. Its
    // bytes 10, 20, 30 are kept as 30, 20, 10.
    const uint8_t* stored1 = img.RowPointer(1);
    const uint8_t* stored0 = img.RowPointer(0);
    EXPECT_EQ(Bytes(stored1, stored1 + 3), Bytes({30, 20, 10}));
    EXPECT_EQ(Bytes(stored0, stored0 + 3), Bytes({60, 50, 40}));
}

TEST(PngDecode, TwoBitGreyWidensToFourBitsWithItsOwnPalette) {
    // Five pixels 0, 1, 2, 3, 2.
    const Bytes row = {0x1B, 0x80};
    const Bytes png = PngWriter().Header(5, 1, 2, 0).Data(Unfiltered({row})).End();
    VtImagePNG img;
    ASSERT_TRUE(DecodeBytes(img, png)) << img.LastErrorText();
    EXPECT_EQ(4, img.GetBitDepth());
    ASSERT_EQ(16u, img.dibHeader.biClrUsed);
    // 0x1B holds 00 01 10 11 and 0x80 starts with 10. Widened to four bits each, the five indices
    // pack into 01 23 20, with the low half of the last byte unused.
    const uint8_t* r = img.RowPointer(0);
    EXPECT_EQ(Bytes(r, r + 3), Bytes({0x01, 0x23, 0x20}));
    const uint8_t greys[4] = {0, 85, 170, 255};
    for (uint8_t i = 0; i < 16; ++i) {
        const uint8_t g = i < 4 ? greys[i] : 0;
        EXPECT_EQ(RGBQUAD({g, g, g, 0}), img.PaletteEntry(i)) << "entry " << int{i};
    }
    EXPECT_EQ(0u, img.dibHeader.biClrImportant);
}

TEST(PngDecode, ShortPaletteLeavesLaterEntriesBlackAndLimitsImportantColours) {
    const Bytes png =
        PngWriter().Header(2, 1, 4, 3).Palette(MadePalette(5)).Data(Unfiltered({{0x40}})).End();
    VtImagePNG img;
    ASSERT_TRUE(DecodeBytes(img, png)) << img.LastErrorText();
    ASSERT_EQ(16u, img.dibHeader.biClrUsed);
    // biClrImportant keeps the number of entries the file really had, while biClrUsed is always
    // the full 16 for this depth.
    EXPECT_EQ(5u, img.dibHeader.biClrImportant);
    for (uint8_t i = 0; i < 16; ++i) {
        const RGBQUAD want =
            i < 5 ? RGBQUAD{static_cast<uint8_t>(3 * i), static_cast<uint8_t>(255 - i), i, 0}
                  : RGBQUAD{};
        EXPECT_EQ(want, img.PaletteEntry(i)) << "entry " << int{i};
    }
    // 0x40 gives the indices 4 and 0, so the last entry present in the file is in use.
    EXPECT_EQ(4, img.GetIndexAt(0, 0));
    EXPECT_EQ(0, img.GetIndexAt(1, 0));
    EXPECT_FALSE(img.settings.alphaInPalette);
    EXPECT_EQ(-1, img.settings.transparentIndex);
}

TEST(PngDecode, TwoBitPaletteKeepsTheFilePalette) {
    const Bytes png = PngWriter()
                          .Header(3, 1, 2, 3)
                          .Palette(MadePalette(3))
                          .Data(Unfiltered({{0x24}}))  // 0, 2, 1
                          .End();
    VtImagePNG img;
    ASSERT_TRUE(DecodeBytes(img, png)) << img.LastErrorText();
    EXPECT_EQ(4, img.GetBitDepth());
    EXPECT_EQ(3u, img.dibHeader.biClrImportant);
    // Entry 2 is red 2, green 253, blue 6, listed here blue first. Green would be 170 if the grey
    // ramp of 2-bit grey pictures were used.
    EXPECT_EQ((RGBQUAD{6, 253, 2, 0}), img.PaletteEntry(2));
    EXPECT_EQ(RGBQUAD{}, img.PaletteEntry(3));
    EXPECT_EQ(0, img.GetIndexAt(0, 0));
    EXPECT_EQ(2, img.GetIndexAt(1, 0));
    EXPECT_EQ(1, img.GetIndexAt(2, 0));
}

TEST(PngDecode, PaletteWithOneTransparencyValueNamesEntryZero) {
    const Bytes png = PngWriter()
                          .Header(1, 1, 8, 3)
                          .Palette(MadePalette(4))
                          .Transparency({0x80})
                          .Data(Unfiltered({{2}}))
                          .End();
    VtImagePNG img;
    ASSERT_TRUE(DecodeBytes(img, png)) << img.LastErrorText();
    // A single transparency value is taken as the mark of entry 0 and its amount, 0x80, is not
    // kept: all reserved bytes stay 0. Compare the next test, where several values become alpha in
    // the palette.
    EXPECT_EQ(0, img.settings.transparentIndex);
    EXPECT_FALSE(img.settings.alphaInPalette);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(0, img.PaletteEntry(static_cast<uint8_t>(i)).rgbReserved) << "entry " << i;
    }
}

TEST(PngDecode, PaletteTransparencyValuesBecomeOpacityBytes) {
    const Bytes png = PngWriter()
                          .Header(1, 1, 4, 3)
                          .Palette(MadePalette(16))
                          .Transparency({0, 100, 200})
                          .Data(Unfiltered({{0x10}}))
                          .End();
    VtImagePNG img;
    ASSERT_TRUE(DecodeBytes(img, png)) << img.LastErrorText();
    EXPECT_TRUE(img.settings.alphaInPalette);
    EXPECT_EQ(-1, img.settings.transparentIndex);
    const uint8_t want[3] = {0, 100, 200};
    for (uint8_t i = 0; i < 16; ++i) {
        // Entries past the three given values are opaque, 255, as the PNG standard has it for a
        // short tRNS chunk.
        EXPECT_EQ(i < 3 ? want[i] : 255, img.PaletteEntry(i).rgbReserved) << "entry " << int{i};
        // The colours must not be changed by the alpha values. The largest, 3 * 15 = 45, does not
        // wrap.
        EXPECT_EQ(3 * i, img.PaletteEntry(i).rgbBlue);
    }
}

struct TrnsCase {
    const char* name;
    int colorType, depth;
    // The chunk as it stands in the file, 16 bits per sample with the high byte first: two bytes
    // for grey, six for RGB.
    Bytes trns;
    Bytes row;
    int32_t transparentIndex;
    RGBQUAD transparentColor;
};

class PngTransparency : public testing::TestWithParam<TrnsCase> {};

TEST_P(PngTransparency, SetsIndexAndColour) {
    const TrnsCase& c = GetParam();
    // No palette chunk is written, so the cases are limited to grey and RGB pictures.
    const Bytes png = PngWriter()
                          .Header(1, 1, c.depth, c.colorType)
                          .Transparency(c.trns)
                          .Data(Unfiltered({c.row}))
                          .End();
    VtImagePNG img;
    ASSERT_TRUE(DecodeBytes(img, png)) << img.LastErrorText();
    EXPECT_EQ(c.transparentIndex, img.settings.transparentIndex);
    EXPECT_EQ(c.transparentColor, img.settings.transparentColor);
    EXPECT_FALSE(img.settings.alphaInPalette);
    EXPECT_FALSE(img.HasAlphaPlane());
}

// Grey puts the value into transparentIndex and leaves the colour empty. RGB puts the colour, blue
// first, into transparentColor with index 0. At 16 bits the high byte counts: 0x3456 gives 0x34.
INSTANTIATE_TEST_SUITE_P(
    Made, PngTransparency,
    testing::Values(TrnsCase{"Rgb8", 2, 8, {0, 10, 0, 20, 0, 30}, {1, 2, 3}, 0, {30, 20, 10, 0}},
                    TrnsCase{"Rgb16HighBytes",
                             2,
                             16,
                             {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
                             {0, 0, 0, 0, 0, 0},
                             0,
                             {0x9A, 0x56, 0x12, 0}},
                    TrnsCase{"Grey8", 0, 8, {0, 7}, {7}, 7, {}},
                    TrnsCase{"Grey16HighByte", 0, 16, {0x34, 0x56}, {0, 0}, 0x34, {}},
                    TrnsCase{"Grey4", 0, 4, {0, 9}, {0x90}, 9, {}}),
    CaseName<TrnsCase>);

TEST(PngDecode, GreyAlphaGoesToTheAlphaPlane) {
    // Grey and alpha alternate, so pixel x has its grey at 2 * x and its alpha at 2 * x + 1.
    const Bytes row8 = {10, 0, 20, 128, 30, 255};
    VtImagePNG img;
    ASSERT_TRUE(DecodeBytes(img, PngWriter().Header(3, 1, 8, 4).Data(Unfiltered({row8})).End()));
    EXPECT_EQ(8, img.GetBitDepth());
    ASSERT_TRUE(img.HasAlphaPlane());
    EXPECT_TRUE(img.IsGreyPalette());
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(row8[2 * x], img.GetIndexAt(x, 0));
        EXPECT_EQ(row8[2 * x + 1], img.AlphaAt(x, 0));
    }

    // Grey 0x12FF and alpha 0xABFF are both cut to their high byte, so alpha is not rounded
    // either.
    const Bytes row16 = {0x12, 0xFF, 0xAB, 0xFF};
    VtImagePNG img16;
    ASSERT_TRUE(
        DecodeBytes(img16, PngWriter().Header(1, 1, 16, 4).Data(Unfiltered({row16})).End()));
    EXPECT_EQ(0x12, img16.GetIndexAt(0, 0));
    EXPECT_EQ(0xAB, img16.AlphaAt(0, 0));
}

TEST(PngDecode, RgbaColoursStayUnpremultiplied) {
    // The first pixel has alpha 0. Premultiplied colours would all be 0 there, so finding 200, 100
    // and 50 again shows that they were left alone.
    const Bytes row = {200, 100, 50, 0, 1, 2, 3, 77};
    VtImagePNG img;
    ASSERT_TRUE(DecodeBytes(img, PngWriter().Header(2, 1, 8, 6).Data(Unfiltered({row})).End()));
    EXPECT_EQ(24, img.GetBitDepth());
    ASSERT_TRUE(img.HasAlphaPlane());
    const uint8_t* r = img.RowPointer(0);
    EXPECT_EQ(Bytes(r, r + 6), Bytes({50, 100, 200, 3, 2, 1}));
    EXPECT_EQ(0, img.AlphaAt(0, 0));
    EXPECT_EQ(77, img.AlphaAt(1, 0));
    EXPECT_EQ((RGBQUAD{50, 100, 200, 0}), img.GetPixelRGB(0, 0, true));
}

TEST(PngDecode, PaletteInTrueColourFileChangesNothing) {
    // In a file of colour type 2 a palette is just a suggestion for displays with few colours, so
    // both decodes must store the same picture.
    const Bytes row = {1, 2, 3, 4, 5, 6};
    VtImagePNG without, with;
    ASSERT_TRUE(DecodeBytes(without, PngWriter().Header(2, 1, 8, 2).Data(Unfiltered({row})).End()));
    ASSERT_TRUE(DecodeBytes(
        with, PngWriter().Header(2, 1, 8, 2).Palette(MadePalette(7)).Data(Unfiltered({row})).End()))
        << with.LastErrorText();
    ExpectSameStoredPicture(without, with);
    EXPECT_EQ(without.dibHeader.biClrImportant, with.dibHeader.biClrImportant);
}

struct ResolutionCase {
    const char* name;
    // When false, no pHYs chunk is written, and x, y and unit have no effect.
    bool chunk;
    uint32_t x, y;
    uint8_t unit;
    int32_t xDpi, yDpi;
};

class PngResolution : public testing::TestWithParam<ResolutionCase> {};

TEST_P(PngResolution, FromPhysicalDimensions) {
    const ResolutionCase& c = GetParam();
    PngWriter png;
    png.Header(1, 1, 8, 0);
    // The chunk must precede the image data, which is added in the decode call below.
    if (c.chunk) png.Resolution(c.x, c.y, c.unit);
    VtImagePNG img;
    ASSERT_TRUE(DecodeBytes(img, png.Data(Unfiltered({{0}})).End())) << img.LastErrorText();
    EXPECT_EQ(c.xDpi, img.GetXDpi());
    EXPECT_EQ(c.yDpi, img.GetYDpi());
}

// Unit 1 counts pixels per metre, multiplied by 0.0254 and rounded: 5886 gives 149.504, so 150,
// and 5885 gives 149.479, so 149. A result of 0, as from 1 per metre, falls back to 96. Unit 0
// passes the numbers on unchanged unless they are 0, and other units give 96.
INSTANTIATE_TEST_SUITE_P(
    Made, PngResolution,
    testing::Values(ResolutionCase{"NoChunk", false, 0, 0, 0, 96, 96},
                    ResolutionCase{"UnknownUnitAsItIs", true, 3, 4, 0, 3, 4},
                    ResolutionCase{"UnknownUnitZero", true, 0, 0, 0, 96, 96},
                    ResolutionCase{"Metre", true, 2835, 3780, 1, 72, 96},
                    ResolutionCase{"MetreRounded", true, 5886, 5885, 1, 150, 149},
                    ResolutionCase{"MetreLargest", true, 0xFFFFFFFFu, 1, 1, 109092169, 96},
                    ResolutionCase{"OtherUnit", true, 2835, 2835, 2, 96, 96}),
    CaseName<ResolutionCase>);

// ---------------------------------------------------------------------------
// Modes, failures and limits.

TEST(PngDecode, CutAfterTheImageDataIsAReadError) {
    const Bytes whole = ReadFileBytes(std::string(VT_SAMPLE_DIR) + "/checker.png");
    // Guards the subtraction below, and also catches a sample file that could not be read and came
    // back empty.
    ASSERT_GT(whole.size(), 12u);
    // An IEND chunk is 12 bytes: length, type and checksum. All pixels are present in these files,
    // yet a missing end still makes the decode fail.
    for (size_t cut : {size_t{12}, size_t{4}, size_t{1}}) {  // the IEND chunk, or part of it
        const Bytes bytes(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut));
        VtImagePNG img;
        EXPECT_FALSE(DecodeBytes(img, bytes)) << "cut " << cut;
        EXPECT_STREQ("Read Error", img.LastErrorText()) << "cut " << cut;
    }
    const Bytes half(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    VtImagePNG img;
    EXPECT_FALSE(DecodeBytes(img, half));
    EXPECT_STREQ("Read Error", img.LastErrorText());

    // The same half file goes through the general loader, which must pass the decoder's message on
    // to the caller's image.
    VtImage viaLoader;
    VtMemFile halfFile(half);
    EXPECT_FALSE(Decode(viaLoader, &halfFile, kFormatPNG));
    EXPECT_STREQ("Read Error", viaLoader.LastErrorText());
}

// A chunk whose header claims far more data than the file holds: the library
// allocated and cleared a buffer of that length (seconds, and gigabytes, for a
// file of a hundred bytes) before the read failed. The read error now comes
// before the allocation.
TEST(PngDecode, ChunkLongerThanTheFileIsAReadErrorAtOnce) {
    // All five types start with a small letter, which marks a chunk as ancillary. The claimed
    // length 0x7FFFFFF0 is just under the 2^31 - 1 that PNG allows, so the length by itself is not
    // invalid.
    for (const char* type : {"tEXt", "zTXt", "sPLT", "iCCP", "prVt"}) {
        Bytes png = PngWriter().Header(2, 1, 8, 0).End();
        const Bytes head = {0x7F,
                            0xFF,
                            0xFF,
                            0xF0,
                            static_cast<uint8_t>(type[0]),
                            static_cast<uint8_t>(type[1]),
                            static_cast<uint8_t>(type[2]),
                            static_cast<uint8_t>(type[3]),
                            'a',
                            'b',
                            0,
                            'c'};
        png.insert(png.begin() + 33, head.begin(), head.end());  // after IHDR
        VtImagePNG img;
        // Catches what is written to stderr during the decode; the text is dropped, as this test
        // does not judge it.
        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(DecodeBytes(img, png)) << type;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ("Read Error", img.LastErrorText()) << type;
        EXPECT_LT(elapsed, std::chrono::milliseconds(500)) << type;
    }
}

TEST(PngDecode, JpegIsRefusedWithTheLibraryMessage) {
    VtImagePNG img;
    VtIOFile file;
    ASSERT_TRUE(file.Open(std::string(VT_SAMPLE_DIR) + "/sunset.jpg"));
    EXPECT_FALSE(img.Decode(file));
    EXPECT_STREQ("Not a PNG file", img.LastErrorText());
    EXPECT_FALSE(img.HasPixels());
}

TEST(PngDecode, EmptyStreamIsAReadError) {
    // C++ has no arrays of length 0, so the array has one element and the length is passed as 0.
    const uint8_t none[1] = {};
    VtMemFile empty(none, 0);
    VtImagePNG img;
    EXPECT_FALSE(img.Decode(empty));
    EXPECT_STREQ("Read Error", img.LastErrorText());
}

TEST(PngDecode, LibraryErrorAfterTheImageDataFails) {
    // A damaged critical chunk after the image data is reported, not ignored.
    Bytes png = PngWriter().Header(1, 1, 8, 0).Data(Unfiltered({{9}})).End();
    // Changes the last byte of the file, so the picture data before it stays intact and just the
    // closing chunk fails its check.
    png[png.size() - 1] ^= 0xFF;  // IEND checksum
    VtImagePNG img;
    EXPECT_FALSE(DecodeBytes(img, png));
    EXPECT_STRNE("", img.LastErrorText());
}

TEST(PngDecode, SideBeyondTheUserLimitIsRefusedByTheLibrary) {
    // libpng accepts sides up to 1000000 by default, and this is one more. At 1 bit per pixel the
    // row takes about 125 KB, so the memory limit cannot be what refuses it.
    const Bytes png = PngWriter().Header(1000001, 1, 1, 0).Data(Unfiltered({})).End();
    VtImagePNG img;
    const bool ok = DecodeBytes(img, png);
    // The reason is given as a warning and the refusal itself has a general text, so the two are
    // checked separately.
    const std::string warnings = Joined(img.Warnings());
    EXPECT_FALSE(ok);
    EXPECT_STREQ("Invalid IHDR data", img.LastErrorText());
    EXPECT_NE(std::string::npos, warnings.find("exceeds user limit")) << warnings;
    EXPECT_FALSE(img.HasPixels());
}

TEST(PngDecode, PictureBeyondTheMemoryLimitIsRefusedBeforeAllocating) {
    // 20000 x 20000 RGB would take 1.2 GB; no image data needed to refuse it.
    const Bytes png = PngWriter().Header(20000, 20000, 8, 2).Data(Unfiltered({})).End();
    VtImagePNG img;
    EXPECT_FALSE(DecodeBytes(img, png));
    EXPECT_STREQ("VTIMAGE_MAX_MEMORY exceeded", img.LastErrorText());
    EXPECT_FALSE(img.HasPixels());

    VtImagePNG sizeOnly;
    sizeOnly.RequestSizeOnly();
    // Reading just the size allocates no pixels, so the memory limit does not apply and the same
    // bytes succeed.
    ASSERT_TRUE(DecodeBytes(sizeOnly, png));
    EXPECT_EQ(20000, sizeOnly.GetWidth());
}

// Ancillary chunks beyond the limits are skipped with a warning that stays
// with the picture; the picture still loads.
struct AncillaryCase {
    // chunks are written in this order between the header and the image data. warning is a part of
    // the text to look for, not the whole list.
    const char* name;
    std::vector<std::pair<std::string, Bytes>> chunks;
    const char* warning;  // the library's warning (none within its default limits)
};

Bytes TextChunk(const std::string& keyword, size_t length) {
    Bytes d(keyword.begin(), keyword.end());
    // A zero byte ends the keyword, as the tEXt chunk requires, and the text after it is filled
    // with 'x'.
    d.push_back(0);
    d.resize(d.size() + length, 'x');
    return d;
}

Bytes CompressedTextBomb() {
    // The two zeros are the end of the keyword and compression method 0, after which the zlib
    // stream starts.
    Bytes d = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    // 16384 runs inflate to 1 + 258 * 16384 = 4227073 bytes.
    const Bytes z = ZlibRunOfA(16384);  // 4 MB of text from a few kilobytes
    d.insert(d.end(), z.begin(), z.end());
    return d;
}

class PngAncillaryLimits : public testing::TestWithParam<AncillaryCase> {};

TEST_P(PngAncillaryLimits, SkippedWithWarning) {
    PngWriter png;
    png.Header(2, 1, 8, 0);
    for (const auto& [type, data] : GetParam().chunks) png.Chunk(type.c_str(), data);
    const Bytes bytes = png.Data(Unfiltered({{4, 5}})).End();
    VtImagePNG img;
    const bool ok = DecodeBytes(img, bytes);
    const std::string warnings = Joined(img.Warnings());
    ASSERT_TRUE(ok) << img.LastErrorText();
    // The two pixels prove that skipping the chunks left the image data after them readable.
    EXPECT_EQ(4, img.GetIndexAt(0, 0));
    EXPECT_EQ(5, img.GetIndexAt(1, 0));
    EXPECT_NE(std::string::npos, warnings.find(GetParam().warning)) << warnings;
}

std::vector<AncillaryCase> AncillaryCases() {
    std::vector<AncillaryCase> cases;
    cases.push_back(
        {"HugeText", {{"tEXt", TextChunk("Comment", 2u << 20)}}, "tEXt: chunk data is too large"});
    cases.push_back({"CompressedTextBomb", {{"zTXt", CompressedTextBomb()}}, "zTXt: truncated"});
    // 40 chunks of 16 characters are harmless one by one; here it is their number that meets a
    // limit.
    AncillaryCase many{"ManyTextChunks", {}, "no space in chunk cache"};
    for (int i = 0; i < 40; ++i) many.chunks.push_back({"tEXt", TextChunk("Comment", 16)});
    cases.push_back(many);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Made, PngAncillaryLimits, testing::ValuesIn(AncillaryCases()),
                         CaseName<AncillaryCase>);

TEST(PngDecode, DamagedAncillaryChunkIsOnlyAWarning) {
    PngWriter png;
    png.Header(1, 1, 8, 0).Resolution(2835, 2835, 1);
    Bytes bytes = png.Data(Unfiltered({{3}})).End();
    // After offset 33 come 4 bytes of length, 4 of type and 9 of data, so this is the first byte
    // of the pHYs checksum.
    bytes[33 + 8 + 9] ^= 0xFF;  // pHYs checksum (IHDR chunk ends at 33)
    VtImagePNG img;
    testing::internal::CaptureStderr();
    const bool ok = DecodeBytes(img, bytes);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the warning stays with the picture
    ASSERT_TRUE(ok) << img.LastErrorText();
    // An accepted chunk would give 72, since 2835 * 0.0254 = 72.009; 96 is the value without a
    // resolution.
    EXPECT_EQ(96, img.GetXDpi());  // the damaged chunk was skipped
    EXPECT_NE(std::string::npos, Joined(img.Warnings()).find("CRC error"))
        << Joined(img.Warnings());
}

}  // namespace
}  // namespace vt
