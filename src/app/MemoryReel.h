// A reel kept in memory as its frames: what the desktop program converts
// before it asks where the reel goes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "convert/FrameSink.h"

namespace vt {

using ReelFrames = std::vector<ReelFrame>;

// Keeps the frames a conversion gives, in order.
class MemoryFrameSink final : public FrameSink {
  public:
    bool Start() override;
    bool AddFrame(const ReelFrame& frame) override;
    bool TakeBack(size_t count) override;
    bool Finish() override;
    void Abandon() override;
    std::string FailureText() const override { return error_; }

    bool Finished() const { return finished_; }
    // How many frames were given so far.
    size_t Count() const { return frames_.size(); }
    // The frames of the finished conversion; the sink is empty afterwards.
    ReelFrames TakeFrames();

  private:
    bool finished_ = false;
    ReelFrames frames_;
    std::string error_;
};

}  // namespace vt
