// vantoreel-cli: the conversion road for scripts. Turns pictures into a reel
// file, shows a reel's header and writes its frames back out as PNG files.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "FrameFolder.h"
#include "Licence.h"
#include "PngOut.h"
#include "SignalStop.h"
#include "convert/Conversion.h"
#include "convert/FrameRanges.h"
#include "convert/FrameRoad.h"
#include "convert/FrameVideo.h"
#include "convert/HeapSetup.h"
#include "convert/InputList.h"
#include "convert/MemoryBudget.h"
#include "convert/OptionWords.h"
#include "convert/ReelFile.h"
#include "convert/ReelReader.h"
#include "convert/ReelStream.h"
#include "convert/TerminalText.h"
#include "decode/VideoSource.h"

#ifndef VT_VERSION
#define VT_VERSION "0"
#endif

namespace {

using vt::kReelHeight;
using vt::kReelWidth;
using vt::TerminalSafe;

enum ExitStatus : int {
    kExitOk = 0,
    kExitSomeFailed = 1,
    kExitUsage = 2,
    kExitFileError = 3,
    kExitDamaged = 4,
};

// Jobs beyond this many per core only multiply memory.
constexpr unsigned kJobsPerCore = 4;

#define EXTRACT_USAGE "vantoreel-cli extract [--force] [--frames RANGES] REEL DIR"
#define INFO_USAGE "vantoreel-cli info REEL"

const char* const kUsage =
    "Usage: vantoreel-cli convert [-j N] [-q] [--max-memory SIZE] [--force] [--strict]\n"
    "                             -o REEL PICTURE...\n"
    "       vantoreel-cli convert --dry-run PICTURE...\n"
    "         (both with the picture options --fit, --background, --orient, --dither,\n"
    "          --frames, --max-frames and --max-frame-work, the video options\n"
    "          --fps, --start and --duration, and with -r and\n"
    "          --files-from LIST [-0] for folders and lists of names; a PICTURE\n"
    "          may be a reel, REEL.vtl or REEL.vtl@RANGES, or a video, VIDEO@RANGES)\n"
    "       " INFO_USAGE
    "\n"
    "       " EXTRACT_USAGE
    "\n"
    "       vantoreel-cli COMMAND --help\n"
    "       vantoreel-cli --help | --version\n";

const char* const kConvertHelp =
    "  convert  decode each PICTURE (BMP, JPEG, PNG, PCX and more), fit it into\n"
    "           480 x 272 and write its frame (with --frames all, every frame of\n"
    "           an animation), picture by picture in the given order, to REEL.\n"
    "           \".vtl\" is appended unless the name ends in \"vtl\". REEL is\n"
    "           written in full beside its place and only then put there, so an\n"
    "           existing REEL is replaced only by a complete reel.\n"
    "           A picture that does not load gives \"Failed to load PICTURE: REASON\"\n"
    "           and is left out; the others are still written. When not one\n"
    "           picture loads, nothing is written. Transparency is not applied:\n"
    "           a transparent pixel is written with the colour stored for it.\n"
    "           A PICTURE that is a folder stands for the pictures in it, in\n"
    "           natural name order (img2 before img10, letters case-blind);\n"
    "           its other files are skipped with one line that counts them,\n"
    "           and fifos, devices and sockets are never opened. -r reads the\n"
    "           folders within it too. A folder or list may hold at most\n"
    "           1,000,000 names in all; beyond, nothing is converted.\n"
    "           A PICTURE whose name ends in \".vtl\" is a reel: its frames are\n"
    "           copied unchanged (a damaged reel gives its whole frames with a\n"
    "           warning, or fails with the reason). REEL@RANGES takes the frames\n"
    "           RANGES names, in that order (a.vtl@1-3,7, a.vtl@10-), read only\n"
    "           when no file has the whole name. A folder never gives the reel\n"
    "           being written.\n"
    "           A PICTURE that is a video (by its name ending: mp4, m4v, mov, mkv,\n"
    "           webm, avi, mpg, mpeg, ts, m2ts, mts, ogv, flv, wmv, asf, nut, 3gp,\n"
    "           y4m; or by content, once no picture decoder reads it) gives its\n"
    "           frames in presentation order: all of them, or as --fps, --start\n"
    "           and --duration pick them, turned as the stream's rotation says.\n"
    "           Only the file itself is read: its container must be one of\n"
    "           mov/mp4, matroska/webm, avi, mpeg-ps, mpeg-ts, ogg, nut, flv, asf,\n"
    "           y4m or ivf, and a reference to another file or address is refused.\n"
    "           VIDEO@RANGES selects among the frames the video gives.\n";

// The options of convert, from their table.
std::string ConvertOptionsHelp() {
    return "Options of convert:\n" +
           vt::cli::OptionHelp(vt::cli::ConvertOptions(), vt::cli::OptionGroup::kGeneral) +
           "Picture options of convert:\n" +
           vt::cli::OptionHelp(vt::cli::ConvertOptions(), vt::cli::OptionGroup::kPicture);
}

const char* const kExtractHelp =
    "  extract  write each frame of REEL as DIR/frame-0000.png, frame-0001.png, ...\n"
    "           (more digits beyond 10000 frames; DIR is made when missing). Each\n"
    "           file is written whole and then put in place: an entry of that\n"
    "           name, a symbolic link too, is replaced, never written through.\n"
    "           Frame files of an earlier, longer reel are reported and kept;\n"
    "           -f, --force removes them. A damaged reel is refused.\n"
    "           --frames RANGES writes only the frames it names, each under\n"
    "           the name a full extract gives it.\n";

const char* const kInfoHelp =
    "  info     show the header of REEL and whether the file size agrees.\n";

const char* const kRegularFilesHelp =
    "  Only regular files are read: a pipe, socket or device is refused at once,\n"
    "  and so is a folder, except as a PICTURE of convert.\n";

const char* const kExitHelp =
    "Exit status:\n"
    "  0  success\n"
    "  1  convert: the reel was written, but some pictures did not load\n"
    "     (with --strict, or were damaged; convert --dry-run: some pictures\n"
    "     would not load)\n"
    "  2  usage error\n"
    "  3  nothing was written, a file could not be read or written, or\n"
    "     standard output could not be written (convert --dry-run: no\n"
    "     picture loaded)\n"
    "  4  info, extract: the reel is damaged\n";

// Standard output: after the first write that fails (a full disk, a closed
// pipe, a closed descriptor) nothing more is printed, and the program fails
// at the end (FinishOutput) with the system's reason.
bool g_outputFailed = false;
int g_outputError = 0;

[[gnu::format(printf, 1, 2)]] void Out(const char* format, ...) {
    if (g_outputFailed) return;
    std::va_list args;
    va_start(args, format);
    errno = 0;
    const int n = std::vfprintf(stdout, format, args);
    va_end(args);
    if (n < 0 || std::ferror(stdout)) {
        g_outputFailed = true;
        g_outputError = errno;
    }
}

// Pushes what standard output holds to its file; false once a write failed.
bool FlushOutput() {
    if (g_outputFailed) return false;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        g_outputFailed = true;
        g_outputError = errno;
    }
    return !g_outputFailed;
}

// Standard error: given up after the first write that fails; the work goes
// on (a reel is still finished), only the messages stop.
bool g_errorsLost = false;

void ErrText(const std::string& text) {
    if (g_errorsLost) return;
    if (std::fputs(text.c_str(), stderr) < 0 || std::ferror(stderr)) g_errorsLost = true;
}

void ErrLine(const std::string& line) {
    ErrText(line + "\n");
}

// The status to exit with once everything is printed: a failed write to
// standard output turns success into a file error.
int FinishOutput(int status) {
    if (FlushOutput()) return status;
    std::string text = "vantoreel-cli: can not write to standard output";
    if (g_outputError != 0) text += ": " + std::generic_category().message(g_outputError);
    ErrLine(text);
    return kExitFileError;
}

void PrintHelp() {
    Out("%s", kUsage);
    Out("%s",
        "\nTurns pictures into a reel of 480 x 272 RGB565 frames (.vtl) for the display,\n"
        "and shows what a reel holds.\n\nCommands:\n");
    Out("%s%s%s%s", kConvertHelp, kInfoHelp, kExtractHelp, kRegularFilesHelp);
    Out("\n%s", ConvertOptionsHelp().c_str());
    Out("\n%s", kExitHelp);
}

int UsageError(const std::string& message) {
    ErrText("vantoreel-cli: " + TerminalSafe(message) + "\n" + kUsage +
            "Try 'vantoreel-cli --help' for more information.\n");
    return kExitUsage;
}

// A usage error of one command: its own usage line and help.
int CommandUsageError(const char* command, const char* usage, const std::string& message) {
    ErrText("vantoreel-cli: " + TerminalSafe(message) + "\nUsage: " + usage +
            "\nTry 'vantoreel-cli " + command + " --help' for more information.\n");
    return kExitUsage;
}

int ExtractUsageError(const std::string& message) {
    return CommandUsageError("extract", EXTRACT_USAGE, message);
}

std::string Quoted(const std::filesystem::path& path) {
    return TerminalSafe(path.native());
}

// The command line's side of the port: the reel comes from the arguments
// (the inputs go to the road directly), an existing reel is replaced,
// messages go to standard error with every name made safe for a terminal.
class CliPort final : public vt::UserPort {
  public:
    CliPort(std::filesystem::path reel, bool progress)
        : reel_(std::move(reel)), progress_(progress) {}

    std::optional<std::vector<std::filesystem::path>> ChoosePicturesToOpen() override {
        return std::vector<std::filesystem::path>{};
    }
    std::optional<std::filesystem::path> ChooseSaveFile() override { return reel_; }
    bool ConfirmReplace(const std::filesystem::path&) override { return true; }
    void ShowMessage(const std::string& text, const std::string&) override {
        Print(TerminalSafe(text));
    }
    void ShowLoadFailure(const std::filesystem::path& path, const std::string& reason) override {
        std::string text = "Failed to load " + Quoted(path);
        if (!reason.empty()) text += ": " + TerminalSafe(reason);
        Print(text);
    }
    void ShowOpenFailure(const std::filesystem::path& path, const std::string& reason) override {
        std::string text = "Can not open file " + Quoted(path);
        if (!reason.empty()) text += ": " + TerminalSafe(reason);
        if (reason == "is read-only" || reason == "belongs to another user") {
            text += " (--force replaces it)";
        }
        Print(text);
    }
    void ShowWarning(const std::filesystem::path& path, const vt::Warning& warning) override {
        Print(Quoted(path) + ": " + TerminalSafe(warning.text));
    }

    void ShowProgress(size_t done, size_t total, const std::filesystem::path& current) {
        if (!progress_) return;
        std::lock_guard lock(mutex_);
        done_ = done;
        total_ = total;
        ErrText("\r\033[K[" + std::to_string(done) + "/" + std::to_string(total) + "] " +
                TerminalSafe(current.filename().native()));
        lineShown_ = true;
    }
    // How far a video is, from the worker decoding it: at most ten times a
    // second.
    void ShowTime(const std::filesystem::path& video, int64_t reached, int64_t length) {
        if (!progress_) return;
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (now - lastTime_ < std::chrono::milliseconds(100)) return;
        lastTime_ = now;
        ErrText("\r\033[K[" + std::to_string(done_) + "/" + std::to_string(total_) + "] " +
                TerminalSafe(video.filename().native()) + " " + vt::VideoTimeText(reached) + " / " +
                vt::VideoTimeText(length));
        lineShown_ = true;
    }
    void ClearProgress() {
        std::lock_guard lock(mutex_);
        ClearLine();
    }

  private:
    void ClearLine() {
        if (!lineShown_) return;
        ErrText("\r\033[K");
        lineShown_ = false;
    }
    void Print(const std::string& text) {
        std::lock_guard lock(mutex_);
        ClearLine();
        ErrLine(text);
    }

    std::filesystem::path reel_;
    bool progress_;
    // Videos tell their progress from the workers' threads.
    std::mutex mutex_;
    bool lineShown_ = false;
    size_t done_ = 0;
    size_t total_ = 0;
    std::chrono::steady_clock::time_point lastTime_{};
};

unsigned MaxJobs() {
    return kJobsPerCore * std::max(1u, std::thread::hardware_concurrency());
}

// The largest count an option takes.
constexpr unsigned kMaxCount = 999'999'999;
// The bound of a count, as a usage error names it.
const std::string kCountBound = "1 to " + std::to_string(kMaxCount);

// A count of 1 to kMaxCount.
bool ParseCount(std::string_view text, unsigned& count) {
    if (text.empty() || text.size() > 9) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1) return false;
    count = value;
    return true;
}

// A number of jobs: a count, lowered to what the machine can use.
bool ParseJobs(std::string_view text, unsigned& jobs) {
    unsigned value = 0;
    if (!ParseCount(text, value)) return false;
    jobs = std::min(value, MaxJobs());
    return true;
}

// Sets target to what parse makes of text; false when parse refuses it.
template <class T, class Parse>
bool ParseInto(const std::string& text, T& target, Parse parse) {
    auto parsed = parse(text);
    if (!parsed) return false;
    target = *parsed;
    return true;
}

std::string BoxText(const vt::Box& b) {
    return std::to_string(b.width) + "x" + std::to_string(b.height) + "+" + std::to_string(b.x) +
           "+" + std::to_string(b.y);
}

// Tells the warnings of an input that the dry run takes. Under strict, damage
// among them fails the input as the conversion fails it (told as a load
// failure, and its line says "failed"): false then.
bool TellWarnings(const std::filesystem::path& path, const vt::Warnings& warnings, bool strict,
                  CliPort& port) {
    if (strict && vt::HasDamage(warnings)) {
        port.ShowLoadFailure(path, vt::DamageText(warnings));
        Out("%s\tfailed\n", Quoted(path).c_str());
        return false;
    }
    for (const vt::Warning& warning : warnings) port.ShowWarning(path, warning);
    return true;
}

// The dry run's lines for a video: what it is and becomes, then its frames
// with their times, from its packets. False when it gives no frame.
bool DryRunVideo(const vt::RoadInput& input, vt::PictureSource& source, vt::VideoSource& video,
                 const vt::FrameOptions& options, uint64_t budget, bool strict, CliPort& port) {
    const std::filesystem::path& path = input.path;
    if (const uint64_t need = vt::EstimateConversionMemory(source, options).bytes; need > budget) {
        port.ShowLoadFailure(path, vt::OverBudgetReason(need, budget));
        Out("%s\tfailed\n", Quoted(path).c_str());
        return false;
    }
    const vt::VideoSummary s = vt::SummariseVideo(video, options, input.frames);
    if (!s.plan.failure.empty()) {
        port.ShowLoadFailure(path, s.plan.failure);
        Out("%s\tfailed\n", Quoted(path).c_str());
        return false;
    }
    if (!TellWarnings(path, s.plan.warnings, strict, port)) return false;
    const std::string name = Quoted(path);
    Out("%s\tvideo=%s\tsource=%ux%u\torientation=%d\tfit=%s\tcrop=%s\tbox=%s\tframes=%zu\n",
        name.c_str(), TerminalSafe(video.Describe()).c_str(), video.Width(), video.Height(),
        s.orientation, vt::FitModeName(options.fit), BoxText(s.fit.source).c_str(),
        BoxText(s.fit.target).c_str(), s.plan.picks.frames.size());
    size_t k = 0;
    for (const vt::PickedFrame& pick : s.plan.picks.frames) {
        Out("%s\tframe=%zu\ttime=%s\tvideo-frame=%u\n", name.c_str(), ++k,
            vt::VideoTimeText(pick.time).c_str(), pick.index + 1);
        if (g_outputFailed) break;
    }
    return true;
}

// The dry run's line for one picture: what it would become. False when it
// would not load (told on standard error, as the conversion tells it).
bool DryRunPicture(const vt::RoadInput& input, const vt::FrameOptions& options, uint64_t budget,
                   bool strict, CliPort& port) {
    const std::filesystem::path& path = input.path;
    std::string reason;
    std::unique_ptr<vt::PictureSource> source = vt::PictureSource::Open(path, reason);
    std::unique_ptr<vt::VtImage> picture;
    vt::Warnings warnings;
    if (vt::VideoSource* video = source ? source->Video() : nullptr) {
        return DryRunVideo(input, *source, *video, options, budget, strict, port);
    }
    if (!source) {
        port.ShowLoadFailure(path, reason);
    } else if (const uint64_t need = vt::EstimateConversionMemory(*source, options).bytes;
               need > budget) {
        port.ShowLoadFailure(path, vt::OverBudgetReason(need, budget));
    } else {
        picture = vt::LoadPicture(*source, port, warnings);
    }
    if (!picture) {
        Out("%s\tfailed\n", Quoted(path).c_str());
        return false;
    }
    const vt::PictureSummary s = vt::SummarisePicture(*picture, *source, options);
    if (!s.failure.empty()) {
        port.ShowLoadFailure(path, s.failure);
        Out("%s\tfailed\n", Quoted(path).c_str());
        return false;
    }
    warnings.insert(warnings.end(), s.warnings.begin(), s.warnings.end());
    if (!TellWarnings(path, warnings, strict, port)) return false;
    Out("%s\tsource=%dx%d\torientation=%d\tfit=%s\tcrop=%s\tbox=%s\tframes=%u\n",
        Quoted(path).c_str(), picture->GetWidth(), picture->GetHeight(), s.orientation,
        vt::FitModeName(options.fit), BoxText(s.plan.source).c_str(),
        BoxText(s.plan.target).c_str(), s.frames);
    return true;
}

// The dry run's line for one reel, from its header and size alone: the whole
// frames it holds, the selection, and the frames it would give.
bool DryRunReel(const vt::RoadInput& input, bool strict, CliPort& port) {
    std::string reason;
    std::unique_ptr<vt::ReelReader> reel = vt::ReelReader::Open(input.path, reason);
    const vt::ReelTake take = reel ? vt::PlanReelTake(reel->Info(), input.frames) : vt::ReelTake{};
    if (!reel || !take.failure.empty()) {
        port.ShowLoadFailure(input.path, reel ? take.failure : reason);
        Out("%s\tfailed\n", Quoted(input.path).c_str());
        return false;
    }
    if (!take.warning.empty() &&
        !TellWarnings(input.path, {vt::Damage(take.warning)}, strict, port)) {
        return false;
    }
    const std::string selection =
        input.frames.empty() ? std::string("all") : vt::FormatFrameRanges(input.frames);
    Out("%s\treel\tcount=%u\tselection=%s\tframes=%llu\n", Quoted(input.path).c_str(),
        take.available, selection.c_str(), static_cast<unsigned long long>(take.frames));
    return true;
}

// convert --dry-run: what each input would become, one line each; a folder
// or list first gets a line with the number of files it stands for. A
// picture that alone needs more memory than the budget fails as it would in
// the conversion. Reels are not read beyond their header.
int DryRun(const std::vector<vt::InputSource>& sources, const vt::FrameOptions& options,
           uint64_t budget, bool strict) {
    CliPort port({}, false);
    size_t inputs = 0;
    size_t failed = 0;
    for (const vt::InputSource& source : sources) {
        if (source.kind != vt::InputSource::Kind::kFile) {
            Out("%s\t%s\tfiles=%zu\n", Quoted(source.name).c_str(),
                source.kind == vt::InputSource::Kind::kFolder ? "folder" : "list",
                source.inputs.size());
        }
        for (const vt::RoadInput& input : source.inputs) {
            ++inputs;
            const bool ok = input.kind == vt::RoadInput::Kind::kReel
                                ? DryRunReel(input, strict, port)
                                : DryRunPicture(input, options, budget, strict, port);
            if (!ok) ++failed;
            // Nobody reads the lines any more: the rest is not worth decoding.
            if (!FlushOutput()) return kExitFileError;
        }
        if (!FlushOutput()) return kExitFileError;
    }
    if (failed == inputs) return kExitFileError;
    return failed > 0 ? kExitSomeFailed : kExitOk;
}

// The words of a command, handed to getopt_long as an argv it may permute.
struct Arguments {
    std::vector<std::string> words;  // words[0] is the command
    std::vector<char*> Argv() {
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        return argv;
    }
};

// What the arguments of convert ask for.
struct ConvertRequest {
    std::filesystem::path output;
    bool haveOutput = false;
    bool quiet = false;
    bool force = false;
    bool dryRun = false;
    bool strict = false;  // damage fails an input
    unsigned jobs = std::max(1u, std::min(std::thread::hardware_concurrency(), MaxJobs()));
    uint64_t budget = 0;  // 0: the default budget
    vt::FrameOptions frame;
    // The inputs as given (names, folders and lists, in order), and the files
    // they stand for once read.
    std::vector<vt::InputRequest> inputs;
    bool recursive = false;
    bool nullSeparated = false;
    vt::RoadInputList files;
};

// Takes the value of one option of convert into request: empty when taken,
// else what the usage error says.
std::string TakeConvertOption(vt::cli::OptionId id, const std::string& value,
                              ConvertRequest& request) {
    using vt::cli::OptionId;
    vt::FrameOptions& frame = request.frame;
    switch (id) {
        case OptionId::kOutput:
            request.output = value;
            request.haveOutput = true;
            return {};
        case OptionId::kJobs:
            if (ParseJobs(value, request.jobs)) return {};
            return "invalid number of jobs '" + value + "' (" + kCountBound + ")";
        case OptionId::kMaxMemory:
            if (vt::ParseByteSize(value, request.budget)) return {};
            return "invalid memory size '" + value + "' (for example 2G or 512M)";
        case OptionId::kForce:
            request.force = true;
            return {};
        case OptionId::kQuiet:
            request.quiet = true;
            return {};
        case OptionId::kDryRun:
            request.dryRun = true;
            return {};
        case OptionId::kStrict:
            request.strict = true;
            return {};
        case OptionId::kRecursive:
            request.recursive = true;
            return {};
        case OptionId::kFilesFrom:
            if (value.empty()) return "the list file name is empty";
            request.inputs.push_back({vt::InputRequest::Kind::kList, value});
            return {};
        case OptionId::kNull:
            request.nullSeparated = true;
            return {};
        case OptionId::kFit:
            if (ParseInto(value, frame.fit, vt::ParseFitMode)) return {};
            return "invalid fit '" + value + "' (stretch, contain or cover)";
        case OptionId::kBackground:
            if (ParseInto(value, frame.background, vt::ParseBackground)) return {};
            return "invalid background '" + value + "' (six hex digits RRGGBB, for example 202020)";
        case OptionId::kOrient:
            frame.orient = true;
            return {};
        case OptionId::kDither:
            if (ParseInto(value, frame.dither, vt::ParseDitherMode)) return {};
            return "invalid dither '" + value + "' (none, ordered or diffusion)";
        case OptionId::kFrames:
            if (ParseInto(value, frame.frames, vt::ParseFrameSelection)) return {};
            return "invalid frames '" + value + "' (first or all)";
        case OptionId::kMaxFrames: {
            unsigned count = 0;
            if (!ParseCount(value, count)) {
                return "invalid number of frames '" + value + "' (" + kCountBound + ")";
            }
            frame.maxFrames = count;
            return {};
        }
        case OptionId::kMaxFrameWork:
            if (vt::ParseByteSize(value, frame.maxFrameWork)) return {};
            return "invalid frame work '" + value + "' (pixels, for example 16G or 500M)";
        case OptionId::kFps:
            if (vt::ParseTickRate(value, frame.video.rate, frame.video.per)) return {};
            return "invalid rate '" + value +
                   "' (ticks a second, for example 10, 29.97 or 30000/1001)";
        case OptionId::kStart:
            if (vt::ParseVideoTime(value, frame.video.start)) return {};
            return "invalid start '" + value + "' (seconds or H:MM:SS.mmm)";
        case OptionId::kDuration:
            if (vt::ParseVideoTime(value, frame.video.length) && frame.video.length > 0) return {};
            return "invalid duration '" + value + "' (more than 0: seconds or H:MM:SS.mmm)";
        case OptionId::kHelp:
        case OptionId::kVersion:
        case OptionId::kFrameRanges:  // extract's
            break;
    }
    return "unknown option";
}

// The usage error for an argument that getopt_long refused: an option it
// does not know, or one that takes no value given one (--orient=yes).
int RefuseOption(const std::string& word, int code) {
    if (code != 0 && word.starts_with("--") && word.find('=') != std::string::npos) {
        std::string name = word.substr(0, word.find('='));
        // An abbreviation is named in full (--ori=yes: '--orient').
        if (const vt::cli::OptionSpec* o = vt::cli::OptionByCode(vt::cli::ConvertOptions(), code)) {
            name = std::string("--") + o->longName;
        }
        return UsageError("option '" + name + "' takes no value");
    }
    const std::string bad = code ? "-" + std::string(1, static_cast<char>(code)) : word;
    return UsageError("unknown option '" + bad + "'");
}

// Reads the options and pictures of convert into request. A status when the
// command ends here: its help, or a usage error.
std::optional<int> ReadConvertArguments(Arguments args, ConvertRequest& request) {
    vt::cli::GetoptTable table = vt::cli::MakeGetoptTable(vt::cli::ConvertOptions());
    // Operands come back in their place among the options (as code 1), so
    // that names and lists keep the order they were given in.
    table.shortOptions.insert(0, "-");
    std::vector<char*> argv = args.Argv();
    const int argc = static_cast<int>(argv.size()) - 1;
    optind = 0;  // a full re-initialisation: every command parses afresh
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv.data(), table.shortOptions.c_str(),
                                  table.longOptions.data(), nullptr);
        if (c == -1) break;
        if (c == 1) {
            request.inputs.push_back({vt::InputRequest::Kind::kName, optarg});
            continue;
        }
        const std::string word = argv[optind - 1];
        if (c == ':') return UsageError("option " + word + " needs a value");
        const vt::cli::OptionSpec* option = vt::cli::OptionByCode(vt::cli::ConvertOptions(), c);
        if (!option) return RefuseOption(word, optopt);
        if (option->id == vt::cli::OptionId::kHelp) {
            Out("%s\n%s\n%s\n%s", kUsage, kConvertHelp, ConvertOptionsHelp().c_str(), kExitHelp);
            return kExitOk;
        }
        const std::string refusal = TakeConvertOption(option->id, optarg ? optarg : "", request);
        if (!refusal.empty()) return UsageError(refusal);
    }
    for (int i = optind; i < argc; ++i) {
        request.inputs.push_back({vt::InputRequest::Kind::kName, argv[i]});
    }
    return std::nullopt;
}

// Converts the inputs into the reel, as the request says.
int WriteReel(ConvertRequest request, std::stop_token stop) {
    vt::RemoveTemporariesOnSignals();
    CliPort port(request.output, !request.quiet && ::isatty(STDERR_FILENO) == 1);
    std::unique_ptr<vt::ReelWriter> writer = vt::ChooseReelFile(port, request.force);
    if (!writer) return kExitFileError;

    vt::StreamOptions options;
    options.jobs = request.jobs;
    options.memoryBudget = request.budget;
    options.writeWhenNoneLoaded = false;
    options.frame = request.frame;
    options.strict = request.strict;
    options.stop = std::move(stop);
    options.progress = [&port](size_t done, size_t total, const std::filesystem::path& current) {
        port.ShowProgress(done, total, current);
    };
    options.timeProgress = [&port](const std::filesystem::path& video, int64_t reached,
                                   int64_t length) { port.ShowTime(video, reached, length); };
    const vt::StreamResult result = vt::StreamInputs(request.files, *writer, port, options);
    port.ClearProgress();
    if (result.noneLoaded) {
        ErrLine("No picture loaded; " + Quoted(writer->Path()) + " was not written");
        return kExitFileError;
    }
    if (!result.written) return kExitFileError;
    return result.failed > 0 ? kExitSomeFailed : kExitOk;
}

int RunConvert(Arguments args) {
    ConvertRequest request;
    if (const std::optional<int> status = ReadConvertArguments(std::move(args), request)) {
        return *status;
    }
    if (request.inputs.empty()) return UsageError("convert needs at least one PICTURE");
    if (!request.dryRun) {
        if (!request.haveOutput) return UsageError("convert needs -o REEL");
        if (request.output.empty()) return UsageError("the reel file name is empty");
    }
    // A signal stops the conversion as a Cancel does, from the reading of the
    // folders on; it then ends the program as the signal would have.
    std::optional<vt::cli::SignalStop> signals;
    if (!request.dryRun) signals.emplace();
    const std::stop_token stop = signals ? signals->Token() : std::stop_token();
    // The folders and lists are read before anything is decoded or written.
    vt::ExpandOptions expand;
    expand.stop = stop;
    expand.recursive = request.recursive;
    expand.nullSeparated = request.nullSeparated;
    if (!request.dryRun) expand.target = vt::ReelFileName(request.output);
    vt::ExpandedInputs inputs = vt::ExpandInputs(request.inputs, expand);
    if (inputs.cancelled) return kExitFileError;
    if (!inputs.error.empty()) {
        ErrLine("vantoreel-cli: " + TerminalSafe(inputs.error) + "; nothing converted");
        return kExitFileError;
    }
    for (const std::string& line : vt::DescribeSkips(inputs.skipped)) ErrLine(line);
    for (const vt::InputSource& source : inputs.sources) {
        if (!source.inputs.empty()) continue;
        if (source.kind == vt::InputSource::Kind::kFolder) {
            ErrLine(Quoted(source.name) + ": holds no picture");
        } else if (source.kind == vt::InputSource::Kind::kList) {
            ErrLine((source.name == "-" ? std::string("standard input") : Quoted(source.name)) +
                    ": names no file");
        }
    }
    if (std::all_of(inputs.sources.begin(), inputs.sources.end(),
                    [](const vt::InputSource& source) { return source.inputs.empty(); })) {
        ErrLine("vantoreel-cli: the inputs hold no picture; nothing converted");
        return kExitFileError;
    }
    if (request.dryRun) {
        return DryRun(inputs.sources, request.frame,
                      request.budget ? request.budget : vt::DefaultMemoryBudget(), request.strict);
    }
    request.files = inputs.TakeInputs();
    return WriteReel(std::move(request), stop);
}

// Reel inspection ------------------------------------------------------------

// info and extract take no options but --help.
bool WantsHelp(const std::vector<std::string>& args) {
    return std::find_if(args.begin(), args.end(), [](const std::string& a) {
               return a == "-h" || a == "--help";
           }) != args.end();
}

std::unique_ptr<vt::ReelReader> OpenReel(const std::filesystem::path& path) {
    std::string error;
    std::unique_ptr<vt::ReelReader> reader = vt::ReelReader::Open(path, error);
    if (!reader) ErrLine("Can not open file " + Quoted(path) + ": " + error);
    return reader;
}

int RunInfo(const std::vector<std::string>& args) {
    if (WantsHelp(args)) {
        Out("Usage: " INFO_USAGE
            "\n\n"
            "Shows the header of REEL and whether the file size agrees.\n\n"
            "Options of info:\n%s\n%s",
            vt::cli::OptionHelp(vt::cli::InfoOptions(), vt::cli::OptionGroup::kGeneral).c_str(),
            kExitHelp);
        return kExitOk;
    }
    if (args.size() != 1) {
        return CommandUsageError("info", INFO_USAGE, "info needs exactly one REEL");
    }
    const std::filesystem::path path = args[0];
    std::unique_ptr<vt::ReelReader> reel = OpenReel(path);
    if (!reel) return kExitFileError;
    const vt::ReelInfo& h = reel->Info();

    Out("reel:         %s\n", Quoted(path).c_str());
    if (h.complete) {
        Out("header size:  %u%s\n", h.headerSize,
            h.headerSize == vt::kReelHeaderSize ? "" : " (expected 12)");
        Out("signature:    0x%08X%s\n", h.signature,
            h.signature == vt::kReelSignature ? "" : " (expected 0x31346790)");
        Out("frame count:  %u\n", h.frameCount);
        Out("frame size:   %llu bytes (%d x %d RGB565)\n",
            static_cast<unsigned long long>(vt::kReelFrameBytes), kReelWidth, kReelHeight);
        Out("file size:    %llu bytes (expected %llu: %s)\n",
            static_cast<unsigned long long>(h.fileSize),
            static_cast<unsigned long long>(h.ExpectedSize()),
            h.fileSize == h.ExpectedSize() ? "agrees" : "disagrees");
    } else {
        Out("file size:    %llu bytes\n", static_cast<unsigned long long>(h.fileSize));
    }
    const std::string damage = h.Damage();
    Out("state:        %s\n", damage.empty() ? "intact" : ("damaged: " + damage).c_str());
    return damage.empty() ? kExitOk : kExitDamaged;
}

// The option of extract that an argument names: "-f", "--force" or
// "--force=VALUE" (only whole names: extract takes no abbreviation).
const vt::cli::OptionSpec* ExtractOption(const std::string& word) {
    if (word.starts_with("--")) {
        return vt::cli::OptionByLongName(vt::cli::ExtractOptions(),
                                         std::string_view(word).substr(2, word.find('=') - 2));
    }
    if (word.size() != 2) return nullptr;
    return vt::cli::OptionByShortName(vt::cli::ExtractOptions(), word[1]);
}

int RunExtract(const std::vector<std::string>& args) {
    if (WantsHelp(args)) {
        Out("Usage: " EXTRACT_USAGE "\n\n%s\nOptions of extract:\n%s\n%s", kExtractHelp,
            vt::cli::OptionHelp(vt::cli::ExtractOptions(), vt::cli::OptionGroup::kGeneral).c_str(),
            kExitHelp);
        return kExitOk;
    }
    bool force = false;
    std::optional<std::vector<vt::FrameRange>> selection;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const vt::cli::OptionSpec* o = nullptr;
        if (optionsEnded || a == "-" || !a.starts_with("-")) {
            operands.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (o = ExtractOption(a); o && o->id == vt::cli::OptionId::kForce) {
            if (a.find('=') != std::string::npos) {
                return ExtractUsageError("option '--" + std::string(o->longName) +
                                         "' takes no value");
            }
            force = true;
        } else if (o && o->id == vt::cli::OptionId::kFrameRanges) {
            // The value is the rest after "=", or the next argument whatever
            // it starts with ("--frames -3").
            std::string value;
            if (const size_t equals = a.find('='); equals != std::string::npos) {
                value = a.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return ExtractUsageError("option --" + std::string(o->longName) + " needs a value");
            }
            std::vector<vt::FrameRange> ranges;
            std::string error;
            if (!vt::ParseFrameRanges(value, ranges, error)) {
                return ExtractUsageError("--frames: " + error);
            }
            selection = std::move(ranges);
        } else {
            return ExtractUsageError("unknown option '" + a + "'");
        }
    }
    if (operands.size() != 2) return ExtractUsageError("extract needs a REEL and a DIR");
    const std::filesystem::path path = operands[0];
    const std::filesystem::path dir = operands[1];
    std::unique_ptr<vt::ReelReader> reel = OpenReel(path);
    if (!reel) return kExitFileError;
    const vt::ReelInfo& h = reel->Info();
    if (const std::string damage = h.Damage(); !damage.empty()) {
        ErrLine("Damaged reel " + Quoted(path) + ": " + damage + "; nothing extracted");
        return kExitDamaged;
    }
    std::string error;
    // The frames to write, as runs of indices; the whole reel by default.
    std::vector<vt::FrameSpan> spans = {{0, h.frameCount}};
    if (selection && !vt::ResolveFrameRanges(*selection, h.frameCount, spans, error)) {
        ErrLine("vantoreel-cli: --frames: " + TerminalSafe(error) + "; nothing extracted");
        return kExitUsage;
    }
    std::unique_ptr<vt::FrameFolder> folder = vt::FrameFolder::Open(dir, error);
    if (!folder) {
        ErrLine("Can not make folder " + Quoted(dir) + ": " + error);
        return kExitFileError;
    }
    vt::RemoveTemporariesOnSignals();

    // A frame named again by a later item is written once. One bit per frame
    // of a reel whose size was checked against its count.
    std::vector<bool> written(selection ? h.frameCount : 0);
    std::vector<uint8_t> frame;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> png;
    for (const vt::FrameSpan& span : spans) {
        for (uint32_t k = span.begin; k < span.end; ++k) {
            if (selection) {
                if (written[k]) continue;
                written[k] = true;
            }
            if (std::string why; !reel->ReadFrame(k, frame, &why)) {
                ErrLine("Can not read frame " + std::to_string(k) + " of " + Quoted(path) + ": " +
                        TerminalSafe(why));
                return kExitFileError;
            }
            vt::WidenFrame(frame, rgb);
            const std::string name = vt::FrameFileName(k, h.frameCount);
            if (!vt::EncodePngRGB(kReelWidth, kReelHeight, rgb.data(), png, error) ||
                !folder->Write(name, png, error)) {
                ErrLine("Can not write file " + Quoted(dir / name) + ": " + error);
                return kExitFileError;
            }
        }
    }

    // Frame files that this reel did not write would pass for its frames.
    const std::vector<std::string> left = folder->LeftoverFrames(h.frameCount, error);
    if (left.empty()) return kExitOk;
    if (!force) {
        std::string names = left.front();
        if (left.size() > 1) names += (left.size() > 2 ? " ... " : ", ") + left.back();
        ErrLine(Quoted(dir) + ": " + std::to_string(left.size()) +
                (left.size() == 1 ? " frame file" : " frame files") +
                " of an earlier reel left as they are (" + TerminalSafe(names) +
                "); --force removes them");
        return kExitOk;
    }
    int status = kExitOk;
    for (const std::string& name : left) {
        if (!folder->Remove(name, error)) {
            ErrLine("Can not remove file " + Quoted(dir / name) + ": " + error);
            status = kExitFileError;
        }
    }
    return status;
}

// Descriptors 0, 1 and 2 that were left closed are opened onto /dev/null
// before anything else is opened, so that no file of ours gets one of their
// numbers (a reel whose temporary became descriptor 2 would receive every
// message). Standard output and error are opened for reading only and
// standard input for writing only, so that using them still fails as it would
// have. False when a descriptor could not be filled.
bool OpenClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int got = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (got < 0) got = ::open("/", O_PATH);  // no /dev: a descriptor that serves nothing
        if (got < 0) return false;
        if (got != fd) {
            const bool moved = ::dup2(got, fd) == fd;
            ::close(got);
            if (!moved) return false;
        }
    }
    return true;
}

int Run(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) return UsageError("no command given");
    const std::string command = args.front();
    if (command == "--help" || command == "-h" || command == "help") {
        PrintHelp();
        return kExitOk;
    }
    if (command == "--version") {
        Out("vantoreel-cli %s\n%s\n%s\n", VT_VERSION, vt::kCopyrightNotice, vt::kLicenceNotice);
        return kExitOk;
    }
    // Not in the help: for the bash completion and the check of the manual
    // page, every option of every command, one a line.
    if (command == "--list-options") {
        Out("%s", vt::cli::OptionList().c_str());
        return kExitOk;
    }
    if (command == "convert") {
        vt::AdviseHugePagesForLargeBlocks(argv);
        return RunConvert(Arguments{args});
    }
    args.erase(args.begin());
    if (command == "info") return RunInfo(args);
    if (command == "extract") return RunExtract(args);
    return UsageError("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
    if (!OpenClosedStandardDescriptors()) return kExitFileError;
    // A write past the file size limit is then an error the writer reports,
    // not the end of the program; so is a write to a pipe nobody reads (a
    // closed standard error must not cost the reel).
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    vt::SetUpHeapForPictures();
    return FinishOutput(Run(argc, argv));
}
