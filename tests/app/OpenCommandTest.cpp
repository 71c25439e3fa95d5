// The "Open" button of the main dialog, through the real (non-native) file
// dialogs and message boxes, down to the reel file on disk.
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "ModalDriver.h"
#include "app/CVantoreelDlg.h"

using vt::CVantoreelDlg;

namespace {

constexpr qint64 kFrameBytes = 480 * 272 * 2;
constexpr qint64 kHeaderBytes = 12;

// A picture of the project's own samples.
QString Sample(const char* name) {
    return QString::fromUtf8(VT_SAMPLE_DIR) + "/" + name;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool IsBusy() {
    const QCursor* c = QApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor;
}

struct BoxSeen {
    QString caption;
    QString text;
    int buttons = 0;
    bool busy = true;
};

ModalDriver::Step RecordBox(QList<BoxSeen>& boxes, QMessageBox::StandardButton answer) {
    return [&boxes, answer](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) {
            boxes.append({QStringLiteral("<not a message box>"), w->windowTitle(), 0, false});
            w->close();
            return;
        }
        boxes.append({box->windowTitle(), box->text(), int(box->buttons().size()), IsBusy()});
        box->button(answer)->click();
    };
}

ModalDriver::Step Choose(const QString& folder, const QStringList& names, bool& accepted) {
    return
        [folder, names, &accepted](QWidget* w) { accepted = AcceptFileDialog(w, folder, names); };
}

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

    // Two pictures and a broken file: one FAILURE message naming the broken
    // file, then a new reel name; the reel holds two frames.
    void twoPicturesAndBrokenFileMakeReel() {
        bool opened = false;
        bool saved = false;
        QList<BoxSeen> boxes;
        ModalDriver driver({Choose(dir_->path(), {"first.bmp", "broken.bmp", "SECOND.BMP"}, opened),
                            RecordBox(boxes, QMessageBox::Ok),
                            Choose(dir_->path(), {"holiday"}, saved)});
        const QRect before = dialog_->geometry();
        ClickOpen();
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(opened);
        QVERIFY(saved);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].caption, QStringLiteral("FAILURE"));
        QCOMPARE(boxes[0].text, "Failed to load " + Path("broken.bmp"));
        QCOMPARE(boxes[0].buttons, 1);
        QVERIFY(!boxes[0].busy);

        const QByteArray reel = ReadFile(Path("holiday.vtl"));
        QCOMPARE(reel.size(), kHeaderBytes + 2 * kFrameBytes);
        QCOMPARE(reel.left(12), QByteArray::fromHex("0c0000009067343102000000"));
        QCOMPARE(dialog_->Frames().size(), size_t{2});
        // The window does not change after a conversion.
        QCOMPARE(dialog_->geometry(), before);
        QCOMPARE(dialog_->windowTitle(), QStringLiteral("Vantoreel 1.0"));
        QVERIFY(!IsBusy());
    }

    // Cancel on the very first Open: the save dialog still opens, and a reel
    // with no frames can be written.
    void cancelFirstOpenStillAsksForReel() {
        bool openCancelled = false;
        bool saved = false;
        ModalDriver driver({Cancel(QFileDialog::AcceptOpen, openCancelled),
                            Choose(dir_->path(), {"empty.vtl"}, saved)});
        ClickOpen();
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(openCancelled);
        QVERIFY(saved);
        QCOMPARE(ReadFile(Path("empty.vtl")), QByteArray::fromHex("0c0000009067343100000000"));
        QVERIFY(dialog_->Frames().empty());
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

    // An existing reel is replaced only when the user agrees.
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
        QList<BoxSeen> boxes;
        ModalDriver driver({Choose(dir_->path(), {"first.bmp"}, opened),
                            Choose(dir_->path(), {"old"}, saved),
                            RecordBox(boxes, QMessageBox::StandardButton(answer))});
        ClickOpen();
        QVERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(opened && saved);
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].text.contains(Path("old.vtl")));
        QCOMPARE(boxes[0].buttons, 2);
        const QByteArray now = ReadFile(Path("old.vtl"));
        QCOMPARE(now.size(), replaced ? kHeaderBytes + kFrameBytes : qint64(7));
    }
};

QTEST_MAIN(OpenCommandTest)
#include "OpenCommandTest.moc"
