// The reel format: header bytes, RGB565 packing, frame order, and the writer's
// behaviour when its sink fails.
#include "convert/ReelFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "convert/PictureFiles.h"
#include "image/VtImage.h"

namespace vt {
namespace {

using testing::MakePicture;
using testing::Pattern;
using testing::ReadFile;
using testing::Rgb;
using testing::TempDir;
using testing::Uniform;

// The second count, 0x01020304, has four different bytes, so storing them as 4, 3, 2, 1 shows the
// order. A count of 0 would read the same either way round.
TEST(ReelHeader, HoldsSizeSignatureAndCountLittleEndian) {
    EXPECT_EQ(ReelHeaderBytes(0),
              (std::vector<uint8_t>{0x0C, 0, 0, 0, 0x90, 0x67, 0x34, 0x31, 0, 0, 0, 0}));
    EXPECT_EQ(ReelHeaderBytes(0x01020304),
              (std::vector<uint8_t>{0x0C, 0, 0, 0, 0x90, 0x67, 0x34, 0x31, 4, 3, 2, 1}));
}

// One colour and the 16-bit value it must pack to. Both ColourPacking tests run on the same cases:
// one checks the value, the other its bytes in a frame.
struct PackCase {
    const char* name;
    Rgb colour;
    uint16_t value;
};

class ColourPacking : public ::testing::TestWithParam<PackCase> {};

// Red and blue keep their top five bits and green its top six, without rounding. MidGrey: 128 >> 3
// is 16 and 128 >> 2 is 32, so (16 << 11) | (32 << 5) | 16 gives 0x8410.
TEST_P(ColourPacking, TruncatesEachChannel) {
    const PackCase& c = GetParam();
    EXPECT_EQ(PackRGB565(c.colour.r, c.colour.g, c.colour.b), c.value);
}

TEST_P(ColourPacking, FrameStoresValueLowByteFirst) {
    const PackCase& c = GetParam();
    // One colour throughout keeps the row order out of this test. The odd width matters: three
    // pixels take 6 bytes, so rows padded to a multiple of four would give 16 bytes instead of 12.
    auto picture = MakePicture(3, 2, Uniform(c.colour));
    const std::optional<std::vector<uint8_t>> frame = PackFrame(*picture);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), 3u * 2u * 2u);
    for (size_t i = 0; i < frame->size(); i += 2) {
        EXPECT_EQ((*frame)[i], c.value & 0xFF);
        EXPECT_EQ((*frame)[i + 1], c.value >> 8);
    }
}

// The last two cases sit on both sides of the first step. {7, 3, 7} must drop to 0, where rounding
// would already give 1 in each channel; {8, 4, 8} sets the lowest bit of each field: 0x0800 +
// 0x0020 + 0x0001 = 0x0821.
INSTANTIATE_TEST_SUITE_P(Examples, ColourPacking,
                         ::testing::Values(PackCase{"White", {255, 255, 255}, 0xFFFF},
                                           PackCase{"Red", {255, 0, 0}, 0xF800},
                                           PackCase{"Green", {0, 255, 0}, 0x07E0},
                                           PackCase{"Blue", {0, 0, 255}, 0x001F},
                                           PackCase{"MidGrey", {128, 128, 128}, 0x8410},
                                           PackCase{"BelowFirstStep", {7, 3, 7}, 0x0000},
                                           PackCase{"FirstStep", {8, 4, 8}, 0x0821}),
                         [](const ::testing::TestParamInfo<PackCase>& param) {
                             return std::string(param.param.name);
                         });

// Each corner has its own colour, so a frame that is flipped, mirrored or both puts a wrong value
// in at least one of the four places.
TEST(PackFrame, WritesTopRowFirstAndEachRowLeftToRight) {
    // Four corners of a 480 x 272 picture; y counted from the top here.
    auto picture = MakePicture(480, 272, [](int32_t x, int32_t y) {
        if (x == 0 && y == 0) return Rgb{255, 0, 0};
        if (x == 479 && y == 0) return Rgb{0, 255, 0};
        if (x == 0 && y == 271) return Rgb{0, 0, 255};
        if (x == 479 && y == 271) return Rgb{255, 255, 255};
        return Rgb{0, 0, 0};
    });
    // In the picture model y = 0 is the bottom row.
    ASSERT_EQ(picture->GetPixelRGB(0, 271, false).rgbRed, 255);
    const auto frame = PackFrame(*picture);
    ASSERT_TRUE(frame);
    // 480 * 272 pixels of two bytes each, with no header or padding in the frame itself.
    ASSERT_EQ(frame->size(), 261120u);
    // Reads pixel number n, counted in the order written, from bytes 2n (low) and 2n + 1 (high).
    // The shift binds tighter than the |, so only the high byte moves.
    auto at = [&](size_t pixel) {
        return static_cast<uint16_t>((*frame)[2 * pixel] | (*frame)[2 * pixel + 1] << 8);
    };
    EXPECT_EQ(at(0), 0xF800);                // first written: top-left
    EXPECT_EQ(at(479), 0x07E0);              // end of the first row: top-right
    EXPECT_EQ(at(271 * 480), 0x001F);        // start of the last row: bottom-left
    EXPECT_EQ(at(271 * 480 + 479), 0xFFFF);  // last written: bottom-right
    // The neighbour of the first corner is black, so the red covers one pixel and no more.
    EXPECT_EQ(at(1), 0x0000);
}

// The indices 1, 2, 0, 1 must be looked up in the palette before packing: 0xF800, 0x0821, 0x0000,
// 0xF800, each low byte first. The single row keeps the vertical order out of it.
TEST(PackFrame, PalettedPictureGivesItsPaletteColours) {
    VtImage picture(0);
    ASSERT_TRUE(picture.Create(4, 1, 8, 0));
    picture.SetPaletteEntry(0, 0, 0, 0);
    picture.SetPaletteEntry(1, 255, 0, 0);
    picture.SetPaletteEntry(2, 8, 4, 8);
    picture.SetIndexAt(0, 0, 1);
    picture.SetIndexAt(1, 0, 2);
    picture.SetIndexAt(2, 0, 0);
    picture.SetIndexAt(3, 0, 1);
    const auto frame = PackFrame(picture);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, (std::vector<uint8_t>{0x00, 0xF8, 0x21, 0x08, 0x00, 0x00, 0x00, 0xF8}));
}

// Alpha 0 and alpha 255 give the same red bytes: the frame has no place for alpha, and the colour
// is neither blended nor blanked.
TEST(PackFrame, TransparentPixelIsWrittenWithItsColour) {
    auto picture = MakePicture(2, 1, Uniform({255, 0, 0}));
    ASSERT_TRUE(picture->CreateAlphaPlane());
    picture->SetAlphaAt(0, 0, 0);
    picture->SetAlphaAt(1, 0, 255);
    const auto frame = PackFrame(*picture);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, (std::vector<uint8_t>{0x00, 0xF8, 0x00, 0xF8}));
}

TEST(PackFrame, EmptyPictureGivesNoFrame) {
    VtImage empty(0);
    EXPECT_FALSE(PackFrame(empty));
    // Size in the header but no pixels behind it.
    empty.dibHeader.biWidth = 480;
    empty.dibHeader.biHeight = 272;
    EXPECT_FALSE(PackFrame(empty));
}

// A sink in memory that can be told to fail once a number of bytes is stored.
class MemorySink final : public ReelSink {
  public:
    // Lives outside the sink, because the writer takes ownership of the sink and the tests still
    // need to see what reached it. A State must be declared before its writer, so that it outlives
    // the sink's reference to it.
    struct State {
        std::vector<uint8_t> bytes;
        bool committed = false;
        bool discarded = false;
        size_t limit = SIZE_MAX;
        bool failCommit = false;
    };
    explicit MemorySink(State& state) : s_(state) {}
    bool Append(const void* data, size_t size) override {
        // An append that would pass the limit is refused whole: nothing of it is stored. With the
        // default SIZE_MAX the sink never runs full in these tests.
        if (s_.bytes.size() + size > s_.limit) {
            // The writer's FailureText must end with this text, as ReelWriterFailure checks.
            error_ = "write: No space left on device";
            return false;
        }
        const auto* p = static_cast<const uint8_t*>(data);
        s_.bytes.insert(s_.bytes.end(), p, p + size);
        return true;
    }
    bool Overwrite(uint64_t offset, const void* data, size_t size) override {
        // Changes only bytes already stored and never lengthens the reel, so an overwrite reaching
        // past the end fails.
        if (offset + size > s_.bytes.size()) return false;
        std::memcpy(s_.bytes.data() + offset, data, size);
        return true;
    }
    bool Commit() override {
        if (s_.failCommit) {
            error_ = "flush: Input/output error";
            return false;
        }
        s_.committed = true;
        return true;
    }
    // Only notes the call and keeps the bytes, so a test can tell a discarded reel from a
    // committed one.
    void Discard() override { s_.discarded = true; }

  private:
    State& s_;
};

TEST(ReelWriter, WritesHeaderThenOneFramePerPicture) {
    MemorySink::State state;
    ReelWriter writer(std::make_unique<MemorySink>(state), "/reels/a.vtl");
    ASSERT_TRUE(writer.Begin(2));
    ASSERT_TRUE(writer.AddPicture(*MakePicture(480, 272, Uniform({255, 0, 0}))));
    ASSERT_TRUE(writer.AddPicture(*MakePicture(480, 272, Uniform({0, 0, 255}))));
    ASSERT_TRUE(writer.Finish());
    EXPECT_TRUE(state.committed);
    EXPECT_FALSE(state.discarded);
    ASSERT_EQ(state.bytes.size(), 12u + 2u * 261120u);
    EXPECT_EQ(std::vector<uint8_t>(state.bytes.begin(), state.bytes.begin() + 12),
              ReelHeaderBytes(2));
    EXPECT_EQ(testing::FrameValueAt(state.bytes, 0, 0, 0), 0xF800);
    // The last pixel of the second frame: blue here and red at the start of the first frame show
    // that the pictures were written in the order they were added.
    EXPECT_EQ(testing::FrameValueAt(state.bytes, 1, 479, 271), 0x001F);
}

// The count given to Begin is only a forecast. Here it says 0, one picture follows, and after
// Finish the header must say 1.
TEST(ReelWriter, CountInHeaderIsCorrectedToTheFramesWritten) {
    MemorySink::State state;
    ReelWriter writer(std::make_unique<MemorySink>(state), "r.vtl");
    ASSERT_TRUE(writer.Begin(0));
    ASSERT_TRUE(writer.AddPicture(*MakePicture(480, 272, Pattern(1))));
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(std::vector<uint8_t>(state.bytes.begin(), state.bytes.begin() + 12),
              ReelHeaderBytes(1));
}

struct SinkFailureCase {
    const char* name;
    size_t limit;     // bytes the sink accepts
    bool failCommit;  // the final flush fails
    const char* reason;
};

class ReelWriterFailure : public ::testing::TestWithParam<SinkFailureCase> {};

// The limits choose where the sink fails. Four bytes can not hold the 12-byte header; 12 + 261120
// + 100 holds the header and the first frame but not the second; SIZE_MAX takes all three frames,
// so that only the commit fails.
TEST_P(ReelWriterFailure, DiscardsEverythingAndNamesFileAndReason) {
    const SinkFailureCase& c = GetParam();
    MemorySink::State state;
    state.limit = c.limit;
    state.failCommit = c.failCommit;
    ReelWriter writer(std::make_unique<MemorySink>(state), "/reels/a.vtl");
    // Stops at the first call that fails, whichever it is, so the test does not fix which call
    // must report the error.
    bool ok = writer.Begin(3);
    for (int i = 0; ok && i < 3; ++i) ok = writer.AddPicture(*MakePicture(480, 272, Pattern(i)));
    if (ok) ok = writer.Finish();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(state.committed);
    EXPECT_TRUE(state.discarded);
    EXPECT_EQ(writer.FailureText(), std::string("Can not write file /reels/a.vtl: ") + c.reason);
    // Once failed, the writer takes nothing more.
    EXPECT_FALSE(writer.AddPicture(*MakePicture(480, 272, Pattern(0))));
    EXPECT_FALSE(writer.Finish());
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, ReelWriterFailure,
    ::testing::Values(SinkFailureCase{"HeaderWrite", 4, false, "write: No space left on device"},
                      SinkFailureCase{"SecondFrame", 12 + 261120 + 100, false,
                                      "write: No space left on device"},
                      SinkFailureCase{"FinalFlush", SIZE_MAX, true, "flush: Input/output error"}),
    [](const ::testing::TestParamInfo<SinkFailureCase>& param) {
        return std::string(param.param.name);
    });

// Here the sink works and the picture is at fault. The failure is still final: Finish refuses
// although one good frame is stored, and the message names the reel.
TEST(ReelWriter, EmptyPictureStopsWithMessageInsteadOfAShortReel) {
    MemorySink::State state;
    ReelWriter writer(std::make_unique<MemorySink>(state), "a.vtl");
    ASSERT_TRUE(writer.Begin(2));
    ASSERT_TRUE(writer.AddPicture(*MakePicture(480, 272, Pattern(0))));
    VtImage empty(0);
    EXPECT_FALSE(writer.AddPicture(empty));
    EXPECT_FALSE(writer.Finish());
    EXPECT_TRUE(state.discarded);
    EXPECT_FALSE(state.committed);
    EXPECT_NE(writer.FailureText().find("a.vtl"), std::string::npos);
}

// The real file sink ----------------------------------------------------------

TEST(AtomicFileSink, TargetAppearsOnlyOnCommit) {
    TempDir dir;
    const auto target = dir / "a.vtl";
    std::string error;
    auto sink = AtomicFileSink::Open(target, error);
    ASSERT_TRUE(sink) << error;
    ASSERT_TRUE(sink->Append("abc", 3));
    EXPECT_FALSE(std::filesystem::exists(target));
    // Until the reel is complete its file has no name: nothing to leave behind.
    EXPECT_TRUE(dir.Entries().empty());
    EXPECT_TRUE(sink->TemporaryPath().empty());
    ASSERT_TRUE(sink->Commit());
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.vtl"});
}

TEST(AtomicFileSink, DroppedSinkLeavesTargetAndNoTemporary) {
    TempDir dir;
    const auto target = dir / "a.vtl";
    testing::WriteFile(target, {1, 2, 3});
    {
        // The inner block ends the sink's life without a Commit, as when a conversion is given up.
        // The six bytes appended must not reach the target.
        std::string error;
        auto sink = AtomicFileSink::Open(target, error);
        ASSERT_TRUE(sink) << error;
        ASSERT_TRUE(sink->Append("abcdef", 6));
    }
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.vtl"});
}

TEST(AtomicFileSink, ReplacedFileKeepsItsPermissions) {
    TempDir dir;
    const auto target = dir / "a.vtl";
    testing::WriteFile(target, {1});
    // The mode is set explicitly, so the result does not hang on the umask the test runs under
    // when it creates the file.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    std::string error;
    auto sink = AtomicFileSink::Open(target, error);
    // The order matters: a null sink stops the chain before it is used, and Commit runs only after
    // a good Append.
    ASSERT_TRUE(sink && sink->Append("x", 1) && sink->Commit());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A rename onto a link's path replaces the link itself, so the sink must put the new bytes at the
// file the link leads to.
TEST(AtomicFileSink, SymbolicLinkStaysALinkAndItsFileIsReplaced) {
    TempDir dir;
    const auto real = dir / "real.vtl";
    const auto link = dir / "link.vtl";
    testing::WriteFile(real, {1});
    std::filesystem::create_symlink(real, link);
    std::string error;
    auto sink = AtomicFileSink::Open(link, error);
    ASSERT_TRUE(sink && sink->Append("xy", 2) && sink->Commit());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(real), (std::vector<uint8_t>{'x', 'y'}));
}

TEST(AtomicFileSink, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(AtomicFileSink::Open(dir.path(), error));
    EXPECT_FALSE(error.empty());
    // Cleared so that the text checked below can not be left over from the directory.
    error.clear();
    // Replacing a device by renaming over it would destroy the device node.
    EXPECT_FALSE(AtomicFileSink::Open("/dev/null", error));
    EXPECT_EQ(error, "not a regular file");
}

// The names kept for the signal handler ---------------------------------------

// Threads registering at the same moment each get a slot of their own that
// holds their own name: a name copied into a slot another thread was about
// to claim would leave that thread's file behind on a signal. Long names keep
// the copies long, so that they overlap often.
TEST(TemporaryRegistry, ConcurrentRegistrationsKeepTheirOwnNames) {
    constexpr int kThreads = 3;
    constexpr int kRounds = 100000;
    std::atomic<int> wrong{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong, &ready] {
            // Names differ in both length and letter: 4000 times 'a', 4001 times 'b', 4002 times
            // 'c'. A mix of two names, or one with a wrong end, therefore fails the comparison.
            const std::string name = "/tmp/" + std::string(4000 + t, static_cast<char>('a' + t));
            // Each thread reports in and waits for the others, so that the rounds overlap instead
            // of running one thread after another.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kRounds && wrong.load() == 0; ++i) {
                const int slot = RegisterTemporary(name);
                // No slot at all counts as wrong too: each thread holds at most one, so three must
                // be free at once.
                if (slot < 0 || RegisteredTemporary(slot) != name) ++wrong;
                UnregisterTemporary(slot);
            }
        });
    }
    // All threads must end before the count is read, and before the atomics they hold by reference
    // go out of scope.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A name that does not fit is refused with -1 rather than cut, since a shortened name would point
// to another path. The registry still takes a short name afterwards, and a released slot reads as
// empty.
TEST(TemporaryRegistry, TooLongANameIsNotKept) {
    EXPECT_EQ(RegisterTemporary(std::string(5000, 'x')), -1);
    const int slot = RegisterTemporary("/tmp/a");
    ASSERT_GE(slot, 0);
    EXPECT_EQ(RegisteredTemporary(slot), "/tmp/a");
    UnregisterTemporary(slot);
    EXPECT_EQ(RegisteredTemporary(slot), "");
}

}  // namespace
}  // namespace vt
