// Measures the reel editor of the desktop program (Qt, any platform plugin;
// bench_editor.sh uses the offscreen one):
//   bench_editor make-reel REEL N         writes a reel of N distinct frames
//   bench_editor make-photo PHOTO W H     writes a photograph-like JPEG
//   bench_editor open REEL [COPY]         ms until the first frame is painted,
//                                         until an edit is made and undone, to
//                                         step through every frame, and (with
//                                         COPY) to save the unchanged reel there
//   bench_editor settings PHOTO [ROUNDS]  ms from a change of the frame's
//                                         settings until the new frame is painted
//   bench_editor remake CLIP              ms to make every frame of a video (or
//                                         any picture) again with another fit
//                                         ("All from pictures")
//   bench_editor show-preview REEL PICTURE  the editor with a preview, for
//                                         scripts/app-screenshot.sh
//   bench_editor show-playback REEL       the editor playing REEL (looping),
//                                         for scripts/app-screenshot.sh
// Peak memory is measured from outside (/usr/bin/time -v).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "PhotoJpeg.h"
#include "app/CReelViewer.h"
#include "app/QtUserPort.h"

namespace {

// Waits for the next paint of a widget after Arm().
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(QWidget* w) { w->installEventFilter(this); }
    void Arm() { painted_ = false; }
    bool Painted() const { return painted_; }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted_ = true;
        return false;
    }

  private:
    bool painted_ = false;
};

// Runs the event loop (sleeping while there is nothing to do, so that the
// editor's own threads have the processor) until done or ms have passed.
bool WaitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    QTimer tick;
    tick.start(2);
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QByteArray Le32(quint32 v) {
    QByteArray b;
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

int MakeReel(const char* path, int count) {
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(Le32(12) + Le32(0x31346790) + Le32(quint32(count)));
    QByteArray frame(480 * 272 * 2, 0);
    for (int k = 0; k < count; ++k) {
        for (int i = 0; i < frame.size(); i += 2) {
            const int x = (i / 2) % 480, y = (i / 2) / 480;
            const quint16 v = quint16(((x + k) & 31) << 11 | ((y + k) & 63) << 5 | (k & 31));
            frame[i] = char(v & 0xFF);
            frame[i + 1] = char(v >> 8);
        }
        if (f.write(frame) != frame.size()) return 1;
    }
    return 0;
}

int MakePhoto(const char* path, int width, int height) {
    const std::vector<uint8_t> jpeg = vt::bench::PhotoJpeg(width, height);
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::WriteOnly)) return 1;
    return f.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size())) ==
                   qint64(jpeg.size())
               ? 0
               : 1;
}

int Open(const char* reel, const char* copy) {
    QElapsedTimer t;
    t.start();
    vt::CReelViewer editor(vt::QtUserPort::ToPath(QString::fromLocal8Bit(reel)));
    PaintWatch watch(editor.findChild<QLabel*>(QStringLiteral("frame")));
    editor.show();
    if (!WaitFor([&] { return watch.Painted(); })) return 1;
    std::printf("open\tfirst frame shown after %lld ms (%u frames)\n",
                static_cast<long long>(t.elapsed()), editor.FramesShown());
    t.restart();
    editor.ShowFrame(0);
    editor.RemoveSelected();
    editor.UndoStack().undo();
    std::printf("open\ta frame removed and put back after %lld ms\n",
                static_cast<long long>(t.elapsed()));
    t.restart();
    for (uint32_t k = 0; k < editor.FramesShown(); ++k) {
        editor.ShowFrame(static_cast<int>(k));
        QCoreApplication::processEvents();
    }
    std::printf("open\tevery frame shown once after %lld ms\n",
                static_cast<long long>(t.elapsed()));
    if (copy) {
        t.restart();
        if (!editor.SaveTo(vt::QtUserPort::ToPath(QString::fromLocal8Bit(copy)))) return 1;
        std::printf("open\tthe unchanged reel saved after %lld ms\n",
                    static_cast<long long>(t.elapsed()));
    }
    return 0;
}

int Settings(const char* photo, int rounds) {
    QTemporaryDir dir;
    const QString reel = dir.filePath(QStringLiteral("empty.vtl"));
    QFile f(reel);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(Le32(12) + Le32(0x31346790) + Le32(0));
    f.close();
    vt::CReelViewer editor(vt::QtUserPort::ToPath(reel));
    editor.SetPictureOptions(vt::FrameOptions{});
    editor.show();
    QElapsedTimer t;
    t.start();
    editor.AddFiles({vt::QtUserPort::ToPath(QString::fromLocal8Bit(photo))});
    std::printf("add\t1 picture\t%lld ms\n", static_cast<long long>(t.elapsed()));
    if (!WaitFor([&] { return !editor.PreviewPending(); })) return 1;
    auto* fit = editor.findChild<QComboBox*>(QStringLiteral("fit"));
    PaintWatch watch(editor.findChild<QLabel*>(QStringLiteral("frame")));
    std::vector<qint64> times;
    for (int r = 0; r < rounds; ++r) {
        bool shown = false;
        const auto c =
            QObject::connect(&editor, &vt::CReelViewer::PreviewShown, [&shown] { shown = true; });
        watch.Arm();
        t.restart();
        fit->setCurrentIndex((fit->currentIndex() + 1) % fit->count());
        if (!WaitFor([&] { return shown; })) return 1;
        watch.Arm();
        if (!WaitFor([&] { return watch.Painted(); })) return 1;
        times.push_back(t.elapsed());
        QObject::disconnect(c);
    }
    std::sort(times.begin(), times.end());
    std::printf(
        "settings\t%d changes\tnew frame shown after %lld ms (median; min %lld, max %lld)\n",
        rounds, static_cast<long long>(times[times.size() / 2]),
        static_cast<long long>(times.front()), static_cast<long long>(times.back()));
    return 0;
}

int Remake(const char* clip) {
    QTemporaryDir dir;
    const QString reel = dir.filePath(QStringLiteral("empty.vtl"));
    QFile f(reel);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(Le32(12) + Le32(0x31346790) + Le32(0));
    f.close();
    vt::CReelViewer editor(vt::QtUserPort::ToPath(reel));
    editor.SetPictureOptions(vt::FrameOptions{});
    editor.show();
    QElapsedTimer t;
    t.start();
    editor.AddFiles({vt::QtUserPort::ToPath(QString::fromLocal8Bit(clip))});
    std::printf("remake\t%u frames added after %lld ms\n", editor.FramesShown(),
                static_cast<long long>(t.elapsed()));
    if (!WaitFor([&] { return !editor.PreviewPending(); })) return 1;
    editor.findChild<QComboBox*>(QStringLiteral("applyTo"))->setCurrentIndex(1);
    t.restart();
    editor.findChild<QComboBox*>(QStringLiteral("fit"))->setCurrentText(QStringLiteral("Contain"));
    if (!WaitFor([&] { return !editor.PreviewPending(); })) return 1;
    std::printf("remake\tevery frame made again (fit contain) after %lld ms\n",
                static_cast<long long>(t.elapsed()));
    return 0;
}

// For pictures of the editor (scripts/app-screenshot.sh): REEL opened,
// PICTURE added, its fit and dithering changed, the pixel zoom pointed at
// the frame; the window stays until the program is ended.
int ShowPreview(const char* reel, const char* picture) {
    vt::CReelViewer editor(vt::QtUserPort::ToPath(QString::fromLocal8Bit(reel)));
    editor.SetPictureOptions(vt::FrameOptions{});
    editor.show();
    editor.ShowFrame(0);
    editor.AddFiles({vt::QtUserPort::ToPath(QString::fromLocal8Bit(picture))});
    if (!WaitFor([&] { return !editor.PreviewPending(); })) return 1;
    editor.findChild<QComboBox*>(QStringLiteral("fit"))->setCurrentText(QStringLiteral("Contain"));
    editor.findChild<QComboBox*>(QStringLiteral("dither"))
        ->setCurrentText(QStringLiteral("Diffusion"));
    if (!WaitFor([&] { return !editor.PreviewPending(); })) return 1;
    auto* frame = editor.findChild<QLabel*>(QStringLiteral("frame"));
    const QPointF at(frame->contentsRect().topLeft() + QPoint(240, 136));
    QMouseEvent move(QEvent::MouseMove, at, frame->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(frame, &move);
    return QApplication::exec();
}

// For pictures of the editor during playback: REEL opened and its Play
// button pressed, looping so that it is still playing when the picture is
// taken; the window stays until the program is ended.
int ShowPlayback(const char* reel) {
    vt::CReelViewer editor(vt::QtUserPort::ToPath(QString::fromLocal8Bit(reel)));
    editor.show();
    editor.findChild<QCheckBox*>(QStringLiteral("loop"))->setChecked(true);
    editor.findChild<QPushButton*>(QStringLiteral("play"))->click();
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() >= 4 && args[1] == QStringLiteral("make-reel")) {
        return MakeReel(argv[2], std::atoi(argv[3]));
    }
    if (args.size() >= 5 && args[1] == QStringLiteral("make-photo")) {
        return MakePhoto(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (args.size() >= 3 && args[1] == QStringLiteral("open")) {
        return Open(argv[2], args.size() >= 4 ? argv[3] : nullptr);
    }
    if (args.size() >= 3 && args[1] == QStringLiteral("settings")) {
        return Settings(argv[2], args.size() >= 4 ? std::max(1, std::atoi(argv[3])) : 5);
    }
    if (args.size() >= 3 && args[1] == QStringLiteral("remake")) return Remake(argv[2]);
    if (args.size() >= 4 && args[1] == QStringLiteral("show-preview")) {
        return ShowPreview(argv[2], argv[3]);
    }
    if (args.size() >= 3 && args[1] == QStringLiteral("show-playback")) {
        return ShowPlayback(argv[2]);
    }
    std::fprintf(stderr,
                 "usage: bench_editor make-reel REEL N | make-photo PHOTO W H | open REEL [COPY] | "
                 "settings PHOTO [ROUNDS] | remake CLIP | show-preview REEL PICTURE | "
                 "show-playback REEL\n");
    return 2;
}
