#include "convert/ReelFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "image/VtImage.h"

namespace vt {

namespace {

std::string Reason(int err) {
    return std::generic_category().message(err);
}

void StoreU32LE(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The file the user means: symbolic links are followed, also one that names
// a file not yet made, so that a link is kept and the file it names is
// written. Gives the path unchanged when the links go round in a circle or
// cannot be read (the open then fails with the system's reason).
std::filesystem::path ResolveTarget(const std::filesystem::path& target) {
    std::filesystem::path current = target;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(current, ec)) return current;
        const std::filesystem::path next = std::filesystem::read_symlink(current, ec);
        if (ec) return current;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return target;
}

// Names of temporaries in the file system that a signal must not leave
// behind. A slot is claimed first (free -> filling, atomically, so that no
// two threads ever write one slot), then the name is copied in, and only then
// is it published for the handler, which unlinks the published names only
// (async-signal-safe).
enum SlotState : int { kSlotFree = 0, kSlotFilling = 1, kSlotPublished = 2 };
struct TemporarySlot {
    std::atomic<int> state{kSlotFree};
    char path[4096] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
constexpr int kTemporarySlots = 16;
TemporarySlot g_temporaries[kTemporarySlots];

extern "C" void RemoveTemporariesAndDie(int sig) {
    for (TemporarySlot& slot : g_temporaries) {
        if (slot.state.load(std::memory_order_acquire) == kSlotPublished) ::unlink(slot.path);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// A short name for a temporary beside the target: never derived from the
// target's name, so a target whose name is as long as the file system allows
// still works.
std::filesystem::path TemporaryName(const std::filesystem::path& dir) {
    static std::atomic<unsigned> counter{0};
    const std::string name =
        ".vtl-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    return dir.empty() ? std::filesystem::path(name) : dir / name;
}

}  // namespace

int RegisterTemporary(const std::filesystem::path& path) {
    if (path.native().size() >= sizeof g_temporaries[0].path) return -1;
    for (int i = 0; i < kTemporarySlots; ++i) {
        TemporarySlot& slot = g_temporaries[i];
        int expected = kSlotFree;
        if (!slot.state.compare_exchange_strong(expected, kSlotFilling,
                                                std::memory_order_acquire)) {
            continue;
        }
        std::memcpy(slot.path, path.c_str(), path.native().size() + 1);
        slot.state.store(kSlotPublished, std::memory_order_release);
        return i;
    }
    return -1;
}

void UnregisterTemporary(int slot) {
    if (slot >= 0 && slot < kTemporarySlots) {
        g_temporaries[slot].state.store(kSlotFree, std::memory_order_release);
    }
}

std::string RegisteredTemporary(int slot) {
    if (slot < 0 || slot >= kTemporarySlots) return {};
    const TemporarySlot& s = g_temporaries[slot];
    if (s.state.load(std::memory_order_acquire) != kSlotPublished) return {};
    return s.path;
}

std::vector<uint8_t> ReelHeaderBytes(uint32_t frameCount) {
    std::vector<uint8_t> header(kReelHeaderSize);
    StoreU32LE(header.data(), kReelHeaderSize);
    StoreU32LE(header.data() + 4, kReelSignature);
    StoreU32LE(header.data() + 8, frameCount);
    return header;
}

std::optional<std::vector<uint8_t>> PackFrame(const VtImage& image) {
    const int32_t width = image.GetWidth();
    const int32_t height = image.GetHeight();
    if (!image.HasPixels() || width <= 0 || height <= 0) return std::nullopt;
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 2u;
    if (bytes > VTIMAGE_MAX_MEMORY) return std::nullopt;
    std::vector<uint8_t> frame;
    try {
        frame.resize(static_cast<size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    uint8_t* out = frame.data();
    for (int32_t y = height - 1; y >= 0; --y) {
        for (int32_t x = 0; x < width; ++x) {
            const RGBQUAD q = image.GetPixelRGB(x, y, false);
            const uint16_t v = PackRGB565(q.rgbRed, q.rgbGreen, q.rgbBlue);
            *out++ = static_cast<uint8_t>(v);
            *out++ = static_cast<uint8_t>(v >> 8);
        }
    }
    return frame;
}

// AtomicFileSink -------------------------------------------------------------

AtomicFileSink::AtomicFileSink(std::filesystem::path target, std::filesystem::path temporary,
                               int fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}

AtomicFileSink::~AtomicFileSink() {
    if (fd_ >= 0) Discard();
}

void RemoveTemporariesOnSignals() {
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

std::unique_ptr<AtomicFileSink> AtomicFileSink::Open(const std::filesystem::path& target,
                                                     std::string& error, bool force) {
    if (target.empty() || !target.has_filename()) {
        error = "is a folder";
        return nullptr;
    }
    const std::filesystem::path real = ResolveTarget(target);
    struct stat st {};
    bool exists = false;
    if (::stat(real.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "is a folder";
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "not a regular file";
            return nullptr;
        }
        // Renaming over a file needs only the folder's permission: a file
        // the user protected, or another user's file, is replaced only on
        // request.
        if (!force && st.st_uid != ::geteuid()) {
            error = "belongs to another user";
            return nullptr;
        }
        if (!force && (st.st_mode & S_IWUSR) == 0) {
            error = "is read-only";
            return nullptr;
        }
        exists = true;
    } else if (errno != ENOENT) {
        error = Reason(errno);
        return nullptr;
    }
    if (real.filename().empty()) {
        error = "is a folder";
        return nullptr;
    }

    const std::filesystem::path dir = real.parent_path();
    const std::filesystem::path openDir = dir.empty() ? std::filesystem::path(".") : dir;
    // A file without a name first: nothing is left behind when the program
    // is stopped in any way before the reel is complete.
    int fd = ::open(openDir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    std::filesystem::path temporary;
    int slot = -1;
    if (fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            // The folder itself refuses (missing, no permission, read-only).
            error = Reason(errno);
            return nullptr;
        }
        // No unnamed files here: a named one, removed on every way out that
        // the program sees, signals included.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = TemporaryName(dir);
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) {
                error = Reason(errno);
                return nullptr;
            }
        }
        if (fd < 0) {
            error = Reason(EEXIST);
            return nullptr;
        }
        slot = RegisterTemporary(temporary);
    }
    if (exists) {
        // A replaced file keeps its permissions and, where allowed, its owner.
        (void)::fchmod(fd, st.st_mode & 07777);
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
            if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, -1, st.st_gid);
            (void)::fchmod(fd, st.st_mode & 07777);  // a change of owner drops set-id bits
        }
    }
    auto sink = std::unique_ptr<AtomicFileSink>(new AtomicFileSink(real, temporary, fd));
    sink->slot_ = slot;
    return sink;
}

bool AtomicFileSink::Fail(const char* what, int err) {
    error_ = std::string(what) + ": " + Reason(err);
    failed_ = true;
    Discard();
    return false;
}

bool AtomicFileSink::Append(const void* data, size_t size) {
    if (fd_ < 0 || failed_) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail("write", errno);
        }
        if (n == 0) return Fail("write", ENOSPC);
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFileSink::Overwrite(uint64_t offset, const void* data, size_t size) {
    if (fd_ < 0 || failed_) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    auto at = static_cast<off_t>(offset);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, p, size, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail("write", errno);
        }
        if (n == 0) return Fail("write", ENOSPC);
        p += n;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFileSink::Truncate(uint64_t size) {
    if (fd_ < 0 || failed_) return false;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Fail("truncate", errno);
    if (::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) return Fail("seek", errno);
    return true;
}

bool AtomicFileSink::Commit() {
    if (fd_ < 0 || failed_) return false;
    if (::fsync(fd_) != 0) return Fail("flush", errno);
    if (temporary_.empty()) {
        // Give the unnamed file a short name beside the target; the rename
        // below then puts it in place in one step.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
            const std::filesystem::path name = TemporaryName(target_.parent_path());
            slot_ = RegisterTemporary(name);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temporary_ = name;
                break;
            }
            const int err = errno;
            UnregisterTemporary(slot_);
            slot_ = -1;
            if (err != EEXIST) return Fail("link", err);
        }
        if (temporary_.empty()) return Fail("link", EEXIST);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        fd_ = -1;
        ::unlink(temporary_.c_str());
        UnregisterTemporary(std::exchange(slot_, -1));
        failed_ = true;
        error_ = "close: " + Reason(err);
        return false;
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary_.c_str());
        UnregisterTemporary(std::exchange(slot_, -1));
        failed_ = true;
        error_ = "rename: " + Reason(err);
        return false;
    }
    UnregisterTemporary(std::exchange(slot_, -1));
    // Make the new name itself durable; a failure here leaves a complete file.
    const std::filesystem::path dir =
        target_.parent_path().empty() ? std::filesystem::path(".") : target_.parent_path();
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

void AtomicFileSink::Discard() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    UnregisterTemporary(std::exchange(slot_, -1));
}

// ReelWriter -----------------------------------------------------------------

ReelWriter::ReelWriter(std::unique_ptr<ReelSink> sink, std::filesystem::path displayPath)
    : sink_(std::move(sink)), path_(std::move(displayPath)) {}

bool ReelWriter::Fail(const std::string& reason) {
    if (reason_.empty()) reason_ = reason;
    done_ = true;
    sink_->Discard();
    return false;
}

bool ReelWriter::Begin(uint32_t announcedCount) {
    if (done_ || begun_) return false;
    begun_ = true;
    announced_ = announcedCount;
    const std::vector<uint8_t> header = ReelHeaderBytes(announcedCount);
    if (!sink_->Append(header.data(), header.size())) return Fail(sink_->Error());
    bytes_ = header.size();
    return true;
}

bool ReelWriter::AddFrame(const std::vector<uint8_t>& frame) {
    if (done_ || !begun_) return false;
    if (frames_ == UINT32_MAX) return Fail("too many frames");
    if (!sink_->Append(frame.data(), frame.size())) return Fail(sink_->Error());
    ++frames_;
    bytes_ += frame.size();
    return true;
}

bool ReelWriter::TakeBack(size_t count) {
    if (count == 0) return true;
    if (done_ || !begun_) return false;
    const uint64_t dropped = uint64_t{count} * kReelFrameBytes;
    if (count > frames_ || dropped > bytes_ - kReelHeaderSize) {
        return Fail("more frames taken back than were written");
    }
    if (!sink_->Truncate(bytes_ - dropped)) return Fail(sink_->Error());
    frames_ -= static_cast<uint32_t>(count);
    bytes_ -= dropped;
    return true;
}

bool ReelWriter::AddPicture(const VtImage& image) {
    if (done_ || !begun_) return false;
    std::optional<std::vector<uint8_t>> frame = PackFrame(image);
    if (!frame) return Fail("no frame buffer could be had for a picture");
    return AddFrame(*frame);
}

bool ReelWriter::Finish() {
    if (done_ || !begun_) return false;
    if (frames_ != announced_) {
        uint8_t count[4];
        StoreU32LE(count, frames_);
        if (!sink_->Overwrite(8, count, sizeof count)) return Fail(sink_->Error());
    }
    if (!sink_->Commit()) return Fail(sink_->Error());
    done_ = true;
    return true;
}

void ReelWriter::Abandon() {
    if (done_) return;
    done_ = true;
    sink_->Discard();
}

std::string ReelWriter::FailureText() const {
    return "Can not write file " + path_.string() + ": " + reason_;
}

}  // namespace vt
