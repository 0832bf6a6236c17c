// Process entry: the command line when options are given, else the window;
// -serve shows the page in a browser instead (see serve/serve_cli.h).
// The window lives in a module loaded only then (see src/shell/window_main.cpp).
// The Windows program's window is the page in a browser's app window (see
// serve/app_window.h). It is a windowed program that finds its console (see
// platform/console.h); the C runtime's wmain hands it the UTF-16 arguments,
// as for a console program.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cli/status.h"
#include "platform/console.h"
#include "platform/user_dirs.h"
#include "scan/scan.h"
#include "serve/app_window.h"
#include "serve/serve_cli.h"
#include "util/error.h"
#include "util/format.h"
#ifdef _WIN32
#include "platform/wide.h"
#else
#include "shell/window_rules.h"
#endif

namespace {

#ifndef _WIN32
using windowMain = int (*)(int, const char* const*, int);

// The window's entry point, from its module: beside the program in a build
// folder, else where `cmake --install` puts it relative to the program's bin
// folder.
ks::Expected<windowMain> loadWindow() {
  const std::string dir = ks::fs::programFolder();
  auto lib = ks::fs::loadModule({dir + "/" + KS_WINDOW_MODULE,
                                 dir + "/" + KS_WINDOW_MODULE_FROM_BIN + "/" + KS_WINDOW_MODULE});
  if (!lib) {
    if (lib.error().code == ENOENT) return ks::fail(std::string(KS_WINDOW_MODULE) + " not found beside " + dir);
    return ks::fail(lib.error());
  }
  auto entry = ks::fs::moduleSymbol(*lib, "ks_window_main");
  if (!entry) return ks::fail(entry.error());
  return reinterpret_cast<windowMain>(*entry);
}

// How a failure that reaches the top is told: the command line's "error:"
// line, or the window's dated fatal line.
bool windowMode = false;
#endif

// The command line's error writer, once it is known.
std::ostream* errWriter = nullptr;

// Allocates nothing on the command line's way: the failure may be that
// memory ran out.
void tell(std::string_view message) noexcept {
  ks::clearTerminalStatus();
  if (errWriter) {
    try {
      *errWriter << "error: " << message << '\n' << std::flush;
      return;
    } catch (...) {
    }
  }
#ifndef _WIN32
  if (windowMode) {
    try {
      std::fputs(ks::fatalLine(std::time(nullptr), message).c_str(), stderr);
      return;
    } catch (...) {
    }
  }
#endif
  std::fputs("error: ", stderr);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
}

std::terminate_handler defaultTerminate = nullptr;

// An exception that escapes a thread of its own (a scan worker short of
// memory) or a toolkit callback has no caller to catch it. It still ends
// the program with its message and exit code 1, as one caught in main()
// does, rather than with an abort; a termination without an exception keeps
// the default handler.
[[noreturn]] void onTerminate() {
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      try {
        tell(ks::topLevelMessage(e));
      } catch (...) {  // no memory even for the message
        tell("out of memory");
      }
      std::_Exit(1);
    } catch (...) {
    }
  }
  if (defaultTerminate) defaultTerminate();
  std::abort();
}

#ifdef _WIN32
int run(std::vector<std::string> args) {
  const ks::fs::Writers w = ks::fs::commandLineWriters();
  errWriter = &w.err;
  if (ks::wantsServe(args)) return ks::runServe(args, w.out, w.err);
  // "-load FILE" alone opens the window on the saved scan.
  if (ks::isCLI(args) && !ks::windowLoad(args)) return ks::runCLI(args, w.out, w.err);
  // Without options: the window, the page in an app window of the browser.
  return ks::runAppWindowProgram(args, w.out, w.err);
}
#else
int run(std::vector<std::string> args) {
  // WebKitWebDriver may start the program with a flag of its own; only tests
  // that ask for automation may pass it without selecting the command line.
  const auto automationEnv = ks::fs::envVar(std::string(ks::kAutomationEnv).c_str());
  const bool automation = ks::takeAutomation(args, automationEnv ? automationEnv->c_str() : nullptr);
  if (ks::wantsServe(args)) {
    const ks::fs::Writers w = ks::fs::commandLineWriters();
    errWriter = &w.err;
    return ks::runServe(args, w.out, w.err);
  }
  // "-load FILE" alone opens the window on the saved scan, handed to the
  // window in that one form.
  const auto load = ks::windowLoad(args);
  if (load) {
    args = {"-load", *load};
  } else if (ks::isCLI(args)) {
    const ks::fs::Writers w = ks::fs::commandLineWriters();
    errWriter = &w.err;
    return ks::runCLI(args, w.out, w.err);
  }

  windowMode = true;
  auto entry = loadWindow();
  if (!entry) {
    std::cerr << ks::fatalLine(std::time(nullptr),
                               ks::noWindowMessage("cannot load the window: " + entry.error().msg, args))
              << std::flush;
    return 1;
  }
  std::vector<const char*> argp;
  for (const auto& a : args) argp.push_back(a.c_str());
  return (*entry)(static_cast<int>(argp.size()), argp.data(), automation ? 1 : 0);
}
#endif

#ifdef _WIN32
// Windows hands the arguments over in UTF-16; inside they are UTF-8, as on
// Linux. (The narrow argv of main() would be in the ANSI code page.)
std::vector<std::string> arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 1; i < argc; ++i) args.push_back(ks::fs::narrow(argv[i]));
  return args;
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }
#endif

template <class Char>
int start(int argc, Char** argv) {
  ks::PrepareForWalks();  // before any thread starts
  ks::fs::useRawStandardStreams();
  std::ios::sync_with_stdio(false);
  defaultTerminate = std::set_terminate(onTerminate);
  // Running out of memory or of threads is reported, not a crash: the
  // exception unwinds to here, so every output file on the way is closed and
  // its temporary removed, and the message ends the run.
  try {
    return run(arguments(argc, argv));
  } catch (const std::exception& e) {
    try {
      tell(ks::topLevelMessage(e));
    } catch (...) {  // no memory even for the message
      tell("out of memory");
    }
    return 1;
  }
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return start(argc, argv); }
#else
int main(int argc, char** argv) { return start(argc, argv); }
#endif
