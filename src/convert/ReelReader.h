// Reading a reel back: its header, whether the file agrees with it, and its
// frames. Reels come from anywhere, so nothing here trusts the header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "convert/FrameRanges.h"
#include "convert/FrameSink.h"

namespace vt {

struct ReelInfo {
    uint32_t headerSize = 0;
    uint32_t signature = 0;
    uint32_t frameCount = 0;
    uint64_t fileSize = 0;
    bool complete = false;  // the file holds at least the 12 header bytes

    // Size the header announces: the header and frameCount frames.
    uint64_t ExpectedSize() const;
    // What is wrong with the reel, or nothing when it is intact.
    std::string Damage() const;
};

class ReelReader {
  public:
    ~ReelReader();
    ReelReader(const ReelReader&) = delete;
    ReelReader& operator=(const ReelReader&) = delete;

    // Opens a reel and reads its header. Only a regular file is opened (a
    // pipe or device is refused at once, never waited on); nothing, with the
    // reason in error, otherwise. A damaged reel opens: Info() tells.
    static std::unique_ptr<ReelReader> Open(const std::filesystem::path& path, std::string& error);

    const ReelInfo& Info() const { return info_; }

    // Reads frame k (kReelFrameBytes bytes) into frame; false when the file
    // does not hold it whole, with the reason in reason when given (the file
    // holds fewer frames, it was cut short since it was opened, or the
    // system's error).
    bool ReadFrame(uint32_t k, std::vector<uint8_t>& frame, std::string* reason = nullptr) const;

    // The open file, for its stamp.
    int Descriptor() const { return fd_; }

  private:
    explicit ReelReader(int fd) : fd_(fd) {}
    int fd_;
    ReelInfo info_;
};

// What a conversion takes from a reel among its inputs: its whole frames, as
// the selection names them (every frame when it names none). A reel whose
// header is damaged gives nothing; one shorter than its count says gives the
// whole frames it holds, one longer the frames its count names, each with a
// warning.
struct ReelTake {
    std::vector<FrameSpan> spans;  // runs of frame indices, in order
    uint64_t frames = 0;           // the frames the spans hold together
    uint32_t available = 0;        // the whole frames the reel gives
    std::string warning;           // the reel is damaged, its whole frames are taken
    std::string failure;           // nothing is taken: why
};
ReelTake PlanReelTake(const ReelInfo& info, const std::vector<FrameRange>& selection);

// One frame as 8-bit red, green, blue triples, each RGB565 channel widened by
// bit replication, as the display shows it.
void WidenFrame(const std::vector<uint8_t>& frame, std::vector<uint8_t>& rgb);

}  // namespace vt
