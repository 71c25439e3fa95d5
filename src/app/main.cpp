#include "app/CVantoreelApp.h"

int main(int argc, char** argv) {
    vt::CVantoreelApp app(argc, argv);
    return app.InitInstance();
}
