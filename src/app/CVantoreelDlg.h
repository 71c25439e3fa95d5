// The main dialog: "Open" (the default button) runs the whole conversion
// road, "Exit" (also the close box) ends the program; Escape does nothing
// here. Its context menu (right click, the Menu key, Shift+F10) holds the
// About entry, "Settings..." (how pictures become frames, kept between runs)
// and "View Reel...". Pictures dropped on it are converted as if chosen in the
// open dialog; a dropped reel opens the editor. The dialog keeps the frames of
// the last pictures converted until they are saved and after: a declined
// replace or a failed write goes back to the save dialog, and a cancelled open
// dialog offers the kept frames again. With nothing kept and nothing loaded,
// nothing is asked and nothing written.
//
// The folders chosen are read, and pictures decoded and scaled, on worker
// threads while the GUI thread keeps running; a progress dialog with a Cancel
// button (and Escape) appears when that (or writing the reel) takes longer
// than half a second. The result
// line says what the last command made, or why it made nothing, and grows
// with its text.
#pragma once

#include <QDialog>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/FolderReading.h"
#include "app/MemoryReel.h"
#include "app/QtUserPort.h"
#include "convert/FrameOptions.h"
#include "convert/ReelFile.h"
#include "convert/RoadInput.h"

class QContextMenuEvent;
class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QPushButton;

namespace vt {

// Command code of the About entry; codes 0x10 to 0x1F all open the About box.
inline constexpr unsigned kIdmAboutBox = 0x10;
// Command code of the "View Reel..." entry.
inline constexpr unsigned kIdmViewReel = 0x30;
// Command code of the "Settings..." entry.
inline constexpr unsigned kIdmSettings = 0x40;
// Command code of the "Open Folder..." entry.
inline constexpr unsigned kIdmOpenFolder = 0x50;

class CVantoreelDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CVantoreelDlg(QWidget* parent = nullptr);
    ~CVantoreelDlg() override;

    // The frames of the pictures last converted, in their order: each picture
    // scaled to the display size and packed as it goes into a reel.
    const ReelFrames& Frames() const { return frames_; }
    QtUserPort& Port() { return port_; }

    // Threads that decode pictures (0: one per core) and the memory they may
    // take together (0: the default budget).
    void SetJobs(unsigned jobs) { jobs_ = jobs; }
    void SetMemoryBudget(uint64_t bytes) { memoryBudget_ = bytes; }

    // How pictures become frames: read from the settings store when the
    // dialog is made, changed (and stored) by "Settings...".
    const FrameOptions& PictureOptions() const { return pictureOptions_; }
    void SetPictureOptions(const FrameOptions& options) { pictureOptions_ = options; }

    // True while pictures are decoded or a reel is written.
    bool IsWorking() const { return working_; }
    // The reel last written (empty before the first).
    const std::filesystem::path& LastReel() const { return lastReel_; }

    // Carries out a command of the context menu; false when the code is not
    // one of this dialog's.
    bool OnSysCommand(unsigned code);

  public slots:
    // The "Open" button: choose, decode and scale, write.
    void OnOpen();
    // "Open Folder...": the same for the pictures and reels of one folder.
    void OnOpenFolder();
    void ShowAbout();
    // "Settings...": the picture choices; OK keeps them (also for later runs).
    void ShowSettings();
    // "View Reel...": a file dialog for a reel, then the reel editor.
    void ChooseReelToView();
    // The "View" button: the reel last written in the reel editor.
    void ViewLastReel();

  public:
    // The conversion road for files chosen without the open dialog (those
    // dropped on the dialog): pictures, reels (their frames appended as they
    // are) and folders (the pictures and reels in them, in natural name order).
    void ConvertPictures(const std::vector<std::filesystem::path>& pictures);
    // Shows a reel in the reel editor (modal).
    void ViewReel(const std::filesystem::path& reel);

  signals:
    // A reel was written: its path, frames and pictures that failed.
    void ReelWritten(const QString& path, qulonglong frames, qulonglong failed);

  public:
    // Files named on the command line: each reel opens in an editor of its own
    // (not modal), the pictures are converted together as if dropped.
    void OpenNamedFiles(const std::vector<std::filesystem::path>& files);
    // The text of the result line.
    QString ResultText() const;

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void done(int result) override;

  private:
    void ShowContextMenu(const QPoint& globalPos);
    // From the pictures' choice (nothing: the open dialog was cancelled) to
    // the reel.
    void Convert(const std::optional<std::vector<std::filesystem::path>>& chosen);
    enum class DecodeOutcome { kDone, kCancelled, kNoneLoaded, kStopped };
    // The files chosen as the road's inputs: a folder stands for the
    // pictures and reels in it, as on the command line. The folders are read
    // on a worker thread, the dialog busy meanwhile (closing it cancels).
    ChosenInputs ReadChoice(const std::vector<std::filesystem::path>& chosen);
    // Decodes and scales the pictures into frames on worker threads (a reel's
    // frames are copied) and gathers the inputs that failed, in order.
    // Nothing when cancelled, when none loaded, or when the run stopped (the
    // user has been told why).
    std::optional<ReelFrames> DecodePictures(const std::vector<RoadInput>& inputs,
                                             std::vector<QtUserPort::LoadFailure>& failures,
                                             DecodeOutcome& outcome);
    enum class WriteOutcome { kWritten, kCancelled, kFailed };
    // Writes frames_ through writer on a worker thread; when cancelled or
    // failed the target stays as it was, and reason says why it failed (the
    // user has been told).
    WriteOutcome WriteFrames(ReelWriter& writer, std::string& reason);
    // Asks where the kept frames go and writes them, asking again after "No"
    // to a replace and after a failure, until written or cancelled.
    void SaveFrames(size_t failed, size_t skipped);
    // The reel for a name chosen in the save dialog, after the questions about
    // an existing file; nothing (the user declined, or was told why, reason)
    // sends the user back to the save dialog.
    std::unique_ptr<ReelWriter> OpenReel(const std::filesystem::path& chosen, std::string& reason);
    void ShowResult(const std::filesystem::path& reel, size_t frames, size_t failed,
                    size_t skipped);
    void SetResultText(const QString& text);

    ReelFrames frames_;
    // The choices frames_ were made with.
    FrameOptions framesOptions_;
    FrameOptions pictureOptions_;
    QtUserPort port_;
    unsigned jobs_ = 0;
    uint64_t memoryBudget_ = 0;
    bool working_ = false;
    std::stop_source* cancel_ = nullptr;  // the work in progress's
    std::filesystem::path lastReel_;
    QPushButton* exit_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* view_ = nullptr;
    QLabel* result_ = nullptr;
};

}  // namespace vt
