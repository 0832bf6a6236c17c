// Process entry: the command line when options are given, else the window.
// The window lives in a module loaded only then (see src/shell/window_main.cpp).
#include <dlfcn.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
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

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  // WebKitWebDriver may start the program with a flag of its own; only tests
  // that ask for automation may pass it without selecting the command line.
  const bool automation = ks::takeAutomation(args, std::getenv(std::string(ks::kAutomationEnv).c_str()));
  if (ks::isCLI(args)) return ks::runCLI(args, std::cout, std::cerr);

  std::string why;
  void* lib = loadWindow(why);
  auto entry = lib ? reinterpret_cast<windowMain>(::dlsym(lib, "ks_window_main")) : nullptr;
  if (!entry) {
    if (lib) why = ::dlerror();
    std::cerr << ks::fatalLine(std::time(nullptr), "cannot load the window: " + why) << std::flush;
    return 1;
  }
  std::vector<const char*> argp;
  for (const auto& a : args) argp.push_back(a.c_str());
  return entry(static_cast<int>(argp.size()), argp.data(), automation ? 1 : 0);
}
