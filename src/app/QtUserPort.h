// The conversion road's dialogs and messages, shown with Qt and owned by the
// main dialog. Also shows the busy cursor while the road loads, scales and
// writes: from the end of the open dialog until the main dialog ends the
// command, except while one of these dialogs waits for the user.
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include "convert/UserPort.h"

class QWidget;

namespace vt {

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

    // Extra options for both file dialogs (the tests ask for Qt's own
    // dialogs instead of the desktop's).
    void SetFileDialogOptions(QFileDialog::Options options) { dialogOptions_ = options; }
    QFileDialog::Options FileDialogOptions() const { return dialogOptions_; }

    // For measuring the program only, never for users: the answers the file
    // dialogs would give (pictures to open, the reel to write, replacing it
    // allowed), so that the program runs without anyone at the screen.
    void ScriptChoices(std::vector<std::filesystem::path> pictures, std::filesystem::path reel);

    // Shows the busy cursor (ChoosePicturesToOpen does so itself).
    void BeginBusy();
    // Ends the busy cursor: the command is over.
    void EndBusy();
    bool IsBusy() const { return busy_; }

    // The filter entries of the two file dialogs, first entry selected.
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
    bool busy_ = false;
    std::optional<std::vector<std::filesystem::path>> scriptedPictures_;
    std::optional<std::filesystem::path> scriptedReel_;
};

}  // namespace vt
