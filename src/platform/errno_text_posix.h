// The one place where the platform layer turns an errno into the program's
// words: the system's text, lower-cased as this program writes its messages
// ("no such file or directory"), acronyms such as "I/O" kept. For the
// platform layer's own files.
#pragma once

#include <cstring>
#include <string>

#include "util/error.h"

namespace ks::fs {

// The system's text as it comes ("No such file or directory"): what the
// run-as-root and show-in-folder messages have always shown.
inline std::string systemText(int e) { return std::strerror(e); }

inline std::string reason(int e) {
  std::string s = systemText(e);
  if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z') && s[1] != '/')
    s[0] = static_cast<char>(s[0] + ('a' - 'A'));
  return s;
}

// The error a failed system call gives when nothing more is said: the text
// alone, with the errno kept for callers that ask why.
inline Error sysError(int e) { return Error(reason(e), e); }

}  // namespace ks::fs
