// The reel viewer: frames as the display shows them, stepping by button,
// slider and arrow keys, the doubled size, the file's state for intact and
// damaged reels, and the ways it opens from the main dialog.
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>
#include <vector>

#include "ModalDriver.h"
#include "app/CReelViewer.h"
#include "app/CVantoreelDlg.h"
#include "app/QtUserPort.h"

using vt::CReelViewer;

namespace {

// One display frame is 480 x 272 pixels at two bytes each, 261,120 bytes. The reel lengths built
// and cut below are 12 header bytes plus multiples of this.
constexpr int kFrameBytes = 480 * 272 * 2;

// Writes each value least significant byte first, so 12 becomes 0C 00 00 00. Nothing is checked
// against the frames that follow, which lets the damaged cases pass a false signature or count.
QByteArray Header(quint32 headerSize, quint32 signature, quint32 count) {
    QByteArray bytes;
    for (quint32 v : {headerSize, signature, count}) {
        for (int i = 0; i < 4; ++i) bytes.append(char((v >> (8 * i)) & 0xFF));
    }
    return bytes;
}

// Frame k: every pixel the RGB565 value kColours[k], except the top left
// pixel, which is white.
constexpr quint16 kColours[] = {0xF800, 0x07E0, 0x001F, 0x8410};

// k indexes kColours unchecked, so it must be 0 to 3. Pixels are stored low byte first: 0xF800
// becomes 00 F8.
QByteArray Frame(int k) {
    QByteArray bytes(kFrameBytes, 0);
    for (int i = 0; i < kFrameBytes; i += 2) {
        bytes[i] = char(kColours[k] & 0xFF);
        bytes[i + 1] = char(kColours[k] >> 8);
    }
    // The single white pixel marks the top left corner, which shows whether a picture is the right
    // way round and whether scaling blends neighbours.
    bytes[0] = char(0xFF);
    bytes[1] = char(0xFF);
    return bytes;
}

// Takes at most 4 frames, since each k goes straight to Frame; longer reels have to repeat colours
// themselves.
QByteArray Reel(int frames) {
    QByteArray bytes = Header(12, 0x31346790, quint32(frames));
    for (int k = 0; k < frames; ++k) bytes += Frame(k);
    return bytes;
}

// RGB565 widened to 8 bits a channel by bit replication.
QRgb Widened(quint16 v) {
    // The top bits of a channel refill its empty low bits, so full scale stays full: 31 gives 248
    // | 7 = 255. For 0x8410 the parts are 16, 32 and 16, which widen to 132, 130 and 132.
    const int r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
    return qRgb((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
}

// A missing label gives an empty string, so the caller's text check fails instead of following a
// null pointer.
QString StateText(QWidget& viewer) {
    auto* state = viewer.findChild<QLabel*>(QStringLiteral("state"));
    return state ? state->text() : QString();
}

}  // namespace

class ReelViewerTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Returns an empty path if the file can't be opened or is written short. The QFile closes on
    // return, so the bytes are on disk before a viewer opens the path. A name used again replaces
    // the earlier file, as the rows of damagedReels do.
    std::filesystem::path Write(const QString& name, const QByteArray& bytes) {
        QFile f(dir_.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
        return vt::QtUserPort::ToPath(f.fileName());
    }

  private slots:
    // Qt Test calls this after each test function and each data row. Waiting for modal windows to
    // go keeps one test's dialog from taking the next one's input.
    void cleanup() { QTRY_VERIFY(QApplication::activeModalWidget() == nullptr); }

    // Frames shown as the display shows them; buttons, slider and arrows step
    // through them and stop at the ends; the doubled size doubles pixels.
    void intactReelStepsThroughFrames() {
        CReelViewer viewer(Write("good.vtl", Reel(4)));
        viewer.show();
        QVERIFY(QTest::qWaitForWindowActive(&viewer));
        QVERIFY(!viewer.IsDamaged());
        QCOMPARE(viewer.FramesShown(), 4u);
        QVERIFY(StateText(viewer).contains(QStringLiteral("size agrees")));
        QVERIFY(StateText(viewer).contains(QStringLiteral("4 frames")));

        auto* number = viewer.findChild<QLabel*>(QStringLiteral("frameNumber"));
        auto* next = viewer.findChild<QPushButton*>(QStringLiteral("next"));
        auto* previous = viewer.findChild<QPushButton*>(QStringLiteral("previous"));
        auto* slider = viewer.findChild<QSlider*>(QStringLiteral("frameSlider"));
        auto* twice = viewer.findChild<QCheckBox*>(QStringLiteral("doubleSize"));
        auto* picture = viewer.findChild<QLabel*>(QStringLiteral("frame"));
        // The controls are found by object name, so renaming one in the viewer fails here, before
        // any pointer is used.
        QVERIFY(number && next && previous && slider && twice && picture);
        for (QWidget* w : std::initializer_list<QWidget*>{next, previous, slider, twice}) {
            QVERIFY(!w->accessibleName().isEmpty());
            QVERIFY(w->focusPolicy() & Qt::TabFocus);
        }

        // k counts from 0 while the label counts from 1. Label, image and slider are checked
        // together so that no way of stepping can leave one of them behind. A failing QCOMPARE
        // leaves only the lambda; the steps after it still run, with the failure recorded.
        auto expectFrame = [&](int k) {
            QCOMPARE(int(viewer.CurrentFrame()), k);
            QCOMPARE(number->text(), QStringLiteral("Frame %1 of 4").arg(k + 1));
            QCOMPARE(viewer.FrameImage().size(), QSize(480, 272));
            QCOMPARE(viewer.FrameImage().pixel(0, 0), qRgb(255, 255, 255));
            // This point is far from the white corner, so its colour alone tells which frame is
            // shown.
            QCOMPARE(viewer.FrameImage().pixel(200, 100), Widened(kColours[k]));
            QCOMPARE(slider->value(), k);
        };
        expectFrame(0);
        next->click();
        expectFrame(1);
        QTest::keyClick(&viewer, Qt::Key_Right);
        expectFrame(2);
        QTest::keyClick(next, Qt::Key_Right);  // also with the focus on a button
        expectFrame(3);
        QTest::keyClick(&viewer, Qt::Key_Right);  // stays at the end
        expectFrame(3);
        QTest::keyClick(&viewer, Qt::Key_Left);
        expectFrame(2);
        // setValue emits valueChanged just as dragging does, so this tests the slider driving the
        // viewer, not only following it.
        slider->setValue(0);
        expectFrame(0);
        previous->click();  // stays at the start
        expectFrame(0);

        QCOMPARE(picture->pixmap().size(), QSize(480, 272));
        twice->click();
        QCOMPARE(viewer.Zoom(), 2);
        const QImage doubled = picture->pixmap().toImage();
        QCOMPARE(doubled.size(), QSize(960, 544));
        // Pixels are repeated, not smoothed: the white corner is 2 x 2.
        QCOMPARE(doubled.pixel(1, 1), qRgb(255, 255, 255));
        // Pixel (2, 2) comes from source pixel (1, 1), the first one diagonally off the corner. It
        // must be frame 0's pure colour; smoothing would mix white into it.
        QCOMPARE(doubled.pixel(2, 2), Widened(kColours[0]));
        twice->click();
        QCOMPARE(picture->pixmap().size(), QSize(480, 272));

        QTest::keyClick(&viewer, Qt::Key_Escape);
        QVERIFY(!viewer.isVisible());
    }

    // The window keeps the size it is given: a new one fits a 1366 x 768
    // screen, and neither selecting a frame (one read from the reel, one made
    // from a picture, which shows its original beside it) nor "Double size"
    // resizes it: the doubled frame scrolls inside it. A second editor opens
    // offset from the first.
    void windowKeepsItsSize() {
        CReelViewer viewer(Write("screen.vtl", Reel(2)));
        viewer.SetPictureOptions(vt::FrameOptions{});
        viewer.show();
        QVERIFY(QTest::qWaitForWindowActive(&viewer));
        QVERIFY2(viewer.width() <= 1366 && viewer.height() <= 768 - 40,
                 qPrintable(QStringLiteral("%1x%2").arg(viewer.width()).arg(viewer.height())));
        // frameGeometry includes the title bar and borders, which width() and height() leave out,
        // so the whole window has to lie on the screen.
        const QRect available = viewer.screen()->availableGeometry();
        QVERIFY(available.contains(viewer.frameGeometry()));
        const QSize size = viewer.size();
        auto* twice = viewer.findChild<QCheckBox*>(QStringLiteral("doubleSize"));
        auto* picture = viewer.findChild<QLabel*>(QStringLiteral("frame"));
        auto* area = viewer.findChild<QScrollArea*>(QStringLiteral("frameArea"));
        QVERIFY(twice && picture && area);

        // The picture goes after the two reel frames and becomes row 2. The frame count is checked
        // at once, but the original image is waited for.
        viewer.AddFiles({vt::QtUserPort::ToPath(QStringLiteral(VT_SAMPLE_DIR "/sunset.jpg"))});
        QCOMPARE(viewer.FramesShown(), 3u);
        QTRY_VERIFY(!viewer.OriginalImage().isNull());
        QCOMPARE(viewer.size(), size);
        // Rows 0 and 1 come from the reel and row 2 from the picture; going back to 0 also covers
        // leaving the picture. Events are processed before each comparison so that a pending
        // layout change would show up in the size.
        for (int row : {0, 1, 2, 0}) {
            viewer.ShowFrame(row);
            QCoreApplication::processEvents();
            QCOMPARE(viewer.size(), size);
        }
        twice->click();
        QCOMPARE(picture->pixmap().size(), QSize(960, 544));
        QCoreApplication::processEvents();
        QCOMPARE(viewer.size(), size);
        // A maximum above 0 means the content is larger than the viewport. Either direction will
        // do, as the window may be large enough for the doubled frame one way.
        QTRY_VERIFY(area->horizontalScrollBar()->maximum() > 0 ||
                    area->verticalScrollBar()->maximum() > 0);
        twice->click();
        QCOMPARE(picture->pixmap().size(), QSize(480, 272));
        QCoreApplication::processEvents();
        QCOMPARE(viewer.size(), size);

        CReelViewer second(Write("screen2.vtl", Reel(1)));
        // Placed exactly on the first window before it is shown, so a differing position
        // afterwards means the second one was moved aside.
        second.move(viewer.pos());
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        QVERIFY(second.pos() != viewer.pos());
    }

    // The controls beside the frame number stay put while the number grows a
    // digit (frame 9 to 10 of 12), stepping or playing.
    void controlsStayPutAsTheNumberGrows() {
        QByteArray bytes = Header(12, 0x31346790, 12);
        // Only four colours exist, so they repeat: frame 4 looks like frame 0. The header's count
        // of 12 matches, which keeps the reel intact.
        for (int k = 0; k < 12; ++k) bytes += Frame(k % 4);
        CReelViewer viewer(Write("twelve.vtl", bytes));
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        auto* next = viewer.findChild<QPushButton*>(QStringLiteral("next"));
        auto* slider = viewer.findChild<QSlider*>(QStringLiteral("frameSlider"));
        auto* play = viewer.findChild<QPushButton*>(QStringLiteral("play"));
        QVERIFY(next && slider && play);
        // Lets the layout settle before the reference positions are taken.
        QCoreApplication::processEvents();
        const QRect nextAt = next->geometry();
        const QRect sliderAt = slider->geometry();
        const QRect playAt = play->geometry();
        // Rows count from 0: 8 and 9 show as 9 and 10, where the digit is added, 11 is the last
        // frame, and 0 returns to a single digit.
        for (int k : {8, 9, 11, 0}) {
            viewer.ShowFrame(k);
            QCoreApplication::processEvents();
            QCOMPARE(next->geometry(), nextAt);
            QCOMPARE(slider->geometry(), sliderAt);
            QCOMPARE(play->geometry(), playAt);
        }
    }

    // Damaged reels are shown as damaged, with the frames they hold whole.
    void damagedReels_data() {
        // damagedReels fetches these columns by name and type, so both functions must change
        // together.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("says");
        const QByteArray good = Reel(3);
        // The file holds the header, one whole frame and 1000 bytes of the second, so only one
        // frame counts as shown.
        QTest::newRow("cut in the second frame")
            << good.left(12 + kFrameBytes + 1000) << 1 << "file shorter than its frame count says";
        QTest::newRow("cut in the header")
            << good.left(5) << 0 << "shorter than its 12-byte header";
        QTest::newRow("empty file") << QByteArray() << 0 << "shorter than its 12-byte header";
        // mid(12) drops the good header and keeps the three frames. They are still expected to be
        // shown despite the signature.
        QTest::newRow("wrong signature")
            << Header(12, 0x12345678, 3) + good.mid(12) << 3 << "wrong signature";
        // The size this count claims, 4,294,967,295 x 261,120 bytes, is far beyond 32 bits. The
        // frames shown must follow from what the file holds, which is three.
        QTest::newRow("count far too large") << Header(12, 0x31346790, 0xFFFFFFFF) + good.mid(12)
                                             << 3 << "file shorter than its frame count says";
        QTest::newRow("bytes past the last frame")
            << good + QByteArray(7, 'x') << 3 << "file longer than its frame count says";
    }
    void damagedReels() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, shown);
        QFETCH(QString, says);
        CReelViewer viewer(Write("damaged.vtl", bytes));
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        QVERIFY(viewer.IsDamaged());
        QCOMPARE(int(viewer.FramesShown()), shown);
        QVERIFY2(StateText(viewer).contains(QStringLiteral("DAMAGED: ") + says),
                 qPrintable(StateText(viewer)));
        // Two cases are exempt: a file under 12 bytes has no complete header to compare with, and
        // the wrong signature row has exactly the length its count of 3 calls for.
        QVERIFY(StateText(viewer).contains(QStringLiteral("size does not agree")) ||
                bytes.size() < 12 || says == QStringLiteral("wrong signature"));
        // Stepping past the whole frames is harmless.
        for (int i = 0; i < 5; ++i) QTest::keyClick(&viewer, Qt::Key_Right);
        // With three frames the last index is 2, which five key presses overrun. With none the
        // index stays 0, not -1, and the image is null.
        QCOMPARE(int(viewer.CurrentFrame()), std::max(shown - 1, 0));
        QCOMPARE(viewer.FrameImage().isNull(), shown == 0);
    }

    // No test writes none.vtl into the shared directory. The state is checked without showing the
    // window, so the constructor alone must set it.
    void missingReelIsNoCrash() {
        CReelViewer viewer(vt::QtUserPort::ToPath(dir_.filePath(QStringLiteral("none.vtl"))));
        QVERIFY(viewer.IsDamaged());
        QCOMPARE(viewer.FramesShown(), 0u);
        QVERIFY(StateText(viewer).startsWith(QStringLiteral("Can not open ")));
    }

    // "View Reel..." in the context menu: a file dialog, then the viewer in a
    // window of its own.
    void viewReelEntryOpensViewer() {
        Write("menu.vtl", Reel(2));
        vt::CVantoreelDlg dialog;
        // Qt's own file dialog is made of widgets that the test can fill in; a native one would be
        // out of its reach.
        dialog.Port().SetFileDialogOptions(QFileDialog::DontUseNativeDialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        bool chosen = false;
        int frames = -1;
        ModalDriver driver({[](QWidget* w) {
                                auto* menu = qobject_cast<QMenu*>(w);
                                // Anything but a menu is closed, so the test goes on to fail its
                                // checks instead of hanging on an open window.
                                if (!menu) return w->close(), void();
                                QAction* entry = nullptr;
                                for (QAction* a : menu->actions()) {
                                    // The text is compared with its ampersand, which marks the
                                    // shortcut letter and is part of what text() returns.
                                    if (a->text() == QStringLiteral("View &Reel...")) entry = a;
                                }
                                menu->setActiveAction(entry);
                                QTest::keyClick(menu, Qt::Key_Return);
                            },
                            [this, &chosen](QWidget* w) {
                                chosen = AcceptFileDialog(w, dir_.path(), {"menu.vtl"});
                            }});
        // Shift+F10 asks for a context menu from the keyboard. It is sent to the QWindow, not the
        // widget, so it enters where real window key events do.
        QTest::keyClick(dialog.windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(driver.AllStepsRan());
        // The main dialog may itself be modal, so either answer is accepted; what matters is that
        // the menu and file dialog are gone.
        QTRY_VERIFY(QApplication::activeModalWidget() == &dialog ||
                    QApplication::activeModalWidget() == nullptr);
        QVERIFY(chosen);
        // The viewer may open only after the file dialog has closed, so this waits. It also guards
        // front() below, which needs a non-empty container.
        QTRY_COMPARE(dialog.Editors().size(), size_t{1});
        frames = int(dialog.Editors().front()->FramesShown());
        QCOMPARE(frames, 2);
        QCOMPARE(driver.Unexpected(), 0);
    }
};

QTEST_MAIN(ReelViewerTest)
#include "ReelViewerTest.moc"
