#include "convert/InputList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "decode/DecoderSupport.h"
#include "decode/DecoderTable.h"
#include "decode/Loader.h"
#include "decode/VideoSource.h"
#include "decode/VtFile.h"
#include "image/FormatCode.h"
#include "image/VtImage.h"

namespace vt {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

unsigned char Lower(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

std::string Reason(int error) {
    return std::strerror(error);
}

// A descriptor closed when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

enum class EntryKind { kPicture, kNotPicture, kNotRegular };

// Files up to this size are identified from their bytes in memory.
constexpr uint64_t kReadWholeBytes = 64 * 1024;

// Whether the regular file name in folder dirFd is a picture, as cheaply as
// that can be known: its name ending, then the probes of the decoders that
// look for a mark in the first bytes, then the camera raw decoder's
// identification (a size-only read), which is the only decoder left that
// could take it.
EntryKind ClassifyEntry(int dirFd, const char* name) {
    const std::string_view entry(name);
    // A reel, read as a reel (its frames copied).
    if (IsReelName(entry)) return EntryKind::kPicture;
    // A video, by its name alone (its frames are read by the conversion).
    if (IsVideoName(std::string(entry))) return EntryKind::kPicture;
    if (entry.size() >= 3 &&
        FormatForNameEnding(entry.substr(entry.size() - 3)) != kFormatUnknown) {
        return EntryKind::kPicture;
    }
    Descriptor file(::openat(dirFd, name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // One that cannot be opened is handed on: the conversion then says why.
    if (file.Get() < 0) return EntryKind::kPicture;
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return EntryKind::kNotRegular;

    std::array<uint8_t, StreamHead::kProbeBytes> bytes{};
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::pread(file.Get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    StreamHead head;
    head.bytes = std::span<const uint8_t>(bytes.data(), got);
    head.SetLength(st.st_size);
    for (const DecoderClass& c : DecoderClasses()) {
        if (!c.acceptsAny && c.probe(head)) return EntryKind::kPicture;
    }

    VtImage header(0);
    header.RequestSizeOnly();
    if (st.st_size >= 0 && static_cast<uint64_t>(st.st_size) <= kReadWholeBytes) {
        // A small file is read whole, once, and identified in memory: the
        // identification's many small reads and seeks cost no calls then.
        std::vector<uint8_t> whole(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(got));
        // A file that grew since its size was read is read to that size.
        whole.resize(std::max(got, static_cast<size_t>(st.st_size)));
        while (got < whole.size()) {
            const ssize_t n = ::pread(file.Get(), whole.data() + got, whole.size() - got,
                                      static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        whole.resize(got);
        VtMemFile memory(whole);
        return Decode(header, &memory, kFormatRAW) ? EntryKind::kPicture : EntryKind::kNotPicture;
    }
    FILE* stream = ::fdopen(file.Get(), "rb");
    if (!stream) return EntryKind::kNotPicture;
    file.Release();
    const bool raw = Decode(header, stream, kFormatRAW);
    std::fclose(stream);
    return raw ? EntryKind::kPicture : EntryKind::kNotPicture;
}

// The names of a list read from a pipe, kept until they are taken: their
// bytes one after another in blocks, each name ended by a NUL (which no name
// holds).
class PipedNames {
  public:
    void Add(std::string_view name) {
        if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() <= name.size()) {
            blocks_.emplace_back();
            blocks_.back().reserve(std::max(kBlockBytes, name.size() + 1));
        }
        blocks_.back().append(name);
        blocks_.back().push_back('\0');
    }

    // Hands each name to onName, in order, letting go of each block once
    // its names are taken.
    template <typename OnName>
    bool TakeEach(const OnName& onName) {
        for (std::string& block : blocks_) {
            for (size_t at = 0; at < block.size();) {
                const size_t end = block.find('\0', at);
                if (!onName(std::string_view(block).substr(at, end - at))) return false;
                at = end + 1;
            }
            std::string().swap(block);
        }
        return true;
    }

  private:
    static constexpr size_t kBlockBytes = 1 << 20;
    std::vector<std::string> blocks_;
};

class Expander {
  public:
    explicit Expander(const ExpandOptions& options) : options_(options) {
        struct stat st {};
        if (!options.target.empty() && ::stat(options.target.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            target_ = {st.st_dev, st.st_ino};
        }
    }

    ExpandedInputs Run(const std::vector<InputRequest>& inputs) {
        for (const InputRequest& input : inputs) {
            InputSource source;
            source.name = input.text;
            const bool ok = input.kind == InputRequest::Kind::kList ? ReadList(input.text, source)
                                                                    : TakeName(input.text, source);
            if (!ok) break;
            result_.sources.push_back(std::move(source));
        }
        if (!result_.error.empty()) result_.sources.clear();
        return std::move(result_);
    }

  private:
    bool Fail(std::string message) {
        if (result_.error.empty()) result_.error = std::move(message);
        return false;
    }

    // Whether the reading goes on; false, with the inputs refused, once a
    // stop is requested.
    bool GoOn() {
        if (!options_.stop.stop_requested()) return true;
        result_.cancelled = true;
        return Fail("the reading of the folders was cancelled");
    }

    // One more folder entry or list line.
    bool CountName() {
        if (++names_ <= options_.limits.maxNames) return true;
        return Fail("the inputs hold more than " + std::to_string(options_.limits.maxNames) +
                    " names (folder entries and list lines)");
    }

    bool Add(InputSource& source, RoadInput input) {
        nameBytes_ += input.path.native().size();
        if (nameBytes_ > options_.limits.maxNameBytes) {
            return Fail("the inputs name more than " +
                        std::to_string(options_.limits.maxNameBytes >> 20) + " MiB of file names");
        }
        source.inputs.push_back(input);
        return true;
    }

    // NAME@RANGES, when text names no file and NAME does. False when text is
    // no such selection; otherwise true, with the inputs failed when the
    // selection is refused.
    bool TakeSelection(const std::string& text, InputSource& source, bool& ok) {
        std::string name;
        std::vector<FrameRange> ranges;
        std::string error;
        struct stat st {};
        if (!SplitFrameSelection(text, name, ranges, error) || name.empty() ||
            ::stat(name.c_str(), &st) != 0) {
            return false;
        }
        RoadInput input = RoadInput::ForPath(name);
        if (!error.empty()) {
            ok = Fail(error);
        } else if (S_ISDIR(st.st_mode) ||
                   (input.kind != RoadInput::Kind::kReel && !IsVideoName(input.path))) {
            ok = Fail("frame selection of " + name +
                      ": frames are selected from reels (names ending in .vtl) and videos "
                      "(names ending as a video's) only");
        } else {
            input.frames = std::move(ranges);
            ok = Add(source, std::move(input));
        }
        return true;
    }

    // A name given as input or in a list: a folder stands for its pictures,
    // anything else for itself (the conversion says when it is no picture).
    bool TakeName(const std::string& text, InputSource& source) {
        // One look at a name that exists; a selection is looked for only
        // where nothing has the whole name, not even a link to nothing.
        struct stat st {};
        const bool exists = !text.empty() && ::stat(text.c_str(), &st) == 0;
        if (!exists && !text.empty() && ::lstat(text.c_str(), &st) != 0) {
            bool ok = true;
            if (TakeSelection(text, source, ok)) return ok;
        }
        if (!exists || !S_ISDIR(st.st_mode)) return Add(source, RoadInput::ForPath(text));
        if (source.kind == InputSource::Kind::kFile) source.kind = InputSource::Kind::kFolder;
        Descriptor dir(::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Get() < 0) return Fail("Can not read folder " + text + ": " + Reason(errno));
        return ReadFolder(dir.Release(), text, 0, source);
    }

    // Takes the descriptor dirFd of the folder shown as shown.
    bool ReadFolder(int dirFd, const std::filesystem::path& shown, unsigned depth,
                    InputSource& source) {
        DIR* dir = ::fdopendir(dirFd);
        if (!dir) {
            const int error = errno;
            ::close(dirFd);
            return Fail("Can not read folder " + shown.native() + ": " + Reason(error));
        }
        const bool ok = ReadOpenFolder(dir, shown, depth, source);
        ::closedir(dir);
        return ok;
    }

    bool ReadOpenFolder(DIR* dir, const std::filesystem::path& shown, unsigned depth,
                        InputSource& source) {
        const int dirFd = ::dirfd(dir);
        struct stat self {};
        if (::fstat(dirFd, &self) != 0) {
            return Fail("Can not read folder " + shown.native() + ": " + Reason(errno));
        }
        if (!visited_.emplace(self.st_dev, self.st_ino).second) {
            ++result_.skipped.readTwice;
            return true;
        }
        // The entries with the type the folder gives them (DT_UNKNOWN where
        // it gives none), so that most need no look of their own.
        std::vector<std::pair<std::string, unsigned char>> entries;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) {
                    return Fail("Can not read folder " + shown.native() + ": " + Reason(errno));
                }
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (!CountName() || !GoOn()) return false;
            const bool maybeTarget = target_ && entry->d_ino == target_->second;
            entries.emplace_back(
                name, maybeTarget ? static_cast<unsigned char>(DT_UNKNOWN) : entry->d_type);
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return NaturalLess(a.first, b.first); });

        for (const auto& [name, type] : entries) {
            if (!GoOn()) return false;
            if (options_.progress) options_.progress(++looked_, shown);
            const std::filesystem::path path = shown / name;
            // A regular file, a fifo, a device or a socket is what its entry
            // says; a folder is looked at only to be read; links (followed)
            // and entries of no given type are looked at once.
            struct stat st {};
            bool folder = type == DT_DIR;
            bool regular = type == DT_REG;
            if (type == DT_LNK || type == DT_UNKNOWN || (folder && options_.recursive)) {
                if (::fstatat(dirFd, name.c_str(), &st, 0) != 0) {
                    ++result_.skipped.notRegular;
                    continue;
                }
                folder = S_ISDIR(st.st_mode);
                regular = S_ISREG(st.st_mode);
                if (regular && target_ && *target_ == std::pair{st.st_dev, st.st_ino}) {
                    ++result_.skipped.target;
                    continue;
                }
            }
            if (folder) {
                if (!options_.recursive) {
                    ++result_.skipped.subFolders;
                    continue;
                }
                // Links are followed; a folder reached twice is told by its
                // device and inode when it is opened.
                if (visited_.contains({st.st_dev, st.st_ino})) {
                    ++result_.skipped.readTwice;
                    continue;
                }
                if (depth + 1 > options_.limits.maxDepth) {
                    return Fail("folder " + path.native() + " lies more than " +
                                std::to_string(options_.limits.maxDepth) +
                                " levels below the folder given");
                }
                const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (sub < 0) {
                    return Fail("Can not read folder " + path.native() + ": " + Reason(errno));
                }
                if (!ReadFolder(sub, path, depth + 1, source)) return false;
            } else if (!regular) {
                ++result_.skipped.notRegular;
            } else {
                switch (ClassifyEntry(dirFd, name.c_str())) {
                    case EntryKind::kPicture:
                        if (!Add(source, RoadInput::ForPath(path))) return false;
                        break;
                    case EntryKind::kNotPicture:
                        ++result_.skipped.notPictures;
                        break;
                    case EntryKind::kNotRegular:
                        ++result_.skipped.notRegular;
                        break;
                }
            }
        }
        return true;
    }

    // A list of names: a regular file or a pipe (standard input: whatever it
    // is but a folder), read to its end.
    bool ReadList(const std::string& text, InputSource& source) {
        source.kind = InputSource::Kind::kList;
        const bool standard = text == "-";
        const std::string shown = standard ? "standard input" : "list " + text;
        Descriptor owned;
        int fd = options_.standardInput;
        if (!standard) {
            // Not blocking while a fifo has no writer; a pipe is read as usual.
            owned.Reset(::open(text.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
            fd = owned.Get();
            if (fd < 0) return Fail("Can not read " + shown + ": " + Reason(errno));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) return Fail("Can not read " + shown + ": " + Reason(errno));
        if (S_ISDIR(st.st_mode)) return Fail("Can not read " + shown + ": is a folder");
        if (!standard) {
            if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
                return Fail("Can not read " + shown + ": not a regular file or a pipe");
            }
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        }

        // The names are counted (and the list's form checked) before any is
        // taken, so that a list beyond the bound costs one reading of it and
        // nothing it names is looked at. A file is read twice from where it
        // stands; a pipe is kept as it comes, its names one after another.
        const off_t begin = S_ISREG(st.st_mode) ? ::lseek(fd, 0, SEEK_CUR) : -1;
        PipedNames piped;
        size_t counted = 0;
        if (!ScanList(fd, shown, [&](std::string_view name) {
                ++counted;
                if (!CountName() || !GoOn()) return false;
                if (begin < 0) piped.Add(name);
                return true;
            })) {
            return false;
        }
        size_t seen = 0;
        const auto take = [&](std::string_view name) {
            // A file that grew since it was counted is counted on.
            if (++seen > counted && !CountName()) return false;
            if (!GoOn()) return false;
            return name.empty() || TakeName(std::string(name), source);
        };
        if (begin < 0) return piped.TakeEach(take);
        if (::lseek(fd, begin, SEEK_SET) != begin) {
            return Fail("Can not read " + shown + ": " + Reason(errno));
        }
        return ScanList(fd, shown, take);
    }

    // Calls onName with each name of the list on fd (an empty one for an
    // empty line), read to its end; false when onName gives false or the
    // list is refused (a NUL byte in a line, a line too long, a read error).
    template <typename OnName>
    bool ScanList(int fd, const std::string& shown, const OnName& onName) {
        const char separator = options_.nullSeparated ? '\0' : '\n';
        const char* const unit = options_.nullSeparated ? "name " : "line ";
        std::string record;
        size_t line = 0;
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Fail("Can not read " + shown + ": " + Reason(errno));
            if (n == 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buffer[static_cast<size_t>(i)];
                if (c == separator) {
                    ++line;
                    if (!onName(std::string_view(record))) return false;
                    record.clear();
                    continue;
                }
                if (c == '\0') {
                    return Fail(std::string(unit) + std::to_string(line + 1) + " of " + shown +
                                " holds a NUL byte (-0 reads names that end in NUL)");
                }
                if (record.size() >= options_.limits.maxLineBytes) {
                    return Fail(std::string(unit) + std::to_string(line + 1) + " of " + shown +
                                " is longer than " + std::to_string(options_.limits.maxLineBytes) +
                                " bytes");
                }
                record.push_back(c);
            }
        }
        return record.empty() || onName(std::string_view(record));
    }

    ExpandOptions options_;
    ExpandedInputs result_;
    std::set<std::pair<dev_t, ino_t>> visited_;
    std::optional<std::pair<dev_t, ino_t>> target_;
    size_t names_ = 0;
    size_t looked_ = 0;  // folder entries looked at
    uint64_t nameBytes_ = 0;
};

std::string Counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::vector<std::filesystem::path> InputSource::Paths() const {
    std::vector<std::filesystem::path> paths;
    paths.reserve(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) paths.push_back(inputs.Path(i));
    return paths;
}

std::vector<RoadInput> ExpandedInputs::Inputs() const {
    std::vector<RoadInput> all;
    for (const InputSource& s : sources) {
        for (size_t i = 0; i < s.inputs.size(); ++i) all.push_back(s.inputs[i]);
    }
    return all;
}

RoadInputList ExpandedInputs::TakeInputs() {
    RoadInputList all;
    for (InputSource& s : sources) {
        if (all.empty()) {
            all = std::move(s.inputs);
        } else {
            all.Append(s.inputs);
        }
        s.inputs.clear();
    }
    return all;
}

ExpandedInputs ExpandInputs(const std::vector<InputRequest>& inputs, const ExpandOptions& options) {
    return Expander(options).Run(inputs);
}

std::vector<std::string> DescribeSkips(const InputSkips& s) {
    std::vector<std::string> lines;
    if (s.notPictures) {
        lines.push_back(Counted(s.notPictures, "file", "files") +
                        " skipped: " + (s.notPictures == 1 ? "not a picture" : "not pictures"));
    }
    if (s.notRegular) {
        lines.push_back(Counted(s.notRegular, "entry", "entries") +
                        " skipped: not regular files (fifos, devices, sockets, links to nothing)");
    }
    if (s.subFolders) {
        lines.push_back(Counted(s.subFolders, "folder", "folders") +
                        " skipped: folders within folders (-r reads them)");
    }
    if (s.target) {
        lines.push_back(Counted(s.target, "file", "files") + " skipped: the reel being written");
    }
    if (s.readTwice) {
        lines.push_back(Counted(s.readTwice, "folder", "folders") +
                        " skipped: read already (a link loop, or a folder given twice)");
    }
    return lines;
}

int NaturalCompare(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            size_t ie = i;
            while (ie < a.size() && IsDigit(a[ie])) ++ie;
            size_t je = j;
            while (je < b.size() && IsDigit(b[je])) ++je;
            // Leading zeros do not count (but one digit stays).
            size_t is = i;
            while (is + 1 < ie && a[is] == '0') ++is;
            size_t js = j;
            while (js + 1 < je && b[js] == '0') ++js;
            if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
            if (const int c = a.substr(is, ie - is).compare(b.substr(js, je - js)); c != 0) {
                return Sign(c);
            }
            i = ie;
            j = je;
            continue;
        }
        const unsigned char ca = Lower(a[i]);
        const unsigned char cb = Lower(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return Sign(a.compare(b));
}

}  // namespace vt
