// The only way the conversion road talks to the user. The desktop program,
// the command line and the tests each implement it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "convert/Warning.h"

namespace vt {

class UserPort {
  public:
    virtual ~UserPort() = default;

    // Lets the user choose pictures to open: full paths in the dialog's order,
    // or nothing when the choice was cancelled (or the dialog failed).
    virtual std::optional<std::vector<std::filesystem::path>> ChoosePicturesToOpen() = 0;

    // Lets the user choose the reel file to write, or nothing when cancelled.
    virtual std::optional<std::filesystem::path> ChooseSaveFile() = 0;

    // Asked before an existing file is replaced (path is the file that will
    // actually be written); false keeps the file and writes nothing.
    virtual bool ConfirmReplace(const std::filesystem::path& path) = 0;

    // A modal message with one OK button and no icon; returns when dismissed.
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;

    // A picture that did not load: the message "Failed to load <path>" with
    // the caption "FAILURE". reason says why (the decoder's or the system's
    // words); a port may show it too.
    virtual void ShowLoadFailure(const std::filesystem::path& path, const std::string& reason) {
        (void)reason;
        ShowMessage("Failed to load " + path.string(), "FAILURE");
    }

    // The reel file cannot be opened for writing: the message "Can not open
    // file <path>" with the caption "Save Error"; reason says why.
    virtual void ShowOpenFailure(const std::filesystem::path& path, const std::string& reason) {
        (void)reason;
        ShowMessage("Can not open file " + path.string(), "Save Error");
    }

    // An input that was taken with a warning: damage (a file that ends early,
    // damaged data read past) or a note on how it was taken. Not a dialog: by
    // default nothing is shown.
    virtual void ShowWarning(const std::filesystem::path& path, const Warning& warning) {
        (void)path;
        (void)warning;
    }
};

}  // namespace vt
