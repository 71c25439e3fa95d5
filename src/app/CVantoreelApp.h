// The application object: shows the main dialog modally, destroys it (with the
// pictures it still holds) and ends the program.
#pragma once

#include <QApplication>

namespace vt {

class CVantoreelApp {
  public:
    CVantoreelApp(int& argc, char** argv);

    // Runs the main dialog; the program's exit code.
    int InitInstance();

  private:
    QApplication application_;
};

}  // namespace vt
