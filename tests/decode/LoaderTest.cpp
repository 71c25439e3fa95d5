#include "decode/Loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

TEST_F(LoaderFiles, BmpNamedJpgLoadsAndKeepsTheJpegMessage) {
    const fs::path p = Write("picture.jpg", SmallBmp());
    VtImage img;
    ASSERT_TRUE(LoadFile(img, p, kFormatJPG));
    EXPECT_EQ(img.GetFormatCode(), 1u);
    EXPECT_EQ(img.GetWidth(), 2);
    EXPECT_EQ(img.GetPixelRGB(1, 0, false), (RGBQUAD{4, 5, 6, 255}));
    // The JPEG decoder's refusal of the first attempt stays in lastError.
    EXPECT_STREQ(img.LastErrorText(), "Not a JPEG file: starts with 0x42 0x4d");
}

TEST_F(LoaderFiles, BmpLoadsByItsCodeAndKeepsEarlierText) {
    const fs::path p = Write("picture.bmp", SmallBmp());
    VtImage img;
    img.SetLastError("earlier text");
    ASSERT_TRUE(LoadFile(img, p, kFormatBMP));
    EXPECT_EQ(img.GetFormatCode(), 1u);
    EXPECT_EQ(img.GetPixelRGB(0, 0, false), (RGBQUAD{1, 2, 3, 255}));
    EXPECT_STREQ(img.LastErrorText(), "earlier text");  // success writes no text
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
    ASSERT_TRUE(f.Seek(7, 0));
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
    ASSERT_TRUE(f.Seek(9, 0));
    VtImage img;
    ASSERT_TRUE(Decode(img, &f, kFormatUnknown)) << img.LastErrorText();
    EXPECT_EQ(img.GetPixelRGB(1, 0, false), (RGBQUAD{4, 5, 6, 255}));
}

TEST(Dispatcher, DecoderStartsWithTheTargetsSettings) {
    const Bytes bmp = SmallBmp();
    VtMemFile f(bmp);
    VtImage img;
    img.SetStopRequest(-1);  // size only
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
    EXPECT_TRUE(f.Seek(1, 0));
    EXPECT_FALSE(f.Eof());
    EXPECT_EQ(f.Read(buf, 2, 2), 1u);  // whole items only
    EXPECT_TRUE(f.Seek(-1, 2));
    EXPECT_EQ(f.GetChar(), 3);
    EXPECT_TRUE(f.Seek(-2, 1));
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
    EXPECT_FALSE(f.Seek(0, 0));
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

TEST(MemFile, EmptyStreamsAndPositionsPastTheEndReadNothing) {
    uint8_t b[4] = {9, 9, 9, 9};
    VtMemFile empty(nullptr, 0);
    EXPECT_EQ(empty.Read(b, 1, 4), 0u);
    EXPECT_TRUE(empty.Eof());
    EXPECT_EQ(b[0], 9);

    const Bytes three = {1, 2, 3};
    VtMemFile f(three);
    ASSERT_TRUE(f.Seek(10, 0));
    EXPECT_FALSE(f.Eof());
    EXPECT_EQ(f.Read(b, 1, 1), 0u);
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.Tell(), 10);
    EXPECT_FALSE(f.Seek(-11, 1));
    ASSERT_TRUE(f.Seek(-2, 2));
    EXPECT_EQ(f.Read(b, 2, 2), 1u);  // whole items only; the rest flags the end
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[1], 3);
}

}  // namespace
}  // namespace vt
