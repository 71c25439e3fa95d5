// The conversion road's dialogs and messages, shown with Qt and owned by the
// main dialog. Also shows the busy cursor while the road loads, scales and
// writes: from the end of the open dialog until the main dialog ends the
// command, except while one of these dialogs waits for the user.
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/UserPort.h"

class QWidget;

namespace vt {

class AtomicFileSink;

class QtUserPort : public UserPort {
  public:
    explicit QtUserPort(QWidget* owner);
    ~QtUserPort() override;
    QtUserPort(const QtUserPort&) = delete;
    QtUserPort& operator=(const QtUserPort&) = delete;

    std::optional<std::vector<std::filesystem::path>> ChoosePicturesToOpen() override;
    std::optional<std::filesystem::path> ChooseSaveFile() override;
    bool ConfirmReplace(const std::filesystem::path& path) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;
    // "Failed to load PATH" and the reason, in a failure summary of its own;
    // gathered for one summary while GatherFailures is in force.
    void ShowLoadFailure(const std::filesystem::path& path, const std::string& reason) override;
    // "Can not open file PATH" with the reason on the next line.
    void ShowOpenFailure(const std::filesystem::path& path, const std::string& reason) override;
    // Damage in a picture taken all the same ("Damaged: PATH" and the
    // warning), in a summary like a failure's; notes are not shown.
    void ShowWarning(const std::filesystem::path& path, const Warning& warning) override;

    // Asked before a file that the user may not write (read-only, or another
    // user's: reason says which) is replaced anyway; false keeps it.
    bool ConfirmReplaceProtected(const std::filesystem::path& path, const std::string& reason);

    // Opens path for a reel with the user's consent: an existing file is
    // replaced only after ConfirmReplace (not asked when askReplace is false:
    // the reel's own file), a read-only or another user's file only after
    // ConfirmReplaceProtected, as the command line's --force replaces it. Null
    // when the user declines (why is then empty) or when the file cannot be
    // opened (why says why, and the user has been told).
    std::unique_ptr<AtomicFileSink> OpenReelTarget(const std::filesystem::path& path,
                                                   bool askReplace, std::string& why);

    // A picture that did not load and why.
    using LoadFailure = std::pair<std::filesystem::path, std::string>;
    // A picture that did not load, or one taken with damage, and what was
    // wrong with it.
    struct LoadProblem {
        std::filesystem::path path;
        std::string text;
        bool damage = false;  // taken with damage (else: not loaded)
    };
    // From here on load failures and damage are kept, not shown, until
    // TakeFailures or TakeProblems.
    void GatherFailures();
    // The failures kept since GatherFailures, in the order told (damage is
    // dropped); shows them one by one again afterwards.
    std::vector<LoadFailure> TakeFailures();
    // The failures and damage kept since GatherFailures, in the order told;
    // shows them one by one again afterwards.
    std::vector<LoadProblem> TakeProblems();
    // One modal summary of failures: each file ("Failed to load PATH") and
    // its reason, scrollable, with "Copy"; closing (when not empty) is shown
    // below the list.
    void ShowFailureSummary(const std::vector<LoadFailure>& failures, const QString& closing);
    // The same for failures and damage together, in their order ("Damaged:
    // PATH" and the warning for damage).
    void ShowLoadSummary(const std::vector<LoadProblem>& problems, const QString& closing);

    // What the save dialog offers first: a full reel name, or a folder (a path
    // ending in a separator, or one without a file name).
    void SetSaveSuggestion(const std::filesystem::path& suggestion) {
        saveSuggestion_ = suggestion;
    }
    const std::filesystem::path& SaveSuggestion() const { return saveSuggestion_; }

    // Extra options for both file dialogs (the tests ask for Qt's own
    // dialogs instead of the desktop's).
    void SetFileDialogOptions(QFileDialog::Options options) { dialogOptions_ = options; }
    QFileDialog::Options FileDialogOptions() const { return dialogOptions_; }

    // For measuring the program only, never for users: the answers the file
    // dialogs would give (pictures to open, the reel to write, replacing it
    // allowed), so that the program runs without anyone at the screen.
    void ScriptChoices(std::vector<std::filesystem::path> pictures, std::filesystem::path reel);

    // The folder dialog of "Open Folder...": one folder, or nothing when
    // cancelled. Shows the busy cursor afterwards, as ChoosePicturesToOpen.
    std::optional<std::filesystem::path> ChooseFolderToOpen();

    // Shows the busy cursor (ChoosePicturesToOpen does so itself).
    void BeginBusy();
    // Ends the busy cursor: the command is over.
    void EndBusy();
    bool IsBusy() const { return busy_; }

    // The filter entries of the two file dialogs, first entry selected. The
    // open dialog's first entry covers every file the program reads (by the
    // usual name endings); the next four name the formats chosen by name
    // endings, then come the further formats read, videos, reels and all
    // files.
    static QStringList OpenFilters();
    static QStringList SaveFilters();

    // Paths between Qt and the file system, byte for byte.
    static std::filesystem::path ToPath(const QString& name);
    static QString FromPath(const std::filesystem::path& path);

  private:
    class PauseBusy;

    QWidget* owner_;
    QFileDialog::Options dialogOptions_;
    QString lastDirectory_;
    std::filesystem::path saveSuggestion_;
    bool busy_ = false;
    bool gathering_ = false;
    std::vector<LoadProblem> problems_;
    bool scripted_ = false;
    std::optional<std::vector<std::filesystem::path>> scriptedPictures_;
    // Given to the first save dialog only: a second would ask again forever.
    std::optional<std::filesystem::path> scriptedReel_;
};

}  // namespace vt
