// Drives the modal windows that a command opens, one step per window, in the
// order they appear. Each step runs from the event loop of the window it
// handles (never from inside an earlier step), so a step may itself open
// further modal windows. A guard closes everything left open if the expected
// windows stop coming, so a faulty program fails the test instead of hanging.
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/CFailureSummary.h"

class ModalDriver : public QObject {
  public:
    using Step = std::function<void(QWidget*)>;

    // A progress dialog is a step only when watchProgress is set; otherwise it
    // is left to run (whether it appears depends on the machine's speed).
    explicit ModalDriver(std::vector<Step> steps, bool watchProgress = false)
        : steps_(std::move(steps)), watchProgress_(watchProgress) {
        connect(&timer_, &QTimer::timeout, this, &ModalDriver::Poll);
        timer_.start(5);
        sinceProgress_.start();
    }

    // Every step ran and no window appeared beyond them.
    bool AllStepsRan() const { return next_ == steps_.size(); }
    int Unexpected() const { return unexpected_; }
    bool GaveUp() const { return gaveUp_; }
    // Class names of the windows seen, in order (for failure messages).
    QString Seen() const { return seen_.join(QLatin1Char(' ')); }

  private:
    void Poll() {
        QWidget* w = QApplication::activePopupWidget();
        if (!w) w = QApplication::activeModalWidget();
        if (w && w->isVisible() && !WasHandled(w)) {
            handled_.emplace_back(w);
            seen_ << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('(') +
                         w->windowTitle() + QLatin1Char(')');
            if (!watchProgress_ && qobject_cast<QProgressDialog*>(w)) return;
            sinceProgress_.restart();
            if (next_ >= steps_.size()) {
                ++unexpected_;
                QTimer::singleShot(0, w, [w] { w->close(); });
                return;
            }
            Step step = steps_[next_++];
            QPointer<QWidget> target(w);
            QTimer::singleShot(0, w, [step, target] {
                if (target) step(target);
            });
            return;
        }
        // Hang guard: nothing new for a long while although a window waits.
        if (w && sinceProgress_.elapsed() > 60000) {
            gaveUp_ = true;
            sinceProgress_.restart();
            QTimer::singleShot(0, w, [w] { w->close(); });
        }
    }

    bool WasHandled(QWidget* w) const {
        for (const QPointer<QWidget>& h : handled_) {
            if (h == w) return true;
        }
        return false;
    }

    std::vector<Step> steps_;
    bool watchProgress_ = false;
    QStringList seen_;
    size_t next_ = 0;
    int unexpected_ = 0;
    bool gaveUp_ = false;
    std::vector<QPointer<QWidget>> handled_;  // windows already given a step
    QTimer timer_;
    QElapsedTimer sinceProgress_;
};

// Types names into a Qt file dialog (several names quoted, as a user types
// them), starting in the given folder, and presses its Open or Save button.
// Returns false (and closes the dialog) when the button refused the names.
inline bool AcceptFileDialog(QWidget* w, const QString& folder, const QStringList& names) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    if (!dialog) {
        w->close();
        return false;
    }
    // Let the dialog read the folder first, as it has when a user types.
    auto* model = dialog->findChild<QFileSystemModel*>();
    auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (model && view) {
        QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
        dialog->setDirectory(folder);
        QDeadlineTimer deadline(5000);
        while (loaded.isEmpty() && view->model()->rowCount(view->rootIndex()) == 0 &&
               !deadline.hasExpired()) {
            QTest::qWait(5);
        }
    } else {
        dialog->setDirectory(folder);
    }
    QString typed;
    if (names.size() == 1) {
        typed = names.front();
    } else {
        for (const QString& name : names) typed += QLatin1Char('"') + name + QLatin1String("\" ");
    }
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QPushButton* button = nullptr;
    if (buttons) {
        button = buttons->button(dialog->acceptMode() == QFileDialog::AcceptSave
                                     ? QDialogButtonBox::Save
                                     : QDialogButtonBox::Open);
    }
    if (!edit || !button) {
        dialog->reject();
        return false;
    }
    edit->setText(typed);
    if (!button->isEnabled()) {
        dialog->reject();
        return false;
    }
    button->click();
    if (dialog->isVisible()) {  // the dialog did not take the names
        dialog->reject();
        return false;
    }
    return true;
}

// Reads a failure summary as "CAPTION: TEXT" (the list and its closing line)
// and closes it with OK; anything else is recorded by its title and closed.
inline ModalDriver::Step ReadSummary(QStringList& seen) {
    return [&seen](QWidget* w) {
        auto* summary = qobject_cast<vt::CFailureSummary*>(w);
        if (!summary) {
            seen << QStringLiteral("<not a failure summary: %1>").arg(w->windowTitle());
            w->close();
            return;
        }
        seen << summary->windowTitle() + QStringLiteral(": ") + summary->Text();
        auto* ok = summary->findChild<QPushButton*>(QStringLiteral("ok"));
        if (ok) {
            ok->click();
        } else {
            summary->close();
        }
    };
}
