// vantoreel-cli: the conversion road for scripts. Turns pictures into a reel
// file, shows a reel's header and writes its frames back out as PNG files.
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "PngOut.h"
#include "convert/Conversion.h"
#include "convert/ReelFile.h"
#include "convert/ReelStream.h"

#ifndef VT_VERSION
#define VT_VERSION "0"
#endif

namespace {

using vt::kReelHeight;
using vt::kReelWidth;

enum ExitStatus : int {
    kExitOk = 0,
    kExitSomeFailed = 1,
    kExitUsage = 2,
    kExitFileError = 3,
    kExitDamaged = 4,
};

constexpr uint64_t kFrameBytes = static_cast<uint64_t>(kReelWidth) * kReelHeight * 2;

const char* const kUsage =
    "Usage: vantoreel-cli convert [-j N] [-q] -o REEL PICTURE...\n"
    "       vantoreel-cli info REEL\n"
    "       vantoreel-cli extract REEL DIR\n"
    "       vantoreel-cli --help | --version\n";

const char* const kHelp =
    "\n"
    "Turns pictures into a reel of 480 x 272 RGB565 frames (.vtl) for the display,\n"
    "and shows what a reel holds.\n"
    "\n"
    "Commands:\n"
    "  convert  decode each PICTURE (BMP, JPEG, PNG, PCX and more), scale it to\n"
    "           480 x 272 and write one frame per picture, in the given order, to\n"
    "           REEL. \".vtl\" is appended unless the name ends in \"vtl\". REEL is\n"
    "           written in full beside its place and only then put there, so an\n"
    "           existing REEL is replaced only by a complete reel.\n"
    "           A picture that does not load gives \"Failed to load PICTURE\" and\n"
    "           is left out; the others are still written.\n"
    "  info     show the header of REEL and whether the file size agrees.\n"
    "  extract  write each frame of REEL as DIR/frame-0000.png, frame-0001.png, ...\n"
    "           (DIR is made when missing). A damaged reel is refused.\n"
    "\n"
    "Options of convert:\n"
    "  -o, --output REEL  the reel file to write (required)\n"
    "  -j, --jobs N       pictures decoded and scaled at once (default: the number\n"
    "                     of cores); the reel is the same for every N\n"
    "  -q, --quiet        no progress line on standard error\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  convert: the reel was written, but some pictures did not load\n"
    "  2  usage error\n"
    "  3  nothing was written, or a file could not be read or written\n"
    "  4  info, extract: the reel is damaged\n";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "vantoreel-cli: %s\n%s", message.c_str(), kUsage);
    std::fputs("Try 'vantoreel-cli --help' for more information.\n", stderr);
    return kExitUsage;
}

// The command line's side of the port: the pictures and the reel come from
// the arguments, an existing reel is replaced, messages go to standard error.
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
        ClearProgress();
        std::fprintf(stderr, "%s\n", text.c_str());
    }

    void ShowProgress(size_t done, size_t total, const std::filesystem::path& current) {
        if (!progress_) return;
        std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", done, total, current.filename().c_str());
        std::fflush(stderr);
        lineShown_ = true;
    }
    void ClearProgress() {
        if (!lineShown_) return;
        std::fputs("\r\033[K", stderr);
        lineShown_ = false;
    }

  private:
    std::vector<std::filesystem::path> pictures_;
    std::filesystem::path reel_;
    bool progress_;
    bool lineShown_ = false;
};

bool ParseJobs(std::string_view text, unsigned& jobs) {
    if (text.empty() || text.size() > 4) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 1024) return false;
    jobs = value;
    return true;
}

int RunConvert(const std::vector<std::string>& args) {
    std::filesystem::path output;
    bool haveOutput = false;
    bool quiet = false;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::filesystem::path> pictures;
    bool optionsEnded = false;

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            pictures.emplace_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
        } else if (a == "-q" || a == "--quiet") {
            quiet = true;
        } else if (a == "-o" || a == "--output") {
            if (i + 1 >= args.size()) return UsageError("option " + a + " needs a file name");
            output = args[++i];
            haveOutput = true;
        } else if (a.rfind("--output=", 0) == 0) {
            output = a.substr(9);
            haveOutput = true;
        } else if (a.size() > 2 && a.rfind("-o", 0) == 0) {
            output = a.substr(2);
            haveOutput = true;
        } else if (a == "-j" || a == "--jobs") {
            if (i + 1 >= args.size()) return UsageError("option " + a + " needs a number");
            if (!ParseJobs(args[++i], jobs)) {
                return UsageError("invalid number of jobs '" + args[i] + "' (1 to 1024)");
            }
        } else if (a.rfind("--jobs=", 0) == 0 || (a.size() > 2 && a.rfind("-j", 0) == 0)) {
            const std::string value = a[1] == '-' ? a.substr(7) : a.substr(2);
            if (!ParseJobs(value, jobs)) {
                return UsageError("invalid number of jobs '" + value + "' (1 to 1024)");
            }
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else {
            return UsageError("unknown option '" + a + "'");
        }
    }
    if (!haveOutput) return UsageError("convert needs -o REEL");
    if (output.empty()) return UsageError("the reel file name is empty");

    CliPort port(std::move(pictures), output, !quiet && ::isatty(STDERR_FILENO) == 1);
    const std::vector<std::filesystem::path> chosen =
        port.ChoosePicturesToOpen().value_or(std::vector<std::filesystem::path>{});
    std::unique_ptr<vt::ReelWriter> writer = vt::ChooseReelFile(port);
    if (!writer) return kExitFileError;

    vt::StreamOptions options;
    options.jobs = jobs;
    options.progress = [&port](size_t done, size_t total, const std::filesystem::path& current) {
        port.ShowProgress(done, total, current);
    };
    const vt::StreamResult result = vt::StreamPictures(chosen, *writer, port, options);
    port.ClearProgress();
    if (!result.written) return kExitFileError;
    return result.failed > 0 ? kExitSomeFailed : kExitOk;
}

// Reel inspection ------------------------------------------------------------

struct ReelHeader {
    uint32_t headerSize = 0;
    uint32_t signature = 0;
    uint32_t frameCount = 0;
    uint64_t fileSize = 0;
    bool complete = false;  // the file holds at least the 12 header bytes
};

uint32_t LoadU32LE(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool ReadReelHeader(std::ifstream& in, const std::filesystem::path& path, ReelHeader& header) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    header.fileSize = size;
    unsigned char bytes[vt::kReelHeaderSize] = {};
    in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    if (in.gcount() == static_cast<std::streamsize>(sizeof bytes)) {
        header.complete = true;
        header.headerSize = LoadU32LE(bytes);
        header.signature = LoadU32LE(bytes + 4);
        header.frameCount = LoadU32LE(bytes + 8);
    }
    in.clear();
    return true;
}

uint64_t ExpectedSize(const ReelHeader& h) {
    return vt::kReelHeaderSize + static_cast<uint64_t>(h.frameCount) * kFrameBytes;
}

// What is wrong with the reel, or nothing.
std::string Damage(const ReelHeader& h) {
    if (!h.complete) return "shorter than its 12-byte header";
    if (h.signature != vt::kReelSignature) return "wrong signature";
    if (h.headerSize != vt::kReelHeaderSize) return "wrong header size";
    if (h.fileSize < ExpectedSize(h)) return "file shorter than its frame count says";
    if (h.fileSize > ExpectedSize(h)) return "file longer than its frame count says";
    return {};
}

bool OpenReel(const std::filesystem::path& path, std::ifstream& in, ReelHeader& header) {
    in.open(path, std::ios::binary);
    if (!in || !ReadReelHeader(in, path, header)) {
        const int err = errno;
        std::error_code ec;
        const std::string reason = std::filesystem::is_directory(path, ec)
                                       ? "is a directory"
                                       : std::generic_category().message(err ? err : ENOENT);
        std::fprintf(stderr, "Can not open file %s: %s\n", path.c_str(), reason.c_str());
        return false;
    }
    return true;
}

int RunInfo(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (args.size() != 1) return UsageError("info needs exactly one REEL");
    const std::filesystem::path path = args[0];
    std::ifstream in;
    ReelHeader h;
    if (!OpenReel(path, in, h)) return kExitFileError;

    std::printf("reel:         %s\n", path.c_str());
    if (h.complete) {
        std::printf("header size:  %u%s\n", h.headerSize,
                    h.headerSize == vt::kReelHeaderSize ? "" : " (expected 12)");
        std::printf("signature:    0x%08X%s\n", h.signature,
                    h.signature == vt::kReelSignature ? "" : " (expected 0x31346790)");
        std::printf("frame count:  %u\n", h.frameCount);
        std::printf("frame size:   %llu bytes (%d x %d RGB565)\n",
                    static_cast<unsigned long long>(kFrameBytes), kReelWidth, kReelHeight);
        std::printf("file size:    %llu bytes (expected %llu: %s)\n",
                    static_cast<unsigned long long>(h.fileSize),
                    static_cast<unsigned long long>(ExpectedSize(h)),
                    h.fileSize == ExpectedSize(h) ? "agrees" : "disagrees");
    } else {
        std::printf("file size:    %llu bytes\n", static_cast<unsigned long long>(h.fileSize));
    }
    const std::string damage = Damage(h);
    std::printf("state:        %s\n", damage.empty() ? "intact" : ("damaged: " + damage).c_str());
    return damage.empty() ? kExitOk : kExitDamaged;
}

// RGB565 widened to 8 bits per channel by bit replication.
inline void Widen(uint16_t v, uint8_t* rgb) {
    const unsigned r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
    rgb[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
    rgb[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
    rgb[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
}

int RunExtract(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (args.size() != 2) return UsageError("extract needs a REEL and a DIR");
    const std::filesystem::path path = args[0];
    const std::filesystem::path dir = args[1];
    std::ifstream in;
    ReelHeader h;
    if (!OpenReel(path, in, h)) return kExitFileError;
    if (const std::string damage = Damage(h); !damage.empty()) {
        std::fprintf(stderr, "Damaged reel %s: %s; nothing extracted\n", path.c_str(),
                     damage.c_str());
        return kExitDamaged;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        std::fprintf(stderr, "Can not make folder %s: %s\n", dir.c_str(),
                     ec ? ec.message().c_str() : "not a folder");
        return kExitFileError;
    }

    int digits = 4;
    for (uint32_t n = h.frameCount / 10000; n > 0; n /= 10) ++digits;
    std::vector<uint8_t> frame(static_cast<size_t>(kFrameBytes));
    std::vector<uint8_t> rgb(static_cast<size_t>(kReelWidth) * kReelHeight * 3);
    in.seekg(vt::kReelHeaderSize);
    for (uint32_t k = 0; k < h.frameCount; ++k) {
        in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        if (in.gcount() != static_cast<std::streamsize>(frame.size())) {
            std::fprintf(stderr, "Can not read frame %u of %s\n", k, path.c_str());
            return kExitFileError;
        }
        for (size_t i = 0; i < frame.size() / 2; ++i) {
            Widen(static_cast<uint16_t>(frame[2 * i] | frame[2 * i + 1] << 8), &rgb[3 * i]);
        }
        char name[32];
        std::snprintf(name, sizeof name, "frame-%0*u.png", digits, k);
        const std::filesystem::path png = dir / name;
        std::string error;
        if (!vt::WritePngRGB(png, kReelWidth, kReelHeight, rgb.data(), error)) {
            std::fprintf(stderr, "Can not write file %s: %s\n", png.c_str(), error.c_str());
            return kExitFileError;
        }
    }
    return kExitOk;
}

#if defined(__GLIBC__)
// Asks the C library to advise huge pages for the large blocks it maps, where
// the system gives them only on request. A progressive JPEG's coefficients
// (88 MiB for a 5120 x 2880 picture) are a fresh mapping for every picture, and
// on machines where a first touch of a small page is costly, faulting them in
// took about as long as decoding; the same work in 2 MiB pages takes 512 times
// fewer faults, and parallel workers no longer queue for them. The C library
// reads this setting only at start-up, so the program starts itself once more
// with it set; if that fails it carries on as it is.
void AdviseHugePagesForLargeBlocks(char** argv) {
    constexpr std::string_view kTunable = "glibc.malloc.hugetlb";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const std::string before = tunables ? tunables : "";
    if (before.find(kTunable) != std::string::npos) return;  // chosen already
    std::ifstream policy("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(policy, modes);
    if (modes.find("[madvise]") == std::string::npos) return;  // always, never, or unknown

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
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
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
        return RunConvert(args);
    }
    if (command == "info") return RunInfo(args);
    if (command == "extract") return RunExtract(args);
    return UsageError("unknown command '" + command + "'");
}
