// Videos on the conversion road: a lossless video gives, frame for frame, the
// bytes of its frames saved as PNG pictures; --fps, --start and --duration
// pick frames by presentation time as documented; the stream's rotation turns
// the frames; files that name other files, damaged files and oversized
// streams are refused or bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>

#include "convert/FrameVideo.h"
#include "convert/MemoryBudget.h"
#include "convert/ReelStream.h"
#include "convert/RoadInput.h"
#include "convert/VideoFiles.h"
#include "decode/PictureSource.h"
#include "decode/VideoSource.h"
#include "decode/VtFile.h"
#include "image/VtImage.h"

namespace vt {
namespace {

using testing::PixelFn;
using testing::Rgb;
using testing::TempDir;
using testing::VideoRecipe;

// Keeps the frames in memory.
class FrameList final : public FrameSink {
  public:
    std::vector<ReelFrame> frames;
    bool finished = false;
    bool Start() override { return true; }
    bool AddFrame(const ReelFrame& frame) override {
        frames.push_back(frame);
        return true;
    }
    bool TakeBack(size_t count) override {
        if (count > frames.size()) return false;
        frames.resize(frames.size() - count);
        return true;
    }
    bool Finish() override { return finished = true; }
    void Abandon() override { frames.clear(); }
    std::string FailureText() const override { return "no"; }
};

// Keeps what the user is told: load failures with their reasons, warnings.
class TellingPort final : public UserPort {
  public:
    std::vector<std::string> told;
    std::optional<std::vector<std::filesystem::path>> ChoosePicturesToOpen() override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> ChooseSaveFile() override { return std::nullopt; }
    bool ConfirmReplace(const std::filesystem::path&) override { return true; }
    void ShowMessage(const std::string& text, const std::string&) override { told.push_back(text); }
    void ShowLoadFailure(const std::filesystem::path& path, const std::string& reason) override {
        told.push_back("Failed to load " + path.filename().string() + ": " + reason);
    }
    void ShowWarning(const std::filesystem::path& path, const Warning& warning) override {
        told.push_back(path.filename().string() + ": " + warning.text);
        kinds.push_back(warning.kind);
    }
    std::vector<WarningKind> kinds;  // of the warnings told
};

struct Converted {
    std::vector<ReelFrame> frames;
    StreamResult result;
    std::vector<std::string> messages;
    std::vector<WarningKind> kinds;  // of the warnings among the messages
};

Converted Convert(const std::vector<std::filesystem::path>& inputs, const FrameOptions& frame = {},
                  unsigned jobs = 1) {
    FrameList sink;
    TellingPort port;
    StreamOptions options;
    options.frame = frame;
    options.jobs = jobs;
    Converted c;
    c.result = StreamPictures(inputs, sink, port, options);
    c.frames = sink.frames;
    c.messages = port.told;
    c.kinds = port.kinds;
    return c;
}

// A picture with fine detail, different for each frame.
PixelFn Busy(int seed) {
    return [seed](int32_t x, int32_t y) {
        const uint32_t v = static_cast<uint32_t>((x + 7) * (y + 3) * (seed + 11) + seed * 977);
        return Rgb{static_cast<uint8_t>(v * 29), static_cast<uint8_t>(v >> 3 ^ x * 13),
                   static_cast<uint8_t>(y * 17 + seed * 50)};
    };
}

// Writes `count` frames of w x h as a video and as PNG files f0.png, f1.png ...
std::vector<std::filesystem::path> WriteVideoAndPngs(const TempDir& dir, const std::string& name,
                                                     int32_t w, int32_t h, int count,
                                                     const VideoRecipe& recipe) {
    std::vector<PixelFn> frames;
    std::vector<std::filesystem::path> pngs;
    for (int i = 0; i < count; ++i) {
        frames.push_back(Busy(i));
        pngs.push_back(dir / ("f" + std::to_string(i) + ".png"));
        EXPECT_TRUE(testing::WritePng(pngs.back(), w, h, frames.back()));
    }
    EXPECT_TRUE(testing::WriteVideo(dir / name, w, h, frames, recipe)) << name;
    return pngs;
}

struct LosslessCase {
    const char* name;
    const char* file;
    VideoRecipe recipe;
    FitMode fit;
    DitherMode dither;
};

class LosslessVideo : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessVideo, GivesTheBytesOfItsFramesSavedAsPng) {
    const LosslessCase& c = GetParam();
    TempDir dir;
    const auto pngs = WriteVideoAndPngs(dir, c.file, 67, 41, 5, c.recipe);
    FrameOptions options;
    options.fit = c.fit;
    options.dither = c.dither;
    options.background = 0x204060;
    const Converted fromPngs = Convert(pngs, options);
    const Converted fromVideo = Convert({dir / c.file}, options);
    ASSERT_EQ(fromPngs.frames.size(), 5u);
    EXPECT_TRUE(fromVideo.messages.empty()) << fromVideo.messages.front();
    ASSERT_EQ(fromVideo.frames.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(fromVideo.frames[i], fromPngs.frames[i]) << i;
}

VideoRecipe Recipe(const char* muxer, const char* codec, AVPixelFormat pixels) {
    VideoRecipe s;
    s.muxer = muxer;
    s.codec = codec;
    s.pixels = pixels;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Containers, LosslessVideo,
    ::testing::Values(
        LosslessCase{"MatroskaFfv1", "v.mkv", Recipe("matroska", "ffv1", AV_PIX_FMT_BGR0),
                     FitMode::kStretch, DitherMode::kNone},
        LosslessCase{"NutFfv1Contained", "v.nut", Recipe("nut", "ffv1", AV_PIX_FMT_BGR0),
                     FitMode::kContain, DitherMode::kDiffusion},
        LosslessCase{"AviRawCovered", "v.avi", Recipe("avi", "rawvideo", AV_PIX_FMT_BGR24),
                     FitMode::kCover, DitherMode::kOrdered},
        LosslessCase{"MovFfv1", "v.mov", Recipe("mov", "ffv1", AV_PIX_FMT_BGR0), FitMode::kStretch,
                     DitherMode::kNone},
        // Found by its content: no picture decoder reads it.
        LosslessCase{"MatroskaByContent", "v.data", Recipe("matroska", "ffv1", AV_PIX_FMT_BGR0),
                     FitMode::kStretch, DitherMode::kNone}),
    [](const auto& p) { return std::string(p.param.name); });

// Six frames of one colour each, shown from 10 s on the stream's clock
// (milliseconds) for 40, 160, 10, 290 and 500 ms: times 0, 40, 200, 210, 500
// and 1000 ms from the first frame. How long the last one is shown is the
// container's business (the end rule itself is tested on PickFrames); the
// cases here stay clear of it.
constexpr Rgb kColours[] = {{250, 10, 10},  {10, 250, 10},  {10, 10, 250},
                            {250, 250, 10}, {10, 250, 250}, {250, 10, 250}};

struct TimedVideo {
    TempDir dir;
    // In QuickTime the start at 10 s is an edit list's offset.
    std::filesystem::path video = dir / "timed.mov";
    std::vector<ReelFrame> frameOf;  // the reel frame of each video frame

    TimedVideo() {
        VideoRecipe recipe = Recipe("mov", "ffv1", AV_PIX_FMT_BGR0);
        recipe.timeBase = {1, 1000};
        recipe.times = {10000, 10040, 10200, 10210, 10500, 11000};
        recipe.lastDuration = 100;
        std::vector<PixelFn> frames;
        for (const Rgb& c : kColours) frames.push_back(testing::Uniform(c));
        EXPECT_TRUE(testing::WriteVideo(video, 16, 16, frames, recipe));
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto png = dir / ("c" + std::to_string(i) + ".png");
            EXPECT_TRUE(testing::WritePng(png, 16, 16, frames[i]));
            frameOf.push_back(Convert({png}).frames.at(0));
        }
    }
};

struct TimingCase {
    const char* name;
    uint32_t rate, per;
    int64_t start, length;  // microseconds (length -1: to the end)
    std::vector<uint32_t> frames;
};

class VideoTimes : public ::testing::TestWithParam<TimingCase> {};

TEST_P(VideoTimes, PickTheFramesShownAtTheirTimes) {
    const TimingCase& c = GetParam();
    static TimedVideo timed;
    FrameOptions options;
    options.video = {c.rate, c.per, c.start, c.length};
    const Converted got = Convert({timed.video}, options);
    ASSERT_EQ(got.frames.size(), c.frames.size());
    for (size_t k = 0; k < c.frames.size(); ++k) {
        EXPECT_EQ(got.frames[k], timed.frameOf[c.frames[k]]) << "reel frame " << k;
    }
    // The dry run's account, from the packets alone, names the same frames.
    std::string reason;
    std::unique_ptr<PictureSource> source = PictureSource::Open(timed.video, reason);
    ASSERT_TRUE(source && source->Video());
    const VideoSummary s = SummariseVideo(*source->Video(), options);
    std::vector<uint32_t> listed;
    for (const PickedFrame& p : s.plan.picks.frames) listed.push_back(p.index);
    EXPECT_EQ(listed, c.frames);
}

INSTANTIATE_TEST_SUITE_P(
    StartTimeTenSecondsVariableDurations, VideoTimes,
    ::testing::Values(TimingCase{"EveryFrame", 0, 1, 0, -1, {0, 1, 2, 3, 4, 5}},
                      TimingCase{
                          "TenASecond", 10, 1, 0, 1'050'000, {0, 1, 2, 3, 3, 4, 4, 4, 4, 4, 5}},
                      TimingCase{"FiveASecondFrom200ms", 5, 1, 200'000, -1, {2, 3, 4, 4, 5}},
                      TimingCase{"EveryFrameIn200To500ms", 0, 1, 200'000, 300'000, {2, 3}},
                      TimingCase{"FourASecondFrom30msFor500ms", 4, 1, 30'000, 500'000, {0, 3}},
                      TimingCase{"TickInTheLastFramesDisplay", 10, 1, 1'050'000, 10'000, {5}},
                      TimingCase{"FractionalRate", 3, 2, 0, -1, {0, 4}},
                      TimingCase{"StretchPastTheEnd", 0, 1, 900'000, 5'000'000, {4, 5}},
                      // The frame still shown at the start is taken.
                      TimingCase{"StartWithinTheLastFrame", 0, 1, 1'090'000, -1, {5}},
                      TimingCase{"StartWithinAFrame", 0, 1, 300'000, 300'000, {3, 4}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(VideoTimes, AStretchAfterTheLastFrameGivesNoFrameAndIsReported) {
    static TimedVideo timed;
    FrameOptions options;
    options.video.start = 5'000'000;
    const Converted got = Convert({timed.video}, options);
    EXPECT_TRUE(got.frames.empty());
    EXPECT_EQ(got.result.failed, 1u);
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_NE(got.messages[0].find("no frame of the video is shown"), std::string::npos)
        << got.messages[0];
}

// NAME@RANGES counts among the frames the timing gives, from 1.
struct SelectionCase {
    const char* name;
    uint32_t rate;
    std::vector<FrameRange> ranges;
    std::vector<uint32_t> frames;  // video frames given; empty: refused
};

class VideoSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(VideoSelection, NamesFramesAmongThoseTheTimingGives) {
    const SelectionCase& c = GetParam();
    static TimedVideo timed;
    RoadInput input = RoadInput::ForPath(timed.video);
    input.frames = c.ranges;
    FrameOptions options;
    options.video = {c.rate, 1, 0, 1'050'000};
    FrameList sink;
    TellingPort port;
    StreamOptions stream;
    stream.frame = options;
    const StreamResult result = StreamInputs({input}, sink, port, stream);
    ASSERT_EQ(sink.frames.size(), c.frames.size());
    for (size_t k = 0; k < c.frames.size(); ++k) {
        EXPECT_EQ(sink.frames[k], timed.frameOf[c.frames[k]]) << k;
    }
    EXPECT_EQ(result.failed, c.frames.empty() ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, VideoSelection,
    ::testing::Values(
        SelectionCase{"First", 0, {{1, 1}}, {0}}, SelectionCase{"Last", 0, {{6, 6}}, {5}},
        SelectionCase{"OpenEndAtTenASecond", 10, {{9, FrameRange::kOpenEnd}}, {4, 4, 5}},
        SelectionCase{"PastTheEndIsCut", 0, {{5, 9}}, {4, 5}},
        SelectionCase{"StartPastTheEndRefused", 0, {{7, 7}}, {}},
        SelectionCase{"BackwardsReadAgain", 0, {{5, 5}, {1, 2}, {4, 4}}, {4, 0, 1, 3}},
        SelectionCase{"RepeatedInOrder", 0, {{2, 2}, {2, 3}}, {1, 1, 2}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(VideoSelection, AFramePastTheEndIsReportedAsTheVideos) {
    static TimedVideo timed;
    for (const uint32_t rate : {0u, 10u}) {
        RoadInput input = RoadInput::ForPath(timed.video);
        input.frames = {{100, 100}};
        FrameList sink;
        TellingPort port;
        StreamOptions stream;
        stream.frame.video.rate = rate;
        const StreamResult result = StreamInputs({input}, sink, port, stream);
        EXPECT_EQ(result.failed, 1u);
        ASSERT_EQ(port.told.size(), 1u);
        EXPECT_NE(port.told[0].find(rate == 0 ? "frame 100 is past the end: the video has 6 frames"
                                              : "frame 100 is past the end: the video gives "),
                  std::string::npos)
            << port.told[0];
    }
}

TEST(VideoFrames, MaxFramesTakesTheFirstFramesWithAWarning) {
    static TimedVideo timed;
    FrameOptions options;
    options.maxFrames = 4;
    const Converted got = Convert({timed.video}, options);
    ASSERT_EQ(got.frames.size(), 4u);
    EXPECT_EQ(got.frames[3], timed.frameOf[3]);
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_NE(got.messages[0].find("--max-frames"), std::string::npos) << got.messages[0];
}

TEST(VideoFrames, ACancelStopsTheDecodingBetweenPicks) {
    static TimedVideo timed;
    FrameList sink;
    TellingPort port;
    std::stop_source cancel;
    int told = 0;
    StreamOptions options;
    // Only the last frame is picked: the cancel comes while frames before
    // it are decoded.
    options.frame.video.start = 1'000'000;
    options.stop = cancel.get_token();
    options.timeProgress = [&](const std::filesystem::path&, int64_t, int64_t) {
        ++told;
        cancel.request_stop();
    };
    const StreamResult result = StreamPictures({timed.video}, sink, port, options);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(sink.frames.empty());
}

TEST(VideoFrames, AStartFarInGivesTheFramesOfTheWholeVideo) {
    // Key frames every 6 frames and B-frames between: a start goes to the key
    // frame before it (QuickTime and Matroska carry an index) and decodes on.
    for (const char* muxer : {"mov", "matroska"}) {
        TempDir dir;
        VideoRecipe recipe = Recipe(muxer, "mpeg4", AV_PIX_FMT_YUV420P);
        recipe.gop = 6;
        recipe.bFrames = 2;
        std::vector<PixelFn> frames;
        for (int i = 0; i < 30; ++i) frames.push_back(Busy(i));
        const auto video = dir / (std::string("gop.") + (muxer[1] == 'o' ? "mov" : "mkv"));
        ASSERT_TRUE(testing::WriteVideo(video, 48, 32, frames, recipe)) << muxer;
        const Converted whole = Convert({video});
        ASSERT_EQ(whole.frames.size(), 30u) << muxer;
        for (const int first : {1, 5, 6, 13, 29}) {
            FrameOptions options;
            options.video.start = first * 40'000;  // 25 frames a second
            const Converted part = Convert({video}, options);
            ASSERT_EQ(part.frames.size(), 30u - first) << muxer << " from " << first;
            for (size_t k = 0; k < part.frames.size(); ++k) {
                EXPECT_EQ(part.frames[k], whole.frames[first + k]) << muxer << " " << first + k;
            }
        }
    }
}

TEST(VideoFrames, SameReelForEveryNumberOfThreadsAmongPictures) {
    TempDir dir;
    const auto pngs = WriteVideoAndPngs(dir, "v.mkv", 30, 20, 3, {});
    const std::vector<std::filesystem::path> inputs = {pngs[0], dir / "v.mkv", pngs[1],
                                                       dir / "v.mkv", pngs[2]};
    const Converted one = Convert(inputs, {}, 1);
    ASSERT_EQ(one.frames.size(), 9u);
    EXPECT_EQ(Convert(inputs, {}, 4).frames, one.frames);
}

// The pictures a video gives for the frames picked at rate / per ticks a
// second (0: every frame), each as its rows' bytes.
std::vector<std::vector<uint8_t>> DecodePictures(const std::filesystem::path& path, uint32_t rate,
                                                 uint32_t per) {
    const std::vector<uint8_t> bytes = testing::ReadFile(path);
    VtMemFile stream(bytes);
    std::string reason;
    auto video = VideoSource::Open(stream, reason);
    EXPECT_TRUE(video) << reason;
    if (!video) return {};
    const VideoFrames* frames = video->Frames(reason);
    EXPECT_TRUE(frames) << reason;
    if (!frames) return {};
    VideoTiming timing;
    timing.rate = rate;
    timing.per = per;
    const FramePicks picks = PickFrames(frames->times, frames->end, timing, 1000);
    std::vector<std::vector<uint8_t>> pictures;
    video->Decode(
        picks,
        [&](VtImage& picture, const PickedFrame&) {
            // Stored bottom-up: the first row in memory is the lowest.
            const uint8_t* rows = picture.RowPointer(0);
            pictures.emplace_back(rows, rows + size_t{picture.GetRowBytes()} *
                                                   static_cast<uint32_t>(picture.GetHeight()));
            return true;
        },
        reason);
    return pictures;
}

TEST(VideoFrames, PicksAmongBFramesAreTheFramesOfAWholeDecode) {
    // Frames that are not picked and that no other frame is made from are
    // skipped by the decoder: the frames picked stay those of a whole decode.
    for (const char* codec : {"mpeg4", "libx264"}) {
        if (!avcodec_find_encoder_by_name(codec)) continue;
        TempDir dir;
        VideoRecipe recipe = Recipe("mp4", codec, AV_PIX_FMT_YUV420P);
        recipe.gop = 12;
        recipe.bFrames = 3;
        std::vector<PixelFn> frames;
        for (int i = 0; i < 40; ++i) frames.push_back(Busy(i));
        const auto video = dir / "b.mp4";
        ASSERT_TRUE(testing::WriteVideo(video, 48, 32, frames, recipe)) << codec;
        const auto whole = DecodePictures(video, 0, 1);
        ASSERT_EQ(whole.size(), 40u) << codec;
        // At 25 / m ticks a second (the video has 25 frames a second), every
        // m-th frame.
        for (const uint32_t m : {2u, 3u, 5u}) {
            const auto part = DecodePictures(video, 25, m);
            ASSERT_EQ(part.size(), (40u + m - 1) / m) << codec << " " << m;
            for (size_t k = 0; k < part.size(); ++k) {
                EXPECT_TRUE(part[k] == whole[k * m]) << codec << " every " << m << ": " << k;
            }
        }
    }
}

// The same bitstream with B-frames in each container gives the same frames:
// where the container tells no presentation time (AVI), the decoder's frames
// are counted in order, so picks, a start and the whole video agree with
// containers that tell them.
struct ContainerCase {
    const char* name;
    const char* muxer;
    const char* file;
};

class SameBitstream : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(SameBitstream, GivesTheFramesOfEveryOtherContainer) {
    const ContainerCase& c = GetParam();
    for (const char* codec : {"mpeg4", "libx264"}) {
        if (!avcodec_find_encoder_by_name(codec)) continue;
        TempDir dir;
        // Written with its headers in the stream (as a transport stream
        // carries them), which every container takes as it is.
        VideoRecipe recipe = Recipe("mpegts", codec, AV_PIX_FMT_YUV420P);
        recipe.gop = 12;
        recipe.bFrames = 2;
        std::vector<PixelFn> frames;
        for (int i = 0; i < 50; ++i) frames.push_back(Busy(i));
        ASSERT_TRUE(testing::WriteVideo(dir / "made.ts", 48, 32, frames, recipe)) << codec;
        ASSERT_TRUE(testing::Remux(dir / "made.ts", dir / "ref.mkv", "matroska")) << codec;
        ASSERT_TRUE(testing::Remux(dir / "made.ts", dir / c.file, c.muxer)) << codec;
        const Converted whole = Convert({dir / "ref.mkv"});
        ASSERT_EQ(whole.frames.size(), 50u) << codec;

        const Converted all = Convert({dir / c.file});
        EXPECT_TRUE(all.messages.empty()) << codec << ": " << all.messages.front();
        EXPECT_TRUE(all.frames == whole.frames) << codec << ": " << all.frames.size();
        FrameOptions fiveASecond;
        fiveASecond.video.rate = 5;  // every fifth frame
        const Converted picked = Convert({dir / c.file}, fiveASecond);
        ASSERT_EQ(picked.frames.size(), 10u) << codec;
        for (size_t k = 0; k < 10; ++k) {
            EXPECT_TRUE(picked.frames[k] == whole.frames[5 * k]) << codec << " pick " << k;
        }

        FrameOptions stretch;
        stretch.video.start = 800'000;  // frames 20 to 29
        stretch.video.length = 400'000;
        const Converted part = Convert({dir / c.file}, stretch);
        ASSERT_EQ(part.frames.size(), 10u) << codec;
        for (size_t k = 0; k < 10; ++k) {
            EXPECT_TRUE(part.frames[k] == whole.frames[20 + k]) << codec << " frame " << 20 + k;
        }
        // The dry run's account names the frames the conversion gives.
        std::string reason;
        auto source = PictureSource::Open(dir / c.file, reason);
        ASSERT_TRUE(source && source->Video()) << reason;
        const VideoSummary s = SummariseVideo(*source->Video(), fiveASecond);
        ASSERT_EQ(s.plan.picks.frames.size(), 10u);
        for (size_t k = 0; k < 10; ++k) EXPECT_EQ(s.plan.picks.frames[k].index, 5 * k);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, SameBitstream,
                         ::testing::Values(ContainerCase{"Avi", "avi", "b.avi"},
                                           ContainerCase{"Matroska", "matroska", "b.mkv"},
                                           ContainerCase{"Mp4", "mp4", "b.mp4"},
                                           ContainerCase{"TransportStream", "mpegts", "b.ts"}),
                         [](const auto& p) { return std::string(p.param.name); });

// A damaged stream of each codec gives the same pictures on every decode, at
// every -j: how damage is concealed must not depend on threads' timing.
struct DamagedCase {
    const char* name;
    const char* muxer;
    const char* file;
    const char* codec;
    AVPixelFormat pixels;
};

class DamagedVideo : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedVideo, GivesTheSamePicturesOnEveryDecode) {
    const DamagedCase& c = GetParam();
    if (!avcodec_find_encoder_by_name(c.codec)) GTEST_SKIP() << c.codec << " not built in";
    TempDir dir;
    VideoRecipe recipe = Recipe(c.muxer, c.codec, c.pixels);
    recipe.gop = 50;
    recipe.bFrames = std::string_view(c.codec) == "ffv1" ? 0 : 2;
    std::vector<PixelFn> frames;
    for (int i = 0; i < 40; ++i) frames.push_back(Busy(i));
    ASSERT_TRUE(testing::WriteVideo(dir / c.file, 176, 144, frames, recipe));
    std::vector<uint8_t> bytes = testing::ReadFile(dir / c.file);
    // Bytes changed in a few places after the first key frame, as a damaged
    // copy would have them.
    for (const size_t at : {bytes.size() / 5, bytes.size() / 3, bytes.size() / 2}) {
        for (size_t i = at; i < at + 200 && i < bytes.size(); i += 7) bytes[i] ^= 0x35;
    }
    testing::WriteFile(dir / c.file, bytes);
    const auto first = DecodePictures(dir / c.file, 0, 1);
    EXPECT_FALSE(first.empty());
    for (int run = 0; run < 6; ++run) {
        EXPECT_TRUE(DecodePictures(dir / c.file, 0, 1) == first) << "run " << run;
    }
    // The road at several jobs, with the video among copies of itself.
    FrameOptions tenASecond;
    tenASecond.video.rate = 10;
    const auto reel = Convert({dir / c.file}, tenASecond).frames;
    const auto again = Convert({dir / c.file, dir / c.file}, tenASecond, 2).frames;
    ASSERT_EQ(again.size(), 2 * reel.size());
    EXPECT_TRUE(std::equal(reel.begin(), reel.end(), again.begin()));
    EXPECT_TRUE(std::equal(reel.begin(), reel.end(), again.begin() + reel.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, DamagedVideo,
    ::testing::Values(DamagedCase{"Mpeg4Avi", "avi", "d.avi", "mpeg4", AV_PIX_FMT_YUV420P},
                      DamagedCase{"H264Mp4", "mp4", "d.mp4", "libx264", AV_PIX_FMT_YUV420P},
                      DamagedCase{"H264Ts", "mpegts", "d.ts", "libx264", AV_PIX_FMT_YUV420P},
                      DamagedCase{"Ffv1Mkv", "matroska", "d.mkv", "ffv1", AV_PIX_FMT_BGR0},
                      DamagedCase{"RawAvi", "avi", "r.avi", "rawvideo", AV_PIX_FMT_BGR24}),
    [](const auto& p) { return std::string(p.param.name); });

// The stream's rotation turns each frame as the EXIF orientation would.
struct RotationCase {
    const char* name;
    double clockwise;  // the display matrix's angle, as av_display_rotation_set takes it
    int32_t orientation;
};

class VideoRotation : public ::testing::TestWithParam<RotationCase> {};

TEST_P(VideoRotation, TurnsTheFramesAsTheDisplayMatrixSays) {
    const RotationCase& c = GetParam();
    TempDir dir;
    VideoRecipe recipe = Recipe("mov", "rawvideo", AV_PIX_FMT_RGB24);
    recipe.rotation = c.clockwise;
    const PixelFn pixel = Busy(3);
    ASSERT_TRUE(testing::WriteVideo(dir / "r.mov", 40, 24, {pixel}, recipe));
    std::string reason;
    auto source = PictureSource::Open(dir / "r.mov", reason);
    ASSERT_TRUE(source && source->Video()) << reason;
    EXPECT_EQ(source->Video()->Orientation(), c.orientation);

    // The same picture as a PNG, turned by the road's orientation stage.
    ASSERT_TRUE(testing::WritePng(dir / "p.png", 40, 24, pixel));
    auto picture = testing::MakePicture(40, 24, pixel);
    picture->settings.orientation = c.orientation;
    FrameOptions turned;
    turned.orient = true;
    std::vector<uint8_t> expected;
    std::string failure;
    ASSERT_TRUE(MakePictureFrame(
        *picture, "p.png", turned,
        [&](std::vector<uint8_t>&& f) {
            expected = std::move(f);
            return true;
        },
        failure));
    const Converted got = Convert({dir / "r.mov"});
    ASSERT_EQ(got.frames.size(), 1u);
    EXPECT_EQ(got.frames[0], expected);
}

INSTANTIATE_TEST_SUITE_P(Quarters, VideoRotation,
                         ::testing::Values(RotationCase{"None", 0, 1},
                                           RotationCase{"QuarterClockwise", 90, 6},
                                           RotationCase{"Half", 180, 3},
                                           RotationCase{"QuarterAnticlockwise", -90, 8}),
                         [](const auto& p) { return std::string(p.param.name); });

// Files that name other files, damaged files and impossible streams.
struct HostileCase {
    const char* name;
    const char* file;
    std::string (*content)(const TempDir& dir);  // the file's bytes
    const char* reason;                          // part of the message
};

std::string Bytes(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

// A real video beside the hostile file, which it names.
std::string WriteNeighbour(const TempDir& dir) {
    testing::WriteVideo(dir / "other.mkv", 16, 16, {Busy(1), Busy(2)}, {});
    return (dir / "other.mkv").string();
}

class HostileVideo : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileVideo, IsRefusedWithAReason) {
    const HostileCase& c = GetParam();
    TempDir dir;
    const std::string content = c.content(dir);
    testing::WriteFile(dir / c.file, std::vector<uint8_t>(content.begin(), content.end()));
    const Converted got = Convert({dir / c.file});
    EXPECT_TRUE(got.frames.empty());
    EXPECT_EQ(got.result.failed, 1u);
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_NE(got.messages[0].find(c.reason), std::string::npos) << got.messages[0];
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileVideo,
    ::testing::Values(
        HostileCase{"ConcatList", "list.mp4",
                    [](const TempDir& d) {
                        return "ffconcat version 1.0\nfile '" + WriteNeighbour(d) + "'\n";
                    },
                    "not a video: its container format is not one of those allowed"},
        HostileCase{"Playlist", "list.ts",
                    [](const TempDir& d) {
                        return "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" +
                               WriteNeighbour(d) + "\n#EXT-X-ENDLIST\n";
                    },
                    "not a video: its container format is not one of those allowed"},
        HostileCase{"PictureSequencePattern", "seq.mkv",
                    [](const TempDir&) { return std::string("f%d.png"); }, "not a video"},
        HostileCase{"Empty", "empty.mp4", [](const TempDir&) { return std::string(); },
                    "not a video"},
        HostileCase{"SidesAtTheLimitPixelsBeyond", "big.y4m",
                    [](const TempDir&) {
                        return std::string("YUV4MPEG2 W16384 H16384 F25:1 C420jpeg\nFRAME\n") +
                               std::string(64, '\x80');
                    },
                    "its frames of 16384 x 16384 are beyond the limit"},
        HostileCase{"JustBeyondThePixels", "tall.y4m",
                    [](const TempDir&) {
                        return std::string("YUV4MPEG2 W8192 H8194 F25:1 C420jpeg\nFRAME\n") +
                               std::string(64, '\x80');
                    },
                    "its frames of 8192 x 8194 are beyond the limit"},
        HostileCase{"SideBeyond", "wide.y4m",
                    [](const TempDir&) {
                        return std::string("YUV4MPEG2 W16385 H2 F25:1 C420jpeg\nFRAME\n") +
                               std::string(64, '\x80');
                    },
                    "its frames of 16385 x 2 are beyond the limit"},
        HostileCase{"HugeFrames", "huge.y4m",
                    [](const TempDir&) {
                        return std::string("YUV4MPEG2 W10000 H10000 F25:1 C420jpeg\nFRAME\n") +
                               std::string(64, '\x80');
                    },
                    "beyond the limit"},
        HostileCase{"HeaderOnly", "cut.mkv",
                    [](const TempDir& d) {
                        WriteNeighbour(d);
                        const auto bytes = testing::ReadFile(d / "other.mkv");
                        return Bytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 200));
                    },
                    ""}),
    [](const auto& p) { return std::string(p.param.name); });

// Frames larger than 1920 x 1088 are not decoded while the stream's details
// are read (before the video's budget is known): their size and pixel format
// come from the container's header, the codec's parser or, where neither has
// them, a second look.
struct LargeFramesCase {
    const char* name;
    const char* muxer;
    const char* file;
    const char* codec;
    AVPixelFormat pixels;
    const char* described;  // the codec and pixel format the dry run names
};

class LargeFrames : public ::testing::TestWithParam<LargeFramesCase> {};

TEST_P(LargeFrames, TakeTheirSizeWithoutBeingDecodedFirst) {
    const LargeFramesCase& c = GetParam();
    if (!avcodec_find_encoder_by_name(c.codec)) GTEST_SKIP() << c.codec << " not built in";
    TempDir dir;
    VideoRecipe recipe = Recipe(c.muxer, c.codec, c.pixels);
    ASSERT_TRUE(testing::WriteVideo(dir / c.file, 2048, 1152, {Busy(1), Busy(2)}, recipe));
    std::string reason;
    auto source = PictureSource::Open(dir / c.file, reason);
    ASSERT_TRUE(source && source->Video()) << reason;
    VideoSource& video = *source->Video();
    EXPECT_EQ(video.Width(), 2048u);
    EXPECT_EQ(video.Height(), 1152u);
    EXPECT_NE(video.Describe().find(c.described), std::string::npos) << video.Describe();
    FrameOptions one;
    one.maxFrames = 1;
    const Converted got = Convert({dir / c.file}, one);
    EXPECT_EQ(got.frames.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, LargeFrames,
    ::testing::Values(
        LargeFramesCase{"Mpeg4Avi", "avi", "l.avi", "mpeg4", AV_PIX_FMT_YUV420P, "mpeg4 yuv420p"},
        LargeFramesCase{"Mpeg4Ts", "mpegts", "l.ts", "mpeg4", AV_PIX_FMT_YUV420P, "mpeg4 yuv420p"},
        LargeFramesCase{"Mpeg2Ts", "mpegts", "l2.ts", "mpeg2video", AV_PIX_FMT_YUV420P,
                        "mpeg2video yuv420p"},
        LargeFramesCase{"H264Ts", "mpegts", "h.ts", "libx264", AV_PIX_FMT_YUV444P, "h264 yuv444p"},
        // Neither the header nor a parser tells FFV1's pixel format: it is
        // known once a frame is decoded (the budget assumes the largest).
        LargeFramesCase{"Ffv1Mkv", "matroska", "l.mkv", "ffv1", AV_PIX_FMT_BGR0, "ffv1 ?"}),
    [](const auto& p) { return std::string(p.param.name); });

// A stream whose frame size changes: the video's memory is reserved for its
// first size, so frames that grow beyond it are not made, and the frames left
// out are told as damage; smaller frames are made as they come.
struct ResizedCase {
    const char* name;
    const char* codec;
    int32_t firstW, firstH, thenW, thenH;
    size_t frames;        // reel frames of the 20 in the video
    const char* warning;  // part of the one warning; empty: none
};

class ResizedVideo : public ::testing::TestWithParam<ResizedCase> {};

TEST_P(ResizedVideo, IsDecodedWithinItsReservationOrToldAsDamage) {
    const ResizedCase& c = GetParam();
    if (!avcodec_find_encoder_by_name(c.codec)) GTEST_SKIP() << c.codec << " not built in";
    TempDir dir;
    // Two transport streams one after the other, the second's times after
    // the first's.
    VideoRecipe first = Recipe("mpegts", c.codec, AV_PIX_FMT_YUV420P);
    VideoRecipe then = first;
    for (int64_t t = 0; t < 10; ++t) {
        first.times.push_back(t);
        then.times.push_back(10 + t);
    }
    std::vector<PixelFn> frames;
    for (int i = 0; i < 10; ++i) frames.push_back(Busy(i));
    ASSERT_TRUE(testing::WriteVideo(dir / "a.ts", c.firstW, c.firstH, frames, first));
    ASSERT_TRUE(testing::WriteVideo(dir / "b.ts", c.thenW, c.thenH, frames, then));
    std::vector<uint8_t> bytes = testing::ReadFile(dir / "a.ts");
    const std::vector<uint8_t> more = testing::ReadFile(dir / "b.ts");
    bytes.insert(bytes.end(), more.begin(), more.end());
    testing::WriteFile(dir / "v.ts", bytes);

    const Converted got = Convert({dir / "v.ts"});
    EXPECT_EQ(got.frames.size(), c.frames);
    EXPECT_EQ(got.result.failed, 0u);
    if (*c.warning == 0) {
        EXPECT_TRUE(got.messages.empty()) << got.messages.front();
        return;
    }
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_NE(got.messages[0].find(c.warning), std::string::npos) << got.messages[0];
    ASSERT_EQ(got.kinds.size(), 1u);
    EXPECT_EQ(got.kinds[0], WarningKind::kDamage);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ResizedVideo,
    ::testing::Values(ResizedCase{"Mpeg4Grows", "mpeg4", 64, 48, 640, 480, 10,
                                  "its frames grow from 64 x 48 to 640 x 480 at 0:00:00.400"},
                      ResizedCase{"H264Grows", "libx264", 64, 48, 640, 480, 10,
                                  "its frames grow from 64 x 48 to 640 x 480 at 0:00:00.400"},
                      ResizedCase{"Mpeg4Shrinks", "mpeg4", 640, 480, 64, 48, 20, ""},
                      ResizedCase{"H264Shrinks", "libx264", 640, 480, 64, 48, 20, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HostileVideo, ADamagedVideoGivesTheFramesBeforeTheDamageOrNone) {
    TempDir dir;
    const auto pngs = WriteVideoAndPngs(dir, "v.mkv", 64, 48, 6, {});
    const Converted whole = Convert(pngs);
    std::vector<uint8_t> bytes = testing::ReadFile(dir / "v.mkv");
    // Cut at two thirds, and with bytes overwritten in the middle.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() * 2 / 3);
    testing::WriteFile(dir / "cut.mkv", cut);
    std::vector<uint8_t> spoilt = bytes;
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) spoilt[i] ^= 0x5A;
    testing::WriteFile(dir / "spoilt.mkv", spoilt);
    for (const char* name : {"cut.mkv", "spoilt.mkv"}) {
        const Converted got = Convert({dir / name});
        EXPECT_LE(got.frames.size(), 6u) << name;
        // The frames given are whole frames of the video, in order.
        for (size_t i = 0; i < got.frames.size() && i < 2; ++i) {
            EXPECT_EQ(got.frames[i], whole.frames[i]) << name << " frame " << i;
        }
    }
}

TEST(HostileVideo, FramesBeyondTheReadersLimitAreNotRead) {
    // 5,000 frames of 2 x 2 pixels; the reader stops counting at 1,000.
    std::string y4m = "YUV4MPEG2 W2 H2 F1000:1 C420jpeg\n";
    for (int i = 0; i < 5000; ++i) y4m += "FRAME\n" + std::string(6, static_cast<char>(i));
    const std::vector<uint8_t> bytes(y4m.begin(), y4m.end());
    VtMemFile stream(bytes);
    std::string reason;
    VideoLimits limits;
    limits.maxPackets = 1000;
    auto video = VideoSource::Open(stream, reason, limits);
    ASSERT_TRUE(video) << reason;
    const VideoFrames* frames = video->Frames(reason);
    ASSERT_TRUE(frames) << reason;
    EXPECT_TRUE(frames->cut);
    EXPECT_EQ(frames->times.size(), 1000u);
    EXPECT_EQ(frames->times.back(), 999'000);
}

TEST(VideoDetection, APictureNamedAsAVideoIsStillConvertedAsAPicture) {
    TempDir dir;
    ASSERT_TRUE(testing::WritePng(dir / "p.png", 20, 10, Busy(5)));
    std::filesystem::copy_file(dir / "p.png", dir / "p.mp4");
    const Converted asPng = Convert({dir / "p.png"});
    const Converted asMp4 = Convert({dir / "p.mp4"});
    ASSERT_EQ(asMp4.frames.size(), 1u);
    EXPECT_EQ(asMp4.frames, asPng.frames);
}

TEST(VideoMemory, AVideoIsBudgetedForItsDecoderAndRefusedBeyondTheBudget) {
    TempDir dir;
    WriteVideoAndPngs(dir, "v.mkv", 320, 240, 2, {});
    std::string reason;
    auto source = PictureSource::Open(dir / "v.mkv", reason);
    ASSERT_TRUE(source);
    const ConversionNeed need = EstimateConversionMemory(*source, {});
    EXPECT_GT(need.bytes, uint64_t{320} * 240 * 3 * 10);
    EXPECT_EQ(need.frames, 2u);

    FrameList sink;
    TellingPort port;
    StreamOptions options;
    options.memoryBudget = need.bytes - 1;
    const StreamResult result = StreamPictures({dir / "v.mkv"}, sink, port, options);
    EXPECT_EQ(result.failed, 1u);
    ASSERT_EQ(port.told.size(), 1u);
    EXPECT_NE(port.told[0].find("more than the budget"), std::string::npos) << port.told[0];
}

TEST(VideoMemory, TheListsOfFrameTimesAndPicksAreBudgeted) {
    // Frames of 2 x 2 pixels: beside the frames waiting to be written, only
    // the lists grow with the number of frames.
    TempDir dir;
    const auto need = [&](int count) {
        std::string y4m = "YUV4MPEG2 W2 H2 F25:1 C420jpeg\n";
        for (int i = 0; i < count; ++i) y4m += "FRAME\n" + std::string(6, static_cast<char>(i));
        const auto path = dir / ("v" + std::to_string(count) + ".y4m");
        testing::WriteFile(path, std::vector<uint8_t>(y4m.begin(), y4m.end()));
        std::string reason;
        auto source = PictureSource::Open(path, reason);
        EXPECT_TRUE(source && source->Video()) << reason;
        if (!source) return uint64_t{0};
        const ConversionNeed n = EstimateConversionMemory(*source, {});
        return n.bytes - uint64_t{n.frames} * kReelFrameBytes;
    };
    // 20,000 frame times, and the first 10,000 frames picked (--max-frames).
    EXPECT_GE(need(20000) - need(10),
              uint64_t{19990} * sizeof(int64_t) + uint64_t{9990} * sizeof(PickedFrame));
}

}  // namespace
}  // namespace vt
