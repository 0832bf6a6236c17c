// The Windows program's window: the loopback shell serving the page to an
// Edge app window on this desktop (the default browser without Edge). The
// program lives as long as the window: it ends a few seconds after the
// page's last event stream closed (a reload reconnects within a second),
// when the page quits (after starting again as administrator), or on
// Ctrl+C in the console it was started from.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "app/app.h"
#include "util/error.h"

namespace ks {

struct AppWindowSetup {
  // Seconds without any open page before the program ends.
  int idleSeconds = 5;
  // How long the window may take to show the page: a first start of the
  // browser with a new profile takes a while on a slow machine.
  std::chrono::steady_clock::duration firstPageWithin = std::chrono::minutes(2);
  // Opens the page's address; the platform's app window unless a test
  // gives its own. `profile` is the browser profile's folder.
  std::function<Expected<void>(const std::string& url, const std::string& profile)> open;
  std::string profileFolder;
  // Scanned as soon as the page opens (a folder dropped on the program's
  // icon); empty for the start view.
  std::string folder;
  // A saved scan to show instead (`-load FILE`), read before the window
  // opens; one that cannot be read ends the program with its error.
  std::string load;
};

// The browser profile of the window: a folder of the program's own under
// the user's data folder `dataHome`; empty when that is unknown.
std::string appWindowProfile(std::string_view dataHome);

// Serves an App made from `env` to the window and returns the exit code:
// 0 once the window closed, the page quit or `stop` was requested; 1 when
// the server cannot start or no page came within setup.firstPageWithin,
// with the reason on `err`. The address is printed on `out` so that a user
// at a console (and a test) can open it elsewhere.
int runAppWindow(AppEnv env, std::ostream& out, std::ostream& err, const AppWindowSetup& setup,
                 std::stop_token stop);

// The Windows program's run without options: runAppWindow with the real
// environment, the app window and Ctrl+C. `args` holds at most one folder
// to scan; more are refused with the usage (exit code 2).
int runAppWindowProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ks
