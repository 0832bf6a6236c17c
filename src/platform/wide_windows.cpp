// The UTF-8/UTF-16 conversions, by hand rather than through
// MultiByteToWideChar: what becomes of invalid input is then ours to say
// (one U+FFFD per byte that starts no valid sequence, as everywhere else in
// the program, and the same on every Windows version and under Wine), and no
// system call is needed for a pure transformation.
#include "platform/wide.h"

#include <cstdint>

#include "util/text.h"

namespace ks::fs {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::wstring widen(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    // Each byte that starts no valid sequence becomes one U+FFFD, as in
    // every other place that cleans text.
    char32_t cp = 0;
    size_t n = decodeUtf8(utf8.substr(i), &cp);
    if (n == 0) cp = kReplacement, n = 1;
    i += n;
    if (cp < 0x10000) {
      out.push_back(static_cast<wchar_t>(cp));
    } else {
      out.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

std::string narrow(std::wstring_view utf16) {
  std::string out;
  appendNarrow(out, utf16);
  return out;
}

void appendNarrow(std::string& out, std::wstring_view utf16) {
  out.reserve(out.size() + utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const auto u = static_cast<char16_t>(utf16[i]);
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      const auto next = i + 1 < utf16.size() ? static_cast<char16_t>(utf16[i + 1]) : char16_t{0};
      if (next >= 0xDC00 && next <= 0xDFFF) {
        cp = 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{next} - 0xDC00);
        ++i;
      } else {
        cp = kReplacement;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      cp = kReplacement;
    }
    appendUtf8(out, cp);
  }
}

}  // namespace ks::fs
