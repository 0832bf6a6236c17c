// Process entry: the command line when options are given, else the window.
// The window lives in a module loaded only then (see src/shell/window_main.cpp).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "util/error.h"
#include "shell/window_rules.h"

namespace {

using windowMain = int (*)(int, const char* const*, int);

// The window module: beside the program in a build folder, else where
// `cmake --install` puts it relative to the program's bin folder.
void* loadWindow(std::string& why) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto dir = ec ? std::filesystem::path(".") : exe.parent_path();
  for (const auto& p : {dir / KS_WINDOW_MODULE, dir / KS_WINDOW_MODULE_FROM_BIN / KS_WINDOW_MODULE}) {
    if (!std::filesystem::exists(p, ec)) continue;
    if (void* lib = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL)) return lib;
    why = ::dlerror();
    return nullptr;
  }
  why = std::string(KS_WINDOW_MODULE) + " not found beside " + dir.string();
  return nullptr;
}

// How a failure that reaches the top is told: the command line's "error:"
// line, or the window's dated fatal line.
bool windowMode = false;

// Allocates nothing on the command line's way: the failure may be that
// memory ran out.
void tell(std::string_view message) noexcept {
  if (windowMode) {
    try {
      std::fputs(ks::fatalLine(std::time(nullptr), message).c_str(), stderr);
      return;
    } catch (...) {
    }
  }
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

int run(std::vector<std::string> args) {
  // WebKitWebDriver may start the program with a flag of its own; only tests
  // that ask for automation may pass it without selecting the command line.
  const bool automation = ks::takeAutomation(args, std::getenv(std::string(ks::kAutomationEnv).c_str()));
  if (ks::isCLI(args)) return ks::runCLI(args, std::cout, std::cerr);

  windowMode = true;
  std::string why;
  void* lib = loadWindow(why);
  auto entry = lib ? reinterpret_cast<windowMain>(::dlsym(lib, "ks_window_main")) : nullptr;
  if (!entry) {
    if (lib) why = ::dlerror();
    std::cerr << ks::fatalLine(std::time(nullptr), ks::noWindowMessage("cannot load the window: " + why, args))
              << std::flush;
    return 1;
  }
  std::vector<const char*> argp;
  for (const auto& a : args) argp.push_back(a.c_str());
  return entry(static_cast<int>(argp.size()), argp.data(), automation ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  defaultTerminate = std::set_terminate(onTerminate);
  // Running out of memory or of threads is reported, not a crash: the
  // exception unwinds to here, so every output file on the way is closed and
  // its temporary removed, and the message ends the run.
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    try {
      tell(ks::topLevelMessage(e));
    } catch (...) {  // no memory even for the message
      tell("out of memory");
    }
    return 1;
  }
}
