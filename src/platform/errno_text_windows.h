// The one place where the Windows platform files turn a system error into
// the program's words, beside the errno one of the POSIX side: a Windows
// error code (GetLastError) becomes the same lower-case text the Linux
// build writes for the same trouble ("no such file or directory",
// "permission denied"), and the Error carries the matching errno, so code
// above the platform layer asks one question on both systems. Codes the
// table does not know take the system's own text (FormatMessageW). For the
// platform layer's own files; no Windows header needed to include it.
#pragma once

#ifdef _WIN32

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace ks::fs {

// The C runtime's text for an errno, as it comes ("No such file or directory").
inline std::string systemText(int e) { return std::strerror(e); }

// That text lower-cased as this program writes its messages.
inline std::string reason(int e) {
  std::string s = systemText(e);
  if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z') && s[1] != '/')
    s[0] = static_cast<char>(s[0] + ('a' - 'A'));
  return s;
}

inline Error sysError(int e) { return Error(reason(e), e); }

// What the program makes of a Windows error code it knows.
struct KnownWinError {
  int errnoCode;          // the errno of the same trouble; 0 when there is none
  std::string_view text;  // in the program's words
};

// The table lookup alone; pure.
std::optional<KnownWinError> knownWinError(uint32_t code);

// The text for `code`: the table's, else the system's own (first letter
// lower-cased, no closing full stop), else "system error N".
std::string winReason(uint32_t code);

// The error for `code`: its text, with the errno of the table (0 when none).
Error winError(uint32_t code);

// winError of GetLastError(), read first thing.
Error lastError();

// "<op> <path>: <reason>" for the last error, as the POSIX side words it.
Error lastFileError(std::string_view op, std::string_view path);

}  // namespace ks::fs

#endif  // _WIN32
