// What the tests of the desktop program share: the project's sample pictures,
// files written and read whole, the size of a reel, and the message boxes a
// command shows, recorded and answered.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QCursor>
#include <QFile>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>

#include "ModalDriver.h"

constexpr qint64 kFrameBytes = 480 * 272 * 2;
constexpr qint64 kHeaderBytes = 12;

// A picture of the project's own samples.
inline QString Sample(const char* name) {
    return QString::fromUtf8(VT_SAMPLE_DIR) + "/" + name;
}

inline void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The whole file; empty when it cannot be read.
inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether the program shows that it is busy (the wait cursor).
inline bool IsBusy() {
    const QCursor* c = QApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor;
}

// What a message box looked like.
struct BoxSeen {
    QString caption;
    QString text;
    int buttons = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* owner = nullptr;
    bool busy = true;  // the wait cursor was up while it showed
};

// Records the message box into boxes and presses answer; any other window
// is recorded as "<not a message box>" and closed.
inline ModalDriver::Step RecordBox(QList<BoxSeen>& boxes, QMessageBox::StandardButton answer) {
    return [&boxes, answer](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) {
            boxes.append({QStringLiteral("<not a message box>"), w->windowTitle(), 0,
                          QMessageBox::NoIcon, nullptr, false});
            w->close();
            return;
        }
        boxes.append({box->windowTitle(), box->text(), int(box->buttons().size()), box->icon(),
                      box->parentWidget(), IsBusy()});
        box->button(answer)->click();
    };
}

// Chooses names in a file dialog started in folder; accepted tells whether
// the dialog took them.
inline ModalDriver::Step Choose(const QString& folder, const QStringList& names, bool& accepted) {
    return
        [folder, names, &accepted](QWidget* w) { accepted = AcceptFileDialog(w, folder, names); };
}
