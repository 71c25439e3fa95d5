// Frames of the MNG fixtures (see MngTest.cpp): anim.mng shows a picture with
// alpha by column and then the opaque picture, anim_nodelay.mng the opaque
// picture and then the one with alpha drawn over it, rgb.mng one picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/MngFrames.h"
#include "decode/MngSupport.h"
#include "decode/VtFile.h"
#include "decode/VtImageMNG.h"
#include "image/VtImage.h"

namespace vt {
namespace {

std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::ifstream in(std::string(VT_FIXTURE_DIR) + "/mng/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A frame's pixels, top row first, as red, green, blue and alpha (255 without
// an alpha plane).
std::vector<uint8_t> Pixels(const VtImage& frame) {
    std::vector<uint8_t> out;
    for (int top = 0; top < frame.GetHeight(); ++top) {
        for (int x = 0; x < frame.GetWidth(); ++x) {
            const RGBQUAD q = frame.GetPixelRGB(x, frame.GetHeight() - 1 - top, true);
            out.insert(out.end(), {q.rgbRed, q.rgbGreen, q.rgbBlue, q.rgbReserved});
        }
    }
    return out;
}

struct Taken {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<bool> alpha;
    uint32_t count = 0;
    std::string error;
};

Taken Frames(const std::vector<uint8_t>& bytes, uint32_t maxFrames, uint32_t stopAfter = 100) {
    VtMemFile stream(bytes);
    Taken t;
    t.count = ForEachMngFrame(
        stream, maxFrames,
        [&](VtImage& frame) {
            EXPECT_EQ(frame.GetBitDepth(), 24);
            t.frames.push_back(Pixels(frame));
            t.alpha.push_back(frame.AlphaPlane() != nullptr);
            return t.frames.size() < stopAfter;
        },
        t.error);
    return t;
}

struct FramesCase {
    const char* name;
    const char* fixture;
    uint32_t images;
    std::vector<bool> alpha;  // per frame shown
};

class MngFrames : public testing::TestWithParam<FramesCase> {};

// Every frame shown, the first exactly the decoder's picture, the last the
// opaque picture; a limit or a refusal stops the frames at once.
TEST_P(MngFrames, FirstIsTheDecodersPictureAndEveryFrameShownFollows) {
    const std::vector<uint8_t> bytes = ReadFixture(GetParam().fixture);
    const Taken all = Frames(bytes, 100);
    EXPECT_EQ(all.error, "");
    ASSERT_EQ(all.count, GetParam().alpha.size());
    ASSERT_EQ(all.frames.size(), all.count);
    EXPECT_EQ(all.alpha, GetParam().alpha);

    VtMemFile stream(bytes);
    VtImageMNG first;
    ASSERT_TRUE(first.Decode(stream));
    EXPECT_EQ(all.frames.front(), Pixels(first));
    EXPECT_EQ(all.alpha.front(), first.AlphaPlane() != nullptr);
    // Red, green, blue, white, black along the top row of the opaque picture.
    const std::vector<uint8_t> top(all.frames.back().begin(), all.frames.back().begin() + 20);
    EXPECT_EQ(top, (std::vector<uint8_t>{255, 0,   0,   255, 0,   255, 0, 255, 0, 0,
                                         255, 255, 255, 255, 255, 255, 0, 0,   0, 255}));

    EXPECT_EQ(Frames(bytes, 1).frames.size(), 1u);
    EXPECT_EQ(Frames(bytes, 100, 1).frames.size(), 1u);

    VtMemFile counted(bytes);
    EXPECT_EQ(CountMngImages(counted, 100), GetParam().images);
    EXPECT_EQ(counted.Tell(), 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MngFrames,
                         testing::Values(FramesCase{"Animation", "anim.mng", 2, {true, false}},
                                         FramesCase{
                                             "WithoutDelay", "anim_nodelay.mng", 2, {false, false}},
                                         FramesCase{"Still", "rgb.mng", 1, {false}}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A stream cut short: refused with the decoder's reason when the first frame
// is missing; otherwise the frames before the cut.
TEST(MngFrames, CutStreamsGiveTheFramesBeforeTheCut) {
    const std::vector<uint8_t> bytes = ReadFixture("anim.mng");
    for (size_t keep = 8; keep < bytes.size(); keep += 7) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(keep));
        const Taken t = Frames(cut, 100);
        EXPECT_LE(t.count, 2u) << keep;
        EXPECT_EQ(t.frames.size(), t.count) << keep;
        if (t.count == 0) {
            EXPECT_NE(t.error, "") << keep;
        }
    }
}

// Counting without making pictures of the frames gives the reader's number
// and error, for every fixture and every cut, and the count of images gives
// the canvas's pixels from the first header chunk.
TEST(MngFrames, CountingWithoutPicturesAgreesWithTheReader) {
    struct Fixture {
        const char* name;
        uint64_t pixels;
    };
    for (const Fixture& f : {Fixture{"anim.mng", 5 * 3}, Fixture{"anim_nodelay.mng", 5 * 3},
                             Fixture{"rgb.mng", 5 * 3}}) {
        const std::vector<uint8_t> bytes = ReadFixture(f.name);
        VtMemFile counted(bytes);
        uint64_t pixels = 0;
        CountMngImages(counted, 100, &pixels);
        EXPECT_EQ(pixels, f.pixels) << f.name;
        for (size_t keep = 0; keep <= bytes.size(); keep += 5) {
            const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(keep));
            for (const uint32_t limit : {1u, 100u}) {
                const Taken t = Frames(cut, limit);
                VtMemFile stream(cut);
                std::string error;
                EXPECT_EQ(CountMngFramesMade(stream, limit, error), t.count) << f.name << keep;
                EXPECT_EQ(error, t.error) << f.name << " cut at " << keep;
            }
        }
    }
}

// The picture that follows a canvas in place is, after each change, the
// picture a whole copy of the canvas makes: its pixels, and an alpha plane
// that comes and goes with the canvas's transparency, whatever part changed
// (one beyond the canvas's edges too).
TEST(CanvasPicture, FollowsTheCanvasAsAWholeCopyWould) {
    struct Change {
        uint32_t x, y, width, height;
        uint8_t alpha;
    };
    const Change changes[] = {
        {0, 0, 37, 23, 255},  // the first showing: made whole
        {5, 3, 4, 4, 128},    // some pixels not opaque: a plane
        {20, 10, 3, 2, 0},    // more of them
        {5, 3, 4, 4, 255},    // opaque again there, not everywhere
        {20, 10, 3, 2, 255},  // opaque everywhere: no plane
        {30, 20, 20, 20, 7},  // beyond the right and bottom edges
        {0, 0, 0, 0, 0},      // nothing changed
        {36, 22, 1, 1, 255},  // the last pixel
        {0, 0, 37, 23, 255},  // all of it
        {40, 30, 5, 5, 1},    // wholly outside: nothing to copy
    };
    mng::Canvas canvas;
    canvas.width = 37;
    canvas.height = 23;
    ASSERT_TRUE(mng::AllocateCanvas(canvas));
    mng::CanvasPicture follower;
    uint8_t shade = 1;
    for (const Change& c : changes) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        for (uint32_t y = c.y; y < std::min(c.y + c.height, canvas.height); ++y) {
            for (uint32_t x = c.x; x < std::min(c.x + c.width, canvas.width); ++x) {
                uint8_t* p = canvas.rgba.get() + (size_t{y} * canvas.width + x) * 4;
                p[0] = static_cast<uint8_t>(shade + x);
                p[1] = static_cast<uint8_t>(shade * 3 + y);
                p[2] = static_cast<uint8_t>(x * y + shade);
                p[3] = c.alpha;
            }
        }
        shade = static_cast<uint8_t>(shade + 40);
        ASSERT_TRUE(follower.Update(canvas, c.x, c.y, c.width, c.height));
        VtImage whole(kFormatMNG);
        ASSERT_TRUE(mng::CanvasToPicture(canvas, whole));
        VtImage& followed = follower.Picture();
        ASSERT_EQ(followed.GetWidth(), whole.GetWidth());
        ASSERT_EQ(followed.GetHeight(), whole.GetHeight());
        for (uint32_t y = 0; y < canvas.height; ++y) {
            ASSERT_EQ(0, std::memcmp(followed.RowPointer(y), whole.RowPointer(y),
                                     size_t{canvas.width} * 3))
                << "row " << y;
        }
        ASSERT_EQ(followed.HasAlphaPlane(), whole.HasAlphaPlane());
        if (whole.HasAlphaPlane()) {
            EXPECT_EQ(0, std::memcmp(followed.AlphaPlane(), whole.AlphaPlane(),
                                     size_t{canvas.width} * canvas.height));
        }
    }
}

}  // namespace
}  // namespace vt
