// The conversion road of the desktop program as the user meets it: pictures
// chosen or dropped, failures told in order, progress with Cancel, the result
// line and the View button, and reels byte for byte those of the command line.
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>
#include <QtTest>
#include <filesystem>
#include <system_error>
#include <vector>

#include "AppFixtures.h"
#include "ModalDriver.h"
#include "app/CReelViewer.h"
#include "app/CVantoreelDlg.h"
#include "support/JpegWriter.h"

using vt::CVantoreelDlg;

namespace {

// The reel the command line makes of the same pictures.
QByteArray CliReel(const QStringList& pictures, const QString& reel) {
    QProcess cli;
    cli.start(
        QStringLiteral(VT_CLI_PATH),
        QStringList{QStringLiteral("convert"), QStringLiteral("-q"), QStringLiteral("-o"), reel} +
            pictures);
    if (!cli.waitForFinished(120000)) return {};
    return ReadFile(reel);
}

// What the progress dialog showed; it is left to run unless cancel is set, in
// which case Cancel is pressed (or Escape, as a user types it, when escape is
// set) once a picture or two are done.
struct ProgressSeen {
    int shown = 0;
    QString label;
    QString title;
    int maximum = -1;
    bool cancelFound = false;
    bool titleFits = false;
    QElapsedTimer sinceCancel;
};

ModalDriver::Step WatchProgress(ProgressSeen& seen, bool cancel, bool escape = false) {
    return [&seen, cancel, escape](QWidget* w) {
        auto* progress = qobject_cast<QProgressDialog*>(w);
        if (!progress) {
            w->close();
            return;
        }
        ++seen.shown;
        seen.maximum = progress->maximum();
        auto* button = progress->findChild<QPushButton*>(QStringLiteral("cancel"));
        seen.cancelFound = button && button->text() == QStringLiteral("Cancel") &&
                           !button->accessibleName().isEmpty();
        seen.title = progress->windowTitle();
        // Room for the title in a title bar's bold font, beside the window's
        // icon and three buttons.
        QFont bold = progress->font();
        bold.setBold(true);
        seen.titleFits = progress->width() >= QFontMetrics(bold).horizontalAdvance(seen.title) +
                                                  4 * QFontMetrics(bold).height() * 2;
        QTRY_VERIFY_WITH_TIMEOUT(progress->value() >= 1, 60000);
        seen.label = progress->labelText();
        if (cancel && escape) {
            seen.sinceCancel.start();
            // The key goes where the user's keyboard goes: the active window.
            QTRY_VERIFY(QApplication::activeWindow() == progress);
            QTest::keyClick(progress->windowHandle(), Qt::Key_Escape);
        } else if (cancel && button) {
            seen.sinceCancel.start();
            button->click();
        }
    };
}

// A large picture that takes a while to decode and scale: a gradient, so that
// no row is like another, in a 32-bit bitmap, which is decoded whole (the
// rows of a 24-bit one would be read on demand, far faster).
bool WriteLargeBmp(const QString& path, int width, int height) {
    QByteArray bytes;
    const auto put = [&bytes](quint32 v, int n) {
        for (int i = 0; i < n; ++i) bytes.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const quint32 pixels = 4u * static_cast<quint32>(width) * static_cast<quint32>(height);
    bytes.append("BM");
    put(54 + pixels, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(static_cast<quint32>(width), 4);
    put(static_cast<quint32>(height), 4);
    put(1, 2);
    put(32, 2);
    for (int i = 0; i < 6; ++i) put(0, 4);
    bytes.reserve(static_cast<qsizetype>(54 + pixels));
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            bytes.append(static_cast<char>((x ^ y) & 0xFF));
            bytes.append(static_cast<char>(y * 255 / height));
            bytes.append(static_cast<char>(x * 255 / width));
            bytes.append('\0');
        }
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

class ConvertFlowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<CVantoreelDlg> dialog_;

    QString Path(const QString& name) const { return dir_->filePath(name); }

    QStringList Paths(const QStringList& names) const {
        QStringList paths;
        for (const QString& name : names) paths << Path(name);
        return paths;
    }

    void ClickOpen() {
        auto* open = dialog_->findChild<QPushButton*>(QStringLiteral("open"));
        QVERIFY(open);
        open->click();  // runs the whole command, dialogs included
    }

    QString ResultText() const {
        auto* label = dialog_->findChild<QLabel*>(QStringLiteral("result"));
        return label ? label->text() : QStringLiteral("<no result label>");
    }

    // The frames the dialog keeps, as the bytes of a reel.
    QByteArray KeptFrames() const {
        QByteArray bytes;
        for (const auto& frame : dialog_->Frames()) {
            bytes.append(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
        }
        return bytes;
    }

    void Drop(const QStringList& paths) {
        auto* mime = new QMimeData;
        QList<QUrl> urls;
        for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
        mime->setUrls(urls);
        const QPoint at = dialog_->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog_.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog_.get(), &drop);
        QVERIFY(drop.isAccepted());
        delete mime;
    }

    void MakeLargePictures(int count, int width = 3000, int height = 2000) {
        QVERIFY(WriteLargeBmp(Path("large00.bmp"), width, height));
        for (int i = 1; i < count; ++i) {
            QVERIFY(
                QFile::copy(Path("large00.bmp"),
                            Path(QStringLiteral("large%1.bmp").arg(i, 2, 10, QLatin1Char('0')))));
        }
    }

    // Progressive JPEGs: every scan is read whatever rows the scaler takes,
    // so each picture takes a while to convert however the rows are read.
    void MakeSlowPictures(int count, int width, int height) {
        vt::testing::JpegSettings settings;
        settings.width = width;
        settings.height = height;
        settings.progressive = true;
        settings.quality = 95;
        const std::vector<uint8_t> jpeg =
            vt::testing::JpegBytes(settings, [width](int y, uint8_t* row) {
                for (int x = 0; x < width; ++x) {
                    row[3 * x] = static_cast<uint8_t>(x ^ y);
                    row[3 * x + 1] = static_cast<uint8_t>(x * 7 + y);
                    row[3 * x + 2] = static_cast<uint8_t>(y * 3 - x);
                }
            });
        QVERIFY(!jpeg.empty());
        for (int i = 0; i < count; ++i) {
            WriteFile(Path(QStringLiteral("large%1.jpg").arg(i, 2, 10, QLatin1Char('0'))),
                      QByteArray(reinterpret_cast<const char*>(jpeg.data()),
                                 static_cast<qsizetype>(jpeg.size())));
        }
    }

    QStringList LargeNames(int count, const QString& ending = QStringLiteral(".bmp")) const {
        QStringList names;
        for (int i = 0; i < count; ++i) {
            names << QStringLiteral("large%1").arg(i, 2, 10, QLatin1Char('0')) + ending;
        }
        return names;
    }

  private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QVERIFY(QFile::copy(Sample("shapes.bmp"), Path("first.bmp")));
        QVERIFY(QFile::copy(Sample("checker.png"), Path("SECOND.PNG")));
        WriteFile(Path("broken.bmp"), "this is not a picture");
        WriteFile(Path("empty.bmp"), "");
        dialog_ = std::make_unique<CVantoreelDlg>();
        dialog_->Port().SetFileDialogOptions(QFileDialog::DontUseNativeDialog);
        dialog_->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
    }

    void cleanup() {
        dialog_.reset();
        dir_.reset();
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // Failures are told once, in one summary in the pictures' order, before
    // the save dialog; the reel is the command line's byte for byte, the
    // dialog keeps the same frames, and the result line counts them.
    void failuresInOrderAndReelLikeCommandLine() {
        const QStringList names{"empty.bmp", "first.bmp", "broken.bmp", "SECOND.PNG"};
        bool opened = false;
        bool saved = false;
        QStringList boxes;
        auto driver = std::make_unique<ModalDriver>(
            std::vector<ModalDriver::Step>{Choose(dir_->path(), names, opened), ReadSummary(boxes),
                                           Choose(dir_->path(), {"show"}, saved)});
        QSignalSpy written(dialog_.get(), &CVantoreelDlg::ReelWritten);
        ClickOpen();
        QVERIFY2(driver->AllStepsRan(), qPrintable(driver->Seen()));
        QCOMPARE(driver->Unexpected(), 0);
        QVERIFY(opened && saved);
        QCOMPARE(boxes.size(), 1);
        const QStringList lines = boxes[0].split('\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], "FAILURE: Failed to load " + Path("empty.bmp"));
        QCOMPARE(lines[2], "Failed to load " + Path("broken.bmp"));

        const QByteArray reel = ReadFile(Path("show.vtl"));
        QCOMPARE(reel.size(), kHeaderBytes + 2 * kFrameBytes);
        QCOMPARE(reel, CliReel(Paths(names), Path("cli.vtl")));
        QCOMPARE(KeptFrames(), reel.mid(kHeaderBytes));
        QCOMPARE(ResultText(), QStringLiteral("show.vtl: 2 frames, 2 pictures failed"));
        QCOMPARE(written.size(), 1);
        QCOMPARE(dialog_->LastReel(), vt::QtUserPort::ToPath(Path("show.vtl")));

        driver.reset();

        // The View button shows the reel just written, in an editor beside
        // the dialog.
        auto* view = dialog_->findChild<QPushButton*>(QStringLiteral("view"));
        QVERIFY(view && view->isEnabled() && !view->accessibleName().isEmpty());
        view->click();
        QCOMPARE(dialog_->Editors().size(), size_t{1});
        vt::CReelViewer* viewer = dialog_->Editors().front();
        QCOMPARE(viewer->Path(), vt::QtUserPort::ToPath(Path("show.vtl")));
        QTRY_COMPARE(int(viewer->FramesShown()), 2);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // Five bad pictures give one summary, not five boxes: each file with the
    // reason the command line prints for it, in order, in a list that scrolls
    // and that "Copy" puts on the clipboard. The reel is the command line's.
    void failuresToldOnceWithReasons() {
        WriteFile(Path("text.png"), "not a PNG at all");
        WriteFile(Path("short.jpg"), QByteArray::fromHex("ffd8ffe0"));
        bool opened = false;
        bool saved = false;
        QString shown;
        QString copied;
        bool scrolls = false;
        const QStringList names{"empty.bmp", "broken.bmp", "first.bmp", "text.png", "short.jpg"};
        ModalDriver driver({Choose(dir_->path(), names, opened),
                            [&](QWidget* w) {
                                auto* summary = qobject_cast<vt::CFailureSummary*>(w);
                                if (!summary) {
                                    w->close();
                                    return;
                                }
                                shown = summary->Text();
                                auto* list = summary->findChild<QPlainTextEdit*>("failures");
                                scrolls = list &&
                                          list->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
                                QApplication::clipboard()->clear();
                                summary->findChild<QPushButton*>("copy")->click();
                                copied = QApplication::clipboard()->text();
                                summary->accept();
                            },
                            Choose(dir_->path(), {"show"}, saved)});
        ClickOpen();
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(opened && saved);
        QVERIFY(scrolls);
        QCOMPARE(copied, shown);

        // The command line's messages for the same pictures, one a line.
        QProcess cli;
        cli.start(QStringLiteral(VT_CLI_PATH),
                  QStringList{"convert", "-q", "-o", Path("cli.vtl")} + Paths(names));
        QVERIFY(cli.waitForFinished(120000));
        const QStringList cliLines =
            QString::fromLocal8Bit(cli.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        QStringList expected;
        for (const QString& line : cliLines) {
            // "Failed to load PATH: REASON" becomes two lines of the summary.
            const int colon = int(line.indexOf(QStringLiteral(": "), 15));
            QVERIFY2(line.startsWith("Failed to load ") && colon > 0, qPrintable(line));
            expected << line.left(colon) << QStringLiteral("    ") + line.mid(colon + 2);
        }
        QCOMPARE(expected.size(), 8);
        QCOMPARE(shown, expected.join('\n'));
        QCOMPARE(ReadFile(Path("show.vtl")), ReadFile(Path("cli.vtl")));
        QCOMPARE(ResultText(), QStringLiteral("show.vtl: 1 frame, 4 pictures failed"));
    }

    // A picture taken with damage (a JPEG cut short) is told after the run,
    // in the one summary with the failures and in their order, and counted
    // in the result line; the reel is still the command line's.
    void damageToldWithFailures_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("summary");
        QTest::addColumn<QString>("result");
        QTest::newRow("damage and a failure")
            << QStringList{"first.bmp", "cut.jpg", "broken.bmp"}
            << QStringList{"FAILURE", "Damaged: cut.jpg", "Failed to load broken.bmp"}
            << "show.vtl: 2 frames, 1 with damage, 1 picture failed";
        QTest::newRow("damage alone") << QStringList{"first.bmp", "cut.jpg"}
                                      << QStringList{"Damaged Pictures", "Damaged: cut.jpg"}
                                      << "show.vtl: 2 frames, 1 with damage";
    }
    void damageToldWithFailures() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, summary);
        QFETCH(QString, result);
        const QByteArray whole = ReadFile(Sample("sunset.jpg"));
        QVERIFY(whole.size() > 1000);
        WriteFile(Path("cut.jpg"), whole.left(whole.size() / 2));
        bool opened = false;
        bool saved = false;
        QStringList boxes;
        QString caption;
        ModalDriver driver({Choose(dir_->path(), names, opened),
                            [&](QWidget* w) {
                                caption = w->windowTitle();
                                ReadSummary(boxes)(w);
                            },
                            Choose(dir_->path(), {"show"}, saved)});
        ClickOpen();
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(opened && saved);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(caption, summary[0]);
        // Each file on a line of its own, its warnings or reason indented
        // below it.
        QStringList files;
        for (const QString& line : boxes[0].section(QStringLiteral(": "), 1).split('\n')) {
            if (line.startsWith(QStringLiteral("    "))) {
                QVERIFY2(line.size() > 4, qPrintable(boxes[0]));
            } else {
                files << QString(line).replace(dir_->path() + '/', QString());
            }
        }
        QCOMPARE(files, summary.mid(1));
        QVERIFY2(boxes[0].contains(QStringLiteral("\n    ")), qPrintable(boxes[0]));
        QCOMPARE(ResultText(), result);
        QCOMPARE(ReadFile(Path("show.vtl")), CliReel(Paths(names), Path("cli.vtl")));
    }

    // Dropped pictures stand for the open dialog's choice, in the dropped
    // order; a dropped reel opens the viewer.
    void droppedPicturesAndReel() {
        bool saved = false;
        QStringList boxes;
        auto driver = std::make_unique<ModalDriver>(std::vector<ModalDriver::Step>{
            ReadSummary(boxes), Choose(dir_->path(), {"dropped.vtl"}, saved)});
        const QStringList dropped = Paths({"SECOND.PNG", "broken.bmp", "first.bmp"});
        Drop(dropped);
        QTRY_VERIFY2_WITH_TIMEOUT(driver->AllStepsRan(), qPrintable(driver->Seen()), 60000);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QTRY_VERIFY(!dialog_->IsWorking());
        QCOMPARE(driver->Unexpected(), 0);
        QVERIFY(saved);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith("FAILURE: Failed to load " + Path("broken.bmp") + "\n"),
                 qPrintable(boxes[0]));
        QTRY_COMPARE(ReadFile(Path("dropped.vtl")), CliReel(dropped, Path("cli.vtl")));
        QCOMPARE(ResultText(), QStringLiteral("dropped.vtl: 2 frames, 1 picture failed"));

        driver.reset();
        Drop({Path("dropped.vtl")});
        QTRY_COMPARE(dialog_->Editors().size(), size_t{1});
        QCOMPARE(dialog_->Editors().front()->Path(), vt::QtUserPort::ToPath(Path("dropped.vtl")));
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // A dropped folder stands for its pictures and reels in natural name
    // order, and a reel among the dropped files gives its frames as they are:
    // the reel is the command line's of the same inputs, and that of the
    // pictures the reels were made of.
    void droppedFolderAndReel() {
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("shots")));
        QVERIFY(QFile::copy(Path("first.bmp"), Path("shots/img10.bmp")));
        QVERIFY(QFile::copy(Path("SECOND.PNG"), Path("shots/img2.png")));
        WriteFile(Path("shots/notes.txt"), "not a picture");
        QVERIFY(!CliReel(Paths({"first.bmp", "SECOND.PNG"}), Path("shots/img3.vtl")).isEmpty());
        QVERIFY(!CliReel(Paths({"SECOND.PNG"}), Path("a.vtl")).isEmpty());
        bool saved = false;
        ModalDriver driver({Choose(dir_->path(), {"joined"}, saved)});
        const QStringList dropped = Paths({"a.vtl", "shots", "first.bmp"});
        Drop(dropped);
        QTRY_VERIFY2_WITH_TIMEOUT(driver.AllStepsRan(), qPrintable(driver.Seen()), 60000);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QTRY_VERIFY(!dialog_->IsWorking());
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(saved);
        const QByteArray reel = ReadFile(Path("joined.vtl"));
        QCOMPARE(reel.size(), kHeaderBytes + 6 * kFrameBytes);
        QCOMPARE(reel, CliReel(dropped, Path("cli.vtl")));
        QCOMPARE(reel, CliReel(Paths({"SECOND.PNG", "SECOND.PNG", "first.bmp", "SECOND.PNG",
                                      "first.bmp", "first.bmp"}),
                               Path("pictures.vtl")));
        // notes.txt: left out of the folder's inputs, and said so.
        QCOMPARE(ResultText(), QStringLiteral("joined.vtl: 6 frames, 1 file skipped"));
    }

    // In the open dialog, folders chosen together with other names are taken
    // as they are (a folder alone is gone into, as file dialogs do).
    void openDialogTakesFoldersAmongFiles() {
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("shots")));
        QVERIFY(QFile::copy(Path("first.bmp"), Path("shots/b.bmp")));
        QVERIFY(QFile::copy(Path("SECOND.PNG"), Path("shots/a.png")));
        QVERIFY(!CliReel(Paths({"first.bmp"}), Path("a.vtl")).isEmpty());
        bool opened = false;
        bool saved = false;
        ModalDriver driver({Choose(dir_->path(), {"shots", "a.vtl", "SECOND.PNG"}, opened),
                            Choose(dir_->path(), {"chosen"}, saved)});
        ClickOpen();
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(opened && saved);
        QCOMPARE(ReadFile(Path("chosen.vtl")),
                 CliReel(Paths({"SECOND.PNG", "first.bmp", "first.bmp", "SECOND.PNG"}),
                         Path("cli.vtl")));
        QCOMPARE(ResultText(), QStringLiteral("chosen.vtl: 4 frames"));
    }

    // "Open Folder..." chooses one folder and converts what it holds, as a
    // dropped folder is.
    void openFolderEntry() {
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("shots")));
        QVERIFY(QFile::copy(Path("first.bmp"), Path("shots/b.bmp")));
        QVERIFY(QFile::copy(Path("SECOND.PNG"), Path("shots/a.png")));
        bool opened = false;
        bool saved = false;
        QFileDialog::FileMode mode{};
        ModalDriver driver({[&](QWidget* w) {
                                if (auto* fd = qobject_cast<QFileDialog*>(w)) mode = fd->fileMode();
                                opened = AcceptFileDialog(w, dir_->path(), {"shots"});
                            },
                            Choose(dir_->path(), {"folder"}, saved)});
        QVERIFY(dialog_->OnSysCommand(vt::kIdmOpenFolder));
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(opened && saved);
        QCOMPARE(mode, QFileDialog::Directory);
        QCOMPARE(ReadFile(Path("folder.vtl")),
                 CliReel(Paths({"SECOND.PNG", "first.bmp"}), Path("cli.vtl")));
        QCOMPARE(ResultText(), QStringLiteral("folder.vtl: 2 frames"));
        QVERIFY(!IsBusy());
    }

    // Files named on the command line (`vantoreel %F` gives several): each
    // reel opens in an editor of its own, the pictures are converted together
    // as if dropped, into the command line's reel.
    void namedFilesOpenLikeDropped() {
        bool saved = false;
        ModalDriver driver({Choose(dir_->path(), {"named"}, saved)});
        const QByteArray reelA = CliReel(Paths({"first.bmp"}), Path("a.vtl"));
        const QByteArray reelB = CliReel(Paths({"first.bmp", "SECOND.PNG"}), Path("b.vtl"));
        QVERIFY(!reelA.isEmpty() && !reelB.isEmpty());
        std::vector<std::filesystem::path> files;
        for (const char* name : {"a.vtl", "SECOND.PNG", "b.vtl", "first.bmp"}) {
            files.push_back(vt::QtUserPort::ToPath(Path(name)));
        }
        dialog_->OpenNamedFiles(files);
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(saved);
        QStringList viewed;
        for (vt::CReelViewer* viewer : dialog_->Editors()) {
            // The title the window system shows (without the mark of unsaved
            // changes, of which there are none).
            const QString title = viewer->windowHandle()->title();
            viewed << title;
            QCOMPARE(int(viewer->FramesShown()), title.startsWith('a') ? 1 : 2);
        }
        viewed.sort();
        QCOMPARE(viewed, (QStringList{"a.vtl - Vantoreel", "b.vtl - Vantoreel"}));
        QCOMPARE(ReadFile(Path("named.vtl")),
                 CliReel(Paths({"SECOND.PNG", "first.bmp"}), Path("cli.vtl")));
        QCOMPARE(ResultText(), QStringLiteral("named.vtl: 2 frames"));
    }

    // The progress dialog counts the pictures by name under a title it has
    // room for; its Cancel (or Escape) stops the workers soon, no save dialog
    // comes, the old reel and the kept frames stay as they were, and the
    // result line says so.
    void cancelWritesNothing_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel button") << false;
        QTest::newRow("Escape") << true;
    }
    void cancelWritesNothing() {
        QFETCH(bool, escape);
        MakeSlowPictures(30, 4000, 3000);
        // One thread, so that the pictures take long enough to cancel
        // mid-way even on a fast machine.
        dialog_->SetJobs(1);
        WriteFile(Path("old.vtl"), "keep me");
        const QStringList before = QDir(dir_->path()).entryList(QDir::Files, QDir::Name);
        bool opened = false;
        ProgressSeen progress;
        ModalDriver driver({Choose(dir_->path(), LargeNames(30, QStringLiteral(".jpg")), opened),
                            WatchProgress(progress, true, escape)},
                           true);
        ClickOpen();
        const qint64 afterCancel =
            progress.sinceCancel.isValid() ? progress.sinceCancel.elapsed() : -1;
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QVERIFY2(driver.Unexpected() == 0, qPrintable(driver.Seen()));
        QCOMPARE(progress.shown, 1);
        QVERIFY(progress.cancelFound);
        QCOMPARE(progress.maximum, 30);
        QCOMPARE(progress.title, QStringLiteral("Converting pictures"));
        QVERIFY(progress.titleFits);
        QVERIFY2(progress.label.contains(QStringLiteral(" of 30\nlarge")) &&
                     progress.label.endsWith(QStringLiteral(".jpg")),
                 qPrintable(progress.label));
        QVERIFY2(afterCancel >= 0 && afterCancel < 10000, qPrintable(QString::number(afterCancel)));
        QCOMPARE(ReadFile(Path("old.vtl")), QByteArray("keep me"));
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files, QDir::Name), before);
        QVERIFY(dialog_->Frames().empty());
        QCOMPARE(ResultText(), QStringLiteral("Cancelled: nothing written"));
        QVERIFY(!dialog_->IsWorking());
    }

    // A folder is read on a worker thread: while a folder of many files is
    // read the dialog keeps handling events, a progress dialog says so with
    // the files looked at and the folder, and its Cancel (or Escape) stops
    // the reading: no save dialog, nothing written, the result line says so.
    void cancelWhileReadingFolders_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel button") << false;
        QTest::newRow("Escape") << true;
    }
    void cancelWhileReadingFolders() {
        QFETCH(bool, escape);
        // Each entry is opened and looked at (no name ending says what it
        // is): enough of them to take seconds to read. Links to one file
        // are quick to make.
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("many")));
        const std::filesystem::path many = dir_->filePath(QStringLiteral("many")).toStdString();
        WriteFile(Path("many/note00000"), "not a picture");
        for (int i = 1; i < 40000; ++i) {
            std::error_code ec;
            std::filesystem::create_hard_link(
                many / "note00000",
                many / QStringLiteral("note%1").arg(i, 5, 10, QLatin1Char('0')).toStdString(), ec);
            QVERIFY2(!ec, ec.message().c_str());
        }
        const QStringList before = QDir(dir_->path()).entryList(QDir::Files, QDir::Name);
        ProgressSeen progress;
        ModalDriver driver({WatchProgress(progress, true, escape)}, true);
        Drop({Path("many")});
        QTRY_VERIFY2_WITH_TIMEOUT(driver.AllStepsRan(), qPrintable(driver.Seen()), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog_->IsWorking(), 20000);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        const qint64 afterCancel =
            progress.sinceCancel.isValid() ? progress.sinceCancel.elapsed() : -1;
        QVERIFY2(driver.Unexpected() == 0, qPrintable(driver.Seen()));
        QCOMPARE(progress.shown, 1);
        QVERIFY(progress.cancelFound);
        QCOMPARE(progress.title, QStringLiteral("Reading folders"));
        QVERIFY(progress.titleFits);
        QVERIFY2(progress.label.startsWith(QStringLiteral("File ")) &&
                     progress.label.endsWith(QStringLiteral("\n") + Path("many")),
                 qPrintable(progress.label));
        QVERIFY2(afterCancel >= 0 && afterCancel < 10000, qPrintable(QString::number(afterCancel)));
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files, QDir::Name), before);
        QVERIFY(dialog_->Frames().empty());
        QCOMPARE(ResultText(), QStringLiteral("Cancelled: nothing written"));
    }

    // While 20 large pictures convert the GUI thread keeps running: a 20 ms
    // timer is never more than 100 ms late.
    void guiStaysResponsiveWhileConverting() {
        MakeLargePictures(20);
        bool opened = false;
        bool saved = false;
        ModalDriver driver(
            {Choose(dir_->path(), LargeNames(20), opened), Choose(dir_->path(), {"large"}, saved)});
        qint64 worstLate = 0;
        int ticks = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 last = -1;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            if (dialog_->IsWorking()) {
                if (last >= 0) worstLate = std::max(worstLate, now - last - 20);
                ++ticks;
                last = now;
            } else {
                last = -1;
            }
        });
        timer.start(20);
        ClickOpen();
        timer.stop();
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(opened && saved);
        QVERIFY(ticks > 0);
        QVERIFY2(worstLate <= 100, qPrintable(QStringLiteral("%1 ms late").arg(worstLate)));
        const QByteArray reel = ReadFile(Path("large.vtl"));
        QCOMPARE(reel.size(), kHeaderBytes + 20 * kFrameBytes);
        QCOMPARE(reel.left(12), QByteArray::fromHex("0c0000009067343114000000"));
        QCOMPARE(ResultText(), QStringLiteral("large.vtl: 20 frames"));
        // Memory holds frames, not pictures.
        QCOMPARE(dialog_->Frames().size(), size_t{20});
    }
};

QTEST_MAIN(ConvertFlowTest)
#include "ConvertFlowTest.moc"
