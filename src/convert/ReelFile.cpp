#include "convert/ReelFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>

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

// The file the user means: a symbolic link is followed so that the link
// itself is kept and the file it names is replaced.
std::filesystem::path ResolveTarget(const std::filesystem::path& target) {
    std::error_code ec;
    if (std::filesystem::is_symlink(target, ec)) {
        std::filesystem::path real = std::filesystem::canonical(target, ec);
        if (!ec) return real;
    }
    return target;
}

}  // namespace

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

std::unique_ptr<AtomicFileSink> AtomicFileSink::Open(const std::filesystem::path& target,
                                                     std::string& error) {
    const std::filesystem::path real = ResolveTarget(target);
    struct stat st {};
    bool exists = false;
    if (::stat(real.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = "not a regular file";
            return nullptr;
        }
        exists = true;
    } else if (errno != ENOENT) {
        error = Reason(errno);
        return nullptr;
    }
    if (real.filename().empty()) {
        error = Reason(EISDIR);
        return nullptr;
    }

    static std::atomic<unsigned> counter{0};
    const std::filesystem::path dir = real.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "." + real.filename().string() + "." + std::to_string(::getpid()) +
                                 "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
        const std::filesystem::path temporary =
            dir.empty() ? std::filesystem::path(name) : dir / name;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = Reason(errno);
            return nullptr;
        }
        // A replaced file keeps its permissions.
        if (exists) (void)::fchmod(fd, st.st_mode & 07777);
        return std::unique_ptr<AtomicFileSink>(new AtomicFileSink(real, temporary, fd));
    }
    error = Reason(EEXIST);
    return nullptr;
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

bool AtomicFileSink::Commit() {
    if (fd_ < 0 || failed_) return false;
    if (::fsync(fd_) != 0) return Fail("flush", errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        fd_ = -1;
        ::unlink(temporary_.c_str());
        failed_ = true;
        error_ = "close: " + Reason(err);
        return false;
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary_.c_str());
        failed_ = true;
        error_ = "rename: " + Reason(err);
        return false;
    }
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
    ::unlink(temporary_.c_str());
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
    return true;
}

bool ReelWriter::AddFrame(const std::vector<uint8_t>& frame) {
    if (done_ || !begun_) return false;
    if (frames_ == UINT32_MAX) return Fail("too many frames");
    if (!sink_->Append(frame.data(), frame.size())) return Fail(sink_->Error());
    ++frames_;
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
