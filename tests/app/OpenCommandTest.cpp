// The "Open" button of the main dialog, through the real (non-native) file
// dialogs and message boxes, down to the reel file on disk.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

#include <sys/resource.h>

#include "AppFixtures.h"
#include "ModalDriver.h"
#include "app/CVantoreelDlg.h"

using vt::CVantoreelDlg;

namespace {

ModalDriver::Step Cancel(QFileDialog::AcceptMode expected, bool& matched) {
    return [expected, &matched](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        matched = fd && fd->acceptMode() == expected;
        w->close();
    };
}

}  // namespace

class OpenCommandTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<CVantoreelDlg> dialog_;

    QString Path(const QString& name) const { return dir_->filePath(name); }

    void ClickOpen() {
        auto* open = dialog_->findChild<QPushButton*>(QStringLiteral("open"));
        QVERIFY(open);
        open->click();  // runs the whole command, dialogs included
    }

    QStringList Files() const {
        QStringList names = QDir(dir_->path()).entryList(QDir::Files, QDir::Name);
        return names;
    }

  private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QVERIFY(QFile::copy(Sample("shapes.bmp"), Path("first.bmp")));
        QVERIFY(QFile::copy(Sample("shapes.bmp"), Path("SECOND.BMP")));
        WriteFile(Path("broken.bmp"), "this is not a picture");
        dialog_ = std::make_unique<CVantoreelDlg>();
        dialog_->Port().SetFileDialogOptions(QFileDialog::DontUseNativeDialog);
        dialog_->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
    }

    void cleanup() {
        dialog_.reset();
        dir_.reset();
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(!IsBusy());
    }

    // Two pictures and a broken file: one FAILURE summary naming the broken
    // file, then a new reel name; the reel holds two frames.
    void twoPicturesAndBrokenFileMakeReel() {
        bool opened = false;
        bool saved = false;
        QStringList summaries;
        ModalDriver driver({Choose(dir_->path(), {"first.bmp", "broken.bmp", "SECOND.BMP"}, opened),
                            ReadSummary(summaries), Choose(dir_->path(), {"holiday"}, saved)});
        const QRect before = dialog_->geometry();
        ClickOpen();
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(opened);
        QVERIFY(saved);
        QCOMPARE(summaries.size(), 1);
        QVERIFY2(summaries[0].startsWith("FAILURE: Failed to load " + Path("broken.bmp") + "\n"),
                 qPrintable(summaries[0]));

        const QByteArray reel = ReadFile(Path("holiday.vtl"));
        QCOMPARE(reel.size(), kHeaderBytes + 2 * kFrameBytes);
        QCOMPARE(reel.left(12), QByteArray::fromHex("0c0000009067343102000000"));
        QCOMPARE(dialog_->Frames().size(), size_t{2});
        // The window does not change after a conversion.
        QCOMPARE(dialog_->geometry(), before);
        QCOMPARE(dialog_->windowTitle(), QStringLiteral("Vantoreel 1.0"));
        QVERIFY(!IsBusy());
    }

    // Nothing to save: with no picture loaded (the open dialog cancelled
    // before anything was converted, or every picture failed) one message
    // says so, no save dialog opens and an existing reel stays as it was.
    void nothingLoadedAsksNothingWritesNothing_data() {
        QTest::addColumn<bool>("cancelOpen");
        QTest::newRow("open dialog cancelled") << true;
        QTest::newRow("every picture failed") << false;
    }
    void nothingLoadedAsksNothingWritesNothing() {
        QFETCH(bool, cancelOpen);
        WriteFile(Path("good.vtl"), "a reel of the user's");
        bool opened = false;
        QList<BoxSeen> boxes;
        QStringList summaries;
        std::vector<ModalDriver::Step> steps;
        if (cancelOpen) {
            steps = {Cancel(QFileDialog::AcceptOpen, opened), RecordBox(boxes, QMessageBox::Ok)};
        } else {
            steps = {Choose(dir_->path(), {"broken.bmp"}, opened), ReadSummary(summaries)};
        }
        ModalDriver driver(steps);
        const QStringList before = Files();
        ClickOpen();
        QTest::qWait(50);  // a save dialog would show up here
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(opened);
        if (cancelOpen) {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].text, QStringLiteral("No picture loaded; nothing to save"));
            QCOMPARE(boxes[0].buttons, 1);
        } else {
            // Told once: the summary ends with it.
            QCOMPARE(summaries.size(), 1);
            QVERIFY2(summaries[0].endsWith("\nNo picture loaded; nothing to save"),
                     qPrintable(summaries[0]));
        }
        QCOMPARE(Files(), before);
        QCOMPARE(ReadFile(Path("good.vtl")), QByteArray("a reel of the user's"));
        QVERIFY(dialog_->Frames().empty());
    }

    // A cancelled open dialog after a conversion offers the frames kept, in
    // the last reel's folder: the same bytes go to another reel.
    void cancelledOpenSavesKeptFramesAgain() {
        bool opened = false;
        bool saved = false;
        ModalDriver first({Choose(dir_->path(), {"first.bmp", "SECOND.BMP"}, opened),
                           Choose(dir_->path(), {"one"}, saved)});
        ClickOpen();
        QVERIFY2(first.AllStepsRan() && saved, qPrintable(first.Seen()));

        bool cancelled = false;
        QString offeredFolder;
        bool savedAgain = false;
        ModalDriver second({Cancel(QFileDialog::AcceptOpen, cancelled), [&](QWidget* w) {
                                if (auto* fd = qobject_cast<QFileDialog*>(w)) {
                                    offeredFolder = fd->directory().absolutePath();
                                }
                                savedAgain = AcceptFileDialog(w, dir_->path(), {"two"});
                            }});
        ClickOpen();
        QVERIFY2(second.AllStepsRan(), qPrintable(second.Seen()));
        QCOMPARE(second.Unexpected(), 0);
        QVERIFY(cancelled && savedAgain);
        QCOMPARE(offeredFolder, QDir(dir_->path()).absolutePath());
        QCOMPARE(ReadFile(Path("two.vtl")), ReadFile(Path("one.vtl")));
        QCOMPARE(ReadFile(Path("two.vtl")).size(), kHeaderBytes + 2 * kFrameBytes);
        auto* view = dialog_->findChild<QPushButton*>(QStringLiteral("view"));
        QVERIFY(view->isEnabled());

        // A run cancelled at the save dialog leaves nothing to view: View
        // must not open the reel of the run before.
        bool openCancelled = false;
        bool saveCancelled = false;
        ModalDriver third({Cancel(QFileDialog::AcceptOpen, openCancelled),
                           Cancel(QFileDialog::AcceptSave, saveCancelled)});
        ClickOpen();
        QVERIFY2(third.AllStepsRan(), qPrintable(third.Seen()));
        QVERIFY(openCancelled && saveCancelled);
        QVERIFY(!view->isEnabled());
    }

    // Cancel the save dialog: nothing is written, the pictures stay (as frames).
    void cancelSaveWritesNothing() {
        bool opened = false;
        bool saveCancelled = false;
        ModalDriver driver({Choose(dir_->path(), {"first.bmp", "SECOND.BMP"}, opened),
                            Cancel(QFileDialog::AcceptSave, saveCancelled)});
        const QStringList before = Files();
        ClickOpen();
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(opened);
        QVERIFY(saveCancelled);
        QCOMPARE(Files(), before);
        QCOMPARE(dialog_->Frames().size(), size_t{2});
        for (const auto& frame : dialog_->Frames()) QCOMPARE(qint64(frame.size()), kFrameBytes);
    }

    // An existing reel is replaced only when the user agrees; "No" goes back
    // to the save dialog with the frames kept, so that another name can take
    // them.
    void replacingAsksFirst_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("replace") << int(QMessageBox::Yes) << true;
        QTest::newRow("keep") << int(QMessageBox::No) << false;
    }
    void replacingAsksFirst() {
        QFETCH(int, answer);
        QFETCH(bool, replaced);
        WriteFile(Path("old.vtl"), "keep me");
        bool opened = false;
        bool saved = false;
        bool savedElsewhere = false;
        QList<BoxSeen> boxes;
        std::vector<ModalDriver::Step> steps{Choose(dir_->path(), {"first.bmp"}, opened),
                                             Choose(dir_->path(), {"old"}, saved),
                                             RecordBox(boxes, QMessageBox::StandardButton(answer))};
        if (!replaced) steps.push_back(Choose(dir_->path(), {"other"}, savedElsewhere));
        ModalDriver driver(steps);
        ClickOpen();
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(opened && saved);
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].text.contains(Path("old.vtl")));
        QCOMPARE(boxes[0].buttons, 2);
        const QByteArray now = ReadFile(Path("old.vtl"));
        QCOMPARE(now.size(), replaced ? kHeaderBytes + kFrameBytes : qint64(7));
        if (!replaced) {
            QVERIFY(savedElsewhere);
            QCOMPARE(ReadFile(Path("other.vtl")).size(), kHeaderBytes + kFrameBytes);
        }
    }

    // A read-only reel is named as read-only with the reason; "Yes" replaces
    // it anyway (keeping its mode), "No" goes back to the save dialog.
    void readOnlyReelOffersReplacingAnyway_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("replace anyway") << int(QMessageBox::Yes);
        QTest::newRow("keep") << int(QMessageBox::No);
    }
    void readOnlyReelOffersReplacingAnyway() {
        QFETCH(int, answer);
        const bool replace = answer == int(QMessageBox::Yes);
        WriteFile(Path("locked.vtl"), "keep me");
        QVERIFY(QFile::setPermissions(Path("locked.vtl"), QFile::ReadOwner | QFile::ReadGroup));
        bool opened = false;
        bool saved = false;
        bool cancelled = false;
        QList<BoxSeen> boxes;
        std::vector<ModalDriver::Step> steps{Choose(dir_->path(), {"first.bmp"}, opened),
                                             Choose(dir_->path(), {"locked"}, saved),
                                             RecordBox(boxes, QMessageBox::StandardButton(answer))};
        if (!replace) steps.push_back(Cancel(QFileDialog::AcceptSave, cancelled));
        ModalDriver driver(steps);
        ClickOpen();
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].text.startsWith(Path("locked.vtl") + " is read-only: "),
                 qPrintable(boxes[0].text));
        QVERIFY2(boxes[0].text.contains("replace it anyway"), qPrintable(boxes[0].text));
        QCOMPARE(ReadFile(Path("locked.vtl")).size(),
                 replace ? kHeaderBytes + kFrameBytes : qint64(7));
        QCOMPARE(QFile::permissions(Path("locked.vtl")) & QFile::WriteOwner,
                 QFileDevice::Permissions());
        QCOMPARE(dialog_->Frames().size(), size_t{1});
        QVERIFY(replace || cancelled);
    }

    // A reel that cannot be opened (its folder is gone) or written (the
    // process may write no file that large: a full disk) is told with the
    // reason and the save dialog comes again, the frames kept: a second name
    // takes them. Cancelling then says why nothing was written.
    void failedWriteGoesBackToSaveDialog_data() {
        QTest::addColumn<bool>("tooLarge");
        QTest::addColumn<bool>("secondTry");
        QTest::newRow("folder gone, saved under another name") << false << true;
        QTest::newRow("folder gone, then cancelled") << false << false;
        QTest::newRow("write fails, saved under another name") << true << true;
        QTest::newRow("write fails, then cancelled") << true << false;
    }
    void failedWriteGoesBackToSaveDialog() {
        QFETCH(bool, tooLarge);
        QFETCH(bool, secondTry);
        QVERIFY(QDir(dir_->path()).mkdir("gone"));
        // Files beyond 100,000 bytes fail to write while the limit holds.
        struct FileSizeLimit {
            rlimit old{};
            bool set = false;
            void Set() {
                ::signal(SIGXFSZ, SIG_IGN);
                ::getrlimit(RLIMIT_FSIZE, &old);
                rlimit low = old;
                low.rlim_cur = 100000;
                set = ::setrlimit(RLIMIT_FSIZE, &low) == 0;
            }
            void Lift() {
                if (set) ::setrlimit(RLIMIT_FSIZE, &old);
                set = false;
            }
            ~FileSizeLimit() { Lift(); }
        } limit;
        const QString target = tooLarge ? Path("big.vtl") : Path("gone/reel.vtl");
        bool opened = false;
        bool saved = false;
        bool savedAgain = false;
        bool cancelled = false;
        QList<BoxSeen> boxes;
        std::vector<ModalDriver::Step> steps{
            Choose(dir_->path(), {"first.bmp", "SECOND.BMP"}, opened),
            [&](QWidget* w) {
                if (tooLarge) {
                    saved = AcceptFileDialog(w, dir_->path(), {"big"});
                    limit.Set();
                } else {
                    // The folder vanishes between the choice and the writing.
                    saved = AcceptFileDialog(w, dir_->path() + "/gone", {"reel"});
                    QDir(dir_->path()).rmdir("gone");
                }
            },
            RecordBox(boxes, QMessageBox::Ok)};
        if (secondTry) {
            steps.push_back([&](QWidget* w) {
                limit.Lift();
                savedAgain = AcceptFileDialog(w, dir_->path(), {"rescued"});
            });
        } else {
            steps.push_back(Cancel(QFileDialog::AcceptSave, cancelled));
        }
        ModalDriver driver(steps);
        ClickOpen();
        limit.Lift();
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(opened && saved);
        QVERIFY(!tooLarge || limit.old.rlim_cur > 0);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].caption, QStringLiteral("Save Error"));
        const QString told =
            tooLarge ? "Can not write file " + target + ": " : "Can not open file " + target + "\n";
        QVERIFY2(boxes[0].text.startsWith(told), qPrintable(boxes[0].text));
        QVERIFY(!QFile::exists(target));
        QCOMPARE(dialog_->Frames().size(), size_t{2});
        QLabel* result = dialog_->findChild<QLabel*>(QStringLiteral("result"));
        QVERIFY(result);
        if (secondTry) {
            QVERIFY(savedAgain);
            QCOMPARE(ReadFile(Path("rescued.vtl")).size(), kHeaderBytes + 2 * kFrameBytes);
            QCOMPARE(result->text(), QStringLiteral("rescued.vtl: 2 frames"));
        } else {
            QVERIFY(cancelled);
            QVERIFY2(result->text().startsWith(QStringLiteral("Not saved: ")) &&
                         result->text().size() > 11,
                     qPrintable(result->text()));
        }
    }

    // The save dialog offers the first loaded picture's folder and name with
    // ".vtl".
    void saveDialogSuggestsFirstPictureName() {
        bool opened = false;
        QString folder;
        QStringList selected;
        ModalDriver driver(
            {[&](QWidget* w) {
                 opened = AcceptFileDialog(w, dir_->path(), {"broken.bmp", "SECOND.BMP"});
             },
             [](QWidget* w) {
                 auto* ok = w->findChild<QPushButton*>(QStringLiteral("ok"));
                 if (ok) ok->click();
             },
             [&](QWidget* w) {
                 if (auto* fd = qobject_cast<QFileDialog*>(w)) {
                     folder = fd->directory().absolutePath();
                     selected = fd->selectedFiles();
                 }
                 w->close();
             }});
        ClickOpen();
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QVERIFY(opened);
        QCOMPARE(folder, QDir(dir_->path()).absolutePath());
        QCOMPARE(selected, QStringList{QDir(dir_->path()).absoluteFilePath("SECOND.vtl")});
    }
};

QTEST_MAIN(OpenCommandTest)
#include "OpenCommandTest.moc"
