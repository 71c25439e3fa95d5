// The application object: shows the main dialog modally, destroys it (with the
// frames it still holds) and ends the program. Files named on the command line
// are opened once the dialog is up: each reel (`vantoreel show.vtl`) in a
// viewer of its own, the pictures converted together as if dropped.
#pragma once

#include <QApplication>
#include <QStringList>

namespace vt {

// What `vantoreel --help` prints.
extern const char* const kUsageText;

// The desktop entry's name (without ".desktop"), which desktops use to match
// the program's windows to the entry.
inline constexpr const char* kDesktopFileName = "org.vantoreel.Vantoreel";

// Exit status for a command line that names an option the program does not
// know.
inline constexpr int kExitUsage = 2;

class CVantoreelApp {
  public:
    CVantoreelApp(int& argc, char** argv);

    // Runs the main dialog; the program's exit code. Files named on the command
    // line (after Qt took its options) are opened once it is up; an unknown
    // option ends the program with kExitUsage before any window opens.
    int InitInstance();

  private:
    QApplication application_;
};

}  // namespace vt
