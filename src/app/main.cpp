#include <cstdio>
#include <cstring>

#include "Licence.h"
#include "app/CVantoreelApp.h"
#include "convert/HeapSetup.h"

int main(int argc, char** argv) {
    // --help and --version are answered before the application starts, so
    // they need no display; Qt's own options (-platform, -style, ...) are
    // taken by the application, the rest names files.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(vt::kUsageText, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vantoreel %s\n%s\n%s\n", VT_VERSION, vt::kCopyrightNotice,
                        vt::kLicenceNotice);
            return 0;
        }
    }

    // The heap as the command line sets it up, so that large pictures take
    // the same time and memory here: before any thread (Qt's included)
    // starts.
    vt::SetUpHeapForPictures();
    vt::AdviseHugePagesForLargeBlocks(argv);

    vt::CVantoreelApp app(argc, argv);
    return app.InitInstance();
}
