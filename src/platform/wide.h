// UTF-8 inside the program, UTF-16 at the Windows system call: the two
// conversions every Windows platform file uses. Neither fails: a byte sequence
// that is not UTF-8, or a UTF-16 surrogate without its partner, becomes
// U+FFFD, so a name the system gives can always be shown and a name the user
// types always reaches the call. Windows only.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace ks::fs {

// UTF-8 to UTF-16; an invalid byte sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// narrow() appended to `out`, for a caller that reuses one string's
// storage for many names.
void appendNarrow(std::string& out, std::wstring_view utf16);

}  // namespace ks::fs

#endif  // _WIN32
