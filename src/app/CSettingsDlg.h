// The "Settings..." dialog: how pictures become frames (fit, background of a
// contained picture, EXIF orientation, dithering, animation frames and their
// limit) and whether damage fails a picture, the choices vantoreel-cli
// convert takes as options. A background that is no colour is marked as
// such, and OK waits for a valid one.
#pragma once

#include <QDialog>

#include "convert/FrameOptions.h"

class QCheckBox;
class QComboBox;
class QLabel;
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
    // "Strict": damage in a picture fails it.
    bool Strict() const;
    void SetStrict(bool strict);

  private:
    // OK only with a background of six hex digits; the frame limit only for
    // all frames, the background only for contain.
    void Update();

    QComboBox* fit_ = nullptr;
    QLineEdit* background_ = nullptr;
    QCheckBox* orient_ = nullptr;
    QCheckBox* strict_ = nullptr;
    QLabel* backgroundState_ = nullptr;
    QComboBox* dither_ = nullptr;
    QComboBox* frames_ = nullptr;
    QSpinBox* maxFrames_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace vt
