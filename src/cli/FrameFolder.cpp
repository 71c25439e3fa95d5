#include "FrameFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "convert/ReelFile.h"

namespace vt {

namespace {

// The last frame index of a reel: its count is an unsigned 32-bit number.
constexpr int64_t kLastFrameIndex = int64_t{UINT32_MAX} - 1;

std::string Reason(int err) {
    return std::generic_category().message(err);
}

// A short name of our own for a file being written; it never looks like a
// frame file.
std::string TemporaryName() {
    static std::atomic<unsigned> counter{0};
    return ".frame-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) +
           ".tmp";
}

// The number of a name that the extract of some reel writes, or -1: four
// digits for any reel of up to 10000 frames; more digits only as many as the
// last index of a longer reel has, so the number must fit a reel's count
// (the last index of the largest reel is 4294967294). "frame-12.png" (too
// few digits) and "frame-00000000000.png" (too many) are no frame's names.
int64_t FrameNumber(std::string_view name) {
    constexpr std::string_view kPrefix = "frame-";
    constexpr std::string_view kSuffix = ".png";
    constexpr size_t kFewestDigits = 4;
    const size_t mostDigits = std::to_string(kLastFrameIndex).size();
    if (name.size() < kPrefix.size() + kFewestDigits + kSuffix.size() ||
        !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
        return -1;
    }
    const std::string_view digits =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (digits.size() > mostDigits) return -1;
    int64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
    }
    return number <= kLastFrameIndex ? number : -1;
}

// Whether the entry is a folder, from its type where the directory gives it.
bool IsFolder(int dirFd, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat st {};
    return ::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string FrameFileName(uint32_t index, uint32_t count) {
    size_t digits = 4;
    if (count > 0) digits = std::max(digits, std::to_string(count - 1).size());
    std::string number = std::to_string(index);
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    return "frame-" + number + ".png";
}

FrameFolder::FrameFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

FrameFolder::~FrameFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<FrameFolder> FrameFolder::Open(const std::filesystem::path& dir,
                                               std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = ec.message();
        return nullptr;
    }
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ENOTDIR ? "not a folder" : Reason(errno);
        return nullptr;
    }
    return std::unique_ptr<FrameFolder>(new FrameFolder(dir, fd));
}

bool FrameFolder::Write(const std::string& name, const std::vector<uint8_t>& bytes,
                        std::string& error) {
    std::string temporary;  // the file's name while it has one
    int slot = -1;          // where that name waits for the signal handler
    auto dropTemporary = [&] {
        if (!temporary.empty()) ::unlinkat(fd_, temporary.c_str(), 0);
        UnregisterTemporary(std::exchange(slot, -1));
    };
    auto fail = [&](int file, int err) {
        if (file >= 0) ::close(file);
        dropTemporary();
        error = Reason(err);
        return false;
    };

    int fd = ::openat(fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(-1, errno);
        // No unnamed files here: a new file of our own (never an existing
        // one, never through a link), removed on every way out we see.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = TemporaryName();
            slot = RegisterTemporary(path_ / temporary);
            fd = ::openat(fd_, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                const int err = errno;
                UnregisterTemporary(std::exchange(slot, -1));
                temporary.clear();
                if (err != EEXIST) return fail(-1, err);
            }
        }
        if (fd < 0) return fail(-1, EEXIST);
    }

    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(fd, errno);
        if (n == 0) return fail(fd, ENOSPC);
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (temporary.empty()) {
        // The complete file gets a short name first; the rename below then
        // puts it in place in one step, over whatever had the name.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0; attempt < 100 && temporary.empty(); ++attempt) {
            const std::string candidate = TemporaryName();
            slot = RegisterTemporary(path_ / candidate);
            if (::linkat(AT_FDCWD, self.c_str(), fd_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temporary = candidate;
                break;
            }
            const int err = errno;
            UnregisterTemporary(std::exchange(slot, -1));
            if (err != EEXIST) return fail(fd, err);
        }
        if (temporary.empty()) return fail(fd, EEXIST);
    }
    if (::close(fd) != 0) return fail(-1, errno);
    if (::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) return fail(-1, errno);
    UnregisterTemporary(std::exchange(slot, -1));
    return true;
}

std::vector<std::string> FrameFolder::LeftoverFrames(uint32_t count, std::string& error) const {
    std::vector<std::pair<int64_t, std::string>> found;
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        error = Reason(errno);
        if (fd >= 0) ::close(fd);
        return {};
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const int64_t number = FrameNumber(name);
        if (number < 0) continue;
        if (number < count && name == FrameFileName(static_cast<uint32_t>(number), count)) continue;
        if (IsFolder(::dirfd(dir), *entry)) continue;  // no extract writes one
        found.emplace_back(number, name);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& f : found) names.push_back(std::move(f.second));
    return names;
}

bool FrameFolder::Remove(const std::string& name, std::string& error) {
    if (::unlinkat(fd_, name.c_str(), 0) == 0) return true;
    error = Reason(errno);
    return false;
}

}  // namespace vt
