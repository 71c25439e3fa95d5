#include "app/CVantoreelDlg.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRect>
#include <QSessionManager>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "app/AppIcon.h"
#include "app/BackgroundWork.h"
#include "app/CAboutDlg.h"
#include "app/CReelViewer.h"
#include "app/CSettingsDlg.h"
#include "app/DialogUnits.h"
#include "app/FolderReading.h"
#include "app/PictureSettings.h"
#include "convert/Conversion.h"
#include "convert/InputList.h"
#include "convert/RecordingPort.h"
#include "convert/ReelFile.h"
#include "convert/ReelStream.h"
#include "decode/VideoTiming.h"

namespace vt {

namespace {

// Marks the dialog busy with one piece of work (and where its stop source
// is) for as long as the scope lasts.
class WorkScope {
  public:
    WorkScope(bool& working, std::stop_source*& current, std::stop_source& stop)
        : working_(working), current_(current) {
        working_ = true;
        current_ = &stop;
    }
    ~WorkScope() {
        working_ = false;
        current_ = nullptr;
    }
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;

  private:
    bool& working_;
    std::stop_source*& current_;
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

// A name the editor opens as a reel: the reel file name rule's ending.
bool HasReelEnding(const std::filesystem::path& path) {
    return ReelFileName(path) == path;
}

constexpr const char* kNothingToSave = "No picture loaded; nothing to save";
constexpr const char* kNothingToSaveCaption = "Vantoreel";
constexpr const char* kCancelledText = "Cancelled: nothing written";

// The reel name the save dialog offers: the first loaded picture's folder and
// name with ".vtl".
std::filesystem::path SuggestedReel(const std::vector<std::filesystem::path>& chosen,
                                    const std::vector<QtUserPort::LoadFailure>& failures) {
    for (const std::filesystem::path& picture : chosen) {
        const bool failed = std::any_of(failures.begin(), failures.end(),
                                        [&picture](const auto& f) { return f.first == picture; });
        if (failed || !picture.has_filename()) continue;
        std::filesystem::path reel = picture;
        reel.replace_extension(".vtl");
        return reel;
    }
    return {};
}

// The layout in dialog units: Open beside the line that says what to do (room
// for a few lines of it, or a reel's name and its count), the other buttons in
// a row below. Wide enough to read at a glance, small beside a 1366 x 768
// screen.
constexpr int kDialogWidth = 280;
constexpr int kDialogHeight = 76;
constexpr QRect kOpenRect(7, 7, 50, 18);
constexpr QRect kResultRect(64, 12, 209, 31);
constexpr QRect kSettingsRect(7, 52, 58, 16);
constexpr QRect kViewRect(157, 52, 56, 16);
constexpr QRect kExitRect(217, 52, 56, 16);

QRect InPixels(const DialogUnits& du, const QRect& r) {
    return du.Rect(r.x(), r.y(), r.width(), r.height());
}

QString Counted(size_t n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

}  // namespace

CVantoreelDlg::CVantoreelDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      pictureOptions_(LoadFrameOptions(*OpenAppSettings())),
      port_(this),
      strict_(LoadStrict(*OpenAppSettings())) {
    setObjectName(QStringLiteral("mainDialog"));
    setWindowTitle(QStringLiteral("Vantoreel " VT_VERSION_SHORT));
    setWindowIcon(AppIcon());
    setAcceptDrops(true);

    const DialogUnits du(font());
    setFixedSize(du.Size(kDialogWidth, kDialogHeight));

    // "Open" comes first in the tab order, has the focus and is the default
    // button: Return right after start opens pictures.
    open_ = new QPushButton(QStringLiteral("&Open"), this);
    open_->setObjectName(QStringLiteral("open"));
    open_->setGeometry(InPixels(du, kOpenRect));
    open_->setDefault(true);
    connect(open_, &QPushButton::clicked, this, &CVantoreelDlg::OnOpen);

    exit_ = new QPushButton(QStringLiteral("E&xit"), this);
    exit_->setObjectName(QStringLiteral("exit"));
    exit_->setGeometry(InPixels(du, kExitRect));
    exit_->setAutoDefault(false);
    connect(exit_, &QPushButton::clicked, this, &QDialog::accept);

    // What to do first; later what the last conversion made, and a way to
    // look at it.
    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("result"));
    result_->setAccessibleName(QStringLiteral("Conversion result"));
    result_->setTextFormat(Qt::PlainText);
    result_->setWordWrap(true);
    // From the top: one line stands level with Open's text, more lines go
    // down from there.
    result_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    result_->setGeometry(InPixels(du, kResultRect));
    // No-break spaces keep the display size on one line when the text wraps.
    result_->setText(
        QStringLiteral("Choose pictures to make a reel for a 480\u00a0\u00d7\u00a0272 display"));

    view_ = new QPushButton(QStringLiteral("&View"), this);
    view_->setObjectName(QStringLiteral("view"));
    view_->setAccessibleName(QStringLiteral("View the reel"));
    view_->setGeometry(InPixels(du, kViewRect));
    view_->setEnabled(false);
    view_->setAutoDefault(false);
    connect(view_, &QPushButton::clicked, this, &CVantoreelDlg::ViewLastReel);

    // The settings in plain sight (they are in the context menu too).
    settings_ = new QPushButton(QStringLiteral("&Settings..."), this);
    settings_->setObjectName(QStringLiteral("settings"));
    settings_->setAccessibleName(QStringLiteral("Settings"));
    settings_->setGeometry(InPixels(du, kSettingsRect));
    settings_->setAutoDefault(false);
    connect(settings_, &QPushButton::clicked, this, [this] {
        if (!working_) ShowSettings();
    });

    exit_->setAccessibleName(QStringLiteral("Exit"));
    open_->setAccessibleName(QStringLiteral("Open pictures"));
    setTabOrder(open_, settings_);
    setTabOrder(settings_, view_);
    setTabOrder(view_, exit_);
    open_->setFocus();
    SetResultText(result_->text());

    // The desktop session ending asks about unsaved editors as Exit does;
    // Cancel there keeps the session (where the session manager lets it).
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
            if (!manager.allowsInteraction()) return;
            const bool mayEnd = MayCloseEditors();
            manager.release();
            if (!mayEnd) manager.cancel();
        });
    }
}

CVantoreelDlg::~CVantoreelDlg() {
    for (const QPointer<CReelViewer>& editor : editors_) delete editor.data();
}

void CVantoreelDlg::OnOpen() {
    if (working_) return;
    struct BusyEnd {
        QtUserPort& port;
        ~BusyEnd() { port.EndBusy(); }
    } busyEnd{port_};
    Convert(port_.ChoosePicturesToOpen());
}

void CVantoreelDlg::OnOpenFolder() {
    if (working_) return;
    struct BusyEnd {
        QtUserPort& port;
        ~BusyEnd() { port.EndBusy(); }
    } busyEnd{port_};
    const std::optional<std::filesystem::path> folder = port_.ChooseFolderToOpen();
    if (!folder) return;  // nothing chosen: nothing changes
    Convert(std::vector<std::filesystem::path>{*folder});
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
        size_t skipped = 0;
        size_t damaged = 0;
        if (chosen) {
            ChosenInputs read = ReadChoice(*chosen);
            if (read.outcome == ChosenInputs::Outcome::kCancelled) {
                SetResultText(QString::fromLatin1(kCancelledText));
                return;
            }
            if (read.outcome == ChosenInputs::Outcome::kFailed) {
                port_.ShowMessage(read.error, "FAILURE");
                SetResultText(QStringLiteral("Not saved: the files chosen could not be read"));
                return;
            }
            skipped = read.Skipped();
            std::vector<QtUserPort::LoadProblem> problems;
            DecodeOutcome outcome = DecodeOutcome::kStopped;
            std::optional<ReelFrames> frames = DecodePictures(read.inputs, problems, outcome);
            if (outcome == DecodeOutcome::kCancelled) {
                SetResultText(QString::fromLatin1(kCancelledText));
                return;
            }
            std::vector<QtUserPort::LoadFailure> failures;
            std::vector<std::filesystem::path> damagedPaths;
            for (const QtUserPort::LoadProblem& problem : problems) {
                if (!problem.damage) {
                    failures.emplace_back(problem.path, problem.text);
                } else if (std::find(damagedPaths.begin(), damagedPaths.end(), problem.path) ==
                           damagedPaths.end()) {
                    damagedPaths.push_back(problem.path);
                }
            }
            failed = failures.size();
            // A file with several warnings counts once.
            damaged = damagedPaths.size();
            const bool none = outcome == DecodeOutcome::kNoneLoaded;
            port_.ShowLoadSummary(problems, none && !failures.empty()
                                                ? QString::fromLatin1(kNothingToSave)
                                                : QString());
            if (none) {
                // A confirmed choice replaces the frames kept, even when none
                // of its pictures loads.
                frames_.clear();
                if (failures.empty()) port_.ShowMessage(kNothingToSave, kNothingToSaveCaption);
                SetResultText(QStringLiteral("Not saved: no picture loaded"));
                return;
            }
            if (!frames) {
                // The run stopped with a message; the frames kept stay.
                SetResultText(QStringLiteral("Not saved: the conversion stopped"));
                return;
            }
            frames_ = std::move(*frames);
            framesOptions_ = pictureOptions_;
            port_.SetSaveSuggestion(SuggestedReel(*chosen, failures));
        } else if (frames_.empty()) {
            port_.ShowMessage(kNothingToSave, kNothingToSaveCaption);
            return;
        } else if (!lastReel_.empty()) {
            port_.SetSaveSuggestion(lastReel_.parent_path() / "");
        }
        SaveFrames(failed, skipped, damaged);
    } catch (const std::bad_alloc&) {
        // Nothing may leave an event handler: report and keep the program.
        port_.EndBusy();
        port_.ShowMessage("Not enough memory to finish the reel.", "FAILURE");
        SetResultText(QStringLiteral("Not saved: not enough memory"));
    }
}

void CVantoreelDlg::SaveFrames(size_t failed, size_t skipped, size_t damaged) {
    std::string lastFailure;
    for (;;) {
        const std::optional<std::filesystem::path> chosen = port_.ChooseSaveFile();
        if (!chosen) {
            SetResultText(lastFailure.empty() ? QString::fromLatin1(kCancelledText)
                                              : QStringLiteral("Not saved: ") +
                                                    QString::fromStdString(lastFailure));
            return;
        }
        std::unique_ptr<ReelWriter> writer = OpenReel(*chosen, lastFailure);
        if (!writer) continue;
        switch (WriteFrames(*writer, lastFailure)) {
            case WriteOutcome::kWritten:
                ShowResult(writer->Path(), frames_.size(), failed, skipped, damaged);
                return;
            case WriteOutcome::kCancelled:
                SetResultText(QString::fromLatin1(kCancelledText));
                return;
            case WriteOutcome::kFailed:
                break;  // the save dialog again, the frames kept
        }
    }
}

std::unique_ptr<ReelWriter> CVantoreelDlg::OpenReel(const std::filesystem::path& chosen,
                                                    std::string& reason) {
    std::error_code ec;
    // A folder is no reel name: "dir/" would otherwise become "dir/.vtl".
    if (!chosen.has_filename() || std::filesystem::is_directory(chosen, ec)) {
        reason = "is a folder";
        port_.ShowOpenFailure(chosen, reason);
        return nullptr;
    }
    const std::filesystem::path path = ReelFileName(chosen);
    std::string why;
    std::unique_ptr<AtomicFileSink> sink = port_.OpenReelTarget(path, true, why);
    if (!sink) {
        if (!why.empty()) reason = why;
        return nullptr;
    }
    return std::make_unique<ReelWriter>(std::move(sink), path);
}

ChosenInputs CVantoreelDlg::ReadChoice(const std::vector<std::filesystem::path>& chosen) {
    std::stop_source stop;
    const WorkScope scope(working_, stop_, stop);
    return ReadChosenInputs(this, chosen, stop);
}

std::optional<ReelFrames> CVantoreelDlg::DecodePictures(
    const std::vector<RoadInput>& inputs, std::vector<QtUserPort::LoadProblem>& problems,
    DecodeOutcome& outcome) {
    MemoryFrameSink sink;
    RecordingPort deferred;
    StreamResult result;
    std::stop_source stop;
    StreamOptions options;
    options.jobs = jobs_ ? jobs_ : std::max(1u, std::thread::hardware_concurrency());
    options.memoryBudget = memoryBudget_;
    options.frame = pictureOptions_;
    // No reel of no frames: with nothing loaded nothing is saved.
    options.writeWhenNoneLoaded = false;
    options.strict = strict_;
    // Cancel reaches the decoders too, so that it does not wait for a large
    // picture to end.
    options.stop = stop.get_token();

    const WorkScope scope(working_, stop_, stop);
    const bool finished = RunWithProgress(
        this, {QStringLiteral("Converting pictures"), QStringLiteral("Picture %1 of %2")},
        inputs.size(), stop, [&](const ProgressReport& report) {
            // A video tells how far it is, a few times a second, beside the
            // count of pictures done.
            std::atomic<size_t> doneSoFar{0};
            std::mutex timeShown;
            std::chrono::steady_clock::time_point lastShown{};
            options.progress = [&report, &doneSoFar](size_t done, size_t,
                                                     const std::filesystem::path& path) {
                doneSoFar = done;
                report(done, QtUserPort::FromPath(path.filename()));
            };
            options.timeProgress = [&](const std::filesystem::path& video, int64_t reached,
                                       int64_t length) {
                const std::lock_guard lock(timeShown);
                const auto now = std::chrono::steady_clock::now();
                if (now - lastShown < std::chrono::milliseconds(200)) return;
                lastShown = now;
                report(doneSoFar, QtUserPort::FromPath(video.filename()) + QLatin1Char(' ') +
                                      QString::fromStdString(VideoTimeText(reached)) +
                                      QStringLiteral(" / ") +
                                      QString::fromStdString(VideoTimeText(length)));
            };
            result = StreamInputs(inputs, sink, deferred, options);
        });
    if (!finished || result.cancelled) {
        outcome = DecodeOutcome::kCancelled;
        return std::nullopt;
    }
    // Failures are gathered here, on the GUI thread, in the pictures' order,
    // to be told in one summary; other messages are shown as they come.
    port_.GatherFailures();
    deferred.Replay(port_);
    problems = port_.TakeProblems();
    if (result.noneLoaded) {
        outcome = DecodeOutcome::kNoneLoaded;
        return std::nullopt;
    }
    if (!result.written || !sink.Finished()) {
        outcome = DecodeOutcome::kStopped;
        return std::nullopt;
    }
    ReelFrames frames = sink.TakeFrames();
    outcome = frames.empty() ? DecodeOutcome::kNoneLoaded : DecodeOutcome::kDone;
    if (frames.empty()) return std::nullopt;
    return frames;
}

CVantoreelDlg::WriteOutcome CVantoreelDlg::WriteFrames(ReelWriter& writer, std::string& reason) {
    if (frames_.size() > std::numeric_limits<uint32_t>::max()) {
        writer.Abandon();
        reason = "too many frames for one reel";
        port_.ShowMessage("Too many frames for one reel.", "Save Error");
        return WriteOutcome::kFailed;
    }
    std::stop_source stop;
    bool ok = true;
    const WorkScope scope(working_, stop_, stop);
    const bool finished =
        RunWithProgress(this, {QStringLiteral("Writing reel"), QStringLiteral("Frame %1 of %2")},
                        frames_.size(), stop, [&](const ProgressReport& report) {
                            const QString name = QtUserPort::FromPath(writer.Path().filename());
                            ok = writer.Begin(static_cast<uint32_t>(frames_.size()));
                            for (size_t i = 0; ok && i < frames_.size(); ++i) {
                                if (stop.stop_requested()) return;
                                ok = writer.AddFrame(frames_[i]);
                                report(i + 1, name);
                            }
                            if (ok && !stop.stop_requested()) ok = writer.Finish();
                        });
    if (!finished) {
        writer.Abandon();
        return WriteOutcome::kCancelled;
    }
    if (!ok) {
        writer.Abandon();
        const std::string text = writer.FailureText();
        const std::string prefix = "Can not write file " + writer.Path().string() + ": ";
        reason = text.starts_with(prefix) ? text.substr(prefix.size()) : text;
        port_.ShowMessage(text, "Save Error");
        return WriteOutcome::kFailed;
    }
    return WriteOutcome::kWritten;
}

void CVantoreelDlg::ShowResult(const std::filesystem::path& reel, size_t frames, size_t failed,
                               size_t skipped, size_t damaged) {
    lastReel_ = reel;
    QString text = QtUserPort::FromPath(reel.filename()) + QStringLiteral(": ") +
                   Counted(frames, "frame", "frames");
    if (const QString choices = DescribeChoices(framesOptions_); !choices.isEmpty()) {
        text += QStringLiteral(" (") + choices + QLatin1Char(')');
    }
    // Pictures taken with damage are in the reel, but not as they were meant.
    if (damaged > 0) text += QStringLiteral(", %1 with damage").arg(damaged);
    if (failed > 0)
        text += QStringLiteral(", ") + Counted(failed, "picture", "pictures") +
                QStringLiteral(" failed");
    // Entries of the folders chosen that are no pictures: not failures, but
    // not in the reel either.
    if (skipped > 0) {
        text +=
            QStringLiteral(", ") + Counted(skipped, "file", "files") + QStringLiteral(" skipped");
    }
    SetResultText(text);
    view_->setEnabled(true);
    emit ReelWritten(QtUserPort::FromPath(reel), frames, failed);
}

QString CVantoreelDlg::ResultText() const {
    return result_->text();
}

void CVantoreelDlg::SetResultText(const QString& text) {
    result_->setText(text);
    // View shows the reel the line names; any other line (a cancelled or
    // failed run) leaves nothing to view.
    view_->setEnabled(false);
    // The line grows downwards (and the dialog with it) rather than clip its
    // text; the buttons below it move down as much.
    const DialogUnits du(font());
    const QRect line = InPixels(du, kResultRect);
    const int extra = std::max(0, result_->heightForWidth(line.width()) - line.height());
    result_->setGeometry(line.adjusted(0, 0, 0, extra));
    exit_->setGeometry(InPixels(du, kExitRect).translated(0, extra));
    view_->setGeometry(InPixels(du, kViewRect).translated(0, extra));
    settings_->setGeometry(InPixels(du, kSettingsRect).translated(0, extra));
    setFixedSize(du.Size(kDialogWidth, kDialogHeight) + QSize(0, extra));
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

CReelViewer* CVantoreelDlg::ViewReel(const std::filesystem::path& reel) {
    std::erase_if(editors_, [](const QPointer<CReelViewer>& editor) { return editor.isNull(); });
    // No parent: the editor is a window of its own, not kept above this one.
    auto* editor = new CReelViewer(reel, nullptr);
    editor->SetPictureOptions(pictureOptions_);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setWindowModality(Qt::NonModal);
    editors_.emplace_back(editor);
    // The editor opens offset from any other it would cover (its showEvent).
    editor->show();
    editor->raise();
    editor->activateWindow();
    return editor;
}

std::vector<CReelViewer*> CVantoreelDlg::Editors() const {
    std::vector<CReelViewer*> open;
    for (const QPointer<CReelViewer>& editor : editors_) {
        if (editor && editor->isVisible()) open.push_back(editor.data());
    }
    return open;
}

bool CVantoreelDlg::MayCloseEditors() {
    for (CReelViewer* editor : Editors()) {
        if (editor->isWindowModified()) {
            // The editor asked about comes to the front, so the question is
            // plainly about it.
            editor->raise();
            editor->activateWindow();
        }
        if (!editor->MaySetChangesAside()) return false;
    }
    return true;
}

void CVantoreelDlg::OpenNamedFiles(const std::vector<std::filesystem::path>& files) {
    std::vector<std::filesystem::path> pictures;
    for (const std::filesystem::path& file : files) {
        if (!HasReelEnding(file)) {
            pictures.push_back(file);
            continue;
        }
        ViewReel(file);
    }
    if (!pictures.empty()) ConvertPictures(pictures);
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
    if (code == kIdmOpenFolder) {
        OnOpenFolder();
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
    settings.SetStrict(strict_);
    if (settings.exec() != QDialog::Accepted) return;
    pictureOptions_ = settings.Options();
    strict_ = settings.Strict();
    const std::unique_ptr<QSettings> store = OpenAppSettings();
    SaveFrameOptions(*store, pictureOptions_);
    SaveStrict(*store, strict_);
}

void CVantoreelDlg::contextMenuEvent(QContextMenuEvent* event) {
    ShowContextMenu(event->globalPos());
    event->accept();
}

void CVantoreelDlg::keyPressEvent(QKeyEvent* event) {
    // Escape would end the program like Exit: here it does nothing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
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
    if (paths.size() == 1 && HasReelEnding(paths.front())) {
        QTimer::singleShot(0, this, [this, reel = paths.front()] { ViewReel(reel); });
    } else {
        QTimer::singleShot(0, this, [this, paths = std::move(paths)] { ConvertPictures(paths); });
    }
}

void CVantoreelDlg::done(int result) {
    // Closing while pictures convert cancels the work instead; the dialog
    // stays.
    if (working_) {
        if (stop_) stop_->request_stop();
        return;
    }
    // Ending the program asks about every editor's unsaved changes first;
    // once all may go, they go without a second question.
    if (!MayCloseEditors()) return;
    for (const QPointer<CReelViewer>& editor : editors_) {
        if (!editor) continue;
        editor->hide();
        editor->deleteLater();  // or by the destructor, if that comes first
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
    QAction* folder = menu.addAction(QStringLiteral("Open &Folder..."));
    folder->setData(kIdmOpenFolder);
    if (QAction* chosen = menu.exec(globalPos)) OnSysCommand(chosen->data().toUInt());
}

}  // namespace vt
