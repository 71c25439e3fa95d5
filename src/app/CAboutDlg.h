// The About box: the icon, the program name and version, and the rights line.
#pragma once

#include <QDialog>

namespace vt {

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace vt
