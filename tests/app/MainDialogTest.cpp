// The main dialog and the About box: captions, buttons, layout in dialog
// units, the context menu with the About entry, and the ways the dialog ends.
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "AppFixtures.h"
#include "ModalDriver.h"
#include "app/AppIcon.h"
#include "app/CAboutDlg.h"
#include "app/CReelViewer.h"
#include "app/CVantoreelApp.h"
#include "app/CVantoreelDlg.h"
#include "app/DialogUnits.h"

using vt::CAboutDlg;
using vt::CVantoreelDlg;
using vt::DialogUnits;

namespace {

vt::CVantoreelApp* gApp = nullptr;

// The lines `vantoreel --version` prints: name and version, copyright,
// licence.
QStringList VersionLines() {
    QProcess app;
    app.start(QStringLiteral(VT_APP_PATH), {QStringLiteral("--version")});
    if (!app.waitForFinished(20000)) return {QStringLiteral("<no answer>")};
    return QString::fromLocal8Bit(app.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
}

// The version as `vantoreel --version` prints it.
QString PrintedVersion() {
    const QString first = VersionLines().value(0);
    return first.startsWith(QStringLiteral("vantoreel ")) ? first.mid(10) : first;
}

QPushButton* Button(QWidget& dialog, const char* name) {
    return dialog.findChild<QPushButton*>(QString::fromLatin1(name));
}

// What one showing of the About box looked like.
struct AboutSeen {
    int shown = 0;
    QString caption;
    QString version;
    QString rights;
    QString okText;
    bool okDefault = false;
    bool iconSet = false;
    bool windowIconSet = false;
    QRect okGeometry;
    QSize size;
};

ModalDriver::Step RecordAboutAndClose(AboutSeen& seen) {
    return [&seen](QWidget* w) {
        ++seen.shown;
        seen.caption = w->windowTitle();
        seen.size = w->size();
        seen.windowIconSet = !w->windowIcon().isNull();
        if (auto* l = w->findChild<QLabel*>(QStringLiteral("version"))) seen.version = l->text();
        if (auto* l = w->findChild<QLabel*>(QStringLiteral("rights"))) seen.rights = l->text();
        if (auto* l = w->findChild<QLabel*>(QStringLiteral("icon"))) {
            seen.iconSet = !l->pixmap().isNull();
        }
        if (QPushButton* ok = Button(*w, "ok")) {
            seen.okText = ok->text();
            seen.okDefault = ok->isDefault();
            seen.okGeometry = ok->geometry();
            ok->click();
        } else {
            w->close();
        }
    };
}

// Picks the About entry of the context menu (as the keyboard would).
ModalDriver::Step ChooseAboutEntry(QStringList& entries) {
    return [&entries](QWidget* w) {
        auto* menu = qobject_cast<QMenu*>(w);
        if (!menu) {
            w->close();
            return;
        }
        for (QAction* a : menu->actions()) entries << a->text();
        QAction* about = menu->actions().value(0);
        menu->setActiveAction(about);
        QTest::keyClick(menu, Qt::Key_Return);
    };
}

// A reel of two frames, the first all zero bytes, the second all 0xFF, so
// that their order shows in the file.
QByteArray TwoFrameReel() {
    QByteArray reel = QByteArray::fromHex("0c0000009067343102000000");
    reel += QByteArray(kFrameBytes, '\0');
    reel += QByteArray(kFrameBytes, '\xff');
    return reel;
}

// An editor opened from the dialog on reel, with one unsaved change (its
// first frame moved after the second); null when that could not be made.
vt::CReelViewer* EditorWithChange(CVantoreelDlg& dialog, const QString& reel) {
    vt::CReelViewer* editor = dialog.ViewReel(vt::QtUserPort::ToPath(reel));
    if (!editor || !QTest::qWaitForWindowExposed(editor)) return nullptr;
    if (!QTest::qWaitFor([editor] { return editor->FramesShown() == 2; })) return nullptr;
    editor->ShowFrame(0);
    editor->MoveCurrent(1);
    return editor->isWindowModified() ? editor : nullptr;
}

// Answers the editor's question about unsaved changes; anything else is
// closed and counted as wrong.
ModalDriver::Step AnswerUnsaved(QMessageBox::StandardButton answer, QStringList& asked) {
    return [answer, &asked](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || box->objectName() != QStringLiteral("unsavedChanges")) {
            asked << QStringLiteral("<not the question>");
            w->close();
            return;
        }
        asked << box->text().section(QLatin1Char(' '), 2, 2);  // the reel's name
        box->button(answer)->click();
    };
}

}  // namespace

class MainDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() {
        // No window of one test may leak into the next.
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    }

    void dialogUnitsConvertWithRounding_data() {
        QTest::addColumn<int>("baseX");
        QTest::addColumn<int>("baseY");
        QTest::addColumn<QRect>("units");
        QTest::addColumn<QRect>("pixels");
        QTest::newRow("Open button, 6x13 font")
            << 6 << 13 << QRect(7, 7, 44, 16) << QRect(11, 11, 66, 26);
        QTest::newRow("Exit button, 6x13 font")
            << 6 << 13 << QRect(150, 31, 50, 14) << QRect(225, 50, 75, 23);
        QTest::newRow("main dialog, 6x13 font")
            << 6 << 13 << QRect(0, 0, 207, 52) << QRect(0, 0, 311, 85);
        QTest::newRow("Exit button, 7x16 font")
            << 7 << 16 << QRect(150, 31, 50, 14) << QRect(263, 62, 88, 28);
        QTest::newRow("About box, 8x18 font")
            << 8 << 18 << QRect(0, 0, 170, 62) << QRect(0, 0, 340, 140);
    }
    void dialogUnitsConvertWithRounding() {
        QFETCH(int, baseX);
        QFETCH(int, baseY);
        QFETCH(QRect, units);
        QFETCH(QRect, pixels);
        const DialogUnits du(baseX, baseY);
        QCOMPARE(du.Rect(units.x(), units.y(), units.width(), units.height()), pixels);
    }

    void dialogUnitsFollowTheFont() {
        QFont small = QApplication::font();
        small.setPixelSize(12);
        QFont large = small;
        large.setPixelSize(24);
        const DialogUnits a(small);
        const DialogUnits b(large);
        QCOMPARE(a.BaseY(), QFontMetrics(small).height());
        QVERIFY(a.BaseX() > 0);
        QVERIFY(b.BaseX() > a.BaseX());
        QVERIFY(b.BaseY() > a.BaseY());
    }

    void mainDialogLooksRight() {
        CVantoreelDlg dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Vantoreel 1.0"));
        QVERIFY(!dialog.windowIcon().isNull());
        QVERIFY(dialog.windowIcon().availableSizes().contains(QSize(16, 16)));
        QVERIFY(dialog.windowIcon().availableSizes().contains(QSize(256, 256)));
        QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint));

        QPushButton* exit = Button(dialog, "exit");
        QPushButton* open = Button(dialog, "open");
        QVERIFY(exit && open);
        // Alt+O and Alt+X.
        QCOMPARE(exit->text(), QStringLiteral("E&xit"));
        QCOMPARE(open->text(), QStringLiteral("&Open"));
        QVERIFY(open->isDefault());
        QVERIFY(!exit->isDefault());
        // One line says what to do, and shows whole.
        auto* hint = dialog.findChild<QLabel*>(QStringLiteral("result"));
        QVERIFY(hint);
        QCOMPARE(hint->text(),
                 QStringLiteral(
                     "Choose pictures to make a reel for a 480\u00a0\u00d7\u00a0272 display"));
        QVERIFY(hint->heightForWidth(hint->width()) <= hint->height());

        // Layout from dialog units of the dialog's own font.
        const DialogUnits du(dialog.font());
        QCOMPARE(dialog.size(), du.Size(280, 76));
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());  // not resizable
        QCOMPARE(exit->geometry(), du.Rect(217, 52, 56, 16));
        QCOMPARE(open->geometry(), du.Rect(7, 7, 50, 18));
        // Tidy: inside the window, apart, and wide enough for their text.
        QVERIFY(dialog.rect().contains(exit->geometry()));
        QVERIFY(dialog.rect().contains(open->geometry()));
        QVERIFY(!exit->geometry().intersects(open->geometry()));
        QVERIFY(exit->sizeHint().height() <= exit->height() + 4);
        QVERIFY(exit->fontMetrics().horizontalAdvance(exit->text()) < exit->width());
        QVERIFY(open->fontMetrics().horizontalAdvance(open->text()) < open->width());

        // Settings in plain sight, apart from the others.
        QPushButton* settings = Button(dialog, "settings");
        QVERIFY(settings);
        QCOMPARE(settings->text(), QStringLiteral("&Settings..."));
        QVERIFY(!settings->isDefault());
        QVERIFY(dialog.rect().contains(settings->geometry()));
        QVERIFY(!settings->geometry().intersects(open->geometry()));
        QVERIFY(!settings->geometry().intersects(exit->geometry()));
        QVERIFY(!settings->geometry().intersects(Button(dialog, "view")->geometry()));
        QVERIFY(settings->fontMetrics().horizontalAdvance(QStringLiteral("Settings...")) <
                settings->width());

        // Open focused when shown, then Settings and Exit in the tab order
        // (View is off until a reel is written).
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(QApplication::focusWidget(), open);
        QTest::keyClick(&dialog, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), settings);
        QTest::keyClick(&dialog, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), exit);
        QVERIFY(dialog.Frames().empty());
    }

    // The About box names the purpose, and the version, the rights and the
    // licence as --version prints them; every line shows whole.
    void aboutBoxLooksRight() {
        CAboutDlg about;
        QCOMPARE(about.windowTitle(), QStringLiteral("About Vantoreel"));
        const DialogUnits du(about.font());
        QCOMPARE(about.size(), du.Size(206, 102));
        auto* version = about.findChild<QLabel*>(QStringLiteral("version"));
        auto* purpose = about.findChild<QLabel*>(QStringLiteral("purpose"));
        auto* rights = about.findChild<QLabel*>(QStringLiteral("rights"));
        auto* licence = about.findChild<QLabel*>(QStringLiteral("licence"));
        auto* icon = about.findChild<QLabel*>(QStringLiteral("icon"));
        QVERIFY(version && purpose && rights && licence && icon);
        QCOMPARE(version->text(), "Vantoreel, Version " + PrintedVersion());
        QCOMPARE(version->textFormat(), Qt::PlainText);
        QVERIFY(purpose->text().contains(QStringLiteral("480 \u00d7 272")));
        const QStringList printed = VersionLines();
        QCOMPARE(printed.size(), 3);
        QCOMPARE(rights->text(), printed.at(1));
        QCOMPARE(licence->text(), printed.at(2));
        QVERIFY(rights->text().startsWith(QStringLiteral("Copyright (C) 2026 ")));
        QVERIFY(licence->text().startsWith(QStringLiteral("Licence: MIT")));
        QVERIFY(!icon->pixmap().isNull());
        QCOMPARE(icon->pos(), du.Rect(14, 14, 21, 20).topLeft());
        QPushButton* ok = Button(about, "ok");
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QVERIFY(ok->isDefault());
        QVERIFY(about.rect().contains(ok->geometry()));
        for (QLabel* line : {version, purpose, rights, licence}) {
            QVERIFY2(line->heightForWidth(line->width()) <= line->height() ||
                         (!line->wordWrap() &&
                          line->fontMetrics().horizontalAdvance(line->text()) <= line->width()),
                     qPrintable(line->text()));
            QVERIFY(about.rect().contains(line->geometry()));
            QVERIFY(!line->geometry().intersects(ok->geometry()));
        }
    }

    // Right click, the Menu key and Shift+F10 all show the context menu with
    // the About entry; choosing it opens the About box, and closing that
    // leaves the main dialog as it was.
    void aboutEntryOpensAboutBox_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("right click") << "mouse";
        QTest::newRow("Menu key") << "menu";
        QTest::newRow("Shift+F10") << "shiftF10";
    }
    void aboutEntryOpensAboutBox() {
        QFETCH(QString, how);
        CVantoreelDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const QRect before = dialog.geometry();
        QPushButton* open = Button(dialog, "open");

        QStringList entries;
        AboutSeen seen;
        ModalDriver driver({ChooseAboutEntry(entries), RecordAboutAndClose(seen)});
        QWindow* window = dialog.windowHandle();
        if (how == "mouse") {
            QTest::mouseClick(window, Qt::RightButton, {}, QPoint(150, 5));
        } else if (how == "menu") {
            QTest::keyClick(window, Qt::Key_Menu);
        } else {
            QTest::keyClick(window, Qt::Key_F10, Qt::ShiftModifier);
        }
        QTRY_VERIFY(driver.AllStepsRan());
        QTRY_COMPARE(seen.shown, 1);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QTest::qWait(50);  // a second menu would show up here
        QCOMPARE(driver.Unexpected(), 0);
        QVERIFY(!driver.GaveUp());

        QCOMPARE(entries,
                 (QStringList{QStringLiteral("&About Vantoreel..."), QStringLiteral("&Settings..."),
                              QStringLiteral("View &Reel..."), QStringLiteral("Open &Folder...")}));
        QCOMPARE(seen.caption, QStringLiteral("About Vantoreel"));
        QCOMPARE(seen.version, "Vantoreel, Version " + PrintedVersion());
        QVERIFY(!seen.rights.isEmpty());
        QCOMPARE(seen.okText, QStringLiteral("OK"));
        QVERIFY(seen.okDefault);
        QVERIFY(seen.iconSet);
        QVERIFY(seen.windowIconSet);

        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.geometry(), before);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Vantoreel 1.0"));
        QVERIFY(open->isDefault());
        QVERIFY(dialog.Frames().empty());
    }

    // The Settings button (and Alt+S) opens the settings; Open stays the
    // default button.
    void settingsButtonOpensSettings_data() {
        QTest::addColumn<bool>("key");
        QTest::newRow("button") << false;
        QTest::newRow("Alt+S") << true;
    }
    void settingsButtonOpensSettings() {
        QFETCH(bool, key);
        CVantoreelDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QString shown;
        ModalDriver driver({[&shown](QWidget* w) {
            shown = w->objectName();
            w->close();
        }});
        if (key) {
            QTest::keyClick(dialog.windowHandle(), Qt::Key_S, Qt::AltModifier);
        } else {
            Button(dialog, "settings")->click();
        }
        QTRY_VERIFY(driver.AllStepsRan());
        QCOMPARE(driver.Unexpected(), 0);
        QCOMPARE(shown, QStringLiteral("settingsDialog"));
        QVERIFY(Button(dialog, "open")->isDefault());
    }

    void commandCodes_data() {
        QTest::addColumn<unsigned>("code");
        QTest::addColumn<bool>("opensAbout");
        QTest::newRow("0x10 About entry") << 0x10u << true;
        QTest::newRow("0x17") << 0x17u << true;
        QTest::newRow("0x1F") << 0x1Fu << true;
        QTest::newRow("0x0F") << 0x0Fu << false;
        QTest::newRow("0x20") << 0x20u << false;
        QTest::newRow("0xF060 close") << 0xF060u << false;
    }
    void commandCodes() {
        QFETCH(unsigned, code);
        QFETCH(bool, opensAbout);
        CVantoreelDlg dialog;
        dialog.show();
        AboutSeen seen;
        ModalDriver driver({RecordAboutAndClose(seen)});
        QCOMPARE(dialog.OnSysCommand(code), opensAbout);
        QCOMPARE(seen.shown, opensAbout ? 1 : 0);
        QVERIFY(dialog.isVisible());
    }

    // Every way of ending the dialog ends its modal run; Exit and Alt+X
    // accept, the close box rejects.
    void endingTheDialog_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("close box") << "close" << int(QDialog::Rejected);
        QTest::newRow("Exit button") << "exit" << int(QDialog::Accepted);
        QTest::newRow("Alt+X") << "altX" << int(QDialog::Accepted);
    }
    void endingTheDialog() {
        QFETCH(QString, how);
        QFETCH(int, result);
        CVantoreelDlg dialog;
        ModalDriver driver({[how](QWidget* w) {
            if (how == "close") {
                w->close();
            } else if (how == "exit") {
                Button(*w, "exit")->click();
            } else {
                QTest::keyClick(w->windowHandle(), Qt::Key_X, Qt::AltModifier);
            }
        }});
        QCOMPARE(dialog.exec(), result);
        QVERIFY(!dialog.isVisible());
        QVERIFY(!driver.GaveUp());
    }

    // Editors are windows of their own, beside the main dialog and not
    // modal; a second one opens offset from the first, and closing one
    // leaves the other.
    void editorsAreWindowsOfTheirOwn() {
        QTemporaryDir dir;
        WriteFile(dir.filePath(QStringLiteral("a.vtl")), TwoFrameReel());
        WriteFile(dir.filePath(QStringLiteral("b.vtl")), TwoFrameReel());
        CVantoreelDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        vt::CReelViewer* first = dialog.ViewReel(vt::QtUserPort::ToPath(dir.filePath("a.vtl")));
        vt::CReelViewer* second = dialog.ViewReel(vt::QtUserPort::ToPath(dir.filePath("b.vtl")));
        QVERIFY(QTest::qWaitForWindowExposed(first) && QTest::qWaitForWindowExposed(second));
        for (vt::CReelViewer* editor : {first, second}) {
            QVERIFY(editor->parentWidget() == nullptr);
            QVERIFY(editor->isWindow());
            QCOMPARE(editor->windowModality(), Qt::NonModal);
        }
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(second->pos().x() > first->pos().x() && second->pos().y() > first->pos().y());
        QCOMPARE(dialog.Editors(), (std::vector<vt::CReelViewer*>{first, second}));

        const QPointer<vt::CReelViewer> closed = first;
        first->close();
        QTRY_VERIFY(closed.isNull());
        QCOMPARE(dialog.Editors(), (std::vector<vt::CReelViewer*>{second}));
        QVERIFY(dialog.isVisible());
    }

    // Exit (button, Alt+X) and the close box ask about every editor with
    // unsaved changes, one after the other, as the editor's own close does.
    // Cancel keeps every window open, with the changes; Save writes the reel
    // and Discard leaves it; the program ends once all may go.
    void exitAsksAboutUnsavedEditors_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("firstAnswer");
        QTest::addColumn<int>("secondAnswer");
        QTest::addColumn<bool>("ends");
        const int save = QMessageBox::Save;
        const int discard = QMessageBox::Discard;
        const int cancel = QMessageBox::Cancel;
        QTest::newRow("Exit, save both") << "exit" << save << save << true;
        QTest::newRow("Alt+X, discard, then save") << "altX" << discard << save << true;
        QTest::newRow("close box, save, then cancel") << "close" << save << cancel << false;
        QTest::newRow("Exit, cancel the first") << "exit" << cancel << 0 << false;
    }
    void exitAsksAboutUnsavedEditors() {
        QFETCH(QString, how);
        QFETCH(int, firstAnswer);
        QFETCH(int, secondAnswer);
        QFETCH(bool, ends);
        QTemporaryDir dir;
        const QString reelA = dir.filePath(QStringLiteral("a.vtl"));
        const QString reelB = dir.filePath(QStringLiteral("b.vtl"));
        const QString reelC = dir.filePath(QStringLiteral("clean.vtl"));
        for (const QString& reel : {reelA, reelB, reelC}) WriteFile(reel, TwoFrameReel());
        QByteArray moved = TwoFrameReel();
        moved.replace(kHeaderBytes, 2 * kFrameBytes,
                      QByteArray(kFrameBytes, '\xff') + QByteArray(kFrameBytes, '\0'));

        CVantoreelDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QPointer<vt::CReelViewer> a = EditorWithChange(dialog, reelA);
        QPointer<vt::CReelViewer> clean = dialog.ViewReel(vt::QtUserPort::ToPath(reelC));
        QPointer<vt::CReelViewer> b = EditorWithChange(dialog, reelB);
        QVERIFY(a && b && clean);

        QStringList asked;
        std::vector<ModalDriver::Step> steps{
            AnswerUnsaved(QMessageBox::StandardButton(firstAnswer), asked)};
        if (secondAnswer != 0) {
            steps.push_back(AnswerUnsaved(QMessageBox::StandardButton(secondAnswer), asked));
        }
        ModalDriver driver(std::move(steps));
        if (how == "exit") {
            Button(dialog, "exit")->click();
        } else if (how == "altX") {
            dialog.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            QTest::keyClick(dialog.windowHandle(), Qt::Key_X, Qt::AltModifier);
        } else {
            dialog.close();
        }
        QTRY_VERIFY2(driver.AllStepsRan(), qPrintable(driver.Seen()));
        QCOMPARE(driver.Unexpected(), 0);
        // Only the editors with changes are asked about, oldest first.
        QCOMPARE(asked,
                 secondAnswer != 0 ? (QStringList{"a.vtl", "b.vtl"}) : (QStringList{"a.vtl"}));

        QCOMPARE(dialog.isVisible(), !ends);
        QCOMPARE(ReadFile(reelA), firstAnswer == QMessageBox::Save ? moved : TwoFrameReel());
        QCOMPARE(ReadFile(reelB), secondAnswer == QMessageBox::Save ? moved : TwoFrameReel());
        QCOMPARE(ReadFile(reelC), TwoFrameReel());
        if (ends) {
            QTRY_VERIFY(a.isNull() && b.isNull() && clean.isNull());
        } else {
            // Every window stays, the unanswered changes with it.
            QVERIFY(a && b && clean);
            QVERIFY(a->isVisible() && b->isVisible() && clean->isVisible());
            QCOMPARE(b->isWindowModified(), secondAnswer != QMessageBox::Save);
            QCOMPARE(dialog.Editors().size(), size_t{3});
        }
    }

    // Right after start, Return and Alt+O open pictures (the open dialog),
    // and Escape does nothing: the program goes on.
    void firstScreenKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("opens");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
        QTest::newRow("Alt+O") << int(Qt::Key_O) << int(Qt::AltModifier) << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false;
    }
    void firstScreenKeys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, opens);
        CVantoreelDlg dialog;
        dialog.Port().SetFileDialogOptions(QFileDialog::DontUseNativeDialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QString opened;
        ModalDriver driver({[&opened](QWidget* w) {
                                if (auto* fd = qobject_cast<QFileDialog*>(w)) {
                                    opened = fd->acceptMode() == QFileDialog::AcceptOpen
                                                 ? QStringLiteral("open dialog")
                                                 : QStringLiteral("save dialog");
                                }
                                w->close();
                            },
                            [](QWidget* w) { w->close(); }});  // nothing to save
        QTest::keyClick(dialog.windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (opens) {
            QTRY_COMPARE(opened, QStringLiteral("open dialog"));  // Alt+O clicks after a moment
        } else {
            QTest::qWait(300);
            QCOMPARE(opened, QString());
        }
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(dialog.isVisible());
        QVERIFY(!driver.GaveUp());
    }

    // `vantoreel --help` and `--version` answer without a window; an unknown
    // option is refused with the way to the help.
    void commandLine_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        QTest::newRow("--help") << "--help" << 0 << "Usage: vantoreel ";
        QTest::newRow("-h") << "-h" << 0 << "Usage: vantoreel ";
        QTest::newRow("--version") << "--version" << 0 << "vantoreel " + QStringLiteral(VT_VERSION);
        QTest::newRow("unknown option") << "--bogus" << 2 << "vantoreel: unknown option '--bogus'";
    }
    void commandLine() {
        QFETCH(QString, argument);
        QFETCH(int, status);
        QFETCH(QString, output);
        QProcess app;
        app.start(QStringLiteral(VT_APP_PATH), {argument});
        // A program that opened a window instead would still be running.
        if (!app.waitForFinished(20000)) {
            app.kill();
            app.waitForFinished();
            QFAIL("no answer: the program opened a window");
        }
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), status);
        const QString text = QString::fromLocal8Bit(status == 0 ? app.readAllStandardOutput()
                                                                : app.readAllStandardError());
        // (Qt may write notes of its own to standard error first.)
        QVERIFY2(status == 0 ? text.startsWith(output) : text.contains(output), qPrintable(text));
    }

    // Docks match the windows to the desktop entry: its name is the one the
    // application gives, its StartupWMClass the window class (the
    // application name), and its Exec line takes several files.
    void desktopEntryMatchesApplication() {
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("org.vantoreel.Vantoreel"));
        QFile entry(QStringLiteral(VT_DATA_DIR "/org.vantoreel.Vantoreel.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split('\n');
        QVERIFY(lines.contains("StartupWMClass=" + QCoreApplication::applicationName()));
        QVERIFY(lines.contains(QStringLiteral("Exec=vantoreel %F")));
    }

    // The application runs the main dialog modally, destroys it when it
    // ends and gives back the exit code 0.
    void applicationRunsDialogAndEnds() {
        QPointer<QWidget> seen;
        QString caption;
        ModalDriver driver({[&](QWidget* w) {
            seen = w;
            caption = w->windowTitle();
            w->close();
        }});
        QCOMPARE(gApp->InitInstance(), 0);
        QCOMPARE(caption, QStringLiteral("Vantoreel 1.0"));
        QVERIFY(seen.isNull());  // destroyed
        QVERIFY(!QApplication::windowIcon().isNull());
    }
};

int main(int argc, char** argv) {
    // The application sees no argument: the test's own are QTest's.
    int appArgc = 1;
    vt::CVantoreelApp app(appArgc, argv);
    gApp = &app;
    MainDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainDialogTest.moc"
