// Windows implementation of the program's own places and environment: the
// user's local application data (%LOCALAPPDATA%) for saved scans and the
// window's data, the program's folder from GetModuleFileNameW, and modules
// through LoadLibraryExW. Environment values are read in UTF-16 and handed
// on in UTF-8.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shlobj.h>

#include <cerrno>

#include "platform/errno_text_windows.h"
#include "platform/user_dirs.h"
#include "platform/wide.h"

namespace ks::fs {
namespace {

bool isAbsolute(std::string_view p) {
  const bool drive = p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/') &&
                     ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  return drive || p.starts_with("\\\\") || p.starts_with("//");
}

// `dir` and `rest` joined by one backslash; forward slashes become
// backslashes and doubled ones single (a share's leading pair stays).
std::string joinWin(std::string_view dir, std::string_view rest) {
  std::string in(dir);
  if (!rest.empty()) {
    in += '\\';
    in += rest;
  }
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i] == '/' ? '\\' : in[i];
    if (c == '\\' && i > 1 && !out.empty() && out.back() == '\\') continue;
    out.push_back(c);
  }
  while (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

// The user's local application data: %LOCALAPPDATA%, else the folder the
// shell reports for it; empty when neither is known.
std::string localAppData() {
  if (auto v = envVar("LOCALAPPDATA"); v && isAbsolute(*v)) return joinWin(*v, {});
  wchar_t buf[MAX_PATH] = {};
  if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf)))
    return joinWin(narrow(buf), {});
  return {};
}

}  // namespace

std::optional<std::string> envVar(const char* name) {
  const std::wstring wname = widen(name);
  std::wstring buf(256, L'\0');
  for (;;) {
    ::SetLastError(0);
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, and empty
    }
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    buf.resize(n);  // n counts the terminating null when the buffer is short
  }
}

std::string baseFolder(const char* value, const char* home, std::string_view fallback) {
  if (value && isAbsolute(value)) return joinWin(value, {});
  if (home && isAbsolute(home)) return joinWin(home, fallback);
  return {};
}

// Saved scans and the window's data both live in the user's local
// application data, the place Windows gives a program for what it keeps
// on this machine.
std::string stateHome() { return localAppData(); }

std::string dataHome() { return localAppData(); }

std::string programFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return ".";
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);  // cut short: try again with more room
  }
  std::string exe = narrow(buf);
  if (exe.starts_with("\\\\?\\")) exe.erase(0, 4);
  const size_t cut = exe.find_last_of("\\/");
  if (cut == std::string::npos) return ".";
  // "C:\app.exe" is in "C:\", not "C:".
  return cut == 2 && exe[1] == ':' ? exe.substr(0, 3) : exe.substr(0, cut);
}

Expected<Module> loadModule(std::initializer_list<std::string> candidates) {
  for (const auto& c : candidates) {
    std::string p = c;
    for (char& ch : p)
      if (ch == '/') ch = '\\';
    const std::wstring w = widen(p);
    if (::GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    // The module's own dependencies are looked for beside it first.
    if (HMODULE m = ::LoadLibraryExW(w.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
      return Module{reinterpret_cast<void*>(m)};
    return fail(lastError().wrap("cannot load " + p));
  }
  return fail(std::string("not found"), ENOENT);
}

Expected<void*> moduleSymbol(const Module& m, const char* name) {
  FARPROC sym = ::GetProcAddress(static_cast<HMODULE>(m.handle), name);
  if (!sym) return fail(lastError().wrap(name));
  return reinterpret_cast<void*>(sym);
}

}  // namespace ks::fs
