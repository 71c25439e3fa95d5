// The reel frame, and where the frames of a conversion go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

// The display a reel is made for, and one frame of it: 480 x 272 pixels, one
// little-endian RGB565 value each, rows from the top.
inline constexpr int32_t kReelWidth = 480;
inline constexpr int32_t kReelHeight = 272;
inline constexpr uint64_t kReelFrameBytes = uint64_t{kReelWidth} * kReelHeight * 2;
using ReelFrame = std::vector<uint8_t>;

// Takes a conversion's frames in reel order: the command line's reel file
// (ReelWriter) and the desktop program's frames kept in memory.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // Before the first frame; false when the sink cannot take frames.
    virtual bool Start() = 0;
    // One frame of kReelFrameBytes bytes; false when it could not be kept.
    virtual bool AddFrame(const ReelFrame& frame) = 0;
    // Takes back the last count frames given, as if they had never been: a
    // strict run leaves out an input whose damage shows after its first frames
    // were given. False (with FailureText) when the sink cannot.
    virtual bool TakeBack(size_t count) { return count == 0; }
    // Every frame is given: the frames become the result. False on failure.
    virtual bool Finish() = 0;
    // Drops every frame given; what was there before stays as it was.
    virtual void Abandon() = 0;
    // Why the last call failed, for the user.
    virtual std::string FailureText() const = 0;
};

}  // namespace vt
