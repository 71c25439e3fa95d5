// Many pictures on several threads: the reel must not depend on the number of
// threads, messages keep the pictures' order, and failures write nothing.
#include "convert/ReelStream.h"

#include <gtest/gtest.h>

#include "convert/Conversion.h"
#include "convert/PictureFiles.h"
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

}  // namespace
}  // namespace vt
