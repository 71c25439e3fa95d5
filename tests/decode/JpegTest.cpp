// JPEG decoder: pictures as the image model stores them, compared with what
// the library itself delivers for the same file; damaged, foreign and hostile
// files; header-only and stop requests; the resolution rules.
#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "EmptyScanJpeg.h"
#include "OutsideCorpus.h"
#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "decode/VtImageJPG.h"
#include "image/VtImage.h"

namespace {

using vt::SeekOrigin;
using vt::VtImage;
using vt::VtImageJPG;
using vt::VtMemFile;
using Bytes = std::vector<uint8_t>;

// Only a path prefix: tests that read from it call VT_NEEDS_CORPUS first.
const std::string kCorpus = vt_corpus::Dir("jpeg") + "/";
const std::string kFixtures = std::string(VT_FIXTURE_DIR) + "/jpeg/";

// A missing file gives an empty vector, which DecodedForm catches with an assertion before it
// decodes.
Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// Making JPEG files in memory with the library's compressor.

using SampleFn = std::function<uint8_t(int x, int y, int c)>;

// Everything the compressor is told for one test file: size, components and
// colour spaces, quality, sampling, scans, the JFIF density and APP1 blocks.
struct JpegEncoderSettings {
    // 37 x 23 is no multiple of 8 or 16, so the default picture has partly filled blocks at its
    // right and lower edges, and its 111-byte rows need padding when stored.
    int width = 37;
    int height = 23;
    int components = 3;
    // Must agree with components: 1 for grey, 3 for RGB, 4 for CMYK. JCS_UNKNOWN passes the
    // samples through without conversion.
    J_COLOR_SPACE inSpace = JCS_RGB;
    J_COLOR_SPACE fileSpace = JCS_UNKNOWN;  // JCS_UNKNOWN: the library's default
    int quality = 90;
    bool fullChroma = false;  // 1x1 sampling for every component
    bool progressive = false;
    // When not empty, this replaces the script that progressive sets up. The compressor keeps a
    // pointer into the vector, so the settings must stay alive until Encode returns.
    std::vector<jpeg_scan_info> scans;  // custom scan script
    bool jfif = true;
    uint8_t densityUnit = 0;
    uint16_t xDensity = 1;
    uint16_t yDensity = 1;
    // Each entry is the payload alone; the library adds the marker and the length. The order here
    // is the order in the file.
    std::vector<Bytes> app1;  // APP1 sections written after the header
    int app2Sections = 0;     // short APP2 sections written before the APP1 ones
};

// A picture with gradients and texture, so that chroma and the inverse DCT
// both matter.
uint8_t Texture(int x, int y, int c) {
    // The sum wraps at 256, so the ramps also have sharp edges. At x 1, y 1 the first component is
    // 7 + 13 + 9 = 29.
    return static_cast<uint8_t>((x * 7 + y * 13 + c * 71 + ((x * y) % 11) * 9) & 255);
}

// Compresses sample(x, y, c) into a complete file in memory. The plain error manager ends the
// process on a fatal error, so the settings must be ones the compressor accepts.
Bytes Encode(const JpegEncoderSettings& encoder, const SampleFn& sample = Texture) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // The library allocates this buffer and may replace it while it grows. out and outSize are
    // final only after jpeg_finish_compress, and the memory is then the caller's, which is why it
    // is copied and freed at the end.
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(encoder.width);
    cinfo.image_height = static_cast<JDIMENSION>(encoder.height);
    cinfo.input_components = encoder.components;
    cinfo.in_color_space = encoder.inSpace;
    // Derives its defaults from the input colour space and component count, so those must be set
    // before, and everything that departs from a default must be set after.
    jpeg_set_defaults(&cinfo);
    // Rebuilds the component table including the sampling factors, so it has to come before the
    // fullChroma loop; after it, the loop's 1x1 factors would be lost.
    if (encoder.fileSpace != JCS_UNKNOWN) jpeg_set_colorspace(&cinfo, encoder.fileSpace);
    jpeg_set_quality(&cinfo, encoder.quality, TRUE);
    // By default the library stores the chroma of a YCbCr file at half width and half height; 1x1
    // for every component keeps it at full size.
    if (encoder.fullChroma) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
    }
    // The script is built from the file's colour space and component count, so both must be
    // settled by now.
    if (encoder.progressive) jpeg_simple_progression(&cinfo);
    if (!encoder.scans.empty()) {
        cinfo.scan_info = encoder.scans.data();
        cinfo.num_scans = static_cast<int>(encoder.scans.size());
    }
    // jpeg_set_defaults and jpeg_set_colorspace choose this flag themselves by colour space, so it
    // is set after them to make the setting count.
    cinfo.write_JFIF_header = encoder.jfif ? TRUE : FALSE;
    cinfo.density_unit = encoder.densityUnit;
    cinfo.X_density = encoder.xDensity;
    cinfo.Y_density = encoder.yDensity;
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers are accepted only between jpeg_start_compress and the first scanline. They
    // land behind the JFIF header, the APP2 sections ahead of the APP1 ones.
    for (int i = 0; i < encoder.app2Sections; ++i) {
        static const JOCTET kData[3] = {1, 2, 3};
        jpeg_write_marker(&cinfo, JPEG_APP0 + 2, kData, sizeof kData);
    }
    for (const Bytes& m : encoder.app1) {
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, m.data(), static_cast<unsigned>(m.size()));
    }
    Bytes row(static_cast<size_t>(encoder.width * encoder.components));
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < encoder.width; ++x) {
            for (int c = 0; c < encoder.components; ++c) {
                row[static_cast<size_t>(x * encoder.components + c)] = sample(x, y, c);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

// ---------------------------------------------------------------------------
// What the library delivers for a file, decoded with the same parameters the
// decoder uses for the given option bits.

struct Reference {
    int width = 0;
    int height = 0;
    // Samples per pixel in the file; outComponents counts those delivered. A colour file decoded
    // to grey or to palette indices has 3 here and 1 there.
    int fileComponents = 0;
    int outComponents = 0;
    bool grey = false;
    bool quantized = false;
    int colours = 0;
    // One array per colour component, each with colours entries, filled only when quantised. A
    // file of two components has two arrays, not three.
    std::vector<Bytes> colormap;
    std::vector<Bytes> rows;  // top row first
};

// jpeg_read_header sets the defaults and jpeg_start_decompress fixes the parameters, so the
// options can only be applied between the two. As in Encode, a fatal error ends the process: the
// file must be one the library accepts.
Reference ReferenceDecode(const Bytes& file, uint32_t options = 0) {
    Reference ref;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (options & VtImageJPG::kOptionGrey) cinfo.out_color_space = JCS_GRAYSCALE;
    if (options & VtImageJPG::kOptionQuantize) {
        cinfo.quantize_colors = TRUE;
        // Has to equal the number the decoder asks for, because DecodedForm compares the palettes
        // entry by entry.
        cinfo.desired_number_of_colors = 90;
    }
    if (options & VtImageJPG::kOptionDither) cinfo.dither_mode = JDITHER_ORDERED;
    if (options & VtImageJPG::kOptionOnePassQuantize) cinfo.two_pass_quantize = FALSE;
    if (options & VtImageJPG::kOptionNoFancyUpsampling) cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    // The output fields are valid only after jpeg_start_decompress has applied the options. A
    // quantised picture then has one output component, since each sample is a palette index.
    ref.width = static_cast<int>(cinfo.output_width);
    ref.height = static_cast<int>(cinfo.output_height);
    ref.fileComponents = cinfo.num_components;
    ref.outComponents = cinfo.output_components;
    ref.grey = cinfo.out_color_space == JCS_GRAYSCALE;
    ref.quantized = cinfo.quantize_colors != 0;
    if (ref.quantized) {
        ref.colours = cinfo.actual_number_of_colors;
        // The colour map belongs to cinfo and goes away with jpeg_destroy_decompress, so its
        // entries are copied.
        for (int r = 0; r < cinfo.out_color_components; ++r) {
            ref.colormap.emplace_back(cinfo.colormap[r], cinfo.colormap[r] + ref.colours);
        }
    }
    Bytes row(static_cast<size_t>(ref.width * ref.outComponents));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
        ref.rows.push_back(row);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return ref;
}

// Bytes of a row padded to whole 32-bit words: 37 pixels of 24 bits are 888 bits, which take 28
// words or 112 bytes.
uint32_t RowBytesFor(int width, int depth) {
    return static_cast<uint32_t>((width * depth + 31) / 32 * 4);
}

// The stored rows the picture must hold for the library's samples: rows
// bottom-up, blue-green-red for three components, the CMYK formula for four,
// the row copied as far as it fits otherwise; bytes beyond stay zero.
std::vector<Bytes> ExpectedStoredRows(const Reference& ref) {
    // One sample per pixel, grey or palette index, is stored at 8 bits. Any other number goes into
    // 24-bit rows, even two or five samples per pixel.
    const int depth = ref.outComponents == 1 ? 8 : 24;
    const uint32_t rowBytes = RowBytesFor(ref.width, depth);
    std::vector<Bytes> stored(static_cast<size_t>(ref.height), Bytes(rowBytes, 0));
    for (int y = 0; y < ref.height; ++y) {
        const Bytes& src = ref.rows[static_cast<size_t>(y)];
        Bytes& dst = stored[static_cast<size_t>(ref.height - 1 - y)];
        if (ref.fileComponents == 4 && !ref.quantized && ref.outComponents == 4) {
            for (int x = 0; x < ref.width; ++x) {
                const unsigned c = src[4 * x], m = src[4 * x + 1], yy = src[4 * x + 2],
                               k = src[4 * x + 3];
                // The samples are inverted, 255 meaning no ink, so each colour is its ink sample
                // scaled by K: 255 * 128 / 255 = 128. Yellow gives blue, which is the first byte
                // of a stored pixel.
                dst[3 * x + 0] = static_cast<uint8_t>(yy * k / 255);
                dst[3 * x + 1] = static_cast<uint8_t>(m * k / 255);
                dst[3 * x + 2] = static_cast<uint8_t>(c * k / 255);
            }
        } else {
            // The shorter length decides. A row of 37 two-sample pixels fills 74 of the 112 stored
            // bytes and leaves the rest zero; five samples per pixel give 185 bytes, of which the
            // first 112 are kept.
            std::copy_n(src.begin(), std::min<size_t>(src.size(), rowBytes), dst.begin());
            // The library delivers red first, the picture stores blue first. A three-component
            // file decoded to one sample per pixel has depth 8 and must not be exchanged.
            if (ref.fileComponents == 3 && !ref.quantized && depth == 24) {
                for (int x = 0; x < ref.width; ++x) std::swap(dst[3 * x], dst[3 * x + 2]);
            }
        }
    }
    return stored;
}

// Size, depth and row length are asserted before the first row is read, since a smaller picture
// would otherwise be read past its end. A failed ASSERT leaves only this helper; the calling test
// goes on.
void ExpectMatchesReference(const VtImage& img, const Reference& ref) {
    ASSERT_TRUE(img.HasPixels());
    ASSERT_EQ(img.GetWidth(), ref.width);
    ASSERT_EQ(img.GetHeight(), ref.height);
    ASSERT_EQ(img.GetBitDepth(), ref.outComponents == 1 ? 8 : 24);
    EXPECT_EQ(img.GetFormatCode(), 3u);
    const std::vector<Bytes> expected = ExpectedStoredRows(ref);
    ASSERT_EQ(img.GetRowBytes(), expected[0].size());
    for (int y = 0; y < ref.height; ++y) {
        const uint8_t* row = img.RowPointer(static_cast<uint32_t>(y));
        ASSERT_TRUE(std::equal(expected[static_cast<size_t>(y)].begin(),
                               expected[static_cast<size_t>(y)].end(), row))
            << "stored row " << y;
    }
}

struct DecodeResult {
    bool ok = false;
    std::string error;
};

// The caller supplies img, so options, scale or size-only mode can be set before the call and the
// picture examined after it. The stream exists only during the call.
DecodeResult DecodeBytes(VtImageJPG& img, const Bytes& bytes) {
    VtMemFile file(bytes);
    DecodeResult r;
    r.ok = img.Decode(file);
    r.error = img.LastErrorText();
    return r;
}

// ---------------------------------------------------------------------------
// Decoded forms against the library's own output.

struct FormCase {
    // make is a function, so that a file is encoded or read inside its test and not while the
    // table is built. The corpus check can thus run before a corpus file is opened.
    const char* name;
    std::function<Bytes()> make;
    uint32_t options = 0;
    bool corpus = false;  // a file of the outside corpus
};

class DecodedForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(DecodedForm, MatchesLibrarySamplesInModelLayout) {
    if (GetParam().corpus) VT_NEEDS_CORPUS("jpeg");
    const Bytes file = GetParam().make();
    ASSERT_FALSE(file.empty());
    VtImageJPG img;
    // The 3 is the format code that a decoded JPEG reports through GetFormatCode.
    img.SetCodecOption(GetParam().options, 3);
    img.SetQuantizeDither(VtImageJPG::kDitherOrdered);  // used with option bit 0x200 only
    const DecodeResult r = DecodeBytes(img, file);
    ASSERT_TRUE(r.ok) << r.error;
    const Reference ref = ReferenceDecode(file, GetParam().options);
    ExpectMatchesReference(img, ref);
    if (ref.grey) {
        EXPECT_EQ(img.dibHeader.biClrUsed, 256u);
        EXPECT_TRUE(img.IsGreyPalette());
        // Steps of 51 test six entries from 0 to 255, both ends included.
        for (int i = 0; i < 256; i += 51) {
            const vt::RGBQUAD e = img.PaletteEntry(static_cast<uint8_t>(i));
            EXPECT_EQ(e.rgbRed, i);
            EXPECT_EQ(e.rgbGreen, i);
            EXPECT_EQ(e.rgbBlue, i);
        }
    } else if (ref.quantized) {
        ASSERT_EQ(img.dibHeader.biClrUsed, static_cast<uint32_t>(ref.colours));
        // A two-component file has only two colour maps, and the last one then serves for the
        // missing colour: red, green and blue use the maps 0, 1 and 1.
        const size_t rows = ref.colormap.size();
        for (int i = 0; i < ref.colours; ++i) {
            const vt::RGBQUAD e = img.PaletteEntry(static_cast<uint8_t>(i));
            EXPECT_EQ(e.rgbRed, ref.colormap[0][static_cast<size_t>(i)]);
            EXPECT_EQ(e.rgbGreen,
                      ref.colormap[std::min<size_t>(1, rows - 1)][static_cast<size_t>(i)]);
            EXPECT_EQ(e.rgbBlue,
                      ref.colormap[std::min<size_t>(2, rows - 1)][static_cast<size_t>(i)]);
        }
    } else {
        EXPECT_EQ(img.dibHeader.biClrUsed, 0u);
    }
}

JpegEncoderSettings WithComponents(int n, J_COLOR_SPACE in) {
    JpegEncoderSettings s;
    s.components = n;
    s.inSpace = in;
    // A scan holds at most four components: more need one scan each.
    for (int c = 0; n > 4 && c < n; ++c) {
        // A plain sequential scan covers the coefficients 0 to 63 of its component; Ss, Ah and Al
        // stay 0 from the initialisation. With up to four components no script is made and the
        // library uses its own.
        jpeg_scan_info scan{};
        scan.comps_in_scan = 1;
        scan.component_index[0] = c;
        scan.Se = 63;
        s.scans.push_back(scan);
    }
    return s;
}

JpegEncoderSettings Progressive() {
    JpegEncoderSettings s;
    s.progressive = true;
    return s;
}

// Nine lines need a second row of blocks with only one line in use, while 64 pixels of three bytes
// are 192 bytes and need no padding.
JpegEncoderSettings FullChroma() {
    JpegEncoderSettings s;
    s.fullChroma = true;
    s.width = 64;
    s.height = 9;
    return s;
}

// The samples go in as CMYK and the compressor converts them; the library delivers CMYK again, so
// the four-component formula applies as for an unconverted file.
JpegEncoderSettings YcckFile() {
    JpegEncoderSettings s = WithComponents(4, JCS_CMYK);
    s.fileSpace = JCS_YCCK;
    return s;
}

JpegEncoderSettings RgbFile() {
    JpegEncoderSettings s;
    s.fileSpace = JCS_RGB;  // Adobe marker, no colour transform
    return s;
}

// The option numbers are sums of VtImageJPG bits: 0x700 is quantising 0x100, ordered dither 0x200
// and one pass 0x400. The two-component case uses 0x500, without dither; the library's two-pass
// quantiser handles three components only.
INSTANTIATE_TEST_SUITE_P(
    Jpeg, DecodedForm,
    ::testing::Values(
        FormCase{"BaselineColour420", [] { return Encode(JpegEncoderSettings{}); }},
        FormCase{"BaselineColour444", [] { return Encode(FullChroma()); }},
        FormCase{"RgbWithoutTransform", [] { return Encode(RgbFile()); }},
        FormCase{"ProgressiveColour", [] { return Encode(Progressive()); }},
        FormCase{"Grey", [] { return Encode(WithComponents(1, JCS_GRAYSCALE)); }},
        FormCase{"ProgressiveGrey",
                 [] {
                     JpegEncoderSettings s = WithComponents(1, JCS_GRAYSCALE);
                     s.progressive = true;
                     return Encode(s);
                 }},
        FormCase{"CmykStored", [] { return Encode(WithComponents(4, JCS_CMYK)); }},
        FormCase{"YcckStored", [] { return Encode(YcckFile()); }},
        FormCase{"TwoComponents", [] { return Encode(WithComponents(2, JCS_UNKNOWN)); }},
        FormCase{"CorpusBaseline", [] { return ReadFileBytes(kCorpus + "testorig.jpg"); }, 0, true},
        FormCase{"CorpusOptimised", [] { return ReadFileBytes(kCorpus + "testimgint.jpg"); }, 0,
                 true},
        FormCase{"OptionGreyOutput", [] { return Encode(JpegEncoderSettings{}); }, 0x80},
        FormCase{"OptionQuantiseTwoPass", [] { return Encode(JpegEncoderSettings{}); }, 0x100},
        FormCase{"OptionQuantiseOnePassOrdered", [] { return Encode(JpegEncoderSettings{}); },
                 0x700},
        FormCase{"OptionQuantiseTwoComponents",
                 [] { return Encode(WithComponents(2, JCS_UNKNOWN)); }, 0x500},
        FormCase{"OptionNoFancyUpsampling", [] { return Encode(JpegEncoderSettings{}); }, 0x800}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Five or more components: the first rowBytes bytes of each delivered row. The
// library may refuse such files (this one looks up scan components among the
// first four only); then the decode fails with its message.
class ManyComponents : public ::testing::TestWithParam<int> {};

// Both outcomes pass, but neither loosely: a refusal must carry exactly this message, and an
// accepted file must match the library's rows.
TEST_P(ManyComponents, DecodeCopiesRowsOrFailsCleanly) {
    const Bytes file = Encode(WithComponents(GetParam(), JCS_UNKNOWN));
    VtImageJPG img;
    const DecodeResult r = DecodeBytes(img, file);
    if (!r.ok) {
        EXPECT_EQ(r.error, "Invalid component ID 4 in SOS");
        return;
    }
    ExpectMatchesReference(img, ReferenceDecode(file));
}

// Five is the first count that one scan cannot hold, ten the largest that libjpeg supports.
INSTANTIATE_TEST_SUITE_P(Jpeg, ManyComponents, ::testing::Values(5, 10),
                         [](const auto& tc) { return std::to_string(tc.param) + "Components"; });

// Two-component rows: the delivered two-sample pixels at the start of each
// stored row, unconverted and unexchanged, the rest of the row as created.
TEST(JpegForms, TwoComponentRowsStartWithDeliveredSamples) {
    // Each component is constant and quality 100 uses quantiser steps of 1, so 10 and 200 come
    // back exactly and need no tolerance.
    JpegEncoderSettings s = WithComponents(2, JCS_UNKNOWN);
    s.width = 8;
    s.height = 8;
    s.quality = 100;
    const Bytes file =
        Encode(s, [](int, int, int c) { return static_cast<uint8_t>(c ? 200 : 10); });
    VtImageJPG img;
    ASSERT_TRUE(DecodeBytes(img, file).ok);
    ASSERT_EQ(img.GetBitDepth(), 24);
    const uint8_t* row = img.RowPointer(0);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(row[2 * x], 10);
        EXPECT_EQ(row[2 * x + 1], 200);
    }
    // Eight pixels of two samples fill 16 of the 24 bytes in the row.
    for (uint32_t i = 16; i < img.GetRowBytes(); ++i) EXPECT_EQ(row[i], 0) << i;
}

TEST(JpegForms, ColourFileStoresBlueGreenRed) {
    JpegEncoderSettings s;
    s.width = 16;
    s.height = 16;
    s.quality = 100;
    // With the default sampling one chroma block would cover all 16 lines and mix both colours. At
    // full size the change at y 8 falls on a block edge.
    s.fullChroma = true;
    // Top half pure red, bottom half pure blue: flat blocks survive exactly.
    const Bytes file = Encode(s, [](int, int y, int c) {
        return static_cast<uint8_t>((y < 8 ? c == 0 : c == 2) ? 255 : 0);
    });
    VtImageJPG img;
    ASSERT_TRUE(DecodeBytes(img, file).ok);
    const vt::RGBQUAD top = img.GetPixelRGB(3, 15, false);  // stored row 15 = top
    const vt::RGBQUAD bottom = img.GetPixelRGB(3, 0, false);
    // The way to YCbCr and back rounds, so the colours are held to bounds, not to exact values.
    EXPECT_GE(top.rgbRed, 250);
    EXPECT_LE(top.rgbBlue, 5);
    EXPECT_GE(bottom.rgbBlue, 250);
    EXPECT_LE(bottom.rgbRed, 5);
    EXPECT_GE(img.RowPointer(15)[2], 250);  // red is the third stored byte
}

// A four-component file as Adobe writers store it (samples inverted): true
// colours, with all-255 samples white and K = 0 black.
TEST(JpegForms, AdobeCmykShowsTrueColours) {
    JpegEncoderSettings s = WithComponents(4, JCS_CMYK);
    s.width = 32;
    s.height = 8;
    s.quality = 100;
    s.fullChroma = true;
    // Blocks of 8 columns: no ink (white), full black (K sample 0), red ink
    // (magenta and yellow), cyan ink; inverted as stored by Adobe writers.
    const Bytes file = Encode(s, [](int x, int, int c) -> uint8_t {
        // One row per block of eight columns, in the order cyan, magenta, yellow, black.
        static const uint8_t ink[4][4] = {
            {0, 0, 0, 0}, {0, 0, 0, 255}, {0, 255, 255, 0}, {255, 0, 0, 0}};
        // Column 18 is in block 2, whose inks 0, 255, 255, 0 are stored as 255, 0, 0, 255. The
        // stored K of 255 leaves red at 255 * 255 / 255 = 255, while green and blue become 0.
        return static_cast<uint8_t>(255 - ink[x / 8][c]);
    });
    VtImageJPG img;
    ASSERT_TRUE(DecodeBytes(img, file).ok);
    ASSERT_EQ(img.GetBitDepth(), 24);
    // The expected RGBQUAD values list blue first, so {0, 0, 255, 255} is opaque red.
    const auto px = [&](int x) { return img.GetPixelRGB(x, 4, false); };
    EXPECT_EQ(px(2), (vt::RGBQUAD{255, 255, 255, 255}));  // white
    EXPECT_EQ(px(10), (vt::RGBQUAD{0, 0, 0, 255}));       // K = 0: black
    EXPECT_EQ(px(18), (vt::RGBQUAD{0, 0, 255, 255}));     // red
    EXPECT_EQ(px(26), (vt::RGBQUAD{255, 255, 0, 255}));   // cyan
}

// The same from another writer: a CMYK file with an Adobe marker (YCCK
// transform) written by an image editor.
TEST(JpegForms, AdobeCmykFromAnotherWriter) {
    VtImageJPG img;
    const DecodeResult r = DecodeBytes(img, ReadFileBytes(kFixtures + "adobe-cmyk.jpg"));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(img.GetWidth(), 16);
    // This file was compressed with loss by another program, so each channel may be off by up to
    // 3.
    const auto near = [](vt::RGBQUAD p, int r_, int g, int b) {
        return std::abs(p.rgbRed - r_) <= 3 && std::abs(p.rgbGreen - g) <= 3 &&
               std::abs(p.rgbBlue - b) <= 3;
    };
    // Picture rows are stored bottom-up: y 12 is a bottom-half pixel.
    EXPECT_TRUE(near(img.GetPixelRGB(3, 12, false), 255, 255, 255));
    EXPECT_TRUE(near(img.GetPixelRGB(12, 12, false), 0, 0, 0));
    EXPECT_TRUE(near(img.GetPixelRGB(3, 3, false), 255, 0, 0));
    EXPECT_TRUE(near(img.GetPixelRGB(12, 3, false), 0, 0, 255));
}

// ---------------------------------------------------------------------------
// Damaged, foreign and unusual files.

TEST(JpegDamage, FileCutShortCompletesWithWarning) {
    JpegEncoderSettings s;
    s.width = 120;
    s.height = 90;
    Bytes file = Encode(s);
    // Keeps 60 percent, which must include the headers. The library treats a shortage of scan data
    // as a warning and still delivers every row.
    file.resize(file.size() * 6 / 10);
    VtImageJPG img;
    // libjpeg's default handler prints warnings to stderr. The capture shows that the decoder
    // keeps them off it.
    testing::internal::CaptureStderr();
    const DecodeResult r = DecodeBytes(img, file);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(err, "");  // the warning stays with the picture
    EXPECT_EQ(img.Warnings(),
              (std::vector<std::string>{"Premature end of JPEG file",
                                        "Corrupt JPEG data: premature end of data segment"}));
    EXPECT_EQ(img.GetWidth(), 120);
    EXPECT_EQ(img.GetHeight(), 90);
    EXPECT_EQ(img.GetBitDepth(), 24);
}

// Every distinct warning of one file reaches the picture, not only the first.
TEST(JpegDamage, EachDistinctWarningIsKeptOnce) {
    JpegEncoderSettings s;
    s.width = 120;
    s.height = 90;
    Bytes file = Encode(s);
    ASSERT_EQ(file[2], 0xFF);
    ASSERT_EQ(file[3], 0xE0);  // the JFIF segment, then junk before the next marker
    // The segment length is big-endian and counts its own two bytes, which begin at offset 4. A
    // plain JFIF segment has length 16, so the next marker is at 4 + 16 = 20.
    const size_t afterApp0 = 4 + (size_t{file[4]} << 8 | file[5]);
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(afterApp0), {0x00, 0x11, 0x22});
    file.resize(file.size() * 6 / 10);
    VtImageJPG img;
    const DecodeResult r = DecodeBytes(img, file);
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<std::string>& w = img.Warnings();
    ASSERT_GE(w.size(), 2u);
    // The three inserted bytes lie directly before the quantisation table marker 0xdb, and as the
    // first damage in the file they must give the first warning.
    EXPECT_EQ(w[0], "Corrupt JPEG data: 3 extraneous bytes before marker 0xdb");
    EXPECT_NE(std::find(w.begin(), w.end(), "Premature end of JPEG file"), w.end());
    // A set drops repeats, so equal sizes mean that no text is listed twice.
    EXPECT_EQ(std::set<std::string>(w.begin(), w.end()).size(), w.size());
}

TEST(JpegDamage, ProgressiveFileCutShortCompletes) {
    JpegEncoderSettings s = Progressive();
    s.width = 64;
    s.height = 40;
    Bytes file = Encode(s);
    file.resize(file.size() / 2);
    VtImageJPG img;
    // Captured only to keep the test output quiet; the text is not compared here.
    testing::internal::CaptureStderr();
    const DecodeResult r = DecodeBytes(img, file);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(img.GetWidth(), 64);
}

struct RefusalCase {
    const char* name;
    Bytes bytes;
    const char* message;
};

// Each message is compared whole, and a refused file must leave no pixels behind.
class JpegRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(JpegRefusal, FailsWithLibraryMessage) {
    VtImageJPG img;
    const DecodeResult r = DecodeBytes(img, GetParam().bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, GetParam().message);
    EXPECT_FALSE(img.HasPixels());
}

// OneByte expects 0xff twice although the stream holds it once. By libjpeg's convention a source
// that runs dry supplies an end marker FF D9, and its first byte is then read as the second byte
// of the file.
INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegRefusal,
    ::testing::Values(
        RefusalCase{"EmptyStream", {}, "Empty input file"},
        RefusalCase{
            "Bitmap", {'B', 'M', 0x36, 0, 0, 0, 0, 0}, "Not a JPEG file: starts with 0x42 0x4d"},
        RefusalCase{
            "Png", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, "Not a JPEG file: starts with 0x89 0x50"},
        RefusalCase{"OneByte", {0xFF}, "Not a JPEG file: starts with 0xff 0xff"},
        RefusalCase{"OnlyStartOfImage", {0xFF, 0xD8}, "JPEG datastream contains no image"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The outside test files at the library's edges: the JPEG library the
// decoder is built with (libjpeg-turbo, 8-bit samples) reads arithmetic
// coding, and its 8-bit interface refuses 12-bit samples with its reason.
// Either outcome changing would change the reels of such files.
TEST(JpegCorpus, ArithmeticCodedMatchesHuffmanCoded) {
    VT_NEEDS_CORPUS("jpeg");
    VtImageJPG ari, huff;
    const DecodeResult r = DecodeBytes(ari, ReadFileBytes(kCorpus + "testimgari.jpg"));
    ASSERT_TRUE(DecodeBytes(huff, ReadFileBytes(kCorpus + "testimgint.jpg")).ok);
    ASSERT_TRUE(r.ok) << r.error;
    // Equal block sizes make it valid to compare both pictures over the length computed from huff
    // alone.
    ASSERT_EQ(ari.PixelBlockSize(), huff.PixelBlockSize());
    EXPECT_EQ(0, std::memcmp(ari.PixelRows(), huff.PixelRows(),
                             huff.GetRowBytes() * static_cast<size_t>(huff.GetHeight())));
}

TEST(JpegCorpus, TwelveBitFileIsRefusedWithTheLibrarysReason) {
    VT_NEEDS_CORPUS("jpeg");
    VtImageJPG img;
    const DecodeResult r = DecodeBytes(img, ReadFileBytes(kCorpus + "monkey12.jpg"));
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(img.HasPixels());
    EXPECT_EQ(r.error, "Unsupported JPEG data precision 12");
}

// Byte mutations of a small file with an EXIF block: every outcome is a
// picture or a message (the sanitizer build checks the memory side).
TEST(JpegDamage, MutatedFilesNeverCrash) {
    JpegEncoderSettings s;
    s.width = 24;
    s.height = 16;
    // A complete little-endian block with one entry, ResolutionUnit (0x0128 = 296) set to 2, so
    // that mutations can also hit the reading of EXIF data.
    const Bytes exif = {'E',  'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                        0x28, 1,   3,   0,   1, 0, 0,   0,   2,  0, 0, 0, 0, 0, 0, 0};
    s.app1.push_back(exif);
    for (bool progressive : {false, true}) {
        s.progressive = progressive;
        const Bytes original = Encode(s);
        // The fixed seed starts anew for each mode, so a failing round can be repeated exactly.
        // The unsigned arithmetic wraps by definition.
        uint32_t seed = 2024;
        for (int round = 0; round < 300; ++round) {
            Bytes file = original;
            const int edits = 1 + round % 4;
            for (int e = 0; e < edits; ++e) {
                seed = seed * 1103515245u + 12345u;
                // The low bits of such a generator repeat after short periods; position and value
                // are taken from higher ones.
                const size_t at = (seed >> 8) % file.size();
                seed = seed * 1103515245u + 12345u;
                file[at] = static_cast<uint8_t>(seed >> 16);
            }
            if (round % 7 == 0) {  // and cut short
                // keep lies between 1 and the full size, so the file is never empty.
                const size_t keep = 1 + (seed >> 4) % file.size();
                file.erase(file.begin() + static_cast<std::ptrdiff_t>(keep), file.end());
            }
            VtImageJPG img;
            testing::internal::CaptureStderr();
            const DecodeResult r = DecodeBytes(img, file);
            testing::internal::GetCapturedStderr();
            // What a mutated file should look like is unknown, so only consistency is checked: a
            // failure has a message, a success has pixels.
            if (!r.ok) {
                EXPECT_FALSE(r.error.empty()) << "round " << round;
            } else {
                EXPECT_TRUE(img.HasPixels()) << "round " << round;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Limits that keep hostile files cheap.

// A progressive scan script with one scan per AC coefficient and successive
// approximation refinements: 1 + 63 * (refinements + 1) scans.
std::vector<jpeg_scan_info> ManyScans(int refinements) {
    // With 3 refinements this makes 1 + 63 * 4 = 253 scans, with 6 it makes 442, with 7 it makes
    // 505 and with 10 it makes 694.
    std::vector<jpeg_scan_info> scans;
    jpeg_scan_info dc{};
    dc.comps_in_scan = 1;
    dc.component_index[0] = 0;
    // Progressive files must send DC and AC coefficients in separate scans, and a component's DC
    // scan must come before its AC scans. This one has Ah and Al 0 and so sends DC in full.
    scans.push_back(dc);
    for (int k = 1; k < 64; ++k) {
        jpeg_scan_info first = dc;
        first.Ss = first.Se = k;
        first.Ah = 0;
        // The first scan of a coefficient leaves out its lowest refinements bits; each later scan
        // adds one bit, so its Ah is one above its Al. For 3 refinements the pairs (Ah, Al) are
        // (0, 3), (3, 2), (2, 1) and (1, 0).
        first.Al = refinements;
        scans.push_back(first);
        for (int al = refinements - 1; al >= 0; --al) {
            jpeg_scan_info refine = first;
            refine.Ah = al + 1;
            refine.Al = al;
            scans.push_back(refine);
        }
    }
    return scans;
}

struct ScanCase {
    const char* name;
    // At most 10, the highest bit position that the compressor accepts for samples of 8 bits.
    int refinements;
    bool accepted;
};

class JpegScanLimit : public ::testing::TestWithParam<ScanCase> {};

// 442 and 505 are the counts nearest to the limit of 500, below and above, that ManyScans can
// produce; accepted files must still decode to the right picture.
TEST_P(JpegScanLimit, FilesWithTooManyScansAreRefused) {
    JpegEncoderSettings s = WithComponents(1, JCS_GRAYSCALE);
    s.width = 16;
    s.height = 16;
    s.scans = ManyScans(GetParam().refinements);
    const Bytes file = Encode(s);
    const size_t scanCount = s.scans.size();
    VtImageJPG img;
    const DecodeResult r = DecodeBytes(img, file);
    EXPECT_EQ(r.ok, GetParam().accepted) << scanCount << " scans: " << r.error;
    if (GetParam().accepted) {
        ExpectMatchesReference(img, ReferenceDecode(file));
    } else {
        EXPECT_EQ(r.error, "JPEG file has more than 500 scans");
    }
}

INSTANTIATE_TEST_SUITE_P(Jpeg, JpegScanLimit,
                         ::testing::Values(ScanCase{"Scans253", 3, true},
                                           ScanCase{"Scans442", 6, true},
                                           ScanCase{"Scans505", 7, false},
                                           ScanCase{"Scans694", 10, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Empty scans cost as much as full ones. Hundreds of them over a large picture
// took seconds: the scans may walk the picture's blocks only so many times, and
// small pictures keep their scans (the 442 of the cases above, or these). A
// handful in a file of a few hundred bytes over a picture of more than a million
// blocks took a second and 790 MB: such a file is refused before the
// coefficients are allocated.
TEST(JpegScanLimit, EmptyScansAreBoundedByPictureAndFileSize) {
    struct Case {
        uint16_t width, height;
        int scans;
        const char* error;  // "": decodes
    };
    // Blocks per component explain the outcomes. 4096 x 4096 has 262144, walked 499 times, against
    // 1024 for 256 x 256. 16384 x 16384 has about 4.2 million and 9000 x 9000 about 1.27 million,
    // too many for a short file even with 6 scans, while 8192 x 1024 has 131072.
    const Case cases[] = {
        {4096, 4096, 499, "JPEG file has too many scans for its size"},
        {256, 256, 499, ""},
        {16384, 16384, 6, "JPEG file too short for its picture size"},
        {9000, 9000, 6, "JPEG file too short for its picture size"},
        {8192, 1024, 6, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                     std::to_string(c.scans) + " scans");
        VtImageJPG img;
        const DecodeResult r =
            DecodeBytes(img, vt::testing_jpeg::EmptyScans(c.width, c.height, c.scans));
        // An empty text stands for success, and the decoder's error text must then be empty as
        // well.
        EXPECT_EQ(r.ok, c.error[0] == '\0') << r.error;
        EXPECT_EQ(r.error, c.error);
        if (r.ok) {
            EXPECT_EQ(img.GetWidth(), c.width);
        }
    }
}

// Rewrites width and height in the frame header of a small file.
Bytes WithFrameSize(Bytes file, uint16_t width, uint16_t height) {
    // Takes the first FF C0, C1 or C2 after the start marker. Two length bytes and the precision
    // follow it, so height is at i + 5 and width at i + 7, high byte first; the loop bound keeps i
    // + 8 inside the file. The search does not parse segments, so nothing before the frame header
    // may contain such a pair.
    for (size_t i = 2; i + 8 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] >= 0xC0 && file[i + 1] <= 0xC2)) {
            file[i + 5] = static_cast<uint8_t>(height >> 8);
            file[i + 6] = static_cast<uint8_t>(height);
            file[i + 7] = static_cast<uint8_t>(width >> 8);
            file[i + 8] = static_cast<uint8_t>(width);
            return file;
        }
    }
    // Marks the test as failed but returns the file unchanged, so the caller continues.
    ADD_FAILURE() << "no frame header";
    return file;
}

TEST(JpegLimits, OversizedPictureIsRefusedByTheImageModel) {
    JpegEncoderSettings s = Progressive();
    s.width = 16;
    s.height = 16;
    // Only the header grows. The picture would need 60000 rows of 180000 bytes, 10.8 billion in
    // all, and the expected message shows that the image model is what refuses it.
    const Bytes file = WithFrameSize(Encode(s), 60000, 60000);
    VtImageJPG img;
    const DecodeResult r = DecodeBytes(img, file);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "VTIMAGE_MAX_MEMORY exceeded");
}

// Ten components at full resolution need far more coefficient memory than the
// picture itself; the library refuses instead of allocating it.
TEST(JpegLimits, CoefficientMemoryIsBounded) {
    // One scan per component: the library keeps all coefficients in memory.
    JpegEncoderSettings s = WithComponents(10, JCS_UNKNOWN);
    s.width = 8;
    s.height = 8;
    // Long enough for its blocks, so that only the memory is in question.
    s.app1.push_back(Bytes(16000, 0));
    // 1250 x 750 blocks in ten components are 9375000 blocks of 64 two-byte coefficients, or 1.2
    // billion bytes, while the 24-bit picture itself takes 180 million.
    const Bytes file = WithFrameSize(Encode(s), 10000, 6000);
    VtImageJPG img;
    const DecodeResult r = DecodeBytes(img, file);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Backing store not supported");
}

// ---------------------------------------------------------------------------
// Header-only mode, stop requests, stream handling.

TEST(JpegModes, HeaderOnlyStillRefusesForeignFiles) {
    // Size-only mode must not bypass the check of the first two bytes; the message has the same
    // form as in a full decode.
    VtImageJPG img;
    img.RequestSizeOnly();
    const DecodeResult r = DecodeBytes(img, {'G', 'I', 'F', '8', '9', 'a'});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Not a JPEG file: starts with 0x47 0x49");
}

// A stream that raises the stop request once the library has taken its first
// full buffer: the check before the next row ends the decode.
class StoppingStream final : public vt::VtFile {
  public:
    StoppingStream(const Bytes& bytes, VtImage& img) : inner_(bytes), img_(img) {}
    bool Close() override { return true; }
    size_t Read(void* b, size_t size, size_t count) override {
        const size_t n = inner_.Read(b, size, count);
        // 4096 must equal the count the decoder asks for when it fills its buffer; with another
        // count the request would never be raised and the test would fail. The bytes are read
        // first, so the library still gets its full buffer.
        if (count == 4096) img_.SetStopRequest(7);
        return n;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    bool Seek(int64_t o, SeekOrigin origin) override { return inner_.Seek(o, origin); }
    int64_t Tell() override { return inner_.Tell(); }
    int64_t Size() override { return inner_.Size(); }
    bool Flush() override { return true; }
    bool Eof() override { return inner_.Eof(); }
    long Error() override { return 0; }
    int GetChar() override { return inner_.GetChar(); }
    char* GetLine(char* b, int c) override { return inner_.GetLine(b, c); }
    int ScanFormatted(const char*, ...) override { return -1; }

  private:
    VtMemFile inner_;
    // Held by reference, so the image must outlive the stream; the test declares it first.
    VtImage& img_;
};

TEST(JpegModes, StopRequestDuringRowsEndsDecode) {
    JpegEncoderSettings s;
    s.width = 200;
    s.height = 200;
    const Bytes file = Encode(s);
    VtImageJPG img;
    StoppingStream stream(file, img);
    EXPECT_FALSE(img.Decode(stream));
    // The text tells a stop request apart from a failure of the data.
    EXPECT_STREQ(img.LastErrorText(), "Cancelled");
}

TEST(JpegModes, PicturesStartAtTheStreamPosition) {
    // Five foreign bytes in front of the picture. A decoder that went back to offset 0 would meet
    // 01 02 and refuse the stream.
    Bytes file = {1, 2, 3, 4, 5};
    const Bytes jpeg = Encode(JpegEncoderSettings{});
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    VtMemFile stream(file);
    ASSERT_TRUE(stream.Seek(5, SeekOrigin::kStart));
    VtImageJPG img;
    ASSERT_TRUE(img.Decode(stream)) << img.LastErrorText();
    ExpectMatchesReference(img, ReferenceDecode(jpeg));
}

TEST(JpegModes, ScaleByteBelowTwoMeansFullSize) {
    // The scale is a divisor of the picture size, so 0 has to be taken as full size like 1 and not
    // as a division by zero.
    for (uint8_t scale : {uint8_t{0}, uint8_t{1}}) {
        VtImageJPG img;
        img.settings.jpegScale = scale;
        ASSERT_TRUE(DecodeBytes(img, Encode(JpegEncoderSettings{})).ok);
        EXPECT_EQ(img.GetWidth(), 37);
    }
    VtImageJPG half;
    half.settings.jpegScale = 2;
    ASSERT_TRUE(DecodeBytes(half, Encode(JpegEncoderSettings{})).ok);
    EXPECT_EQ(half.GetWidth(), 19);  // ceil(37 / 2)
}

TEST(JpegLoading, LoadFileDecodesJpegByCode) {
    const auto path = std::filesystem::temp_directory_path() / "vt_jpeg_load_test.jpg";
    const Bytes jpeg = Encode(JpegEncoderSettings{});
    {
        // The enclosing block closes the file, and so writes out its buffer, before LoadFile opens
        // it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg.data()),
                  static_cast<std::streamsize>(jpeg.size()));
    }
    // Code 3 asks for JPEG by number. With 0 the format has to be found without that help, and the
    // picture must be the same.
    for (uint32_t code : {3u, 0u}) {
        VtImage img;
        ASSERT_TRUE(vt::LoadFile(img, path, code)) << img.LastErrorText();
        EXPECT_EQ(img.GetFormatCode(), 3u);
        ExpectMatchesReference(img, ReferenceDecode(jpeg));
    }
    std::filesystem::remove(path);
}

// ---------------------------------------------------------------------------
// Resolution.

// An APP1 EXIF block (little-endian) with the given resolution entries;
// unit 0 leaves ResolutionUnit out.
Bytes ExifResolutionBlock(uint32_t xNum, uint32_t xDen, uint32_t yNum, uint32_t yDen,
                          uint16_t unit) {
    // EXIF offsets count from the byte-order mark II, not from the word Exif before it; the 8 at
    // the end places the directory right after this header.
    Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put16 = [&](uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    const auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const uint16_t entries = unit ? 3 : 2;
    // Start of the two fractions: offset 8, a 2-byte count, 12 bytes per entry and the 4-byte link
    // to a next directory. That is 50 with three entries and 38 with two.
    const uint32_t dataStart = 8 + 2 + 12u * entries + 4;
    put16(entries);
    // Tag 282 is XResolution and 283 YResolution. Both are of type 5, a fraction of two 32-bit
    // numbers, which does not fit into the entry, so the entry holds its offset.
    put16(282), put16(5), put32(1), put32(dataStart);
    put16(283), put16(5), put32(1), put32(dataStart + 8);
    // Type 3 is a 16-bit value kept in the entry itself. In little-endian order it fills the low
    // half of the field, so put32 places it correctly.
    if (unit) put16(296), put16(3), put32(1), put32(unit);
    // No further directory follows.
    put32(0);
    put32(xNum), put32(xDen), put32(yNum), put32(yDen);
    return b;
}

struct ResolutionCase {
    const char* name;
    std::function<JpegEncoderSettings()> encoder;
    // Resolution set on the picture before decoding. It stays where the file has EXIF data without
    // a usable unit or value, and its X serves as the base when the file gives only an aspect
    // ratio.
    int32_t adoptedX;
    int32_t adoptedY;
    int32_t xDpi;
    int32_t yDpi;
};

class JpegResolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(JpegResolution, FollowsExifThenJfif) {
    const Bytes file = Encode(GetParam().encoder());
    VtImage target;
    target.SetXDpi(GetParam().adoptedX);
    target.SetYDpi(GetParam().adoptedY);
    VtMemFile stream(file);
    // Goes through the general Decode call, so the resolution already set on target must reach the
    // JPEG decoder and the result must come back.
    ASSERT_TRUE(vt::Decode(target, &stream, 3)) << target.LastErrorText();
    EXPECT_EQ(target.GetXDpi(), GetParam().xDpi);
    EXPECT_EQ(target.GetYDpi(), GetParam().yDpi);
}

// Unit 1 is dots per inch and 2 dots per centimetre. Unit 0 gives only the ratio x to y: X keeps
// the adopted value and Y follows from it, so 2 to 3 with an adopted 200 and 50 gives 200 and 300.
JpegEncoderSettings Jfif(uint8_t unit, uint16_t x, uint16_t y) {
    JpegEncoderSettings s;
    s.densityUnit = unit;
    s.xDensity = x;
    s.yDensity = y;
    return s;
}

JpegEncoderSettings JfifAndExif(uint8_t unit, uint16_t x, uint16_t y, Bytes exif) {
    JpegEncoderSettings s = Jfif(unit, x, y);
    s.app1.push_back(std::move(exif));
    return s;
}

// Results are cut to whole numbers, not rounded: 118 per centimetre is 299.72 and gives 299, 12
// per millimetre is 304.8 and gives 304, and 7 / 2 gives 3. Each axis is judged by itself: a zero
// denominator for X keeps the adopted 96 while Y still becomes 200. A value too large to be a
// resolution, or a JFIF density of 0, becomes 96.
INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegResolution,
    ::testing::Values(
        ResolutionCase{
            "ExifInches300",
            [] { return JfifAndExif(1, 72, 72, ExifResolutionBlock(300, 1, 300, 1, 2)); }, 96, 96,
            300, 300},
        ResolutionCase{
            "ExifCentimetres118",
            [] { return JfifAndExif(1, 72, 72, ExifResolutionBlock(118, 1, 118, 1, 3)); }, 96, 96,
            299, 299},
        ResolutionCase{"ExifMillimetres",
                       [] { return JfifAndExif(1, 72, 72, ExifResolutionBlock(12, 1, 6, 1, 4)); },
                       96, 96, 304, 152},
        ResolutionCase{
            "ExifUnitMissingKeepsAdopted",
            [] { return JfifAndExif(1, 72, 72, ExifResolutionBlock(300, 1, 300, 1, 0)); }, 96, 96,
            96, 96},
        ResolutionCase{
            "ExifUnknownUnitKeepsAdopted",
            [] { return JfifAndExif(1, 72, 72, ExifResolutionBlock(300, 1, 300, 1, 9)); }, 120, 130,
            120, 130},
        ResolutionCase{
            "ExifZeroDenominatorKeepsAdopted",
            [] { return JfifAndExif(1, 72, 72, ExifResolutionBlock(300, 0, 200, 1, 2)); }, 96, 96,
            96, 200},
        ResolutionCase{
            "ExifHugeValueBecomes96",
            [] { return JfifAndExif(1, 72, 72, ExifResolutionBlock(4000000000u, 1, 7, 2, 2)); },
            150, 150, 96, 3},
        ResolutionCase{"InvalidExifFallsBackToJfif",
                       [] {
                           Bytes bad = ExifResolutionBlock(300, 1, 300, 1, 2);
                           // Six bytes of signature come before the mark. XI is neither II nor MM,
                           // so the whole block is ignored and the JFIF density counts.
                           bad[6] = 'X';  // byte-order mark
                           return JfifAndExif(1, 72, 144, bad);
                       },
                       96, 96, 72, 144},
        ResolutionCase{"LaterValidExifReplacesEarlier",
                       [] {
                           JpegEncoderSettings s =
                               JfifAndExif(1, 72, 72, ExifResolutionBlock(300, 1, 300, 1, 2));
                           s.app1.push_back(ExifResolutionBlock(150, 1, 120, 1, 2));
                           return s;
                       },
                       96, 96, 150, 120},
        ResolutionCase{"InvalidExifAfterValidKeepsIt",
                       [] {
                           JpegEncoderSettings s =
                               JfifAndExif(1, 72, 72, ExifResolutionBlock(300, 1, 300, 1, 2));
                           Bytes bad = ExifResolutionBlock(150, 1, 150, 1, 2);
                           // A block that cannot be read must not wipe out the values of the valid
                           // one before it.
                           bad[6] = 'X';
                           s.app1.push_back(bad);
                           return s;
                       },
                       96, 96, 300, 300},
        ResolutionCase{"OtherApp1BeforeExif",
                       [] {
                           JpegEncoderSettings s = Jfif(1, 72, 72);
                           // APP1 is shared with other data such as XMP, whose sections start with
                           // an http address, so the marker alone does not make a section EXIF.
                           s.app1.push_back({'h', 't', 't', 'p', ':', '/', '/'});
                           s.app1.push_back(ExifResolutionBlock(200, 1, 200, 1, 2));
                           return s;
                       },
                       96, 96, 200, 200},
        ResolutionCase{"ExifWordAloneFallsBackToJfif",
                       [] {
                           // The signature is the word followed by two zero bytes; these four
                           // letters alone are too short for it.
                           return JfifAndExif(1, 72, 144, {'E', 'x', 'i', 'f'});
                       },
                       96, 96, 72, 144},
        ResolutionCase{"ExifAfterThirtyOtherSections",
                       [] {
                           JpegEncoderSettings s =
                               JfifAndExif(1, 72, 72, ExifResolutionBlock(300, 1, 300, 1, 2));
                           // Encode writes these ahead of the APP1 section, so a reader that looks
                           // only at the first few sections would miss the EXIF block.
                           s.app2Sections = 30;
                           return s;
                       },
                       96, 96, 300, 300},
        ResolutionCase{"JfifAspectOneToTwo", [] { return Jfif(0, 1, 2); }, 96, 96, 96, 192},
        ResolutionCase{"JfifAspectFromAdopted", [] { return Jfif(0, 2, 3); }, 200, 50, 200, 300},
        ResolutionCase{"JfifAspectHalf", [] { return Jfif(0, 2, 1); }, 96, 96, 96, 48},
        ResolutionCase{"JfifCentimetres28", [] { return Jfif(2, 28, 28); }, 96, 96, 71, 71},
        ResolutionCase{"JfifInches", [] { return Jfif(1, 300, 150); }, 96, 96, 300, 150},
        ResolutionCase{"JfifZeroDensityBecomes96", [] { return Jfif(1, 0, 600); }, 50, 50, 96, 600},
        ResolutionCase{"NoJfifMarker",
                       [] {
                           // Without the marker the library reports unit 0 and a density of 1 to
                           // 1, so the ratio rule applies and Y follows X: 110 and 110, not the
                           // adopted 120.
                           JpegEncoderSettings s;
                           s.jfif = false;
                           return s;
                       },
                       110, 120, 110, 110}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A stream that counts what is read from it and every seek.
class CountingStream final : public vt::VtFile {
  public:
    explicit CountingStream(const Bytes& bytes) : inner_(bytes) {}
    bool Close() override { return true; }
    size_t Read(void* b, size_t size, size_t count) override {
        const size_t n = inner_.Read(b, size, count);
        // Read returns whole items, so the count is multiplied by their size to get bytes.
        bytesRead += n * size;
        return n;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    bool Seek(int64_t o, SeekOrigin origin) override {
        // Every call counts, even one that would not move the position.
        ++seeks;
        return inner_.Seek(o, origin);
    }
    int64_t Tell() override { return inner_.Tell(); }
    int64_t Size() override { return inner_.Size(); }
    bool Flush() override { return true; }
    bool Eof() override { return inner_.Eof(); }
    long Error() override { return 0; }
    int GetChar() override {
        const int c = inner_.GetChar();
        // A negative result means the end of the data and is not counted as a byte.
        if (c >= 0) ++bytesRead;
        return c;
    }
    char* GetLine(char* b, int c) override { return inner_.GetLine(b, c); }
    int ScanFormatted(const char*, ...) override { return -1; }

    size_t bytesRead = 0;
    int seeks = 0;

  private:
    VtMemFile inner_;
};

// The EXIF block comes from the sections the library keeps while it reads the
// header: the file is read once, front to back, in both kinds of read.
TEST(JpegExif, FileIsReadOnceFrontToBack) {
    const Bytes file = Encode(JfifAndExif(1, 72, 72, ExifResolutionBlock(300, 1, 150, 1, 2)));
    for (bool sizeOnly : {false, true}) {
        SCOPED_TRACE(sizeOnly ? "size only" : "whole");
        CountingStream stream(file);
        VtImageJPG img;
        if (sizeOnly) img.RequestSizeOnly();
        ASSERT_TRUE(img.Decode(stream)) << img.LastErrorText();
        // No seek, together with no more bytes read than the file holds, shows that no part was
        // read twice.
        EXPECT_EQ(stream.seeks, 0);
        EXPECT_LE(stream.bytesRead, file.size());
        if (!sizeOnly) {
            EXPECT_EQ(img.GetXDpi(), 300);
            EXPECT_EQ(img.GetYDpi(), 150);
        }
    }
}

}  // namespace
