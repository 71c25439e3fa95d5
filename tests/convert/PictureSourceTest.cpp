// A picture source reads the file it opened and nothing else: whatever happens
// to the path afterwards, the budget's header, the frame count, the picture and
// the frames all describe the same content.
#include "decode/PictureSource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "convert/Conversion.h"
#include "convert/FrameAnimation.h"
#include "convert/FrameOptions.h"
#include "convert/FrameRoad.h"
#include "convert/MemoryBudget.h"
#include "convert/PictureFiles.h"
#include "convert/ScriptedPort.h"
#include "image/VtImage.h"

namespace vt {
namespace {

using testing::Pattern;
using testing::TempDir;
using testing::WriteBmp;

// A failed open is reported with EXPECT because ASSERT returns without a value and so only
// compiles in void functions. The caller still receives the null pointer and has to stop on it
// before dereferencing.
std::unique_ptr<PictureSource> OpenSource(const std::filesystem::path& path) {
    std::string reason;
    std::unique_ptr<PictureSource> source = PictureSource::Open(path, reason);
    EXPECT_NE(source, nullptr) << path << ": " << reason;
    return source;
}

// The path is given another file once the source is open.
void ReplaceFile(const std::filesystem::path& path, const std::filesystem::path& with) {
    // Renaming moves the name onto another file and leaves the bytes of the opened one untouched.
    // Writing new content into the path instead would alter the very file the source has open, and
    // the tests would prove nothing.
    std::filesystem::rename(with, path);
}

TEST(PictureSource, HeaderAndPictureComeFromTheFileThatWasOpened) {
    TempDir dir;
    WriteBmp(dir / "p.bmp", 20, 10, Pattern(1));
    // Larger in both directions, 3072 pixels against 200, so reading the wrong file shows in the
    // sizes as well as in the estimate.
    WriteBmp(dir / "other.bmp", 64, 48, Pattern(2));
    std::unique_ptr<PictureSource> source = OpenSource(dir / "p.bmp");
    ASSERT_NE(source, nullptr);
    // Taken before the swap, as the value that the estimates made after it are compared with.
    const uint64_t need = EstimatePictureMemory(*source);
    ReplaceFile(dir / "p.bmp", dir / "other.bmp");

    const VtImage* header = source->Header();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->GetWidth(), 20);
    EXPECT_EQ(header->GetHeight(), 10);
    testing::ScriptedPort port;
    std::unique_ptr<VtImage> picture = LoadPicture(*source, port);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->GetWidth(), 20);
    EXPECT_EQ(picture->GetHeight(), 10);
    EXPECT_EQ(EstimatePictureMemory(*source), need);
    // The path itself now names the other picture.
    EXPECT_GT(EstimatePictureMemory(dir / "p.bmp"), need);
}

TEST(PictureSource, AnAnimationsCountAndFramesComeFromTheFileThatWasOpened) {
    TempDir dir;
    const std::filesystem::path gif = dir / "a.gif";
    // The test renames another file over this path, so it works on a copy and the shared fixture
    // stays intact.
    std::filesystem::copy_file(std::filesystem::path(VT_FIXTURE_DIR) / "gif" / "anim.gif", gif);
    WriteBmp(dir / "still.bmp", 8, 8, Pattern(3));
    std::unique_ptr<PictureSource> source = OpenSource(gif);
    ASSERT_NE(source, nullptr);
    testing::ScriptedPort port;
    // Decoded before the swap, so that afterwards only the frame count and the later frames still
    // depend on the source.
    std::unique_ptr<VtImage> picture = LoadPicture(*source, port);
    ASSERT_NE(picture, nullptr);
    ReplaceFile(gif, dir / "still.bmp");

    FrameOptions options;
    options.frames = FrameSelection::kAll;
    EXPECT_EQ(FramesToTake(kFormatGIF, *source, options), 2u);
    size_t frames = 0;
    std::string failure;
    // The callback drops each frame's bytes and counts the calls, which must match the number
    // FramesToTake announced.
    EXPECT_TRUE(MakeReelFrames(
        *picture, *source, options,
        [&frames](std::vector<uint8_t>&&) {
            ++frames;
            return true;
        },
        failure))
        << failure;
    EXPECT_EQ(frames, 2u);
}

TEST(PictureSource, APathThatIsNoRegularFileIsRefusedWithItsReason) {
    TempDir dir;
    std::string reason;
    // Both failures write to the same string, so the second check also shows that the earlier
    // reason is replaced, not added to.
    EXPECT_EQ(PictureSource::Open(dir.path(), reason), nullptr);
    EXPECT_EQ(reason, "is a folder");
    EXPECT_EQ(PictureSource::Open(dir / "missing.png", reason), nullptr);
    EXPECT_EQ(reason, "No such file or directory");
}

}  // namespace
}  // namespace vt
