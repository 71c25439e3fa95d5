#include "app/MemoryReel.h"

#include <new>
#include <utility>

#include "convert/ReelReader.h"

namespace vt {

bool MemoryFrameSink::Append(const void* data, size_t size) {
    if (!headerSeen_) {
        if (size != kReelHeaderSize) {
            error_ = "unexpected header of " + std::to_string(size) + " bytes";
            return false;
        }
        headerSeen_ = true;
        return true;
    }
    if (size != kReelFrameBytes) {
        error_ = "unexpected frame of " + std::to_string(size) + " bytes";
        return false;
    }
    try {
        const auto* bytes = static_cast<const uint8_t*>(data);
        frames_.emplace_back(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        error_ = "out of memory";
        return false;
    }
    return true;
}

bool MemoryFrameSink::Overwrite(uint64_t offset, const void* data, size_t size) {
    (void)data;
    // Only the header's count is ever corrected, and the count is not kept.
    if (offset + size > kReelHeaderSize) {
        error_ = "frames cannot be overwritten";
        return false;
    }
    return true;
}

bool MemoryFrameSink::Commit() {
    committed_ = true;
    return true;
}

void MemoryFrameSink::Discard() {
    frames_.clear();
    frames_.shrink_to_fit();
    committed_ = false;
}

ReelFrames MemoryFrameSink::TakeFrames() {
    ReelFrames frames = std::move(frames_);
    frames_.clear();
    return frames;
}

void DeferredPort::ShowMessage(const std::string& text, const std::string& caption) {
    events_.push_back([text, caption](UserPort& port) { port.ShowMessage(text, caption); });
}

void DeferredPort::ShowLoadFailure(const std::filesystem::path& path, const std::string& reason) {
    events_.push_back([path, reason](UserPort& port) { port.ShowLoadFailure(path, reason); });
}

void DeferredPort::ShowWarning(const std::filesystem::path& path, const std::string& text) {
    events_.push_back([path, text](UserPort& port) { port.ShowWarning(path, text); });
}

void DeferredPort::Replay(UserPort& port) {
    std::vector<std::function<void(UserPort&)>> events = std::move(events_);
    events_.clear();
    for (const auto& event : events) event(port);
}

}  // namespace vt
