// The reel editor with the frames of a video: each shows the video's frame as
// decoded beside it, and the frames made again with other settings are made
// in one pass over the video and equal the command line's reel of the video
// with those settings.
#include <QComboBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <vector>

#include "AppFixtures.h"
#include "app/CReelViewer.h"
#include "app/FrameListModel.h"
#include "app/QtUserPort.h"
#include "convert/VideoFiles.h"

using vt::CReelViewer;

namespace {

QByteArray EmptyReel() {
    QByteArray bytes;
    for (quint32 v : {quint32(12), quint32(0x31346790), quint32(0)}) {
        for (int i = 0; i < 4; ++i) bytes.append(char((v >> (8 * i)) & 0xFF));
    }
    return bytes;
}

// Frame k of the clip: one colour, told apart from the others.
vt::testing::Rgb Colour(int k) {
    return {uint8_t(40 * k + 10), uint8_t(200 - 30 * k), uint8_t(80 + 20 * k)};
}

constexpr int kClipFrames = 5;

}  // namespace

class EditorVideoTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString clip_;

    QByteArray CliReel(const QStringList& args, const QString& out) {
        QProcess cli;
        QStringList all{QStringLiteral("convert"), QStringLiteral("-q")};
        all << args << QStringLiteral("-o") << out << clip_;
        cli.start(QStringLiteral(VT_CLI_PATH), all);
        if (!cli.waitForFinished(120000) || cli.exitCode() != 0) return {};
        return ReadFile(out);
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        clip_ = dir_.filePath(QStringLiteral("clip.mkv"));
        std::vector<vt::testing::PixelFn> frames;
        for (int k = 0; k < kClipFrames; ++k) frames.push_back(vt::testing::Uniform(Colour(k)));
        if (!vt::testing::WriteVideo(vt::QtUserPort::ToPath(clip_), 64, 48, frames, {})) {
            QSKIP("FFmpeg's libraries write no such video here");
        }
        if (CliReel({}, dir_.filePath(QStringLiteral("probe.vtl"))).isEmpty()) {
            QSKIP("videos are not read in this build");
        }
    }

    void videoFramesShowTheirOriginalAndAreMadeAgainAtOnce() {
        const QString reel = dir_.filePath(QStringLiteral("empty.vtl"));
        WriteFile(reel, EmptyReel());
        CReelViewer editor(vt::QtUserPort::ToPath(reel));
        editor.SetPictureOptions(vt::FrameOptions{});
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.AddFiles({vt::QtUserPort::ToPath(clip_)});
        QCOMPARE(editor.FramesShown(), quint32(kClipFrames));

        // Each frame's original is the video's frame as decoded.
        for (int k : {3, 0}) {
            editor.ShowFrame(k);
            QTRY_VERIFY(!editor.PreviewPending());
            const QImage original = editor.OriginalImage();
            QVERIFY2(!original.isNull(), qPrintable(QString::number(k)));
            const QRgb centre = original.pixel(original.width() / 2, original.height() / 2);
            QCOMPARE(qRed(centre), int(Colour(k).r));
            QCOMPARE(qGreen(centre), int(Colour(k).g));
            QCOMPARE(qBlue(centre), int(Colour(k).b));
        }

        // Every frame contained: one step, and the command line's reel.
        auto* fit = editor.findChild<QComboBox*>(QStringLiteral("fit"));
        auto* apply = editor.findChild<QComboBox*>(QStringLiteral("applyTo"));
        QVERIFY(fit && apply);
        const int steps = editor.UndoStack().count();
        apply->setCurrentIndex(1);
        fit->setCurrentText(QStringLiteral("Contain"));
        QTRY_VERIFY(!editor.PreviewPending());
        QCOMPARE(editor.UndoStack().count(), steps + 1);
        const QString out = dir_.filePath(QStringLiteral("contained.vtl"));
        QVERIFY(editor.SaveTo(vt::QtUserPort::ToPath(out)));
        const QByteArray want = CliReel({QStringLiteral("--fit"), QStringLiteral("contain")},
                                        dir_.filePath(QStringLiteral("cli.vtl")));
        QCOMPARE(want.size(), kHeaderBytes + kClipFrames * kFrameBytes);
        QVERIFY(ReadFile(out) == want);
    }
};

QTEST_MAIN(EditorVideoTest)
#include "EditorVideoTest.moc"
