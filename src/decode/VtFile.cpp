/*
 * Serves bytes to the decoders from a C library file or from memory, behind one stream interface.
 * A path is opened as a descriptor first, checked to be a regular file, and only then wrapped in a
 * FILE. The ownership flag set at that point decides who closes the file and whether its
 * descriptor may be measured or read directly, past the stdio position. The memory stream imitates
 * stdio: a read that falls short raises the end flag and a successful seek clears it. PeekBytes
 * picks the in-place read that fits the stream's type and otherwise reads and seeks back.
 */
#include "decode/VtFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace vt {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISFIFO(mode)) return "is a named pipe, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    if (S_ISCHR(mode)) return "is a character device, not a regular file";
    if (S_ISBLK(mode)) return "is a block device, not a regular file";
    return "is not a regular file";
}

}  // namespace

int OpenRegularFile(const std::filesystem::path& path, std::string& reason) {
    // The type is checked before the open (opening a device can have effects
    // of its own) and again on the open file, which may have been swapped in
    // between; the open itself never waits for a writer or a device.
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &st) != 0) {
        reason = std::generic_category().message(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = KindOf(st.st_mode);
        return -1;
    }
    // O_NONBLOCK makes the open of a pipe return at once, O_NOCTTY keeps a terminal from becoming
    // the controlling one, and O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::generic_category().message(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = KindOf(st.st_mode);
        ::close(fd);
        return -1;
    }
    // Non-blocking mode was needed for the open alone. A failure to clear it is ignored and the
    // descriptor is still given out.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

VtIOFile::~VtIOFile() {
    if (file_ && owned_) std::fclose(file_);
}

// Any earlier file is closed first, so one object can open several files in turn; after a failure
// it holds none.
bool VtIOFile::Open(const std::filesystem::path& path) {
    Close();
    openError_.clear();
    const int fd = OpenRegularFile(path, openError_);
    if (fd < 0) return false;
    file_ = ::fdopen(fd, "rb");
    if (!file_) {
        // fdopen takes over the descriptor only on success, so it is closed here. The message is
        // built first because close may change errno.
        openError_ = std::generic_category().message(errno);
        ::close(fd);
        return false;
    }
    owned_ = true;
    return true;
}

bool VtIOFile::Close() {
    if (!file_) return true;
    bool ok = true;
    if (owned_) ok = std::fclose(file_) == 0;
    // fclose ends the FILE even when it reports an error, so the pointer is dropped either way and
    // the destructor cannot close it twice.
    file_ = nullptr;
    owned_ = false;
    return ok;
}

size_t VtIOFile::Read(void* buffer, size_t size, size_t count) {
    if (!file_) return 0;
    return std::fread(buffer, size, count, file_);
}

size_t VtIOFile::Write(const void* buffer, size_t size, size_t count) {
    if (!file_) return 0;
    return std::fwrite(buffer, size, count, file_);
}

bool VtIOFile::Seek(int64_t offset, SeekOrigin origin) {
    if (!file_) return false;
    const int whence = origin == SeekOrigin::kStart     ? SEEK_SET
                       : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                        : SEEK_END;
    return fseeko(file_, static_cast<off_t>(offset), whence) == 0;
}

int64_t VtIOFile::Tell() {
    if (!file_) return 0;
    return static_cast<int64_t>(ftello(file_));
}

int64_t VtIOFile::Size() {
    if (!file_) return -1;
    // A file this stream opened is a regular file, read only: its length is
    // known without moving the position (which would drop the read buffer).
    struct stat info {};
    if (owned_ && ::fstat(fileno(file_), &info) == 0 && S_ISREG(info.st_mode)) {
        return static_cast<int64_t>(info.st_size);
    }
    // A borrowed handle may have buffered writes that fstat would not count; seeking to the end
    // writes them out first. A stream that cannot seek gives -1.
    const off_t here = ftello(file_);
    if (here < 0 || fseeko(file_, 0, SEEK_END) != 0) return -1;
    const off_t end = ftello(file_);
    fseeko(file_, here, SEEK_SET);
    return static_cast<int64_t>(end);
}

bool VtIOFile::Flush() {
    return file_ && std::fflush(file_) == 0;
}
bool VtIOFile::Eof() {
    return !file_ || std::feof(file_) != 0;
}
long VtIOFile::Error() {
    return file_ ? std::ferror(file_) : -1;
}
int VtIOFile::GetChar() {
    return file_ ? std::fgetc(file_) : -1;
}

char* VtIOFile::GetLine(char* buffer, int capacity) {
    if (!file_) return nullptr;
    return std::fgets(buffer, capacity, file_);
}

int VtIOFile::ScanFormatted(const char* format, ...) {
    if (!file_) return -1;
    va_list args;
    va_start(args, format);
    const int n = std::vfscanf(file_, format, args);
    va_end(args);
    return n;
}

size_t VtMemFile::Peek(uint8_t* buffer, size_t n) const {
    // Seek may leave the position past the end, where the unsigned subtraction would wrap.
    const size_t left = pos_ < size_ ? size_ - pos_ : 0;
    const size_t take = std::min(left, n);
    if (take > 0) std::memcpy(buffer, data_ + pos_, take);
    return take;
}

// pread takes its own offset, so neither the descriptor's position nor the FILE's buffer changes.
// The result is below n when the file ends first.
int64_t VtIOFile::ReadAt(void* buffer, size_t n, int64_t offset) {
    // Only a file this stream opened is known to be a regular file that
    // nobody writes through this handle.
    if (!file_ || !owned_ || offset < 0) return -1;
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fileno(file_), static_cast<uint8_t*>(buffer) + done, n - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        // Bytes already read outweigh a later error: 60 bytes and then a failure give 60, not -1.
        if (got < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

size_t PeekBytes(VtFile& stream, int64_t entry, uint8_t* buffer, size_t n, bool& restored) {
    restored = true;
    if (auto* mem = dynamic_cast<VtMemFile*>(&stream)) return mem->Peek(buffer, n);
    if (auto* file = dynamic_cast<VtIOFile*>(&stream)) {
        // A borrowed handle gives -1 here and falls through to the read and seek below.
        const int64_t got = file->ReadAt(buffer, n, entry);
        if (got >= 0) return static_cast<size_t>(got);
    }
    const size_t got = stream.Read(buffer, 1, n);
    restored = stream.Seek(entry, SeekOrigin::kStart);
    return got;
}

size_t VtMemFile::Read(void* buffer, size_t size, size_t count) {
    // This also keeps the division by size below from dividing by zero.
    if (size == 0 || count == 0) return 0;
    const size_t left = pos_ < size_ ? size_ - pos_ : 0;
    // With 10 bytes left, 3 items of 4 bytes give 2 whole items, yet all 10 bytes are copied and
    // the position moves to the end.
    size_t items = std::min(count, left / size);
    if (items < count) {
        // Like the C library: take what is there, then flag the end.
        // Nothing to copy past the end (or from an empty stream, whose data
        // pointer may be null).
        const size_t bytes = std::min(left, size * count);
        if (bytes > 0) {
            std::memcpy(buffer, data_ + pos_, bytes);
            pos_ += bytes;
        }
        eof_ = true;
        return items;
    }
    // A request that ends exactly at the last byte leaves the end flag down; the next read raises
    // it.
    std::memcpy(buffer, data_ + pos_, items * size);
    pos_ += items * size;
    return items;
}

bool VtMemFile::Seek(int64_t offset, SeekOrigin origin) {
    const int64_t base = origin == SeekOrigin::kStart     ? 0
                         : origin == SeekOrigin::kCurrent ? static_cast<int64_t>(pos_)
                                                          : static_cast<int64_t>(size_);
    // Only a positive offset can overflow, and a negative one is caught by the target check. A
    // refused seek changes neither position nor end flag.
    if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)) return false;
    const int64_t target = base + offset;
    if (target < 0) return false;
    // Seeking past the end is allowed (as with files); reads there find nothing.
    pos_ = static_cast<size_t>(target);
    eof_ = false;
    return true;
}

int VtMemFile::GetChar() {
    if (pos_ >= size_) {
        eof_ = true;
        return -1;
    }
    // The unsigned byte widens to 0 to 255, so 0xFF is not mistaken for the -1 of the end.
    return data_[pos_++];
}

char* VtMemFile::GetLine(char* buffer, int capacity) {
    return ReadLineByChars(*this, buffer, capacity);
}

char* ReadLineByChars(VtFile& stream, char* buffer, int capacity) {
    if (capacity <= 0) return nullptr;
    int n = 0;
    // One place is kept for the terminator: with capacity 4, "abcdef\n" comes out as "abc", "def"
    // and "\n" over three calls. Capacity 1 reads nothing and gives null.
    while (n < capacity - 1) {
        const int c = stream.GetChar();
        if (c < 0) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (n == 0) return nullptr;
    buffer[n] = '\0';
    return buffer;
}

}  // namespace vt
