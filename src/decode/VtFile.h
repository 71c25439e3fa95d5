// Picture streams: the byte source that the dispatcher and every decoder read.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vt {

// Where a stream's Seek counts its offset from.
enum class SeekOrigin {
    kStart,    // the first byte of the stream
    kCurrent,  // the stream's position
    kEnd,      // one past the last byte
};

class VtFile {
  public:
    virtual ~VtFile() = default;
    virtual bool Close() = 0;
    // Reads up to count items of size bytes; returns the number of whole items read.
    virtual size_t Read(void* buffer, size_t size, size_t count) = 0;
    virtual size_t Write(const void* buffer, size_t size, size_t count) = 0;
    // origin: 0 start, 1 current position, 2 end.
    virtual bool Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual int64_t Tell() = 0;
    // Total length, position restored; -1 when unknown.
    virtual int64_t Size() = 0;
    virtual bool Flush() = 0;
    // True only after a read has tried to go past the end.
    virtual bool Eof() = 0;
    virtual long Error() = 0;
    virtual bool PutChar(uint8_t c) { return Write(&c, 1, 1) == 1; }
    // Next byte, or -1 at the end.
    virtual int GetChar() = 0;
    virtual char* GetLine(char* buffer, int capacity) = 0;
    virtual int ScanFormatted(const char* format, ...) = 0;
};

// Opens path for reading without ever blocking on it: anything but a regular
// file (a named pipe, a socket, a device, a folder) is refused before it is
// read. Gives the descriptor (close-on-exec, blocking reads), or -1 with the
// reason for the user in reason.
int OpenRegularFile(const std::filesystem::path& path, std::string& reason);

// Up to n bytes from the stream's current position, entry (its Tell), into
// buffer, leaving the position (and a file stream's read buffer) as it was;
// gives the number of bytes read. Streams that cannot read in place read and
// seek back; false in restored when that seek fails.
size_t PeekBytes(VtFile& stream, int64_t entry, uint8_t* buffer, size_t n, bool& restored);

// One line of text read byte by byte through GetChar, for streams without a
// line reader of their own: up to capacity - 1 bytes, ending after '\n' or at
// the end of the stream; null when not one byte could be read.
char* ReadLineByChars(VtFile& stream, char* buffer, int capacity);

// A stream over a C library buffered file. Owns (and closes) the file only when
// it opened it itself.
class VtIOFile final : public VtFile {
  public:
    VtIOFile() = default;
    explicit VtIOFile(FILE* handle) : file_(handle), owned_(false) {}
    ~VtIOFile() override;
    VtIOFile(const VtIOFile&) = delete;
    VtIOFile& operator=(const VtIOFile&) = delete;

    // Opens a regular file for reading in binary mode (see OpenRegularFile);
    // the stream owns the file. On failure OpenError() says why.
    bool Open(const std::filesystem::path& path);
    const std::string& OpenError() const { return openError_; }
    // Up to n bytes at offset, without moving the position; -1 when the file
    // cannot be read in place (no file, or not one this stream opened).
    int64_t ReadAt(void* buffer, size_t n, int64_t offset);

    bool Close() override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void* buffer, size_t size, size_t count) override;
    bool Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Tell() override;
    int64_t Size() override;
    bool Flush() override;
    bool Eof() override;
    long Error() override;
    int GetChar() override;
    char* GetLine(char* buffer, int capacity) override;
    int ScanFormatted(const char* format, ...) override;

  private:
    FILE* file_ = nullptr;
    bool owned_ = false;
    std::string openError_;
};

// A read-only stream over bytes in memory (tests, fuzzing, embedded pictures).
class VtMemFile final : public VtFile {
  public:
    VtMemFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit VtMemFile(const std::vector<uint8_t>& bytes)
        : data_(bytes.data()), size_(bytes.size()) {}

    bool Close() override { return true; }
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void*, size_t, size_t) override { return 0; }
    bool Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Tell() override { return static_cast<int64_t>(pos_); }
    int64_t Size() override { return static_cast<int64_t>(size_); }
    bool Flush() override { return true; }
    bool Eof() override { return eof_; }
    long Error() override { return 0; }
    int GetChar() override;
    char* GetLine(char* buffer, int capacity) override;
    int ScanFormatted(const char*, ...) override { return -1; }
    // Up to n bytes from the position, without moving it.
    size_t Peek(uint8_t* buffer, size_t n) const;

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool eof_ = false;
};

}  // namespace vt
