// The reel file: a 12-byte header (header size, signature, frame count, all
// unsigned 32-bit little-endian) followed by one raw RGB565 frame per picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/FrameSink.h"

namespace vt {

class VtImage;

inline constexpr uint32_t kReelHeaderSize = 12;
inline constexpr uint32_t kReelSignature = 0x31346790;

// Packs one colour as RGB565 by truncation: red >> 3, green >> 2, blue >> 3.
constexpr uint16_t PackRGB565(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<uint16_t>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
}

// The 12 header bytes for a reel of frameCount frames.
std::vector<uint8_t> ReelHeaderBytes(uint32_t frameCount);

// One frame of a picture: rows from the top of the picture down, each row left
// to right, one little-endian RGB565 value per pixel (alpha plays no part).
// Gives nothing when the picture is empty or the buffer cannot be had.
std::optional<std::vector<uint8_t>> PackFrame(const VtImage& image);

// Where the bytes of a reel go. Failures leave a reason in Error().
class ReelSink {
  public:
    virtual ~ReelSink() = default;
    // Appends size bytes; false when not all of them could be stored.
    virtual bool Append(const void* data, size_t size) = 0;
    // Overwrites bytes already appended, at offset from the start.
    virtual bool Overwrite(uint64_t offset, const void* data, size_t size) = 0;
    // Drops every byte appended after the first size; the next Append goes
    // there. False (with Error()) when the bytes cannot be dropped.
    virtual bool Truncate(uint64_t size) {
        (void)size;
        error_ = "can not take back what was written";
        return false;
    }
    // Makes the written bytes the finished file; false when that fails (the
    // target is then left as it was).
    virtual bool Commit() = 0;
    // Drops everything written; the target is left as it was.
    virtual void Discard() = 0;
    const std::string& Error() const { return error_; }

  protected:
    std::string error_;
};

// Removes the named temporaries of unfinished reels when the program is
// stopped by SIGINT, SIGTERM or SIGHUP (then dies of the signal as usual).
// Signals that the program ignores stay ignored.
void RemoveTemporariesOnSignals();

// Keeps the name of a temporary file for RemoveTemporariesOnSignals until
// UnregisterTemporary(slot). Gives the slot, or -1 when the name is too long
// or every slot is taken (the file is then not removed on a signal).
int RegisterTemporary(const std::filesystem::path& path);
void UnregisterTemporary(int slot);
// The name registered in slot, or "" when the slot holds none.
std::string RegisteredTemporary(int slot);

// Writes a reel to a temporary file beside the target, and only when every
// byte is written and flushed to disk renames it over the target. The target
// is never touched otherwise. The temporary has no name until the reel is
// complete where the file system allows it, so that nothing is left behind
// even by a killed program; elsewhere it has a short name of its own, removed
// on every other way out (see RemoveTemporariesOnSignals).
class AtomicFileSink final : public ReelSink {
  public:
    ~AtomicFileSink() override;
    AtomicFileSink(const AtomicFileSink&) = delete;
    AtomicFileSink& operator=(const AtomicFileSink&) = delete;

    // Creates the temporary file for target. Symbolic links are followed (a
    // link to a file not yet made too): the link stays and the file it names
    // is written. Gives nothing (and the reason in error) when the temporary
    // cannot be created, or the target is a folder, not a regular file, or,
    // unless force is set, read-only or another user's. A replaced file keeps
    // its permissions and, where allowed, its owner.
    static std::unique_ptr<AtomicFileSink> Open(const std::filesystem::path& target,
                                                std::string& error, bool force = false);

    bool Append(const void* data, size_t size) override;
    bool Overwrite(uint64_t offset, const void* data, size_t size) override;
    bool Truncate(uint64_t size) override;
    bool Commit() override;
    void Discard() override;

    // The temporary's name; empty while it has none.
    const std::filesystem::path& TemporaryPath() const { return temporary_; }

  private:
    AtomicFileSink(std::filesystem::path target, std::filesystem::path temporary, int fd);
    bool Fail(const char* what, int err);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    int slot_ = -1;  // where the temporary's name is kept for the signal handler
    bool failed_ = false;
};

// Writes the header and frames of one reel into a sink. The frame count in the
// header is the number announced at the start and is corrected on Finish when
// a different number of frames was added, so a finished reel always counts
// exactly the frames it holds.
class ReelWriter final : public FrameSink {
  public:
    // displayPath names the file in messages.
    ReelWriter(std::unique_ptr<ReelSink> sink, std::filesystem::path displayPath);

    const std::filesystem::path& Path() const { return path_; }

    // Writes the header (with the announced count) in one write.
    bool Begin(uint32_t announcedCount);
    // The header of a reel whose frames are not counted yet (Begin(0)).
    bool Start() override { return Begin(0); }
    // Writes one frame buffer in one write.
    bool AddFrame(const ReelFrame& frame) override;
    // Takes back the last count frames (each of kReelFrameBytes).
    bool TakeBack(size_t count) override;
    // Packs and writes one picture.
    bool AddPicture(const VtImage& image);
    // Fixes the count if needed and commits the file.
    bool Finish() override;
    // Drops the reel; the target stays as it was.
    void Abandon() override;

    uint32_t FramesWritten() const { return frames_; }
    // Text for the user after a failure: names the file and the reason.
    std::string FailureText() const override;

  private:
    bool Fail(const std::string& reason);

    std::unique_ptr<ReelSink> sink_;
    std::filesystem::path path_;
    uint32_t announced_ = 0;
    uint32_t frames_ = 0;
    uint64_t bytes_ = 0;  // written so far, the header included
    bool begun_ = false;
    bool done_ = false;
    std::string reason_;
};

}  // namespace vt
