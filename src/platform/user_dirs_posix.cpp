/*
 * Finds the user's state and data folders and the program's own folder, and loads shared modules
 * at run time. Folder lookups signal failure with an empty string or "."; the loaders return an
 * error. moduleSymbol takes the handle that loadModule or loadLibrary opened.
 */
#include "platform/user_dirs.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "util/paths.h"

namespace ks::fs {

std::optional<std::string> envVar(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// A relative or empty value counts as unset: home "/home/me" with fallback ".local/state" then
// gives "/home/me/.local/state".
std::string baseFolder(const char* value, const char* home, std::string_view fallback) {
  if (value && value[0] == kSep) return cleanPath(value);
  if (home && home[0] == kSep) return joinPath(home, fallback);
  return {};
}

std::string stateHome() { return baseFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"), ".local/state"); }

std::string dataHome() { return baseFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), ".local/share"); }

std::string programFolder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink cuts silently, so a full buffer may hold a shortened path and is refused.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return ".";
  std::string exe(buf, static_cast<size_t>(n));
  const size_t cut = exe.rfind(kSep);
  if (cut == std::string::npos) return ".";
  // "/app" gives "/", not an empty string.
  return cut == 0 ? std::string(1, kSep) : exe.substr(0, cut);
}

Expected<Module> loadModule(std::initializer_list<std::string> candidates) {
  for (const auto& p : candidates) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) continue;
    if (void* lib = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL)) return Module{lib};
    // The first candidate that exists decides; its load error is returned without trying the next.
    return fail(std::string(::dlerror()));
  }
  return fail(std::string("not found"), ENOENT);
}

Expected<Module> loadLibrary(const char* soname) {
  if (void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) return Module{lib};
  const char* why = ::dlerror();
  return fail(std::string(why ? why : soname));
}

Expected<void*> moduleSymbol(const Module& m, const char* name) {
  ::dlerror();
  void* sym = ::dlsym(m.handle, name);
  if (!sym) {
    const char* why = ::dlerror();
    return fail(std::string(why ? why : "symbol not found"));
  }
  return sym;
}

}  // namespace ks::fs
