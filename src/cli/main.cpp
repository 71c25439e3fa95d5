// vantoreel-cli: the conversion road for scripts. Turns pictures into a reel
// file, shows a reel's header and writes its frames back out as PNG files.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "FrameFolder.h"
#include "PngOut.h"
#include "convert/Conversion.h"
#include "convert/FrameRoad.h"
#include "convert/MemoryBudget.h"
#include "convert/OptionWords.h"
#include "convert/ReelFile.h"
#include "convert/ReelReader.h"
#include "convert/ReelStream.h"
#include "convert/TerminalText.h"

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

const char* const kUsage =
    "Usage: vantoreel-cli convert [-j N] [-q] [--max-memory SIZE] [--force] -o REEL PICTURE...\n"
    "       vantoreel-cli convert --dry-run PICTURE...\n"
    "         (both with the picture options --fit, --background, --orient, --dither,\n"
    "          --frames, --max-frames and --max-frame-work)\n"
    "       vantoreel-cli info REEL\n"
    "       vantoreel-cli extract [--force] REEL DIR\n"
    "       vantoreel-cli COMMAND --help\n"
    "       vantoreel-cli --help | --version\n";

const char* const kConvertHelp =
    "  convert  decode each PICTURE (BMP, JPEG, PNG, PCX and more), scale it to\n"
    "           480 x 272 and write one frame per picture, in the given order, to\n"
    "           REEL. \".vtl\" is appended unless the name ends in \"vtl\". REEL is\n"
    "           written in full beside its place and only then put there, so an\n"
    "           existing REEL is replaced only by a complete reel.\n"
    "           A picture that does not load gives \"Failed to load PICTURE: REASON\"\n"
    "           and is left out; the others are still written. When not one\n"
    "           picture loads, nothing is written.\n";

const char* const kConvertOptions =
    "Options of convert:\n"
    "  -o, --output REEL  the reel file to write (required); a folder is refused\n"
    "  -j, --jobs N       pictures decoded and scaled at once (default: the number\n"
    "                     of cores; at most 4 per core); the reel is the same for\n"
    "                     every N\n"
    "  -m, --max-memory SIZE\n"
    "                     memory that the pictures being decoded may take together\n"
    "                     (default: a quarter of the physical memory); SIZE in bytes\n"
    "                     or with K, M, G (powers of 1024). A picture waits while\n"
    "                     the budget is taken; one that alone needs more fails\n"
    "  -f, --force        replace REEL even when it is read-only or another user's\n"
    "  -q, --quiet        no progress line on standard error\n"
    "  -h, --help         show this help\n"
    "Picture options of convert:\n"
    "  --fit MODE         how a picture fills the 480 x 272 frame (default stretch):\n"
    "                     stretch  the whole picture scaled to 480 x 272\n"
    "                     contain  the whole picture, aspect kept, centred on the\n"
    "                              background: a w x h picture becomes W x H with\n"
    "                              W = 480, H = round(480*h/w) when w*272 >= h*480,\n"
    "                              else H = 272, W = round(272*w/h) (at least 1),\n"
    "                              placed at ((480-W) div 2, (272-H) div 2)\n"
    "                     cover    the frame filled, aspect kept, the excess cut\n"
    "                              off evenly: when w*272 > h*480 the middle\n"
    "                              round(h*480/272) columns, from (w-cw) div 2,\n"
    "                              else the middle round(w*272/480) rows, from\n"
    "                              (h-ch) div 2; the cut part is then scaled\n"
    "                     (round: to the nearest whole number, halves up)\n"
    "  --background RRGGBB\n"
    "                     colour around a contained picture, in hex (default 000000)\n"
    "  --orient           turn and mirror a picture as its EXIF orientation says\n"
    "                     (JPEG), before it is fitted; off by default\n"
    "  --dither MODE      how colours become 5-6-5 (default none):\n"
    "                     none       low bits dropped\n"
    "                     ordered    an 8 x 8 threshold pattern added first\n"
    "                     diffusion  Floyd-Steinberg error diffusion\n"
    "                     (exact definitions in docs/dithering.md)\n"
    "  --frames first|all every frame of an animated GIF or MNG, each composed\n"
    "                     on its screen and fitted, in order (all), or only the\n"
    "                     first (default first)\n"
    "  --max-frames N     frames taken from one picture at most (default 10000)\n"
    "  --max-frame-work N\n"
    "                     screen pixels times frames taken from one animation at\n"
    "                     most (default 16G; K, M, G, T: powers of 1024): a large\n"
    "                     screen gives fewer frames, with a warning naming how\n"
    "                     many were taken\n"
    "  -n, --dry-run      write nothing: print one line per picture, tab-separated:\n"
    "                     PICTURE, source=WxH (as stored), orientation=N (as\n"
    "                     applied; 1 for none), fit=MODE, crop=WxH+X+Y (the part\n"
    "                     scaled, after orientation), box=WxH+X+Y (where it goes\n"
    "                     in the frame), frames=N; or PICTURE and \"failed\"\n";

const char* const kExtractHelp =
    "  extract  write each frame of REEL as DIR/frame-0000.png, frame-0001.png, ...\n"
    "           (more digits beyond 10000 frames; DIR is made when missing). Each\n"
    "           file is written whole and then put in place: an entry of that\n"
    "           name, a symbolic link too, is replaced, never written through.\n"
    "           Frame files of an earlier, longer reel are reported and kept;\n"
    "           -f, --force removes them. A damaged reel is refused.\n";

const char* const kInfoHelp =
    "  info     show the header of REEL and whether the file size agrees.\n";

const char* const kRegularFilesHelp =
    "  Only regular files are read: a pipe, device or folder is refused at once.\n";

const char* const kExitHelp =
    "Exit status:\n"
    "  0  success\n"
    "  1  convert: the reel was written, but some pictures did not load\n"
    "  2  usage error\n"
    "  3  nothing was written, a file could not be read or written, or\n"
    "     standard output could not be written\n"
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
    Out("\n%s", kConvertOptions);
    Out("\n%s", kExitHelp);
}

int UsageError(const std::string& message) {
    ErrText("vantoreel-cli: " + TerminalSafe(message) + "\n" + kUsage +
            "Try 'vantoreel-cli --help' for more information.\n");
    return kExitUsage;
}

std::string Quoted(const std::filesystem::path& path) {
    return TerminalSafe(path.native());
}

// The command line's side of the port: the pictures and the reel come from
// the arguments, an existing reel is replaced, messages go to standard error
// with every name made safe for a terminal.
class CliPort final : public vt::UserPort {
  public:
    CliPort(std::vector<std::filesystem::path> pictures, std::filesystem::path reel, bool progress)
        : pictures_(std::move(pictures)), reel_(std::move(reel)), progress_(progress) {}

    std::optional<std::vector<std::filesystem::path>> ChoosePicturesToOpen() override {
        return pictures_;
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
    void ShowWarning(const std::filesystem::path& path, const std::string& text) override {
        Print(Quoted(path) + ": " + TerminalSafe(text));
    }

    void ShowProgress(size_t done, size_t total, const std::filesystem::path& current) {
        if (!progress_) return;
        ErrText("\r\033[K[" + std::to_string(done) + "/" + std::to_string(total) + "] " +
                TerminalSafe(current.filename().native()));
        lineShown_ = true;
    }
    void ClearProgress() {
        if (!lineShown_) return;
        ErrText("\r\033[K");
        lineShown_ = false;
    }

  private:
    void Print(const std::string& text) {
        ClearProgress();
        ErrLine(text);
    }

    std::vector<std::filesystem::path> pictures_;
    std::filesystem::path reel_;
    bool progress_;
    bool lineShown_ = false;
};

unsigned MaxJobs() {
    return kJobsPerCore * std::max(1u, std::thread::hardware_concurrency());
}

// A count of 1 or more (at most 999,999,999).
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

// Options that have no short form.
enum LongOption : int {
    kOptFit = 256,
    kOptBackground,
    kOptOrient,
    kOptDither,
    kOptFrames,
    kOptMaxFrames,
    kOptWork,
};

std::string BoxText(const vt::Box& b) {
    return std::to_string(b.width) + "x" + std::to_string(b.height) + "+" + std::to_string(b.x) +
           "+" + std::to_string(b.y);
}

// convert --dry-run: what each picture would become, one line each. A
// picture that alone needs more memory than the budget fails as it would in
// the conversion.
int DryRun(const std::vector<std::filesystem::path>& pictures, const vt::FrameOptions& options,
           uint64_t budget) {
    CliPort port({}, {}, false);
    size_t failed = 0;
    for (const std::filesystem::path& path : pictures) {
        const uint64_t need = vt::EstimateConversionMemory(path, options).bytes;
        std::unique_ptr<vt::VtImage> picture;
        if (need > budget) {
            port.ShowLoadFailure(path, vt::OverBudgetReason(need, budget));
        } else {
            picture = vt::LoadPicture(path, port);
        }
        if (!picture) {
            ++failed;
            Out("%s\tfailed\n", Quoted(path).c_str());
        } else if (const vt::PictureSummary s = vt::SummarisePicture(*picture, path, options);
                   !s.failure.empty()) {
            ++failed;
            port.ShowLoadFailure(path, s.failure);
            Out("%s\tfailed\n", Quoted(path).c_str());
        } else {
            for (const std::string& text : s.warnings) port.ShowWarning(path, text);
            Out("%s\tsource=%dx%d\torientation=%d\tfit=%s\tcrop=%s\tbox=%s\tframes=%u\n",
                Quoted(path).c_str(), picture->GetWidth(), picture->GetHeight(), s.orientation,
                vt::FitModeName(options.fit), BoxText(s.plan.source).c_str(),
                BoxText(s.plan.target).c_str(), s.frames);
        }
        // Nobody reads the lines any more: the rest is not worth decoding.
        if (!FlushOutput()) return kExitFileError;
    }
    if (failed == pictures.size()) return kExitFileError;
    return failed > 0 ? kExitSomeFailed : kExitOk;
}

// Whether an argument list asks for a command's help: the options are read
// once more by the command itself.
struct Arguments {
    std::vector<std::string> words;  // words[0] is the command
    std::vector<char*> Argv() {
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        return argv;
    }
};

int RunConvert(Arguments args) {
    std::filesystem::path output;
    bool haveOutput = false;
    bool quiet = false;
    bool force = false;
    unsigned jobs = std::max(1u, std::min(std::thread::hardware_concurrency(), MaxJobs()));
    uint64_t budget = 0;
    bool dryRun = false;
    vt::FrameOptions frameOptions;

    static const option kOptions[] = {{"output", required_argument, nullptr, 'o'},
                                      {"jobs", required_argument, nullptr, 'j'},
                                      {"max-memory", required_argument, nullptr, 'm'},
                                      {"force", no_argument, nullptr, 'f'},
                                      {"quiet", no_argument, nullptr, 'q'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {"fit", required_argument, nullptr, kOptFit},
                                      {"background", required_argument, nullptr, kOptBackground},
                                      {"orient", no_argument, nullptr, kOptOrient},
                                      {"dither", required_argument, nullptr, kOptDither},
                                      {"frames", required_argument, nullptr, kOptFrames},
                                      {"max-frames", required_argument, nullptr, kOptMaxFrames},
                                      {"max-frame-work", required_argument, nullptr, kOptWork},
                                      {"dry-run", no_argument, nullptr, 'n'},
                                      {nullptr, 0, nullptr, 0}};
    std::vector<char*> argv = args.Argv();
    const int argc = static_cast<int>(argv.size()) - 1;
    optind = 0;  // a full re-initialisation: every command parses afresh
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv.data(), ":o:j:m:fqhn", kOptions, nullptr);
        if (c == -1) break;
        const std::string value = optarg ? optarg : "";
        switch (c) {
            case 'o':
                output = value;
                haveOutput = true;
                break;
            case 'j':
                if (!ParseJobs(value, jobs)) {
                    return UsageError("invalid number of jobs '" + value + "' (1 or more)");
                }
                break;
            case 'm':
                if (!vt::ParseByteSize(value, budget)) {
                    return UsageError("invalid memory size '" + value +
                                      "' (for example 2G or 512M)");
                }
                break;
            case 'f':
                force = true;
                break;
            case 'q':
                quiet = true;
                break;
            case 'n':
                dryRun = true;
                break;
            case kOptFit:
                if (!ParseInto(value, frameOptions.fit, vt::ParseFitMode)) {
                    return UsageError("invalid fit '" + value + "' (stretch, contain or cover)");
                }
                break;
            case kOptBackground:
                if (!ParseInto(value, frameOptions.background, vt::ParseBackground)) {
                    return UsageError("invalid background '" + value +
                                      "' (six hex digits RRGGBB, for example 202020)");
                }
                break;
            case kOptOrient:
                frameOptions.orient = true;
                break;
            case kOptDither:
                if (!ParseInto(value, frameOptions.dither, vt::ParseDitherMode)) {
                    return UsageError("invalid dither '" + value +
                                      "' (none, ordered or diffusion)");
                }
                break;
            case kOptFrames:
                if (!ParseInto(value, frameOptions.frames, vt::ParseFrameSelection)) {
                    return UsageError("invalid frames '" + value + "' (first or all)");
                }
                break;
            case kOptMaxFrames: {
                unsigned count = 0;
                if (!ParseCount(value, count)) {
                    return UsageError("invalid number of frames '" + value + "' (1 or more)");
                }
                frameOptions.maxFrames = count;
                break;
            }
            case kOptWork:
                if (!vt::ParseByteSize(value, frameOptions.maxFrameWork)) {
                    return UsageError("invalid frame work '" + value +
                                      "' (pixels, for example 16G or 500M)");
                }
                break;
            case 'h':
                Out("%s\n%s\n%s\n%s", kUsage, kConvertHelp, kConvertOptions, kExitHelp);
                return kExitOk;
            case ':':
                return UsageError("option " + std::string(argv[optind - 1]) + " needs a value");
            default: {
                // A long option that takes no value, given one (--orient=yes).
                const std::string word = argv[optind - 1];
                if (optopt != 0 && word.starts_with("--") && word.find('=') != std::string::npos) {
                    std::string name = word.substr(0, word.find('='));
                    for (const option* o = kOptions; o->name; ++o) {
                        if (o->val == optopt) name = std::string("--") + o->name;
                    }
                    return UsageError("option '" + name + "' takes no value");
                }
                const std::string bad = optopt ? "-" + std::string(1, static_cast<char>(optopt))
                                               : std::string(argv[optind - 1]);
                return UsageError("unknown option '" + bad + "'");
            }
        }
    }
    std::vector<std::filesystem::path> pictures;
    for (int i = optind; i < argc; ++i) pictures.emplace_back(argv[i]);

    if (pictures.empty()) return UsageError("convert needs at least one PICTURE");
    if (dryRun) return DryRun(pictures, frameOptions, budget ? budget : vt::DefaultMemoryBudget());
    if (!haveOutput) return UsageError("convert needs -o REEL");
    if (output.empty()) return UsageError("the reel file name is empty");

    vt::RemoveTemporariesOnSignals();
    CliPort port(std::move(pictures), output, !quiet && ::isatty(STDERR_FILENO) == 1);
    const std::vector<std::filesystem::path> chosen =
        port.ChoosePicturesToOpen().value_or(std::vector<std::filesystem::path>{});
    std::unique_ptr<vt::ReelWriter> writer = vt::ChooseReelFile(port, force);
    if (!writer) return kExitFileError;

    vt::StreamOptions options;
    options.jobs = jobs;
    options.memoryBudget = budget;
    options.writeWhenNoneLoaded = false;
    options.frame = frameOptions;
    options.progress = [&port](size_t done, size_t total, const std::filesystem::path& current) {
        port.ShowProgress(done, total, current);
    };
    const vt::StreamResult result = vt::StreamPictures(chosen, *writer, port, options);
    port.ClearProgress();
    if (result.noneLoaded) {
        ErrLine("No picture loaded; " + Quoted(writer->Path()) + " was not written");
        return kExitFileError;
    }
    if (!result.written) return kExitFileError;
    return result.failed > 0 ? kExitSomeFailed : kExitOk;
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
        Out("Usage: vantoreel-cli info REEL\n\n"
            "Shows the header of REEL and whether the file size agrees.\n\n%s",
            kExitHelp);
        return kExitOk;
    }
    if (args.size() != 1) return UsageError("info needs exactly one REEL");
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

int RunExtract(const std::vector<std::string>& args) {
    if (WantsHelp(args)) {
        Out("Usage: vantoreel-cli extract [--force] REEL DIR\n\n%s\n%s", kExtractHelp, kExitHelp);
        return kExitOk;
    }
    bool force = false;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (const std::string& a : args) {
        if (optionsEnded || a == "-" || !a.starts_with("-")) {
            operands.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "-f" || a == "--force") {
            force = true;
        } else if (a.starts_with("--force=")) {
            return UsageError("option '--force' takes no value");
        } else {
            return UsageError("unknown option '" + a + "'");
        }
    }
    if (operands.size() != 2) return UsageError("extract needs a REEL and a DIR");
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
    std::unique_ptr<vt::FrameFolder> folder = vt::FrameFolder::Open(dir, error);
    if (!folder) {
        ErrLine("Can not make folder " + Quoted(dir) + ": " + error);
        return kExitFileError;
    }
    vt::RemoveTemporariesOnSignals();

    std::vector<uint8_t> frame;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> png;
    for (uint32_t k = 0; k < h.frameCount; ++k) {
        if (!reel->ReadFrame(k, frame)) {
            ErrLine("Can not read frame " + std::to_string(k) + " of " + Quoted(path));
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

#if defined(__GLIBC__)
// True when this program's own file is what the system runs as this process,
// so that starting /proc/self/exe again starts this program. Under a wrapper
// that loads the program itself (a memory checker, the dynamic loader run by
// hand, an emulator) /proc/self/exe is the wrapper, and starting it again with
// these arguments would run something else.
bool RunningAsItself() {
    struct stat exe {};
    if (::stat("/proc/self/exe", &exe) != 0) return false;
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return false;
    const auto here = reinterpret_cast<uintptr_t>(&RunningAsItself);
    bool itself = false;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        // start-end perms offset major:minor inode path
        unsigned long long start = 0, end = 0, inode = 0;
        unsigned major = 0, minor = 0;
        if (std::sscanf(line, "%llx-%llx %*s %*s %x:%x %llu", &start, &end, &major, &minor,
                        &inode) != 5) {
            continue;
        }
        if (here < start || here >= end) continue;
        itself =
            inode == exe.st_ino && major == ::major(exe.st_dev) && minor == ::minor(exe.st_dev);
        break;
    }
    std::fclose(maps);
    return itself;
}

// Asks the C library to advise huge pages for the large blocks it maps, where
// the system gives them only on request. A progressive JPEG's coefficients
// (88 MiB for a 5120 x 2880 picture) are a fresh mapping for every picture, and
// on machines where a first touch of a small page is costly, faulting them in
// took about as long as decoding; the same work in 2 MiB pages takes 512 times
// fewer faults, and parallel workers no longer queue for them. The C library
// reads this setting only at start-up, so the program starts itself once more
// with it set, but only when it was started directly (not under a wrapper);
// if that fails it carries on as it is.
void AdviseHugePagesForLargeBlocks(char** argv) {
    constexpr std::string_view kTunable = "glibc.malloc.hugetlb";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const std::string before = tunables ? tunables : "";
    if (before.find(kTunable) != std::string::npos) return;  // chosen already
    // Read and closed before the start below, which would otherwise inherit it.
    char modes[256] = {};
    if (FILE* policy = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re")) {
        if (!std::fgets(modes, sizeof modes, policy)) modes[0] = '\0';
        std::fclose(policy);
    }
    if (!std::strstr(modes, "[madvise]")) return;  // always, never, or unknown
    if (!RunningAsItself()) return;

    std::string value = std::string(kTunable) + "=1";
    if (!before.empty()) value = before + ":" + value;
    if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
    execv("/proc/self/exe", argv);
    if (tunables) {
        setenv("GLIBC_TUNABLES", before.c_str(), 1);
    } else {
        unsetenv("GLIBC_TUNABLES");
    }
}
#endif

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
        Out("vantoreel-cli %s\n", VT_VERSION);
        return kExitOk;
    }
    if (command == "convert") {
#if defined(__GLIBC__)
        AdviseHugePagesForLargeBlocks(argv);
#endif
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
#if defined(__GLIBC__)
    // Pictures and the decoders' large work areas come and go once per
    // picture on every worker thread. A fixed threshold keeps each of them a
    // mapping of its own that goes back to the system when freed, so the
    // workers' heaps do not keep the high-water mark of whatever size the
    // last picture had and memory stays flat however many pictures follow.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    return FinishOutput(Run(argc, argv));
}
