#include <QCommandLineParser>
#include <QStringList>
#include <cstdio>

#include "app/CVantoreelApp.h"

int main(int argc, char** argv) {
    // --version is answered before the application starts, so it needs no
    // display; every other argument is left to Qt (-platform, -style, ...).
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOption(version);
    (void)parser.parse(args);
    if (parser.isSet(version)) {
        std::printf("vantoreel %s\n", VT_VERSION);
        return 0;
    }

    vt::CVantoreelApp app(argc, argv);
    return app.InitInstance();
}
