// A reel kept in memory as its frames, and a user port that keeps what the
// conversion road says on a worker thread until the GUI thread can show it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/ReelFile.h"
#include "convert/UserPort.h"

namespace vt {

// One frame: 480 x 272 little-endian RGB565 values, the bytes a reel holds.
using ReelFrame = std::vector<uint8_t>;
using ReelFrames = std::vector<ReelFrame>;

// Takes what a ReelWriter writes: the header first (its bytes are not kept;
// the count is known from the frames), then one frame per write.
class MemoryFrameSink final : public ReelSink {
  public:
    bool Append(const void* data, size_t size) override;
    bool Overwrite(uint64_t offset, const void* data, size_t size) override;
    bool Commit() override;
    void Discard() override;

    bool Committed() const { return committed_; }
    // The frames of the committed reel; the sink is empty afterwards.
    ReelFrames TakeFrames();

  private:
    bool headerSeen_ = false;
    bool committed_ = false;
    ReelFrames frames_;
};

// Records the road's messages (from any one thread) and shows them later, in
// the order they were given, through another port. Choices are never asked
// of it.
class DeferredPort final : public UserPort {
  public:
    std::optional<std::vector<std::filesystem::path>> ChoosePicturesToOpen() override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> ChooseSaveFile() override { return std::nullopt; }
    bool ConfirmReplace(const std::filesystem::path&) override { return false; }
    void ShowMessage(const std::string& text, const std::string& caption) override;
    void ShowLoadFailure(const std::filesystem::path& path, const std::string& reason) override;
    void ShowWarning(const std::filesystem::path& path, const std::string& text) override;

    // Shows everything recorded through port, first to last, and forgets it.
    void Replay(UserPort& port);

  private:
    std::vector<std::function<void(UserPort&)>> events_;
};

}  // namespace vt
