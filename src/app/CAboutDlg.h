// The About box: the icon, the program name and version (as --version prints
// it), what the program is for, the rights line and the licence.
#pragma once

#include <QDialog>

namespace vt {

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace vt
