// A strict run: an input taken with damage (a file that ends early, an
// animation that ends early, a reel shorter than its count) fails like one
// that does not load, its frames are taken back from the reel, and the reel is
// the one the other inputs alone give. Without it the same input is taken with
// a warning.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "convert/Conversion.h"
#include "convert/PictureFiles.h"
#include "convert/ReelStream.h"
#include "support/JpegWriter.h"

namespace vt {
namespace {

using testing::Pattern;
using testing::ReadFile;
using testing::TempDir;

constexpr size_t kFrame = 261120;

// Keeps what the user is told, one line each.
class TellingPort final : public UserPort {
  public:
    std::vector<std::string> told;
    std::optional<std::vector<std::filesystem::path>> ChoosePicturesToOpen() override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> ChooseSaveFile() override { return std::nullopt; }
    bool ConfirmReplace(const std::filesystem::path&) override { return true; }
    void ShowMessage(const std::string& text, const std::string&) override {
        told.push_back("message: " + text);
    }
    void ShowLoadFailure(const std::filesystem::path& path, const std::string& reason) override {
        told.push_back("failed " + path.filename().string() + ": " + reason);
    }
    void ShowWarning(const std::filesystem::path& path, const Warning& warning) override {
        told.push_back(std::string(warning.kind == WarningKind::kDamage ? "damage " : "note ") +
                       path.filename().string() + ": " + warning.text);
    }
};

int AppendGif(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// An animation of `frames` full-screen images of 64 x 40, each of its own
// colour.
std::vector<uint8_t> AnimationBytes(int frames) {
    constexpr int kW = 64, kH = 40;
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendGif, &error);
    EGifSetGifVersion(gif, true);
    const GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* table = GifMakeMapObject(4, colours);
    EGifPutScreenDesc(gif, kW, kH, 2, 0, table);
    std::vector<GifPixelType> line(kW);
    for (int i = 0; i < frames; ++i) {
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
        EGifPutImageDesc(gif, 0, 0, kW, kH, false, nullptr);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) line[x] = static_cast<GifPixelType>((x + y + i) % 4);
            EGifPutLine(gif, line.data(), kW);
        }
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(table);
    return out;
}

std::vector<uint8_t> JpegOf(int width, int height) {
    testing::JpegSettings s;
    s.width = width;
    s.height = height;
    return testing::JpegBytes(s, [width](int y, uint8_t* row) {
        for (int i = 0; i < 3 * width; ++i) row[i] = static_cast<uint8_t>((i * 7 + y * 13) % 251);
    });
}

std::vector<uint8_t> FirstPart(std::vector<uint8_t> bytes, size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// A reel whose header counts one frame more than it holds.
std::vector<uint8_t> ShortReelBytes(uint32_t holds) {
    std::vector<uint8_t> reel = ReelHeaderBytes(holds + 1);
    for (uint32_t k = 0; k < holds; ++k) {
        reel.insert(reel.end(), kFrame, static_cast<uint8_t>(0x40 + k));
    }
    return reel;
}

struct DamageCase {
    const char* name;
    const char* file;
    std::function<std::vector<uint8_t>()> bytes;
    bool allFrames;      // --frames all
    size_t laxFrames;    // the frames it gives without strict
    const char* damage;  // begins the reason it fails under strict
};

struct StrictCase {
    DamageCase input;
    unsigned jobs;
};

void PrintTo(const StrictCase& c, std::ostream* os) {
    *os << c.input.name << ", " << c.jobs << " jobs";
}

class StrictRun : public ::testing::TestWithParam<StrictCase> {};

// The damaged input comes first, so that its frames are written to the reel
// as they are made (it is at the reel's head from the start) and must be taken
// back from the file.
TEST_P(StrictRun, DamageFailsTheInputAndTakesBackItsFrames) {
    const DamageCase& c = GetParam().input;
    TempDir dir;
    const auto damaged = dir / c.file;
    testing::WriteFile(damaged, c.bytes());
    const auto good = dir / "good.bmp";
    testing::WriteBmp(good, 64, 40, Pattern(3));

    const auto run = [&](const std::vector<std::filesystem::path>& pictures, bool strict,
                         const std::filesystem::path& reel, TellingPort& port) {
        std::vector<RoadInput> inputs;
        for (const auto& p : pictures) {
            RoadInput input;
            input.path = p;
            input.kind =
                p.extension() == ".vtl" ? RoadInput::Kind::kReel : RoadInput::Kind::kPicture;
            inputs.push_back(input);
        }
        std::string error;
        auto sink = AtomicFileSink::Open(reel, error);
        EXPECT_TRUE(sink) << error;
        ReelWriter writer(std::move(sink), reel);
        StreamOptions options;
        options.jobs = GetParam().jobs;
        options.strict = strict;
        if (c.allFrames) options.frame.frames = FrameSelection::kAll;
        return StreamInputs(inputs, writer, port, options);
    };

    TellingPort alonePort;
    const StreamResult alone = run({good}, false, dir / "alone.vtl", alonePort);
    ASSERT_TRUE(alone.written);

    TellingPort laxPort;
    const StreamResult lax = run({damaged, good}, false, dir / "lax.vtl", laxPort);
    EXPECT_TRUE(lax.written);
    EXPECT_EQ(lax.failed, 0u);
    EXPECT_EQ(lax.frames, c.laxFrames + 1);
    EXPECT_EQ(ReadFile(dir / "lax.vtl").size(), 12 + (c.laxFrames + 1) * kFrame);
    ASSERT_FALSE(laxPort.told.empty());
    EXPECT_EQ(laxPort.told[0].rfind("damage " + std::string(c.file) + ": " + c.damage, 0), 0u)
        << laxPort.told[0];

    TellingPort strictPort;
    const StreamResult strict = run({damaged, good}, true, dir / "strict.vtl", strictPort);
    EXPECT_TRUE(strict.written);
    EXPECT_EQ(strict.failed, 1u);
    EXPECT_EQ(strict.loaded, 1u);
    EXPECT_EQ(strict.frames, 1u);
    EXPECT_EQ(ReadFile(dir / "strict.vtl"), ReadFile(dir / "alone.vtl"));
    ASSERT_EQ(strictPort.told.size(), 1u);
    EXPECT_EQ(strictPort.told[0].rfind("failed " + std::string(c.file) + ": " + c.damage, 0), 0u)
        << strictPort.told[0];
}

std::vector<StrictCase> StrictCases() {
    const std::vector<DamageCase> inputs = {
        // Scaled from its rows as they are decoded.
        {"JpegEndsEarlyReadByRows", "cut.jpg", [] { return FirstPart(JpegOf(960, 544), 9000); },
         false, 1, "Premature end of JPEG file"},
        // Already of the frame's size: decoded whole.
        {"JpegEndsEarlyDecodedWhole", "cut.jpg", [] { return FirstPart(JpegOf(480, 272), 6000); },
         false, 1, "Premature end of JPEG file"},
        // Five whole frames of six, then the file ends.
        {"AnimationEndsEarly", "cut.gif",
         [] {
             std::vector<uint8_t> gif = AnimationBytes(6);
             return FirstPart(gif, gif.size() - 40);
         },
         true, 5, "the animation ends early, after 5 frames"},
        {"ReelShorterThanItsCount", "short.vtl", [] { return ShortReelBytes(2); }, false, 2,
         "damaged reel: file shorter than its frame count says"},
    };
    std::vector<StrictCase> cases;
    for (const DamageCase& input : inputs) {
        for (unsigned jobs : {1u, 3u}) cases.push_back({input, jobs});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Damage, StrictRun, ::testing::ValuesIn(StrictCases()),
                         [](const ::testing::TestParamInfo<StrictCase>& p) {
                             return std::string(p.param.input.name) + "Jobs" +
                                    std::to_string(p.param.jobs);
                         });

// Notes (frames left out by a limit) never fail an input, strict or not.
TEST(StrictRun, NotesDoNotFailAnInput) {
    TempDir dir;
    const auto gif = dir / "long.gif";
    testing::WriteFile(gif, AnimationBytes(4));
    std::string error;
    auto sink = AtomicFileSink::Open(dir / "r.vtl", error);
    ASSERT_TRUE(sink) << error;
    ReelWriter writer(std::move(sink), dir / "r.vtl");
    TellingPort port;
    StreamOptions options;
    options.strict = true;
    options.frame.frames = FrameSelection::kAll;
    options.frame.maxFrameWork = 2 * 64 * 40;  // two frames' screens
    RoadInput input;
    input.path = gif;
    const StreamResult result = StreamInputs({input}, writer, port, options);
    EXPECT_TRUE(result.written);
    EXPECT_EQ(result.failed, 0u);
    EXPECT_EQ(result.frames, 2u);
    ASSERT_EQ(port.told.size(), 1u);
    EXPECT_EQ(port.told[0].rfind("note long.gif: takes 2 of its 4 frames", 0), 0u) << port.told[0];
}

}  // namespace
}  // namespace vt
