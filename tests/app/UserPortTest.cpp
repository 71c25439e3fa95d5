// The desktop program's file dialogs, messages and busy cursor, driven through
// Qt's own (non-native) file dialogs.
#include <QAbstractItemView>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include "AppFixtures.h"
#include "ModalDriver.h"
#include "app/QtUserPort.h"

using vt::QtUserPort;

namespace {}  // namespace

class UserPortTest : public QObject {
    Q_OBJECT

    QWidget owner_;
    QTemporaryDir dir_;

    QString Path(const QString& name) const { return dir_.filePath(name); }

    std::unique_ptr<QtUserPort> MakePort() {
        auto port = std::make_unique<QtUserPort>(&owner_);
        port->SetFileDialogOptions(QFileDialog::DontUseNativeDialog);
        return port;
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        owner_.show();
        WriteFile(Path("a.bmp"), "BM");
        WriteFile(Path("PHOTO.JPG"), "x");
        WriteFile(Path("photo.Png"), "x");
        WriteFile(Path("scan.pcx"), "x");
        WriteFile(Path("notes.txt"), "x");
        WriteFile(Path("anim.gif"), "x");
        WriteFile(Path("clip.mp4"), "x");
        WriteFile(Path("old.vtl"), "keep");
    }

    void cleanup() {
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(!IsBusy());
    }

    void filterEntries() {
        QStringList open = QtUserPort::OpenFilters();
        QCOMPARE(open.size(), 9);
        // The first entry, selected at first, covers the patterns of every
        // entry after it but the last (all files).
        QVERIFY(open[0].startsWith("Pictures, Videos and Reels ("));
        const QStringList all = open[0].section('(', 1).chopped(1).split(' ');
        for (qsizetype i = 1; i + 1 < open.size(); ++i) {
            for (const QString& pattern : open[i].section('(', 1).chopped(1).split(' ')) {
                QVERIFY2(all.contains(pattern), qPrintable(open[i] + ": " + pattern));
            }
        }
        open.removeFirst();
        // Then the entries of the dialog as it always was.
        QVERIFY(open[0].startsWith("Graphic Files ("));
        QVERIFY(open[1].startsWith("BMP Files ("));
        QVERIFY(open[2].startsWith("JPEG Files ("));
        QVERIFY(open[3].startsWith("PNG Files ("));
        for (const char* pattern : {"*.bmp", "*.jpg", "*.png", "*.BMP", "*.JPG", "*.PNG"}) {
            QVERIFY2(open[0].contains(pattern), pattern);
        }
        // Every further format read, by its usual endings in either case,
        // then reels and all files.
        QVERIFY(open[4].startsWith("Other Picture Files ("));
        const QStringList further = open[4].section('(', 1).chopped(1).split(' ');
        for (const char* ending : {"pcx", "jpeg", "gif", "ico", "tga", "wbmp", "jp2", "j2k", "pgx",
                                   "pnm", "ppm", "ras", "mng", "ska", "cr2", "nef", "dng"}) {
            const QString pattern = QStringLiteral("*.") + QLatin1String(ending);
            QVERIFY2(further.contains(pattern), ending);
            QVERIFY2(further.contains(pattern.toUpper()), ending);
        }
        QVERIFY(open[5].startsWith("Video Files ("));
        const QStringList videos = open[5].section('(', 1).chopped(1).split(' ');
        for (const char* ending : {"mp4", "mov", "mkv", "webm", "avi", "ts", "ogv"}) {
            const QString pattern = QStringLiteral("*.") + QLatin1String(ending);
            QVERIFY2(videos.contains(pattern), ending);
            QVERIFY2(videos.contains(pattern.toUpper()), ending);
        }
        QCOMPARE(open[6], QStringLiteral("Reels (*.vtl *.VTL)"));
        QCOMPARE(open[7], QStringLiteral("All files (*)"));
        QCOMPARE(QtUserPort::SaveFilters().size(), 1);
        QVERIFY(QtUserPort::SaveFilters()[0].startsWith("Vantoreel File ("));
        QVERIFY(QtUserPort::SaveFilters()[0].contains("*.vtl"));
    }

    // The open dialog as the user meets it: owned by the main dialog, several
    // files at once, the filter entries by name, pictures, videos and reels
    // in any letter case listed and other files not.
    void openDialogShowsPicturesOfAnyCase() {
        auto port = MakePort();
        QFileDialog::FileMode mode{};
        QStringList filters;
        QString selectedFilter;
        QWidget* parent = nullptr;
        QStringList listed;
        ModalDriver driver({[&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            if (!fd) {
                w->close();
                return;
            }
            mode = fd->fileMode();
            filters = fd->nameFilters();
            selectedFilter = fd->selectedNameFilter();
            parent = fd->parentWidget();
            fd->setDirectory(dir_.path());
            // The folder is read in the background: wait for its entries.
            auto* list = fd->findChild<QAbstractItemView*>(QStringLiteral("listView"));
            QDeadlineTimer deadline(20000);
            while (list && list->model()->rowCount(list->rootIndex()) < 3 &&
                   !deadline.hasExpired()) {
                QTest::qWait(10);
            }
            for (int r = 0; list && r < list->model()->rowCount(list->rootIndex()); ++r) {
                listed << list->model()->index(r, 0, list->rootIndex()).data().toString();
            }
            fd->reject();
        }});
        QVERIFY(!port->ChoosePicturesToOpen().has_value());
        QVERIFY(driver.AllStepsRan());
        QCOMPARE(mode, QFileDialog::ExistingFiles);
        QCOMPARE(filters, QtUserPort::OpenFilters());
        // Shown without patterns.
        QCOMPARE(selectedFilter, QStringLiteral("Pictures, Videos and Reels"));
        QCOMPARE(parent, &owner_);
        listed.sort();
        QStringList pictures{"a.bmp",    "PHOTO.JPG", "photo.Png", "scan.pcx",
                             "anim.gif", "clip.mp4",  "old.vtl"};
        pictures.sort();
        QCOMPARE(listed, pictures);
        // After the open dialog the road loads or scales: busy until the end.
        QVERIFY(port->IsBusy());
        QVERIFY(IsBusy());
        port->EndBusy();
    }

    // Chosen names come back as full paths in the order they were chosen;
    // a typed name of a format that no filter entry offers is accepted too.
    void openDialogGivesFullPathsInOrder_data() {
        QTest::addColumn<QStringList>("names");
        QTest::newRow("two pictures") << QStringList{"PHOTO.JPG", "a.bmp"};
        QTest::newRow("three pictures") << QStringList{"photo.Png", "a.bmp", "PHOTO.JPG"};
        QTest::newRow("typed PCX name") << QStringList{"scan.pcx"};
        QTest::newRow("typed text file name") << QStringList{"notes.txt"};
        QTest::newRow("typed mix") << QStringList{"a.bmp", "notes.txt"};
    }
    void openDialogGivesFullPathsInOrder() {
        QFETCH(QStringList, names);
        auto port = MakePort();
        bool accepted = false;
        ModalDriver driver(
            {[&](QWidget* w) { accepted = AcceptFileDialog(w, dir_.path(), names); }});
        const auto chosen = port->ChoosePicturesToOpen();
        QVERIFY(accepted);
        QVERIFY(chosen.has_value());
        QStringList paths;
        for (const auto& p : *chosen) paths << QtUserPort::FromPath(p);
        QStringList expected;
        for (const QString& name : names) expected << Path(name);
        QCOMPARE(paths, expected);
        QVERIFY(IsBusy());
        port->EndBusy();
    }

    // Names typed under any filter entry all come back, also those the
    // entry does not list: none is left out without a word.
    void typedNamesPassEveryFilter_data() {
        QTest::addColumn<int>("filter");
        const QStringList filters = QtUserPort::OpenFilters();
        for (int i = 0; i < filters.size(); ++i) {
            QTest::newRow(qPrintable(filters[i].section(QStringLiteral(" ("), 0, 0))) << i;
        }
    }
    void typedNamesPassEveryFilter() {
        QFETCH(int, filter);
        const QStringList names{"anim.gif", "PHOTO.JPG", "clip.mp4", "old.vtl", "scan.pcx"};
        auto port = MakePort();
        bool accepted = false;
        ModalDriver driver({[&](QWidget* w) {
            if (auto* fd = qobject_cast<QFileDialog*>(w)) {
                fd->selectNameFilter(QtUserPort::OpenFilters().at(filter));
            }
            accepted = AcceptFileDialog(w, dir_.path(), names);
        }});
        const auto chosen = port->ChoosePicturesToOpen();
        port->EndBusy();
        QVERIFY(accepted);
        QVERIFY(chosen.has_value());
        QStringList paths;
        for (const auto& p : *chosen) paths << QtUserPort::FromPath(p);
        QStringList expected;
        for (const QString& name : names) expected << Path(name);
        QCOMPARE(paths, expected);
    }

    void openDialogRefusesMissingFile() {
        auto port = MakePort();
        bool accepted = true;
        ModalDriver driver(
            {[&](QWidget* w) { accepted = AcceptFileDialog(w, dir_.path(), {"missing.bmp"}); }});
        QVERIFY(!port->ChoosePicturesToOpen().has_value());
        QVERIFY(!accepted);
        port->EndBusy();
    }

    // The message: owner, caption, text, one OK button and no icon; no busy
    // cursor while it waits, and the busy cursor back afterwards.
    void messageBox() {
        auto port = MakePort();
        QList<BoxSeen> boxes;
        bool busyAfterOpen = false;
        ModalDriver driver({[](QWidget* w) { w->close(); }, RecordBox(boxes, QMessageBox::Ok)});
        (void)port->ChoosePicturesToOpen();  // the road is busy from here on
        busyAfterOpen = IsBusy();
        port->ShowMessage("Failed to load /tmp/x <b>y</b>.bmp", "FAILURE");
        QVERIFY(driver.AllStepsRan());
        QVERIFY(busyAfterOpen);
        QCOMPARE(boxes.size(), 1);
        const BoxSeen& seen = boxes.front();
        QCOMPARE(seen.caption, QStringLiteral("FAILURE"));
        QCOMPARE(seen.text, QStringLiteral("Failed to load /tmp/x <b>y</b>.bmp"));
        QCOMPARE(seen.buttons, 1);
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QCOMPARE(seen.owner, &owner_);
        QVERIFY(!seen.busy);
        QVERIFY(IsBusy());
        port->EndBusy();
    }

    // The save dialog takes a name that does not exist yet and does not ask
    // about replacing on its own.
    void saveDialogAcceptsNewName_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("new name without extension") << "new-reel";
        QTest::newRow("new name with extension") << "clip.vtl";
        QTest::newRow("existing reel") << "old.vtl";
    }
    void saveDialogAcceptsNewName() {
        QFETCH(QString, typed);
        auto port = MakePort();
        bool accepted = false;
        QFileDialog::AcceptMode mode{};
        QStringList filters;
        ModalDriver driver({[&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            if (fd) {
                mode = fd->acceptMode();
                filters = fd->nameFilters();
            }
            accepted = AcceptFileDialog(w, dir_.path(), {typed});
        }});
        const auto chosen = port->ChooseSaveFile();
        QVERIFY(accepted);
        QCOMPARE(driver.Unexpected(), 0);  // no question of the dialog's own
        QCOMPARE(mode, QFileDialog::AcceptSave);
        QCOMPARE(filters, QtUserPort::SaveFilters());
        QVERIFY(chosen.has_value());
        QCOMPARE(QtUserPort::FromPath(*chosen), Path(typed));
        QFile old(Path("old.vtl"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("keep"));
    }

    void saveDialogCancelled() {
        auto port = MakePort();
        ModalDriver driver({[](QWidget* w) { w->close(); }});
        QVERIFY(!port->ChooseSaveFile().has_value());
        QVERIFY(driver.AllStepsRan());
    }

    void confirmReplace_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("replace");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("no") << int(QMessageBox::No) << false;
    }
    void confirmReplace() {
        QFETCH(int, answer);
        QFETCH(bool, replace);
        auto port = MakePort();
        QList<BoxSeen> boxes;
        ModalDriver driver({RecordBox(boxes, QMessageBox::StandardButton(answer))});
        QCOMPARE(port->ConfirmReplace(QtUserPort::ToPath(Path("old.vtl"))), replace);
        QCOMPARE(boxes.size(), 1);
        const BoxSeen& seen = boxes.front();
        QVERIFY(seen.text.contains(Path("old.vtl")));
        QCOMPARE(seen.buttons, 2);
        QCOMPARE(seen.owner, &owner_);
    }

    void pathsKeepTheirBytes() {
        const QString name = Path(QString::fromUtf8("b\xC3\xA4r \xE2\x80\x93 1.bmp"));
        QCOMPARE(QtUserPort::FromPath(QtUserPort::ToPath(name)), name);
    }
};

QTEST_MAIN(UserPortTest)
#include "UserPortTest.moc"
