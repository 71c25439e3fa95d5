/*
 * Opens a reel, keeps its header fields and file size as they were at opening, and judges the reel
 * from those numbers alone. Damage() compares them, PlanReelTake combines them with the caller's
 * selection into spans of frame indices, and ReadFrame then fetches the frames one at a time by
 * computed offset. Reads pass their offset to pread, so no file position carries over from one
 * call to the next. WidenFrame stands apart and only turns frame bytes into 8-bit colour.
 */
#include "convert/ReelReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "convert/ReelFile.h"
#include "decode/VtFile.h"

namespace vt {

namespace {

uint32_t LoadU32LE(const uint8_t* p) {
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int. The bytes 90 67 34 31 give 0x31346790 on a host of either byte order.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads size bytes at offset; false unless all of them could be read, with
// errno set by the failed read, or 0 when the file ended first.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        // One pread may return fewer bytes than asked, so the loop moves on by what it got until
        // nothing is left.
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // End of file does not set errno, and a stale value would make ReadFrame report an
        // unrelated system error.
        if (n == 0) errno = 0;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

uint64_t ReelInfo::ExpectedSize() const {
    return kReelHeaderSize + uint64_t{frameCount} * kReelFrameBytes;
}

std::string ReelInfo::Damage() const {
    // Only the first fault is told. This test leads because the header fields are still zero when
    // the header was not read.
    if (!complete) return "shorter than its 12-byte header";
    if (signature != kReelSignature) return "wrong signature";
    if (headerSize != kReelHeaderSize) return "wrong header size";
    if (fileSize < ExpectedSize()) return "file shorter than its frame count says";
    if (fileSize > ExpectedSize()) return "file longer than its frame count says";
    return {};
}

ReelReader::~ReelReader() {
    ::close(fd_);
}

std::unique_ptr<ReelReader> ReelReader::Open(const std::filesystem::path& path,
                                             std::string& error) {
    const int fd = OpenRegularFile(path, error);
    if (fd < 0) return nullptr;
    // From here the reader owns the descriptor, so the early return below closes it.
    std::unique_ptr<ReelReader> reader(new ReelReader(fd));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::generic_category().message(errno);
        return nullptr;
    }
    ReelInfo& info = reader->info_;
    info.fileSize = static_cast<uint64_t>(st.st_size);
    uint8_t bytes[kReelHeaderSize] = {};
    if (info.fileSize >= kReelHeaderSize && ReadAt(fd, 0, bytes, sizeof bytes)) {
        info.complete = true;
        info.headerSize = LoadU32LE(bytes);
        info.signature = LoadU32LE(bytes + 4);
        info.frameCount = LoadU32LE(bytes + 8);
    }
    return reader;
}

bool ReelReader::ReadFrame(uint32_t k, std::vector<uint8_t>& frame, std::string* reason) const {
    frame.resize(static_cast<size_t>(kReelFrameBytes));
    // The count in the header is not checked here, only the file size at opening; PlanReelTake is
    // what keeps indices within the count.
    const uint64_t offset = kReelHeaderSize + uint64_t{k} * kReelFrameBytes;
    const uint64_t whole =
        info_.fileSize < kReelHeaderSize ? 0 : (info_.fileSize - kReelHeaderSize) / kReelFrameBytes;
    if (offset + kReelFrameBytes > info_.fileSize) {
        if (reason) {
            *reason = "the file holds " + std::to_string(whole) +
                      (whole == 1 ? " whole frame" : " whole frames");
        }
        return false;
    }
    if (ReadAt(fd_, offset, frame.data(), frame.size())) return true;
    if (reason) {
        // Saved before fstat, which may overwrite errno.
        const int err = errno;
        struct stat st {};
        if (err != 0) {
            *reason = std::generic_category().message(err);
        } else if (::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) < info_.fileSize) {
            *reason = "the file was cut short while it was read (" +
                      std::to_string(info_.fileSize) + " bytes when opened, " +
                      std::to_string(st.st_size) + " now)";
        } else {
            *reason = "the file ends before the frame";
        }
    }
    return false;
}

ReelTake PlanReelTake(const ReelInfo& info, const std::vector<FrameRange>& selection) {
    ReelTake take;
    const std::string damage = info.Damage();
    // Past this test the file has at least 12 bytes, so the subtraction below cannot wrap.
    if (!info.complete || info.signature != kReelSignature || info.headerSize != kReelHeaderSize) {
        take.failure = "damaged reel: " + damage;
        return take;
    }
    // Frames past the header's count are not the reel's, and a frame cut off
    // by the end of the file is no frame.
    const uint64_t whole = (info.fileSize - kReelHeaderSize) / kReelFrameBytes;
    // A count of 10 over 7.5 frames of data gives 7, and a count of 5 over 8 frames gives 5.
    take.available = static_cast<uint32_t>(std::min<uint64_t>(info.frameCount, whole));
    if (!damage.empty()) {
        if (take.available == 0) {
            // A count of 0 over frames of data is told as it is: the frames
            // are there, but the header does not count them.
            take.failure = info.frameCount == 0 && whole > 0
                               ? "damaged reel: its header counts no frame, but the file holds " +
                                     std::to_string(whole) + (whole == 1 ? " frame" : " frames") +
                                     " of data"
                               : "damaged reel: " + damage + "; it holds no whole frame";
            return take;
        }
        take.warning = "damaged reel: " + damage + "; " +
                       (info.fileSize < info.ExpectedSize()
                            ? "its " + std::to_string(take.available) + " whole "
                            : "the " + std::to_string(take.available) + " counted ") +
                       (take.available == 1 ? "frame is" : "frames are") + " taken";
    }
    if (selection.empty()) {
        // An intact reel with a count of 0 ends with no spans and no failure.
        if (take.available > 0) take.spans.push_back({0, take.available});
    } else if (!ResolveFrameRanges(selection, take.available, take.spans, take.failure)) {
        return take;
    }
    for (const FrameSpan& span : take.spans) take.frames += span.end - span.begin;
    return take;
}

void WidenFrame(const std::vector<uint8_t>& frame, std::vector<uint8_t>& rgb) {
    // An odd last byte is ignored. The two vectors must be distinct, because the output would
    // overwrite pixels not yet read.
    const size_t pixels = frame.size() / 2;
    rgb.resize(3 * pixels);
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned v = frame[2 * i] | frame[2 * i + 1] << 8;
        const unsigned r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
        // The top bits are repeated in the low ones so that full scale reaches 255: red 31 gives
        // 248 | 7. The value 0x8410 splits into 16, 32, 16 and widens to 132, 130, 132.
        rgb[3 * i] = static_cast<uint8_t>((r << 3) | (r >> 2));
        rgb[3 * i + 1] = static_cast<uint8_t>((g << 2) | (g >> 4));
        rgb[3 * i + 2] = static_cast<uint8_t>((b << 3) | (b >> 2));
    }
}

}  // namespace vt
