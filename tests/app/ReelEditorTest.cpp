// The reel editor: every edit (reorder by keys and by drag, remove, add
// pictures, add a reel, undo and redo, other choices for one frame or for
// all) is saved and compared byte for byte with the command line's reel of
// the same pictures, choices and order; an unchanged reel is saved as it was
// read. Closing with unsaved changes asks first. Thumbnails are made only for
// the frames a view shows, and the pixel zoom tells the frame's own value.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <map>
#include <utility>

#include "AppFixtures.h"
#include "ModalDriver.h"
#include "app/CReelViewer.h"
#include "app/FrameListModel.h"
#include "app/QtUserPort.h"
#include "app/ReelDocument.h"
#include "convert/RecordingPort.h"

using vt::CReelViewer;

namespace {

QByteArray Header(quint32 count) {
    QByteArray bytes;
    for (quint32 v : {quint32(12), quint32(0x31346790), count}) {
        for (int i = 0; i < 4; ++i) bytes.append(char((v >> (8 * i)) & 0xFF));
    }
    return bytes;
}

QString SamplePath(const QString& name) {
    return Sample(name.toUtf8().constData());
}

// The pictures of the reel every case starts from, in its order.
const QStringList kBase = {QStringLiteral("sunset.jpg"), QStringLiteral("shapes.bmp"),
                           QStringLiteral("checker.png")};

}  // namespace

class ReelEditorTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::map<QString, QByteArray> cliFrames_;

    QString Path(const QString& name) const { return dir_.filePath(name); }

    // The command line's reel of pictures with args.
    QByteArray CliReel(const QStringList& pictures, const QStringList& args, const QString& out) {
        QProcess cli;
        QStringList all{QStringLiteral("convert"), QStringLiteral("-q")};
        all << args << QStringLiteral("-o") << out;
        for (const QString& p : pictures) all << SamplePath(p);
        cli.start(QStringLiteral(VT_CLI_PATH), all);
        if (!cli.waitForFinished(120000) || cli.exitCode() != 0) return {};
        return ReadFile(out);
    }

    // The frames the command line makes of one picture with args ("NAME" or
    // "NAME|ARG ARG ...").
    QByteArray Frames(const QString& token) {
        auto it = cliFrames_.find(token);
        if (it != cliFrames_.end()) return it->second;
        const QStringList parts = token.split(QLatin1Char('|'));
        const QStringList args =
            parts.size() > 1 ? parts[1].split(QLatin1Char(' '), Qt::SkipEmptyParts) : QStringList();
        const QByteArray reel =
            CliReel({parts[0]}, args, Path(QStringLiteral("part%1.vtl").arg(cliFrames_.size())));
        return cliFrames_[token] = reel.mid(12);
    }

    QByteArray Expected(const QStringList& tokens) {
        QByteArray frames;
        for (const QString& t : tokens) frames += Frames(t);
        return Header(quint32(frames.size() / kFrameBytes)) + frames;
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        const QByteArray base = CliReel(kBase, {}, Path(QStringLiteral("base.vtl")));
        QCOMPARE(base.size(), 12 + 3 * kFrameBytes);
        QVERIFY(!CliReel({QStringLiteral("checker.png"), QStringLiteral("shapes.bmp")}, {},
                         Path(QStringLiteral("other.vtl")))
                     .isEmpty());
    }

    void cleanup() { QTRY_VERIFY(QApplication::activeModalWidget() == nullptr); }

    // Each edit, then Save As: the reel is the command line's for the
    // resulting pictures, choices and order.
    void editsWriteTheCommandLinesReel_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QStringList>("expected");
        const QString s = QStringLiteral("sunset.jpg"), h = QStringLiteral("shapes.bmp"),
                      c = QStringLiteral("checker.png");
        QTest::newRow("unchanged") << "none" << QStringList{s, h, c};
        QTest::newRow("Ctrl+Down moves a frame later") << "ctrl+down" << QStringList{h, s, c};
        QTest::newRow("Ctrl+Up moves a frame earlier") << "ctrl+up" << QStringList{s, c, h};
        QTest::newRow("drag in the strip") << "drag" << QStringList{c, s, h};
        QTest::newRow("Delete removes the frame") << "delete" << QStringList{s, c};
        QTest::newRow("Delete removes the selection") << "delete two" << QStringList{h};
        QTest::newRow("undo puts it back") << "undo" << QStringList{s, h, c};
        QTest::newRow("redo does it again") << "redo" << QStringList{h, c};
        QTest::newRow("add pictures with the settings")
            << "add pictures"
            << QStringList{s, c + "|--fit contain --background 336699 --dither ordered", h, c};
        QTest::newRow("add a reel") << "add reel" << QStringList{s, h, c, c, h};
        QTest::newRow("picture dropped on the strip") << "drop" << QStringList{c, s, h, c};
        QTest::newRow("undo adding") << "undo add" << QStringList{s, h, c};
        QTest::newRow("settings of one frame")
            << "one frame"
            << QStringList{s, h, c, s + "|--fit contain --background 202020 --dither diffusion", h};
        QTest::newRow("settings of all frames from pictures")
            << "all frames"
            << QStringList{s, h, c, s + "|--fit cover --dither ordered",
                           h + "|--fit cover --dither ordered"};
        QTest::newRow("undo settings") << "undo settings" << QStringList{s, h, c, s, h};
    }
    void editsWriteTheCommandLinesReel() {
        QFETCH(QString, edit);
        QFETCH(QStringList, expected);
        const QString base = Path(QStringLiteral("base.vtl"));
        CReelViewer editor(vt::QtUserPort::ToPath(base));
        editor.SetPictureOptions(vt::FrameOptions{});
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QCOMPARE(editor.FramesShown(), 3u);
        auto* strip = editor.findChild<QListView*>(QStringLiteral("frameStrip"));
        QVERIFY(strip);
        // Keys reach the editor's shortcuts once it is active again (a
        // progress dialog may have come and gone on a slow machine).
        auto undoKey = [&] {
            editor.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&editor));
            QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
        };
        auto key = [&](int frame, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
            editor.ShowFrame(frame);
            QTest::keyClick(&editor, k, m);
        };
        auto addTwo = [&] {
            editor.ShowFrame(2);
            editor.AddFiles({vt::QtUserPort::ToPath(SamplePath(QStringLiteral("sunset.jpg"))),
                             vt::QtUserPort::ToPath(SamplePath(QStringLiteral("shapes.bmp")))});
            QCOMPARE(editor.FramesShown(), 5u);
        };
        auto panel = [&](const char* fit, const char* dither, const QString& background,
                         int applyTo) {
            editor.ShowFrame(3);
            QTRY_VERIFY(!editor.PreviewPending());
            QVERIFY(!editor.OriginalImage().isNull());
            auto* fitBox = editor.findChild<QComboBox*>(QStringLiteral("fit"));
            auto* ditherBox = editor.findChild<QComboBox*>(QStringLiteral("dither"));
            auto* backgroundEdit = editor.findChild<QLineEdit*>(QStringLiteral("background"));
            auto* apply = editor.findChild<QComboBox*>(QStringLiteral("applyTo"));
            QVERIFY(fitBox && ditherBox && backgroundEdit && apply && fitBox->isVisible());
            apply->setCurrentIndex(applyTo);
            // Each change starts the frame again; the last one is what stays.
            backgroundEdit->setText(background);
            emit backgroundEdit->editingFinished();
            fitBox->setCurrentText(QString::fromLatin1(fit));
            ditherBox->setCurrentText(QString::fromLatin1(dither));
            QTRY_VERIFY(!editor.PreviewPending());
            // What is on screen is what is written.
            QCOMPARE(editor.FrameImage(),
                     vt::FrameListModel::FrameImage(*editor.Document().At(3).bytes));
        };

        if (edit == "ctrl+down") {
            key(0, Qt::Key_Down, Qt::ControlModifier);
            QCOMPARE(editor.CurrentFrame(), 1u);
        } else if (edit == "ctrl+up") {
            key(2, Qt::Key_Up, Qt::ControlModifier);
            QCOMPARE(editor.CurrentFrame(), 1u);
        } else if (edit == "drag") {
            vt::FrameListModel& model = editor.Model();
            std::unique_ptr<QMimeData> mime(model.mimeData({model.index(2)}));
            QVERIFY(!model.dropMimeData(mime.get(), Qt::MoveAction, 0, 0, QModelIndex()));
        } else if (edit == "delete") {
            key(1, Qt::Key_Delete);
        } else if (edit == "delete two") {
            strip->selectionModel()->select(editor.Model().index(0),
                                            QItemSelectionModel::ClearAndSelect);
            strip->selectionModel()->select(editor.Model().index(2), QItemSelectionModel::Select);
            QTest::keyClick(&editor, Qt::Key_Delete);
        } else if (edit == "undo") {
            key(1, Qt::Key_Delete);
            key(0, Qt::Key_Down, Qt::ControlModifier);
            QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
            QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
        } else if (edit == "redo") {
            key(0, Qt::Key_Delete);
            editor.UndoStack().undo();
            QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        } else if (edit == "add pictures") {
            vt::FrameOptions options;
            options.fit = vt::FitMode::kContain;
            options.background = 0x336699;
            options.dither = vt::DitherMode::kOrdered;
            editor.SetPictureOptions(options);
            editor.ShowFrame(0);
            editor.AddFiles({vt::QtUserPort::ToPath(SamplePath(QStringLiteral("checker.png")))});
            QCOMPARE(editor.CurrentFrame(), 1u);
        } else if (edit == "add reel") {
            editor.ShowFrame(2);
            editor.AddFiles({vt::QtUserPort::ToPath(Path(QStringLiteral("other.vtl")))});
        } else if (edit == "drop") {
            vt::FrameListModel& model = editor.Model();
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(SamplePath(QStringLiteral("checker.png")))});
            QVERIFY(model.dropMimeData(&mime, Qt::CopyAction, 0, 0, QModelIndex()));
            QTRY_COMPARE(editor.FramesShown(), 4u);
        } else if (edit == "undo add") {
            addTwo();
            undoKey();
        } else if (edit == "one frame") {
            addTwo();
            panel("Contain", "Diffusion", QStringLiteral("202020"), 0);
        } else if (edit == "all frames") {
            addTwo();
            panel("Cover", "Ordered", QStringLiteral("000000"), 1);
        } else if (edit == "undo settings") {
            addTwo();
            panel("Contain", "Diffusion", QStringLiteral("202020"), 0);
            undoKey();
        }

        // Undone to where it was read, the reel has no unsaved changes.
        QCOMPARE(editor.isWindowModified(), edit != "none" && edit != "undo" && edit != "undo add");
        const QString out = Path(QStringLiteral("edited.vtl"));
        QFile::remove(out);
        QVERIFY(editor.SaveTo(vt::QtUserPort::ToPath(out)));
        QVERIFY(!editor.isWindowModified());
        const QByteArray written = ReadFile(out);
        const QByteArray want = Expected(expected);
        QCOMPARE(written.size(), want.size());
        QVERIFY(written == want);
        if (edit == "none") QVERIFY(written == ReadFile(base));
    }

    // A folder added (with Add Pictures..., or dropped) stands for its
    // pictures and reels in natural name order, as in the main dialog; its
    // other files are left out and told once, after the frames are in.
    void addedFolderGivesItsPicturesInNaturalOrder() {
        const QString folder = Path(QStringLiteral("added"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
        QVERIFY(QFile::copy(SamplePath(QStringLiteral("checker.png")),
                            folder + QStringLiteral("/img10.png")));
        QVERIFY(QFile::copy(SamplePath(QStringLiteral("shapes.bmp")),
                            folder + QStringLiteral("/img2.bmp")));
        QVERIFY(
            QFile::copy(Path(QStringLiteral("other.vtl")), folder + QStringLiteral("/img3.vtl")));
        WriteFile(folder + QStringLiteral("/notes.txt"), "not a picture");
        WriteFile(folder + QStringLiteral("/readme"), "no picture either");
        QVERIFY(QFile::copy(SamplePath(QStringLiteral("sunset.jpg")),
                            folder + QStringLiteral("/inner/img1.jpg")));

        CReelViewer editor(vt::QtUserPort::ToPath(Path(QStringLiteral("base.vtl"))));
        editor.SetPictureOptions(vt::FrameOptions{});
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.ShowFrame(0);
        QList<BoxSeen> boxes;
        {
            ModalDriver driver({RecordBox(boxes, QMessageBox::Ok)});
            editor.AddFiles({vt::QtUserPort::ToPath(folder)});
            QTRY_VERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
            QCOMPARE(driver.Unexpected(), 0);
        }
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].caption, QStringLiteral("Add Pictures"));
        QCOMPARE(boxes[0].text, QStringLiteral("2 files skipped: not pictures"));
        QCOMPARE(boxes[0].owner, &editor);
        // After the first frame: img2.bmp, img3.vtl's two frames, img10.png;
        // the folder within is not read.
        QCOMPARE(editor.FramesShown(), 7u);
        const QString out = Path(QStringLiteral("folder.vtl"));
        QFile::remove(out);
        QVERIFY(editor.SaveTo(vt::QtUserPort::ToPath(out)));
        QVERIFY(ReadFile(out) ==
                Expected({QStringLiteral("sunset.jpg"), QStringLiteral("shapes.bmp"),
                          QStringLiteral("checker.png"), QStringLiteral("shapes.bmp"),
                          QStringLiteral("checker.png"), QStringLiteral("shapes.bmp"),
                          QStringLiteral("checker.png")}));
    }

    // Save writes the reel over its own file without asking; closing with
    // unsaved changes asks, and Cancel keeps the window and the file.
    void closingAsksAboutChanges() {
        const QString reel = Path(QStringLiteral("close.vtl"));
        QFile::remove(reel);
        QVERIFY(QFile::copy(Path(QStringLiteral("base.vtl")), reel));
        CReelViewer editor(vt::QtUserPort::ToPath(reel));
        editor.show();
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        QVERIFY(!editor.isWindowModified());
        QVERIFY(editor.windowTitle().startsWith(QStringLiteral("close.vtl[*]")));
        editor.ShowFrame(0);
        QTest::keyClick(&editor, Qt::Key_Delete);
        QVERIFY(editor.isWindowModified());

        QList<BoxSeen> boxes;
        {
            ModalDriver driver({RecordBox(boxes, QMessageBox::Cancel)});
            QTest::keyClick(&editor, Qt::Key_Escape);
            QTRY_VERIFY(driver.AllStepsRan());
            QVERIFY(editor.isVisible());
            QCOMPARE(driver.Unexpected(), 0);
        }
        QVERIFY(ReadFile(reel) == ReadFile(Path(QStringLiteral("base.vtl"))));
        {
            // Save from the question: no further question for its own file.
            ModalDriver driver({RecordBox(boxes, QMessageBox::Save)});
            QTest::keyClick(&editor, Qt::Key_Escape);
            QTRY_VERIFY(driver.AllStepsRan());
            QTRY_VERIFY(!editor.isVisible());
            QCOMPARE(driver.Unexpected(), 0);
        }
        QVERIFY(ReadFile(reel) ==
                Expected({QStringLiteral("shapes.bmp"), QStringLiteral("checker.png")}));
        QCOMPARE(boxes.size(), 2);
        for (const BoxSeen& box : boxes) {
            QCOMPARE(box.caption, QStringLiteral("Unsaved Changes"));
            QVERIFY(box.text.contains(QStringLiteral("close.vtl")));
            QCOMPARE(box.owner, &editor);
        }
    }

    // The order a move gives: the rows moved stand together, in their order,
    // before the frame that was at `before`.
    void moveOrder_data() {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<int>("before");
        QTest::addColumn<QList<int>>("order");  // empty: refused
        QTest::newRow("one row later") << QList<int>{0} << 2 << QList<int>{1, 0, 2, 3, 4};
        QTest::newRow("one row to the end") << QList<int>{1} << 5 << QList<int>{0, 2, 3, 4, 1};
        QTest::newRow("one row to the start") << QList<int>{3} << 0 << QList<int>{3, 0, 1, 2, 4};
        QTest::newRow("rows apart, given backwards")
            << QList<int>{4, 1} << 3 << QList<int>{0, 2, 1, 4, 3};
        QTest::newRow("before a moved row") << QList<int>{1, 2} << 2 << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("row out of range") << QList<int>{5} << 0 << QList<int>{};
        QTest::newRow("past the end") << QList<int>{0} << 6 << QList<int>{};
    }
    void moveOrder() {
        QFETCH(QList<int>, rows);
        QFETCH(int, before);
        QFETCH(QList<int>, order);
        std::vector<size_t> moved(rows.begin(), rows.end());
        const std::optional<std::vector<size_t>> got = vt::MoveOrder(5, moved, size_t(before));
        QCOMPARE(got.has_value(), !order.isEmpty());
        if (!got) return;
        QCOMPARE(QList<int>(got->begin(), got->end()), order);
        vt::ReelDocument document;
        std::vector<vt::EditorFrame> frames;
        for (int k = 0; k < 5; ++k) frames.push_back(vt::MakeEditorFrame({uint8_t(k)}));
        document.Assign(frames);
        QVERIFY(document.Reorder(*got));
        QVERIFY(document.Reorder(vt::InverseOrder(*got)));
        for (int k = 0; k < 5; ++k) QCOMPARE(document.At(size_t(k)).id, frames[size_t(k)].id);
    }

    // Save As over another reel asks first; "No" leaves it as it was.
    void saveAsAsksBeforeReplacing() {
        const QString other = Path(QStringLiteral("replace-me.vtl"));
        QFile::remove(other);
        QVERIFY(QFile::copy(Path(QStringLiteral("other.vtl")), other));
        const QByteArray before = ReadFile(other);
        CReelViewer editor(vt::QtUserPort::ToPath(Path(QStringLiteral("base.vtl"))));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        for (auto [answer, written] :
             {std::pair{QMessageBox::No, false}, std::pair{QMessageBox::Yes, true}}) {
            QList<BoxSeen> boxes;
            ModalDriver driver({RecordBox(boxes, answer)});
            QCOMPARE(editor.SaveTo(vt::QtUserPort::ToPath(other)), written);
            QTRY_VERIFY(driver.AllStepsRan());
            QCOMPARE(driver.Unexpected(), 0);
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].caption, QStringLiteral("Confirm Save As"));
            QVERIFY(ReadFile(other) ==
                    (written ? ReadFile(Path(QStringLiteral("base.vtl"))) : before));
        }
        QCOMPARE(editor.Path(), vt::QtUserPort::ToPath(other));
        editor.close();
    }

    // A reel of many frames opens without making every thumbnail; the pixel
    // zoom names the RGB565 value the reel holds under the cursor.
    void thumbnailsOnDemandAndPixelZoom() {
        const int count = 400;
        QByteArray bytes = Header(count);
        QByteArray frame(kFrameBytes, 0);
        for (int k = 0; k < count; ++k) {
            frame[0] = char(k & 0xFF);  // pixel (0, 0) differs in each frame
            frame[2 * (480 * 10 + 20)] = char(0x34);
            frame[2 * (480 * 10 + 20) + 1] = char(0x12);
            bytes += frame;
        }
        const QString reel = Path(QStringLiteral("many.vtl"));
        QFile f(reel);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        CReelViewer editor(vt::QtUserPort::ToPath(reel));
        // Every frame is there at once; none is held in memory: they are read
        // from the file when they are shown or written.
        QCOMPARE(editor.FramesShown(), quint32(count));
        QCOMPARE(editor.Document().HeldFrames(), size_t{0});
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTest::qWait(50);
        QVERIFY2(editor.Model().CachedThumbnails() < count / 4,
                 qPrintable(QString::number(editor.Model().CachedThumbnails())));

        auto* picture = editor.findChild<QLabel*>(QStringLiteral("frame"));
        auto* value = editor.findChild<QLabel*>(QStringLiteral("pixelValue"));
        QVERIFY(picture && value);
        const QPoint origin = picture->contentsRect().topLeft();
        QTest::mouseMove(picture, origin + QPoint(20, 10));
        QTRY_VERIFY2(value->text().contains(QStringLiteral("x 20, y 10")),
                     qPrintable(value->text()));
        QVERIFY(value->text().contains(QStringLiteral("0x1234")));
        editor.SetZoom(2);
        QTest::mouseMove(picture, origin + QPoint(41, 21));
        QTRY_VERIFY(value->text().contains(QStringLiteral("x 20, y 10")));
        // Unchanged, the reel is saved as it was.
        QVERIFY(editor.SaveTo(vt::QtUserPort::ToPath(Path(QStringLiteral("many-saved.vtl")))));
        QVERIFY(ReadFile(Path(QStringLiteral("many-saved.vtl"))) == bytes);
        editor.close();
    }

    // A reel whose frames are told apart by their first pixel.
    QByteArray NumberedReel(int count) {
        QByteArray bytes = Header(quint32(count));
        QByteArray frame(kFrameBytes, 0);
        for (int k = 0; k < count; ++k) {
            frame[0] = char(k & 0xFF);
            frame[1] = char(k >> 8);
            bytes += frame;
        }
        return bytes;
    }
    static int ShownNumber(const CReelViewer& editor) {
        const QRgb c = editor.FrameImage().pixel(0, 0);
        // Widened RGB565: the low byte's bits are green (low 3) and blue.
        return editor.FrameImage().isNull() ? -1
                                            : int(qBlue(c) >> 3) | (int(qGreen(c) >> 2) & 7) << 5;
    }

    // Saved onto the file it is read from, the reel is written through a
    // temporary file and a rename: the frames come from the file as read
    // until the new one is complete, and from the new one afterwards; the
    // frames made here are let go once they are in the file.
    void saveOntoTheFileBeingRead() {
        const QString reel = Path(QStringLiteral("own.vtl"));
        const QByteArray bytes = NumberedReel(40);
        WriteFile(reel, bytes);
        CReelViewer editor(vt::QtUserPort::ToPath(reel));
        editor.SetPictureOptions(vt::FrameOptions{});
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.ShowFrame(0);
        QTest::keyClick(&editor, Qt::Key_Delete);
        editor.ShowFrame(38);
        editor.AddFiles({vt::QtUserPort::ToPath(SamplePath(QStringLiteral("checker.png")))});
        QCOMPARE(editor.FramesShown(), 40u);
        QCOMPARE(editor.Document().HeldFrames(), size_t{1});
        QVERIFY(editor.Save());
        const QByteArray want =
            Header(40) + bytes.mid(12 + kFrameBytes) + Frames(QStringLiteral("checker.png"));
        QVERIFY(ReadFile(reel) == want);
        QCOMPARE(editor.Document().HeldFrames(), size_t{0});
        QVERIFY(!editor.isWindowModified());
        for (int row : {0, 20, 38}) {
            editor.ShowFrame(row);
            QCOMPARE(ShownNumber(editor), row + 1);
        }
        // Saved again, unchanged, the file stays byte for byte the same.
        QVERIFY(editor.Save());
        QVERIFY(ReadFile(reel) == want);
        QVERIFY(editor.Notice().isEmpty());
    }

    // A reel rewritten by another run while it is open is noticed and told;
    // Save then asks first: Cancel and Save As leave the other run's reel,
    // Overwrite writes the editor's.
    void changedOnDiskIsToldAndAsked() {
        const QString reel = Path(QStringLiteral("shared.vtl"));
        QFile::remove(reel);
        QVERIFY(QFile::copy(Path(QStringLiteral("base.vtl")), reel));
        CReelViewer editor(vt::QtUserPort::ToPath(reel));
        QSignalSpy noticed(&editor, &CReelViewer::FileNoticeShown);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QVERIFY(editor.Notice().isEmpty());
        editor.ShowFrame(0);
        QTest::keyClick(&editor, Qt::Key_Delete);

        // Another run writes its reel as the command line does: a new file
        // renamed over the name.
        const QByteArray other = ReadFile(Path(QStringLiteral("other.vtl")));
        QVERIFY(!CliReel({QStringLiteral("checker.png"), QStringLiteral("shapes.bmp")}, {}, reel)
                     .isEmpty());
        QVERIFY(ReadFile(reel) == other);
        QTRY_VERIFY(noticed.count() > 0);
        QVERIFY2(editor.Notice().contains(QStringLiteral("changed on disk")),
                 qPrintable(editor.Notice()));
        // What was read is still what is shown.
        QCOMPARE(editor.FramesShown(), 2u);

        for (QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::Save}) {
            QList<BoxSeen> boxes;
            ModalDriver driver({RecordBox(boxes, answer)});
            QVERIFY(!editor.SaveTo(vt::QtUserPort::ToPath(reel)));
            QTRY_VERIFY(driver.AllStepsRan());
            QCOMPARE(driver.Unexpected(), 0);
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].caption, QStringLiteral("Changed on Disk"));
            QVERIFY(boxes[0].text.contains(QStringLiteral("shared.vtl")));
            QVERIFY(ReadFile(reel) == other);
            QVERIFY(editor.isWindowModified());
        }
        {
            QList<BoxSeen> boxes;
            ModalDriver driver({RecordBox(boxes, QMessageBox::Yes)});
            QVERIFY(editor.Save());
            QTRY_VERIFY(driver.AllStepsRan());
            QCOMPARE(driver.Unexpected(), 0);
        }
        QVERIFY(ReadFile(reel) ==
                Expected({QStringLiteral("shapes.bmp"), QStringLiteral("checker.png")}));
        QVERIFY(editor.Notice().isEmpty());
        // Its own save is no change from elsewhere: the next Save asks nothing.
        editor.ShowFrame(0);
        editor.RemoveSelected();
        QVERIFY(editor.Save());
        QCOMPARE(editor.FramesShown(), 1u);
        QVERIFY(editor.Notice().isEmpty());
    }

    // A reel cut short on disk while it is open: the frames past the new end
    // are told, not crashed on, and no save is made of a reel that lost them.
    void reelCutShortWhileOpen() {
        const QString reel = Path(QStringLiteral("cut.vtl"));
        WriteFile(reel, NumberedReel(30));
        CReelViewer editor(vt::QtUserPort::ToPath(reel));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        {
            QFile f(reel);
            QVERIFY(f.resize(12 + 10 * kFrameBytes + 100));
        }
        editor.ShowFrame(5);
        QCOMPARE(ShownNumber(editor), 5);
        editor.ShowFrame(20);
        QVERIFY(editor.FrameImage().isNull());
        QVERIFY2(editor.Notice().contains(QStringLiteral("cut short")),
                 qPrintable(editor.Notice()));
        const QString copy = Path(QStringLiteral("cut-copy.vtl"));
        QFile::remove(copy);
        QList<BoxSeen> boxes;
        {
            ModalDriver driver({RecordBox(boxes, QMessageBox::Ok)});
            QVERIFY(!editor.SaveTo(vt::QtUserPort::ToPath(copy)));
            QTRY_VERIFY(driver.AllStepsRan());
            QCOMPARE(driver.Unexpected(), 0);
        }
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].caption, QStringLiteral("Save Error"));
        QVERIFY2(boxes[0].text.contains(QStringLiteral("Frame 11 can no longer be read")),
                 qPrintable(boxes[0].text));
        QVERIFY(!QFile::exists(copy));
        // Thumbnails of the lost frames are empty, not a crash.
        QVERIFY(editor.Model().Thumbnail(25).isNull());
        QVERIFY(!editor.Model().Thumbnail(2).isNull());
    }

    // Play shows the frames in order at the rate chosen and stops at the
    // last; with Loop it starts again from the first until stopped (Space).
    // The rate is remembered for the next editor.
    void playback() {
        const QString reel = Path(QStringLiteral("play.vtl"));
        WriteFile(reel, NumberedReel(5));
        {
            CReelViewer editor(vt::QtUserPort::ToPath(reel));
            editor.show();
            QVERIFY(QTest::qWaitForWindowActive(&editor));
            auto* rate = editor.findChild<QSpinBox*>(QStringLiteral("playbackRate"));
            auto* loop = editor.findChild<QCheckBox*>(QStringLiteral("loop"));
            auto* play = editor.findChild<QPushButton*>(QStringLiteral("play"));
            QVERIFY(rate && loop && play);
            rate->setValue(50);
            loop->setChecked(false);
            QSignalSpy stepped(&editor, &CReelViewer::PlaybackStepped);
            QSignalSpy stopped(&editor, &CReelViewer::PlaybackStopped);
            editor.ShowFrame(1);
            play->click();
            QVERIFY(editor.Playing());
            QTRY_COMPARE(stopped.count(), 1);
            QVERIFY(!editor.Playing());
            QList<int> rows;
            for (const QList<QVariant>& s : stepped) rows << s[0].toInt();
            QCOMPARE(rows, (QList<int>{2, 3, 4}));
            QCOMPARE(ShownNumber(editor), 4);

            // From the last frame, Play starts at the first; looping goes on.
            stepped.clear();
            loop->setChecked(true);
            QTest::keyClick(&editor, Qt::Key_Space);
            QVERIFY(editor.Playing());
            QTRY_VERIFY(stepped.count() >= 7);
            QTest::keyClick(&editor, Qt::Key_Space);
            QVERIFY(!editor.Playing());
            rows.clear();
            for (int i = 0; i < 7; ++i) rows << stepped[i][0].toInt();
            QCOMPARE(rows, (QList<int>{1, 2, 3, 4, 0, 1, 2}));
        }
        CReelViewer again(vt::QtUserPort::ToPath(reel));
        QCOMPARE(again.findChild<QSpinBox*>(QStringLiteral("playbackRate"))->value(), 50);
        QVERIFY(again.findChild<QCheckBox*>(QStringLiteral("loop"))->isChecked());
    }

    // "All from pictures" gives every frame made from a picture the one
    // setting that changed, each keeping its own others, in one undo step.
    void allFromPicturesChangesOnlyThatSetting() {
        CReelViewer editor(vt::QtUserPort::ToPath(Path(QStringLiteral("base.vtl"))));
        editor.SetPictureOptions(vt::FrameOptions{});
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.ShowFrame(2);
        editor.AddFiles({vt::QtUserPort::ToPath(SamplePath(QStringLiteral("sunset.jpg"))),
                         vt::QtUserPort::ToPath(SamplePath(QStringLiteral("shapes.bmp")))});
        auto* fitBox = editor.findChild<QComboBox*>(QStringLiteral("fit"));
        auto* ditherBox = editor.findChild<QComboBox*>(QStringLiteral("dither"));
        auto* backgroundEdit = editor.findChild<QLineEdit*>(QStringLiteral("background"));
        auto* apply = editor.findChild<QComboBox*>(QStringLiteral("applyTo"));
        QVERIFY(fitBox && ditherBox && backgroundEdit && apply);
        // Each frame gets a setting of its own.
        apply->setCurrentIndex(0);
        editor.ShowFrame(3);
        backgroundEdit->setText(QStringLiteral("202020"));
        emit backgroundEdit->editingFinished();
        QTRY_VERIFY(!editor.PreviewPending());
        editor.ShowFrame(4);
        ditherBox->setCurrentText(QStringLiteral("Diffusion"));
        QTRY_VERIFY(!editor.PreviewPending());
        const int steps = editor.UndoStack().count();
        // Then the fit of all of them.
        apply->setCurrentIndex(1);
        editor.ShowFrame(3);
        fitBox->setCurrentText(QStringLiteral("Contain"));
        QTRY_VERIFY(!editor.PreviewPending());
        QCOMPARE(editor.UndoStack().count(), steps + 1);
        const QString s = QStringLiteral("sunset.jpg"), h = QStringLiteral("shapes.bmp"),
                      c = QStringLiteral("checker.png");
        const QString out = Path(QStringLiteral("all-one.vtl"));
        QVERIFY(editor.SaveTo(vt::QtUserPort::ToPath(out)));
        QVERIFY(ReadFile(out) == Expected({s, h, c, s + "|--fit contain --background 202020",
                                           h + "|--fit contain --dither diffusion"}));
        editor.UndoStack().undo();
        QVERIFY(editor.SaveTo(vt::QtUserPort::ToPath(out)));
        QVERIFY(ReadFile(out) ==
                Expected({s, h, c, s + "|--background 202020", h + "|--dither diffusion"}));
    }

    // Frames made again are made by one pass of the road for each picture
    // and choice: an animation's (or a video's) frames are decoded once for
    // all of them, not once a frame.
    void framesOfOnePictureAreMadeInOnePass() {
        const QString gif = QStringLiteral(VT_FIXTURE_DIR "/gif/anim.gif");
        if (!QFile::exists(gif)) QSKIP("no animated fixture");
        vt::FrameOptions options;
        options.frames = vt::FrameSelection::kAll;
        vt::RecordingPort port;
        vt::StreamOptions stream;
        stream.frame = options;
        vt::ConvertedFrames converted =
            vt::ConvertToFrames({vt::QtUserPort::ToPath(gif)}, stream, port);
        QVERIFY(converted.frames.size() >= 2);
        std::vector<vt::EditorFrame> again;
        for (const vt::EditorFrame& f : converted.frames) {
            vt::EditorFrame changed = f;
            changed.source->options.fit = vt::FitMode::kContain;
            again.push_back(changed);
        }
        std::vector<size_t> told;
        const std::vector<vt::EditorFrame> made =
            vt::RenderFrames(again, port, {}, [&](size_t done) { told.push_back(done); });
        QCOMPARE(told, std::vector<size_t>{again.size()});
        QCOMPARE(made.size(), again.size());
        const QByteArray cli = CliReel({QStringLiteral("../tests/fixtures/gif/anim.gif")},
                                       {QStringLiteral("--frames"), QStringLiteral("all"),
                                        QStringLiteral("--fit"), QStringLiteral("contain")},
                                       Path(QStringLiteral("anim.vtl")));
        QCOMPARE(cli.size(), 12 + qint64(made.size()) * kFrameBytes);
        for (size_t k = 0; k < made.size(); ++k) {
            QCOMPARE(made[k].id, again[k].id);
            QVERIFY(QByteArray(reinterpret_cast<const char*>(made[k].bytes->data()),
                               qsizetype(made[k].bytes->size())) ==
                    cli.mid(12 + qsizetype(k) * kFrameBytes, kFrameBytes));
        }
    }
};

QTEST_MAIN(ReelEditorTest)
#include "ReelEditorTest.moc"
