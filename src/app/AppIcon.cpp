#include "app/AppIcon.h"

#include <QString>

// The icon pictures live in a resource file compiled into a static library:
// register it explicitly so that the linker keeps it.
static void RegisterAppResources() {
    Q_INIT_RESOURCE(vantoreel);
}

namespace vt {

QIcon AppIcon() {
    static const bool registered = (RegisterAppResources(), true);
    (void)registered;
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/vantoreel/vantoreel-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace vt
