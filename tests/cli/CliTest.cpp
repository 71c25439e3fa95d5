// vantoreel-cli end to end: the built program is run on BMP files written here,
// and its exit status, messages and files are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "convert/PictureFiles.h"
#include "convert/ReelFile.h"
#include "decode/VideoSource.h"

namespace vt {
namespace {

using testing::Pattern;
using testing::ReadFile;
using testing::Rgb;
using testing::TempDir;
using testing::Uniform;

// Starts the built command-line program as a child process and compares its exit status, its
// output and the files it writes with values worked out by hand or with those of another run.
// RunCli and RunWith wait for the child and collect its text; Spawn leaves it running for tests
// that stop or watch it. Inputs are mostly made in a TempDir per test. The tests expect status 0
// for success, 1 for a reel without some of its pictures, 2 for usage errors, 3 for file errors
// and 4 for damaged reels. A frame takes 480 x 272 x 2 = 261120 bytes after a 12-byte header.
constexpr size_t kFrame = 261120;

// status stays -1 when the child could not be started or waited for; otherwise it is the exit
// status, or 128 plus the signal that ended the child.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::string AsText(const std::vector<uint8_t>& bytes) {
    // Built from the whole range, so a zero byte in the output does not cut the text short.
    return {bytes.begin(), bytes.end()};
}

// The program and args, behind a wrapper program when one is named.
std::vector<std::string> CommandLine(const std::vector<std::string>& args,
                                     const std::string& wrapper) {
    std::vector<std::string> argv{VT_CLI_PATH};
    // With a wrapper the result is {wrapper, program, args...}; as execv starts the first word,
    // the wrapper then gets the program's path as its first argument.
    if (!wrapper.empty()) argv.insert(argv.begin(), wrapper);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// argv for exec: pointers into words, then a null pointer.
std::vector<char*> Pointers(std::vector<std::string>& words) {
    // The pointers lead into the strings of words, so that vector must stay alive and unchanged
    // until exec has taken them.
    std::vector<char*> pointers;
    for (auto& w : words) pointers.push_back(w.data());
    pointers.push_back(nullptr);
    return pointers;
}

// How the program is started: its arguments, and what differs from a plain
// start with standard output and error going to files.
struct Invocation {
    std::vector<std::string> args;
    // The limit holds for every file the child writes, the captured output and error files
    // included.
    rlim_t fileSizeLimit = 0;      // > 0: the largest file it may write
    std::string wrapper;           // a program that runs it
    std::vector<std::string> env;  // NAME=VALUE set for it
    std::vector<int> closed;       // standard descriptors it starts without
    // With a path here RunResult::out stays empty, as the output is not read back.
    std::string stdoutPath;        // standard output goes here (/dev/full)
    std::string stdinPath;         // standard input comes from here (else /dev/null)
    std::string cwd;               // the folder it starts in (else the test's)
};

// Words and pointers are built before the fork, so that the child has little to do but redirect,
// set its limits and call execv.
RunResult RunWith(const Invocation& run) {
    TempDir io;
    const std::filesystem::path outPath =
        run.stdoutPath.empty() ? io / "stdout" : std::filesystem::path(run.stdoutPath);
    const auto errPath = io / "stderr";
    std::vector<std::string> argv = CommandLine(run.args, run.wrapper);
    std::vector<char*> cargs = Pointers(argv);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The three files are opened before the change of folder further down, so a relative path
        // here is looked up from the test's folder and not from run.cwd.
        const int in =
            ::open(run.stdinPath.empty() ? "/dev/null" : run.stdinPath.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit, not exit: the child is a copy of the test process and must not run its exit
        // handlers or flush its buffered output a second time. 127 is also what a failed execv
        // gives.
        if (in < 0 || out < 0 || err < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The originals are not needed after dup2 and would otherwise be passed on to the program.
        // One numbered 0 to 2 is itself a standard descriptor by now and has to stay open.
        for (int fd : {in, out, err}) {
            if (fd > 2) ::close(fd);
        }
        // Comes after the redirection, so the program really starts without these. The capture
        // files exist all the same and are simply read as empty.
        for (int fd : run.closed) ::close(fd);
        if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) ::_exit(127);
        // putenv keeps the pointer it is given instead of a copy; the strings belong to run, which
        // stays in the child's memory until execv.
        for (const std::string& e : run.env) ::putenv(const_cast<char*>(e.c_str()));
        ::alarm(120);  // a program that hangs fails the test instead of stopping the run
        if (run.fileSizeLimit > 0) {
            // The current limits are read first so that only the soft limit changes and the hard
            // one is put back as it was.
            rlimit lim{};
            ::getrlimit(RLIMIT_FSIZE, &lim);
            // A write beyond this size fails with "File too large", unless the signal SIGXFSZ that
            // comes with it ends the program first. The tests that use the limit expect the
            // message.
            lim.rlim_cur = run.fileSizeLimit;
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        ::execv(cargs[0], cargs.data());
        ::_exit(127);
    }
    RunResult r;
    int wstatus = 0;
    if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid) {
        // A program that hangs is ended by the alarm: SIGALRM is 14, so its status reads 142 and
        // matches none of the statuses the tests expect.
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    // A device given as stdoutPath is not read back: /dev/full, for one, delivers zeros without
    // end.
    if (run.stdoutPath.empty()) r.out = AsText(ReadFile(outPath));
    r.err = AsText(ReadFile(errPath));
    return r;
}

// Runs the program with args; fileSizeLimit > 0 limits the size of the files it
// may write.
RunResult RunCli(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0,
                 const std::string& wrapper = "") {
    Invocation run;
    run.args = args;
    run.fileSizeLimit = fileSizeLimit;
    run.wrapper = wrapper;
    return RunWith(run);
}

// Runs the program with standard output, and with errorsToo standard error as
// well, a pipe whose reader is gone before the first write (otherwise standard
// error goes to /dev/null). Returns its wait status, or -1 when it could not
// be started.
int RunIntoPipeWithoutReader(const std::vector<std::string>& args, bool errorsToo) {
    // The words must outlive the fork, since the child passes pointers into them to execv.
    std::vector<std::string> argv = CommandLine(args, "");
    std::vector<char*> cargs = Pointers(argv);
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    // The child inherits both ends of the pipe and has to close the reading one as well; otherwise
    // it would count as a reader itself and its writes would not fail.
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        ::dup2(errorsToo ? fds[1] : ::open("/dev/null", O_WRONLY), 2);
        ::close(fds[1]);
        ::alarm(120);
        ::execv(cargs[0], cargs.data());
        ::_exit(127);
    }
    ::close(fds[0]);  // the reader is gone before the first write
    ::close(fds[1]);
    int wstatus = 0;
    if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid) return -1;
    // The raw wait status is passed on so that callers can tell a death by SIGPIPE from an
    // ordinary exit.
    return wstatus;
}

// A setting under which the program never starts itself again (it would
// otherwise do so for large pages, and its first process would then be a
// different one from the one that writes the reel).
const std::string kNoRestart = "GLIBC_TUNABLES=glibc.malloc.hugetlb=0";

// A start that never starts itself again.
Invocation WithoutRestart(const std::vector<std::string>& args) {
    Invocation run;
    run.args = args;
    // The setting travels in the environment, so it touches this one child and not the test
    // process.
    run.env = {kNoRestart};
    return run;
}

std::vector<uint8_t> Header(uint32_t count) {
    // Comes from the same function that the library offers for headers, so comparing with it
    // checks the frame count and layout of a written file against that function.
    return ReelHeaderBytes(count);
}

std::vector<uint8_t> HeaderOf(const std::vector<uint8_t>& reel) {
    // A reel shorter than 12 bytes, an empty one included, gives what there is: the comparison
    // then fails without reading past the end.
    return {reel.begin(), reel.begin() + std::min<size_t>(12, reel.size())};
}

// Usage ----------------------------------------------------------------------

struct UsageCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and made of
    // letters and digits.
    const char* name;
    std::vector<std::string> args;
    // The command whose usage is printed: convert's (with every command's
    // lines) for the program's own errors and convert's.
    const char* command = "convert";
    // The empty default is found in any text, so cases without a message of their own pass this
    // check.
    const char* says = "";  // a part of the message
};

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, PrintsUsageAndExitsWithTwo) {
    TempDir dir;
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args) {
        // Only an argument that is exactly "@" is replaced. The path lies in the test's folder,
        // which lets the last check see a file that should not have been made.
        if (a == "@") a = (dir / "out.vtl").string();
    }
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Usage: vantoreel-cli " + std::string(GetParam().command)),
              std::string::npos)
        << r.err;
    // The usage of info and extract must be their own: none of convert's lines, and a pointer to
    // the command's help.
    if (std::string(GetParam().command) != "convert") {
        EXPECT_EQ(r.err.find("vantoreel-cli convert"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try 'vantoreel-cli " + std::string(GetParam().command) + " --help'"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    // The error has to be found before the output file or a temporary one is created.
    EXPECT_TRUE(dir.Entries().empty());
}

// The inputs named here are not created by the test, so status 2 also shows that the options are
// judged before an input is opened; an unreadable input alone would give 3.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageError,
    ::testing::Values(
        UsageCase{"NoCommand", {}}, UsageCase{"UnknownCommand", {"frobnicate"}},
        UsageCase{"ConvertWithoutOutput", {"convert", "a.bmp"}},
        UsageCase{"ConvertWithoutPictures", {"convert", "-o", "@"}},
        UsageCase{"ZeroMemory", {"convert", "--max-memory", "0", "-o", "@", "a"}},
        UsageCase{"WordForMemory", {"convert", "-m", "lots", "-o", "@", "a"}},
        UsageCase{"OutputWithoutName", {"convert", "-o"}},
        UsageCase{"EmptyOutputName", {"convert", "-o", ""}},
        UsageCase{"ZeroJobs", {"convert", "-j", "0", "-o", "@"}},
        UsageCase{"WordForJobs", {"convert", "-j", "many", "-o", "@"}},
        UsageCase{"JobsWithoutNumber", {"convert", "-o", "@", "-j"}},
        UsageCase{"UnknownOption", {"convert", "--bogus", "-o", "@"}},
        UsageCase{"UnknownFit", {"convert", "--fit", "zoom", "-o", "@", "a"}},
        UsageCase{"FitWithoutMode", {"convert", "-o", "@", "a", "--fit"}},
        UsageCase{"ShortBackground", {"convert", "--background", "fff", "-o", "@", "a"}},
        UsageCase{"BackgroundNotHex", {"convert", "--background", "12345g", "-o", "@", "a"}},
        UsageCase{"UnknownDither", {"convert", "--dither", "noise", "-o", "@", "a"}},
        UsageCase{"UnknownFrames", {"convert", "--frames", "some", "-o", "@", "a"}},
        UsageCase{"ZeroMaxFrames", {"convert", "--max-frames", "0", "-o", "@", "a"}},
        UsageCase{"MaxFramesBeyondItsBound",
                  {"convert", "--max-frames", "100000000000", "-o", "@", "a"},
                  "convert",
                  "invalid number of frames '100000000000' (1 to 999999999)"},
        UsageCase{"ZeroFrameWork", {"convert", "--max-frame-work", "0", "-o", "@", "a"}},
        UsageCase{"WordForFrameWork", {"convert", "--max-frame-work", "lots", "-o", "@", "a"}},
        UsageCase{"DryRunWithoutPictures", {"convert", "--dry-run"}},
        UsageCase{"ZeroFps", {"convert", "--fps", "0", "-o", "@", "a"}},
        UsageCase{"FpsOverAThousand", {"convert", "--fps", "1000.5", "-o", "@", "a"}},
        UsageCase{"FpsOverZero", {"convert", "--fps", "25/0", "-o", "@", "a"}},
        UsageCase{"NegativeStart", {"convert", "--start", "-1", "-o", "@", "a"}},
        UsageCase{"SixtyMinutesInAClock", {"convert", "--start", "1:60:00", "-o", "@", "a"}},
        UsageCase{"ZeroDuration", {"convert", "--duration", "0", "-o", "@", "a"}},
        UsageCase{"InfoWithoutReel", {"info"}, "info"},
        UsageCase{"InfoWithTwoReels", {"info", "a", "b"}, "info"},
        UsageCase{"ExtractWithoutFolder", {"extract", "a.vtl"}, "extract"},
        UsageCase{"ExtractUnknownOption",
                  {"extract", "--bogus", "a.vtl", "d"},
                  "extract",
                  "unknown option '--bogus'"},
        UsageCase{"ExtractForceWithValue",
                  {"extract", "--force=yes", "a.vtl", "d"},
                  "extract",
                  "takes no value"},
        UsageCase{"ExtractFramesWithoutValue",
                  {"extract", "a.vtl", "d", "--frames"},
                  "extract",
                  "needs a value"},
        UsageCase{"ExtractFramesNotRanges",
                  {"extract", "--frames", "x", "a.vtl", "d"},
                  "extract",
                  "--frames: "}),
    [](const ::testing::TestParamInfo<UsageCase>& param) { return std::string(param.param.name); });

TEST(Cli, VersionNamesTheProgramTheCopyrightAndTheLicence) {
    const RunResult r = RunCli({"--version"});
    EXPECT_EQ(r.status, 0);
    // rfind with start 0 can match at the very beginning only, so a result of 0 means "starts
    // with". The same form is used for prefixes throughout these tests.
    EXPECT_EQ(r.out.rfind("vantoreel-cli ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nCopyright (C) 2026 The Vantoreel developers\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nLicence: MIT"), std::string::npos) << r.out;
}

// convert ----------------------------------------------------------------------

TEST(Cli, EveryCommandHasItsOwnHelp) {
    for (const char* command : {"convert", "info", "extract"}) {
        const RunResult r = RunCli({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        // Help that was asked for goes to standard output with status 0, unlike the usage text of
        // an error, which goes to standard error with status 2.
        EXPECT_NE(r.out.find(std::string("vantoreel-cli ") + command), std::string::npos) << r.out;
    }
}

TEST(Convert, ThreePicturesGiveThreeFramesInOrder) {
    TempDir dir;
    // One red pixel at the top left and one blue pixel at the bottom right of a green picture: a
    // flipped or mirrored frame would put them elsewhere.
    testing::WriteBmp(dir / "a.bmp", 480, 272, [](int32_t x, int32_t y) {
        if (x == 0 && y == 0) return Rgb{255, 0, 0};
        if (x == 479 && y == 271) return Rgb{0, 0, 255};
        return Rgb{0, 255, 0};
    });
    // The one picture of the three that is not of the frame's size, so the run also includes
    // scaling.
    testing::WriteBmp(dir / "b.bmp", 31, 17, Pattern(1));
    testing::WriteBmp(dir / "c.bmp", 480, 272, Uniform({128, 128, 128}));
    // The output is named without an ending; the reel is then read from "three.vtl".
    const RunResult r =
        RunCli({"convert", "-q", "-o", (dir / "three").string(), (dir / "a.bmp").string(),
                (dir / "b.bmp").string(), (dir / "c.bmp").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto reel = ReadFile(dir / "three.vtl");
    // 12 + 3 x 261120 = 783372, the number that info must also give as the expected size.
    ASSERT_EQ(reel.size(), 783372u);
    EXPECT_EQ(HeaderOf(reel), Header(3));
    EXPECT_EQ(testing::FrameValueAt(reel, 0, 0, 0), 0xF800);      // first pixel: top-left
    EXPECT_EQ(testing::FrameValueAt(reel, 0, 479, 271), 0x001F);  // last pixel: bottom-right
    EXPECT_EQ(testing::FrameValueAt(reel, 0, 1, 0), 0x07E0);
    // Grey 128 in 5-6-5: 128 >> 3 = 16 for red and blue and 128 >> 2 = 32 for green, so 16 << 11 |
    // 32 << 5 | 16 = 0x8410.
    EXPECT_EQ(testing::FrameValueAt(reel, 2, 200, 100), 0x8410);

    const RunResult info = RunCli({"info", (dir / "three.vtl").string()});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("frame count:  3\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("(expected 783372: agrees)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("state:        intact"), std::string::npos) << info.out;
}

TEST(Convert, DryRunPrintsOneLinePerPictureAndWritesNothing) {
    TempDir dir;
    testing::WriteBmp(dir / "square.bmp", 1000, 1000, Uniform({255, 255, 255}));
    testing::WriteBmp(dir / "wide.bmp", 640, 360, Pattern(2));
    // Text under a picture's name: it cannot be loaded, so its line must read "failed" while the
    // pictures around it are still described.
    testing::WriteFile(dir / "bad.jpg", {'t', 'e', 'x', 't'});
    const std::string square = (dir / "square.bmp").string(), wide = (dir / "wide.bmp").string(),
                      bad = (dir / "bad.jpg").string();
    const auto before = dir.Entries();
    struct Case {
        const char* fit;
        std::string squareLine, wideLine;
    };
    // For contain, 1000 x 1000 shrinks to 272 x 272, placed at (480 - 272) / 2 = 104. For cover, a
    // strip of 1000 x 272 / 480, about 567 rows, is cut out, starting at (1000 - 567) / 2 = 216
    // rounded down. The wide picture gives 480 x 270 at 0,1 and a crop of 635 columns from 2.
    for (const Case& c : {Case{"contain", "crop=1000x1000+0+0\tbox=272x272+104+0",
                               "crop=640x360+0+0\tbox=480x270+0+1"},
                          Case{"cover", "crop=1000x567+0+216\tbox=480x272+0+0",
                               "crop=635x360+2+0\tbox=480x272+0+0"},
                          Case{"stretch", "crop=1000x1000+0+0\tbox=480x272+0+0",
                               "crop=640x360+0+0\tbox=480x272+0+0"}}) {
        const RunResult r =
            RunCli({"convert", "--dry-run", "--orient", "--fit", c.fit, square, bad, wide});
        // The dry run ends with the status the conversion would have: 1, as one picture of three
        // fails.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, square + "\tsource=1000x1000\torientation=1\tfit=" + c.fit + "\t" +
                             c.squareLine + "\tframes=1\n" + bad + "\tfailed\n" + wide +
                             "\tsource=640x360\torientation=1\tfit=" + c.fit + "\t" + c.wideLine +
                             "\tframes=1\n");
        EXPECT_EQ(r.err.rfind("Failed to load " + bad, 0), 0u) << r.err;
    }
    // Compared with the listing taken before the runs, so a reel or a temporary file left behind
    // would show.
    EXPECT_EQ(dir.Entries(), before);
}

// A video of ten 4 x 4 frames at ten a second, written by hand: YUV4MPEG2
// with full-range 4:4:4 frames, frame k of luma 20 * k.
std::string WriteY4m(const TempDir& dir) {
    std::string y4m = "YUV4MPEG2 W4 H4 F10:1 C444 XCOLORRANGE=FULL\n";
    for (int k = 0; k < 10; ++k) {
        // A frame is 16 bytes of luma and two planes of 16 bytes at 0x80, the neutral chroma
        // value: the picture is plain grey and its brightness tells which frame it is.
        y4m += "FRAME\n" + std::string(16, static_cast<char>(20 * k)) + std::string(32, '\x80');
    }
    const std::string path = (dir / "clip.y4m").string();
    testing::WriteFile(path, std::vector<uint8_t>(y4m.begin(), y4m.end()));
    return path;
}

TEST(Convert, VideoFramesAtTicksAreListedByTheDryRunAndWritten) {
    if (!vt::VideosSupported()) GTEST_SKIP() << "built without the video libraries";
    TempDir dir;
    const std::string clip = WriteY4m(dir);
    // At four frames a second the ticks fall at 0, 0.25, 0.5 and 0.75 s; the next one, at 1 s,
    // lies beyond the 0.9 s asked for.
    RunResult r = RunCli({"convert", "--dry-run", "--fps", "4", "--duration", "0.9", clip});
    EXPECT_EQ(r.status, 0) << r.err;
    // A tick takes the frame on show at that moment, counted from 1: at 0.25 s a ten-a-second clip
    // is 2.5 frames in, so the third frame is taken, and 0.75 s gives the eighth.
    EXPECT_EQ(r.out, clip +
                         "\tvideo=yuv4mpegpipe rawvideo yuv444p\tsource=4x4\torientation=1"
                         "\tfit=stretch\tcrop=4x4+0+0\tbox=480x272+0+0\tframes=4\n" +
                         clip + "\tframe=1\ttime=0:00:00.000\tvideo-frame=1\n" + clip +
                         "\tframe=2\ttime=0:00:00.250\tvideo-frame=3\n" + clip +
                         "\tframe=3\ttime=0:00:00.500\tvideo-frame=6\n" + clip +
                         "\tframe=4\ttime=0:00:00.750\tvideo-frame=8\n");
    const std::string reel = (dir / "clip.vtl").string();
    // The clip lasts 1 s, so a start at 0.5 s leaves the ticks at 0.5 and 0.75 s.
    r = RunCli({"convert", "--fps", "4", "--start", "0:00.5", "-o", reel, clip});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<uint8_t> bytes = ReadFile(reel);
    // Asserted before single bytes are read below, since those reads reach into the second frame.
    ASSERT_EQ(bytes.size(), 12 + 2 * kFrame);
    // Frames 6 and 8 (luma 100 and 140, grey): the first pixel of each.
    EXPECT_LT(bytes[12 + 1], bytes[12 + kFrame + 1]);
    // The numbers after "@" count from 1: the second and the tenth, which is the last of the clip.
    r = RunCli({"convert", "-q", "-o", reel, clip + "@2,10"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(reel).size(), 12 + 2 * kFrame);
}

// The video libraries are loaded only when a video is read: neither --version
// nor a picture's conversion loads the video module or any FFmpeg library,
// as the dynamic linker reports what it loads; a video's conversion does.
TEST(Convert, OnlyAVideoLoadsTheVideoLibraries) {
    if (!vt::VideosSupported()) GTEST_SKIP() << "built without the video libraries";
    TempDir dir;
    testing::WriteBmp(dir / "grey.bmp", 64, 48, Uniform({128, 128, 128}));
    const std::string clip = WriteY4m(dir);
    const std::string reel = (dir / "r.vtl").string();
    // With LD_DEBUG=libs the dynamic linker writes the libraries it looks for to standard error,
    // so a name in that text stands for a library that was asked for.
    const auto loaded = [](const RunResult& r, const std::string& library) {
        return r.err.find(library) != std::string::npos;
    };
    struct Run {
        std::vector<std::string> args;
        bool video;
    };
    for (const Run& run : {Run{{"--version"}, false},
                           Run{{"convert", "-q", "-o", reel, (dir / "grey.bmp").string()}, false},
                           Run{{"convert", "-q", "-o", reel, clip}, true}}) {
        Invocation start;
        start.args = run.args;
        start.env = {"LD_DEBUG=libs"};
        const RunResult r = RunWith(start);
        // Marks a failure with the last argument of the run, which differs in all three.
        SCOPED_TRACE(run.args.back());
        EXPECT_EQ(r.status, 0) << r.err;
        // Guards the two rows that expect no library: if the linker reported nothing at all, they
        // would pass without having shown anything.
        ASSERT_TRUE(loaded(r, "libc.so")) << "the dynamic linker tells nothing:\n" << r.err;
        // The result must equal run.video in both directions, so the video's row also proves that
        // these names do appear when the libraries are used.
        EXPECT_EQ(loaded(r, "vantoreel-video.so"), run.video);
        EXPECT_EQ(loaded(r, "libavcodec.so"), run.video);
        EXPECT_EQ(loaded(r, "libavformat.so"), run.video);
    }
}

TEST(Convert, PictureOptionsReachTheReel) {
    TempDir dir;
    // With contain this square fills 272 columns from 104 to 375; the columns on either side take
    // the background.
    testing::WriteBmp(dir / "white.bmp", 1000, 1000, Uniform({255, 255, 255}));
    testing::WriteBmp(dir / "grey.bmp", 480, 272, Uniform({128, 128, 128}));
    const RunResult r = RunCli({"convert", "-q", "-j", "2", "--fit", "contain", "--background",
                                "FF0000", "--dither", "ordered", "-o", (dir / "r.vtl").string(),
                                (dir / "white.bmp").string(), (dir / "grey.bmp").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto reel = ReadFile(dir / "r.vtl");
    ASSERT_EQ(reel.size(), 12u + 2 * kFrame);
    // Checked in the first, a middle and the last row at both edges of the picture: 103 and 376
    // must be red, 104 and 375 white.
    for (int y : {0, 135, 271}) {
        EXPECT_EQ(testing::FrameValueAt(reel, 0, 103, y), 0xF800);
        EXPECT_EQ(testing::FrameValueAt(reel, 0, 104, y), 0xFFFF);
        EXPECT_EQ(testing::FrameValueAt(reel, 0, 375, y), 0xFFFF);
        EXPECT_EQ(testing::FrameValueAt(reel, 0, 376, y), 0xF800);
        EXPECT_EQ(testing::FrameValueAt(reel, 1, 200, y), 0x8410);  // exact in 5-6-5: unchanged
    }
}

TEST(Convert, AllFramesOfAnAnimationUpToTheLimit) {
    TempDir dir;
    const std::string gif = std::string(VT_FIXTURE_DIR) + "/gif/anim.gif";
    testing::WriteBmp(dir / "still.bmp", 30, 20, Pattern(3));
    const std::string still = (dir / "still.bmp").string();
    struct Case {
        std::vector<std::string> extra;
        // The frames of the whole reel, with one for the still picture.
        uint32_t frames;
    };
    // The animation has two frames. By default it gives its first, so 1 + 1 = 2; with all frames 2
    // + 1 = 3; with a limit of one it is 2 again, because the limit counts per input and the still
    // picture keeps its frame.
    for (const Case& c : {Case{{}, 2}, Case{{"--frames", "all"}, 3},
                          Case{{"--frames", "all", "--max-frames", "1"}, 2}}) {
        std::vector<std::string> args{"convert", "-q", "-o", (dir / "r.vtl").string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {gif, still});
        const RunResult r = RunCli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const auto reel = ReadFile(dir / "r.vtl");
        EXPECT_EQ(HeaderOf(reel), Header(c.frames));
        // The size is checked beside the header, so a count that does not match the data would be
        // noticed.
        EXPECT_EQ(reel.size(), 12 + c.frames * kFrame);
    }
}

// The frame work limit (screen pixels x frames) takes the frames it allows
// and names them; the dry run counts the same and says the same.
TEST(Convert, FrameWorkLimitTakesFewerFramesWithAWarning) {
    TempDir dir;
    const std::string gif = std::string(VT_FIXTURE_DIR) + "/gif/anim.gif";  // 5 x 3, 2 frames
    const std::string reel = (dir / "r.vtl").string();
    // 5 x 3 = 15 pixels a frame; 20 allows one whole frame, as two would need 30.
    const std::string warning = gif +
                                ": takes 1 of its 2 frames: 15 screen pixels a frame, "
                                "at most 20 in all (--max-frame-work)\n";
    RunResult r =
        RunCli({"convert", "-q", "--frames", "all", "--max-frame-work", "20", "-o", reel, gif});
    EXPECT_EQ(r.status, 0) << r.err;
    // The warning comes even with -q, and it does not change the status of 0.
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(HeaderOf(ReadFile(reel)), Header(1));
    r = RunCli({"convert", "--dry-run", "--frames", "all", "--max-frame-work", "20", gif});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, warning);
    EXPECT_NE(r.out.find("\tframes=1\n"), std::string::npos) << r.out;
    // Exactly two frames' worth, 2 x 15 = 30: the limit itself is still allowed, so both frames
    // are taken and no warning is printed.
    r = RunCli({"convert", "-q", "--frames", "all", "--max-frame-work", "30", "-o", reel, gif});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(HeaderOf(ReadFile(reel)), Header(2));
}

// A GIF whose screen (9500 x 9500) is beyond what the frame reader composes,
// with one 1 x 1 image: the first frame alone loads, every frame gives none.
std::vector<uint8_t> HugeScreenGif() {
    return {'G', 'I', 'F', '8', '9',  'a',  0x1C, 0x25, 0x1C, 0x25, 0x80, 0,
            0,   0,   0,   0,   0xFF, 0xFF, 0xFF, 0x2C, 0,    0,    0,    0,
            1,   0,   1,   0,   0,    2,    2,    0x4C, 0x01, 0,    0x3B};
}

// Such an animation is reported like a picture that does not load and the
// others are written (exit 1); the dry run says "failed" for it too.
TEST(Convert, AnimationWithoutAFrameIsReportedAndTheOthersWritten) {
    TempDir dir;
    testing::WriteFile(dir / "huge.gif", HugeScreenGif());
    testing::WriteBmp(dir / "still.bmp", 30, 20, Pattern(3));
    const std::string huge = (dir / "huge.gif").string(), still = (dir / "still.bmp").string();
    const std::string reel = (dir / "r.vtl").string();
    // A screen of 9500 x 9500 has 90,250,000 pixels; the budget is set to 4 GiB so that its first
    // frame can be loaded.
    RunResult r = RunCli({"convert", "-q", "-m", "4G", "-o", reel, huge, still});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(HeaderOf(ReadFile(reel)), Header(2));
    r = RunCli({"convert", "-q", "-m", "4G", "--frames", "all", "-o", reel, huge, still});
    // The same input that loaded a moment ago now fails, because every frame was asked for; the
    // still picture is written alone over the earlier reel.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Failed to load " + huge + ": GIF screen exceeds VTIMAGE_MAX_MEMORY\n");
    EXPECT_EQ(HeaderOf(ReadFile(reel)), Header(1));
    r = RunCli({"convert", "--dry-run", "--frames", "all", huge, still});
    EXPECT_EQ(r.status, 1) << r.err;
    // Only the start of the output is compared, up to the size of the still picture; the order of
    // the lines must be that of the inputs.
    EXPECT_EQ(r.out.rfind(huge + "\tfailed\n" + still + "\tsource=30x20", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "Failed to load " + huge + ": GIF screen exceeds VTIMAGE_MAX_MEMORY\n");
}

TEST(Convert, FailedPictureInTheMiddleIsReportedAndLeftOut) {
    TempDir dir;
    testing::WriteBmp(dir / "a.bmp", 480, 272, Uniform({255, 0, 0}));
    testing::WriteFile(dir / "b.jpg", {'t', 'e', 'x', 't'});
    testing::WriteBmp(dir / "c.bmp", 480, 272, Uniform({0, 0, 255}));
    const auto bad = (dir / "b.jpg").string();
    // Run without -q, so the check for a single line below also shows that nothing else is written
    // to a standard error that is a file.
    const RunResult r = RunCli({"convert", "-o", (dir / "r.vtl").string(), (dir / "a.bmp").string(),
                                bad, (dir / "c.bmp").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Failed to load " + bad + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const auto reel = ReadFile(dir / "r.vtl");
    // The failed picture leaves no gap: the second frame of the reel is the third picture.
    ASSERT_EQ(reel.size(), 12 + 2 * kFrame);
    EXPECT_EQ(HeaderOf(reel), Header(2));
    EXPECT_EQ(testing::FrameValueAt(reel, 0, 9, 9), 0xF800);
    EXPECT_EQ(testing::FrameValueAt(reel, 1, 9, 9), 0x001F);
}

struct NameCase {
    const char* name;
    const char* given;
    const char* written;
};

class ConvertName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ConvertName, FollowsTheVtlRule) {
    TempDir dir;
    // The picture lives in a folder of its own, so that the output folder can be compared with
    // exactly one expected name.
    TempDir pictures;
    testing::WriteBmp(pictures / "a.bmp", 4, 4, Pattern(0));
    const RunResult r =
        RunCli({"convert", "-o", (dir / GetParam().given).string(), (pictures / "a.bmp").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{GetParam().written});
}

// A name that ends in "vtl" in either case is kept, even without a dot before it; any other name
// gets ".vtl" added, so "show.bin" becomes "show.bin.vtl".
INSTANTIATE_TEST_SUITE_P(Names, ConvertName,
                         ::testing::Values(NameCase{"VtlWithoutDot", "introvtl", "introvtl"},
                                           NameCase{"UpperCase", "SHOW.VTL", "SHOW.VTL"},
                                           NameCase{"OtherExtension", "show.bin", "show.bin.vtl"},
                                           NameCase{"NoExtension", "show", "show.vtl"}),
                         [](const ::testing::TestParamInfo<NameCase>& param) {
                             return std::string(param.param.name);
                         });

// Every way of writing the options gives the reel of their plainest
// spelling: long and short names, "=" and attached values, abbreviations,
// short options bundled, options after the pictures, "--".
struct SpellingCase {
    const char* name;
    std::vector<std::string> args;  // "@": the reel, "PIC": the picture
};

class OptionSpelling : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(OptionSpelling, GivesTheReelOfThePlainSpelling) {
    TempDir dir;
    const std::string picture = (dir / "wide.bmp").string();
    testing::WriteBmp(picture, 64, 32, Pattern(3));
    // Takes the words by value, since the test's parameter must not be changed by the
    // replacements.
    const auto run = [&](std::vector<std::string> args, const std::string& reel) {
        for (auto& a : args) {
            // "@" is looked for inside a word because it may follow "--output="; the picture's
            // placeholder is a whole word in every case.
            if (const size_t at = a.find('@'); at != std::string::npos) {
                a.replace(at, 1, (dir / reel).string());
            }
            if (a == "PIC") a = picture;
        }
        args.insert(args.begin(), "convert");
        return RunCli(args);
    };
    // The reference is made by the same program in the same test, so what is compared is the
    // reading of the options and not fixed bytes.
    const RunResult plain = run({"--output", "@", "--jobs", "1", "--fit", "contain", "--background",
                                 "102030", "--dither", "ordered", "--quiet", "PIC"},
                                "plain.vtl");
    // Without the reference reel the comparison at the end would mean nothing, so the test stops
    // here.
    ASSERT_EQ(plain.status, 0) << plain.err;
    const RunResult r = run(GetParam().args, "spelled.vtl");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::ReadFile(dir / "spelled.vtl"), testing::ReadFile(dir / "plain.vtl"));
}

// Some rows leave out the quiet option, and one the number of jobs: neither has a part in the
// reel's bytes, which is all that is compared.
INSTANTIATE_TEST_SUITE_P(
    Convert, OptionSpelling,
    ::testing::Values(SpellingCase{"ShortNames",
                                   {"-o", "@", "-j", "1", "--fit", "contain", "--background",
                                    "102030", "--dither", "ordered", "-q", "PIC"}},
                      SpellingCase{"ValuesAfterEquals",
                                   {"--output=@", "--jobs=1", "--fit=contain",
                                    "--background=102030", "--dither=ordered", "PIC"}},
                      SpellingCase{"Abbreviations",
                                   {"--out", "@", "--jo", "1", "--fit", "contain", "--back",
                                    "102030", "--di", "ordered", "--qu", "PIC"}},
                      SpellingCase{"ShortBundled",
                                   {"-qj1", "-o", "@", "--fit", "contain", "--background", "102030",
                                    "--dither", "ordered", "PIC"}},
                      SpellingCase{"OptionsAfterThePicture",
                                   {"PIC", "--fit", "contain", "--background", "102030", "--dither",
                                    "ordered", "-o", "@", "-j", "1"}},
                      SpellingCase{"AfterTheEndOfOptions",
                                   {"--fit", "contain", "--background", "102030", "--dither",
                                    "ordered", "-o", "@", "--", "PIC"}}),
    [](const ::testing::TestParamInfo<SpellingCase>& param) {
        return std::string(param.param.name);
    });

TEST(Convert, ExistingReelIsReplaced) {
    TempDir dir;
    // 3 x 261120 bytes, far longer than the new reel of 12 + 261120: old data left at the end
    // would show in the size.
    testing::WriteFile(dir / "old.vtl", std::vector<uint8_t>(3 * kFrame, 0xEE));
    testing::WriteBmp(dir / "a.bmp", 480, 272, Uniform({255, 255, 255}));
    const RunResult r =
        RunCli({"convert", "-o", (dir / "old.vtl").string(), (dir / "a.bmp").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto reel = ReadFile(dir / "old.vtl");
    ASSERT_EQ(reel.size(), 12 + kFrame);
    EXPECT_EQ(testing::FrameValueAt(reel, 0, 479, 271), 0xFFFF);
    // No temporary file may remain beside the new reel.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.bmp", "old.vtl"}));
}

TEST(Convert, UnwritableFolderSaysCanNotOpenFileAndWritesNothing) {
    TempDir dir;
    testing::WriteBmp(dir / "a.bmp", 8, 8, Pattern(0));
    // A folder that does not exist must not be created on the way, and in /proc no file can be
    // created whatever the user's rights.
    for (const std::filesystem::path& target :
         {dir / "missing" / "r.vtl", std::filesystem::path("/proc/r.vtl")}) {
        const RunResult r = RunCli({"convert", "-o", target.string(), (dir / "a.bmp").string()});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err.rfind("Can not open file " + target.string() + ": ", 0), 0u) << r.err;
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.bmp"});
    }
}

TEST(Convert, FailingWriteLeavesTargetUntouched) {
    TempDir dir;
    const auto target = dir / "keep.vtl";
    const std::vector<uint8_t> old(1000, 0x42);
    testing::WriteFile(target, old);
    // Two jobs, so that the failing write comes while other pictures may still be in work; the run
    // must end all the same.
    std::vector<std::string> args{"convert", "-j", "2", "-o", target.string()};
    for (int i = 0; i < 4; ++i) {
        const auto p = dir / ("p" + std::to_string(i) + ".bmp");
        testing::WriteBmp(p, 64, 48, Pattern(i));
        args.push_back(p.string());
    }
    // The limit is 522240 bytes, while the header and two frames need 522252: the second frame is
    // 12 bytes too long to be written whole.
    const RunResult r = RunCli(args, 2 * kFrame);  // the disk fills during the second frame
    EXPECT_EQ(r.status, 3);
    // Compared as a whole, so the failure is reported once and the other pictures add no message.
    EXPECT_EQ(r.err, "Can not write file " + target.string() + ": write: File too large\n");
    EXPECT_EQ(ReadFile(target), old);
    // The partly written file must be gone as well as the target kept.
    EXPECT_EQ(dir.Entries(),
              (std::vector<std::string>{"keep.vtl", "p0.bmp", "p1.bmp", "p2.bmp", "p3.bmp"}));
}

TEST(Convert, SameReelAndMessagesForEveryNumberOfJobs) {
    TempDir dir;
    std::vector<std::string> pictures;
    // {0, 0} stands for a file that is no picture, at places 1 and 5. The other eight include the
    // exact frame size, one row more than that, and a single pixel.
    const int sizes[][2] = {{480, 272}, {0, 0},     {97, 55},   {1200, 700}, {3, 2},
                            {0, 0},     {480, 273}, {640, 480}, {272, 480},  {1, 1}};
    for (int i = 0; i < 10; ++i) {
        const auto p = dir / ("p" + std::to_string(i) + ".bmp");
        if (sizes[i][0] == 0) {
            testing::WriteFile(p, {'n', 'o'});
        } else {
            testing::WriteBmp(p, sizes[i][0], sizes[i][1], Pattern(i));
        }
        pictures.push_back(p.string());
    }
    std::vector<std::vector<uint8_t>> reels;
    std::vector<std::string> errors;
    // A budget that holds one picture at a time serialises the work; the
    // bytes stay the same.
    const std::vector<std::vector<std::string>> runs = {
        {"-j", "1"}, {"-j", "2"}, {"-j", "5"}, {"-j", "5", "--max-memory", "20M"}};
    for (size_t k = 0; k < runs.size(); ++k) {
        const auto reel = dir / ("run" + std::to_string(k) + ".vtl");
        std::vector<std::string> args{"convert", "-o", reel.string()};
        args.insert(args.end(), runs[k].begin(), runs[k].end());
        args.insert(args.end(), pictures.begin(), pictures.end());
        const RunResult r = RunCli(args);
        // Two inputs fail in every run, and the status must say so whatever the number of jobs.
        EXPECT_EQ(r.status, 1) << k;
        reels.push_back(ReadFile(reel));
        errors.push_back(r.err);
    }
    // Ten inputs less the two that fail.
    ASSERT_EQ(reels[0].size(), 12 + 8 * kFrame);
    // The line break is part of the text searched for, so the message about the second failure
    // must start a line of its own after the first.
    const size_t second = errors[0].find("\nFailed to load " + pictures[5] + ": ");
    EXPECT_EQ(errors[0].rfind("Failed to load " + pictures[1] + ": ", 0), 0u) << errors[0];
    EXPECT_NE(second, std::string::npos) << errors[0];
    for (size_t k = 1; k < runs.size(); ++k) {
        // Compared inside EXPECT_TRUE, so that a difference does not print reels of two megabytes.
        EXPECT_TRUE(reels[k] == reels[0]) << "run " << k << " differs";
        EXPECT_EQ(errors[k], errors[0]);
    }
}

// Hostile paths and targets -------------------------------------------------------

// Something that is not a regular file, made in dir.
std::string MakeOdd(const TempDir& dir, const std::string& kind) {
    if (kind == "pipe") {
        // The odd files carry a picture's ending, so the name alone gives no ground to refuse
        // them.
        const auto p = dir / "p.png";
        ::mkfifo(p.c_str(), 0644);
        return p.string();
    }
    if (kind == "socket") {
        const auto p = dir / "s.png";
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address holds a path of limited length; snprintf cuts a longer one and still ends it
        // with a zero byte.
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::close(fd);
        // Binding created the entry in the folder; it stays there after the descriptor is closed,
        // with nobody listening.
        return p.string();
    }
    if (kind == "device") return "/dev/urandom";
    // Any other kind ends up here and gives an empty folder.
    std::filesystem::create_directory(dir / "d.png");
    return (dir / "d.png").string();
}

struct OddCase {
    const char* kind;
    const char* reason;
    // What convert says instead, when it differs (a folder stands for the
    // pictures in it).
    const char* convertReason = nullptr;
};

class OddInput : public ::testing::TestWithParam<OddCase> {};

// Pictures and reels are opened without waiting on them: a pipe with no
// writer, a socket, a device or a folder is refused at once, with the reason
// (convert reads a folder as the pictures in it, and an empty one holds none).
TEST_P(OddInput, IsRefusedAtOnceWithTheReason) {
    TempDir dir;
    const std::string odd = MakeOdd(dir, GetParam().kind);
    const auto reel = dir / "r.vtl";
    const std::vector<std::vector<std::string>> commands = {
        {"convert", "-q", "-o", reel.string(), odd},
        {"info", odd},
        {"extract", odd, (dir / "f").string()}};
    for (const auto& args : commands) {
        // Measured per command: a blocking open would wait for a writer until the alarm in RunWith
        // ends the child, far beyond the bound of five seconds.
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = RunCli(args);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.status, 3) << args[0] << ": " << r.err;
        // A folder is the one kind for which convert has words of its own; info and extract call
        // it a folder.
        const char* reason = args[0] == "convert" && GetParam().convertReason
                                 ? GetParam().convertReason
                                 : GetParam().reason;
        // The reason must follow the path directly, so the message says which input was refused.
        EXPECT_NE(r.err.find(odd + ": " + reason), std::string::npos) << r.err;
        EXPECT_LT(took, std::chrono::seconds(5)) << args[0];
    }
    EXPECT_FALSE(std::filesystem::exists(reel));
}

INSTANTIATE_TEST_SUITE_P(Kinds, OddInput,
                         ::testing::Values(OddCase{"pipe", "is a named pipe"},
                                           OddCase{"socket", "is a socket"},
                                           OddCase{"device", "is a character device"},
                                           OddCase{"folder", "is a folder", "holds no picture"}),
                         [](const ::testing::TestParamInfo<OddCase>& param) {
                             return std::string(param.param.kind);
                         });

// A folder gives the reel of its pictures named one by one in natural name
// order. A file that is no picture is counted, not a failure; a fifo in it is
// never opened, so nothing waits for a writer.
TEST(FolderInput, GivesTheReelOfItsPicturesNamedInOrder) {
    TempDir dir;
    const auto d = dir / "shots";
    std::filesystem::create_directory(d);
    // Natural order is Img1, img2, img10: numbers by value and letters without regard to case.
    // Plain byte order would put img10 before img2.
    testing::WriteBmp(d / "img10.bmp", 48, 32, Pattern(1));
    testing::WriteBmp(d / "img2.bmp", 40, 30, Pattern(2));
    testing::WriteBmp(d / "Img1.bmp", 32, 48, Pattern(3));
    testing::WriteFile(d / "notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    ASSERT_EQ(::mkfifo((d / "pipe.png").c_str(), 0644), 0);

    // The reference names the three pictures in the order the folder is expected to give them.
    const RunResult named =
        RunCli({"convert", "-q", "-o", (dir / "named.vtl").string(), (d / "Img1.bmp").string(),
                (d / "img2.bmp").string(), (d / "img10.bmp").string()});
    ASSERT_EQ(named.status, 0) << named.err;
    const auto start = std::chrono::steady_clock::now();
    const RunResult folder = RunCli({"convert", "-q", "-o", (dir / "folder.vtl").string(), d});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(folder.status, 0) << folder.err;
    // The text file and the pipe are counted under separate headings, and both notes appear in
    // spite of -q.
    EXPECT_NE(folder.err.find("1 file skipped: not a picture\n"), std::string::npos) << folder.err;
    EXPECT_NE(folder.err.find("1 entry skipped: not regular files"), std::string::npos)
        << folder.err;
    EXPECT_EQ(folder.err.find("Failed"), std::string::npos) << folder.err;
    const std::vector<uint8_t> reel = ReadFile(dir / "folder.vtl");
    EXPECT_EQ(reel.size(), 12 + 3 * kFrame);
    // Equal bytes prove the order as well, since the three pictures differ in size and pattern.
    EXPECT_EQ(reel, ReadFile(dir / "named.vtl"));
}

// -r reads the folders within, where their names sort, each once: a link back
// to a folder above ends the walk instead of going round for ever.
TEST(FolderInput, RecursionReadsEachFolderOnce) {
    TempDir dir;
    const auto d = dir / "top";
    // With the files below this makes top/a.bmp, top/b2/b.bmp, top/b2/c/c.bmp and top/b10.bmp. The
    // folder b2 sorts before b10.bmp, so its pictures come between the two files.
    std::filesystem::create_directories(d / "b2" / "c");
    testing::WriteBmp(d / "a.bmp", 48, 32, Pattern(1));
    testing::WriteBmp(d / "b2" / "b.bmp", 48, 32, Pattern(2));
    testing::WriteBmp(d / "b2" / "c" / "c.bmp", 48, 32, Pattern(3));
    testing::WriteBmp(d / "b10.bmp", 48, 32, Pattern(4));
    // A relative link is resolved from the folder that holds it: two levels up from top/b2/c is
    // top, the folder the walk started in.
    std::filesystem::create_directory_symlink("../..", d / "b2" / "c" / "loop");

    const RunResult named = RunCli({"convert", "-q", "-o", (dir / "named.vtl").string(),
                                    (d / "a.bmp").string(), (d / "b2" / "b.bmp").string(),
                                    (d / "b2" / "c" / "c.bmp").string(), (d / "b10.bmp").string()});
    ASSERT_EQ(named.status, 0) << named.err;
    const RunResult flat = RunCli({"convert", "-q", "-o", (dir / "flat.vtl").string(), d});
    EXPECT_EQ(flat.status, 0) << flat.err;
    EXPECT_NE(flat.err.find("1 folder skipped: folders within folders (-r reads them)"),
              std::string::npos)
        << flat.err;
    // Without -r only a.bmp and b10.bmp count; the folder b2 is named in a note and is no failure.
    EXPECT_EQ(ReadFile(dir / "flat.vtl").size(), 12 + 2 * kFrame);

    const RunResult deep = RunCli({"convert", "-q", "-r", "-o", (dir / "deep.vtl").string(), d});
    EXPECT_EQ(deep.status, 0) << deep.err;
    // The link leads back to the top folder, which was read first, so it is reported as read
    // already and adds no frame.
    EXPECT_NE(deep.err.find("1 folder skipped: read already"), std::string::npos) << deep.err;
    EXPECT_EQ(ReadFile(dir / "deep.vtl"), ReadFile(dir / "named.vtl"));
}

struct ListCase {
    const char* name;
    std::string list;                // the list's bytes
    const char* listPath;            // where the list is, in the folder; "" for standard input
    std::vector<std::string> words;  // the inputs and their options
};

class FileList : public ::testing::TestWithParam<ListCase> {};

// Each list names b.bmp, then a.bmp, relative to the folder the program
// starts in: the reel is theirs, in that order.
TEST_P(FileList, GivesTheReelOfTheNamesInItsOrder) {
    const ListCase& c = GetParam();
    TempDir dir;
    testing::WriteBmp(dir / "a.bmp", 48, 32, Pattern(1));
    testing::WriteBmp(dir / "b.bmp", 40, 30, Pattern(2));
    // Pictures of the same names beside a list are not the ones it names.
    std::filesystem::create_directory(dir / "lists");
    // Other patterns under the same names: a list resolved against its own folder would still
    // convert, but to different bytes.
    testing::WriteBmp(dir / "lists" / "a.bmp", 48, 32, Pattern(7));
    testing::WriteBmp(dir / "lists" / "b.bmp", 40, 30, Pattern(8));
    const RunResult named = RunCli({"convert", "-q", "-o", (dir / "named.vtl").string(),
                                    (dir / "b.bmp").string(), (dir / "a.bmp").string()});
    ASSERT_EQ(named.status, 0) << named.err;

    // A list for standard input needs a file too, as RunWith connects a file to the child's input.
    const std::string listFile = *c.listPath ? c.listPath : "stdin-list";
    testing::WriteFile(dir / listFile, std::vector<uint8_t>(c.list.begin(), c.list.end()));
    Invocation run;
    // The output name is relative, so the reel is written to the folder set in cwd below.
    run.args = {"convert", "-q", "-o", "listed.vtl"};
    run.args.insert(run.args.end(), c.words.begin(), c.words.end());
    run.cwd = dir.path().string();
    // An absolute path, though it would not matter for cwd: RunWith opens the input before it
    // changes the folder.
    if (!*c.listPath) run.stdinPath = (dir / listFile).string();
    const RunResult r = RunWith(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "listed.vtl"), ReadFile(dir / "named.vtl"));
}

// The lists with zero bytes are built with an explicit length, because a plain literal would end
// at the first one: 5 + 1 + 5 + 1 = 12 bytes, or 11 without the last. The first list has an empty
// line that must not count as a name. In the last two cases the list's names take the place where
// the option stands among the inputs.
INSTANTIATE_TEST_SUITE_P(
    Lists, FileList,
    ::testing::Values(
        ListCase{"StandardInput", "b.bmp\n\na.bmp\n", "", {"--files-from", "-"}},
        ListCase{"NulEnded", std::string("b.bmp\0a.bmp\0", 12), "", {"-0", "--files-from=-"}},
        ListCase{"NulEndedLongName",
                 std::string("b.bmp\0a.bmp", 11),
                 "",
                 {"--null", "--files-from", "-"}},
        ListCase{"FileNamesFromTheCurrentFolder",
                 "b.bmp\na.bmp",
                 "lists/names.txt",
                 {"--files-from", "lists/names.txt"}},
        ListCase{"AfterANamedPicture", "a.bmp\n", "", {"b.bmp", "--files-from", "-"}},
        ListCase{"BeforeANamedPicture", "b.bmp\n", "", {"--files-from", "-", "a.bmp"}}),
    [](const ::testing::TestParamInfo<ListCase>& p) { return std::string(p.param.name); });

// A list that is a fifo nobody writes to is read at once (as empty).
TEST(FileList, AFifoWithoutWriterIsNotWaitedFor) {
    TempDir dir;
    const auto fifo = dir / "names";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const auto start = std::chrono::steady_clock::now();
    // Nothing ever opens the pipe for writing. Reading it must end at once, and an empty list is
    // then an error of its own, with status 3.
    const RunResult r = RunCli({"convert", "-n", "--files-from", fifo.string()});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(fifo.string() + ": names no file"), std::string::npos) << r.err;
}

// The dry run gives each folder and list a line with the number of files it
// stands for, then each file's line, in the order the reel would have them.
TEST(FolderInput, DryRunListsWhatEachFolderAndListGives) {
    TempDir dir;
    std::filesystem::create_directory(dir / "f");
    testing::WriteBmp(dir / "f" / "p10.bmp", 48, 32, Pattern(1));
    testing::WriteBmp(dir / "f" / "p9.bmp", 48, 32, Pattern(2));
    testing::WriteFile(dir / "f" / "readme", {'x'});
    testing::WriteBmp(dir / "one.bmp", 48, 32, Pattern(3));
    // The list names one.bmp and the folder f, yet the expected count for the list is 1: only
    // one.bmp is listed under it.
    testing::WriteFile(dir / "list", {'o', 'n', 'e', '.', 'b', 'm', 'p', '\n', 'f', '\n'});
    Invocation run;
    // Three inputs in this order: the folder, the list on standard input and a picture that the
    // list names too. A picture named twice gets two lines.
    run.args = {"convert", "-n", "f", "--files-from", "-", "one.bmp"};
    run.cwd = dir.path().string();
    run.stdinPath = (dir / "list").string();
    const RunResult r = RunWith(run);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> heads;  // the first two fields of each line
    size_t start = 0;
    while (start < r.out.size()) {
        const size_t end = r.out.find('\n', start);
        const std::string line = r.out.substr(start, end - start);
        // Cuts the line at its second tab. With a single tab the inner search finds it, the outer
        // one finds nothing, and the whole line is kept.
        heads.push_back(line.substr(0, line.find('\t', line.find('\t') + 1)));
        // A last line without a line break ends the loop, where end + 1 would wrap round to 0 and
        // start again.
        start = end == std::string::npos ? r.out.size() : end + 1;
    }
    const std::string picture = "\tsource=48x32";
    EXPECT_EQ(heads,
              (std::vector<std::string>{"f\tfolder", "f/p9.bmp" + picture, "f/p10.bmp" + picture,
                                        "-\tlist", "one.bmp" + picture, "one.bmp" + picture}))
        << r.out;
    EXPECT_NE(r.out.find("f\tfolder\tfiles=2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-\tlist\tfiles=1\n"), std::string::npos) << r.out;
    // The file "readme" is left out with a note, which is why the folder counts two files.
    EXPECT_NE(r.err.find("1 file skipped: not a picture"), std::string::npos) << r.err;
}

// Reels as inputs -------------------------------------------------------------

// Three pictures and the reels made of them, in one folder.
class ReelInputs : public ::testing::Test {
  protected:
    // Widths of 48, 56 and 64 with a different pattern each, so that the frames differ and a wrong
    // order shows in the bytes.
    void SetUp() override {
        for (int i = 1; i <= 3; ++i) {
            testing::WriteBmp(dir_ / ("p" + std::to_string(i) + ".bmp"), 40 + 8 * i, 30,
                              Pattern(i));
        }
    }
    std::string P(const std::string& name) const { return (dir_ / name).string(); }
    // Converts the inputs into name; the run's result.
    RunResult Convert(const std::string& name, std::vector<std::string> inputs) const {
        // Runs with -q, so what is left on standard error are warnings and failures, which the
        // tests compare as a whole.
        std::vector<std::string> args = {"convert", "-q", "-o", P(name)};
        args.insert(args.end(), inputs.begin(), inputs.end());
        return RunCli(args);
    }
    std::vector<uint8_t> Reel(const std::string& name) const { return ReadFile(dir_ / name); }
    TempDir dir_;
};

// A reel's frames are copied: reels joined, appended to and cut give the
// bytes of converting their pictures.
TEST_F(ReelInputs, AppendAndJoinAsTheirPictures) {
    ASSERT_EQ(Convert("a.vtl", {P("p1.bmp")}).status, 0);
    ASSERT_EQ(Convert("c.vtl", {P("p3.bmp"), P("p1.bmp")}).status, 0);
    // The reference for the joined reel: a.vtl holds picture 1, c.vtl pictures 3 and 1, and
    // picture 2 goes between them.
    ASSERT_EQ(Convert("ref.vtl", {P("p1.bmp"), P("p2.bmp"), P("p3.bmp"), P("p1.bmp")}).status, 0);
    ASSERT_EQ(Convert("cut-ref.vtl", {P("p2.bmp"), P("p3.bmp")}).status, 0);
    ASSERT_EQ(Convert("ext-ref.vtl", {P("p1.bmp"), P("p2.bmp"), P("p3.bmp")}).status, 0);

    const RunResult all = Convert("all.vtl", {P("a.vtl"), P("p2.bmp"), P("c.vtl")});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(Reel("all.vtl").size(), 12 + 4 * kFrame);
    EXPECT_EQ(Reel("all.vtl"), Reel("ref.vtl"));
    // Frames are counted from 1, so 2-3 of the joined reel are pictures 2 and 3.
    const RunResult cut = Convert("cut.vtl", {P("all.vtl") + "@2-3"});
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(Reel("cut.vtl"), Reel("cut-ref.vtl"));
    // The reel written may be among its own inputs: it is extended.
    const RunResult extended = Convert("a.vtl", {P("a.vtl"), P("p2.bmp"), P("c.vtl@1")});
    EXPECT_EQ(extended.status, 0) << extended.err;
    // The input a.vtl is also the target: its old frame must still be readable until the new reel
    // is complete. With c.vtl cut to its first frame the result is pictures 1, 2 and 3.
    EXPECT_EQ(Reel("a.vtl"), Reel("ext-ref.vtl"));
}

// A damaged reel gives its whole frames with a warning, or is left out with
// the reason as a picture that does not load is.
TEST_F(ReelInputs, DamagedReelGivesItsWholeFramesOrTheReason) {
    ASSERT_EQ(Convert("two.vtl", {P("p1.bmp"), P("p2.bmp")}).status, 0);
    std::vector<uint8_t> bytes = Reel("two.vtl");
    // Takes 1000 bytes off the second frame while the header still counts two, so one whole frame
    // is left.
    bytes.resize(bytes.size() - 1000);
    testing::WriteFile(dir_ / "cut.vtl", bytes);
    // Byte 4 lies in the signature. The bytes are already cut short here, and the wrong signature
    // is the fault that must be named.
    bytes[4] = 0;
    testing::WriteFile(dir_ / "bad.vtl", bytes);
    ASSERT_EQ(Convert("ref.vtl", {P("p1.bmp"), P("p3.bmp")}).status, 0);

    const RunResult r = Convert("out.vtl", {P("cut.vtl"), P("bad.vtl"), P("p3.bmp")});
    // The shortened reel gives a warning only; the status of 1 comes from the one that is left
    // out.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, P("cut.vtl") +
                         ": damaged reel: file shorter than its frame count says; its 1 whole "
                         "frame is taken\nFailed to load " +
                         P("bad.vtl") + ": damaged reel: wrong signature\n");
    // What remains is the first frame of the cut reel, picture 1, and then picture 3.
    EXPECT_EQ(Reel("out.vtl"), Reel("ref.vtl"));
}

// The dry run reads a reel's header alone: the whole frames it holds, the
// selection and the frames it would give.
TEST_F(ReelInputs, DryRunListsWhatEachReelGives) {
    ASSERT_EQ(Convert("two.vtl", {P("p1.bmp"), P("p2.bmp")}).status, 0);
    Invocation run;
    // "2,1-" is frame 2 followed by frames 1 to the end, so 3 frames from a reel of two: a
    // selection may repeat frames and go backwards. "@3" names a frame the reel does not have.
    run.args = {"convert", "-n", "two.vtl", "two.vtl@2,1-", "two.vtl@3", "p3.bmp"};
    run.cwd = dir_.path().string();
    const RunResult r = RunWith(run);
    EXPECT_EQ(r.status, 1) << r.err;
    // Only the part before the picture's line is compared; that line is the subject of the other
    // dry run tests.
    EXPECT_EQ(r.out.substr(0, r.out.find("p3.bmp")),
              "two.vtl\treel\tcount=2\tselection=all\tframes=2\n"
              "two.vtl\treel\tcount=2\tselection=2,1-\tframes=3\n"
              "two.vtl\tfailed\n");
    EXPECT_EQ(r.err, "Failed to load two.vtl: frame 3 is past the end: the reel has 2 frames\n");
}

// A selection that is no frame list, or of what is no reel, converts nothing.
TEST_F(ReelInputs, RefusedSelectionConvertsNothing) {
    ASSERT_EQ(Convert("two.vtl", {P("p1.bmp"), P("p2.bmp")}).status, 0);
    // A reversed range, an empty selection and a selection on a BMP file. Each comes after a
    // picture that would load, so the absence of the reel shows that the whole run was called off.
    for (const std::string& bad : {P("two.vtl") + "@3-2", P("two.vtl") + "@", P("p1.bmp") + "@1"}) {
        const RunResult r = Convert("out.vtl", {P("p3.bmp"), bad});
        // Status 3, not 1: unlike a picture that fails to load, a refused selection is not just
        // left out.
        EXPECT_EQ(r.status, 3) << bad;
        EXPECT_NE(r.err.find("frame selection of "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; nothing converted"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "out.vtl"));
    }
}

// A folder gives its reels among its pictures in name order, but never the
// reel being written: converting the folder again gives the same reel.
TEST_F(ReelInputs, FolderGivesItsReelsButNotTheOneBeingWritten) {
    const auto d = dir_ / "show";
    std::filesystem::create_directory(d);
    ASSERT_EQ(Convert("show/b.vtl", {P("p2.bmp"), P("p3.bmp")}).status, 0);
    // The folder now holds a.bmp, which is picture 1, and b.vtl with pictures 2 and 3: in name
    // order the same as the reference.
    std::filesystem::copy_file(dir_ / "p1.bmp", d / "a.bmp");
    ASSERT_EQ(Convert("ref.vtl", {P("p1.bmp"), P("p2.bmp"), P("p3.bmp")}).status, 0);
    // In the second round the reel of the first one lies in the folder. Taken as an input it would
    // double the frames.
    for (int round = 0; round < 2; ++round) {
        const RunResult r = Convert("show/all.vtl", {d.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        // The first round has nothing to skip, so the note appears in the second one alone.
        EXPECT_EQ(r.err, round == 0 ? "" : "1 file skipped: the reel being written\n");
        EXPECT_EQ(Reel("show/all.vtl"), Reel("ref.vtl"));
    }
}

TEST(Convert, NothingLoadedWritesNothingAndKeepsTheReel) {
    TempDir dir;
    const auto target = dir / "keep.vtl";
    // As long as a reel of one frame, so its size alone would not give away a replacement; the
    // bytes are compared.
    const std::vector<uint8_t> old(12 + kFrame, 0x5A);
    testing::WriteFile(target, old);
    const RunResult r = RunCli({"convert", "-o", target.string(), (dir / "typo.jpg").string()});
    // No frame at all is an error of status 3, where a reel that lacks some pictures gives 1.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("typo.jpg: No such file or directory\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No picture loaded; " + target.string() + " was not written"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep.vtl"});
}

struct TargetCase {
    const char* name;
    // Prepares dir and gives the -o argument.
    std::function<std::string(const TempDir&)> setUp;
    std::vector<std::string> options;
    int status;
    // The empty string also demands something: standard error must then be empty.
    const char* message;  // part of standard error; "" for none
    // Checks dir afterwards.
    std::function<void(const TempDir&)> check;
};

class ReelTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ReelTarget, IsWrittenOrRefusedAsDocumented) {
    const TargetCase& c = GetParam();
    TempDir dir;
    testing::WriteBmp(dir / "a.bmp", 48, 32, Pattern(3));
    // setUp runs here, after the picture is written and before the program starts; besides
    // preparing the folder it gives the word that follows -o.
    std::vector<std::string> args{"convert", "-q", "-o", c.setUp(dir)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back((dir / "a.bmp").string());
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.message) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    c.check(dir);
}

mode_t ModeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Keeps the permission bits and drops the file type. stat follows links, so for a link this is
    // the mode of its target.
    return st.st_mode & 07777;
}

// The length of a one-frame reel, but filled with a single value: the tests look only at whether
// the bytes are still there.
const std::vector<uint8_t> kOldReel(12 + kFrame, 0x33);

// The longest name has 251 + 4 = 255 characters, the usual limit for one name on Linux. A
// temporary file named by adding to the target's name could not be created there.
INSTANTIATE_TEST_SUITE_P(
    Targets, ReelTarget,
    ::testing::Values(
        TargetCase{
            "FolderWithSlash",
            [](const TempDir& d) { return d.path().string() + "/"; },
            {},
            3,
            "is a folder",
            [](const TempDir& d) { EXPECT_EQ(d.Entries(), std::vector<std::string>{"a.bmp"}); }},
        TargetCase{
            "DotSlash",
            [](const TempDir& d) { return (d.path() / ".").string() + "/"; },
            {},
            3,
            "is a folder",
            [](const TempDir& d) { EXPECT_EQ(d.Entries(), std::vector<std::string>{"a.bmp"}); }},
        TargetCase{"ExistingFolder",
                   [](const TempDir& d) {
                       std::filesystem::create_directory(d / "sub");
                       return (d / "sub").string();
                   },
                   {},
                   3,
                   "is a folder",
                   [](const TempDir& d) {
                       EXPECT_TRUE(std::filesystem::is_empty(d / "sub"));
                       // The rule that adds ".vtl" must not turn the name of an existing folder
                       // into a new file beside it.
                       EXPECT_FALSE(std::filesystem::exists(d / "sub.vtl"));
                   }},
        TargetCase{"ReadOnly",
                   [](const TempDir& d) {
                       testing::WriteFile(d / "r.vtl", kOldReel);
                       ::chmod((d / "r.vtl").c_str(), 0444);
                       return (d / "r.vtl").string();
                   },
                   {},
                   3,
                   "is read-only (--force replaces it)",
                   [](const TempDir& d) { EXPECT_EQ(ReadFile(d / "r.vtl"), kOldReel); }},
        TargetCase{"ReadOnlyForced",
                   [](const TempDir& d) {
                       testing::WriteFile(d / "r.vtl", kOldReel);
                       ::chmod((d / "r.vtl").c_str(), 0444);
                       return (d / "r.vtl").string();
                   },
                   {"--force"},
                   0,
                   "",
                   [](const TempDir& d) {
                       EXPECT_EQ(ReadFile(d / "r.vtl").size(), 12 + kFrame);
                       // The replaced file keeps the mode of the old one: still read-only after
                       // --force.
                       EXPECT_EQ(ModeOf(d / "r.vtl"), 0444u);
                   }},
        TargetCase{"DanglingLinkIsFollowed",
                   [](const TempDir& d) {
                       // The link's target is relative, so it means made.vtl in the same folder,
                       // which does not exist yet.
                       std::filesystem::create_symlink("made.vtl", d / "link.vtl");
                       return (d / "link.vtl").string();
                   },
                   {},
                   0,
                   "",
                   [](const TempDir& d) {
                       // The link itself stays and the reel appears where it points; replacing the
                       // link would make it a regular file.
                       EXPECT_TRUE(std::filesystem::is_symlink(d / "link.vtl"));
                       EXPECT_EQ(ReadFile(d / "made.vtl").size(), 12 + kFrame);
                   }},
        TargetCase{"LongestName",
                   [](const TempDir& d) { return (d / (std::string(251, 'n') + ".vtl")).string(); },
                   {},
                   0,
                   "",
                   [](const TempDir& d) {
                       EXPECT_EQ(d.Entries(), (std::vector<std::string>{
                                                  "a.bmp", std::string(251, 'n') + ".vtl"}));
                   }}),
    [](const ::testing::TestParamInfo<TargetCase>& param) {
        return std::string(param.param.name);
    });

// Started in the background, to be stopped by a signal part-way.
pid_t Spawn(const std::vector<std::string>& args) {
    // No alarm is set here, unlike in RunWith: the caller has to end the child and wait for it.
    std::vector<std::string> argv = CommandLine(args, "");
    std::vector<char*> cargs = Pointers(argv);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // One descriptor open for reading and writing serves as input, output and error, so the
        // run leaves no text behind.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(cargs[0], cargs.data());
        ::_exit(127);
    }
    // The child never gets here, as it ends in execv or _exit. The parent gets -1 when the fork
    // failed, which the callers test for.
    return pid;
}

class Interrupted : public ::testing::TestWithParam<int> {};

// However a long run is stopped, the old reel stays and nothing is left
// beside it.
TEST_P(Interrupted, LeavesTheOldReelAndNoTemporary) {
    TempDir dir;
    const auto target = dir / "keep.vtl";
    // The old reel has to be in place before the start, since the test is about what the stopped
    // run does to it.
    testing::WriteFile(target, kOldReel);
    testing::WriteBmp(dir / "big.bmp", 2400, 1600, Pattern(5));
    std::vector<std::string> args{"convert", "-q", "-j", "2", "-o", target.string()};
    // Its rows are read on demand: many of them, for a run that is still going.
    for (int i = 0; i < 150; ++i) args.push_back((dir / "big.bmp").string());
    const pid_t pid = Spawn(args);
    ASSERT_GT(pid, 0);
    // Long enough for the run to start its work and short against the time that 150 large pictures
    // take; the assertion on the wait status reports a run that was over too soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, GetParam());
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    // The program must really end by the signal: catching it and leaving with a status of its own
    // would fail here.
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the run ended before the signal";
    EXPECT_EQ(WTERMSIG(wstatus), GetParam());
    EXPECT_EQ(ReadFile(target), kOldReel);
    // Neither a temporary reel nor any other entry may be left in the folder.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.bmp", "keep.vtl"}));
}

// SIGKILL cannot be caught, so for that case the clean folder cannot come from a signal handler;
// no entry may be visible while the reel is being written.
INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& param) {
                             // Gives the short name without "SIG", such as INT, which fits a test
                             // name.
                             return std::string(sigabbrev_np(param.param));
                         });

// Messages ---------------------------------------------------------------------

TEST(Messages, DetectionTriesStaySilentAndTheReasonIsGiven) {
    TempDir dir;
    testing::WriteFile(dir / "x.png", {'x'});
    testing::WriteBmp(dir / "a.bmp", 8, 8, Pattern(1));
    const RunResult r = RunCli({"convert", "-q", "-o", (dir / "r.vtl").string(),
                                (dir / "x.png").string(), (dir / "a.bmp").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Failed to load " + (dir / "x.png").string() + ": ", 0), 0u) << r.err;
    // Several readers may look at a file of one byte before it is given up; their messages must
    // not appear, only the single line with the reason.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(Messages, WarningOfTheDecoderIsPrintedOnceWithThePath) {
    TempDir dir;
    std::vector<uint8_t> jpeg =
        ReadFile(std::filesystem::path(VT_TEST_SOURCE_DIR) / ".." / "samples" / "sunset.jpg");
    // Makes sure that the sample was really read; half of an empty file would be a different test.
    ASSERT_GT(jpeg.size(), 1000u);
    jpeg.resize(jpeg.size() / 2);
    const auto cut = dir / "cut.jpg";
    testing::WriteFile(cut, jpeg);
    const RunResult r = RunCli({"convert", "-q", "-o", (dir / "r.vtl").string(), cut.string()});
    // A picture that ends early still loads: status 0 and two warnings, each on one line with the
    // path.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, cut.string() + ": Premature end of JPEG file\n" + cut.string() +
                         ": Corrupt JPEG data: premature end of data segment\n");
}

// --strict: the same cut JPEG fails like a picture that does not load, in the
// conversion and in the dry run, and the reel holds the other picture alone.
TEST(Strict, DamageFailsThePictureInTheRunAndTheDryRun) {
    TempDir dir;
    std::vector<uint8_t> jpeg =
        ReadFile(std::filesystem::path(VT_TEST_SOURCE_DIR) / ".." / "samples" / "sunset.jpg");
    jpeg.resize(jpeg.size() / 2);
    const auto cut = dir / "cut.jpg";
    testing::WriteFile(cut, jpeg);
    const auto good = dir / "good.bmp";
    testing::WriteBmp(good, 30, 20, Pattern(3));
    const std::string reel = (dir / "r.vtl").string();
    // Under --strict the decoder's two warnings become the reason of one failure, joined by "; "
    // in a single line.
    const std::string failed = "Failed to load " + cut.string() +
                               ": Premature end of JPEG file; Corrupt JPEG data: premature end "
                               "of data segment\n";

    RunResult r = RunCli({"convert", "-q", "-o", reel, cut.string(), good.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The comparison run: without --strict the damaged picture still gives a frame, so the reel
    // has two.
    EXPECT_EQ(HeaderOf(ReadFile(reel)), Header(2));

    r = RunCli({"convert", "-q", "--strict", "-o", reel, cut.string(), good.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, failed);
    // Read before the next run, which writes to the same path.
    const std::vector<uint8_t> strict = ReadFile(reel);
    r = RunCli({"convert", "-q", "-o", reel, good.string()});
    // The strict reel must equal that of the good picture alone, so nothing of the damaged one is
    // left in it.
    EXPECT_EQ(ReadFile(reel), strict);

    r = RunCli({"convert", "--dry-run", "--strict", cut.string(), good.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.rfind(cut.string() + "\tfailed\n" + good.string() + "\tsource=30x20", 0), 0u)
        << r.out;
    // The dry run must give the same text as the conversion, not just a failure.
    EXPECT_EQ(r.err, failed);

    // Nothing left to write: nothing is written, as when no picture loads.
    std::filesystem::remove(reel);
    r = RunCli({"convert", "-q", "--strict", "-o", reel, cut.string()});
    EXPECT_EQ(r.status, 3) << r.err;
    // The reel was removed before this run, so its absence shows that this run wrote none.
    EXPECT_FALSE(std::filesystem::exists(reel));
}

// Messages that say what happened: a reel that counts no frame over frames of
// data, a budget of one byte.
TEST(Messages, SayWhatHappened) {
    TempDir dir;
    std::vector<uint8_t> uncounted = ReelHeaderBytes(0);
    // A count of 0 over five frames of data, so the message must tell this from a reel that is
    // merely empty.
    uncounted.resize(12 + 5 * kFrame, 0x11);
    testing::WriteFile(dir / "zero.vtl", uncounted);
    testing::WriteBmp(dir / "a.bmp", 30, 20, Pattern(3));
    const std::string reel = (dir / "r.vtl").string();
    RunResult r = RunCli({"convert", "-q", "-o", reel, (dir / "zero.vtl").string()});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(": damaged reel: its header counts no frame, but the file holds 5 "
                         "frames of data\n"),
              std::string::npos)
        << r.err;

    // A bare number is taken as bytes, and the message uses the singular for a budget of one.
    r = RunCli({"convert", "-q", "-m", "1", "-o", reel, (dir / "a.bmp").string()});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("more than the budget of 1 byte\n"), std::string::npos) << r.err;
}

TEST(Messages, ControlCharactersInNamesAreShownEscaped) {
    TempDir dir;
    // The name holds two terminal sequences and a line break: printed as they are, they would
    // clear the screen, change the colour and split the message.
    const auto evil = dir / "\x1b[2J\x1b[31mevil\n.png";
    testing::WriteFile(evil, {'x'});
    const RunResult r = RunCli({"convert", "-o", (dir / "r.vtl").string(), evil.string()});
    EXPECT_EQ(r.status, 3);
    // No raw escape character may get through anywhere in the output, not just in the name's first
    // place.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    // The characters are shown as \e and \n, so the name stays readable and on one line.
    EXPECT_NE(r.err.find("\\e[2J\\e[31mevil\\n.png: "), std::string::npos) << r.err;
}

// Started through a program that loads it (here the dynamic loader; a memory
// checker alike), the command line must not start that program again.
TEST(Convert, WorksWhenStartedThroughTheDynamicLoader) {
    const std::string loader = "/lib64/ld-linux-x86-64.so.2";
    // The path is that of the loader on 64-bit x86 systems; elsewhere the test is skipped.
    if (!std::filesystem::exists(loader)) GTEST_SKIP() << "no " << loader;
    TempDir dir;
    testing::WriteBmp(dir / "a.bmp", 40, 30, Pattern(4));
    // The loader becomes the first word of the command and gets the program's path as its
    // argument, so the running executable is the loader and not the command line itself.
    const RunResult r = RunCli(
        {"convert", "-q", "-o", (dir / "r.vtl").string(), (dir / "a.bmp").string()}, 0, loader);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "r.vtl").size(), 12 + kFrame);
}

TEST(Convert, PictureAboveTheWholeBudgetFailsNamingNeedAndBudget) {
    TempDir dir;
    testing::WriteBmp(dir / "a.bmp", 480, 272, Pattern(2));
    const RunResult r = RunCli({"convert", "-q", "--max-memory", "4M", "-o",
                                (dir / "r.vtl").string(), (dir / "a.bmp").string()});
    // The only picture fails, so the run ends as one in which nothing loaded: status 3 and no
    // reel.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("a.bmp: needs "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("of memory to decode, more than the budget of 4 MiB"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "r.vtl"));
}

// Standard descriptors, signals and output ------------------------------------

// A picture that loads with a warning (it ends early), one that loads
// cleanly and one that fails: every kind of message a run prints.
std::vector<std::string> NoisyConversion(const TempDir& dir, const std::string& reel) {
    // Rewrites the same three inputs at each call, so a test may call it twice with different reel
    // names and compare the results.
    std::vector<uint8_t> jpeg =
        ReadFile(std::filesystem::path(VT_TEST_SOURCE_DIR) / ".." / "samples" / "sunset.jpg");
    jpeg.resize(jpeg.size() / 2);
    testing::WriteFile(dir / "cut.jpg", jpeg);
    testing::WriteBmp(dir / "a.bmp", 64, 40, Pattern(3));
    // The middle input fails, which gives the run status 1; the cut JPEG and the BMP make up the
    // two frames.
    testing::WriteFile(dir / "bad.png", {'x'});
    return {"convert",
            "-q",
            "-o",
            reel,
            (dir / "cut.jpg").string(),
            (dir / "bad.png").string(),
            (dir / "a.bmp").string()};
}

struct ClosedCase {
    const char* name;
    // The descriptor numbers to close: 0 is input, 1 output and 2 error.
    std::vector<int> closed;
};

class ClosedDescriptors : public ::testing::TestWithParam<ClosedCase> {};

// Started without some of its standard descriptors (and without starting
// itself again), the program writes the same reel as with all of them: no
// message may land in the reel's file.
TEST_P(ClosedDescriptors, GiveTheSameReelAsANormalRun) {
    TempDir dir;
    const RunResult normal =
        RunWith(WithoutRestart(NoisyConversion(dir, (dir / "normal.vtl").string())));
    ASSERT_EQ(normal.status, 1) << normal.err;
    // Checks the reference itself first: two reels that are both wrong or both absent would
    // otherwise compare as equal.
    ASSERT_EQ(ReadFile(dir / "normal.vtl").size(), 12 + 2 * kFrame);

    // A newly opened file gets the lowest free number. With 1 or 2 closed the reel could become
    // standard output or error, and the warnings of this conversion would then be written into it.
    Invocation run = WithoutRestart(NoisyConversion(dir, (dir / "closed.vtl").string()));
    run.closed = GetParam().closed;
    const RunResult r = RunWith(run);
    // Nothing can be printed in most of these cases, yet the status must still tell of the failed
    // picture.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(ReadFile(dir / "closed.vtl"), ReadFile(dir / "normal.vtl"));
}

INSTANTIATE_TEST_SUITE_P(Cli, ClosedDescriptors,
                         ::testing::Values(ClosedCase{"Error", {2}}, ClosedCase{"Output", {1}},
                                           ClosedCase{"OutputAndError", {1, 2}},
                                           ClosedCase{"All", {0, 1, 2}}),
                         [](const ::testing::TestParamInfo<ClosedCase>& param) {
                             return std::string(param.param.name);
                         });

// Standard error a pipe that nobody reads (`convert ... 2>&1 | head -1`):
// the messages stop, the reel is still finished.
TEST(Cli, ClosedPipeOnStandardErrorStillFinishesTheReel) {
    TempDir dir;
    const RunResult normal = RunCli(NoisyConversion(dir, (dir / "normal.vtl").string()));
    ASSERT_EQ(normal.status, 1) << normal.err;

    // The second argument sends standard error into the same pipe, so every warning and failure of
    // this conversion meets a reader that is gone.
    const int wstatus =
        RunIntoPipeWithoutReader(NoisyConversion(dir, (dir / "piped.vtl").string()), true);
    ASSERT_GE(wstatus, 0);
    // By default SIGPIPE ends a program at its first write to such a pipe; here it must go on to
    // the end.
    ASSERT_TRUE(WIFEXITED(wstatus)) << "killed by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 1);
    EXPECT_EQ(ReadFile(dir / "piped.vtl"), ReadFile(dir / "normal.vtl"));
}

// The program starts itself again with a large-page setting where the system
// gives huge pages on request; the file it reads to decide that must not be
// open in the program it starts.
TEST(Cli, NothingOfTheFirstStartIsOpenAfterTheRestart) {
    std::string modes;
    {
        // The system lists its modes in one line with the current one in brackets, such as "always
        // [madvise] never".
        std::ifstream policy("/sys/kernel/mm/transparent_hugepage/enabled");
        std::getline(policy, modes);
    }  // closed: the program must not get it from here
    if (modes.find("[madvise]") == std::string::npos) GTEST_SKIP() << "no restart here";
    TempDir dir;
    testing::WriteBmp(dir / "big.bmp", 2400, 1600, Pattern(5));
    std::vector<std::string> args{"convert", "-q", "-j", "1", "-o", (dir / "r.vtl").string()};
    // Sixty large pictures with one job keep the program busy while its descriptors are sampled.
    for (int i = 0; i < 60; ++i) args.push_back((dir / "big.bmp").string());
    const pid_t pid = Spawn(args);
    ASSERT_GT(pid, 0);
    const std::string proc = "/proc/" + std::to_string(pid);
    // The second start reads a few /sys files of its own for a moment (the C
    // library's settings, the processor count): a descriptor carried over
    // from the first start is one still open, at the same number, a while
    // later.
    const auto openNow = [&] {
        // Maps the descriptor's number to the file behind it; both are needed, because a number is
        // used again once its file is closed.
        std::map<std::string, std::string> fds;
        // Error codes in place of exceptions: the process may close a descriptor between the
        // listing and the reading of its link.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(proc + "/fd", ec)) {
            fds[e.path().filename().string()] =
                std::filesystem::read_symlink(e.path(), ec).string();
        }
        return fds;
    };
    std::string environment;
    std::vector<std::string> open;
    // Up to 100 looks 20 ms apart give the program at least two seconds to start itself again.
    for (int tries = 0; tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        environment = AsText(ReadFile(proc + "/environ"));
        // /proc shows the environment a program was started with, so the setting turns up there
        // only once the second start has taken place.
        if (environment.find("glibc.malloc.hugetlb=1") == std::string::npos) continue;
        const std::map<std::string, std::string> first = openNow();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::map<std::string, std::string> later = openNow();
        for (const auto& [fd, target] : first) {
            const auto still = later.find(fd);
            // Counts a file only if the same number leads to the same target in both samples, 100
            // ms apart; files the second start opens for a moment drop out that way.
            if (still != later.end() && still->second == target) open.push_back(target);
        }
        break;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Checked after the child has been killed and waited for, so that a failure here does not
    // leave it running.
    ASSERT_NE(environment.find("glibc.malloc.hugetlb=1"), std::string::npos)
        << "the program did not start itself again";
    for (const std::string& target : open) {
        // The reel and the pictures may well be open at that point; what must not be are files of
        // the system's settings, by which the first start makes its decision.
        EXPECT_EQ(target.rfind("/sys/", 0), std::string::npos) << target;
        EXPECT_EQ(target.rfind("/proc/", 0), std::string::npos) << target;
    }
}

struct OutputCase {
    const char* name;
    std::vector<std::string> args;  // "@reel": a reel, "@picture": a picture
};

class FailedOutput : public ::testing::TestWithParam<OutputCase> {
  protected:
    std::vector<std::string> Args() {
        // A header that counts no frame is enough for info to have something to print.
        testing::WriteFile(dir_ / "r.vtl", ReelHeaderBytes(0));
        testing::WriteBmp(dir_ / "a.bmp", 8, 8, Pattern(1));
        std::vector<std::string> args = GetParam().args;
        for (auto& a : args) {
            // Done in the fixture because the paths are known only once the test's folder exists,
            // long after the parameter table is built.
            if (a == "@reel") a = (dir_ / "r.vtl").string();
            if (a == "@picture") a = (dir_ / "a.bmp").string();
        }
        return args;
    }
    TempDir dir_;
};

// What a command prints must reach standard output: a full disk, a closed
// descriptor or a pipe that nobody reads is a failure with the reason, never
// a silent success.
TEST_P(FailedOutput, FullOutputFailsWithTheReason) {
    Invocation run;
    run.args = Args();
    // Every write to this device fails as if the disk were full. Output is often buffered, so the
    // failure may come to light only when the buffer is flushed at the end.
    run.stdoutPath = "/dev/full";
    const RunResult r = RunWith(run);
    EXPECT_EQ(r.status, 3);
    // The message goes to standard error, which is still a normal file here, and is compared as a
    // whole.
    EXPECT_EQ(r.err, "vantoreel-cli: can not write to standard output: No space left on device\n");
}

TEST_P(FailedOutput, ClosedOutputFailsWithTheReason) {
    Invocation run;
    run.args = Args();
    // Without a descriptor 1 the write fails with a different reason than on a full disk, and the
    // message must pass that reason on.
    run.closed = {1};
    const RunResult r = RunWith(run);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "vantoreel-cli: can not write to standard output: Bad file descriptor\n");
}

TEST_P(FailedOutput, PipeWithoutReaderFailsWithoutDyingOfTheSignal) {
    // Standard error goes to /dev/null in this form, so the test can judge the status alone and
    // not the message.
    const int wstatus = RunIntoPipeWithoutReader(Args(), false);
    ASSERT_GE(wstatus, 0);
    // Ending by SIGPIPE would be a silent failure; the program has to notice the failed write and
    // exit with 3.
    ASSERT_TRUE(WIFEXITED(wstatus)) << "killed by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 3);
}

// Covers the kinds of output a user may redirect: help texts, the version, a reel's description
// and the dry run's list.
INSTANTIATE_TEST_SUITE_P(
    Commands, FailedOutput,
    ::testing::Values(OutputCase{"Help", {"--help"}}, OutputCase{"Version", {"--version"}},
                      OutputCase{"ConvertHelp", {"convert", "--help"}},
                      OutputCase{"ExtractHelp", {"extract", "--help"}},
                      OutputCase{"Info", {"info", "@reel"}},
                      OutputCase{"DryRun", {"convert", "--dry-run", "@picture"}}),
    [](const ::testing::TestParamInfo<OutputCase>& param) {
        return std::string(param.param.name);
    });

struct ValueCase {
    const char* name;
    std::vector<std::string> args;
    // The name expected in the message, which is the full one even where the argument was
    // abbreviated: "--ori=yes" must be answered with '--orient'.
    const char* option;
};

class OptionGivenAValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(OptionGivenAValue, IsRefusedByItsName) {
    const RunResult r = RunCli(GetParam().args);
    EXPECT_EQ(r.status, 2);
    // Checks the beginning only, since the usage text may follow.
    EXPECT_EQ(
        r.err.rfind(
            "vantoreel-cli: option '" + std::string(GetParam().option) + "' takes no value\n", 0),
        0u)
        << r.err;
}

// The files named here are never looked at: a value on an option that takes none must be refused
// first.
INSTANTIATE_TEST_SUITE_P(
    Cli, OptionGivenAValue,
    ::testing::Values(ValueCase{"Orient", {"convert", "--orient=yes", "-o", "r", "a"}, "--orient"},
                      ValueCase{"DryRun", {"convert", "--dry-run=1", "a"}, "--dry-run"},
                      ValueCase{"Quiet", {"convert", "-o", "r", "--quiet=0", "a"}, "--quiet"},
                      ValueCase{
                          "Abbreviated", {"convert", "--ori=yes", "-o", "r", "a"}, "--orient"},
                      ValueCase{"ExtractForce", {"extract", "--force=1", "r", "d"}, "--force"}),
    [](const ::testing::TestParamInfo<ValueCase>& param) { return std::string(param.param.name); });

// The dry run gives the conversion's outcome: a picture the budget cannot hold
// fails there too, with the same reason, and the others are described. Both
// pictures are scaled from their rows on demand: the wide one keeps four rows
// of 90,000 bytes beside the scaler's 8 MiB, more than 8,400 KiB.
TEST(Convert, DryRunRefusesWhatTheBudgetCannotHold) {
    TempDir dir;
    // A row takes 30000 x 3 = 90000 bytes. Four rows and 8 MiB make 8,748,608 bytes, more than the
    // budget of 8400 x 1024 = 8,601,600.
    testing::WriteBmp(dir / "big.bmp", 30000, 40, Pattern(2));
    // Four rows of 144 bytes and 8 MiB make 8,389,184 bytes, which the same budget holds, so this
    // picture must succeed.
    testing::WriteBmp(dir / "small.bmp", 48, 27, Pattern(3));
    const std::string big = (dir / "big.bmp").string(), small = (dir / "small.bmp").string();
    const RunResult convert = RunCli(
        {"convert", "-q", "--max-memory", "8400K", "-o", (dir / "r.vtl").string(), big, small});
    EXPECT_EQ(convert.status, 1) << convert.err;
    const RunResult dry = RunCli({"convert", "--dry-run", "--max-memory", "8400K", big, small});
    EXPECT_EQ(dry.status, 1) << dry.err;
    EXPECT_EQ(dry.out,
              big + "\tfailed\n" + small +
                  "\tsource=48x27\torientation=1\tfit=stretch\tcrop=48x27+0+0\tbox=480x272+"
                  "0+0\tframes=1\n");
    // The dry run's message must be the conversion's own, including the figures for need and
    // budget.
    EXPECT_EQ(dry.err, convert.err);
    // 8400 KiB divided by 1024 is 8.2 MiB, the form in which the message gives it.
    EXPECT_NE(dry.err.find("more than the budget of 8.2 MiB"), std::string::npos) << dry.err;
}

// extract ----------------------------------------------------------------------

struct Png {
    uint32_t width = 0, height = 0;
    // Three bytes a pixel, row after row from the top without padding.
    std::vector<uint8_t> rgb;
};

std::optional<Png> ReadPng(const std::filesystem::path& path) {
    png_image image{};
    // libpng requires the version to be set before the first call and refuses the structure
    // otherwise.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    // Asks for 8-bit RGB whatever the file holds, so that the buffer's size and the pixel
    // positions in the tests are known: 480 x 272 x 3 = 391680 bytes.
    image.format = PNG_FORMAT_RGB;
    Png png;
    png.width = image.width;
    png.height = image.height;
    png.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr)) {
        // Gives back what the first call set up, as the picture is not read to its end.
        png_image_free(&image);
        return std::nullopt;
    }
    return png;
}

TEST(Extract, WritesEachFrameAsPngWidenedByBitReplication) {
    TempDir dir;
    testing::WriteBmp(dir / "a.bmp", 480, 272, [](int32_t x, int32_t y) {
        if (x == 0 && y == 0) return Rgb{255, 0, 0};
        // {8, 4, 8} is the smallest step of each channel in 5-6-5: it is stored as 1, 1, 1 and
        // must come back as 8, 4, 8.
        if (x == 479 && y == 271) return Rgb{8, 4, 8};
        return Rgb{128, 128, 128};
    });
    testing::WriteBmp(dir / "b.bmp", 480, 272, Uniform({0, 255, 0}));
    const auto reel = (dir / "r.vtl").string();
    ASSERT_EQ(
        RunCli({"convert", "-o", reel, (dir / "a.bmp").string(), (dir / "b.bmp").string()}).status,
        0);
    // Neither of the two folders exists, so extract has to create both.
    const auto out = dir / "frames" / "deeper";
    const RunResult r = RunCli({"extract", reel, out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // File names count from 0, whereas the --frames option counts from 1.
    EXPECT_EQ(names, (std::vector<std::string>{"frame-0000.png", "frame-0001.png"}));

    const auto first = ReadPng(out / "frame-0000.png");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->width, 480u);
    ASSERT_EQ(first->height, 272u);
    auto pixel = [&](const Png& p, size_t x, size_t y) {
        const size_t at = (y * p.width + x) * 3;
        return std::vector<int>{p.rgb[at], p.rgb[at + 1], p.rgb[at + 2]};
    };
    EXPECT_EQ(pixel(*first, 0, 0), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pixel(*first, 479, 271), (std::vector<int>{8, 4, 8}));
    // The stored 16, 32, 16 are widened by repeating their top bits: 16 << 3 | 16 >> 2 = 132 and
    // 32 << 2 | 32 >> 4 = 130.
    EXPECT_EQ(pixel(*first, 5, 5), (std::vector<int>{132, 130, 132}));  // 0x8410
    const auto second = ReadPng(out / "frame-0001.png");
    ASSERT_TRUE(second);
    EXPECT_EQ(pixel(*second, 240, 136), (std::vector<int>{0, 255, 0}));
}

struct DamageCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    std::vector<uint8_t> (*make)();
};

class DamagedReel : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedReel, InfoSaysDamagedAndExtractRefuses) {
    TempDir dir;
    const auto reel = dir / "bad.vtl";
    testing::WriteFile(reel, GetParam().make());
    const RunResult info = RunCli({"info", reel.string()});
    // Damage has a status of its own, 4. info still prints its report, with the damage as the
    // state, on standard output.
    EXPECT_EQ(info.status, 4);
    EXPECT_NE(info.out.find("state:        damaged: "), std::string::npos) << info.out;

    const auto out = dir / "frames";
    const RunResult r = RunCli({"extract", reel.string(), out.string()});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err.rfind("Damaged reel " + reel.string() + ": ", 0), 0u) << r.err;
    // The reel is judged before the folder is made.
    EXPECT_FALSE(std::filesystem::exists(out));
}

std::vector<uint8_t> WithFrames(uint32_t count, size_t frames) {
    auto bytes = ReelHeaderBytes(count);
    // The count in the header and the frames of data are given separately, so that the two can be
    // made to disagree. Resizing keeps the 12 bytes of the header and fills the rest.
    bytes.resize(12 + frames * kFrame, 0x11);
    return bytes;
}

// The largest count stands over a single frame: 4294967295 x 261120 bytes does not fit into 32
// bits, so a size worked out in that width would be wrong. The last two kinds of size error are
// one byte less and one byte more than the header promises.
INSTANTIATE_TEST_SUITE_P(
    Reels, DamagedReel,
    ::testing::Values(DamageCase{"Empty", [] { return std::vector<uint8_t>{}; }},
                      DamageCase{"ShortHeader",
                                 [] {
                                     return std::vector<uint8_t>{0x0C, 0, 0};
                                 }},
                      DamageCase{"WrongSignature",
                                 [] {
                                     auto b = WithFrames(1, 1);
                                     // Byte 4 belongs to the signature; the size and the count are
                                     // right, so this is the one fault.
                                     b[4] = 0x91;
                                     return b;
                                 }},
                      DamageCase{"WrongHeaderSize",
                                 [] {
                                     auto b = WithFrames(0, 0);
                                     // The first field is the header's own size, which must be 12.
                                     b[0] = 16;
                                     return b;
                                 }},
                      DamageCase{"CutShort",
                                 [] {
                                     auto b = WithFrames(2, 2);
                                     b.resize(b.size() - 1);
                                     return b;
                                 }},
                      DamageCase{"CountBeyondFile", [] { return WithFrames(0xFFFFFFFF, 1); }},
                      DamageCase{"TrailingBytes",
                                 [] {
                                     auto b = WithFrames(1, 1);
                                     b.push_back(0);
                                     return b;
                                 }}),
    [](const ::testing::TestParamInfo<DamageCase>& param) {
        return std::string(param.param.name);
    });

TEST(Extract, MissingReelIsAFileError) {
    TempDir dir;
    const auto reel = dir / "none.vtl";
    const RunResult r = RunCli({"extract", reel.string(), (dir / "out").string()});
    // A file that cannot be opened gives 3, not the 4 of a reel that was read and found damaged.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err.rfind("Can not open file " + reel.string(), 0), 0u) << r.err;
    // A folder in place of a reel counts as a file error too.
    const RunResult info = RunCli({"info", dir.path().string()});
    EXPECT_EQ(info.status, 3);
}

// A reel of `frames` frames, each of one colour of its own.
void WriteSmallReel(const TempDir& dir, const std::filesystem::path& reel, int frames) {
    std::vector<std::string> args{"convert", "-q", "-o", reel.string()};
    for (int i = 0; i < frames; ++i) {
        const auto bmp = dir / ("p" + std::to_string(i) + ".bmp");
        // Up to eight frames get different reds. The eighth is 40 x 7 = 280, which wraps to 24 in
        // a byte and still differs from the other seven after the cut to five bits.
        testing::WriteBmp(bmp, 8, 8, Uniform({static_cast<uint8_t>(40 * i), 0, 0}));
        args.push_back(bmp.string());
    }
    // An assertion in a helper leaves only the helper; the calling test goes on and fails at its
    // own first check.
    ASSERT_EQ(RunCli(args).status, 0);
}

// A link planted under a frame's name is replaced by the frame; the file it
// named stays as it was.
TEST(Extract, NeverWritesThroughALink) {
    TempDir dir;
    WriteSmallReel(dir, dir / "r.vtl", 2);
    const auto out = dir / "frames";
    std::filesystem::create_directory(out);
    const std::vector<uint8_t> precious{'k', 'e', 'e', 'p'};
    testing::WriteFile(dir / "precious", precious);
    // One link leads to an existing file and one to nothing. Writing through the first would
    // change that file, and writing through the second would create one.
    std::filesystem::create_symlink(dir / "precious", out / "frame-0000.png");
    std::filesystem::create_symlink(dir / "not-yet", out / "frame-0001.png");
    const RunResult r = RunCli({"extract", (dir / "r.vtl").string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "precious"), precious);
    EXPECT_FALSE(std::filesystem::exists(dir / "not-yet"));
    for (const char* name : {"frame-0000.png", "frame-0001.png"}) {
        // symlink_status looks at the entry itself, so a link that is still there would not pass
        // for a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(out / name)))
            << name;
        EXPECT_TRUE(ReadPng(out / name)) << name;
    }
}

// Frames of an earlier, longer reel are named and kept; --force removes them.
TEST(Extract, FramesOfAnEarlierReelAreReportedAndRemovedOnlyWhenForced) {
    TempDir dir;
    WriteSmallReel(dir, dir / "long.vtl", 4);
    WriteSmallReel(dir, dir / "short.vtl", 1);
    const auto out = dir / "frames";
    ASSERT_EQ(RunCli({"extract", (dir / "long.vtl").string(), out.string()}).status, 0);
    // Five digits are what a reel of more than 10000 frames would use, so this too counts as a
    // frame of some earlier reel.
    testing::WriteFile(out / "frame-00000.png", {1});  // other digits: not this reel's either
    testing::WriteFile(out / "notes.txt", {1});

    const RunResult kept = RunCli({"extract", (dir / "short.vtl").string(), out.string()});
    EXPECT_EQ(kept.status, 0) << kept.err;
    // The new reel overwrites frame-0000.png. Left over are 0001 to 0003 and the name with five
    // digits, four in all; in the sorted names that one comes first, as its fourth zero is
    // followed by "0" and not by "1".
    EXPECT_EQ(kept.err, out.string() +
                            ": 4 frame files of an earlier reel left as they are "
                            "(frame-00000.png ... frame-0003.png); --force removes them\n");
    auto names = [](const std::filesystem::path& d) {
        std::vector<std::string> n;
        for (const auto& e : std::filesystem::directory_iterator(d)) {
            n.push_back(e.path().filename().string());
        }
        std::sort(n.begin(), n.end());
        return n;
    };
    EXPECT_EQ(names(out),
              (std::vector<std::string>{"frame-0000.png", "frame-00000.png", "frame-0001.png",
                                        "frame-0002.png", "frame-0003.png", "notes.txt"}));

    const RunResult forced =
        RunCli({"extract", "--force", (dir / "short.vtl").string(), out.string()});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.err, "");
    // The text file is no frame and must survive even with --force.
    EXPECT_EQ(names(out), (std::vector<std::string>{"frame-0000.png", "notes.txt"}));
}

struct LeftoverCase {
    const char* label;
    const char* name;
    bool removed;  // a name that some reel's extract writes
};

class ExtractForceNames : public ::testing::TestWithParam<LeftoverCase> {};

// --force removes what an extract of another reel would have written there,
// and nothing else: four digits, or as many as a longer reel's last index
// has, within what a reel can count; never a folder.
TEST_P(ExtractForceNames, RemovesOnlyFramesOfSomeReel) {
    // The reel has one frame, so extract itself writes frame-0000.png alone and every other entry
    // was there before.
    TempDir dir;
    WriteSmallReel(dir, dir / "one.vtl", 1);
    const auto out = dir / "frames";
    std::filesystem::create_directories(out);
    testing::WriteFile(out / GetParam().name, {1});
    // A folder whose name fits a frame must stay, and it must not make the run fail either.
    std::filesystem::create_directories(out / "frame-0002.png");  // a folder of a frame's name

    const RunResult r = RunCli({"extract", "--force", (dir / "one.vtl").string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Present or gone exactly as the table says, while the other two checks stay the same for all
    // names.
    EXPECT_EQ(std::filesystem::exists(out / GetParam().name), !GetParam().removed);
    EXPECT_TRUE(std::filesystem::is_directory(out / "frame-0002.png"));
    EXPECT_TRUE(std::filesystem::exists(out / "frame-0000.png"));
}

// The frame count has 32 bits, so the largest reel has 4294967295 frames and its last index is
// 4294967294. That number has ten digits, so eleven can never occur, nor fewer than four. The
// match is exact: a sign, a space or an ending in upper case rules a name out.
INSTANTIATE_TEST_SUITE_P(
    Extract, ExtractForceNames,
    ::testing::Values(LeftoverCase{"FourDigits", "frame-0001.png", true},
                      LeftoverCase{"FiveDigits", "frame-00001.png", true},
                      LeftoverCase{"FiveDigitsZero", "frame-00000.png", true},
                      LeftoverCase{"LastIndexOfTheLargestReel", "frame-4294967294.png", true},
                      LeftoverCase{"TwoDigits", "frame-12.png", false},
                      LeftoverCase{"ThreeDigits", "frame-123.png", false},
                      LeftoverCase{"BeyondTheLargestReel", "frame-4294967295.png", false},
                      LeftoverCase{"ElevenDigits", "frame-00000000001.png", false},
                      LeftoverCase{"UpperCaseEnding", "frame-0001.PNG", false},
                      LeftoverCase{"Sign", "frame-+001.png", false},
                      LeftoverCase{"SpaceInside", "frame-00 1.png", false}),
    [](const ::testing::TestParamInfo<LeftoverCase>& param) { return param.param.label; });

// The names of the entries of a folder, sorted.
std::vector<std::string> EntryNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct SelectionCase {
    const char* name;
    // Some cases give the value after "=" and others as the next word; both forms must select the
    // same way.
    std::vector<std::string> options;  // before REEL and DIR
    std::vector<std::string> files;    // what they write, sorted
};

class ExtractSelection : public ::testing::TestWithParam<SelectionCase> {};

// --frames writes only the frames it names, each under its name and with the
// bytes of a full extract (a frame named twice is written once).
TEST_P(ExtractSelection, WritesThoseFramesAsAFullExtractDoes) {
    const SelectionCase& c = GetParam();
    TempDir dir;
    const auto reel = dir / "r.vtl";
    // Eight frames of different colours, so a frame written under another's name would differ from
    // the full extract.
    WriteSmallReel(dir, reel, 8);
    const auto all = dir / "all";
    ASSERT_EQ(RunCli({"extract", reel.string(), all.string()}).status, 0);

    const auto some = dir / "some";
    std::vector<std::string> args{"extract"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {reel.string(), some.string()});
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Stops here when the names differ, because the loop below reads each expected file from both
    // folders.
    ASSERT_EQ(EntryNames(some), c.files);
    for (const std::string& name : c.files) {
        EXPECT_EQ(ReadFile(some / name), ReadFile(all / name)) << name;
    }
}

// Selections count from 1 and file names from 0, so "2-3,8,3" gives files 1, 2 and 7. "-2" means 1
// to 2 and must be taken as the option's value although it looks like an option. A range that
// starts inside the reel and runs past its end is cut: 8-100 is frame 8.
INSTANTIATE_TEST_SUITE_P(
    Extract, ExtractSelection,
    ::testing::Values(
        SelectionCase{"RangesAndRepeats",
                      {"--frames", "2-3,8,3"},
                      {"frame-0001.png", "frame-0002.png", "frame-0007.png"}},
        SelectionCase{"FirstAndLast", {"--frames=1,8"}, {"frame-0000.png", "frame-0007.png"}},
        SelectionCase{
            "OpenStartAsNextArgument", {"--frames", "-2"}, {"frame-0000.png", "frame-0001.png"}},
        SelectionCase{"OpenEndRunsToTheLast",
                      {"--frames", "7-", "--force"},
                      {"frame-0006.png", "frame-0007.png"}},
        SelectionCase{"EndPastTheLastIsCut", {"--frames=8-100"}, {"frame-0007.png"}}),
    [](const auto& param) { return std::string(param.param.name); });

struct RefusedSelection {
    const char* name;
    std::vector<std::string> options;
    const char* message;  // a part of standard error
};

class ExtractRefusedSelection : public ::testing::TestWithParam<RefusedSelection> {};

// A selection that is malformed or starts past the reel's last frame is a
// usage error, and nothing is written: not even the folder is made.
TEST_P(ExtractRefusedSelection, IsAUsageErrorAndWritesNothing) {
    const RefusedSelection& c = GetParam();
    TempDir dir;
    const auto reel = dir / "r.vtl";
    WriteSmallReel(dir, reel, 3);
    const auto out = dir / "frames";
    std::vector<std::string> args{"extract", reel.string(), out.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = RunCli(args);
    // The status is that of a usage error, although a frame past the end can be found only after
    // the reel's header has been read.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The folder did not exist before, so its absence shows that the selection was checked before
    // any output was made.
    EXPECT_FALSE(std::filesystem::exists(out));
}

// What counts is where a range starts: "4-" on a reel of three frames is refused, while an end
// beyond the last frame would only be cut. In "2,4" the valid frame 2 is not written either.
INSTANTIATE_TEST_SUITE_P(
    Extract, ExtractRefusedSelection,
    ::testing::Values(
        RefusedSelection{"PastTheEnd",
                         {"--frames", "2,4"},
                         "--frames: frame 4 is past the end: the reel has 3 frames; nothing"},
        RefusedSelection{"RangePastTheEnd", {"--frames=4-"}, "range '4-' starts past the end"},
        RefusedSelection{"Reversed", {"--frames", "3-2"}, "'3-2' is reversed"},
        RefusedSelection{"Empty", {"--frames="}, "the frame list is empty"},
        RefusedSelection{"Zero", {"--frames", "0"}, "counted from 1"},
        RefusedSelection{"WithoutValue", {"--frames"}, "option --frames needs a value"}),
    [](const auto& param) { return std::string(param.param.name); });

struct DigitsCase {
    uint32_t frames;
    const char* firstName;
};

class FrameNameDigits : public ::testing::TestWithParam<DigitsCase> {};

// Four digits hold every frame of a reel of up to 10000 frames (the last is
// frame-9999.png); one more frame needs five. The reel is sparse, and the
// first frame's name is taken by a folder, so that only that name is tried.
TEST_P(FrameNameDigits, FollowTheLastFrameNumber) {
    TempDir dir;
    const auto reel = dir / "r.vtl";
    testing::WriteFile(reel, ReelHeaderBytes(GetParam().frames));
    // Extending the file adds a hole that reads as zeros, so a reel of 10001 frames, about 2.6 GB
    // in length, takes hardly any disk space. The size must match the header or the reel would be
    // refused as damaged.
    std::filesystem::resize_file(reel, 12 + uint64_t{GetParam().frames} * kFrame);
    const auto out = dir / "frames";
    // Both possible names for the first frame are taken, so the run fails at its first file
    // whichever width it chooses, and the message tells which name that was.
    std::filesystem::create_directories(out / "frame-0000.png");
    std::filesystem::create_directories(out / "frame-00000.png");
    const RunResult r = RunCli({"extract", reel.string(), out.string()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "Can not write file " + (out / GetParam().firstName).string() + ": Is a directory\n");
}

// The last frame's index decides: 10000 frames end at 9999, which has four digits, and 10001
// frames end at 10000, which has five.
INSTANTIATE_TEST_SUITE_P(Extract, FrameNameDigits,
                         ::testing::Values(DigitsCase{9999, "frame-0000.png"},
                                           DigitsCase{10000, "frame-0000.png"},
                                           DigitsCase{10001, "frame-00000.png"}),
                         [](const ::testing::TestParamInfo<DigitsCase>& param) {
                             return std::to_string(param.param.frames);
                         });

// A disk that takes no more: the system's reason, and no part of a file.
TEST(Extract, FullDiskGivesTheSystemsReasonAndLeavesNoFile) {
    TempDir dir;
    // Noise: a frame file far larger than any buffer on the way.
    testing::WriteBmp(dir / "noise.bmp", 480, 272, [](int32_t x, int32_t y) {
        // Unsigned arithmetic, so the products wrap round by definition. The mixed bits hardly
        // compress, which keeps the PNG far above the limit set below.
        const uint32_t h = (static_cast<uint32_t>(x) * 2654435761u) ^ (y * 40503u + 12345u);
        return Rgb{static_cast<uint8_t>(h >> 3), static_cast<uint8_t>(h >> 11),
                   static_cast<uint8_t>(h >> 19)};
    });
    ASSERT_EQ(
        RunCli({"convert", "-q", "-o", (dir / "r.vtl").string(), (dir / "noise.bmp").string()})
            .status,
        0);
    const auto out = dir / "frames";
    std::filesystem::create_directory(out);
    // 100 bytes for any file the program writes, the captured standard error included. The
    // expected message takes 36 bytes besides the path, so the path must stay within 64.
    const RunResult r = RunCli({"extract", (dir / "r.vtl").string(), out.string()}, 100);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "Can not write file " + (out / "frame-0000.png").string() + ": File too large\n");
    // The part already written must be removed, under the frame's name as well as under a
    // temporary one.
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

}  // namespace
}  // namespace vt
