// The system's text for an errno, lower-cased as this program writes its
// messages ("no such file or directory"), acronyms such as "I/O" kept. For
// the platform layer's own files.
#pragma once

#include <cstring>
#include <string>

namespace ks::fs {

inline std::string reason(int e) {
  std::string s = std::strerror(e);
  if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z') && s[1] != '/')
    s[0] = static_cast<char>(s[0] + ('a' - 'A'));
  return s;
}

}  // namespace ks::fs
