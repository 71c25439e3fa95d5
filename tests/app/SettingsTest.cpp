// The "Settings..." entry: the picture choices it offers, how they are kept
// between runs, that a conversion takes them (the reel is the command line's
// with the same options) and that the result line names them.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include "AppFixtures.h"
#include "ModalDriver.h"
#include "app/CReelViewer.h"
#include "app/CSettingsDlg.h"
#include "app/CVantoreelDlg.h"
#include "app/PictureSettings.h"
#include "convert/OptionWords.h"

using vt::CSettingsDlg;
using vt::CVantoreelDlg;
using vt::DitherMode;
using vt::FitMode;
using vt::FrameOptions;
using vt::FrameSelection;

// Drives the settings dialog and the main dialog as a user would and follows the picture choices
// from the controls through FrameOptions and the stored settings into a converted reel. Before
// each test init() points the settings at a new folder, so it has to run before a dialog or a
// store is made; cleanup() deletes that folder again. Modal dialogs are answered by a ModalDriver
// whose steps are set up before the call that opens them. FrameOptions is declared a metatype
// because the data-driven tests pass it through QTest columns.
Q_DECLARE_METATYPE(FrameOptions)

namespace {

// The fields as one line, for comparisons with a readable failure.
QString Fields(const FrameOptions& o) {
    // The first arg() call fills %1 and %2 together; each later one fills the lowest marker left,
    // so the calls must follow the order of the markers. A field left out of this line would never
    // be compared by the tests.
    return QStringLiteral("fit=%1 background=%2 orient=%3 dither=%4 frames=%5 max=%6")
        .arg(QLatin1String(vt::FitModeName(o.fit)), vt::BackgroundText(o.background))
        .arg(o.orient)
        .arg(QLatin1String(vt::DitherModeName(o.dither)))
        .arg(o.frames == FrameSelection::kAll ? "all" : "first")
        .arg(o.maxFrames);
}

// FillSettings enters these same six values through the controls and choicesPersist compares the
// outcome with this set, so the two have to be changed together.
FrameOptions Chosen() {
    FrameOptions o;
    o.fit = FitMode::kContain;
    o.background = 0x2040FF;
    o.orient = true;
    o.dither = DitherMode::kDiffusion;
    o.frames = FrameSelection::kAll;
    o.maxFrames = 5;
    return o;
}

template <typename T>
T* Child(QWidget* w, const char* name) {
    T* child = w->findChild<T*>(QLatin1String(name));
    // Callers use the result without a test of their own, so the warning names the widget that was
    // not found before its null pointer is used.
    if (!child) qWarning("no child %s", name);
    return child;
}

// Selects by the item's data, not by its visible label. A value the box does not hold makes
// findData give -1, which leaves the box with nothing selected.
void Pick(QComboBox* box, const char* value) {
    box->setCurrentIndex(box->findData(QLatin1String(value)));
}

// Fills the settings dialog with Chosen() and presses OK (or Cancel).
ModalDriver::Step FillSettings(bool ok, bool& done) {
    // The step runs later, inside the dialog's own event loop: ok is copied, but done is a
    // reference, so the caller's variable must live until the driver has finished.
    return [ok, &done](QWidget* w) {
        // Any other window is closed so that the modal loop ends. done then stays false and the
        // caller's check fails, where the test would otherwise hang.
        if (!qobject_cast<CSettingsDlg*>(w)) {
            w->close();
            return;
        }
        Pick(Child<QComboBox>(w, "fit"), "contain");
        // Typed with "#" and in lower case, while Chosen() holds the number 0x2040FF: the
        // comparison also covers the reading of the text.
        Child<QLineEdit>(w, "background")->setText(QStringLiteral("#2040ff"));
        Child<QCheckBox>(w, "orient")->setChecked(true);
        Pick(Child<QComboBox>(w, "dither"), "diffusion");
        Pick(Child<QComboBox>(w, "frames"), "all");
        Child<QSpinBox>(w, "maxFrames")->setValue(5);
        // This choice is no field of FrameOptions, so choicesPersist checks it through Strict()
        // beside the Fields comparison.
        Child<QCheckBox>(w, "strict")->setChecked(true);
        auto* buttons = Child<QDialogButtonBox>(w, "buttons");
        buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        // Set last, so that it shows that the settings dialog itself came up and that the step got
        // to its end.
        done = true;
    };
}

}  // namespace

class SettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;

    // Usable from init() until cleanup(); outside that span dir_ is null.
    QString Path(const QString& name) const { return dir_->filePath(name); }

  private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        // Each test its own empty store, never the user's.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Path("config"));
    }

    void cleanup() {
        // Runs the event loop until the last modal window is gone, so that no dialog of this test
        // is still open when the next one starts or when its folder is deleted.
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        dir_.reset();
    }

    // A store never written gives the defaults; OK keeps the choices in the
    // dialog and in the store (a new dialog starts with them), Cancel keeps
    // nothing.
    void choicesPersist() {
        const QString expected = Fields(Chosen());
        {
            CVantoreelDlg dialog;
            // The new folder holds no store yet, so this dialog can only show the defaults.
            QCOMPARE(Fields(dialog.PictureOptions()), Fields(FrameOptions{}));
            QVERIFY(!dialog.Strict());
            // Cancel goes first: once OK has written the store, the check that Cancel creates no
            // file could no longer be made.
            for (const bool ok : {false, true}) {
                bool done = false;
                ModalDriver driver({FillSettings(ok, done)});
                // Does not return until the settings dialog is closed, which is why the driver is
                // made first and done can be read right afterwards.
                QVERIFY(dialog.OnSysCommand(vt::kIdmSettings));
                QVERIFY(done && driver.AllStepsRan());
                QCOMPARE(driver.Unexpected(), 0);
                QCOMPARE(dialog.Strict(), ok);
                if (!ok) {
                    QCOMPARE(Fields(dialog.PictureOptions()), Fields(FrameOptions{}));
                    // The folder and file name under "config" come from the organisation and
                    // application names of the settings; the base is the path set in init().
                    QVERIFY(!QFile::exists(Path("config/vantoreel/vantoreel.ini")));
                }
            }
            QCOMPARE(Fields(dialog.PictureOptions()), expected);
        }
        QVERIFY(QFile::exists(Path("config/vantoreel/vantoreel.ini")));
        // A second main dialog shares nothing with the first but the store, so matching choices
        // must have been read from it.
        CVantoreelDlg again;
        QCOMPARE(Fields(again.PictureOptions()), expected);
        QVERIFY(again.Strict());
        // The dialog shows what is kept.
        CSettingsDlg settings(again.PictureOptions());
        QCOMPARE(Fields(settings.Options()), expected);
    }

    // Values the store holds but the program cannot read take the defaults.
    void unreadableValuesTakeDefaults() {
        {
            // The block ends this store object before another one reads the values back.
            auto store = vt::OpenAppSettings();
            store->setValue(QStringLiteral("picture/fit"), QStringLiteral("zoom"));
            store->setValue(QStringLiteral("picture/background"), QStringLiteral("12345G"));
            // A number where a word is expected, as against the unknown words in the other
            // entries.
            store->setValue(QStringLiteral("picture/dither"), 3);
            store->setValue(QStringLiteral("picture/frames"), QStringLiteral("some"));
            store->setValue(QStringLiteral("picture/maxFrames"), QStringLiteral("-4"));
        }
        // All five entries are bad, so the whole line must equal that of the defaults; one value
        // let through would show up as a difference in its field.
        QCOMPARE(Fields(vt::LoadFrameOptions(*vt::OpenAppSettings())), Fields(FrameOptions{}));
    }

    // OK needs a background of six hex digits, but only for contain; there a
    // value that is no colour is marked as such and says why, not dropped.
    void backgroundValidation_data() {
        // The column "accepted" decides every state checked below: the OK button, the message, the
        // mark on the field and its colour.
        QTest::addColumn<QString>("fit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("contain, six digits") << "contain"
                                             << "a0B0c0" << true;
        QTest::newRow("contain, with #") << "contain"
                                         << "#000000" << true;
        QTest::newRow("contain, five digits") << "contain"
                                              << "12345" << false;
        QTest::newRow("contain, two digits") << "contain"
                                             << "12" << false;
        QTest::newRow("contain, empty") << "contain"
                                        << "" << false;
        QTest::newRow("stretch, empty") << "stretch"
                                        << "" << true;
    }
    void backgroundValidation() {
        QFETCH(QString, fit);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        CSettingsDlg settings{FrameOptions{}};
        // The temporary byte array lives until the end of this statement, so the pointer stays
        // valid for the whole call of Pick.
        Pick(Child<QComboBox>(&settings, "fit"), fit.toLatin1().constData());
        auto* background = Child<QLineEdit>(&settings, "background");
        background->setText(text);
        QCOMPARE(background->isEnabled(), fit == QStringLiteral("contain"));
        auto* buttons = Child<QDialogButtonBox>(&settings, "buttons");
        QCOMPARE(buttons->button(QDialogButtonBox::Ok)->isEnabled(), accepted);
        auto* state = Child<QLabel>(&settings, "backgroundState");
        // The dialog is never shown here, so isVisible() would be false in every row;
        // isVisibleTo() tells whether the label would show along with its dialog.
        QCOMPARE(state->isVisibleTo(&settings), !accepted);
        QCOMPARE(state->text().isEmpty(), accepted);
        QCOMPARE(background->property("invalid").toBool(), !accepted);
        // The mark is a changed base colour, compared with what the application gives line edits.
        // The Active group is named because the dialog has no focus in this test.
        QCOMPARE(background->palette().color(QPalette::Active, QPalette::Base) ==
                     QApplication::palette(background).color(QPalette::Active, QPalette::Base),
                 accepted);
        QCOMPARE(background->text(), text);  // kept as typed
    }

    // Every control of the settings dialog has an Alt letter of its own.
    void altLettersAreDistinct() {
        CSettingsDlg dialog(FrameOptions{});
        QStringList texts;
        for (auto* label : dialog.findChildren<QLabel*>()) texts << label->text();
        for (auto* button : dialog.findChildren<QAbstractButton*>()) texts << button->text();
        QMap<QChar, QString> owners;
        for (const QString& text : texts) {
            // The character after the first "&" is the Alt letter: "A&bc" gives b. Lower case is
            // used as the key because Alt letters ignore case.
            const qsizetype at = text.indexOf(QLatin1Char('&'));
            if (at < 0 || at + 1 >= text.size()) continue;
            const QChar letter = text[at + 1].toLower();
            QVERIFY2(!owners.contains(letter),
                     qPrintable(owners.value(letter) + QStringLiteral(" and ") + text));
            owners[letter] = text;
        }
        // Without a lower bound the test would also pass if no text had an Alt letter at all.
        QVERIFY(owners.size() >= 5);
    }

    // The result line names the choices that differ from the defaults.
    void resultNamesChoices_data() {
        QTest::addColumn<FrameOptions>("options");
        QTest::addColumn<QString>("text");
        FrameOptions o;
        // The row keeps its own copy of o, so the changes made below for later rows do not reach
        // it.
        QTest::newRow("defaults") << o << QString();
        o.background = 0x123456;
        // The background is used by contain alone, so a changed colour under another fit is not
        // named.
        QTest::newRow("background without contain") << o << QString();
        o.fit = FitMode::kContain;
        QTest::newRow("contain") << o << "fit contain, background 123456";
        o = {};
        o.fit = FitMode::kCover;
        o.dither = DitherMode::kOrdered;
        QTest::newRow("cover, ordered") << o << "fit cover, dither ordered";
        o = {};
        o.orient = true;
        o.frames = FrameSelection::kAll;
        QTest::newRow("orientation, all frames") << o << "EXIF orientation, all frames";
        // Builds on the row before: orientation and all frames are still set.
        o.maxFrames = 3;
        QTest::newRow("limit") << o << "EXIF orientation, all frames, at most 3";
    }
    void resultNamesChoices() {
        QFETCH(FrameOptions, options);
        QFETCH(QString, text);
        QCOMPARE(vt::DescribeChoices(options), text);
    }

    // A conversion takes the dialog's choices: the reel is the command line's
    // with the same options, byte for byte, the result line names them and the
    // viewer shows the frames written. An animated GIF gives its frames.
    void conversionTakesChoices_data() {
        // "options" and "cliOptions" must say the same thing in two forms, since the reels made
        // from them are compared byte for byte.
        QTest::addColumn<FrameOptions>("options");
        QTest::addColumn<QStringList>("cliOptions");
        QTest::addColumn<QString>("result");
        FrameOptions o;
        o.fit = FitMode::kContain;
        o.background = 0x2040FF;
        o.dither = DitherMode::kDiffusion;
        QTest::newRow("contain, diffusion")
            << o
            << QStringList{"--fit", "contain", "--background", "2040FF", "--dither", "diffusion"}
            << "show.vtl: 3 frames (fit contain, background 2040FF, dither diffusion)";
        o = {};
        o.frames = FrameSelection::kAll;
        o.maxFrames = 2;
        // The animation has two frames, so with the two still pictures the reel has 1 + 2 + 1 = 4,
        // and the limit of 2 cuts nothing.
        QTest::newRow("all frames, at most 2")
            << o << QStringList{"--frames", "all", "--max-frames", "2"}
            << "show.vtl: 4 frames (all frames, at most 2)";
        QTest::newRow("defaults") << FrameOptions{} << QStringList{} << "show.vtl: 3 frames";
        // o still holds all frames and the limit of 2 from the second row; with these four fields
        // every choice is set.
        o.fit = FitMode::kContain;
        o.background = 0x2040FF;
        o.orient = true;
        o.dither = DitherMode::kDiffusion;
        QTest::newRow("every choice (a result of three lines)")
            << o << QStringList{"--fit",    "contain",   "--background", "2040FF", "--orient",
                                "--dither", "diffusion", "--frames",     "all",    "--max-frames",
                                "2"}
            << "show.vtl: 4 frames (fit contain, background 2040FF, EXIF orientation, dither "
               "diffusion, all frames, at most 2)";
    }
    void conversionTakesChoices() {
        QFETCH(FrameOptions, options);
        QFETCH(QStringList, cliOptions);
        QFETCH(QString, result);
        const QStringList pictures{QStringLiteral(VT_SAMPLE_DIR "/shapes.bmp"),
                                   QStringLiteral(VT_FIXTURE_DIR "/gif/anim.gif"),
                                   QStringLiteral(VT_SAMPLE_DIR "/sunset.jpg")};
        {
            // Saved before the dialog is built, because the dialog takes its choices from the
            // store.
            auto store = vt::OpenAppSettings();
            vt::SaveFrameOptions(*store, options);
        }
        CVantoreelDlg dialog;
        // The pictures and the target are handed over before OnOpen() is called, and in the order
        // in which the command line gets them.
        dialog.Port().ScriptChoices(
            {vt::QtUserPort::ToPath(pictures[0]), vt::QtUserPort::ToPath(pictures[1]),
             vt::QtUserPort::ToPath(pictures[2])},
            vt::QtUserPort::ToPath(Path("show.vtl")));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.OnOpen();

        QProcess cli;
        cli.start(QStringLiteral(VT_CLI_PATH),
                  QStringList{"convert", "-q", "-o", Path("cli.vtl")} + cliOptions + pictures);
        QVERIFY(cli.waitForFinished(120000));
        QCOMPARE(cli.exitCode(), 0);
        const QByteArray reel = ReadFile(Path("show.vtl"));
        // Two files that could not be read would compare as equal, so an empty reel is ruled out
        // first.
        QVERIFY(!reel.isEmpty());
        QCOMPARE(reel, ReadFile(Path("cli.vtl")));
        auto* line = Child<QLabel>(&dialog, "result");
        QCOMPARE(line->text(), result);
        // The whole text shows: the line is as high as its text needs, inside
        // the dialog and clear of the buttons below it.
        QVERIFY2(line->heightForWidth(line->width()) <= line->height(),
                 qPrintable(QStringLiteral("%1 > %2")
                                .arg(line->heightForWidth(line->width()))
                                .arg(line->height())));
        QVERIFY(dialog.rect().contains(line->geometry()));
        for (const char* name : {"exit", "view"}) {
            QVERIFY(!line->geometry().intersects(Child<QPushButton>(&dialog, name)->geometry()));
            QVERIFY(dialog.rect().contains(Child<QPushButton>(&dialog, name)->geometry()));
        }

        dialog.ViewLastReel();
        QCOMPARE(dialog.Editors().size(), size_t{1});
        // A reel is a 12-byte header and 480 x 272 pixels of two bytes per frame: 783372 bytes
        // give (783372 - 12) / 261120 = 3 frames.
        QCOMPARE(int(dialog.Editors().front()->FramesShown()),
                 int((reel.size() - 12) / (480 * 272 * 2)));
    }
};

// Supplies a main() with a QApplication, which the widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(SettingsTest)
#include "SettingsTest.moc"
