// The Open command and the conversion run, driven through the user port by a
// scripted user.
#include "convert/Conversion.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "convert/PictureFiles.h"
#include "convert/ScriptedPort.h"
#include "decode/Loader.h"

namespace vt {
namespace {

using testing::MakePicture;
using testing::Pattern;
using testing::ReadFile;
using testing::Rgb;
using testing::ScriptedPort;
using testing::TempDir;
using testing::Uniform;
using Message = ScriptedPort::Message;

// Bytes in one stored frame: 480 × 272 pixels at two bytes each, 130560 × 2 = 261120. The expected
// reel sizes below are 12 header bytes plus a multiple of this.
constexpr size_t kFrame = 261120;

// Format codes ---------------------------------------------------------------

struct CodeCase {
    // Becomes the suffix of the generated test name, so it must be unique within the table and
    // made of letters, digits or underscores, as GoogleTest requires.
    const char* name;
    const char* path;
    uint32_t code;
};

class FormatCodeFromName : public ::testing::TestWithParam<CodeCase> {};

// Pins the code to the last three characters of the whole path rather than to a parsed extension,
// so the dot plays no part in the choice.
TEST_P(FormatCodeFromName, UsesLastThreeCharactersUpperCased) {
    EXPECT_EQ(FormatCodeForPath(GetParam().path), GetParam().code);
}

// The edge rows carry the rule: "photo.jpeg" ends in "peg", which matches no code and gives
// kFormatUnknown, while "picturepng" ends in "png" and counts as PNG without a dot. "ng" is
// shorter than three characters and must give unknown rather than read before the start of the
// string.
INSTANTIATE_TEST_SUITE_P(
    Names, FormatCodeFromName,
    ::testing::Values(CodeCase{"UpperJpg", "/p/photo.JPG", kFormatJPG},
                      CodeCase{"LowerJpg", "/p/photo.jpg", kFormatJPG},
                      CodeCase{"MixedJpg", "/p/photo.Jpg", kFormatJPG},
                      CodeCase{"JpegByContent", "/p/photo.jpeg", kFormatUnknown},
                      CodeCase{"Bmp", "a.bmp", kFormatBMP}, CodeCase{"Png", "a.PnG", kFormatPNG},
                      CodeCase{"TypedPcx", "scan.pcx", kFormatPCX},
                      CodeCase{"GifByContent", "anim.gif", kFormatUnknown},
                      CodeCase{"NoDotStillCounts", "picturepng", kFormatPNG},
                      CodeCase{"ShortPathWhole", "ng", kFormatUnknown},
                      CodeCase{"ExactlyThree", "bmp", kFormatBMP}),
    [](const ::testing::TestParamInfo<CodeCase>& param) { return std::string(param.param.name); });

// Reel file name rule --------------------------------------------------------

struct NameCase {
    const char* name;
    const char* chosen;
    const char* written;
};

class ReelName : public ::testing::TestWithParam<NameCase> {};

// The suffix is added to the full name and never replaces an extension, and the check for "vtl"
// ignores case while the name keeps its own spelling.
TEST_P(ReelName, AppendsDotVtlUnlessNameEndsInVtl) {
    EXPECT_EQ(ReelFileName(GetParam().chosen), std::filesystem::path(GetParam().written));
}

// "/r/intro.txt" becomes "/r/intro.txt.vtl", "/r/introvtl" stays as it is because its last three
// letters already match, and "tl" is too short to match and becomes "tl.vtl".
INSTANTIATE_TEST_SUITE_P(
    Names, ReelName,
    ::testing::Values(NameCase{"Lower", "/r/old.vtl", "/r/old.vtl"},
                      NameCase{"Upper", "/r/OLD.VTL", "/r/OLD.VTL"},
                      NameCase{"OtherExtension", "/r/intro.txt", "/r/intro.txt.vtl"},
                      NameCase{"VtlWithoutDot", "/r/introvtl", "/r/introvtl"},
                      NameCase{"NoExtension", "/r/reel", "/r/reel.vtl"},
                      NameCase{"ShorterThanThree", "tl", "tl.vtl"}),
    [](const ::testing::TestParamInfo<NameCase>& param) { return std::string(param.param.name); });

// The run --------------------------------------------------------------------

VtImageList ListOf(std::vector<std::unique_ptr<VtImage>> pictures) {
    VtImageList list;
    // The pictures are held by unique_ptr and can't be copied, so each one is moved and the list
    // becomes its owner. The order is kept, which matters because list order is frame order.
    for (auto& p : pictures) list.push_back(std::move(p));
    return list;
}

TEST(RunConversion, EmptyListGivesTheTwelveHeaderBytes) {
    TempDir dir;
    ScriptedPort port;
    port.saveChoice = dir / "empty.vtl";
    VtImageList images;
    EXPECT_TRUE(RunConversion(images, port));
    // An empty list is still a valid run: the file is made, holds the header alone and no frame
    // follows it.
    EXPECT_EQ(ReadFile(dir / "empty.vtl"),
              (std::vector<uint8_t>{0x0C, 0, 0, 0, 0x90, 0x67, 0x34, 0x31, 0, 0, 0, 0}));
    EXPECT_TRUE(port.messages.empty());
    EXPECT_EQ(port.saveAsked, 1);
}

TEST(RunConversion, ThreePicturesOfAnySizeGiveThreeDisplayFrames) {
    TempDir dir;
    ScriptedPort port;
    port.saveChoice = dir / "three.vtl";
    std::vector<std::unique_ptr<VtImage>> pictures;
    // The three sizes cover a picture smaller than the frame, one that already fits exactly and
    // one larger than it.
    pictures.push_back(MakePicture(17, 9, Pattern(0)));
    pictures.push_back(MakePicture(480, 272, Pattern(1)));
    pictures.push_back(MakePicture(1000, 600, Pattern(2)));
    VtImageList images = ListOf(std::move(pictures));
    ASSERT_TRUE(RunConversion(images, port));
    const auto reel = ReadFile(dir / "three.vtl");
    // 12 + 3 × 261120 = 783372, so the source sizes have no effect on the length of the reel.
    EXPECT_EQ(reel.size(), 783372u);
    EXPECT_EQ(std::vector<uint8_t>(reel.begin(), reel.begin() + 12), ReelHeaderBytes(3));
    // The list keeps the scaled pictures.
    ASSERT_EQ(images.size(), 3u);
    for (const auto& image : images) {
        EXPECT_EQ(image->GetWidth(), 480);
        EXPECT_EQ(image->GetHeight(), 272);
    }
    EXPECT_TRUE(port.messages.empty());
}

TEST(RunConversion, FirstPixelIsTopLeftAndLastIsBottomRight) {
    TempDir dir;
    ScriptedPort port;
    port.saveChoice = dir / "corners.vtl";
    VtImageList images;
    // Two marked corners on a grey ground catch a flipped or mirrored frame: an upside-down one
    // would put grey in both the first and the last pixel.
    images.push_back(MakePicture(480, 272, [](int32_t x, int32_t y) {
        if (x == 0 && y == 0) return Rgb{255, 0, 0};
        if (x == 479 && y == 271) return Rgb{0, 0, 255};
        return Rgb{128, 128, 128};
    }));
    ASSERT_TRUE(RunConversion(images, port));
    const auto reel = ReadFile(dir / "corners.vtl");
    ASSERT_EQ(reel.size(), 12 + kFrame);
    // Pixels are 16-bit values with 5 red, 6 green and 5 blue bits, low byte first. Pure red is 31
    // << 11 = 0xF800, stored as 00 F8; pure blue is 0x001F, stored as 1F 00.
    EXPECT_EQ(reel[12], 0x00);
    EXPECT_EQ(reel[13], 0xF8);
    EXPECT_EQ(reel[reel.size() - 2], 0x1F);
    EXPECT_EQ(reel[reel.size() - 1], 0x00);
    // Grey 128 gives 128 >> 3 = 16 for red and blue and 128 >> 2 = 32 for green: 0x8000 + 0x0400 +
    // 0x0010 = 0x8410.
    EXPECT_EQ(testing::FrameValueAt(reel, 0, 1, 0), 0x8410);
}

TEST(RunConversion, CancelledSaveWritesNothingAndKeepsScaledPictures) {
    // saveChoice is left unset, which the scripted user plays as a cancelled save dialog.
    ScriptedPort port;
    VtImageList images;
    images.push_back(MakePicture(20, 10, Pattern(0)));
    EXPECT_FALSE(RunConversion(images, port));
    EXPECT_TRUE(port.messages.empty());
    // The 20 × 10 picture is already 480 wide, so the scaling in the list does not depend on a
    // reel being written.
    EXPECT_EQ(images.at(0)->GetWidth(), 480);
}

TEST(RunConversion, SecondRunOverTheSamePicturesWritesTheSameFrames) {
    TempDir dir;
    ScriptedPort port;
    VtImageList images;
    images.push_back(MakePicture(33, 70, Pattern(3)));
    images.push_back(MakePicture(900, 500, Pattern(4)));
    port.saveChoice = dir / "first.vtl";
    OpenPictures(images, port);  // cancelled Open: the run uses the list as it is
    // The second run starts from pictures the first one already scaled to 480 × 272, so equal
    // files show that a repeated run does not degrade them. A separate name keeps both results for
    // the comparison.
    port.saveChoice = dir / "second.vtl";
    OpenPictures(images, port);
    EXPECT_EQ(port.openAsked, 2);
    const auto first = ReadFile(dir / "first.vtl");
    EXPECT_EQ(first.size(), 12 + 2 * kFrame);
    EXPECT_EQ(first, ReadFile(dir / "second.vtl"));
}

TEST(WriteReel, PictureWithoutFrameStopsWithMessageAndLeavesTargetAsItWas) {
    TempDir dir;
    const auto target = dir / "a.vtl";
    testing::WriteFile(target, {7, 7, 7});
    ScriptedPort port;
    port.saveChoice = target;
    // The file is chosen and the reel written in two direct calls, so the picture without pixels
    // reaches WriteReel without going through RunConversion. The target exists, so this also
    // relies on the port agreeing to replace it.
    auto writer = ChooseReelFile(port);
    ASSERT_TRUE(writer);
    VtImageList images;
    // A good picture comes first so that the failure strikes after a frame could already have been
    // written.
    images.push_back(MakePicture(480, 272, Pattern(0)));
    images.push_back(std::make_unique<VtImage>(0));  // no pixels: no frame to be had
    images.push_back(MakePicture(480, 272, Pattern(1)));
    EXPECT_FALSE(WriteReel(images, *writer, port));
    ASSERT_EQ(port.messages.size(), 1u);
    EXPECT_EQ(port.messages[0].caption, "Save Error");
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // reason after the colon is left open, and the text is printed if the test fails.
    EXPECT_EQ(port.messages[0].text.rfind("Can not write file " + target.string() + ": ", 0), 0u)
        << port.messages[0].text;
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{7, 7, 7}));
    // The writer is still in scope here, so leftovers of the failed write must be gone from the
    // folder by the time WriteReel returns, not just when the writer is destroyed.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.vtl"});
}

// Choosing the reel file ---------------------------------------------------------

TEST(ChooseReelFile, NameEndingInVtlWithoutDotIsUsedAsItIs) {
    TempDir dir;
    ScriptedPort port;
    port.saveChoice = dir / "introvtl";
    VtImageList images;
    images.push_back(MakePicture(8, 8, Pattern(0)));
    ASSERT_TRUE(RunConversion(images, port));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"introvtl"});
    EXPECT_EQ(ReadFile(dir / "introvtl").size(), 12 + kFrame);
}

TEST(ChooseReelFile, OtherNameGetsDotVtlBesideTheChosenFile) {
    TempDir dir;
    testing::WriteFile(dir / "intro.txt", {'t', 'x', 't'});
    ScriptedPort port;
    port.saveChoice = dir / "intro.txt";
    VtImageList images;
    ASSERT_TRUE(RunConversion(images, port));
    // The comparison depends on order, so Entries has to list the names sorted.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"intro.txt", "intro.txt.vtl"}));
    EXPECT_EQ(ReadFile(dir / "intro.txt"), (std::vector<uint8_t>{'t', 'x', 't'}));
    EXPECT_EQ(ReadFile(dir / "intro.txt.vtl").size(), 12u);
    // Only the file that is actually written is asked about.
    EXPECT_TRUE(port.replaceQuestions.empty());
}

TEST(ChooseReelFile, ExistingReelIsReplacedAfterConfirmation) {
    TempDir dir;
    testing::WriteFile(dir / "OLD.VTL", std::vector<uint8_t>(1000, 0xAB));
    ScriptedPort port;
    port.saveChoice = dir / "OLD.VTL";
    VtImageList images;
    images.push_back(MakePicture(480, 272, Uniform({255, 255, 255})));
    ASSERT_TRUE(RunConversion(images, port));
    // One question is expected, and it names the path that will be written. The upper-case ending
    // already counts as "vtl", so no second suffix appears.
    EXPECT_EQ(port.replaceQuestions, std::vector<std::filesystem::path>{dir / "OLD.VTL"});
    const auto reel = ReadFile(dir / "OLD.VTL");
    // The old 1000 bytes must be gone completely: the new length is exactly 12 + 261120 = 261132.
    ASSERT_EQ(reel.size(), 12 + kFrame);
    EXPECT_EQ(testing::FrameValueAt(reel, 0, 5, 5), 0xFFFF);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"OLD.VTL"});
}

TEST(ChooseReelFile, DeclinedReplaceKeepsTheFileAndSaysNothing) {
    TempDir dir;
    testing::WriteFile(dir / "old.vtl", {1, 2, 3});
    ScriptedPort port;
    port.saveChoice = dir / "old";  // becomes old.vtl, which exists
    port.replaceAnswer = false;
    VtImageList images;
    EXPECT_FALSE(RunConversion(images, port));
    // The question is about the name after the suffix was added, not about the "old" the user
    // chose.
    EXPECT_EQ(port.replaceQuestions, std::vector<std::filesystem::path>{dir / "old.vtl"});
    EXPECT_EQ(ReadFile(dir / "old.vtl"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(port.messages.empty());
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"old.vtl"});
}

struct UnwritableCase {
    const char* name;
    // Makes the folder inside dir; gives the chosen path.
    std::filesystem::path (*make)(const TempDir& dir);
    // True where the case rests on permission bits, which root bypasses; the file could then be
    // created and the expected failure would not happen.
    bool needsNonRoot;
};

class UnwritableFolder : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableFolder, SaysCanNotOpenFileAndWritesNothing) {
    if (GetParam().needsNonRoot && ::geteuid() == 0) {
        GTEST_SKIP() << "folder permissions do not bind the superuser";
    }
    TempDir dir;
    const std::filesystem::path chosen = GetParam().make(dir);
    // Taken after make has run, because some cases create entries of their own; the later
    // comparison then shows just what the run changed.
    const auto before = dir.Entries();
    ScriptedPort port;
    port.saveChoice = chosen;
    VtImageList images;
    images.push_back(MakePicture(10, 10, Pattern(0)));
    EXPECT_FALSE(RunConversion(images, port));
    ASSERT_EQ(port.messages.size(), 1u);
    // The chosen paths all end in "vtl", so the name in the message equals the chosen one. A
    // failure to open has its own wording, distinct from the "Can not write file" of a later write
    // error.
    EXPECT_EQ(port.messages[0], (Message{"Can not open file " + chosen.string(), "Save Error"}));
    EXPECT_EQ(dir.Entries(), before);
    EXPECT_EQ(images.at(0)->GetWidth(), 480);  // the scaled pictures stay
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnwritableFolder,
    ::testing::Values(
        UnwritableCase{"MissingFolder", [](const TempDir& d) { return d / "gone" / "a.vtl"; },
                       false},
        UnwritableCase{"FolderIsAFile",
                       [](const TempDir& d) {
                           // A plain file stands where the path needs a folder, so nothing can be
                           // created beneath it.
                           testing::WriteFile(d / "plain", {0});
                           return d / "plain" / "a.vtl";
                       },
                       false},
        UnwritableCase{"SystemFolder",
                       [](const TempDir&) { return std::filesystem::path("/proc/a.vtl"); }, false},
        UnwritableCase{"ReadOnlyFolder",
                       [](const TempDir& d) {
                           std::filesystem::create_directory(d / "ro");
                           // Read and execute without write lets the owner list and enter the
                           // folder but not create a file in it.
                           std::filesystem::permissions(d / "ro",
                                                        std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
                           return d / "ro" / "a.vtl";
                       },
                       true}),
    [](const ::testing::TestParamInfo<UnwritableCase>& param) {
        return std::string(param.param.name);
    });

// Limits the size of files this process may write while alive.
class FileSizeLimit {
  public:
    // A write past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring the
    // signal makes the write fail with EFBIG instead, so that has to be in place before the limit
    // drops. Both settings apply to the whole process, so objects of this class should live
    // briefly.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        // Only the soft limit is lowered. The hard limit stays, so an unprivileged process may
        // raise the soft one again in the destructor.
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    // Undone in reverse order: the limit goes back first, while the signal is still ignored, and
    // then the earlier handler returns.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST(RunConversion, FailingWriteLeavesTargetUntouchedAndTellsWhy) {
    TempDir dir;
    const auto target = dir / "keep.vtl";
    const std::vector<uint8_t> old(5000, 0x5A);
    testing::WriteFile(target, old);
    ScriptedPort port;
    port.saveChoice = target;
    VtImageList images;
    for (int i = 0; i < 3; ++i) images.push_back(MakePicture(480, 272, Pattern(i)));
    // Declared outside the block so that the limit is lifted before the checks run and cannot
    // affect them.
    bool ok;
    {
        // The header and one frame take 261132 bytes and two frames would take 522252, so 300000
        // is crossed inside the second frame, well after writing has begun.
        FileSizeLimit limit(300000);  // room for the header and one frame
        ok = RunConversion(images, port);
    }
    EXPECT_FALSE(ok);
    ASSERT_EQ(port.messages.size(), 1u);
    // The tail is the failed step followed by the system's text for EFBIG, so the expected string
    // depends on the C library's wording.
    EXPECT_EQ(port.messages[0],
              (Message{"Can not write file " + target.string() + ": write: File too large",
                       "Save Error"}));
    // The old 5000 bytes survive although part of a new reel was written, so the new data must not
    // go into the target before it is complete.
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep.vtl"});
}

// The Open command with picture files ----------------------------------------------

TEST(OpenPictures, FailedPictureInTheMiddleIsToldAndLeftOut) {
    TempDir dir;
    testing::WriteBmp(dir / "a.bmp", 480, 272, Uniform({255, 0, 0}));
    // Named as a BMP but holding nine bytes of plain text, so the decoder has to reject the
    // content.
    testing::WriteFile(dir / "b.bmp", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
    testing::WriteBmp(dir / "c.bmp", 480, 272, Uniform({0, 0, 255}));
    ScriptedPort port;
    port.openChoice =
        std::vector<std::filesystem::path>{dir / "a.bmp", dir / "b.bmp", dir / "c.bmp"};
    port.saveChoice = dir / "out.vtl";
    VtImageList images;
    images.push_back(MakePicture(5, 5, Pattern(9)));  // gone after a confirmed Open
    OpenPictures(images, port);
    ASSERT_EQ(port.messages.size(), 1u);
    EXPECT_EQ(port.messages[0], (Message{"Failed to load " + (dir / "b.bmp").string(), "FAILURE"}));
    // Two of the three chosen files remain, and the picture that was in the list before has been
    // replaced rather than added to.
    ASSERT_EQ(images.size(), 2u);
    const auto reel = ReadFile(dir / "out.vtl");
    ASSERT_EQ(reel.size(), 12 + 2 * kFrame);
    EXPECT_EQ(std::vector<uint8_t>(reel.begin(), reel.begin() + 12), ReelHeaderBytes(2));
    EXPECT_EQ(testing::FrameValueAt(reel, 0, 100, 100), 0xF800);
    // Blue from c.bmp is frame 1: the failed file leaves no gap, the order of choice holds, and
    // the header counts the two loaded pictures.
    EXPECT_EQ(testing::FrameValueAt(reel, 1, 100, 100), 0x001F);
}

TEST(OpenPictures, EveryFileFailingEmptiesTheListAndStillWritesAnEmptyReel) {
    TempDir dir;
    ScriptedPort port;
    // Neither file is created, so both loads fail on a missing file.
    port.openChoice = std::vector<std::filesystem::path>{dir / "x.jpg", dir / "y.png"};
    port.saveChoice = dir / "out";
    VtImageList images;
    images.push_back(MakePicture(5, 5, Pattern(9)));
    OpenPictures(images, port);
    EXPECT_TRUE(images.empty());
    // One message per failed file, in the order chosen; a failure does not stop the files after it
    // from being tried.
    EXPECT_EQ(port.messages,
              (std::vector<Message>{{"Failed to load " + (dir / "x.jpg").string(), "FAILURE"},
                                    {"Failed to load " + (dir / "y.png").string(), "FAILURE"}}));
    EXPECT_EQ(ReadFile(dir / "out.vtl").size(), 12u);
}

TEST(OpenPictures, CancelOnFirstOpenStillAsksForTheReel) {
    ScriptedPort port;
    VtImageList images;
    // Both choices are unset, so the open and the save dialog are cancelled in turn. A cancelled
    // Open does not end the command, and neither cancel is reported.
    OpenPictures(images, port);
    EXPECT_EQ(port.openAsked, 1);
    EXPECT_EQ(port.saveAsked, 1);
    EXPECT_TRUE(port.messages.empty());
}

TEST(LoadPicture, LoadsByExtensionAndByContent) {
    TempDir dir;
    // A BMP named as a JPEG still loads: its decoder is then chosen by content.
    testing::WriteBmp(dir / "photo.JPG", 4, 3, Pattern(0));
    ScriptedPort port;
    auto image = LoadPicture(dir / "photo.JPG", port);
    ASSERT_TRUE(image);
    // The picture keeps the file's own width of 4, since scaling to the frame size belongs to the
    // run and not to loading.
    EXPECT_EQ(image->GetWidth(), 4);
    EXPECT_TRUE(port.messages.empty());
}

}  // namespace
}  // namespace vt
