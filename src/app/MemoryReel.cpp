/*
 * Collects converted frames in a vector until TakeFrames moves them out. A frame of the wrong size
 * or one that memory cannot hold is refused with a reason in error_, and those already kept stay
 * as they were.
 */
#include "app/MemoryReel.h"

#include <new>
#include <utility>

namespace vt {

bool MemoryFrameSink::Start() {
    frames_.clear();
    finished_ = false;
    error_.clear();
    return true;
}

bool MemoryFrameSink::AddFrame(const ReelFrame& frame) {
    if (frame.size() != kReelFrameBytes) {
        error_ = "Can not keep a frame of " + std::to_string(frame.size()) + " bytes";
        return false;
    }
    try {
        frames_.push_back(frame);
    } catch (const std::bad_alloc&) {
        error_ = "Can not keep the frames: out of memory";
        return false;
    }
    return true;
}

bool MemoryFrameSink::TakeBack(size_t count) {
    if (count > frames_.size()) return false;
    frames_.resize(frames_.size() - count);
    return true;
}

bool MemoryFrameSink::Finish() {
    finished_ = true;
    return true;
}

void MemoryFrameSink::Abandon() {
    // Swapping with a temporary gives the memory back; clear() would keep the capacity.
    ReelFrames().swap(frames_);
    finished_ = false;
}

ReelFrames MemoryFrameSink::TakeFrames() {
    ReelFrames frames = std::move(frames_);
    frames_.clear();
    return frames;
}

}  // namespace vt
