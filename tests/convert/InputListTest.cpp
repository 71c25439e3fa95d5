// What folders and lists of names stand for: natural name order, the walk of
// folders (links, loops, entries that are no picture or no regular file) and
// the reading of lists, with their bounds.
#include "convert/InputList.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "convert/PictureFiles.h"
#include "decode/MinimalDng.h"

namespace vt {
namespace {

using vt::testing::Pattern;
using vt::testing::TempDir;

// Two names in their expected order. They must differ in the ordering, since the test also demands
// that the reverse comparison is false.
struct OrderCase {
    const char* name;
    const char* before;
    const char* after;
};

class NaturalOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(NaturalOrder, PutsTheFirstNameBeforeTheSecond) {
    const OrderCase& c = GetParam();
    EXPECT_TRUE(NaturalLess(c.before, c.after));
    // Checking both directions catches a comparison that calls the two names equal as well as one
    // that is not a strict order, which sorting relies on.
    EXPECT_FALSE(NaturalLess(c.after, c.before));
    EXPECT_EQ(NaturalCompare(c.before, c.before), 0);
}

// Digit runs compare by value, so 2 comes before 10 although the byte '1' is below '2'. Names
// equal in that sense are told apart by their bytes: "img02" comes before "img2" because '0' is
// below '2', and "IMG1" before "img1" because 'I' is below 'i'. The long runs fit no built-in
// integer, so they can not be converted to one. The last case needs bytes compared as unsigned: as
// a signed char 0xC3 is -61 and would sort before 'z'.
INSTANTIATE_TEST_SUITE_P(
    Names, NaturalOrder,
    ::testing::Values(OrderCase{"NumbersByValue", "img2.png", "img10.png"},
                      OrderCase{"NumbersByValueWhateverTheCase", "IMG2.png", "img10.png"},
                      OrderCase{"ThreeDigitsAfterTwo", "x99", "x100"},
                      OrderCase{"LettersCaseBlind", "apple.png", "Banana.png"},
                      OrderCase{"CaseTieByBytes", "IMG1.png", "img1.png"},
                      OrderCase{"LeadingZerosTieByBytes", "img02.png", "img2.png"},
                      OrderCase{"LeadingZerosDoNotCount", "img002.png", "img3.png"},
                      OrderCase{"ShorterFirst", "a", "a1"},
                      OrderCase{"DigitBeforeLetter", "1a", "a1"},
                      OrderCase{"DotBeforeLetter", "img2.png", "img2a.png"},
                      OrderCase{"NumberRunsLongerThanAnyInteger", "a99999999999999999999999999",
                                "a100000000000000000000000000"},
                      OrderCase{"SecondNumberDecides", "v1.2.png", "v1.10.png"},
                      OrderCase{"BytesAboveAsciiByValue", "z", "\xC3\xA9"}),
    [](const ::testing::TestParamInfo<OrderCase>& p) { return std::string(p.param.name); });

// Makes a folder entry of each kind the walk meets.
void MakeFifo(const std::filesystem::path& p) {
    // A fatal assertion needs a function that returns void. It leaves only this helper, so the
    // calling test goes on after a failure here.
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
}

// Gives the paths relative to the base, in the order received, so expectations do not depend on
// where the temporary folder lies. The comparison is on the path text alone, so a link's own name
// stays visible instead of the name of what it leads to.
std::vector<std::string> Names(const std::vector<std::filesystem::path>& files,
                               const std::filesystem::path& base) {
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.lexically_relative(base).string());
    return names;
}

// Takes the inputs by value so that a test can pass a braced list, and passes on the default
// options when none are given.
ExpandedInputs Expand(std::vector<InputRequest> inputs, ExpandOptions options = {}) {
    return ExpandInputs(inputs, options);
}

// Asks for a path as if it had been named directly; whether it is a file or a folder is left to
// the expansion.
InputRequest Name(const std::filesystem::path& p) {
    return {InputRequest::Kind::kName, p.string()};
}

TEST(FolderInput, GivesItsPicturesInNaturalOrderAndCountsTheRest) {
    TempDir dir;
    const auto d = dir / "shots";
    std::filesystem::create_directories(d / "later");
    testing::WriteBmp(d / "img10.bmp", 8, 8, Pattern(1));
    testing::WriteBmp(d / "img2.bmp", 8, 8, Pattern(2));
    testing::WriteBmp(d / "IMG1.BMP", 8, 8, Pattern(3));
    // A picture is known by its content too, whatever its name.
    testing::WriteBmp(d / "scan", 8, 8, Pattern(4));
    testing::WriteFile(d / "notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    testing::WriteFile(d / "empty", {});
    // The name ends like a picture's, but a pipe must be ruled out by its type: opening one for
    // reading normally waits until a writer comes.
    MakeFifo(d / "pipe.png");
    std::filesystem::create_symlink(dir / "nowhere.png", d / "dangling.png");
    testing::WriteBmp(d / "later" / "x.bmp", 8, 8, Pattern(5));

    const ExpandedInputs r = Expand({Name(d)});
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.sources.size(), 1u);
    EXPECT_EQ(r.sources[0].kind, InputSource::Kind::kFolder);
    // The order ignores case and goes by number, 1, 2, 10, with "scan" after the "img" names.
    // x.bmp is missing because the folder "later" is not entered without recursion.
    EXPECT_EQ(Names(r.sources[0].Paths(), d),
              (std::vector<std::string>{"IMG1.BMP", "img2.bmp", "img10.bmp", "scan"}));
    // The two that are not pictures are notes.txt and the empty file. The two that are not regular
    // are the pipe and the link whose target does not exist, both in spite of their .png endings.
    EXPECT_EQ(r.skipped.notPictures, 2u);
    EXPECT_EQ(r.skipped.notRegular, 2u);
    EXPECT_EQ(r.skipped.subFolders, 1u);
    EXPECT_EQ(r.skipped.readTwice, 0u);
    const std::vector<std::string> lines = DescribeSkips(r.skipped);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "2 files skipped: not pictures"), lines.end());
}

// The reel being written is left out of a folder under every name it has
// there: its own, another hard link's, a symbolic link's. Other reels and a
// link to a folder (without recursion) are what they always were.
TEST(FolderInput, LeavesOutTheReelBeingWrittenUnderEveryName) {
    TempDir dir;
    const auto d = dir / "shots";
    std::filesystem::create_directories(d / "sub");
    testing::WriteFile(d / "out.vtl", {1});
    std::filesystem::create_hard_link(d / "out.vtl", d / "copy.vtl");
    std::filesystem::create_hard_link(d / "out.vtl", d / "copy-named.bin");
    std::filesystem::create_symlink(d / "out.vtl", d / "link.vtl");
    testing::WriteFile(d / "other.vtl", {1});
    std::filesystem::create_directory_symlink(d / "sub", d / "to-sub");
    ExpandOptions options;
    // Only this one name is given as the target. The other three names have to be recognised as
    // the same file, since their spelling does not tell.
    options.target = d / "out.vtl";
    const ExpandedInputs r = Expand({Name(d)}, options);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.sources.size(), 1u);
    EXPECT_EQ(Names(r.sources[0].Paths(), d), std::vector<std::string>{"other.vtl"});
    // out.vtl, copy.vtl, copy-named.bin and link.vtl. The .bin name counts here too, so the target
    // is recognised whatever a name's ending says.
    EXPECT_EQ(r.skipped.target, 4u);
    // The folder "sub" and the link to it each count, because a link to a folder is treated as a
    // folder.
    EXPECT_EQ(r.skipped.subFolders, 2u);
}

// A file whose name and first bytes say nothing is a picture when the camera
// raw decoder identifies it, small (identified from its bytes in memory) or
// large (from the file) alike.
TEST(FolderInput, KnowsCameraRawFilesWithoutANameEndingSmallOrLarge) {
    TempDir dir;
    const auto d = dir / "raw";
    std::filesystem::create_directories(d);
    testing::WriteFile(d / "small-shot", testing_dng::MakeDng(16, 16, 20000, 30000, 10000));
    testing::WriteFile(d / "large-shot", testing_dng::MakeDng(256, 256, 20000, 30000, 10000));
    // Guards the premise of the test: were this file not over 64 KiB, it might be identified in
    // the same way as the small one, and the second way would go untested.
    ASSERT_GT(std::filesystem::file_size(d / "large-shot"), 64u * 1024);
    // Texts of 1000 and 100000 bytes lie on either side of 64 KiB (65536 bytes), so both ways of
    // identifying also have to turn a file down.
    testing::WriteFile(d / "small-text", std::vector<uint8_t>(1000, 'a'));
    testing::WriteFile(d / "large-text", std::vector<uint8_t>(100'000, 'a'));
    const ExpandedInputs r = Expand({Name(d)});
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.sources.size(), 1u);
    EXPECT_EQ(Names(r.sources[0].Paths(), d),
              (std::vector<std::string>{"large-shot", "small-shot"}));
    EXPECT_EQ(r.skipped.notPictures, 2u);
}

TEST(FolderInput, NamedFilesStandForThemselvesWhateverTheyHold) {
    TempDir dir;
    testing::WriteFile(dir / "notes.txt", {'h', 'i'});
    // Neither name is checked here: the text file is not tested for being a picture and the
    // missing file is no error. Such failures are left to whatever loads the inputs.
    const ExpandedInputs r = Expand({Name(dir / "notes.txt"), Name(dir / "missing.png")});
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.sources.size(), 2u);
    EXPECT_EQ(r.sources[0].kind, InputSource::Kind::kFile);
    EXPECT_EQ(r.sources[0].Paths(), std::vector<std::filesystem::path>{dir / "notes.txt"});
    EXPECT_EQ(r.sources[1].Paths(), std::vector<std::filesystem::path>{dir / "missing.png"});
    // The skip counts are about entries found in folders, so a text file given by name leaves them
    // at 0.
    EXPECT_EQ(r.skipped.notPictures, 0u);
}

TEST(FolderInput, RecursionReadsEachFolderOnceThroughLinkLoops) {
    TempDir dir;
    const auto d = dir / "top";
    std::filesystem::create_directories(d / "b" / "c");
    testing::WriteBmp(d / "a.bmp", 8, 8, Pattern(1));
    testing::WriteBmp(d / "b" / "b.bmp", 8, 8, Pattern(2));
    testing::WriteBmp(d / "b" / "c" / "c.bmp", 8, 8, Pattern(3));
    testing::WriteBmp(d / "z.bmp", 8, 8, Pattern(4));
    // A relative link target is resolved from the folder that holds the link, so "../.." in
    // top/b/c leads to top, and "." in b leads to b itself. Following either one blindly would
    // never end.
    std::filesystem::create_directory_symlink("../..", d / "b" / "c" / "up");
    std::filesystem::create_directory_symlink(".", d / "b" / "self");
    std::filesystem::create_directory_symlink(d / "b", d / "again");

    ExpandOptions options;
    options.recursive = true;
    const ExpandedInputs r = Expand({Name(d)}, options);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.sources.size(), 1u);
    // Sub-folders are read where their names sort; "again" is b, reached
    // first under that name.
    EXPECT_EQ(Names(r.sources[0].Paths(), d),
              (std::vector<std::string>{"a.bmp", "again/b.bmp", "again/c/c.bmp", "z.bmp"}));
    EXPECT_EQ(r.skipped.readTwice, 3u);  // b, b/self (= b), b/c/up (= top)
}

// The reading tells how far it is, entry by entry and folder by folder, and
// stops where a stop is requested, with no inputs at all.
TEST(FolderInput, TellsItsProgressAndStopsWhenCancelled) {
    TempDir dir;
    const auto d = dir / "top";
    std::filesystem::create_directories(d / "sub");
    for (const char* name : {"1.bmp", "2.bmp", "3.bmp", "sub/4.bmp", "sub/5.bmp"}) {
        testing::WriteBmp(d / name, 8, 8, Pattern(1));
    }
    // The top folder has 4 entries, three pictures and "sub", and "sub" has 2, which makes 6.
    // Counting starts at 1, so 0 and 7 match no entry and cancel nothing. Entry 1 is the very
    // first, and entry 4 is "sub" itself, just before its contents would be read.
    for (const size_t stopAt : {size_t{0}, size_t{1}, size_t{4}, size_t{7}}) {
        SCOPED_TRACE("cancelled at entry " + std::to_string(stopAt));
        std::stop_source cancel;
        std::vector<std::pair<size_t, std::string>> told;
        ExpandOptions options;
        options.recursive = true;
        options.stop = cancel.get_token();
        // The callback refers to locals of this round of the loop, which outlive the Expand call
        // that uses it. It asks for the stop from inside the reading, so the point of cancelling
        // is exact and needs no second thread.
        options.progress = [&](size_t looked, const std::filesystem::path& folder) {
            // The folder being read, relative to the top; the top itself comes out as ".".
            told.emplace_back(looked, folder.lexically_relative(d).string());
            if (looked == stopAt) cancel.request_stop();
        };
        const ExpandedInputs r = Expand({Name(d)}, options);
        if (stopAt == 0 || stopAt > 6) {
            // Never cancelled: every entry told once, in the reading order.
            EXPECT_FALSE(r.cancelled);
            EXPECT_EQ(r.error, "");
            ASSERT_EQ(r.sources.size(), 1u);
            EXPECT_EQ(r.sources[0].Paths().size(), 5u);
            EXPECT_EQ(told, (std::vector<std::pair<size_t, std::string>>{
                                {1, "."}, {2, "."}, {3, "."}, {4, "."}, {5, "sub"}, {6, "sub"}}));
        } else {
            EXPECT_TRUE(r.cancelled);
            // A cancelled reading sets an error as well as the flag, so a caller that looks only
            // at the error does not take the missing sources for an empty result.
            EXPECT_NE(r.error, "");
            EXPECT_TRUE(r.sources.empty());
            // The entry that asked for the stop is the last one told: a stop at 4 leaves exactly 4
            // reports and none from "sub".
            EXPECT_EQ(told.size(), stopAt);
        }
    }
}

TEST(FolderInput, AFolderGivenTwiceIsReadOnce) {
    TempDir dir;
    testing::WriteBmp(dir / "a.bmp", 8, 8, Pattern(1));
    const ExpandedInputs r = Expand({Name(dir.path()), Name(dir.path())});
    ASSERT_EQ(r.error, "");
    // The second request keeps its own source, though an empty one, so sources still match the
    // requests one for one.
    ASSERT_EQ(r.sources.size(), 2u);
    EXPECT_EQ(r.sources[0].Paths().size(), 1u);
    EXPECT_TRUE(r.sources[1].Paths().empty());
    EXPECT_EQ(r.skipped.readTwice, 1u);
}

TEST(FolderInput, BoundsRefuseTheInputsAsAWhole) {
    TempDir dir;
    std::filesystem::create_directories(dir / "a" / "b" / "c" / "d");
    for (const char* name : {"1.bmp", "2.bmp", "3.bmp"}) {
        testing::WriteBmp(dir / name, 8, 8, Pattern(1));
    }
    ExpandOptions deep;
    deep.recursive = true;
    // Levels count from the folder given: below "a", b is level 1, c is level 2 and d is level 3,
    // which is over the bound. No picture is needed for the refusal.
    deep.limits.maxDepth = 2;
    const ExpandedInputs tooDeep = Expand({Name(dir / "a")}, deep);
    EXPECT_NE(tooDeep.error.find("more than 2 levels below"), std::string::npos) << tooDeep.error;
    EXPECT_TRUE(tooDeep.sources.empty());

    ExpandOptions few;
    few.limits.maxNames = 3;  // the folder a and the three pictures are 4
    const ExpandedInputs tooMany = Expand({Name(dir.path())}, few);
    EXPECT_NE(tooMany.error.find("more than 3 names"), std::string::npos) << tooMany.error;
}

// A list read from a descriptor standing for standard input.
class ListInput : public ::testing::Test {
  protected:
    // Writes the content to a file and passes its descriptor as standard input, which the list
    // name "-" stands for. The options are a copy, so setting the descriptor does not reach the
    // caller's.
    ExpandedInputs ReadList(const std::string& content, ExpandOptions options = {}) {
        const auto list = dir_ / "list";
        testing::WriteFile(list, std::vector<uint8_t>(content.begin(), content.end()));
        const int fd = ::open(list.c_str(), O_RDONLY);
        options.standardInput = fd;
        // The descriptor is closed right after this call, so the list has to be read to its end
        // within it.
        ExpandedInputs r = Expand({{InputRequest::Kind::kList, "-"}}, options);
        ::close(fd);
        return r;
    }
    // The list file lies in here beside the files a test makes, so tests must not use the name
    // "list" for their own. Each test gets a fresh fixture object and with it a new folder.
    TempDir dir_;
};

TEST_F(ListInput, GivesItsNamesInOrderAndItsFoldersExpanded) {
    testing::WriteBmp(dir_ / "b.bmp", 8, 8, Pattern(1));
    std::filesystem::create_directory(dir_ / "f");
    testing::WriteBmp(dir_ / "f" / "p10.bmp", 8, 8, Pattern(2));
    testing::WriteBmp(dir_ / "f" / "p9.bmp", 8, 8, Pattern(3));
    const std::string b = (dir_ / "b.bmp").string();
    // The empty line gives no input, and the last name counts although no line end follows it. The
    // folder is replaced by its pictures at its own place, p9 before p10. The missing file stays
    // as named, and b stays twice: repeats are dropped for folders, not for files named in a list.
    const ExpandedInputs r = ReadList(b + "\n\n" + (dir_ / "f").string() + "\nnot-there.png\n" + b);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.sources.size(), 1u);
    EXPECT_EQ(r.sources[0].kind, InputSource::Kind::kList);
    EXPECT_EQ(r.sources[0].name, "-");
    EXPECT_EQ(r.sources[0].Paths(),
              (std::vector<std::filesystem::path>{b, dir_ / "f" / "p9.bmp", dir_ / "f" / "p10.bmp",
                                                  "not-there.png", b}));
}

TEST_F(ListInput, NullSeparatedNamesMayHoldLineEnds) {
    ExpandOptions options;
    options.nullSeparated = true;
    // The length is given because a string built from the bare literal would stop at the first
    // NUL. It is 12 bytes for the first name, 2 NULs, 7 bytes for the second name and 1 NUL, 22 in
    // all. The empty name between the two NULs gives no input.
    const ExpandedInputs r = ReadList(std::string("one\nname.bmp\0\0two.bmp\0", 22), options);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.sources.size(), 1u);
    EXPECT_EQ(r.sources[0].Paths(),
              (std::vector<std::filesystem::path>{"one\nname.bmp", "two.bmp"}));
}

// A list that must be refused. The content is a std::string rather than a C string because some
// cases hold NUL bytes.
struct BadListCase {
    const char* name;
    std::string content;
    bool nullSeparated;
    const char* message;
};

// The parameter comes through the interface class because ListInput already derives from Test;
// TestWithParam would bring in a second Test base.
class BadList : public ListInput, public ::testing::WithParamInterface<BadListCase> {};

TEST_P(BadList, IsRefusedWithTheReason) {
    ExpandOptions options;
    options.nullSeparated = GetParam().nullSeparated;
    // Small bounds keep the lists short. "0123456789abcdefX" has 17 bytes, one over; six line ends
    // or six NULs make six names, one over 5.
    options.limits.maxLineBytes = 16;
    options.limits.maxNames = 5;
    const ExpandedInputs r = ReadList(GetParam().content, options);
    EXPECT_NE(r.error.find(GetParam().message), std::string::npos) << r.error;
    EXPECT_TRUE(r.sources.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BadList,
    ::testing::Values(BadListCase{"LineTooLong", "a.bmp\n0123456789abcdefX\n", false,
                                  "line 2 of standard input is longer than 16 bytes"},
                      BadListCase{"NulInALine", std::string("a.bmp\nb\0.bmp\n", 13), false,
                                  "line 2 of standard input holds a NUL byte"},
                      // Empty lines count too: an endless stream of them ends.
                      BadListCase{"TooManyLines", "\n\n\n\n\n\n", false, "more than 5 names"},
                      BadListCase{"TooManyNulNames", std::string(6, '\0'), true,
                                  "more than 5 names"}),
    [](const ::testing::TestParamInfo<BadListCase>& p) { return std::string(p.param.name); });

// How a list reaches the reading: a file, read from where its descriptor
// stands (twice: the names are counted first), or a pipe (kept as it comes).
enum class ListWay { kFile, kFileFromItsMiddle, kPipe };

// Runs the same list through each way of handing it over, so that the results can be held against
// one expectation.
class ListWays : public ListInput, public ::testing::WithParamInterface<ListWay> {
  protected:
    ExpandedInputs ReadVia(const std::string& content, ExpandOptions options = {}) {
        if (GetParam() == ListWay::kFile) return ReadList(content, options);
        int fd = -1;
        // These two names lie before the descriptor's position. They turn up in the result, or in
        // the count of names, if the reading goes back to the start of the file instead of to
        // where it began.
        if (GetParam() == ListWay::kFileFromItsMiddle) {
            const std::string before = "never-read.bmp\nnor-this.bmp\n";
            const std::string all = before + content;
            testing::WriteFile(dir_ / "list", std::vector<uint8_t>(all.begin(), all.end()));
            fd = ::open((dir_ / "list").c_str(), O_RDONLY);
            // A fatal assertion can not be used here because this method returns a value, so a
            // failed seek is reported and the test goes on.
            EXPECT_EQ(::lseek(fd, static_cast<off_t>(before.size()), SEEK_SET),
                      static_cast<off_t>(before.size()));
        } else {
            // The whole list is written before anything reads it, and the writing end is closed
            // before the expansion: the reader sees the end of the list only once no writer is
            // left.
            int ends[2];
            EXPECT_EQ(::pipe(ends), 0);
            // Small lists: the pipe holds them whole.
            EXPECT_EQ(::write(ends[1], content.data(), content.size()),
                      static_cast<ssize_t>(content.size()));
            ::close(ends[1]);
            fd = ends[0];
        }
        options.standardInput = fd;
        ExpandedInputs r = Expand({{InputRequest::Kind::kList, "-"}}, options);
        ::close(fd);
        return r;
    }
};

TEST_P(ListWays, GiveTheSameNames) {
    testing::WriteBmp(dir_ / "b.bmp", 8, 8, Pattern(1));
    std::filesystem::create_directory(dir_ / "f");
    testing::WriteBmp(dir_ / "f" / "p10.bmp", 8, 8, Pattern(2));
    testing::WriteBmp(dir_ / "f" / "p9.bmp", 8, 8, Pattern(3));
    const std::string b = (dir_ / "b.bmp").string();
    const ExpandedInputs r =
        ReadVia(b + "\n\n" + (dir_ / "f").string() + "\nnot-there.png\n\n" + b);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.sources.size(), 1u);
    EXPECT_EQ(r.sources[0].Paths(),
              (std::vector<std::filesystem::path>{b, dir_ / "f" / "p9.bmp", dir_ / "f" / "p10.bmp",
                                                  "not-there.png", b}));
}

// A list beyond the bound is refused before any of its names is looked at:
// the first line's refused selection is never reached.
TEST_P(ListWays, CountTheNamesBeforeTakingAny) {
    testing::WriteBmp(dir_ / "a.bmp", 8, 8, Pattern(1));
    const std::string a = (dir_ / "a.bmp").string();
    ExpandOptions options;
    options.limits.maxNames = 3;
    // Four names against a bound of 3. The first, a picture with a selection, would be refused for
    // another reason, so the message about the names shows that counting came first.
    const ExpandedInputs over = ReadVia(a + "@1\nb.bmp\nc.bmp\nd.bmp\n", options);
    EXPECT_NE(over.error.find("more than 3 names"), std::string::npos) << over.error;
    EXPECT_TRUE(over.sources.empty());
    // The same first line with three names stays within the bound, and now its selection is what
    // gets refused. This proves that the first list really held a name that fails once it is
    // looked at.
    const ExpandedInputs within = ReadVia(a + "@1\nb.bmp\nc.bmp\n", options);
    EXPECT_NE(within.error.find("frame selection of " + a), std::string::npos) << within.error;
}

INSTANTIATE_TEST_SUITE_P(Lists, ListWays,
                         ::testing::Values(ListWay::kFile, ListWay::kFileFromItsMiddle,
                                           ListWay::kPipe),
                         [](const ::testing::TestParamInfo<ListWay>& p) {
                             // There is no default label, so a compiler can warn when a new way is
                             // added without a name. The last way leaves the switch and takes the
                             // return after it, which gives every path a value.
                             switch (p.param) {
                                 case ListWay::kFile:
                                     return std::string("File");
                                 case ListWay::kFileFromItsMiddle:
                                     return std::string("FileFromItsMiddle");
                                 case ListWay::kPipe:
                                     break;
                             }
                             return std::string("Pipe");
                         });

// Inputs held compactly give back what was put in: paths of any length
// (longer than a block too), kinds and selections in their places.
TEST(RoadInputList, GivesBackEveryInputAsPut) {
    // The inputs mix an empty path, one of 200004 bytes, selections between inputs without any,
    // and many short names. An error in where a path or a selection is kept would shift what its
    // neighbours give back.
    std::vector<RoadInput> inputs;
    inputs.push_back(RoadInput::ForPath("a.bmp"));
    RoadInput reel = RoadInput::ForPath("dir/long.vtl");
    std::string error;
    ASSERT_TRUE(ParseFrameRanges("3,1-2", reel.frames, error)) << error;
    inputs.push_back(reel);
    inputs.push_back(RoadInput::ForPath(""));
    inputs.push_back(RoadInput::ForPath(std::string(200'000, 'x') + ".png"));
    RoadInput video = RoadInput::ForPath("clip.mkv");
    ASSERT_TRUE(ParseFrameRanges("5", video.frames, error)) << error;
    inputs.push_back(video);
    // With these there are 5005 inputs, 5 special ones and 5000 numbered ones, each with a
    // different path so that a mix-up of indices shows.
    for (int i = 0; i < 5000; ++i) {
        inputs.push_back(RoadInput::ForPath("many/\xC3\xA9" + std::to_string(i) + ".VTL"));
    }

    const RoadInputList list(inputs);
    ASSERT_EQ(list.size(), inputs.size());
    EXPECT_EQ(list.ToVector(), inputs);
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Stops at the first difference; otherwise one shifted place could report thousands of
        // failures.
        ASSERT_EQ(list[i], inputs[i]) << "input " << i;
        ASSERT_EQ(list.Path(i), inputs[i].path) << "input " << i;
    }
    RoadInputList twice = list;
    twice.Append(list);
    ASSERT_EQ(twice.size(), 2 * inputs.size());
    // Input 1 is the reel with the selection "3,1-2". Found again at 5005 + 1, it shows that
    // appending moves the selections along with the paths.
    EXPECT_EQ(twice[inputs.size() + 1], inputs[1]);
    EXPECT_EQ(twice[2 * inputs.size() - 1], inputs.back());
    EXPECT_TRUE(list == RoadInputList(inputs));
    // The appending was done on a copy, so the list it was copied from must still have its old
    // size and differ from the doubled one.
    EXPECT_FALSE(list == twice);
}

TEST(ListFile, AFolderOrADeviceIsNoList) {
    TempDir dir;
    // Both can exist and be opened, so the refusal has to come from what they are. The device
    // would supply bytes without end if it were read as a list.
    for (const std::string& bad : {dir.path().string(), std::string("/dev/zero")}) {
        const ExpandedInputs r = Expand({{InputRequest::Kind::kList, bad}});
        EXPECT_NE(r.error.find("Can not read list " + bad), std::string::npos) << r.error;
    }
}

// Reels and their selections --------------------------------------------------

TEST(ReelNames, AFolderGivesItsReelsAmongItsPictures) {
    TempDir dir;
    const auto d = dir / "show";
    std::filesystem::create_directory(d);
    testing::WriteBmp(d / "b2.bmp", 8, 8, Pattern(1));
    // Known by the name alone: the header is the conversion's to check.
    testing::WriteFile(d / "b10.VTL", {1, 2, 3});
    // An empty file is taken because of its ending, whereas an empty file without one is skipped
    // as not a picture.
    testing::WriteFile(d / "a.vtl", {});
    const ExpandedInputs r = Expand({Name(d)});
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.sources.size(), 1u);
    const std::vector<RoadInput> in = r.sources[0].inputs.ToVector();
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in[0], RoadInput::ForPath(d / "a.vtl"));
    EXPECT_EQ(in[1], RoadInput::ForPath(d / "b2.bmp"));
    // The ending is recognised in capitals too. The number in the name still decides the order,
    // which puts b10 after b2 although one is a reel and the other a picture.
    EXPECT_EQ(in[2].kind, RoadInput::Kind::kReel);
    EXPECT_EQ(in[2].path, d / "b10.VTL");
    EXPECT_EQ(r.skipped.notPictures, 0u);
}

// How a name with an "@" is read: the whole name first, a selection only when
// no file has the whole name and the part before the last "@" exists.
struct SelectionNameCase {
    // Either the error is set, and path and selection are not looked at, or it is empty and both
    // describe the single input expected.
    const char* name;
    const char* text;       // relative to the test's folder
    const char* path;       // the input's file, relative
    const char* selection;  // its selection as text ("" for every frame)
    const char* error;      // or the inputs' refusal, in part
};

class SelectionName : public ::testing::TestWithParam<SelectionNameCase> {};

TEST_P(SelectionName, IsReadAsTheRulesSay) {
    const SelectionNameCase& c = GetParam();
    TempDir dir;
    testing::WriteFile(dir / "a.vtl", {});
    // A real file whose name looks like a selection. It ends in "@1-3" and not in .vtl, so it
    // counts as a picture input.
    testing::WriteFile(dir / "b.vtl@1-3", {});
    testing::WriteFile(dir / "c@2.vtl", {});
    testing::WriteBmp(dir / "p.bmp", 8, 8, Pattern(1));
    testing::WriteFile(dir / "v.mkv", {});
    // A folder with a reel's ending, so the case that selects from it fails unless the ending
    // alone is not enough.
    std::filesystem::create_directory(dir / "f.vtl");
    // Every case finds the same files in the folder, so only the text decides the outcome. A name
    // that does not exist is still passed on as it stands.
    const ExpandedInputs r = Expand({Name(dir / c.text)});
    if (c.error[0] != '\0') {
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_TRUE(r.sources.empty());
        return;
    }
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.sources.size(), 1u);
    ASSERT_EQ(r.sources[0].inputs.size(), 1u);
    const RoadInput& input = r.sources[0].inputs[0];
    EXPECT_EQ(input.path, dir / c.path);
    EXPECT_EQ(input.kind,
              IsReelName(input.path) ? RoadInput::Kind::kReel : RoadInput::Kind::kPicture);
    // No selection is an empty list, which is formatted as "", and so can be told from "1-", which
    // spells out every frame.
    EXPECT_EQ(FormatFrameRanges(input.frames), c.selection);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SelectionName,
    ::testing::Values(
        SelectionNameCase{"Plain", "a.vtl", "a.vtl", "", ""},
        SelectionNameCase{"Selected", "a.vtl@1-3,7,10-", "a.vtl", "1-3,7,10-", ""},
        // A file of the whole name is that file (here, by its name, a picture).
        SelectionNameCase{"WholeNameFirst", "b.vtl@1-3", "b.vtl@1-3", "", ""},
        SelectionNameCase{"ReelWithAnAt", "c@2.vtl", "c@2.vtl", "", ""},
        SelectionNameCase{"SelectedFromAReelWithAnAt", "c@2.vtl@1", "c@2.vtl", "1", ""},
        // Neither the whole name nor its part exists: the name itself, which
        // the conversion then fails to load.
        SelectionNameCase{"NothingOfThatName", "d.vtl@1", "d.vtl@1", "", ""},
        SelectionNameCase{"Empty", "a.vtl@", "", "", "frame selection of"},
        SelectionNameCase{"Reversed", "a.vtl@5-3", "", "", "is reversed"},
        SelectionNameCase{"Zero", "a.vtl@0", "", "", "frames are counted from 1"},
        // A video's frames are selected as a reel's are; it stays a picture
        // input, read as a video by its source.
        SelectionNameCase{"OfAVideo", "v.mkv@2-", "v.mkv", "2-", ""},
        SelectionNameCase{"OfAPicture", "p.bmp@1", "", "",
                          "frames are selected from reels (names ending in .vtl) and videos"},
        SelectionNameCase{"OfAFolder", "f.vtl@1", "", "",
                          "frames are selected from reels (names ending in .vtl) and videos"}),
    [](const ::testing::TestParamInfo<SelectionNameCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vt
