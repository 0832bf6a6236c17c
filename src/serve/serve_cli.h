// The command line of the loopback shell: `kestrune-scan -serve [PORT]
// [-no-browser] [FOLDER]` serves the page on 127.0.0.1, prints the address
// to open, opens it in the default browser when there is a desktop (unless
// -no-browser), and runs until Ctrl+C (exit code 0) or the page quits.
// A FOLDER is scanned as soon as the page opens, as in the window. Bad
// options exit with 2 and the usage, a port that cannot be had with 1.
// Runs on the main thread.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "util/error.h"

namespace ks {

// Whether the arguments (after the program name) ask for the loopback
// shell: -serve (or --serve, -serve=PORT) before any "--".
bool wantsServe(const std::vector<std::string>& args);

struct ServeArgs {
  int port = 0;  // 0: a free one
  bool openBrowser = true;
  bool help = false;
  std::string folder;  // to scan at once; empty for none
};

// Reads the arguments: -serve takes the next argument as its port when that
// is a number (a folder named like one is written ./8080), or -serve=PORT.
Expected<ServeArgs> parseServeArgs(const std::vector<std::string>& args);

int runServe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ks
