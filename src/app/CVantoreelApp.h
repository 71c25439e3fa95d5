// The application object: shows the main dialog modally, destroys it (with the
// frames it still holds) and ends the program. A reel named on the command line
// (`vantoreel show.vtl`) opens in the viewer over the main dialog.
#pragma once

#include <QApplication>
#include <QStringList>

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
