// The reel editor: a reel's frames as the display shows them (RGB565 widened
// by bit replication), at 1:1 or doubled, one at a time, with the state of the
// file, a strip of the frames as thumbnails, and a pixel zoom that tells the
// RGB565 value under the cursor. Frames are reordered (drag in the strip,
// Ctrl+Up/Down), removed (Delete), added from pictures (converted on the
// conversion road with the current settings) and from other reels; every edit
// can be undone. A frame made from a picture in this window shows the
// original beside it, and its fit, background, orientation and dithering can
// be changed for it or for all such frames: the frame is made again on a
// worker thread, and what is shown is what will be written. Frames read from
// a reel keep their bytes. Save and Save As write as the command line does (a
// temporary file renamed into place, nothing replaced on failure); the title
// shows unsaved changes, and closing asks about them.
//
// The window never grows beyond the screen's available area: pictures that do
// not fit there scroll. A damaged reel is shown as damaged; the frames it
// holds whole can still be looked at and edited. Left and Right step frames,
// Escape closes.
#pragma once

#include <QDialog>
#include <QImage>
#include <QThreadPool>
#include <QUndoStack>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/QtUserPort.h"
#include "app/ReelDocument.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QItemSelection;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class QSlider;

namespace vt {

class FrameListModel;
class CPixelZoom;
class ReelReader;

class CReelViewer : public QDialog {
    Q_OBJECT
  public:
    explicit CReelViewer(const std::filesystem::path& reel, QWidget* parent = nullptr);
    ~CReelViewer() override;

    // Frames in the reel being edited: at first those the header counts and
    // the file holds whole (while Loading(), those read so far).
    uint32_t FramesShown() const;
    // The frame on screen (0-based); meaningless when FramesShown() is 0.
    uint32_t CurrentFrame() const { return current_; }
    // The frame on screen as the display shows it (480 x 272), null when none.
    const QImage& FrameImage() const { return image_; }
    // The original picture of the frame on screen, as shown beside it (null
    // when the frame was read from a reel, or not loaded yet).
    const QImage& OriginalImage() const { return original_; }
    bool IsDamaged() const { return damaged_; }
    // The choices pictures added are converted with (at first those kept in
    // the settings).
    void SetPictureOptions(const FrameOptions& options) { pictureOptions_ = options; }
    int Zoom() const { return zoom_; }

    const ReelDocument& Document() const;
    FrameListModel& Model() { return *model_; }
    QUndoStack& UndoStack() { return undo_; }
    QtUserPort& Port() { return port_; }
    const std::filesystem::path& Path() const { return path_; }
    // The frames of a long reel are still being read (nothing can be edited
    // or saved until they are).
    bool Loading() const { return loading_; }
    // A frame is being made again or an original loaded.
    bool PreviewPending() const { return pending_ > 0; }

    // How the frame on screen is made (only for frames made from pictures).
    // With forAll, every frame made from a picture is made again with them
    // (fit, background, orientation and dithering; the frame selection of
    // each frame stays).
    void ChangeFrameOptions(const FrameOptions& options, bool forAll);

    // Asks whether changes are to be saved; false when the window must stay.
    bool MaySetChangesAside();

  public slots:
    void ShowFrame(int index);
    void StepFrame(int delta);
    void SetZoom(int zoom);

    // Converts pictures (frames go after the frame on screen) with the
    // current settings; a reel among them adds its frames.
    void AddFiles(const std::vector<std::filesystem::path>& files);
    // "Add Pictures..." and "Add Reel...": file dialogs, then AddFiles.
    void ChoosePicturesToAdd();
    void ChooseReelToAdd();
    void RemoveSelected();
    // Moves the frame on screen one place earlier (-1) or later (1).
    void MoveCurrent(int delta);
    // False when the reel was not written (cancelled, or the user was told why).
    bool Save();
    bool SaveAs();
    // Writes the reel to path, asking only about replacing another file.
    bool SaveTo(const std::filesystem::path& path);

  signals:
    // A frame made again is on screen (after a change of its options).
    void PreviewShown();
    // The original beside the frame is on screen.
    void OriginalShown();
    // Every frame of the reel opened has been read.
    void FramesRead();

  protected:
    void done(int result) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The smallest side of a picture's area when it must scroll.
    static constexpr int kMinimumArea = 120;
    // Frames read before the window opens, and then at a time.
    static constexpr uint32_t kFramesReadAtOnce = 32;

    // Reads frames from `from` up to `whole` on a thread of their own and
    // adds them as they come.
    void ReadRest(std::shared_ptr<const ReelReader> reader, uint32_t from, uint32_t whole);
    // Every frame read, or reading stopped for the reason given.
    void EndReading(std::string stopped);
    // The frame number and the slider's range.
    void UpdateCount();

    void ReadState(const ReelInfo* info, const std::string& openError);
    void ShowImage();
    // Limits the pictures' areas so that the window fits the screen.
    void FitToScreen();
    // Moves a shown window back inside the screen's available area.
    void KeepOnScreen();
    void UpdateTitle();
    void UpdateActions();
    void SelectRow(int row);
    void OnSelectionChanged();
    // The settings panel shows the options of the frame on screen.
    void ShowOptions();
    FrameOptions PanelOptions() const;
    void OnPanelChanged();
    // Loads the original of the frame on screen on the worker thread.
    void RequestOriginal();
    void ShowPixel(const QPoint& at);
    void AddFilesAt(const std::vector<std::filesystem::path>& files, size_t row);
    void InsertFrames(size_t row, std::vector<EditorFrame> frames, const QString& text);
    bool WriteReel(const std::filesystem::path& path, bool ownFile);

    std::filesystem::path path_;
    bool damaged_ = false;
    uint32_t current_ = 0;
    int zoom_ = 1;
    QImage image_;
    QImage original_;
    // The original shown: the picture and whether it was turned.
    std::filesystem::path originalPicture_;
    bool originalTurned_ = false;
    uint64_t originalFor_ = 0;  // the frame's id
    FrameOptions pictureOptions_;

    QtUserPort port_;
    FrameListModel* model_ = nullptr;
    QUndoStack undo_;
    QThreadPool worker_;
    std::thread reading_;
    std::atomic<bool> stopReading_{false};
    bool loading_ = false;
    // Why not every whole frame of the reel is read (empty when all are).
    std::string tooLarge_;
    std::shared_ptr<std::atomic<uint64_t>> generation_;
    int pending_ = 0;
    bool updatingPanel_ = false;

    QLabel* picture_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QLabel* originalLabel_ = nullptr;
    QScrollArea* originalArea_ = nullptr;
    CPixelZoom* pixelZoom_ = nullptr;
    QLabel* pixelValue_ = nullptr;
    QGroupBox* optionsBox_ = nullptr;
    QComboBox* fit_ = nullptr;
    QLineEdit* background_ = nullptr;
    QCheckBox* orient_ = nullptr;
    QComboBox* dither_ = nullptr;
    QComboBox* applyTo_ = nullptr;
    QLabel* working_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* number_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QSlider* slider_ = nullptr;
    QCheckBox* double_ = nullptr;
    QListView* strip_ = nullptr;
    QPushButton* addPictures_ = nullptr;
    QPushButton* addReel_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* undoButton_ = nullptr;
    QPushButton* redoButton_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* saveAs_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace vt
