// A user who follows a script: answers the dialogs as told and keeps every
// message shown.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/UserPort.h"

namespace vt::testing {

// Returns answers a test sets beforehand and records each call for the test to check afterwards;
// answers are not used up, so a repeated question gets the same one until the test changes it.
class ScriptedPort final : public UserPort {
  public:
    struct Message {
        std::string text;
        std::string caption;
        // Lets a test compare the whole message list at once, text and caption both.
        friend bool operator==(const Message&, const Message&) = default;
    };

    // Unset by default, so the dialog returns nullopt, which differs from an empty list.
    std::optional<std::vector<std::filesystem::path>> openChoice;
    std::optional<std::filesystem::path> saveChoice;
    bool replaceAnswer = true;

    std::vector<Message> messages;
    // Paths in the order asked, repeats kept.
    std::vector<std::filesystem::path> replaceQuestions;
    int openAsked = 0;
    int saveAsked = 0;

    std::optional<std::vector<std::filesystem::path>> ChoosePicturesToOpen() override {
        ++openAsked;
        return openChoice;
    }
    std::optional<std::filesystem::path> ChooseSaveFile() override {
        ++saveAsked;
        return saveChoice;
    }
    bool ConfirmReplace(const std::filesystem::path& path) override {
        replaceQuestions.push_back(path);
        return replaceAnswer;
    }
    void ShowMessage(const std::string& text, const std::string& caption) override {
        messages.push_back({text, caption});
    }
};

}  // namespace vt::testing
