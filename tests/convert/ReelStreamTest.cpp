// Many pictures on several threads: the reel must not depend on the number of
// threads, messages keep the pictures' order, and failures write nothing.
#include "convert/ReelStream.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <system_error>
#include <thread>

#include "convert/Conversion.h"
#include "convert/FrameRoad.h"
#include "convert/MemoryBudget.h"
#include "convert/PictureFiles.h"
#include "convert/ReelReader.h"
#include "convert/ReferenceRoad.h"
#include "convert/ScriptedPort.h"

namespace vt {
namespace {

using testing::Pattern;
using testing::ReadFile;
using testing::ScriptedPort;
using testing::TempDir;
using Message = ScriptedPort::Message;

constexpr size_t kFrame = 261120;

// Nine pictures of assorted sizes, with two that do not load (3rd and 7th).
std::vector<std::filesystem::path> MakeSet(const TempDir& dir) {
    const int sizes[][2] = {{64, 40},   {480, 272}, {0, 0}, {300, 700}, {13, 5},
                            {640, 360}, {0, 0},     {1, 1}, {481, 273}};
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 9; ++i) {
        const auto path = dir / ("p" + std::to_string(i) + ".bmp");
        if (sizes[i][0] == 0) {
            testing::WriteFile(path, {'B', 'M', 1, 2, 3});
        } else {
            testing::WriteBmp(path, sizes[i][0], sizes[i][1], Pattern(i));
        }
        paths.push_back(path);
    }
    return paths;
}

std::vector<uint8_t> ThroughOpenCommand(const std::vector<std::filesystem::path>& pictures,
                                        const std::filesystem::path& reel) {
    ScriptedPort port;
    port.openChoice = pictures;
    port.saveChoice = reel;
    VtImageList images;
    OpenPictures(images, port);
    return ReadFile(reel);
}

class StreamJobs : public ::testing::TestWithParam<unsigned> {};

TEST_P(StreamJobs, SameBytesAsTheOpenCommandForEveryNumberOfThreads) {
    TempDir dir;
    const auto pictures = MakeSet(dir);
    const auto expected = ThroughOpenCommand(pictures, dir / "reference.vtl");
    ASSERT_EQ(expected.size(), 12 + 7 * kFrame);

    ScriptedPort port;
    port.saveChoice = dir / "streamed.vtl";
    auto writer = ChooseReelFile(port);
    ASSERT_TRUE(writer);
    StreamOptions options;
    options.jobs = GetParam();
    std::vector<size_t> progress;
    options.progress = [&](size_t done, size_t total, const std::filesystem::path& current) {
        EXPECT_EQ(total, pictures.size());
        EXPECT_EQ(current, pictures[done - 1]);
        progress.push_back(done);
    };
    const StreamResult result = StreamPictures(pictures, *writer, port, options);
    EXPECT_TRUE(result.written);
    EXPECT_EQ(result.loaded, 7u);
    EXPECT_EQ(result.failed, 2u);
    EXPECT_EQ(ReadFile(dir / "streamed.vtl"), expected);
    EXPECT_EQ(port.messages,
              (std::vector<Message>{{"Failed to load " + pictures[2].string(), "FAILURE"},
                                    {"Failed to load " + pictures[6].string(), "FAILURE"}}));
    EXPECT_EQ(progress, (std::vector<size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

INSTANTIATE_TEST_SUITE_P(Threads, StreamJobs, ::testing::Values(1u, 2u, 3u, 8u, 64u),
                         [](const ::testing::TestParamInfo<unsigned>& param) {
                             return "Jobs" + std::to_string(param.param);
                         });

TEST(StreamPictures, NoPicturesGiveAnEmptyReel) {
    TempDir dir;
    ScriptedPort port;
    port.saveChoice = dir / "e.vtl";
    auto writer = ChooseReelFile(port);
    ASSERT_TRUE(writer);
    const StreamResult result = StreamPictures({}, *writer, port, StreamOptions{});
    EXPECT_TRUE(result.written);
    EXPECT_EQ(ReadFile(dir / "e.vtl"), ReelHeaderBytes(0));
}

// A sink that refuses everything after the header.
class FullDiskSink final : public ReelSink {
  public:
    explicit FullDiskSink(bool& discarded) : discarded_(discarded) {}
    bool Append(const void*, size_t size) override {
        if (used_ + size > 12) {
            error_ = "write: No space left on device";
            return false;
        }
        used_ += size;
        return true;
    }
    bool Overwrite(uint64_t, const void*, size_t) override { return true; }
    bool Commit() override { return true; }
    void Discard() override { discarded_ = true; }

  private:
    bool& discarded_;
    size_t used_ = 0;
};

TEST(StreamPictures, FailedWriteStopsWithOneMessageAndDiscardsTheReel) {
    TempDir dir;
    const auto pictures = MakeSet(dir);
    bool discarded = false;
    ReelWriter writer(std::make_unique<FullDiskSink>(discarded), "/media/card/show.vtl");
    ScriptedPort port;
    StreamOptions options;
    options.jobs = 2;
    const StreamResult result = StreamPictures(pictures, writer, port, options);
    EXPECT_FALSE(result.written);
    EXPECT_TRUE(discarded);
    ASSERT_FALSE(port.messages.empty());
    EXPECT_EQ(port.messages.back(),
              (Message{"Can not write file /media/card/show.vtl: write: No space left on device",
                       "Save Error"}));
}

// A machine out of threads: the workers already started are stopped and
// joined (never destroyed while running), and the run fails with the reason.
TEST(StreamPictures, WorkerThatCannotBeStartedFailsTheRunCleanly) {
    TempDir dir;
    const auto pictures = MakeSet(dir);
    ScriptedPort port;
    port.saveChoice = dir / "r.vtl";
    auto writer = ChooseReelFile(port);
    ASSERT_TRUE(writer);
    StreamOptions options;
    options.jobs = 3;
    int started = 0;
    options.startThread = [&started](std::function<void()> work) {
        if (started == 2) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        ++started;
        return std::thread(std::move(work));
    };
    const StreamResult result = StreamPictures(pictures, *writer, port, options);
    EXPECT_EQ(started, 2);
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.frames, 0u);
    ASSERT_EQ(port.messages.size(), 1u);
    EXPECT_EQ(port.messages[0].text.rfind("Can not start a worker thread: ", 0), 0u)
        << port.messages[0].text;
    EXPECT_FALSE(std::filesystem::exists(dir / "r.vtl"));
}

// Animations: every frame of a GIF --------------------------------------------

int AppendBytes(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// A GIF of `frames` 2 x 2 images on a large screen, each in its own place and
// colour, and each restored to what was before ("restore to previous"), so
// that every frame differs and the reader keeps a copy of the screen.
void WriteAnimation(const std::filesystem::path& path, int width, int height, int frames) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendBytes, &error);
    ASSERT_TRUE(gif);
    EGifSetGifVersion(gif, true);
    const GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* table = GifMakeMapObject(4, colours);
    ASSERT_EQ(EGifPutScreenDesc(gif, width, height, 2, 0, table), GIF_OK);
    for (int i = 0; i < frames; ++i) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_PREVIOUS;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
        ASSERT_EQ(EGifPutImageDesc(gif, (i * 97) % (width - 2), (i * 53) % (height - 2), 2, 2,
                                   false, nullptr),
                  GIF_OK);
        GifPixelType line[2] = {static_cast<GifPixelType>(1 + i % 3),
                                static_cast<GifPixelType>(1 + (i + 1) % 3)};
        EGifPutLine(gif, line, 2);
        EGifPutLine(gif, line, 2);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(table);
    testing::WriteFile(path, out);
}

FrameOptions AllFrames(uint32_t maxFrames = 10000) {
    FrameOptions o;
    o.frames = FrameSelection::kAll;
    o.maxFrames = maxFrames;
    return o;
}

// With every frame taken, the reservation holds the reader's screen (a GIF's
// index, colours and the copy for "restore to previous"; the MNG library's
// canvas), the frame composed from it and the frames waiting to be written, as
// many as the file has images, at most --max-frames; other pictures and the
// first frame alone are estimated as before.
TEST(ConversionMemory, AnimationCountsScreenFramesAndItsFrames) {
    TempDir dir;
    constexpr uint64_t w = 1500, h = 1000;
    WriteAnimation(dir / "a.gif", w, h, 5);
    testing::WriteBmp(dir / "b.bmp", 300, 200, Pattern(1));

    const uint64_t picture = EstimatePictureMemory(dir / "a.gif");
    const ConversionNeed first = EstimateConversionMemory(dir / "a.gif", FrameOptions{});
    EXPECT_EQ(first.bytes, picture);
    EXPECT_EQ(first.frames, 0u);
    const ConversionNeed all = EstimateConversionMemory(dir / "a.gif", AllFrames());
    EXPECT_EQ(all.frames, 5u);
    EXPECT_GE(all.bytes, picture + 8 * w * h + 3 * w * h + 5 * kReelFrameBytes);
    const ConversionNeed two = EstimateConversionMemory(dir / "a.gif", AllFrames(2));
    EXPECT_EQ(two.frames, 2u);
    EXPECT_EQ(all.bytes - two.bytes, 3 * kReelFrameBytes);

    const ConversionNeed still = EstimateConversionMemory(dir / "b.bmp", AllFrames());
    EXPECT_EQ(still.bytes, EstimateConversionMemory(dir / "b.bmp", FrameOptions{}).bytes);
    EXPECT_EQ(still.frames, 0u);

    // An MNG animation: the library's canvas and the frame made from it, and
    // one frame per image.
    const auto mng = std::filesystem::path(VT_FIXTURE_DIR) / "mng" / "anim.mng";
    const ConversionNeed frames = EstimateConversionMemory(mng, AllFrames());
    EXPECT_EQ(frames.frames, 2u);
    EXPECT_GE(frames.bytes, EstimatePictureMemory(mng) + 8 * 5 * 3 + 2 * kReelFrameBytes);
}

// A budget that holds the first frame but not the screen of every frame:
// the animation fails naming both figures, the still picture after it is
// written.
TEST(ConversionMemory, AnimationBeyondTheBudgetFailsWithBothFigures) {
    TempDir dir;
    WriteAnimation(dir / "a.gif", 1500, 1000, 3);
    testing::WriteBmp(dir / "b.bmp", 64, 40, Pattern(2));
    const std::vector<std::filesystem::path> pictures{dir / "a.gif", dir / "b.bmp"};
    const uint64_t budget = EstimatePictureMemory(pictures[0]) + (1u << 20);
    ASSERT_GT(EstimateConversionMemory(pictures[0], AllFrames()).bytes, budget);

    for (const FrameSelection frames : {FrameSelection::kFirst, FrameSelection::kAll}) {
        ScriptedPort port;
        port.saveChoice = dir / "r.vtl";
        auto writer = ChooseReelFile(port);
        ASSERT_TRUE(writer);
        StreamOptions options;
        options.frame.frames = frames;
        options.memoryBudget = budget;
        const StreamResult result = StreamPictures(pictures, *writer, port, options);
        EXPECT_TRUE(result.written);
        if (frames == FrameSelection::kFirst) {
            EXPECT_EQ(result.frames, 2u);
            EXPECT_TRUE(port.messages.empty());
        } else {
            EXPECT_EQ(result.frames, 1u);
            EXPECT_EQ(result.failed, 1u);
            ASSERT_EQ(port.messages.size(), 1u);
            EXPECT_EQ(port.messages[0].text, "Failed to load " + pictures[0].string());
        }
    }
}

// Frames waiting to be written keep their share of the budget until they
// are: with room for little more than one animation at a time, eight of
// them on four threads give the reel of one thread and an unlimited budget.
TEST(ConversionMemory, AnimationsOnSeveralThreadsWithinABudgetGiveTheSameReel) {
    TempDir dir;
    std::vector<std::filesystem::path> pictures;
    for (int i = 0; i < 8; ++i) {
        pictures.push_back(dir / ("a" + std::to_string(i) + ".gif"));
        WriteAnimation(pictures.back(), 600 + 40 * i, 400, 2 + i % 3);
    }
    uint64_t largest = 0;
    for (const auto& p : pictures) {
        largest = std::max(largest, EstimateConversionMemory(p, AllFrames()).bytes);
    }
    std::vector<std::vector<uint8_t>> reels;
    for (const auto& [jobs, budget] :
         std::vector<std::pair<unsigned, uint64_t>>{{1, 0}, {4, largest + (1u << 20)}}) {
        ScriptedPort port;
        port.saveChoice = dir / ("r" + std::to_string(jobs) + ".vtl");
        auto writer = ChooseReelFile(port);
        ASSERT_TRUE(writer);
        StreamOptions options;
        options.frame = AllFrames();
        options.jobs = jobs;
        options.memoryBudget = budget;
        const StreamResult result = StreamPictures(pictures, *writer, port, options);
        EXPECT_TRUE(result.written);
        EXPECT_EQ(result.frames, 2u + 3 + 4 + 2 + 3 + 4 + 2 + 3);
        EXPECT_TRUE(port.messages.empty());
        reels.push_back(ReadFile(*port.saveChoice));
    }
    EXPECT_TRUE(reels[0] == reels[1]);
}

// A port that keeps the warnings too, as "PATH: TEXT".
struct WarningPort final : UserPort {
    std::optional<std::filesystem::path> saveChoice;
    std::vector<Message> messages;
    std::vector<std::string> warnings;
    std::optional<std::vector<std::filesystem::path>> ChoosePicturesToOpen() override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> ChooseSaveFile() override { return saveChoice; }
    bool ConfirmReplace(const std::filesystem::path&) override { return true; }
    void ShowMessage(const std::string& text, const std::string& caption) override {
        messages.push_back({text, caption});
    }
    void ShowWarning(const std::filesystem::path& path, const Warning& warning) override {
        warnings.push_back(path.string() + ": " + warning.text);
    }
};

struct StreamRun {
    StreamResult result;
    std::vector<uint8_t> reel;
    std::vector<Message> messages;
    std::vector<std::string> warnings;
};

StreamRun Stream(const std::vector<std::filesystem::path>& pictures,
                 const std::filesystem::path& reel, const StreamOptions& options) {
    StreamRun run;
    WarningPort port;
    port.saveChoice = reel;
    auto writer = ChooseReelFile(port);
    EXPECT_TRUE(writer);
    if (!writer) return run;
    run.result = StreamPictures(pictures, *writer, port, options);
    if (run.result.written) run.reel = ReadFile(reel);
    run.messages = port.messages;
    run.warnings = port.warnings;
    return run;
}

// Animations whose frames together need far more than the budget: the
// picture at the head of the queue writes its frames as they are made, and
// the frames of the pictures behind it wait within their reservation. The
// reel is the one of one thread and the default budget, for every -j.
TEST(AnimationStream, FramesBeyondTheBudgetGoToTheReelAsTheyAreMade) {
    TempDir dir;
    const std::vector<std::filesystem::path> pictures{dir / "s0.bmp", dir / "a1.gif",
                                                      dir / "a2.gif", dir / "s3.bmp"};
    testing::WriteBmp(pictures[0], 50, 30, Pattern(4));
    WriteAnimation(pictures[1], 60, 40, 120);
    WriteAnimation(pictures[2], 90, 50, 100);
    testing::WriteBmp(pictures[3], 40, 70, Pattern(5));
    uint64_t largest = 0;
    for (const auto& p : pictures) {
        largest = std::max(largest, EstimateConversionMemory(p, AllFrames()).bytes);
    }
    const uint64_t budget = largest + (4u << 20);
    ASSERT_LT(budget, 100 * kReelFrameBytes);

    StreamOptions options;
    options.frame = AllFrames();
    const StreamRun reference = Stream(pictures, dir / "reference.vtl", options);
    ASSERT_TRUE(reference.result.written);
    EXPECT_EQ(reference.result.frames, 1u + 120 + 100 + 1);
    for (const unsigned jobs : {1u, 3u}) {
        options.jobs = jobs;
        options.memoryBudget = budget;
        const StreamRun run = Stream(pictures, dir / "r.vtl", options);
        EXPECT_TRUE(run.result.written) << jobs << " jobs";
        EXPECT_TRUE(run.messages.empty()) << jobs << " jobs";
        EXPECT_EQ(run.result.frames, reference.result.frames) << jobs << " jobs";
        EXPECT_TRUE(run.reel == reference.reel) << jobs << " jobs";
    }
}

// An animation whose screen is beyond what the frame reader composes gives
// no frame: like a picture that does not load it is reported with the
// reader's reason and left out, and the others are written.
TEST(AnimationStream, AScreenBeyondThePictureLimitIsLeftOutAndTheOthersWritten) {
    TempDir dir;
    const std::vector<std::filesystem::path> pictures{dir / "s0.bmp", dir / "huge.gif",
                                                      dir / "s2.bmp"};
    testing::WriteBmp(pictures[0], 50, 30, Pattern(4));
    WriteAnimation(pictures[1], 9500, 9500, 2);  // 90.25 M pixels, over 256 MiB / 3
    testing::WriteBmp(pictures[2], 40, 70, Pattern(5));
    StreamOptions options;
    options.frame = AllFrames();
    options.memoryBudget = uint64_t{8} << 30;  // accounting only: nothing that large is made
    for (const unsigned jobs : {1u, 3u}) {
        options.jobs = jobs;
        const StreamRun run = Stream(pictures, dir / "r.vtl", options);
        EXPECT_TRUE(run.result.written);
        EXPECT_EQ(run.result.loaded, 2u);
        EXPECT_EQ(run.result.failed, 1u);
        EXPECT_EQ(run.result.frames, 2u);
        EXPECT_EQ(run.messages,
                  (std::vector<Message>{{"Failed to load " + pictures[1].string(), "FAILURE"}}));
    }
}

// A file cut short after whole frames keeps them and says that it ends early.
TEST(AnimationStream, AFileCutShortKeepsItsWholeFramesAndWarns) {
    TempDir dir;
    WriteAnimation(dir / "whole.gif", 60, 40, 5);
    std::vector<uint8_t> bytes = ReadFile(dir / "whole.gif");
    bytes.resize(bytes.size() - 30);  // into the data of the fourth image
    const std::filesystem::path cut = dir / "cut.gif";
    testing::WriteFile(cut, bytes);
    StreamOptions options;
    options.frame = AllFrames();
    const StreamRun run = Stream({cut}, dir / "r.vtl", options);
    EXPECT_TRUE(run.result.written);
    EXPECT_EQ(run.result.frames, 3u);
    ASSERT_EQ(run.warnings.size(), 1u);
    EXPECT_EQ(
        run.warnings[0].rfind(cut.string() + ": the animation ends early, after 3 frames: ", 0), 0u)
        << run.warnings[0];
}

// The work limit: screen pixels times frames. The frames beyond it are left
// out with a warning naming how many were taken; the dry run's count and the
// reservation agree with what is written.
TEST(AnimationStream, TheFrameWorkLimitTakesTheFramesItAllowsAndSaysSo) {
    TempDir dir;
    const std::filesystem::path gif = dir / "a.gif";
    WriteAnimation(gif, 60, 40, 5);
    StreamOptions options;
    options.frame = AllFrames();
    options.frame.maxFrameWork = 60 * 40 * 3 + 100;
    const StreamRun run = Stream({gif}, dir / "r.vtl", options);
    EXPECT_TRUE(run.result.written);
    EXPECT_EQ(run.result.frames, 3u);
    EXPECT_EQ(run.warnings,
              (std::vector<std::string>{gif.string() +
                                        ": takes 3 of its 5 frames: 2400 screen pixels a frame, "
                                        "at most 7300 in all (--max-frame-work)"}));
    EXPECT_EQ(EstimateConversionMemory(gif, options.frame).frames, 3u);
    ScriptedPort port;
    std::string reason;
    std::unique_ptr<PictureSource> source = PictureSource::Open(gif, reason);
    ASSERT_NE(source, nullptr) << reason;
    std::unique_ptr<VtImage> picture = LoadPicture(*source, port);
    ASSERT_NE(picture, nullptr);
    const PictureSummary summary = SummarisePicture(*picture, *source, options.frame);
    EXPECT_EQ(summary.frames, 3u);
    EXPECT_EQ(summary.warnings.size(), 1u);

    // The same frames as the first three of the whole animation.
    options.frame.maxFrameWork = AllFrames().maxFrameWork;
    const StreamRun whole = Stream({gif}, dir / "w.vtl", options);
    ASSERT_EQ(whole.result.frames, 5u);
    EXPECT_TRUE(std::equal(run.reel.begin() + 12, run.reel.end(), whole.reel.begin() + 12));
    EXPECT_TRUE(whole.warnings.empty());
}

}  // namespace
}  // namespace vt
