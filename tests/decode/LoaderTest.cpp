#include "decode/Loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "MinimalDng.h"
#include "OutsideCorpus.h"
#include "decode/DecoderSupport.h"
#include "decode/DecoderTable.h"
#include "decode/VtFile.h"
#include "image/VtImage.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 2 x 1 24-bit picture with a "BM" file header: blue-green-red (1, 2, 3)
// and (4, 5, 6).
Bytes SmallBmp() {
    Bytes b{'B', 'M'};
    Put32(b, 62);
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, 2);
    Put32(b, 1);
    b.insert(b.end(), {1, 0, 24, 0});
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    b.insert(b.end(), {1, 2, 3, 4, 5, 6, 0, 0});
    return b;
}

// A one-plane 1-bit PCX picture, 8 x 1, whose header no earlier decoder in
// the detection order takes.
Bytes SmallPcx() {
    Bytes b(128, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = 1;
    b[8] = 7;  // Xmax
    b[16] = 1;
    b[65] = 1;
    b[66] = 1;
    b.push_back(0x5A);
    return b;
}

class LoaderFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("vt-loader-" + std::to_string(::getpid()) + "-" + info->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path Write(const std::string& name, const Bytes& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    fs::path dir_;
};

// A BMP loads by its own code, by content, and by content when its name
// gives it the JPEG code.
TEST_F(LoaderFiles, BmpLoadsByItsCodeAndByDetection) {
    for (const char* name : {"picture.bmp", "picture.jpg"}) {
        const fs::path p = Write(name, SmallBmp());
        for (uint32_t code :
             {uint32_t{kFormatBMP}, uint32_t{kFormatJPG}, uint32_t{kFormatUnknown}}) {
            SCOPED_TRACE(std::string(name) + " offered under code " + std::to_string(code));
            VtImage img;
            ASSERT_TRUE(LoadFile(img, p, code)) << img.LastErrorText();
            EXPECT_EQ(img.GetFormatCode(), uint32_t{kFormatBMP});
            EXPECT_EQ(img.GetWidth(), 2);
            EXPECT_EQ(img.GetPixelRGB(0, 0, false), (RGBQUAD{1, 2, 3, 255}));
            EXPECT_EQ(img.GetPixelRGB(1, 0, false), (RGBQUAD{4, 5, 6, 255}));
        }
    }
}

TEST_F(LoaderFiles, PcxLoadsByItsCodeAndByDetection) {
    const fs::path p = Write("picture.pcx", SmallPcx());
    for (uint32_t code : {uint32_t{kFormatPCX}, uint32_t{kFormatUnknown}, 16u}) {
        VtImage img;
        ASSERT_TRUE(LoadFile(img, p, code)) << code << ": " << img.LastErrorText();
        EXPECT_EQ(img.GetFormatCode(), 8u);
        EXPECT_EQ(img.GetIndexAt(1, 0), 1);
        EXPECT_EQ(img.GetIndexAt(2, 0), 0);
    }
}

TEST_F(LoaderFiles, BmpWithUnsupportedCodeLoadsThroughDetection) {
    const fs::path p = Write("picture.xyz", SmallBmp());
    for (uint32_t code : {6u, 16u, 20u, 25u, 0xFFFFFFFFu}) {
        VtImage img;
        ASSERT_TRUE(LoadFile(img, p, code)) << code << ": " << img.LastErrorText();
        EXPECT_EQ(img.GetFormatCode(), 1u);
    }
}

struct FailCase {
    const char* name;
    Bytes content;
    uint32_t code;
    const char* message;  // null: lastError as before the call
};

class LoaderFailure : public LoaderFiles, public ::testing::WithParamInterface<FailCase> {};

TEST_P(LoaderFailure, LeavesTheMessageOfItsRule) {
    const FailCase& c = GetParam();
    const fs::path p = Write("file.dat", c.content);
    VtImage img;
    img.SetLastError("before");
    EXPECT_FALSE(LoadFile(img, p, c.code));
    EXPECT_STREQ(img.LastErrorText(), c.message ? c.message : "before");
    EXPECT_FALSE(img.HasPixels());
}

const Bytes kJunk = {'h', 'e', 'l', 'l', 'o'};

INSTANTIATE_TEST_SUITE_P(
    Codes, LoaderFailure,
    ::testing::Values(FailCase{"UnknownWithCodeZero", kJunk, 0, "Decode: Unknown or wrong format"},
                      FailCase{"UnknownWithBmpCode", kJunk, 1, "Not a BMP"},
                      FailCase{"UnknownWithPcxCode", kJunk, 8, "Can't read PCX image"},
                      FailCase{"UnknownWithCode6", kJunk, 6, nullptr},
                      FailCase{"UnknownWithCode16", kJunk, 16, nullptr},
                      FailCase{"UnknownWithCode25", kJunk, 25, nullptr},
                      FailCase{"EmptyWithPcxCode", {}, 8, "Can't read PCX image"},
                      FailCase{"EmptyWithBmpCode", {}, 1, "Not a BMP"},
                      FailCase{"EmptyWithCodeZero", {}, 0, "Decode: Unknown or wrong format"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(LoaderFiles, UnopenableFileLeavesLastErrorAlone) {
    for (uint32_t code : {0u, 1u, 3u, 6u, 16u}) {
        VtImage fresh;
        EXPECT_FALSE(LoadFile(fresh, dir_ / "missing.bmp", code));
        EXPECT_STREQ(fresh.LastErrorText(), "");
        VtImage used;
        used.SetLastError("kept");
        EXPECT_FALSE(LoadFile(used, dir_ / "missing.bmp", code));
        EXPECT_STREQ(used.LastErrorText(), "kept");
    }
    VtImage dir;
    EXPECT_FALSE(LoadFile(dir, dir_, kFormatBMP));  // a directory is no picture
}

TEST_F(LoaderFiles, FileHandleDecodeLeavesTheHandleOpen) {
    const fs::path p = Write("picture.bmp", SmallBmp());
    FILE* f = std::fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    VtImage img;
    EXPECT_TRUE(Decode(img, f, kFormatBMP));
    EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);  // still ours to use
    EXPECT_EQ(std::fgetc(f), 'B');
    std::fclose(f);

    VtImage none;
    EXPECT_FALSE(Decode(none, static_cast<FILE*>(nullptr), kFormatBMP));
    EXPECT_STREQ(none.LastErrorText(), "null file handler");
}

// ---------------------------------------------------------------------------
// The dispatcher on streams in memory

TEST(Dispatcher, NoStreamIsRefused) {
    for (uint32_t code : {0u, 1u, 16u}) {
        VtImage img;
        EXPECT_FALSE(Decode(img, static_cast<VtFile*>(nullptr), code));
        EXPECT_STREQ(img.LastErrorText(), "null file handler");
    }
}

TEST(Dispatcher, CodesWithoutDecoderReadNothing) {
    const Bytes bmp = SmallBmp();
    for (uint32_t code : {6u, 16u, 20u, 25u}) {
        VtMemFile f(bmp);
        VtImage img;
        EXPECT_FALSE(Decode(img, &f, code)) << code;
        EXPECT_STREQ(img.LastErrorText(), "Decode: Unknown or wrong format");
        EXPECT_EQ(f.Tell(), 0);
        EXPECT_FALSE(img.HasPixels());
    }
}

TEST(Dispatcher, FailedSpecificDecodeLeavesStreamWhereTheDecoderStopped) {
    Bytes notPcx = SmallPcx();
    notPcx[0] = 9;
    VtMemFile f(notPcx);
    VtImage img;
    EXPECT_FALSE(Decode(img, &f, kFormatPCX));
    EXPECT_STREQ(img.LastErrorText(), "Error: Not a PCX file");
    EXPECT_EQ(f.Tell(), 128);
}

TEST(Dispatcher, FailedDetectionReturnsToTheEntryPosition) {
    Bytes junk(300, 0x11);
    VtMemFile f(junk);
    ASSERT_TRUE(f.Seek(7, SeekOrigin::kStart));
    VtImage img;
    EXPECT_FALSE(Decode(img, &f, kFormatUnknown));
    EXPECT_STREQ(img.LastErrorText(), "Decode: Unknown or wrong format");
    EXPECT_EQ(f.Tell(), 7);
}

TEST(Dispatcher, DetectionStartsAtTheEntryPosition) {
    Bytes stream(9, 0xEE);
    const Bytes bmp = SmallBmp();
    stream.insert(stream.end(), bmp.begin(), bmp.end());
    VtMemFile f(stream);
    ASSERT_TRUE(f.Seek(9, SeekOrigin::kStart));
    VtImage img;
    ASSERT_TRUE(Decode(img, &f, kFormatUnknown)) << img.LastErrorText();
    EXPECT_EQ(img.GetPixelRGB(1, 0, false), (RGBQUAD{4, 5, 6, 255}));
}

TEST(Dispatcher, DecoderStartsWithTheTargetsSettings) {
    const Bytes bmp = SmallBmp();
    VtMemFile f(bmp);
    VtImage img;
    img.RequestSizeOnly();
    ASSERT_TRUE(Decode(img, &f, kFormatBMP));
    EXPECT_STREQ(img.LastErrorText(), "output dimensions returned");
    EXPECT_EQ(img.GetWidth(), 2);
    EXPECT_EQ(img.GetHeight(), 1);
    EXPECT_FALSE(img.HasPixels());

    VtMemFile again(bmp);
    VtImage cancelled;
    cancelled.SetStopRequest(1);
    EXPECT_FALSE(Decode(cancelled, &again, kFormatBMP));
    EXPECT_STREQ(cancelled.LastErrorText(), "Cancelled");
}

TEST(Dispatcher, FailureKeepsTheTargetsPicture) {
    VtImage img;
    ASSERT_NE(img.Create(4, 3, 8, 4), nullptr);
    img.SetIndexAt(1, 1, 77);
    const Bytes junk = {1, 2, 3};
    VtMemFile f(junk);
    EXPECT_FALSE(Decode(img, &f, kFormatBMP));
    EXPECT_STREQ(img.LastErrorText(), "Not a BMP");
    ASSERT_TRUE(img.HasPixels());
    EXPECT_EQ(img.GetWidth(), 4);
    EXPECT_EQ(img.GetIndexAt(1, 1), 77);
    EXPECT_EQ(img.GetFormatCode(), 4u);
}

TEST(Dispatcher, SuccessReplacesTheTargetsPicture) {
    VtImage img;
    ASSERT_NE(img.Create(40, 30, 8, 4), nullptr);
    ASSERT_TRUE(img.CreateAlphaPlane());
    const Bytes bmp = SmallBmp();
    VtMemFile f(bmp);
    ASSERT_TRUE(Decode(img, &f, kFormatBMP));
    EXPECT_EQ(img.GetWidth(), 2);
    EXPECT_EQ(img.GetBitDepth(), 24);
    EXPECT_EQ(img.GetFormatCode(), 1u);
    EXPECT_FALSE(img.HasAlphaPlane());
}

// ---------------------------------------------------------------------------
// Every format through the dispatcher: a size-only read under the format's own
// code and by content, a cancelled read, and a whole read by content.

Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes Fixture(const std::string& name) {
    return ReadBytes(fs::path(VT_FIXTURE_DIR) / name);
}

Bytes Sample(const std::string& name) {
    return ReadBytes(fs::path(VT_SAMPLE_DIR) / name);
}

// A 4 x 2 PCX of one 8-bit plane, run-length coded, with its 256-colour table
// after the marker byte 12.
Bytes Pcx8() {
    Bytes b(128, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = 8;
    b[8] = 3;   // Xmax
    b[10] = 1;  // Ymax
    b[65] = 1;  // planes
    b[66] = 4;  // bytes per line
    b[68] = 1;
    b.insert(b.end(), {0xC2, 7, 1, 2, 0xC4, 200});
    b.push_back(12);
    for (int i = 0; i < 256; ++i) {
        b.insert(b.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7});
    }
    return b;
}

// A width x height SKA picture: header, 256-entry palette, indices.
Bytes Ska(uint16_t width, uint16_t height) {
    Bytes b = {static_cast<uint8_t>(width),
               static_cast<uint8_t>(width >> 8),
               static_cast<uint8_t>(height),
               static_cast<uint8_t>(height >> 8),
               3,
               0,
               0,
               0,
               1};
    for (int i = 0; i < 256; ++i) {
        b.insert(b.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7});
    }
    for (size_t i = 0; i < size_t{width} * height; ++i) b.push_back(static_cast<uint8_t>(i));
    return b;
}

// A 5 x 3 binary PPM.
Bytes Ppm() {
    const std::string header = "P6\n5 3\n255\n";
    Bytes b(header.begin(), header.end());
    for (int i = 0; i < 15; ++i) {
        b.insert(b.end(), {static_cast<uint8_t>(i * 17), static_cast<uint8_t>(i), 99});
    }
    return b;
}

// Starts 00 4D 52 4D, which read as a WBMP header is type 0, a fixed header
// byte with reserved bits set, width 82 and height 77; its length is exactly
// that header plus 77 rows of 11 bytes.
Bytes MrmLead() {
    Bytes b = {0x00, 0x4D, 0x52, 0x4D};
    b.resize(4 + 11 * 77, 0);
    return b;
}

// What a read gave: refused, or the format code and size.
struct Reading {
    bool ok = false;
    uint32_t code = 0;
    int width = 0, height = 0;
};

std::ostream& operator<<(std::ostream& os, const Reading& r) {
    if (!r.ok) return os << "refused";
    return os << "code " << r.code << ", " << r.width << " x " << r.height;
}

bool operator==(const Reading& a, const Reading& b) {
    if (!a.ok || !b.ok) return a.ok == b.ok;
    return a.code == b.code && a.width == b.width && a.height == b.height;
}

Reading ReadingOf(bool ok, const VtImage& img) {
    if (!ok) return {};
    return {true, img.GetFormatCode(), img.GetWidth(), img.GetHeight()};
}

struct FormatRow {
    const char* name;
    Bytes bytes;
    uint32_t code;      // the code the stream is offered under
    uint32_t detected;  // the code it is read as, also by content; 0: refused
    int width, height;
    uint16_t depth;          // stored by a whole read
    uint16_t reportedDepth;  // reported by a size-only read; 0: the decoder does not say
    const char* cancelText;  // lastError after a cancelled read; null: the earlier text stays
};

std::vector<FormatRow> FormatRows() {
    const char* kCancelled = "Cancelled";
    return {
        {"Bmp", Sample("shapes.bmp"), kFormatBMP, kFormatBMP, 240, 136, 8, 8, kCancelled},
        {"Jpeg", Sample("sunset.jpg"), kFormatJPG, kFormatJPG, 640, 360, 24, 24, kCancelled},
        // Four components of CMYK, stored (and reported) as 24-bit RGB.
        {"JpegAdobeCmyk", Fixture("jpeg/adobe-cmyk.jpg"), kFormatJPG, kFormatJPG, 16, 16, 24, 24,
         kCancelled},
        {"Png", Sample("checker.png"), kFormatPNG, kFormatPNG, 400, 300, 8, 0, kCancelled},
        {"Pcx", Pcx8(), kFormatPCX, kFormatPCX, 4, 2, 8, 8, kCancelled},
        {"Gif", Fixture("gif/pal4.gif"), kFormatGIF, kFormatGIF, 5, 3, 4, 4, kCancelled},
        {"GifOffsetFrame", Fixture("gif/offset.gif"), kFormatGIF, kFormatGIF, 9, 7, 4, 4,
         kCancelled},
        {"Ico", Fixture("ico/multi.ico"), kFormatICO, kFormatICO, 32, 32, 24, 24, kCancelled},
        {"IcoWithPng", Fixture("ico/withpng.ico"), kFormatICO, kFormatICO, 256, 256, 8, 0,
         kCancelled},
        {"Tga", Fixture("tga/rgb24.tga"), kFormatTGA, kFormatTGA, 5, 3, 24, 24, kCancelled},
        {"TgaPaletteRle", Fixture("tga/pal8rle.tga"), kFormatTGA, kFormatTGA, 5, 3, 8, 8,
         kCancelled},
        {"Wbmp", Fixture("wbmp/src.wbmp"), kFormatWBMP, kFormatWBMP, 5, 3, 1, 1, kCancelled},
        {"Ska", Ska(3, 4), kFormatSKA, kFormatSKA, 3, 4, 8, 8, kCancelled},
        {"Mng", Fixture("mng/rgb.mng"), kFormatMNG, kFormatMNG, 5, 3, 24, 24, kCancelled},
        // Read as a bare BMP info header ("II*\0" a header size over 40), the
        // DNG has a bit count the BMP decoder knows; its refusal is the same in
        // both modes, so the raw decoder answers both.
        {"Raw", testing_dng::MakeDng(32, 24, 20000, 20000, 20000), kFormatRAW, kFormatRAW, 32, 24,
         24, 24, kCancelled},
        {"Jp2", Fixture("jp2/rgb.jp2"), kFormatJP2, kFormatJP2, 5, 3, 24, 24, kCancelled},
        {"J2k", Fixture("jp2/grey.j2k"), kFormatJPC, kFormatJPC, 5, 3, 8, 8, kCancelled},
        {"Pnm", Ppm(), kFormatPNM, kFormatPNM, 5, 3, 24, 24, kCancelled},
        {"Pgx", Fixture("pgx/grey.pgx"), kFormatPGX, kFormatPGX, 5, 3, 8, 8, kCancelled},
        {"SunRaster", Fixture("ras/rgb_im.ras"), kFormatRAS, kFormatRAS, 5, 3, 24, 24, kCancelled},
        {"SunRasterRle", Fixture("ras/rgb_rle.ras"), kFormatRAS, kFormatRAS, 5, 3, 8, 8,
         kCancelled},
        // Traps between formats. A 256-wide SKA starts 00 01 C8 00: a WBMP
        // header of type 0 for 9216 x 3 pixels.
        {"Ska256WideIsNoWbmp", Ska(256, 200), kFormatSKA, kFormatSKA, 256, 200, 8, 8, kCancelled},
        {"MrmLeadIsNoWbmp", MrmLead(), kFormatWBMP, kFormatUnknown, 0, 0, 0, 0, nullptr},
    };
}

void PrintTo(const FormatRow& r, std::ostream* os) {
    *os << r.name;
}

class EveryFormat : public ::testing::TestWithParam<FormatRow> {};

TEST_P(EveryFormat, SizeOnlyUnderItsCodeAndByContent) {
    const FormatRow& r = GetParam();
    for (uint32_t code : {r.code, uint32_t{kFormatUnknown}}) {
        SCOPED_TRACE("offered under code " + std::to_string(code));
        VtMemFile f(r.bytes);
        VtImage img;
        img.RequestSizeOnly();
        const bool ok = Decode(img, &f, code);
        EXPECT_FALSE(img.HasPixels());
        if (r.detected == kFormatUnknown) {
            EXPECT_FALSE(ok) << ReadingOf(ok, img);
            continue;
        }
        ASSERT_TRUE(ok) << img.LastErrorText();
        EXPECT_EQ(img.GetFormatCode(), r.detected);
        EXPECT_EQ(img.GetWidth(), r.width);
        EXPECT_EQ(img.GetHeight(), r.height);
        EXPECT_EQ(img.GetBitDepth(), r.reportedDepth);
    }
}

TEST_P(EveryFormat, CancelledReadFails) {
    const FormatRow& r = GetParam();
    for (int32_t stop : {1, 2, -2}) {
        SCOPED_TRACE("stop request " + std::to_string(stop));
        VtMemFile f(r.bytes);
        VtImage img;
        img.SetLastError("before");
        img.SetStopRequest(stop);
        EXPECT_FALSE(Decode(img, &f, r.code));
        EXPECT_FALSE(img.HasPixels());
        if (r.detected != kFormatUnknown) {
            EXPECT_STREQ(img.LastErrorText(), r.cancelText ? r.cancelText : "before");
        }
    }
}

TEST_P(EveryFormat, WholeReadByContent) {
    const FormatRow& r = GetParam();
    VtMemFile f(r.bytes);
    VtImage img;
    const bool ok = Decode(img, &f, kFormatUnknown);
    if (r.detected == kFormatUnknown) {
        EXPECT_FALSE(ok) << ReadingOf(ok, img);
        EXPECT_STREQ(img.LastErrorText(), "Decode: Unknown or wrong format");
        EXPECT_FALSE(img.HasPixels());
        return;
    }
    ASSERT_TRUE(ok) << img.LastErrorText();
    EXPECT_EQ(img.GetFormatCode(), r.detected);
    EXPECT_EQ(img.GetWidth(), r.width);
    EXPECT_EQ(img.GetHeight(), r.height);
    EXPECT_TRUE(img.HasPixels());
    EXPECT_EQ(img.GetBitDepth(), r.depth);
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryFormat, ::testing::ValuesIn(FormatRows()),
                         [](const auto& tc) { return std::string(tc.param.name); });

// ---------------------------------------------------------------------------
// Probes against Decode. A probe may only turn a class away when that class's
// Decode would refuse the stream, and detection with probes must come to the
// answer of trying every class in table order without them.

// In both modes, whole and size-only.
void CheckProbesAgainstDecode(const std::string& label, const Bytes& bytes) {
    StreamHead head;
    head.bytes =
        std::span<const uint8_t>(bytes.data(), std::min(bytes.size(), StreamHead::kProbeBytes));
    head.SetLength(static_cast<int64_t>(bytes.size()));
    for (const bool sizeOnly : {false, true}) {
        SCOPED_TRACE(label + (sizeOnly ? ", size only" : ", whole"));
        VtImage target;
        if (sizeOnly) target.RequestSizeOnly();
        Reading inOrder;  // every class tried in table order, the first success wins
        for (const DecoderClass& cls : DecoderClasses()) {
            const bool accepted = cls.probe(head);
            if (accepted && inOrder.ok) continue;  // nothing left to learn from this class
            std::unique_ptr<VtImage> decoder = cls.construct();
            decoder->AdoptSettings(target);
            VtMemFile f(bytes);
            const bool ok = cls.decode(*decoder, f);
            EXPECT_FALSE(ok && !accepted)
                << "the " << cls.name << " probe turns away a stream its Decode reads";
            if (ok && !inOrder.ok) inOrder = ReadingOf(true, *decoder);
        }
        VtMemFile f(bytes);
        VtImage img;
        if (sizeOnly) img.RequestSizeOnly();
        const bool ok = Decode(img, &f, kFormatUnknown);
        EXPECT_EQ(ReadingOf(ok, img), inOrder);
    }
}

// Picture files under dir and its subfolders, sorted; no notes or licences.
std::vector<fs::path> PictureFilesUnder(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const std::string name = it->path().filename().string();
        const std::string ext = it->path().extension().string();
        if (ext == ".md" || ext == ".txt" || name.find("README") != std::string::npos ||
            name.find("LICENSE") != std::string::npos) {
            continue;
        }
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Our own pictures, whole and cut short: probes that weigh the stream's length
// meet streams that end early.
TEST(ProbeSoundness, OwnFixturesSamplesAndRows) {
    std::vector<std::pair<std::string, Bytes>> streams;
    for (const char* dir : {VT_FIXTURE_DIR, VT_SAMPLE_DIR}) {
        for (const fs::path& p : PictureFilesUnder(dir))
            streams.emplace_back(p.string(), ReadBytes(p));
    }
    EXPECT_FALSE(streams.empty());
    for (const FormatRow& r : FormatRows()) streams.emplace_back(r.name, r.bytes);
    for (const auto& [label, bytes] : streams) {
        CheckProbesAgainstDecode(label, bytes);
        for (const size_t keep : {bytes.size() / 2, bytes.size() - 1}) {
            if (keep >= bytes.size()) continue;
            CheckProbesAgainstDecode(label + " cut to " + std::to_string(keep),
                                     Bytes(bytes.begin(), bytes.begin() + static_cast<long>(keep)));
        }
    }
}

class ProbeSoundnessCorpus : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbeSoundnessCorpus, EveryFile) {
    VT_NEEDS_CORPUS(GetParam());
    const std::vector<fs::path> files = PictureFilesUnder(vt_corpus::Dir(GetParam()));
    EXPECT_FALSE(files.empty());
    for (const fs::path& p : files) CheckProbesAgainstDecode(p.string(), ReadBytes(p));
}

INSTANTIATE_TEST_SUITE_P(Folders, ProbeSoundnessCorpus, ::testing::Values("bmp", "jpeg", "png"),
                         [](const auto& tc) { return std::string(tc.param); });

// ---------------------------------------------------------------------------
// The stream over C library files

TEST_F(LoaderFiles, IOFileReportsEndOnlyAfterAReadPastIt) {
    const fs::path p = Write("three.bin", {1, 2, 3});
    VtIOFile f;
    ASSERT_TRUE(f.Open(p));
    EXPECT_EQ(f.Size(), 3);
    uint8_t buf[4] = {};
    EXPECT_EQ(f.Read(buf, 1, 3), 3u);
    EXPECT_FALSE(f.Eof());  // exactly at the end, nothing tried past it
    EXPECT_EQ(f.Tell(), 3);
    EXPECT_EQ(f.GetChar(), -1);
    EXPECT_TRUE(f.Eof());
    EXPECT_TRUE(f.Seek(1, SeekOrigin::kStart));
    EXPECT_FALSE(f.Eof());
    EXPECT_EQ(f.Read(buf, 2, 2), 1u);  // whole items only
    EXPECT_TRUE(f.Seek(-1, SeekOrigin::kEnd));
    EXPECT_EQ(f.GetChar(), 3);
    EXPECT_TRUE(f.Seek(-2, SeekOrigin::kCurrent));
    EXPECT_EQ(f.Size(), 3);
    EXPECT_EQ(f.Tell(), 1);  // Size puts the position back
    EXPECT_EQ(f.Error(), 0);
    EXPECT_TRUE(f.Close());
}

TEST(IOFile, WithoutAFileAnswersTheFallbackValues) {
    VtIOFile f;
    uint8_t b = 0;
    char line[8];
    EXPECT_EQ(f.Read(&b, 1, 1), 0u);
    EXPECT_EQ(f.Write(&b, 1, 1), 0u);
    EXPECT_FALSE(f.Seek(0, SeekOrigin::kStart));
    EXPECT_EQ(f.Tell(), 0);
    EXPECT_EQ(f.Size(), -1);
    EXPECT_FALSE(f.Flush());
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.Error(), -1);
    EXPECT_FALSE(f.PutChar('x'));
    EXPECT_EQ(f.GetChar(), -1);
    EXPECT_EQ(f.GetLine(line, sizeof line), nullptr);
    EXPECT_EQ(f.ScanFormatted("%c", line), -1);
    EXPECT_TRUE(f.Close());
    EXPECT_FALSE(f.Open("/nonexistent/dir/file"));
}

TEST_F(LoaderFiles, IOFileAroundACallersHandleDoesNotCloseIt) {
    const fs::path p = Write("text.txt", {'a', 'b', '\n', 'c'});
    FILE* h = std::fopen(p.c_str(), "rb");
    ASSERT_NE(h, nullptr);
    {
        VtIOFile f(h);
        char line[8];
        ASSERT_NE(f.GetLine(line, sizeof line), nullptr);
        EXPECT_STREQ(line, "ab\n");
        EXPECT_TRUE(f.Close());
    }
    EXPECT_EQ(std::fgetc(h), 'c');  // still open after Close and destruction
    std::fclose(h);
}

// ---------------------------------------------------------------------------
// Reasons by content. When a class's probe recognised the stream and its Decode
// refused it, and no later class took it, the message is that decoder's own
// (the one its format code gives); only a stream that no probe recognised gets
// the dispatcher's message.

struct ReasonRow {
    const char* name;
    Bytes bytes;
    uint32_t code;  // the class that recognises the stream; 0: none does
};

// The first n bytes of a picture.
Bytes Cut(Bytes b, size_t n) {
    b.resize(std::min(b.size(), n));
    return b;
}

std::vector<ReasonRow> ReasonRows() {
    return {
        {"TruncatedTga", Cut(Fixture("tga/rgb24.tga"), 20), kFormatTGA},
        {"TruncatedPnm", Cut(Ppm(), 14), kFormatPNM},
        {"TruncatedSunRaster", Cut(Fixture("ras/rgb_im.ras"), 34), kFormatRAS},
        {"TruncatedPgx", Cut(Fixture("pgx/grey.pgx"), 14), kFormatPGX},
        {"PgxHeaderOnly", Cut(Fixture("pgx/grey.pgx"), 3), kFormatPGX},
        // Recognised by no probe (the raw class tries every stream, but its
        // refusal says nothing about what the stream is).
        {"NoFormat", Bytes(600, 0x5A), kFormatUnknown},
        {"Empty", Bytes{}, kFormatUnknown},
    };
}

void PrintTo(const ReasonRow& r, std::ostream* os) {
    *os << r.name;
}

class ReasonByContent : public ::testing::TestWithParam<ReasonRow> {};

TEST_P(ReasonByContent, IsTheRecognisingDecodersOwn) {
    const ReasonRow& r = GetParam();
    std::string expected = "Decode: Unknown or wrong format";
    if (r.code != kFormatUnknown) {
        VtMemFile named(r.bytes);
        VtImage img;
        ASSERT_FALSE(Decode(img, &named, r.code));
        expected = img.LastErrorText();
        ASSERT_NE(expected, "Decode: Unknown or wrong format");
    }
    VtMemFile f(r.bytes);
    VtImage img;
    img.SetLastError("before");
    EXPECT_FALSE(Decode(img, &f, kFormatUnknown));
    EXPECT_EQ(img.LastErrorText(), expected);
    EXPECT_FALSE(img.HasPixels());
}

INSTANTIATE_TEST_SUITE_P(Rows, ReasonByContent, ::testing::ValuesIn(ReasonRows()),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A stream one class recognises and refuses and a later class reads keeps the
// later class's picture, with the message that class leaves (the earlier
// refusal is not carried into it).
TEST(ReasonByContent, ALaterClassThatReadsTheStreamStillWins) {
    // Read as a bare BMP info header, the DNG is recognised by the BMP probe.
    const Bytes dng = testing_dng::MakeDng(32, 24, 20000, 20000, 20000);
    VtMemFile named(dng);
    VtImage raw;
    raw.SetLastError("before");
    ASSERT_TRUE(Decode(raw, &named, kFormatRAW)) << raw.LastErrorText();
    VtMemFile f(dng);
    VtImage img;
    img.SetLastError("before");
    ASSERT_TRUE(Decode(img, &f, kFormatUnknown)) << img.LastErrorText();
    EXPECT_EQ(img.GetFormatCode(), kFormatRAW);
    EXPECT_STREQ(img.LastErrorText(), raw.LastErrorText());
}

TEST(MemFile, EmptyStreamsAndPositionsPastTheEndReadNothing) {
    uint8_t b[4] = {9, 9, 9, 9};
    VtMemFile empty(nullptr, 0);
    EXPECT_EQ(empty.Read(b, 1, 4), 0u);
    EXPECT_TRUE(empty.Eof());
    EXPECT_EQ(b[0], 9);

    const Bytes three = {1, 2, 3};
    VtMemFile f(three);
    ASSERT_TRUE(f.Seek(10, SeekOrigin::kStart));
    EXPECT_FALSE(f.Eof());
    EXPECT_EQ(f.Read(b, 1, 1), 0u);
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.Tell(), 10);
    EXPECT_FALSE(f.Seek(-11, SeekOrigin::kCurrent));
    ASSERT_TRUE(f.Seek(-2, SeekOrigin::kEnd));
    EXPECT_EQ(f.Read(b, 2, 2), 1u);  // whole items only; the rest flags the end
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[1], 3);
}

}  // namespace
}  // namespace vt
