// The memory that pictures being decoded may take together. A worker reserves
// what its picture will need before decoding it and gives it back when the
// frame is made; reservations are granted strictly in the pictures' order, so
// a large picture is never starved by small ones behind it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "convert/FrameOptions.h"

namespace vt {

class PictureSource;

// What decoding one picture will take, from its header: the picture (with an
// alpha plane), the decoder library's own large buffers, and the scaler's and
// frame's working memory. Zero for a file whose header no decoder reads (its
// full decode will fail on its own, at no cost). The path form opens the file
// for this estimate alone.
uint64_t EstimatePictureMemory(PictureSource& source);
uint64_t EstimatePictureMemory(const std::filesystem::path& path);

// What converting one picture as options say will take: EstimatePictureMemory
// (with --orient, the larger of the library's buffers and the turned copy of
// the picture, which is made once the library is done), or for a frame made
// from rows on demand (TakesRowsOnDemand) only what the decoder's library and
// the scaler hold (the header's workBytes and rowWorkBytes and the scaler's
// share), and when every frame
// of an animation is taken, the frame reader's screen (a GIF's index and colour
// per pixel and the copy that "restore to previous" keeps; the MNG library's
// canvas), the frame made from it, and the frames that may wait in memory
// until they are written (FramesToTake, at most kFramesWaiting).
struct ConversionNeed {
    uint64_t bytes = 0;
    // Frames whose bytes are part of `bytes`, at most (0: the single frame of
    // a picture is part of the scaler's fixed share). An animation's further
    // frames wait for its turn and then go to the reel one by one.
    uint32_t frames = 0;
};

// The frames of one animation that may wait in memory for their turn.
inline constexpr uint32_t kFramesWaiting = 32;
ConversionNeed EstimateConversionMemory(PictureSource& source, const FrameOptions& options);
ConversionNeed EstimateConversionMemory(const std::filesystem::path& path,
                                        const FrameOptions& options);

// Why a picture is refused whose need alone exceeds the whole budget, as the
// conversion and the dry run say it: "needs 1.2 GiB of memory to decode,
// more than the budget of 1 GiB".
std::string OverBudgetReason(uint64_t need, uint64_t budget);

// The default budget: a quarter of the machine's physical memory, at least
// 256 MiB.
uint64_t DefaultMemoryBudget();

// "1.5 GiB", "300 MiB", "12 KiB", "100 bytes".
std::string FormatBytes(uint64_t bytes);

// Parses a size: a whole number of bytes with an optional suffix K, M, G or T
// (powers of 1024, also written KiB, MiB, ... or KB, MB, ...). False when the
// text is not such a size or it is 0.
bool ParseByteSize(const std::string& text, uint64_t& bytes);

class MemoryBudget {
  public:
    explicit MemoryBudget(uint64_t total) : total_(total) {}

    uint64_t Total() const { return total_; }

    // Waits for turn `ticket` (0, 1, 2, ... each taken exactly once) and then
    // until `bytes` are free; false at once, passing the turn on, when bytes
    // alone exceed the whole budget, and false when the budget was aborted.
    bool Acquire(uint64_t ticket, uint64_t bytes);
    void Release(uint64_t bytes);
    // Wakes every waiter; Acquire fails from now on.
    void Abort();

    uint64_t InUse() const;

  private:
    const uint64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t used_ = 0;
    uint64_t turn_ = 0;
    bool aborted_ = false;
};

}  // namespace vt
