// vantoreel-cli: the conversion road for scripts. Turns pictures into a reel
// file, shows a reel's header and writes its frames back out as PNG files.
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PngOut.h"
#include "convert/Conversion.h"
#include "convert/MemoryBudget.h"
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
    "          --frames and --max-frames)\n"
    "       vantoreel-cli info REEL\n"
    "       vantoreel-cli extract REEL DIR\n"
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
    "  -n, --dry-run      write nothing: print one line per picture, tab-separated:\n"
    "                     PICTURE, source=WxH (as stored), orientation=N (as\n"
    "                     applied; 1 for none), fit=MODE, crop=WxH+X+Y (the part\n"
    "                     scaled, after orientation), box=WxH+X+Y (where it goes\n"
    "                     in the frame), frames=N; or PICTURE and \"failed\"\n";

const char* const kOtherHelp =
    "  info     show the header of REEL and whether the file size agrees.\n"
    "  extract  write each frame of REEL as DIR/frame-0000.png, frame-0001.png, ...\n"
    "           (DIR is made when missing). A damaged reel is refused.\n"
    "  Only regular files are read: a pipe, device or folder is refused at once.\n";

const char* const kExitHelp =
    "Exit status:\n"
    "  0  success\n"
    "  1  convert: the reel was written, but some pictures did not load\n"
    "  2  usage error\n"
    "  3  nothing was written, or a file could not be read or written\n"
    "  4  info, extract: the reel is damaged\n";

void PrintHelp() {
    std::fputs(kUsage, stdout);
    std::fputs(
        "\nTurns pictures into a reel of 480 x 272 RGB565 frames (.vtl) for the display,\n"
        "and shows what a reel holds.\n\nCommands:\n",
        stdout);
    std::fputs(kConvertHelp, stdout);
    std::fputs(kOtherHelp, stdout);
    std::fputs("\n", stdout);
    std::fputs(kConvertOptions, stdout);
    std::fputs("\n", stdout);
    std::fputs(kExitHelp, stdout);
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "vantoreel-cli: %s\n%s", TerminalSafe(message).c_str(), kUsage);
    std::fputs("Try 'vantoreel-cli --help' for more information.\n", stderr);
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
        std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", done, total,
                     TerminalSafe(current.filename().native()).c_str());
        std::fflush(stderr);
        lineShown_ = true;
    }
    void ClearProgress() {
        if (!lineShown_) return;
        std::fputs("\r\033[K", stderr);
        lineShown_ = false;
    }

  private:
    void Print(const std::string& text) {
        ClearProgress();
        std::fprintf(stderr, "%s\n", text.c_str());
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
            std::printf("%s\tfailed\n", Quoted(path).c_str());
            continue;
        }
        const vt::PictureSummary s = vt::SummarisePicture(*picture, path, options);
        std::printf("%s\tsource=%dx%d\torientation=%d\tfit=%s\tcrop=%s\tbox=%s\tframes=%u\n",
                    Quoted(path).c_str(), picture->GetWidth(), picture->GetHeight(), s.orientation,
                    vt::FitModeName(options.fit), BoxText(s.plan.source).c_str(),
                    BoxText(s.plan.target).c_str(), s.frames);
    }
    std::fflush(stdout);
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
            case 'h':
                std::fputs(kUsage, stdout);
                std::fputs("\n", stdout);
                std::fputs(kConvertHelp, stdout);
                std::fputs("\n", stdout);
                std::fputs(kConvertOptions, stdout);
                std::fputs("\n", stdout);
                std::fputs(kExitHelp, stdout);
                return kExitOk;
            case ':':
                return UsageError("option " + std::string(argv[optind - 1]) + " needs a value");
            default: {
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
        std::fprintf(stderr, "No picture loaded; %s was not written\n",
                     Quoted(writer->Path()).c_str());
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
    if (!reader)
        std::fprintf(stderr, "Can not open file %s: %s\n", Quoted(path).c_str(), error.c_str());
    return reader;
}

int RunInfo(const std::vector<std::string>& args) {
    if (WantsHelp(args)) {
        std::fputs("Usage: vantoreel-cli info REEL\n\n", stdout);
        std::fputs("Shows the header of REEL and whether the file size agrees.\n\n", stdout);
        std::fputs(kExitHelp, stdout);
        return kExitOk;
    }
    if (args.size() != 1) return UsageError("info needs exactly one REEL");
    const std::filesystem::path path = args[0];
    std::unique_ptr<vt::ReelReader> reel = OpenReel(path);
    if (!reel) return kExitFileError;
    const vt::ReelInfo& h = reel->Info();

    std::printf("reel:         %s\n", Quoted(path).c_str());
    if (h.complete) {
        std::printf("header size:  %u%s\n", h.headerSize,
                    h.headerSize == vt::kReelHeaderSize ? "" : " (expected 12)");
        std::printf("signature:    0x%08X%s\n", h.signature,
                    h.signature == vt::kReelSignature ? "" : " (expected 0x31346790)");
        std::printf("frame count:  %u\n", h.frameCount);
        std::printf("frame size:   %llu bytes (%d x %d RGB565)\n",
                    static_cast<unsigned long long>(vt::kReelFrameBytes), kReelWidth, kReelHeight);
        std::printf("file size:    %llu bytes (expected %llu: %s)\n",
                    static_cast<unsigned long long>(h.fileSize),
                    static_cast<unsigned long long>(h.ExpectedSize()),
                    h.fileSize == h.ExpectedSize() ? "agrees" : "disagrees");
    } else {
        std::printf("file size:    %llu bytes\n", static_cast<unsigned long long>(h.fileSize));
    }
    const std::string damage = h.Damage();
    std::printf("state:        %s\n", damage.empty() ? "intact" : ("damaged: " + damage).c_str());
    return damage.empty() ? kExitOk : kExitDamaged;
}

int RunExtract(const std::vector<std::string>& args) {
    if (WantsHelp(args)) {
        std::fputs("Usage: vantoreel-cli extract REEL DIR\n\n", stdout);
        std::fputs(
            "Writes each frame of REEL as DIR/frame-0000.png, frame-0001.png, ...\n"
            "(DIR is made when missing). A damaged reel is refused.\n\n",
            stdout);
        std::fputs(kExitHelp, stdout);
        return kExitOk;
    }
    if (args.size() != 2) return UsageError("extract needs a REEL and a DIR");
    const std::filesystem::path path = args[0];
    const std::filesystem::path dir = args[1];
    std::unique_ptr<vt::ReelReader> reel = OpenReel(path);
    if (!reel) return kExitFileError;
    const vt::ReelInfo& h = reel->Info();
    if (const std::string damage = h.Damage(); !damage.empty()) {
        std::fprintf(stderr, "Damaged reel %s: %s; nothing extracted\n", Quoted(path).c_str(),
                     damage.c_str());
        return kExitDamaged;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        std::fprintf(stderr, "Can not make folder %s: %s\n", Quoted(dir).c_str(),
                     ec ? ec.message().c_str() : "not a folder");
        return kExitFileError;
    }

    int digits = 4;
    for (uint32_t n = h.frameCount / 10000; n > 0; n /= 10) ++digits;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> rgb;
    for (uint32_t k = 0; k < h.frameCount; ++k) {
        if (!reel->ReadFrame(k, frame)) {
            std::fprintf(stderr, "Can not read frame %u of %s\n", k, Quoted(path).c_str());
            return kExitFileError;
        }
        vt::WidenFrame(frame, rgb);
        std::string number = std::to_string(k);
        if (number.size() < static_cast<size_t>(digits)) {
            number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
        }
        const std::filesystem::path png = dir / ("frame-" + number + ".png");
        std::string error;
        if (!vt::WritePngRGB(png, kReelWidth, kReelHeight, rgb.data(), error)) {
            std::fprintf(stderr, "Can not write file %s: %s\n", Quoted(png).c_str(), error.c_str());
            return kExitFileError;
        }
    }
    return kExitOk;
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
    std::ifstream maps("/proc/self/maps");
    const auto here = reinterpret_cast<uintptr_t>(&RunningAsItself);
    std::string line;
    while (std::getline(maps, line)) {
        // start-end perms offset major:minor inode path
        unsigned long long start = 0, end = 0, inode = 0;
        unsigned major = 0, minor = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %x:%x %llu", &start, &end, &major, &minor,
                        &inode) != 5) {
            continue;
        }
        if (here < start || here >= end) continue;
        return inode == exe.st_ino && major == ::major(exe.st_dev) && minor == ::minor(exe.st_dev);
    }
    return false;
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
    std::ifstream policy("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(policy, modes);
    if (modes.find("[madvise]") == std::string::npos) return;  // always, never, or unknown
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

}  // namespace

int main(int argc, char** argv) {
    // A write past the file size limit is then an error the writer reports,
    // not the end of the program.
    std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
    // Pictures and the decoders' large work areas come and go once per
    // picture on every worker thread. A fixed threshold keeps each of them a
    // mapping of its own that goes back to the system when freed, so the
    // workers' heaps do not keep the high-water mark of whatever size the
    // last picture had and memory stays flat however many pictures follow.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) return UsageError("no command given");
    const std::string command = args.front();
    if (command == "--help" || command == "-h" || command == "help") {
        PrintHelp();
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("vantoreel-cli %s\n", VT_VERSION);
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
