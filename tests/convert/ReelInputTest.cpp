// Reels among the inputs of the road: their frames are copied as they are, in
// their turn, a selection takes the frames it names, and a damaged reel gives
// its whole frames with a warning or nothing with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert/Conversion.h"
#include "convert/FrameRanges.h"
#include "convert/MemoryBudget.h"
#include "convert/PictureFiles.h"
#include "convert/ReelFile.h"
#include "convert/ReelReader.h"
#include "convert/ReelStream.h"
#include "convert/RoadInput.h"

namespace vt {
namespace {

using testing::Pattern;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Keeps every failure and warning with its reason.
class NotingPort final : public UserPort {
  public:
    std::vector<std::string> failures;
    std::vector<std::string> warnings;
    std::vector<std::string> messages;

    std::optional<std::vector<std::filesystem::path>> ChoosePicturesToOpen() override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> ChooseSaveFile() override { return std::nullopt; }
    bool ConfirmReplace(const std::filesystem::path&) override { return true; }
    void ShowMessage(const std::string& text, const std::string&) override {
        messages.push_back(text);
    }
    void ShowLoadFailure(const std::filesystem::path& path, const std::string& reason) override {
        failures.push_back(path.filename().string() + ": " + reason);
    }
    void ShowWarning(const std::filesystem::path& path, const Warning& warning) override {
        warnings.push_back(path.filename().string() + ": " + warning.text);
    }
};

// A frame whose every byte tells which frame it is.
ReelFrame MarkedFrame(uint8_t mark) {
    return ReelFrame(static_cast<size_t>(kReelFrameBytes), mark);
}

// The bytes of a reel of frames marked first, first + 1, ...
std::vector<uint8_t> MarkedReel(uint32_t frames, uint8_t first = 1) {
    std::vector<uint8_t> bytes = ReelHeaderBytes(frames);
    for (uint32_t k = 0; k < frames; ++k) {
        const ReelFrame frame = MarkedFrame(static_cast<uint8_t>(first + k));
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// The marks of a reel's frames, or the reel's damage.
std::vector<int> Marks(const std::vector<uint8_t>& reel) {
    std::vector<int> marks;
    for (size_t at = kReelHeaderSize; at + kReelFrameBytes <= reel.size(); at += kReelFrameBytes) {
        const uint8_t mark = reel[at];
        const bool uniform =
            std::all_of(reel.begin() + static_cast<std::ptrdiff_t>(at),
                        reel.begin() + static_cast<std::ptrdiff_t>(at + kReelFrameBytes),
                        [mark](uint8_t b) { return b == mark; });
        marks.push_back(uniform ? mark : -1);
    }
    return marks;
}

struct Outcome {
    StreamResult result;
    std::vector<uint8_t> reel;  // empty when nothing was written
    NotingPort port;
};

void Convert(const std::vector<RoadInput>& inputs, const std::filesystem::path& target,
             Outcome& run, StreamOptions options = {}) {
    std::string error;
    auto sink = AtomicFileSink::Open(target, error);
    ASSERT_TRUE(sink) << error;
    ReelWriter writer(std::move(sink), target);
    options.writeWhenNoneLoaded = false;
    run.result = StreamInputs(inputs, writer, run.port, options);
    if (run.result.written) run.reel = ReadFile(target);
}

RoadInput Reel(const std::filesystem::path& path, const std::string& selection = {}) {
    RoadInput input = RoadInput::ForPath(path);
    EXPECT_EQ(input.kind, RoadInput::Kind::kReel);
    if (!selection.empty()) {
        std::string error;
        EXPECT_TRUE(ParseFrameRanges(selection, input.frames, error)) << error;
    }
    return input;
}

// Reels made of pictures, joined: the bytes of converting all the pictures at
// once, whatever the number of threads.
class ReelsJoined : public ::testing::TestWithParam<unsigned> {};

TEST_P(ReelsJoined, GiveTheBytesOfTheirPictures) {
    TempDir dir;
    std::vector<std::filesystem::path> pictures;
    const int sizes[][2] = {{64, 40}, {480, 272}, {300, 700}, {13, 5}, {640, 360}};
    for (int i = 0; i < 5; ++i) {
        pictures.push_back(dir / ("p" + std::to_string(i) + ".bmp"));
        testing::WriteBmp(pictures.back(), sizes[i][0], sizes[i][1], Pattern(i));
    }
    StreamOptions options;
    options.jobs = GetParam();
    Outcome whole, a, b, joined, mixed;
    Convert({RoadInput::ForPath(pictures[0]), RoadInput::ForPath(pictures[1]),
             RoadInput::ForPath(pictures[2]), RoadInput::ForPath(pictures[3]),
             RoadInput::ForPath(pictures[4])},
            dir / "whole.vtl", whole, options);
    Convert({RoadInput::ForPath(pictures[0]), RoadInput::ForPath(pictures[1])}, dir / "a.vtl", a,
            options);
    Convert({RoadInput::ForPath(pictures[2]), RoadInput::ForPath(pictures[3]),
             RoadInput::ForPath(pictures[4])},
            dir / "b.vtl", b, options);
    Convert({Reel(dir / "a.vtl"), Reel(dir / "b.vtl")}, dir / "joined.vtl", joined, options);
    // A reel, a picture and a reel: appended and joined.
    Convert({Reel(dir / "a.vtl"), RoadInput::ForPath(pictures[2]), Reel(dir / "b.vtl", "2-")},
            dir / "mixed.vtl", mixed, options);
    ASSERT_EQ(whole.reel.size(), 12 + 5 * kReelFrameBytes);
    EXPECT_EQ(joined.reel, whole.reel);
    EXPECT_EQ(mixed.reel, whole.reel);
    EXPECT_EQ(joined.result.loaded, 2u);
    EXPECT_EQ(joined.result.frames, 5u);
    EXPECT_TRUE(joined.port.failures.empty());
    EXPECT_TRUE(joined.port.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(Threads, ReelsJoined, ::testing::Values(1u, 3u),
                         [](const ::testing::TestParamInfo<unsigned>& param) {
                             return "Jobs" + std::to_string(param.param);
                         });

// Selections of a reel of five frames, at the edges.
struct SelectionCase {
    const char* name;
    const char* selection;
    std::vector<int> marks;  // the frames written; empty: the reel is left out
    const char* failure;
};

class ReelSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(ReelSelection, TakesTheNamedFramesInTheirOrder) {
    const SelectionCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / "five.vtl", MarkedReel(5));
    WriteFile(dir / "one.vtl", MarkedReel(1, 100));
    Outcome run;
    Convert({Reel(dir / "five.vtl", c.selection), Reel(dir / "one.vtl")}, dir / "out.vtl", run);
    std::vector<int> expected = c.marks;
    expected.push_back(100);
    EXPECT_EQ(Marks(run.reel), expected);
    if (c.failure[0] != '\0') {
        EXPECT_EQ(run.port.failures,
                  std::vector<std::string>{std::string("five.vtl: ") + c.failure});
        EXPECT_EQ(run.result.failed, 1u);
    } else {
        EXPECT_TRUE(run.port.failures.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ReelSelection,
    ::testing::Values(
        SelectionCase{"Every", "", {1, 2, 3, 4, 5}, ""}, SelectionCase{"First", "1", {1}, ""},
        SelectionCase{"Last", "5", {5}, ""}, SelectionCase{"OpenEndFromLast", "5-", {5}, ""},
        SelectionCase{"OpenStart", "-2", {1, 2}, ""},
        SelectionCase{"EndPastTheLastIsCut", "4-9", {4, 5}, ""},
        SelectionCase{"RepeatedAndOutOfOrder", "3,1-2,3", {3, 1, 2, 3}, ""},
        SelectionCase{"StartPastTheEnd",
                      "6-7",
                      {},
                      "frame range '6-7' starts past the end: the reel has 5 frames"},
        SelectionCase{
            "FramePastTheEnd", "9", {}, "frame 9 is past the end: the reel has 5 frames"}),
    [](const ::testing::TestParamInfo<SelectionCase>& p) { return std::string(p.param.name); });

// Damaged reels among the inputs, between two intact ones.
struct DamageCase {
    const char* name;
    std::vector<uint8_t> (*bytes)();
    std::vector<int> marks;  // the damaged reel's frames written
    const char* failure;     // or the reason it is left out
    const char* warning;
};

std::vector<uint8_t> CutMidFrame() {
    std::vector<uint8_t> b = MarkedReel(3, 10);
    b.resize(b.size() - kReelFrameBytes / 2);
    return b;
}
std::vector<uint8_t> CutInTheFirstFrame() {
    std::vector<uint8_t> b = MarkedReel(3, 10);
    b.resize(kReelHeaderSize + 100);
    return b;
}
std::vector<uint8_t> LongerThanCounted() {
    std::vector<uint8_t> b = MarkedReel(3, 10);
    b[8] = 2;  // counts two of its three frames
    return b;
}
// A header that counts 4,294,967,295 frames over a file of one: bounded by
// what the file holds.
std::vector<uint8_t> HugeCount() {
    std::vector<uint8_t> b = MarkedReel(1, 10);
    b[8] = b[9] = b[10] = b[11] = 0xFF;
    return b;
}
std::vector<uint8_t> WrongSignature() {
    std::vector<uint8_t> b = MarkedReel(3, 10);
    b[4] ^= 0xFF;
    return b;
}
std::vector<uint8_t> WrongHeaderSize() {
    std::vector<uint8_t> b = MarkedReel(3, 10);
    b[0] = 16;
    return b;
}
std::vector<uint8_t> ShorterThanItsHeader() {
    return {12, 0, 0, 0, 0x90};
}
std::vector<uint8_t> CountsNoFrame() {
    std::vector<uint8_t> b = MarkedReel(2, 10);
    b[8] = 0;
    return b;
}

class DamagedReel : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedReel, GivesItsWholeFramesOrIsLeftOut) {
    const DamageCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / "before.vtl", MarkedReel(1, 1));
    WriteFile(dir / "damaged.vtl", c.bytes());
    WriteFile(dir / "after.vtl", MarkedReel(1, 200));
    Outcome run;
    StreamOptions options;
    options.jobs = 2;
    Convert({Reel(dir / "before.vtl"), Reel(dir / "damaged.vtl"), Reel(dir / "after.vtl")},
            dir / "out.vtl", run, options);
    std::vector<int> expected = {1};
    expected.insert(expected.end(), c.marks.begin(), c.marks.end());
    expected.push_back(200);
    EXPECT_EQ(Marks(run.reel), expected);
    const auto expect = [](const char* text) {
        return text[0] ? std::vector<std::string>{std::string("damaged.vtl: ") + text}
                       : std::vector<std::string>{};
    };
    EXPECT_EQ(run.port.failures, expect(c.failure));
    EXPECT_EQ(run.port.warnings, expect(c.warning));
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedReel,
    ::testing::Values(
        DamageCase{"CutMidFrame",
                   CutMidFrame,
                   {10, 11},
                   "",
                   "damaged reel: file shorter than its frame count says; its 2 whole frames "
                   "are taken"},
        DamageCase{"LongerThanCounted",
                   LongerThanCounted,
                   {10, 11},
                   "",
                   "damaged reel: file longer than its frame count says; the 2 counted frames "
                   "are taken"},
        DamageCase{"HugeCount",
                   HugeCount,
                   {10},
                   "",
                   "damaged reel: file shorter than its frame count says; its 1 whole frame is "
                   "taken"},
        DamageCase{"CutInTheFirstFrame",
                   CutInTheFirstFrame,
                   {},
                   "damaged reel: file shorter than its frame count says; it holds no whole frame",
                   ""},
        DamageCase{"CountsNoFrameOverFramesOfData",
                   CountsNoFrame,
                   {},
                   "damaged reel: its header counts no frame, but the file holds 2 frames of "
                   "data",
                   ""},
        DamageCase{"WrongSignature", WrongSignature, {}, "damaged reel: wrong signature", ""},
        DamageCase{"WrongHeaderSize", WrongHeaderSize, {}, "damaged reel: wrong header size", ""},
        DamageCase{"ShorterThanItsHeader",
                   ShorterThanItsHeader,
                   {},
                   "damaged reel: shorter than its 12-byte header",
                   ""}),
    [](const ::testing::TestParamInfo<DamageCase>& p) { return std::string(p.param.name); });

// A frame that cannot be read says why: beyond the whole frames the file
// held, or cut off since the reel was opened.
TEST(ReelInput, AFrameThatCannotBeReadSaysWhy) {
    TempDir dir;
    WriteFile(dir / "r.vtl", MarkedReel(3, 10));
    std::string error;
    const std::unique_ptr<ReelReader> reel = ReelReader::Open(dir / "r.vtl", error);
    ASSERT_TRUE(reel) << error;
    std::filesystem::resize_file(dir / "r.vtl", 12 + kReelFrameBytes + 100);
    std::vector<uint8_t> frame;
    std::string why;
    EXPECT_TRUE(reel->ReadFrame(0, frame, &why));
    EXPECT_FALSE(reel->ReadFrame(2, frame, &why));
    EXPECT_EQ(why, "the file was cut short while it was read (" +
                       std::to_string(12 + 3 * kReelFrameBytes) + " bytes when opened, " +
                       std::to_string(12 + kReelFrameBytes + 100) + " now)");
    EXPECT_FALSE(reel->ReadFrame(3, frame, &why));
    EXPECT_EQ(why, "the file holds 3 whole frames");
}

// A budget of a few dozen frames passes reels many times as long: their frames
// go to the writer one by one, and a reel whose turn has not come keeps at
// most kFramesWaiting of them.
TEST(ReelInput, LongReelsPassWithinASmallBudget) {
    TempDir dir;
    constexpr uint32_t kFrames = 120;
    WriteFile(dir / "long.vtl", MarkedReel(kFrames, 0));
    WriteFile(dir / "again.vtl", MarkedReel(kFrames, 128));
    Outcome run;
    StreamOptions options;
    options.jobs = 2;
    options.memoryBudget = (kFramesWaiting + 1) * kReelFrameBytes;
    Convert({Reel(dir / "long.vtl"), Reel(dir / "again.vtl")}, dir / "out.vtl", run, options);
    ASSERT_TRUE(run.result.written);
    std::vector<int> expected;
    for (uint32_t k = 0; k < 2 * kFrames; ++k)
        expected.push_back(static_cast<int>(k < kFrames ? k : k + 8));
    EXPECT_EQ(Marks(run.reel), expected);
    EXPECT_TRUE(run.port.failures.empty());
}

// A budget of one frame still passes a reel, a frame at a time; one below a
// frame refuses it with both figures.
TEST(ReelInput, BudgetOfOneFrameTakesOneAtATime) {
    TempDir dir;
    WriteFile(dir / "a.vtl", MarkedReel(3, 1));
    WriteFile(dir / "b.vtl", MarkedReel(2, 9));
    Outcome run;
    StreamOptions options;
    options.jobs = 2;
    options.memoryBudget = kReelFrameBytes;
    Convert({Reel(dir / "a.vtl"), Reel(dir / "b.vtl")}, dir / "out.vtl", run, options);
    EXPECT_EQ(Marks(run.reel), (std::vector<int>{1, 2, 3, 9, 10}));

    Outcome refused;
    options.memoryBudget = kReelFrameBytes - 1;
    Convert({Reel(dir / "a.vtl")}, dir / "none.vtl", refused, options);
    EXPECT_FALSE(refused.result.written);
    ASSERT_EQ(refused.port.failures.size(), 1u);
    EXPECT_EQ(refused.port.failures[0],
              "a.vtl: " + OverBudgetReason(kReelFrameBytes, kReelFrameBytes - 1));
}

// The reel written may be one of the inputs: it is read whole before the new
// reel takes its place.
TEST(ReelInput, ExtendsTheReelItIsWritingTo) {
    TempDir dir;
    WriteFile(dir / "show.vtl", MarkedReel(2, 1));
    WriteFile(dir / "more.vtl", MarkedReel(1, 50));
    Outcome run;
    Convert({Reel(dir / "show.vtl"), Reel(dir / "more.vtl"), Reel(dir / "show.vtl", "1")},
            dir / "show.vtl", run);
    EXPECT_EQ(Marks(run.reel), (std::vector<int>{1, 2, 50, 1}));
}

TEST(ReelInput, NamesAreReelsByTheirEndingAlone) {
    EXPECT_EQ(RoadInput::ForPath("a.vtl").kind, RoadInput::Kind::kReel);
    EXPECT_EQ(RoadInput::ForPath("dir/A.VtL").kind, RoadInput::Kind::kReel);
    EXPECT_EQ(RoadInput::ForPath("avtl").kind, RoadInput::Kind::kPicture);
    EXPECT_EQ(RoadInput::ForPath(".vtl.png").kind, RoadInput::Kind::kPicture);
    EXPECT_EQ(RoadInput::ForPath("vtl").kind, RoadInput::Kind::kPicture);
}

}  // namespace
}  // namespace vt
