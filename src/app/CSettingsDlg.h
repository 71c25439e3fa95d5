// The "Settings..." dialog: how pictures become frames (fit, background of a
// contained picture, EXIF orientation, dithering, animation frames and their
// limit), the choices vantoreel-cli convert takes as options.
#pragma once

#include <QDialog>

#include "convert/FrameOptions.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vt {

class CSettingsDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CSettingsDlg(const FrameOptions& options, QWidget* parent = nullptr);

    // The choices as the dialog shows them now.
    FrameOptions Options() const;

  private:
    // OK only with a background of six hex digits; the frame limit only for
    // all frames, the background only for contain.
    void Update();

    QComboBox* fit_ = nullptr;
    QLineEdit* background_ = nullptr;
    QCheckBox* orient_ = nullptr;
    QComboBox* dither_ = nullptr;
    QComboBox* frames_ = nullptr;
    QSpinBox* maxFrames_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace vt
