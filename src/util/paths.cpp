#include "util/paths.h"

#include <vector>

namespace ks {
namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The next part of `p` from `i` (separators before it skipped); `i` moves
// past it.
std::string_view nextPart(std::string_view p, size_t& i, PathStyle style) {
  while (i < p.size() && isSep(p[i], style)) ++i;
  const size_t start = i;
  while (i < p.size() && !isSep(p[i], style)) ++i;
  return p.substr(start, i - start);
}

// The root of a Windows path, written the clean way and ending with '\', and
// the length of `p` it takes; an empty root for a relative path.
std::string windowsRoot(std::string_view p, size_t& len) {
  constexpr PathStyle w = PathStyle::Windows;
  len = 0;
  if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') {
    len = 2;
    return {upper(p[0]), ':', '\\'};
  }
  if (p.empty() || !isSep(p[0], w)) return {};
  if (p.size() < 2 || !isSep(p[1], w)) {
    len = 1;
    return "\\";
  }
  std::string root = "\\\\";
  size_t i = 2;
  // "\\?\" and "\\.\" pass a path to the system as it is: a drive, a UNC
  // share or a device (a volume name) follows.
  if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && isSep(p[3], w)) {
    root += p[2];
    root += '\\';
    i = 4;
    std::string_view first = p.substr(i);
    if (first.size() >= 2 && isLetter(first[0]) && first[1] == ':') {
      root += {upper(first[0]), ':', '\\'};
      len = i + 2;
      return root;
    }
    size_t j = i;
    std::string_view part = nextPart(p, j, w);
    const bool unc = part.size() == 3 && upper(part[0]) == 'U' && upper(part[1]) == 'N' && upper(part[2]) == 'C';
    if (!unc) {
      root.append(part).push_back('\\');
      len = j;
      return root;
    }
    root += "UNC\\";
    i = j;
  }
  // A share: the server and the share's name belong to the root.
  for (int k = 0; k < 2; ++k) {
    std::string_view part = nextPart(p, i, w);
    if (part.empty()) break;
    root.append(part).push_back('\\');
  }
  len = i;
  return root;
}

}  // namespace

std::string cleanPath(std::string_view p, PathStyle style) {
  if (p.empty()) return {};
  const char sep = sepOf(style);
  std::string out;
  size_t i = 0;
  if (style == PathStyle::Windows) {
    out = windowsRoot(p, i);
  } else if (p.front() == sep) {
    out.push_back(sep);
  }
  const bool abs = !out.empty();
  std::vector<std::string_view> parts;
  while (i < p.size()) {
    std::string_view part = nextPart(p, i, style);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!abs) {
        parts.push_back(part);  // a relative path may climb; the root cannot
      }
    } else {
      parts.push_back(part);
    }
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(sep);
    out.append(parts[k]);
  }
  if (out.empty()) out = ".";
  return out;
}

std::string joinPath(std::string_view dir, std::string_view name, PathStyle style) {
  std::string s(dir);
  s.push_back(sepOf(style));
  s.append(name);
  return cleanPath(s, style);
}

bool isAbsolutePath(std::string_view p, PathStyle style) {
  if (style == PathStyle::Posix) return !p.empty() && p.front() == '/';
  size_t len = 0;
  return !windowsRoot(p, len).empty();
}

std::string parentPath(std::string_view p, PathStyle style) {
  std::string root;
  size_t rootLen = 0;
  if (style == PathStyle::Windows) {
    root = windowsRoot(p, rootLen);
  } else if (!p.empty() && p.front() == '/') {
    root = "/";
    rootLen = 1;
  }
  while (rootLen < p.size() && isSep(p[rootLen], style)) ++rootLen;  // the separator after "C:"
  size_t cut = p.size();
  while (cut > rootLen && isSep(p[cut - 1], style)) --cut;  // a trailing separator names no part
  while (cut > rootLen && !isSep(p[cut - 1], style)) --cut;
  while (cut > rootLen && isSep(p[cut - 1], style)) --cut;
  if (cut <= rootLen) return root.empty() ? std::string(p) : root;
  return std::string(p.substr(0, cut));
}

}  // namespace ks
