/*
 * Decodes GIF pictures and compares size, depth, palette indices and colours with values set down
 * by hand. The input is either a fixture file or a stream that MakeGif writes into memory from
 * Frame descriptions; a few damaged streams are spelled out byte by byte. Most cases wrap the
 * bytes in a VtMemFile and call VtImageGIF directly, while the refusal cases go through the Decode
 * dispatcher, which also hands back a frame count. Expected positions count rows from the top,
 * whereas VtImage counts them from the bottom, so lookups flip the row first.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "decode/VtImageGIF.h"
#include "image/VtImage.h"

namespace vt {
namespace {

// A file that can't be opened gives an empty vector and no failure here, so the caller has to
// notice it.
std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::ifstream in(std::string(VT_FIXTURE_DIR) + "/gif/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Colour of the pixel at column x, row `top` counted from the top.
RGBQUAD At(const VtImage& img, int x, int top) {
    // Row 0 of VtImage is the bottom one: in a picture 3 rows high, top = 0 reads y = 2 and top =
    // 2 reads y = 0.
    return img.GetPixelRGB(x, img.GetHeight() - 1 - top, false);
}

// ---------------------------------------------------------------------------
// GIF streams written in memory with the library's encoder, so that local
// colour tables, frame offsets and interlacing are exactly what a case needs.

int AppendBytes(GifFileType* gif, const GifByteType* data, int length) {
    // UserData is the first argument of EGifOpen, here the vector in MakeGif, which must stay
    // alive until the encoder is closed. Returning the full length tells the library that the
    // write succeeded; a smaller number counts as a write error.
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// One image of a stream for MakeGif. The defaults describe a plain image at the top left corner,
// so a case sets just the fields it is about.
struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlace = false;
    // The size must be a power of two, because GifMakeMapObject returns null for other counts.
    std::vector<GifColorType> localColours;  // empty: none
    int transparent = -1;                    // -1: no graphic control extension
    std::vector<uint8_t> indices;            // width * height, top row first
};

// Writes the stream in the order the format demands: screen descriptor with the global table, then
// for each frame an optional control extension, the image descriptor and its rows, and last the
// trailer. An empty global list leaves the global table out. The indices are not checked, so each
// frame must supply at least width * height of them.
std::vector<uint8_t> MakeGif(int screenW, int screenH, const std::vector<GifColorType>& global,
                             int background, const std::vector<Frame>& frames) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendBytes, &error);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so work only
    // in void functions.
    EXPECT_NE(gif, nullptr);
    // Selects the GIF89a signature, which the control extension belongs to. The signature goes out
    // with the screen descriptor, so this has to come first.
    EGifSetGifVersion(gif, true);
    ColorMapObject* globalMap =
        global.empty() ? nullptr : GifMakeMapObject(static_cast<int>(global.size()), global.data());
    EXPECT_EQ(EGifPutScreenDesc(gif, screenW, screenH, 8, background, globalMap), GIF_OK);
    for (const Frame& f : frames) {
        // The extension applies to the image that follows it, so it must be written before that
        // image's descriptor.
        if (f.transparent >= 0) {
            GraphicsControlBlock gcb{};
            gcb.TransparentColor = f.transparent;
            GifByteType ext[4];
            const size_t n = EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
        }
        ColorMapObject* local =
            f.localColours.empty()
                ? nullptr
                : GifMakeMapObject(static_cast<int>(f.localColours.size()), f.localColours.data());
        EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local),
                  GIF_OK);
        std::vector<GifPixelType> line(static_cast<size_t>(f.width));
        // EGifPutLine takes a non-const pointer and the frame is const, so each row is copied to a
        // scratch line first.
        auto put = [&](int y) {
            std::memcpy(line.data(), f.indices.data() + static_cast<size_t>(y * f.width),
                        line.size());
            EGifPutLine(gif, line.data(), f.width);
        };
        if (f.interlace) {
            // The encoder only sets the interlace flag and expects the rows already in pass order.
            // For a height of 9 the passes write rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5
            // and 7.
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = start[p]; y < f.height; y += step[p]) put(y);
        } else {
            for (int y = 0; y < f.height; ++y) put(y);
        }
        // The library keeps its own copy of the table, so ours can go as soon as the rows are
        // written. Without a local table this passes null, which the library accepts.
        GifFreeMapObject(local);
    }
    // Closing writes the trailer and frees the encoder, so the vector holds a complete file only
    // after this call.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(globalMap);
    return out;
}

// Index 0 is red, 1 green, 2 blue and 3 white.
const std::vector<GifColorType> kFour = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// ---------------------------------------------------------------------------

struct PixelCheck {
    // The row counts from the top, as At expects.
    int x, top;
    uint8_t r, g, b;
};

struct FileCase {
    const char* name;
    const char* file;
    // Size of the whole screen, not of the image placed on it, and the bits per pixel after
    // decoding.
    int width, height, depth;
    std::vector<PixelCheck> pixels;
};

class GifFile : public testing::TestWithParam<FileCase> {};

TEST_P(GifFile, DecodesSizeDepthAndPixels) {
    const FileCase& c = GetParam();
    const std::vector<uint8_t> bytes = ReadFixture(c.file);
    // ReadFixture stays silent about a missing file; stopping here keeps that apart from a decoder
    // failure.
    ASSERT_FALSE(bytes.empty());
    VtMemFile stream(bytes);
    VtImageGIF img;
    ASSERT_TRUE(img.Decode(stream)) << img.LastErrorText();
    EXPECT_EQ(img.GetWidth(), c.width);
    EXPECT_EQ(img.GetHeight(), c.height);
    EXPECT_EQ(img.GetBitDepth(), c.depth);
    EXPECT_EQ(img.GetFormatCode(), kFormatGIF);
    // Calling the class directly leaves the count at 0, even for the animation. GifRefused, which
    // goes through the dispatcher, expects 1 where an image was found.
    EXPECT_EQ(img.settings.frameCount, 0u);
    for (const PixelCheck& p : c.pixels) {
        const RGBQUAD q = At(img, p.x, p.top);
        EXPECT_EQ(q.rgbRed, p.r) << p.x << "," << p.top;
        EXPECT_EQ(q.rgbGreen, p.g) << p.x << "," << p.top;
        EXPECT_EQ(q.rgbBlue, p.b) << p.x << "," << p.top;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, GifFile,
    testing::Values(
        FileCase{
            "GlobalPalette16",
            "pal4.gif",
            5,
            3,
            4,
            {{0, 0, 255, 0, 0}, {2, 0, 0, 0, 255}, {3, 1, 128, 128, 128}, {4, 2, 200, 100, 50}}},
        FileCase{"Interlaced",
                 "interlaced.gif",
                 10,
                 6,
                 4,
                 {{0, 0, 255, 0, 0},
                  {9, 1, 0, 0, 0},
                  {0, 2, 255, 255, 0},
                  {9, 3, 64, 64, 64},
                  {0, 4, 10, 20, 30},
                  {9, 5, 200, 100, 50}}},
        // The frame (5x3 at 3,2) sits on a 9x7 screen filled with background index 0 (red).
        FileCase{"FrameSmallerThanScreen",
                 "offset.gif",
                 9,
                 7,
                 4,
                 {{4, 2, 0, 255, 0}, {3, 4, 10, 20, 30}, {0, 0, 255, 0, 0}, {8, 6, 255, 0, 0}}},
        FileCase{
            "Animation first frame", "anim.gif", 5, 3, 4, {{0, 0, 255, 0, 0}, {1, 0, 0, 255, 0}}},
        FileCase{"TwoColours",
                 "mono.gif",
                 3,
                 2,
                 1,
                 {{0, 0, 0, 0, 0}, {1, 0, 255, 255, 255}, {2, 1, 0, 0, 0}}}),
    [](const auto& tp) {
        std::string n = tp.param.name;
        // Test names may hold only letters, digits and underscores, so "Animation first frame"
        // becomes "Animation_first_frame". The cast matters because isalnum is undefined for
        // negative char values.
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(GifDecode, TransparentIndexFromControlExtension) {
    const std::vector<uint8_t> bytes = ReadFixture("transparent.gif");
    VtMemFile stream(bytes);
    VtImageGIF img;
    ASSERT_TRUE(img.Decode(stream)) << img.LastErrorText();
    // Without this stop, an index of -1 would make the comparisons below meaningless.
    ASSERT_GE(img.settings.transparentIndex, 0);
    // The grey pixel at (3, 1) was made transparent.
    EXPECT_EQ(img.GetIndexAt(3, img.GetHeight() - 1 - 1), img.settings.transparentIndex);
    EXPECT_NE(img.GetIndexAt(0, img.GetHeight() - 1), img.settings.transparentIndex);
}

// The two tables differ in size as well as colour, so the depth of 1 also shows that the two-entry
// local table was used.
TEST(GifDecode, LocalColourTableWinsOverGlobal) {
    Frame f;
    f.width = 2;
    f.height = 1;
    f.localColours = {{1, 2, 3}, {4, 5, 6}};
    f.indices = {1, 0};
    const std::vector<uint8_t> bytes = MakeGif(2, 1, kFour, 0, {f});
    VtMemFile stream(bytes);
    VtImageGIF img;
    ASSERT_TRUE(img.Decode(stream)) << img.LastErrorText();
    EXPECT_EQ(img.GetBitDepth(), 1);
    // RGBQUAD lists blue, green, red. The first pixel has index 1, local entry (4, 5, 6), hence
    // {6, 5, 4}.
    EXPECT_EQ(At(img, 0, 0), (RGBQUAD{6, 5, 4, 255}));
    EXPECT_EQ(At(img, 1, 0), (RGBQUAD{3, 2, 1, 255}));
}

// Each row holds its own number as its index, so a misplaced row shows up as a wrong value. Nine
// rows give the first interlace pass two of them, 0 and 8.
TEST(GifDecode, InterlacedRowsLandInPlace) {
    Frame f;
    f.width = 1;
    f.height = 9;
    f.interlace = true;
    f.localColours.resize(16);
    for (int i = 0; i < 16; ++i)
        f.localColours[static_cast<size_t>(i)] = {static_cast<GifByteType>(i * 10), 0, 0};
    for (int y = 0; y < 9; ++y) f.indices.push_back(static_cast<uint8_t>(y));
    const std::vector<uint8_t> bytes = MakeGif(1, 9, {}, 0, {f});
    VtMemFile stream(bytes);
    VtImageGIF img;
    ASSERT_TRUE(img.Decode(stream)) << img.LastErrorText();
    for (int y = 0; y < 9; ++y) EXPECT_EQ(img.GetIndexAt(0, 8 - y), y) << "row " << y;
}

// The background index is 3, yet the uncovered pixels must read 2: with a valid transparent index,
// that one fills the screen instead.
TEST(GifDecode, OffsetFrameWithTransparencyFillsScreenWithTransparentIndex) {
    Frame f;
    f.left = 1;
    f.top = 1;
    f.width = 1;
    f.height = 1;
    f.transparent = 2;
    f.indices = {1};
    const std::vector<uint8_t> bytes = MakeGif(3, 3, kFour, 3, {f});
    VtMemFile stream(bytes);
    VtImageGIF img;
    ASSERT_TRUE(img.Decode(stream)) << img.LastErrorText();
    EXPECT_EQ(img.settings.transparentIndex, 2);
    EXPECT_EQ(img.GetIndexAt(1, 1), 1);
    EXPECT_EQ(img.GetIndexAt(0, 0), 2);
    EXPECT_EQ(img.GetIndexAt(2, 2), 2);
}

// Index 9 would fit the stored palette, so the check has to go by the file's own four entries. The
// result must be -1, neither 9 nor the 5 set beforehand.
TEST(GifDecode, TransparentIndexOutsideColourTableIsIgnored) {
    Frame f;
    f.width = 2;
    f.height = 1;
    f.transparent = 9;  // the global table has 4 entries, the stored palette 16
    f.indices = {0, 1};
    const std::vector<uint8_t> bytes = MakeGif(2, 1, kFour, 3, {f});
    VtMemFile stream(bytes);
    VtImageGIF img;
    img.settings.transparentIndex = 5;  // left over in the target's settings
    ASSERT_TRUE(img.Decode(stream)) << img.LastErrorText();
    EXPECT_EQ(img.settings.transparentIndex, -1);
}

// One image placed on a screen: what lies beyond the screen is cut off, the
// rest of the screen shows the background index, an empty screen takes the
// image's extent.
struct IndexCheck {
    int x, top;
    int index;
};

struct PlacementCase {
    const char* name;
    int screenW, screenH, background;
    // Uses kFour unless it brings its own table.
    Frame frame;
    int width, height;  // of the decoded picture
    std::vector<IndexCheck> pixels;
};

class GifPlacement : public testing::TestWithParam<PlacementCase> {};

// Compares indices rather than colours, which pins down the background index itself.
TEST_P(GifPlacement, PutsTheImageOnTheScreen) {
    const PlacementCase& c = GetParam();
    const std::vector<uint8_t> bytes =
        MakeGif(c.screenW, c.screenH, kFour, c.background, {c.frame});
    VtMemFile stream(bytes);
    VtImageGIF img;
    ASSERT_TRUE(img.Decode(stream)) << img.LastErrorText();
    // A wrong size must stop the test, since the checks below would otherwise look up pixels by
    // the wrong height.
    ASSERT_EQ(img.GetWidth(), c.width);
    ASSERT_EQ(img.GetHeight(), c.height);
    for (const IndexCheck& p : c.pixels) {
        EXPECT_EQ(img.GetIndexAt(p.x, img.GetHeight() - 1 - p.top), p.index) << p.x << "," << p.top;
    }
}

// Builds a frame without transparency, interlacing or a local table; the indices run row by row
// from the top.
Frame Placed(int left, int top, int width, int height, std::vector<uint8_t> indices) {
    Frame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.indices = std::move(indices);
    return f;
}

// In the empty screen case the extent is offset plus size: 1 + 3 columns and 2 + 2 rows give 4 x
// 4. The image's first index, 1, then lands at (1, 2), its last at (3, 3), and (0, 0) keeps
// background 0.
INSTANTIATE_TEST_SUITE_P(Screens, GifPlacement,
                         testing::Values(
                             // A 2 x 2 image at (2, 1) on a 3 x 2 screen: only its top-left pixel
                             // is on the screen.
                             PlacementCase{"ReachingBeyondTheScreenIsClipped",
                                           3,
                                           2,
                                           3,
                                           Placed(2, 1, 2, 2, {0, 1, 2, 3}),
                                           3,
                                           2,
                                           {{2, 1, 0}, {1, 1, 3}, {2, 0, 3}, {0, 0, 3}}},
                             PlacementCase{"EmptyScreenTakesTheImageExtent",
                                           0,
                                           0,
                                           0,
                                           Placed(1, 2, 3, 2, {1, 2, 3, 3, 2, 1}),
                                           4,
                                           4,
                                           {{0, 0, 0}, {1, 2, 1}, {3, 3, 1}}},
                             PlacementCase{"WhollyOffTheScreenLeavesTheBackground",
                                           2,
                                           2,
                                           1,
                                           Placed(5, 5, 2, 2, {0, 1, 2, 3}),
                                           2,
                                           2,
                                           {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// ---------------------------------------------------------------------------

struct BadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t frames;  // frame count handed back through the dispatcher
};

class GifRefused : public testing::TestWithParam<BadCase> {};

// A refused stream must leave a message and no pixels, but the frame count still comes back.
TEST_P(GifRefused, FailsWithMessageAndFrameCount) {
    const BadCase& c = GetParam();
    VtMemFile stream(c.bytes);
    VtImage img;
    EXPECT_FALSE(Decode(img, &stream, kFormatGIF));
    EXPECT_STRNE(img.LastErrorText(), "");
    EXPECT_FALSE(img.HasPixels());
    EXPECT_EQ(img.settings.frameCount, c.frames);
}

// Works on its own copy. keep must not exceed the size, since resize would then append zeros
// instead of cutting.
std::vector<uint8_t> Truncated(std::vector<uint8_t> v, size_t keep) {
    v.resize(keep);
    return v;
}

std::vector<uint8_t> OneFrameGif() {
    Frame f;
    f.width = 40;
    f.height = 40;
    // The i / 13 term shifts the repeating cycle of four after every 13 pixels: i = 12 gives 84 &
    // 3 = 0, and i = 13 gives 92 & 3 = 0 again, where 91 alone would give 3.
    for (int i = 0; i < 1600; ++i) f.indices.push_back(static_cast<uint8_t>((i * 7 + i / 13) & 3));
    return MakeGif(40, 40, kFour, 0, {f});
}

// The count is 0 where the stream is rejected or ends before an image, and 1 once an image is
// present, even if it can't be decoded. The cut at 6 + 7 + 12 + 10 = 35 bytes keeps the signature,
// the screen descriptor, four colours of three bytes and the image descriptor, so no pixel data is
// left. The cut at 60 leaves up to 25 bytes after that.
INSTANTIATE_TEST_SUITE_P(
    Cases, GifRefused,
    testing::Values(
        BadCase{"Empty", {}, 0},
        BadCase{"ForeignStream", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0}, 0},
        BadCase{"GifWithoutEight", {'G', 'I', 'F', '7', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, 0},
        BadCase{"ScreenDescriptorCut", {'G', 'I', 'F', '8', '9', 'a', 1, 0}, 0},
        BadCase{"NoImage", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}, 0},
        BadCase{"EndsBeforeImage", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, 0},
        BadCase{"NoColourTable",
                {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0,    0,    0, 0x2C, 0,
                 0,   0,   0,   1,   0,   1,   0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B},
                1},
        BadCase{"FrameDataCut", Truncated(OneFrameGif(), 60), 1},
        // A 65535 x 65535 frame on a 1 x 1 screen: refused before any decoding.
        BadCase{"FrameBeyondMemoryLimit",
                {'G',  'I',  'F',  '8',  '9', 'a', 1,   0,    1,    0, 0x80, 0,
                 0,    0,    0,    0,    255, 255, 255, 0x2C, 0,    0, 0,    0,
                 0xFF, 0xFF, 0xFF, 0xFF, 0,   2,   2,   0x4C, 0x01, 0, 0x3B},
                1},
        BadCase{"FrameDataCutAfterDescriptor", Truncated(OneFrameGif(), 6 + 7 + 12 + 10), 1}),
    [](const auto& tp) { return std::string(tp.param.name); });

// The frame's own size is checked before a size-only read answers, so the
// memory budget never reserves for a picture that the whole read refuses.
TEST(GifDecode, SizeOnlyReadRefusesAFrameBeyondTheMemoryLimit) {
    const std::vector<uint8_t> bytes = {
        'G', 'I',  'F', '8', '9', 'a', 1,    0,    1,    0,    0x80, 0, 0, 0,    0,    0, 255, 255,
        255, 0x2C, 0,   0,   0,   0,   0xFF, 0xFF, 0xFF, 0xFF, 0,    2, 2, 0x4C, 0x01, 0, 0x3B};
    VtMemFile stream(bytes);
    VtImage img;
    // Has to be set before Decode, which reads the request from the target image.
    img.RequestSizeOnly();
    // No format is named, so the stream must be recognised by its content before the GIF limit can
    // refuse it.
    EXPECT_FALSE(Decode(img, &stream, kFormatUnknown));
    // The exact text matters: the 1 x 1 screen alone would fit, so only the check of the frame's
    // own size can give this message.
    EXPECT_STREQ(img.LastErrorText(), "GIF image exceeds VTIMAGE_MAX_MEMORY");
}

}  // namespace
}  // namespace vt
