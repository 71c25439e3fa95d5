#include "app/CVantoreelDlg.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <exception>
#include <new>

#include "app/AppIcon.h"
#include "app/CAboutDlg.h"
#include "app/DialogUnits.h"
#include "convert/Conversion.h"

namespace vt {

CVantoreelDlg::CVantoreelDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      port_(this) {
    setObjectName(QStringLiteral("mainDialog"));
    setWindowTitle(QStringLiteral("Vantoreel " VT_VERSION_SHORT));
    setWindowIcon(AppIcon());

    const DialogUnits du(font());
    setFixedSize(du.Size(207, 52));

    // "Exit" comes first in the tab order and is the default button.
    exit_ = new QPushButton(QStringLiteral("Exit"), this);
    exit_->setObjectName(QStringLiteral("exit"));
    exit_->setGeometry(du.Rect(150, 31, 50, 14));
    exit_->setDefault(true);
    connect(exit_, &QPushButton::clicked, this, &QDialog::accept);

    open_ = new QPushButton(QStringLiteral("Open"), this);
    open_->setObjectName(QStringLiteral("open"));
    open_->setGeometry(du.Rect(7, 7, 44, 16));
    connect(open_, &QPushButton::clicked, this, &CVantoreelDlg::OnOpen);

    setTabOrder(exit_, open_);
    exit_->setFocus();
}

CVantoreelDlg::~CVantoreelDlg() {
    ClearImageList(images_);
}

void CVantoreelDlg::OnOpen() {
    struct BusyEnd {
        QtUserPort& port;
        ~BusyEnd() { port.EndBusy(); }
    } busyEnd{port_};
    try {
        OpenPictures(images_, port_);
    } catch (const std::bad_alloc&) {
        // Nothing may leave an event handler: report and keep the program.
        port_.EndBusy();
        port_.ShowMessage("Not enough memory to finish the reel.", "FAILURE");
    }
}

bool CVantoreelDlg::OnSysCommand(unsigned code) {
    if ((code & 0xFFF0u) != kIdmAboutBox) return false;
    ShowAbout();
    return true;
}

void CVantoreelDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CVantoreelDlg::contextMenuEvent(QContextMenuEvent* event) {
    ShowContextMenu(event->globalPos());
    event->accept();
}

void CVantoreelDlg::keyPressEvent(QKeyEvent* event) {
#if !defined(Q_OS_WIN)  // Windows turns these keys into a context menu event itself
    const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    if (menuKey || shiftF10) {
        const QWidget* anchor = focusWidget() ? focusWidget() : this;
        ShowContextMenu(anchor->mapToGlobal(anchor->rect().center()));
        event->accept();
        return;
    }
#endif
    QDialog::keyPressEvent(event);
}

void CVantoreelDlg::ShowContextMenu(const QPoint& globalPos) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("systemMenu"));
    QAction* about = menu.addAction(QStringLiteral("&About Vantoreel..."));
    about->setData(kIdmAboutBox);
    if (QAction* chosen = menu.exec(globalPos)) OnSysCommand(chosen->data().toUInt());
}

}  // namespace vt
