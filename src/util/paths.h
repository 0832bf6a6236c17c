// Path handling for absolute paths of either system: POSIX paths, and
// Windows paths with drive letters, UNC shares and the "\\?\" prefix. The
// native style is the default; tests name the other to check its rules on
// any system. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace ks {

enum class PathStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr PathStyle kNativeStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativeStyle = PathStyle::Posix;
#endif

// The separator paths are written with: '\' on Windows, '/' elsewhere.
constexpr char sepOf(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }
inline constexpr char kSep = sepOf(kNativeStyle);

// Whether `c` separates parts of a path: Windows accepts both slashes.
constexpr bool isSep(char c, PathStyle style = kNativeStyle) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

// Cleans a path lexically: single separators (on Windows each '/' becomes
// '\'), no "." parts, ".." removes the part before it (never above the
// root), no trailing separator except for the root itself. An empty path
// stays empty; a relative path stays relative. Windows roots are "C:\" (the
// letter upper-cased; "C:" alone is the drive's root), "\\server\share\",
// "\\?\C:\", "\\?\UNC\server\share\", and "\" (the current drive's root).
std::string cleanPath(std::string_view p, PathStyle style = kNativeStyle);

// Joins a folder path and a name with one separator and cleans the result.
std::string joinPath(std::string_view dir, std::string_view name, PathStyle style = kNativeStyle);

// Whether `p` starts at a root ("/", or on Windows one of cleanPath's roots).
bool isAbsolutePath(std::string_view p, PathStyle style = kNativeStyle);

// The folder holding the clean path `p`; a root, and a relative path of one
// part, are their own.
std::string parentPath(std::string_view p, PathStyle style = kNativeStyle);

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
