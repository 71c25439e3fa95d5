#include "app/QtUserPort.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "app/CFailureSummary.h"
#include "convert/ReelFile.h"
#include "decode/VideoSource.h"

namespace vt {
namespace {

// The reasons for which AtomicFileSink refuses an existing file unless forced.
bool IsProtection(const std::string& reason) {
    return reason == "is read-only" || reason == "belongs to another user";
}

// Name endings of the formats read besides BMP, JPEG and PNG, as pictures of
// those formats are usually named (the loader itself goes by content).
constexpr const char* kFurtherEndings[] = {
    "pcx", "jpeg", "jpe", "jfif", "gif", "ico", "cur", "tga", "wbmp", "jp2", "j2k", "j2c", "jpc",
    "jpf", "pgx", "pnm", "pbm", "pgm", "ppm", "ras", "sun", "mng", "jng", "ska",
    // camera raw
    "crw", "cr2", "cr3", "nef", "nrw", "arw", "srf", "sr2", "dng", "orf", "rw2", "raf", "pef",
    "srw", "kdc", "dcr", "mrw", "3fr", "erf", "x3f", "rwl", "iiq"};

QString FurtherPatterns() {
    QStringList lower;
    QStringList upper;
    for (const char* ending : kFurtherEndings) {
        lower << QStringLiteral("*.") + QLatin1String(ending);
        upper << QStringLiteral("*.") + QLatin1String(ending).toString().toUpper();
    }
    return (lower + upper).join(QLatin1Char(' '));
}

// The endings of the videos read, in either case.
QString VideoPatterns() {
    QStringList lower;
    QStringList upper;
    for (const std::string_view ending : VideoNameEndings()) {
        const QString e = QString::fromLatin1(ending.data(), static_cast<qsizetype>(ending.size()));
        lower << QStringLiteral("*.") + e;
        upper << QStringLiteral("*.") + e.toUpper();
    }
    return (lower + upper).join(QLatin1Char(' '));
}

// Qt's own file dialog refuses a typed name that its filter hides, so a
// picture of a format the filter entries do not offer could not be opened by
// name. Its file model therefore keeps such files (marked disabled), and this
// proxy hides them from the view again.
class HideFilteredFiles : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::invalidateFilter;
    using QSortFilterProxyModel::QSortFilterProxyModel;

  protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        const QModelIndex index = sourceModel()->index(row, 0, parent);
        return (sourceModel()->flags(index) & Qt::ItemIsEnabled) != 0;
    }
};

void AcceptTypedNamesOfAnyFormat(QFileDialog& dialog) {
    if (!dialog.testOption(QFileDialog::DontUseNativeDialog)) return;
    auto* proxy = new HideFilteredFiles(&dialog);
    dialog.setProxyModel(proxy);
    if (auto* model = qobject_cast<QFileSystemModel*>(proxy->sourceModel())) {
        model->setNameFilterDisables(true);
    }
    QObject::connect(&dialog, &QFileDialog::filterSelected, proxy,
                     [proxy] { proxy->invalidateFilter(); });
}

// Qt's own file dialog reports the names its view has selected, and its view
// cannot select a typed name that the filter hides: of "a.bmp" "scan.pcx" only
// a.bmp would come back. Read the typed names as the dialog itself does (one
// name, or several in double quotes) and use them when they all name files
// (or, with folders set, files and folders).
std::optional<QStringList> TypedFiles(const QFileDialog& dialog, bool folders = false) {
    const auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!edit || edit->text().trimmed().isEmpty()) return std::nullopt;
    const QString text = edit->text();
    QStringList names;
    if (!text.contains(QLatin1Char('"'))) {
        names << text;
    } else {
        const QStringList tokens = text.split(QLatin1Char('"'));
        for (qsizetype i = 1; i < tokens.size(); i += 2) names << tokens[i];
    }
    const QDir folder = dialog.directory();
    QStringList files;
    for (const QString& name : names) {
        const QFileInfo info(folder, name);
        if (!info.isFile() && !(folders && info.isDir())) return std::nullopt;
        files << info.absoluteFilePath();
    }
    return files;
}

// The open dialog. Qt's own dialog goes into a folder that is chosen, even
// among other names; here several names chosen together (selected with Ctrl
// in the list, or typed in double quotes) that are files and folders are
// taken as they are, folders included. One folder alone is still gone into.
class OpenDialog final : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;
    // The names taken with their folders; empty when the dialog's own choice
    // stands.
    QStringList withFolders;

    void accept() override {
        if (testOption(QFileDialog::DontUseNativeDialog)) {
            const std::optional<QStringList> typed = TypedFiles(*this, true);
            if (typed && typed->size() > 1 &&
                std::any_of(typed->begin(), typed->end(),
                            [](const QString& name) { return QFileInfo(name).isDir(); })) {
                withFolders = *typed;
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }
};

}  // namespace

// Lifts the busy cursor while a dialog waits for the user, and puts it back
// afterwards if it was shown.
class QtUserPort::PauseBusy {
  public:
    explicit PauseBusy(QtUserPort& port) : port_(port), wasBusy_(port.busy_) {
        if (wasBusy_) port_.EndBusy();
    }
    ~PauseBusy() {
        if (wasBusy_) port_.BeginBusy();
    }
    PauseBusy(const PauseBusy&) = delete;
    PauseBusy& operator=(const PauseBusy&) = delete;

  private:
    QtUserPort& port_;
    bool wasBusy_;
};

QtUserPort::QtUserPort(QWidget* owner) : owner_(owner) {}

QtUserPort::~QtUserPort() {
    EndBusy();
}

void QtUserPort::BeginBusy() {
    if (busy_) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    busy_ = true;
}

void QtUserPort::EndBusy() {
    if (!busy_) return;
    QApplication::restoreOverrideCursor();
    busy_ = false;
}

QStringList QtUserPort::OpenFilters() {
    // Desktop file dialogs on Linux compare names case-sensitively: list the
    // upper-case extensions too.
    const QString graphic = QStringLiteral("*.bmp *.jpg *.png *.BMP *.JPG *.PNG");
    const QString reels = QStringLiteral("*.vtl *.VTL");
    // The first entry, selected when the dialog opens, shows everything the
    // program reads; the entries after it narrow the list down.
    return {QStringLiteral("Pictures, Videos and Reels (") + graphic + QLatin1Char(' ') +
                FurtherPatterns() + QLatin1Char(' ') + VideoPatterns() + QLatin1Char(' ') + reels +
                QLatin1Char(')'),
            QStringLiteral("Graphic Files (") + graphic + QLatin1Char(')'),
            QStringLiteral("BMP Files (*.bmp *.BMP)"),
            QStringLiteral("JPEG Files (*.jpg *.JPG)"),
            QStringLiteral("PNG Files (*.png *.PNG)"),
            QStringLiteral("Other Picture Files (") + FurtherPatterns() + QLatin1Char(')'),
            QStringLiteral("Video Files (") + VideoPatterns() + QLatin1Char(')'),
            QStringLiteral("Reels (") + reels + QLatin1Char(')'),
            QStringLiteral("All files (*)")};
}

QStringList QtUserPort::SaveFilters() {
    return {QStringLiteral("Vantoreel File (*.vtl *.VTL)")};
}

std::filesystem::path QtUserPort::ToPath(const QString& name) {
    return std::filesystem::path(QFile::encodeName(name).toStdString());
}

QString QtUserPort::FromPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

void QtUserPort::ScriptChoices(std::vector<std::filesystem::path> pictures,
                               std::filesystem::path reel) {
    scripted_ = true;
    scriptedPictures_ = std::move(pictures);
    scriptedReel_ = std::move(reel);
}

std::optional<std::vector<std::filesystem::path>> QtUserPort::ChoosePicturesToOpen() {
    std::optional<std::vector<std::filesystem::path>> result;
    if (scriptedPictures_) {
        result = scriptedPictures_;
    } else {
        PauseBusy pause(*this);
        OpenDialog dialog(owner_);
        dialog.setOptions(dialogOptions_ | QFileDialog::HideNameFilterDetails);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setNameFilters(OpenFilters());
        dialog.selectNameFilter(OpenFilters().front());
        AcceptTypedNamesOfAnyFormat(dialog);
        if (!lastDirectory_.isEmpty()) dialog.setDirectory(lastDirectory_);
        if (dialog.exec() == QDialog::Accepted) {
            lastDirectory_ = dialog.directory().absolutePath();
            QStringList names = dialog.selectedFiles();
            if (!dialog.withFolders.isEmpty()) {
                names = dialog.withFolders;
            } else if (dialog.testOption(QFileDialog::DontUseNativeDialog)) {
                if (std::optional<QStringList> typed = TypedFiles(dialog)) names = *typed;
            }
            std::vector<std::filesystem::path> paths;
            for (const QString& name : names) paths.push_back(ToPath(name));
            result = std::move(paths);
        }
    }
    // Loading (or, after a cancel, scaling) follows in any case.
    BeginBusy();
    return result;
}

std::optional<std::filesystem::path> QtUserPort::ChooseFolderToOpen() {
    std::optional<std::filesystem::path> result;
    {
        PauseBusy pause(*this);
        QFileDialog dialog(owner_);
        dialog.setOptions(dialogOptions_ | QFileDialog::ShowDirsOnly);
        dialog.setWindowTitle(QStringLiteral("Open Folder"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        if (!lastDirectory_.isEmpty()) dialog.setDirectory(lastDirectory_);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            const QString folder = dialog.selectedFiles().front();
            lastDirectory_ = QFileInfo(folder).absolutePath();
            result = ToPath(folder);
        }
    }
    BeginBusy();
    return result;
}

std::optional<std::filesystem::path> QtUserPort::ChooseSaveFile() {
    if (scripted_) return std::exchange(scriptedReel_, std::nullopt);
    PauseBusy pause(*this);
    QFileDialog dialog(owner_);
    // New names are welcome; replacing an existing reel is asked about once
    // the final name (with its extension) is known.
    dialog.setOptions(dialogOptions_ | QFileDialog::HideNameFilterDetails |
                      QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(SaveFilters());
    if (!lastDirectory_.isEmpty()) dialog.setDirectory(lastDirectory_);
    if (!saveSuggestion_.empty()) {
        if (saveSuggestion_.has_filename()) {
            dialog.setDirectory(FromPath(saveSuggestion_.parent_path()));
            dialog.selectFile(FromPath(saveSuggestion_.filename()));
        } else {
            dialog.setDirectory(FromPath(saveSuggestion_));
        }
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    lastDirectory_ = dialog.directory().absolutePath();
    return ToPath(chosen.front());
}

bool QtUserPort::ConfirmReplace(const std::filesystem::path& path) {
    if (scripted_) return true;
    PauseBusy pause(*this);
    QMessageBox box(
        QMessageBox::Warning, QStringLiteral("Confirm Save As"),
        QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(FromPath(path)),
        QMessageBox::Yes | QMessageBox::No, owner_);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool QtUserPort::ConfirmReplaceProtected(const std::filesystem::path& path,
                                         const std::string& reason) {
    if (scripted_) return false;
    PauseBusy pause(*this);
    const QString why = reason == "belongs to another user"
                            ? QStringLiteral("it belongs to another user")
                            : QStringLiteral("its permissions do not allow writing");
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Confirm Save As"),
                    QStringLiteral("%1 is read-only: %2.\nDo you want to replace it anyway?")
                        .arg(FromPath(path), why),
                    QMessageBox::Yes | QMessageBox::No, owner_);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void QtUserPort::ShowLoadFailure(const std::filesystem::path& path, const std::string& reason) {
    if (gathering_) {
        problems_.push_back({path, reason, false});
        return;
    }
    ShowFailureSummary({{path, reason}}, QString());
}

void QtUserPort::ShowWarning(const std::filesystem::path& path, const Warning& warning) {
    if (warning.kind != WarningKind::kDamage) return;
    if (gathering_) {
        problems_.push_back({path, warning.text, true});
        return;
    }
    ShowLoadSummary({{path, warning.text, true}}, QString());
}

void QtUserPort::ShowOpenFailure(const std::filesystem::path& path, const std::string& reason) {
    std::string text = "Can not open file " + path.string();
    if (!reason.empty()) text += "\n" + reason;
    ShowMessage(text, "Save Error");
}

void QtUserPort::GatherFailures() {
    gathering_ = true;
    problems_.clear();
}

std::vector<QtUserPort::LoadFailure> QtUserPort::TakeFailures() {
    std::vector<LoadFailure> failures;
    for (LoadProblem& problem : TakeProblems()) {
        if (!problem.damage)
            failures.emplace_back(std::move(problem.path), std::move(problem.text));
    }
    return failures;
}

std::vector<QtUserPort::LoadProblem> QtUserPort::TakeProblems() {
    gathering_ = false;
    return std::exchange(problems_, {});
}

void QtUserPort::ShowFailureSummary(const std::vector<LoadFailure>& failures,
                                    const QString& closing) {
    std::vector<LoadProblem> problems;
    for (const auto& [path, reason] : failures) problems.push_back({path, reason, false});
    ShowLoadSummary(problems, closing);
}

void QtUserPort::ShowLoadSummary(const std::vector<LoadProblem>& problems, const QString& closing) {
    if (problems.empty() && closing.isEmpty()) return;
    QStringList lines;
    bool anyFailed = false;
    const LoadProblem* previous = nullptr;
    for (const LoadProblem& problem : problems) {
        anyFailed = anyFailed || !problem.damage;
        // The warnings of one picture go under one heading.
        const bool sameDamage =
            previous && previous->damage && problem.damage && previous->path == problem.path;
        previous = &problem;
        if (!sameDamage) {
            lines << (problem.damage ? QStringLiteral("Damaged: ")
                                     : QStringLiteral("Failed to load ")) +
                         FromPath(problem.path);
        }
        if (!problem.text.empty()) {
            lines << QStringLiteral("    ") + QString::fromStdString(problem.text);
        }
    }
    PauseBusy pause(*this);
    CFailureSummary summary(lines.join(QLatin1Char('\n')), closing, owner_,
                            anyFailed || problems.empty() ? QStringLiteral("FAILURE")
                                                          : QStringLiteral("Damaged Pictures"));
    summary.exec();
}

void QtUserPort::ShowMessage(const std::string& text, const std::string& caption) {
    PauseBusy pause(*this);
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok, owner_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::unique_ptr<AtomicFileSink> QtUserPort::OpenReelTarget(const std::filesystem::path& path,
                                                           bool askReplace, std::string& why) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    why.clear();
    std::unique_ptr<AtomicFileSink> sink = AtomicFileSink::Open(path, why, false);
    if (exists) {
        if (!sink && IsProtection(why)) {
            if (!ConfirmReplaceProtected(path, why)) {
                why.clear();
                return nullptr;
            }
            sink = AtomicFileSink::Open(path, why, true);
        } else if (sink && askReplace && !ConfirmReplace(path)) {
            why.clear();
            return nullptr;
        }
    }
    if (!sink) ShowOpenFailure(path, why);
    return sink;
}

}  // namespace vt
