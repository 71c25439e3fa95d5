// The main dialog: "Open" runs the whole conversion road, "Exit" (also Escape
// and the close box) ends the program. Its context menu (right click, the Menu
// key, Shift+F10) holds the About entry. The dialog owns the image list.
#pragma once

#include <QDialog>

#include "app/QtUserPort.h"
#include "image/VtImage.h"

class QContextMenuEvent;
class QKeyEvent;
class QPushButton;

namespace vt {

// Command code of the About entry; codes 0x10 to 0x1F all open the About box.
inline constexpr unsigned kIdmAboutBox = 0x10;

class CVantoreelDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CVantoreelDlg(QWidget* parent = nullptr);
    ~CVantoreelDlg() override;

    VtImageList& Images() { return images_; }
    QtUserPort& Port() { return port_; }

    // Carries out a command of the context menu; false when the code is not
    // one of this dialog's.
    bool OnSysCommand(unsigned code);

  public slots:
    // The "Open" button: choose, load, scale, write.
    void OnOpen();
    void ShowAbout();

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void ShowContextMenu(const QPoint& globalPos);

    VtImageList images_;
    QtUserPort port_;
    QPushButton* exit_ = nullptr;
    QPushButton* open_ = nullptr;
};

}  // namespace vt
