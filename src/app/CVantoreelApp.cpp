#include "app/CVantoreelApp.h"

#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/AppIcon.h"
#include "app/CVantoreelDlg.h"
#include "app/QtUserPort.h"

namespace vt {

const char* const kUsageText =
    "Usage: vantoreel [QT-OPTION]... [FILE]...\n"
    "Turn pictures into a reel for 480 x 272 RGB565 displays (the desktop program).\n"
    "\n"
    "Each reel named (a name ending in vtl) opens in a reel editor of its own; the\n"
    "pictures named are converted together, as if dropped on the dialog.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  print the version, the copyright and the licence, and exit\n"
    "  --             every argument after it names a file\n"
    "\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are taken too.\n"
    "vantoreel-cli converts and inspects reels from the command line.\n";

namespace {

// For benchmarks only: when VANTOREEL_BENCH_PICTURES names a file listing
// pictures (one path a line) and VANTOREEL_BENCH_REEL names a reel, the
// program converts them as if chosen in the dialogs, then ends (exit code 0
// when the reel was written).
bool ScriptedRun(CVantoreelDlg& dialog, bool& written) {
    const QByteArray list = qgetenv("VANTOREEL_BENCH_PICTURES");
    const QByteArray reel = qgetenv("VANTOREEL_BENCH_REEL");
    if (list.isEmpty() || reel.isEmpty()) return false;
    std::vector<std::filesystem::path> pictures;
    QFile file(QFile::decodeName(list));
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            QByteArray line = file.readLine();
            if (line.endsWith('\n')) line.chop(1);
            if (!line.isEmpty()) pictures.emplace_back(line.toStdString());
        }
    }
    dialog.Port().ScriptChoices(std::move(pictures), std::filesystem::path(reel.toStdString()));
    QObject::connect(&dialog, &CVantoreelDlg::ReelWritten, &dialog, [&written] { written = true; });
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.OnOpen();
        dialog.accept();
    });
    return true;
}

}  // namespace

CVantoreelApp::CVantoreelApp(int& argc, char** argv) : application_(argc, argv) {
    QApplication::setApplicationName(QStringLiteral("Vantoreel"));
    QApplication::setApplicationVersion(QStringLiteral(VT_VERSION));
    // Docks match the windows to the desktop entry by this name (Wayland) and
    // by the window class, the application name (X11, StartupWMClass).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
    QApplication::setWindowIcon(AppIcon());
}

int CVantoreelApp::InitInstance() {
    // Qt has taken its own options out of the arguments by now.
    std::vector<std::filesystem::path> files;
    bool onlyFiles = false;
    const QStringList args = QApplication::arguments().mid(1);
    for (const QString& arg : args) {
        if (!onlyFiles && arg == QStringLiteral("--")) {
            onlyFiles = true;
        } else if (!onlyFiles && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            std::fprintf(stderr,
                         "vantoreel: unknown option '%s'\nTry 'vantoreel --help' for more "
                         "information.\n",
                         arg.toLocal8Bit().constData());
            return kExitUsage;
        } else {
            files.push_back(QtUserPort::ToPath(arg));
        }
    }

    auto dialog = std::make_unique<CVantoreelDlg>();
    bool written = false;
    const bool scripted = ScriptedRun(*dialog, written);
    if (!scripted && !files.empty()) {
        QTimer::singleShot(0, dialog.get(),
                           [d = dialog.get(), files] { d->OpenNamedFiles(files); });
    }
    dialog->exec();
    dialog.reset();
    return scripted && !written ? 1 : 0;
}

}  // namespace vt
