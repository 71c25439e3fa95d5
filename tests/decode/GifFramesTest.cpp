// Frames of animated GIF files written here with the library's encoder, each
// checked against a screen composed by hand.
#include <gif_lib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "decode/GifFrames.h"
#include "decode/VtFile.h"
#include "decode/VtImageGIF.h"
#include "image/VtImage.h"

namespace vt {
namespace {

int AppendBytes(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

struct Image {
    int left, top, width, height;
    std::vector<uint8_t> indices;  // top row first
    int transparent = -1;
    int disposal = DISPOSAL_UNSPECIFIED;
    std::vector<GifColorType> local = {};
};

// Black, red, green, blue: the letters K, R, G, B below.
const std::vector<GifColorType> kColours = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

std::vector<uint8_t> MakeGif(int width, int height, int background,
                             const std::vector<Image>& images) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendBytes, &error);
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = GifMakeMapObject(4, kColours.data());
    EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 8, background, global), GIF_OK);
    for (const Image& im : images) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = im.disposal;
        gcb.TransparentColor = im.transparent;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
        ColorMapObject* local =
            im.local.empty() ? nullptr
                             : GifMakeMapObject(static_cast<int>(im.local.size()), im.local.data());
        EXPECT_EQ(EGifPutImageDesc(gif, im.left, im.top, im.width, im.height, false, local),
                  GIF_OK);
        std::vector<GifPixelType> line(static_cast<size_t>(im.width));
        for (int y = 0; y < im.height; ++y) {
            for (int x = 0; x < im.width; ++x) line[x] = im.indices[y * im.width + x];
            EGifPutLine(gif, line.data(), im.width);
        }
        GifFreeMapObject(local);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(global);
    return out;
}

// A frame as letters, rows from the top separated by '/'.
std::string Letters(const VtImage& frame) {
    std::string s;
    for (int top = 0; top < frame.GetHeight(); ++top) {
        if (top) s += '/';
        for (int x = 0; x < frame.GetWidth(); ++x) {
            const RGBQUAD q = frame.GetPixelRGB(x, frame.GetHeight() - 1 - top, false);
            const int key = (q.rgbRed ? 4 : 0) | (q.rgbGreen ? 2 : 0) | (q.rgbBlue ? 1 : 0);
            s += key == 0 ? 'K' : key == 4 ? 'R' : key == 2 ? 'G' : key == 1 ? 'B' : '?';
        }
    }
    return s;
}

struct Composed {
    std::vector<std::string> letters;
    std::vector<int> depths;
    std::string error;
};

Composed Frames(const std::vector<uint8_t>& gif, uint32_t maxFrames = 100) {
    VtMemFile stream(gif);
    Composed c;
    ForEachGifFrame(
        stream, maxFrames,
        [&c](VtImage& frame) {
            c.letters.push_back(Letters(frame));
            c.depths.push_back(frame.GetBitDepth());
            return true;
        },
        c.error);
    return c;
}

// Five images on a 4 x 3 screen (background black):
//   1: the whole screen red;
//   2: 2 x 2 green at (0, 0);
//   3: 2 x 2 at (2, 1): blue (transparent), green / green, blue (transparent);
//   4: 1 x 3 blue at (1, 0);
//   5: 4 x 1 at (0, 2): red, green (transparent), green (transparent), blue.
std::vector<Image> FiveImages(const std::vector<int>& disposals) {
    return {
        {0, 0, 4, 3, std::vector<uint8_t>(12, 1), -1, disposals[0]},
        {0, 0, 2, 2, {2, 2, 2, 2}, -1, disposals[1]},
        {2, 1, 2, 2, {3, 2, 2, 3}, 3, disposals[2]},
        {1, 0, 1, 3, {3, 3, 3}, -1, disposals[3]},
        {0, 2, 4, 1, {1, 2, 2, 3}, 2, disposals[4]},
    };
}

struct DisposalCase {
    const char* name;
    std::vector<int> disposals;
    std::vector<std::string> frames;  // composed by hand
};

class GifDisposal : public ::testing::TestWithParam<DisposalCase> {};

TEST_P(GifDisposal, GivesTheFramesComposedByHand) {
    const DisposalCase& c = GetParam();
    const Composed got = Frames(MakeGif(4, 3, 0, FiveImages(c.disposals)));
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.letters, c.frames);
    // One colour table throughout: paletted frames, as the first-frame decoder gives.
    EXPECT_EQ(got.depths, std::vector<int>(5, 4));
}

constexpr int kKeep = DISPOSE_DO_NOT;
constexpr int kBack = DISPOSE_BACKGROUND;
constexpr int kPrev = DISPOSE_PREVIOUS;

INSTANTIATE_TEST_SUITE_P(
    Gif, GifDisposal,
    ::testing::Values(DisposalCase{"Unspecified",
                                   {0, 0, 0, 0, 0},
                                   {"RRRR/RRRR/RRRR", "GGRR/GGRR/RRRR", "GGRR/GGRG/RRGR",
                                    "GBRR/GBRG/RBGR", "GBRR/GBRG/RBGB"}},
                      DisposalCase{"Keep",
                                   {kKeep, kKeep, kKeep, kKeep, kKeep},
                                   {"RRRR/RRRR/RRRR", "GGRR/GGRR/RRRR", "GGRR/GGRG/RRGR",
                                    "GBRR/GBRG/RBGR", "GBRR/GBRG/RBGB"}},
                      DisposalCase{"RestoreToBackground",
                                   {kBack, kBack, kBack, kBack, kBack},
                                   {"RRRR/RRRR/RRRR", "GGKK/GGKK/KKKK", "KKKK/KKKG/KKGK",
                                    "KBKK/KBKK/KBKK", "KKKK/KKKK/RKKB"}},
                      DisposalCase{"RestoreToPrevious",
                                   {kPrev, kPrev, kPrev, kPrev, kPrev},
                                   {"RRRR/RRRR/RRRR", "GGKK/GGKK/KKKK", "KKKK/KKKG/KKGK",
                                    "KBKK/KBKK/KBKK", "KKKK/KKKK/RKKB"}},
                      DisposalCase{"Mixed",
                                   {kKeep, kPrev, kBack, kKeep, kPrev},
                                   {"RRRR/RRRR/RRRR", "GGRR/GGRR/RRRR", "RRRR/RRRG/RRGR",
                                    "RBRR/RBKK/RBKK", "RBRR/RBKK/RBKB"}}),
    [](const auto& tc) { return std::string(tc.param.name); });

class FirstFrame : public ::testing::TestWithParam<int> {};

// Whatever the first image's disposal (which applies only after its frame),
// the decoder's picture and the reader's first frame are the same.
TEST_P(FirstFrame, IsThePictureOfTheFirstFrameDecoder) {
    // A first image with transparency, smaller than the screen.
    std::vector<Image> images = FiveImages({kKeep, kKeep, kKeep, kKeep, kKeep});
    images[0] = {1, 1, 2, 1, {3, 2}, 3, GetParam()};
    const std::vector<uint8_t> gif = MakeGif(4, 3, 1, images);
    VtMemFile stream(gif);
    VtImageGIF first;
    ASSERT_TRUE(first.Decode(stream)) << first.LastErrorText();
    VtMemFile again(gif);
    std::string error;
    int seen = 0;
    ForEachGifFrame(
        again, 1,
        [&](VtImage& frame) {
            ++seen;
            EXPECT_EQ(frame.GetBitDepth(), first.GetBitDepth());
            EXPECT_EQ(frame.settings.transparentIndex, first.settings.transparentIndex);
            EXPECT_EQ(frame.GetWidth(), first.GetWidth());
            EXPECT_EQ(frame.GetHeight(), first.GetHeight());
            for (int i = 0; i < 16; ++i) {
                EXPECT_EQ(frame.PaletteEntry(static_cast<uint8_t>(i)),
                          first.PaletteEntry(static_cast<uint8_t>(i)));
            }
            for (int y = 0; y < first.GetHeight(); ++y) {
                for (int x = 0; x < first.GetWidth(); ++x) {
                    EXPECT_EQ(frame.GetIndexAt(x, y), first.GetIndexAt(x, y)) << x << "," << y;
                }
            }
            return true;
        },
        error);
    EXPECT_EQ(seen, 1);
}

INSTANTIATE_TEST_SUITE_P(Gif, FirstFrame, ::testing::Values(kKeep, kBack, kPrev),
                         [](const auto& tc) {
                             return tc.param == kKeep   ? std::string("Keep")
                                    : tc.param == kBack ? std::string("RestoreToBackground")
                                                        : std::string("RestoreToPrevious");
                         });

TEST(GifFrames, ALocalColourTableTurnsTheFramesToFullColour) {
    std::vector<Image> images = FiveImages({kKeep, kKeep, kKeep, kKeep, kKeep});
    // Image 5 in its own table, where index 1 is blue and 3 is red. (The
    // library's encoder loses a local table followed by an image without
    // one, so the last image has it.)
    images[4].local = {{0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
    const Composed got = Frames(MakeGif(4, 3, 0, images));
    EXPECT_EQ(got.letters,
              (std::vector<std::string>{"RRRR/RRRR/RRRR", "GGRR/GGRR/RRRR", "GGRR/GGRG/RRGR",
                                        "GBRR/GBRG/RBGR", "GBRR/GBRG/BBGR"}));
    EXPECT_EQ(got.depths, (std::vector<int>{4, 4, 4, 4, 24}));
}

TEST(GifFrames, ALocalTableLikeTheFirstKeepsThemPaletted) {
    std::vector<Image> images = FiveImages({kKeep, kKeep, kKeep, kKeep, kKeep});
    images[4].local = kColours;
    const Composed got = Frames(MakeGif(4, 3, 0, images));
    EXPECT_EQ(got.letters.back(), "GBRR/GBRG/RBGB");
    EXPECT_EQ(got.depths, std::vector<int>(5, 4));
}

// The first image brings its own table, the same colours as the screen's:
// the frames stay paletted and keep those colours although the library
// frees that table when it reads the next image. (Every image has a table of
// its own: the library's encoder loses one followed by an image without.)
TEST(GifFrames, TheFirstImagesOwnTableOutlivesIt) {
    std::vector<Image> images = FiveImages({kKeep, kKeep, kKeep, kKeep, kKeep});
    for (Image& image : images) image.local = kColours;
    const Composed got = Frames(MakeGif(4, 3, 0, images));
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.letters,
              (std::vector<std::string>{"RRRR/RRRR/RRRR", "GGRR/GGRR/RRRR", "GGRR/GGRG/RRGR",
                                        "GBRR/GBRG/RBGR", "GBRR/GBRG/RBGB"}));
    EXPECT_EQ(got.depths, std::vector<int>(5, 4));
}

// Each image changes the screen only where it lies: the frame handed out is
// the same picture every time (no copy of the screen a frame), in both
// paletted and full colour.
TEST(GifFrames, TheFrameIsTheScreenChangedInPlace) {
    std::vector<Image> images = FiveImages({kKeep, kPrev, kBack, kKeep, kPrev});
    images[4].local = {{0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
    const std::vector<uint8_t> gif = MakeGif(4, 3, 0, images);
    VtMemFile stream(gif);
    std::string error;
    std::vector<const uint8_t*> blocks;
    std::vector<int32_t> marks;  // a mark left on the previous frame, seen again
    std::vector<std::string> letters;
    ForEachGifFrame(
        stream, 100,
        [&](VtImage& frame) {
            blocks.push_back(frame.PixelBlock());
            marks.push_back(frame.settings.xDpi);
            frame.settings.xDpi = 1000 + static_cast<int32_t>(marks.size());
            letters.push_back(Letters(frame));
            return true;
        },
        error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(blocks.size(), 5u);
    // Paletted until the fifth image brings its own colours.
    EXPECT_EQ(std::set<const uint8_t*>(blocks.begin(), blocks.end() - 1).size(), 1u);
    EXPECT_EQ(std::vector<int32_t>(marks.begin() + 1, marks.end() - 1),
              (std::vector<int32_t>{1001, 1002, 1003}));
    EXPECT_EQ(letters,
              (std::vector<std::string>{"RRRR/RRRR/RRRR", "GGRR/GGRR/RRRR", "RRRR/RRRG/RRGR",
                                        "RBRR/RBKK/RBKK", "RBRR/RBKK/BBKR"}));
}

// Counting without composing gives the frames and the error of the reader,
// for the whole file, every frame limit and the file cut at every length.
TEST(GifFrames, CountingWithoutComposingAgreesWithTheReader) {
    std::vector<Image> images = FiveImages({kKeep, kPrev, kBack, kKeep, kPrev});
    images[4].local = {{0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
    const std::vector<uint8_t> gif = MakeGif(4, 3, 0, images);
    for (size_t length = 0; length <= gif.size(); ++length) {
        const std::vector<uint8_t> cut(gif.begin(), gif.begin() + static_cast<long>(length));
        for (const uint32_t limit : {1u, 3u, 100u}) {
            const Composed made = Frames(cut, limit);
            VtMemFile stream(cut);
            std::string error;
            EXPECT_EQ(CountGifFramesMade(stream, limit, error), made.letters.size())
                << length << " bytes, at most " << limit;
            EXPECT_EQ(error, made.error) << length << " bytes, at most " << limit;
        }
    }
}

// The screen the frames are composed on, as the count reports it: the
// screen's size, or without one the first image's extent.
TEST(GifFrames, CountReportsTheScreenPixels) {
    const std::vector<uint8_t> gif = MakeGif(4, 3, 0, FiveImages({0, 0, 0, 0, 0}));
    VtMemFile stream(gif);
    uint64_t pixels = 0;
    EXPECT_EQ(CountGifFrames(stream, 100, &pixels), 5u);
    EXPECT_EQ(pixels, 12u);
    std::vector<uint8_t> noScreen = MakeGif(4, 3, 0, {{1, 2, 3, 1, {1, 1, 1}}});
    noScreen[6] = noScreen[7] = noScreen[8] = noScreen[9] = 0;
    VtMemFile bare(noScreen);
    EXPECT_EQ(CountGifFrames(bare, 100, &pixels), 1u);
    EXPECT_EQ(pixels, 4u * 3u);
}

TEST(GifFrames, StopsAtTheFrameLimit) {
    const Composed got = Frames(MakeGif(4, 3, 0, FiveImages({0, 0, 0, 0, 0})), 3);
    EXPECT_EQ(got.letters.size(), 3u);
    EXPECT_EQ(got.error, "");
}

TEST(GifFrames, DamagedImageEndsTheFramesWithAReason) {
    std::vector<uint8_t> gif = MakeGif(4, 3, 0, FiveImages({0, 0, 0, 0, 0}));
    gif.resize(gif.size() - 20);
    const Composed got = Frames(gif);
    EXPECT_LT(got.letters.size(), 5u);
    EXPECT_GE(got.letters.size(), 1u);
    EXPECT_NE(got.error, "");
}

}  // namespace
}  // namespace vt
