// Path handling for absolute POSIX paths. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace ks {

inline constexpr char kSep = '/';

// Cleans a path lexically: single separators, no "." parts, ".." removes the
// part before it (never above the root), no trailing separator except for the
// root itself. An empty path stays empty; a relative path stays relative.
std::string cleanPath(std::string_view p);

// Joins a folder path and a name with one separator and cleans the result.
std::string joinPath(std::string_view dir, std::string_view name);

// Joins a folder path and a plain entry name (no separators, not "." or "..")
// without cleaning: the walker's hot path, where the folder is already clean.
inline std::string joinName(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (out.empty() || out.back() != kSep) out.push_back(kSep);
  out.append(name);
  return out;
}

}  // namespace ks
