// The reel viewer: a reel's frames as the display shows them (RGB565 widened
// by bit replication), at 1:1 or doubled, one at a time, with the state of the
// file. The viewer never grows beyond the screen's available area: a picture
// that does not fit there scrolls. A damaged reel is shown as damaged; the frames it holds whole
// can still be looked at. Left and Right step frames, Escape closes.
#pragma once

#include <QDialog>
#include <QImage>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;

namespace vt {

class ReelReader;

class CReelViewer : public QDialog {
    Q_OBJECT
  public:
    explicit CReelViewer(const std::filesystem::path& reel, QWidget* parent = nullptr);
    ~CReelViewer() override;

    // Frames that can be shown: those the header counts and the file holds
    // whole.
    uint32_t FramesShown() const { return shown_; }
    // The frame on screen (0-based); meaningless when FramesShown() is 0.
    uint32_t CurrentFrame() const { return current_; }
    // The frame on screen as the display shows it (480 x 272), null when none.
    const QImage& FrameImage() const { return image_; }
    bool IsDamaged() const { return damaged_; }
    int Zoom() const { return zoom_; }

  public slots:
    void ShowFrame(int index);
    void StepFrame(int delta);
    void SetZoom(int zoom);

  private:
    // The smallest side of the picture's area when it must scroll.
    static constexpr int kMinimumArea = 120;

    void ReadState();
    void ShowImage();
    // Limits the picture's area so that the window fits the screen.
    void FitToScreen();
    // Moves a shown window back inside the screen's available area.
    void KeepOnScreen();

    std::filesystem::path path_;
    std::unique_ptr<ReelReader> reader_;
    std::string openError_;
    uint32_t shown_ = 0;
    uint32_t current_ = 0;
    int zoom_ = 1;
    bool damaged_ = false;
    QImage image_;

    QLabel* picture_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* number_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QSlider* slider_ = nullptr;
    QCheckBox* double_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace vt
