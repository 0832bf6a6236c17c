// The window face of the program as a loadable module: main() loads it only
// when no command-line options are given, so the command line never pays
// for (or shares its process with) GTK and WebKit, whose libraries start
// threads of their own as soon as they are loaded.
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "app/app.h"
#include "report/scan_file.h"
#include "shell/window.h"
#include "shell/window_rules.h"

// args: the arguments after the program name; automation: nonzero when the
// tests drive the window. Returns the process's exit code.
extern "C" __attribute__((visibility("default"))) int ks_window_main(int argc, const char* const* argv,
                                                                       int automation) {
  std::vector<std::string> args(argv, argv + argc);
  // Running out of memory or of threads ends the window with a fatal line,
  // like any failure to open it, instead of an abort.
  try {
    ks::App app(ks::defaultAppEnv());
    if (args.size() == 2 && args[0] == "-load") {
      // A saved scan to show (main() passes it so): read before the window
      // opens, so a file that cannot be read is told like any failure to open.
      auto loaded = ks::loadScan(args[1]);
      if (!loaded) {
        std::cerr << ks::fatalLine(std::time(nullptr), loaded.error().msg) << std::flush;
        return 1;
      }
      app.setResult(std::move(*loaded), args[1]);
    } else if (args.size() == 1) {
      app.setStartPath(args.front());
    }
    ks::WindowOptions options;
    options.automation = automation != 0;
    if (auto ran = ks::runWindow(app, options); !ran) {
      std::cerr << ks::fatalLine(std::time(nullptr), ks::noWindowMessage(ran.error().msg, args)) << std::flush;
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << ks::fatalLine(std::time(nullptr), ks::topLevelMessage(e)) << std::flush;
    return 1;
  }
}
