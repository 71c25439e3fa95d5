#include "app/BackgroundWork.h"

#include <QEvent>
#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QObject>
#include <QProgressDialog>
#include <QPushButton>
#include <algorithm>
#include <climits>
#include <exception>
#include <thread>

namespace vt {

namespace {

int Clamp(size_t n) {
    return static_cast<int>(std::min<size_t>(n, INT_MAX));
}

// Escape (and the close box) cancel the work like the Cancel button; the
// dialog stays until the work has stopped. Qt's own Escape shortcut of the
// progress dialog only marks it cancelled, without the signal the work
// listens to, so the key is taken here first.
class CancellableProgress final : public QProgressDialog {
  public:
    using QProgressDialog::QProgressDialog;

  protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
            event->accept();  // delivered as a key press instead
            return true;
        }
        return QProgressDialog::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) {
            emit canceled();
            event->accept();
            return;
        }
        QProgressDialog::keyPressEvent(event);
    }
    void reject() override { emit canceled(); }
};

QString LabelText(const ProgressTexts& texts, size_t done, size_t total, const QString& name) {
    // A step text without a total ("File %1") for work whose size is not
    // known before it ends.
    QString text = texts.step.contains(QLatin1String("%2")) ? texts.step.arg(done).arg(total)
                                                            : texts.step.arg(done);
    if (!name.isEmpty()) text += QLatin1Char('\n') + name;
    return text;
}

}  // namespace

bool RunWithProgress(QWidget* owner, const ProgressTexts& texts, size_t total,
                     std::stop_source& cancel,
                     const std::function<void(const ProgressReport&)>& work) {
    CancellableProgress dialog(owner);
    dialog.setObjectName(QStringLiteral("progress"));
    dialog.setWindowTitle(texts.title);
    // Wide enough that a title bar shows the whole title (in its usual bold
    // font) beside the window's icon and buttons.
    QFont titleFont = dialog.font();
    titleFont.setBold(true);
    const QFontMetrics titleMetrics(titleFont);
    dialog.setMinimumWidth(titleMetrics.horizontalAdvance(texts.title) + 8 * titleMetrics.height());
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), &dialog);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    cancelButton->setAccessibleName(QStringLiteral("Cancel"));
    dialog.setCancelButton(cancelButton);
    dialog.setAccessibleName(texts.title);
    dialog.setRange(0, Clamp(total));
    dialog.setLabelText(LabelText(texts, 0, total, QString()));
    dialog.setMinimumDuration(kProgressDelayMs);
    dialog.setValue(0);
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog,
                     [&cancel] { cancel.request_stop(); });

    // Reports reach the dialog through the GUI thread's event queue; the
    // context is destroyed (dropping reports not yet handled) before the
    // dialog.
    QEventLoop loop;
    QObject context;
    const ProgressReport report = [&context, &dialog, &texts, total](size_t done,
                                                                     const QString& name) {
        QMetaObject::invokeMethod(
            &context,
            [&dialog, &texts, total, done, name] {
                if (dialog.wasCanceled()) return;
                dialog.setLabelText(LabelText(texts, done, total, name));
                dialog.setValue(Clamp(done));
            },
            Qt::QueuedConnection);
    };
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work(report);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(
            &context, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return !cancel.stop_requested();
}

}  // namespace vt
