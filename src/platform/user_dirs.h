// Where the program keeps its own files, and the process's environment:
// the XDG base folders, the folder the program runs from, the window module
// loaded beside it and the system's libraries loaded when first needed. The
// only place that reads the environment.
// Any thread (the environment is not written after start-up).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace ks::fs {

// The value of the environment variable `name`, or nothing when it is unset.
std::optional<std::string> envVar(const char* name);

// An XDG base folder: `value` (the variable's) when it is absolute, else
// `home` + "/" + `fallback` when `home` is absolute, else empty: the base
// folder rules ignore relative paths. Pure.
std::string baseFolder(const char* value, const char* home, std::string_view fallback);

// $XDG_STATE_HOME, else ~/.local/state; empty when neither can be known.
std::string stateHome();

// $XDG_DATA_HOME, else ~/.local/share; empty when neither can be known.
std::string dataHome();

// The folder that holds the running program ("." when it cannot be known).
std::string programFolder();

// A loaded shared module, unloaded never: its code may still run until the
// process ends.
struct Module {
  void* handle = nullptr;
};

// Loads the first of `candidates` that exists. Fails with the loader's
// message, or with "not found" (code ENOENT) when none exists.
Expected<Module> loadModule(std::initializer_list<std::string> candidates);

// The address of the exported `name` in `m`, or the loader's message.
Expected<void*> moduleSymbol(const Module& m, const char* name);

#ifndef _WIN32
// Loads the system's shared library `soname` ("libgio-2.0.so.0") from the
// folders the loader searches, or fails with the loader's message. For
// libraries that only some runs need, loaded at their first use: loading
// and relocating them at the start would cost every run a millisecond or
// more, the command line's included.
Expected<Module> loadLibrary(const char* soname);

// Fills `fn` with the address of `name` in `m`: false, with the loader's
// message in `why`, when it is not there.
template <class F>
bool librarySymbol(const Module& m, const char* name, F*& fn, std::string& why) {
  auto sym = moduleSymbol(m, name);
  if (!sym) {
    why = sym.error().msg;
    return false;
  }
  fn = reinterpret_cast<F*>(*sym);
  return true;
}
#endif

}  // namespace ks::fs
