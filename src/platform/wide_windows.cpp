// The UTF-8/UTF-16 conversions, by hand rather than through
// MultiByteToWideChar: what becomes of invalid input is then ours to say
// (one U+FFFD per bad sequence, the same on every Windows version and under
// Wine), and no system call is needed for a pure transformation.
#include "platform/wide.h"

#include <cstdint>

namespace ks::fs {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from `s` at `i` and moves `i` past it. A sequence
// that is cut short, overlong, a surrogate or beyond U+10FFFF yields one
// U+FFFD for the longest start of it that could have been valid.
char32_t nextUtf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<uint8_t>(s[i++]);
  if (b0 < 0x80) return b0;
  int more;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    more = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    more = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    more = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kReplacement;  // a continuation byte, or a lead byte never valid
  }
  for (int k = 0; k < more; ++k) {
    if (i >= s.size()) return kReplacement;
    const auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return kReplacement;  // the next sequence starts here
    const char32_t next = (cp << 6) | (b & 0x3F);
    // Overlong forms, surrogates and code points past U+10FFFF show at the
    // second byte; it is then left to start a sequence of its own, so each
    // stray byte becomes one U+FFFD.
    if (k == 0) {
      const char32_t lowest = next << (6 * (more - 1));
      const char32_t highest = lowest | ((char32_t{1} << (6 * (more - 1))) - 1);
      if (highest < min || lowest > 0x10FFFF || (lowest >= 0xD800 && highest <= 0xDFFF)) return kReplacement;
    }
    cp = next;
    ++i;
  }
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::wstring widen(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = nextUtf8(utf8, i);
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
