// What the memory budget reserves for a picture: every large block the road
// holds while it decodes, turns and scales the picture, counted from the
// header without decoding the pixels.
#include "convert/MemoryBudget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/PictureFiles.h"
#include "decode/Loader.h"
#include "decode/MinimalDng.h"
#include "image/VtImage.h"
#include "support/JpegWriter.h"

namespace vt {
namespace {

using testing::TempDir;
using testing::WriteFile;

// A baseline JPEG of width x height grey or colour pixels, with an EXIF block
// holding the orientation when it is not 0.
std::vector<uint8_t> Jpeg(int width, int height, int components, int orientation) {
    return testing::JpegBytes(
        {.width = width, .height = height, .components = components, .orientation = orientation},
        [width, components](int, uint8_t* row) {
            std::memset(row, 128, static_cast<size_t>(width * components));
        });
}

// --orient turns the decoded picture into a copy of its own, held beside it
// while the copy is scaled: the estimate counts that copy, at the turned size
// and the stored depth, exactly when the orientation will be applied.
struct TurnCase {
    const char* name;
    int components;
    int orientation;  // 0: no EXIF block
    bool orient;
    bool counted;
};

class TurnedCopy : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurnedCopy, IsCountedWhenThePictureIsTurned) {
    const TurnCase& c = GetParam();
    constexpr int w = 333, h = 150;
    TempDir dir;
    WriteFile(dir / "p.jpg", Jpeg(w, h, c.components, c.orientation));
    FrameOptions options;
    options.orient = c.orient;
    const uint64_t plain = EstimatePictureMemory(dir / "p.jpg");
    ASSERT_GT(plain, 0u);
    const bool across = c.orientation >= 5;
    const uint64_t copy = VtImage::StoredBytes(across ? h : w, across ? w : h,
                                               8 * static_cast<uint32_t>(c.components));
    const uint64_t need = EstimateConversionMemory(dir / "p.jpg", options).bytes;
    if (c.counted) {
        EXPECT_EQ(need, plain + copy);
    } else {
        // Not turned, the frame is made from rows on demand: no picture,
        // and no copy of it.
        EXPECT_LT(need, plain);
    }
}

INSTANTIATE_TEST_SUITE_P(Orientation, TurnedCopy,
                         ::testing::Values(TurnCase{"ColourTurned", 3, 6, true, true},
                                           TurnCase{"GreyTurned", 1, 8, true, true},
                                           TurnCase{"ColourUpsideDown", 3, 3, true, true},
                                           TurnCase{"GreyMirrored", 1, 2, true, true},
                                           TurnCase{"WithoutTheOption", 3, 6, false, false},
                                           TurnCase{"Upright", 3, 1, true, false},
                                           TurnCase{"WithoutTheTag", 3, 0, true, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// What a 24-bit BMP of the same size needs: the picture, the fixed shares
// and no library.
uint64_t AsBmp(const TempDir& dir, int32_t width, int32_t height) {
    testing::WriteBmp(dir / "same.bmp", width, height, testing::Pattern(1));
    return EstimatePictureMemory(dir / "same.bmp");
}

// The JPEG 2000 library decodes every component into samples of four bytes,
// beside the picture it then fills.
TEST(PictureMemory, CountsTheJpeg2000LibrarysSamples) {
    for (const char* name : {"rgb.jp2", "rgba.jp2", "rgb.j2k"}) {
        const auto path = std::filesystem::path(VT_FIXTURE_DIR) / "jp2" / name;
        VtImage header(0);
        header.RequestSizeOnly();
        ASSERT_TRUE(LoadFile(header, path, kFormatUnknown)) << name;
        TempDir dir;
        const uint64_t samples = uint64_t{3} * header.GetWidth() * header.GetHeight();
        EXPECT_GE(EstimatePictureMemory(path),
                  AsBmp(dir, header.GetWidth(), header.GetHeight()) + 4 * samples)
            << name;
    }
}

// A PCX picture is decoded line by line into one block, all of it before the
// pixels are set.
TEST(PictureMemory, CountsThePcxDecodersLines) {
    constexpr uint16_t w = 700, h = 500, bytesPerLine = 700;
    std::vector<uint8_t> pcx(128, 0);
    pcx[0] = 10;
    pcx[1] = 5;
    pcx[2] = 1;
    pcx[3] = 8;
    pcx[8] = (w - 1) & 0xFF;
    pcx[9] = (w - 1) >> 8;
    pcx[10] = (h - 1) & 0xFF;
    pcx[11] = (h - 1) >> 8;
    pcx[65] = 3;
    pcx[66] = bytesPerLine & 0xFF;
    pcx[67] = bytesPerLine >> 8;
    // Every line of every plane as runs of 50 bytes.
    for (int run = 0; run < 3 * h * bytesPerLine / 50; ++run) {
        pcx.push_back(0xC0 | 50);
        pcx.push_back(static_cast<uint8_t>(run));
    }
    TempDir dir;
    WriteFile(dir / "p.pcx", pcx);
    EXPECT_GE(EstimatePictureMemory(dir / "p.pcx"),
              AsBmp(dir, w, h) + uint64_t{3} * bytesPerLine * h);
}

// A raw file's header read names what the raw library will hold besides the
// picture: the file's copy, two bytes a photosite, four 16-bit samples a pixel
// and the developed 8-bit picture.
TEST(PictureMemory, RawHeaderNamesTheLibrarysCopies) {
    constexpr uint32_t w = 600, h = 400;
    const std::vector<uint8_t> dng = testing_dng::MakeDng(w, h, 20000, 30000, 10000);
    TempDir dir;
    WriteFile(dir / "p.dng", dng);
    VtImage header(0);
    header.RequestSizeOnly();
    ASSERT_TRUE(LoadFile(header, dir / "p.dng", kFormatRAW));
    ASSERT_EQ(header.GetWidth(), static_cast<int32_t>(w));
    EXPECT_GE(header.settings.workBytes, dng.size() + uint64_t{2 + 8 + 3} * w * h);
}

}  // namespace
}  // namespace vt
