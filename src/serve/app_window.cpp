/*
 * Runs the program as a window: starts the loopback server for an App, has a browser open its
 * address, and blocks until the page is gone or a stop is requested. runAppWindowProgram() turns
 * the arguments into a setup and ties Ctrl+C to the stop token; runAppWindow() does the rest and
 * returns the exit code.
 */
#include "serve/app_window.h"

#include <fmt/format.h>

#include "cli/cli.h"
#include "platform/browser.h"
#include "platform/interrupt.h"
#include "platform/user_dirs.h"
#include "report/scan_file.h"
#include "serve/loopback.h"
#include "util/paths.h"
#include "util/text.h"

namespace ks {

std::string appWindowProfile(std::string_view dataHome) {
  // Joining onto an empty folder could give a relative path, so the empty result is passed on
  // instead.
  if (dataHome.empty()) return {};
#ifdef _WIN32
  return joinPath(dataHome, "Kestrune Scan\\Window");
#else
  return joinPath(dataHome, "kestrune-scan/window");
#endif
}

int runAppWindow(AppEnv env, std::ostream& out, std::ostream& err, const AppWindowSetup& setup,
                 std::stop_token stop) {
  // Declared before the shell, so it is destroyed after the shell that serves it.
  App app(std::move(env));
  if (!setup.folder.empty()) app.setStartPath(setup.folder);
  if (!setup.load.empty()) {
    auto loaded = loadScan(setup.load);
    if (!loaded) {
      err << "error: " << terminalText(loaded.error().msg) << "\n" << std::flush;
      return 1;
    }
    app.setResult(std::move(*loaded), setup.load);
  }
  ServeOptions options;
  options.appWindow = true;
  options.endWhenIdleSeconds = setup.idleSeconds;
  auto shell = LoopbackShell::start(app, options);
  if (!shell) {
    err << "error: cannot open the window: " << terminalText(shell.error().msg) << "\n" << std::flush;
    return 1;
  }
  const std::string address = (*shell)->address();
  out << fmt::format("Open {} in a browser\n", address)
      << "(This is the program's window; the program ends when it is closed. Ctrl+C ends it now.)\n"
      << std::flush;
  using Opener = std::function<Expected<void>(const std::string&, const std::string&)>;
  const Opener open = setup.open ? setup.open : Opener([](const std::string& url, const std::string& profile) {
    return openAppWindow(url, profile);
  });
  // The address stays open to any browser: a user at the console can still
  // reach the window when no browser could be started.
  if (auto opened = open(address, setup.profileFolder); !opened)
    err << "cannot open the window: " << terminalText(opened.error().msg)
        << "; open the address above in a browser\n"
        << std::flush;
  // False covers two cases: no page came in time, which is an error with exit code 1, and a stop
  // requested while waiting, which ends quietly with 0. The default limit of two minutes is
  // printed as 120 s.
  if (!(*shell)->waitForPage(stop, setup.firstPageWithin)) {
    const bool interrupted = stop.stop_requested();
    if (!interrupted)
      err << fmt::format("error: the window could not be opened: no browser showed the page within {} s\n",
                         std::chrono::duration_cast<std::chrono::seconds>(setup.firstPageWithin).count())
          << std::flush;
    (*shell)->stop();
    return interrupted ? 0 : 1;
  }
  (*shell)->wait(stop);
  (*shell)->stop();
  return 0;
}

int runAppWindowProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const auto load = windowLoad(args);
  // A load option with its file makes two arguments, so the count alone does not show that two
  // folders were given.
  if (args.size() > 1 && !load) {
    err << "\n"
        << terminalText(fmt::format("one folder at a time: {} and {} were given", quoteText(args[0]), quoteText(args[1])))
        << "\n"
        << usageText() << std::flush;
    return 2;
  }
  // Before any thread starts, so that Ctrl+C reaches its watcher alone.
  std::stop_source stop;
  InterruptGuard interrupts(stop);
  AppWindowSetup setup;
  setup.profileFolder = appWindowProfile(fs::dataHome());
  if (load) {
    setup.load = *load;
  } else if (!args.empty()) {
    setup.folder = args[0];
  }
  // setup.open is left empty, which makes runAppWindow() use the platform's app window.
  return runAppWindow(defaultAppEnv(), out, err, setup, stop.get_token());
}

}  // namespace ks
