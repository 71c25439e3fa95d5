// A user port that keeps what it is told, to tell it later through another
// port, in the same order: the conversion's workers tell through one each, so
// that the user hears of the pictures in their order and, in the desktop
// program, on the GUI thread. Choices are never asked of it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/UserPort.h"

namespace vt {

class RecordingPort final : public UserPort {
  public:
    std::optional<std::vector<std::filesystem::path>> ChoosePicturesToOpen() override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> ChooseSaveFile() override { return std::nullopt; }
    bool ConfirmReplace(const std::filesystem::path&) override { return false; }
    void ShowMessage(const std::string& text, const std::string& caption) override {
        events_.push_back([text, caption](UserPort& port) { port.ShowMessage(text, caption); });
    }
    void ShowLoadFailure(const std::filesystem::path& path, const std::string& reason) override {
        events_.push_back([path, reason](UserPort& port) { port.ShowLoadFailure(path, reason); });
    }
    void ShowWarning(const std::filesystem::path& path, const Warning& warning) override {
        events_.push_back([path, warning](UserPort& port) { port.ShowWarning(path, warning); });
    }

    // Tells everything kept through port, first to last, and forgets it.
    void Replay(UserPort& port) {
        std::vector<std::function<void(UserPort&)>> events = std::move(events_);
        events_.clear();
        for (const auto& event : events) event(port);
    }

  private:
    std::vector<std::function<void(UserPort&)>> events_;
};

}  // namespace vt
