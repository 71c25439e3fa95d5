#include "app/CVantoreelApp.h"

#include <QFile>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/AppIcon.h"
#include "app/CVantoreelDlg.h"
#include "app/QtUserPort.h"

namespace vt {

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
    QApplication::setWindowIcon(AppIcon());
}

int CVantoreelApp::InitInstance() {
    auto dialog = std::make_unique<CVantoreelDlg>();
    bool written = false;
    const bool scripted = ScriptedRun(*dialog, written);
    if (!scripted) {
        // A reel named on the command line is shown once the dialog is up.
        const QStringList args = QApplication::arguments().mid(1);
        if (!args.isEmpty()) {
            const std::filesystem::path reel = QtUserPort::ToPath(args.front());
            QTimer::singleShot(0, dialog.get(), [d = dialog.get(), reel] { d->ViewReel(reel); });
        }
    }
    dialog->exec();
    dialog.reset();
    return scripted && !written ? 1 : 0;
}

}  // namespace vt
