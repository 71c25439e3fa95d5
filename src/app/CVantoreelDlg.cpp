#include "app/CVantoreelDlg.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <limits>
#include <new>
#include <thread>

#include "app/AppIcon.h"
#include "app/BackgroundWork.h"
#include "app/CAboutDlg.h"
#include "app/CReelViewer.h"
#include "app/CSettingsDlg.h"
#include "app/DialogUnits.h"
#include "app/PictureSettings.h"
#include "convert/Conversion.h"
#include "convert/ReelStream.h"

namespace vt {

namespace {

// Marks the dialog busy with one piece of work (and where its cancel flag is)
// for as long as the scope lasts.
class WorkScope {
  public:
    WorkScope(bool& working, std::atomic<bool>*& current, std::atomic<bool>& cancel)
        : working_(working), current_(current) {
        working_ = true;
        current_ = &cancel;
    }
    ~WorkScope() {
        working_ = false;
        current_ = nullptr;
    }
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;

  private:
    bool& working_;
    std::atomic<bool>*& current_;
};

// Dropped local files, in the dropped order; empty when anything else was
// dropped.
std::vector<std::filesystem::path> DroppedFiles(const QMimeData* mime) {
    std::vector<std::filesystem::path> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) return {};
        paths.push_back(QtUserPort::ToPath(url.toLocalFile()));
    }
    return paths;
}

bool IsReelName(const std::filesystem::path& path) {
    return ReelFileName(path) == path;
}

QString Counted(size_t n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

}  // namespace

CVantoreelDlg::CVantoreelDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      pictureOptions_(LoadFrameOptions(*OpenAppSettings())),
      port_(this) {
    setObjectName(QStringLiteral("mainDialog"));
    setWindowTitle(QStringLiteral("Vantoreel " VT_VERSION_SHORT));
    setWindowIcon(AppIcon());
    setAcceptDrops(true);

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

    // What the last conversion made, and a way to look at it.
    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("result"));
    result_->setAccessibleName(QStringLiteral("Conversion result"));
    result_->setTextFormat(Qt::PlainText);
    result_->setWordWrap(true);
    result_->setGeometry(du.Rect(56, 7, 144, 20));

    view_ = new QPushButton(QStringLiteral("&View"), this);
    view_->setObjectName(QStringLiteral("view"));
    view_->setAccessibleName(QStringLiteral("View the reel"));
    view_->setGeometry(du.Rect(96, 31, 50, 14));
    view_->setEnabled(false);
    connect(view_, &QPushButton::clicked, this, &CVantoreelDlg::ViewLastReel);

    exit_->setAccessibleName(QStringLiteral("Exit"));
    open_->setAccessibleName(QStringLiteral("Open pictures"));
    setTabOrder(exit_, open_);
    setTabOrder(open_, view_);
    exit_->setFocus();
}

CVantoreelDlg::~CVantoreelDlg() = default;

void CVantoreelDlg::OnOpen() {
    if (working_) return;
    struct BusyEnd {
        QtUserPort& port;
        ~BusyEnd() { port.EndBusy(); }
    } busyEnd{port_};
    Convert(port_.ChoosePicturesToOpen());
}

void CVantoreelDlg::ConvertPictures(const std::vector<std::filesystem::path>& pictures) {
    if (working_) return;
    struct BusyEnd {
        QtUserPort& port;
        ~BusyEnd() { port.EndBusy(); }
    } busyEnd{port_};
    port_.BeginBusy();
    Convert(pictures);
}

void CVantoreelDlg::Convert(const std::optional<std::vector<std::filesystem::path>>& chosen) {
    try {
        size_t failed = 0;
        if (chosen) {
            std::optional<ReelFrames> frames = DecodePictures(*chosen, failed);
            if (!frames) return;
            frames_ = std::move(*frames);
            framesOptions_ = pictureOptions_;
        }
        std::unique_ptr<ReelWriter> writer = ChooseReelFile(port_);
        if (!writer) return;
        if (!WriteFrames(*writer)) return;
        ShowResult(writer->Path(), frames_.size(), failed);
    } catch (const std::bad_alloc&) {
        // Nothing may leave an event handler: report and keep the program.
        port_.EndBusy();
        port_.ShowMessage("Not enough memory to finish the reel.", "FAILURE");
    }
}

std::optional<ReelFrames> CVantoreelDlg::DecodePictures(
    const std::vector<std::filesystem::path>& pictures, size_t& failed) {
    auto sinkOwner = std::make_unique<MemoryFrameSink>();
    MemoryFrameSink* sink = sinkOwner.get();
    ReelWriter writer(std::move(sinkOwner), "frames in memory");
    DeferredPort deferred;
    StreamResult result;
    std::atomic<bool> cancel{false};
    StreamOptions options;
    options.jobs = jobs_ ? jobs_ : std::max(1u, std::thread::hardware_concurrency());
    options.memoryBudget = memoryBudget_;
    options.frame = pictureOptions_;
    // The desktop writes a reel of no frames when nothing loaded.
    options.writeWhenNoneLoaded = true;
    options.cancel = &cancel;

    const WorkScope scope(working_, cancel_, cancel);
    const bool finished = RunWithProgress(
        this, {QStringLiteral("Converting pictures"), QStringLiteral("Picture %1 of %2")},
        pictures.size(), cancel, [&](const ProgressReport& report) {
            options.progress = [&report](size_t done, size_t, const std::filesystem::path& path) {
                report(done, QtUserPort::FromPath(path.filename()));
            };
            result = StreamPictures(pictures, writer, deferred, options);
        });
    if (!finished || result.cancelled) return std::nullopt;
    // Failures are told here, on the GUI thread, in the pictures' order.
    deferred.Replay(port_);
    failed = result.failed;
    if (!result.written || !sink->Committed()) return std::nullopt;
    return sink->TakeFrames();
}

bool CVantoreelDlg::WriteFrames(ReelWriter& writer) {
    if (frames_.size() > std::numeric_limits<uint32_t>::max()) {
        writer.Abandon();
        port_.ShowMessage("Too many frames for one reel.", "Save Error");
        return false;
    }
    std::atomic<bool> cancel{false};
    bool ok = true;
    const WorkScope scope(working_, cancel_, cancel);
    const bool finished =
        RunWithProgress(this, {QStringLiteral("Writing reel"), QStringLiteral("Frame %1 of %2")},
                        frames_.size(), cancel, [&](const ProgressReport& report) {
                            const QString name = QtUserPort::FromPath(writer.Path().filename());
                            ok = writer.Begin(static_cast<uint32_t>(frames_.size()));
                            for (size_t i = 0; ok && i < frames_.size(); ++i) {
                                if (cancel.load()) return;
                                ok = writer.AddFrame(frames_[i]);
                                report(i + 1, name);
                            }
                            if (ok && !cancel.load()) ok = writer.Finish();
                        });
    if (!finished) {
        writer.Abandon();
        return false;
    }
    if (!ok) {
        writer.Abandon();
        port_.ShowMessage(writer.FailureText(), "Save Error");
        return false;
    }
    return true;
}

void CVantoreelDlg::ShowResult(const std::filesystem::path& reel, size_t frames, size_t failed) {
    lastReel_ = reel;
    QString text = QtUserPort::FromPath(reel.filename()) + QStringLiteral(": ") +
                   Counted(frames, "frame", "frames");
    if (const QString choices = DescribeChoices(framesOptions_); !choices.isEmpty()) {
        text += QStringLiteral(" (") + choices + QLatin1Char(')');
    }
    if (failed > 0)
        text += QStringLiteral(", ") + Counted(failed, "picture", "pictures") +
                QStringLiteral(" failed");
    result_->setText(text);
    view_->setEnabled(true);
    emit ReelWritten(QtUserPort::FromPath(reel), frames, failed);
}

void CVantoreelDlg::ViewLastReel() {
    if (!lastReel_.empty()) ViewReel(lastReel_);
}

void CVantoreelDlg::ChooseReelToView() {
    QFileDialog dialog(this);
    dialog.setOptions(port_.FileDialogOptions() | QFileDialog::HideNameFilterDetails);
    dialog.setWindowTitle(QStringLiteral("View Reel"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(QtUserPort::SaveFilters() << QStringLiteral("All Files (*)"));
    if (!lastReel_.empty()) dialog.setDirectory(QtUserPort::FromPath(lastReel_.parent_path()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    ViewReel(QtUserPort::ToPath(dialog.selectedFiles().front()));
}

void CVantoreelDlg::ViewReel(const std::filesystem::path& reel) {
    CReelViewer viewer(reel, this);
    viewer.exec();
}

bool CVantoreelDlg::OnSysCommand(unsigned code) {
    if (working_) return false;
    if (code == kIdmViewReel) {
        ChooseReelToView();
        return true;
    }
    if (code == kIdmSettings) {
        ShowSettings();
        return true;
    }
    if ((code & 0xFFF0u) != kIdmAboutBox) return false;
    ShowAbout();
    return true;
}

void CVantoreelDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CVantoreelDlg::ShowSettings() {
    CSettingsDlg settings(pictureOptions_, this);
    if (settings.exec() != QDialog::Accepted) return;
    pictureOptions_ = settings.Options();
    SaveFrameOptions(*OpenAppSettings(), pictureOptions_);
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

void CVantoreelDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (!working_ && !DroppedFiles(event->mimeData()).empty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void CVantoreelDlg::dropEvent(QDropEvent* event) {
    std::vector<std::filesystem::path> paths = DroppedFiles(event->mimeData());
    if (working_ || paths.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The drop ends first; the dialogs of the road follow from the event loop.
    if (paths.size() == 1 && IsReelName(paths.front())) {
        QTimer::singleShot(0, this, [this, reel = paths.front()] { ViewReel(reel); });
    } else {
        QTimer::singleShot(0, this, [this, paths = std::move(paths)] { ConvertPictures(paths); });
    }
}

void CVantoreelDlg::done(int result) {
    // Closing while pictures convert cancels the work instead; the dialog
    // stays.
    if (working_) {
        if (cancel_) cancel_->store(true);
        return;
    }
    QDialog::done(result);
}

void CVantoreelDlg::ShowContextMenu(const QPoint& globalPos) {
    if (working_) return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("systemMenu"));
    QAction* about = menu.addAction(QStringLiteral("&About Vantoreel..."));
    about->setData(kIdmAboutBox);
    QAction* settings = menu.addAction(QStringLiteral("&Settings..."));
    settings->setData(kIdmSettings);
    QAction* view = menu.addAction(QStringLiteral("View &Reel..."));
    view->setData(kIdmViewReel);
    if (QAction* chosen = menu.exec(globalPos)) OnSysCommand(chosen->data().toUInt());
}

}  // namespace vt
