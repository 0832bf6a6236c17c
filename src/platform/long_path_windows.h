// The form of a path every Windows platform file hands to the system: the
// "\\?\" form, in which paths may exceed 260 characters and no name is
// altered (no trailing dot or space dropped). No Windows header needed.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

#include "platform/wide.h"

namespace ks::fs {

// Separators made backslashes; an absolute path ("C:\x", "\\srv\share\x")
// gets the "\\?\" ("\\?\UNC\") prefix, one that has it stays as it is. A
// relative path keeps its form: the prefix would make the system take it
// literally. Pure.
inline std::string longPath(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '/') c = '\\';
  if (p.starts_with("\\\\?\\") || p.starts_with("\\\\.\\")) return p;
  if (p.starts_with("\\\\")) return "\\\\?\\UNC\\" + p.substr(2);
  const bool drive = p.size() >= 3 && p[1] == ':' && p[2] == '\\' &&
                     ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  if (drive) return "\\\\?\\" + p;
  return p;
}

// longPath in UTF-16, ready for a W call.
inline std::wstring longPathW(std::string_view path) { return widen(longPath(path)); }

// The reverse, for paths the system gives back: "\\?\C:\x" is "C:\x",
// "\\?\UNC\srv\x" is "\\srv\x". Other prefixed forms ("\\?\Volume{...}")
// stay as they are. Pure.
inline std::string shortForm(std::string p) {
  if (p.starts_with("\\\\?\\UNC\\")) return "\\\\" + p.substr(8);
  if (p.starts_with("\\\\?\\") && p.size() >= 6 && p[5] == ':') return p.substr(4);
  return p;
}

}  // namespace ks::fs

#endif  // _WIN32
