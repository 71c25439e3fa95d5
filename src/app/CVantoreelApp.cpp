#include "app/CVantoreelApp.h"

#include <memory>

#include "app/AppIcon.h"
#include "app/CVantoreelDlg.h"

namespace vt {

CVantoreelApp::CVantoreelApp(int& argc, char** argv) : application_(argc, argv) {
    QApplication::setApplicationName(QStringLiteral("Vantoreel"));
    QApplication::setApplicationVersion(QStringLiteral(VT_VERSION));
    QApplication::setWindowIcon(AppIcon());
}

int CVantoreelApp::InitInstance() {
    auto dialog = std::make_unique<CVantoreelDlg>();
    dialog->exec();
    dialog.reset();
    return 0;
}

}  // namespace vt
