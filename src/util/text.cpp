#include "util/text.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>

namespace ks {

std::string lowerUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {  // ASCII fast path
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t n = decodeUtf8(s.substr(i), &cp);
    if (n == 0) {  // invalid sequence: keep the byte as it is
      out.push_back(s[i]);
      ++i;
      continue;
    }
    utf8proc_uint8_t buf[4];
    auto m = utf8proc_encode_char(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
    // Moves by the input length n, not the output length m, since the two can differ: the Kelvin
    // sign U+212A takes three bytes, its lower-case k one.
    i += n;
  }
  return out;
}

// Each branch puts the high bits in the lead byte and six bits in each byte after it: U+20AC
// becomes E2 82 AC.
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

size_t wholeUtf8Prefix(std::string_view s) {
  // A sequence is at most four bytes: only the last three can start one
  // that is still incomplete.
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t want = c >= 0xF8 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return want > back ? s.size() - back : s.size();
  }
  return s.size();
}

// Writes `*cp` only on success, so a caller's value is untouched when the result is 0.
size_t decodeUtf8(std::string_view s, char32_t* cp) {
  if (s.empty()) return 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = at(0);
  if (c0 < 0x80) {
    if (cp) *cp = c0;
    return 1;
  }
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t v;
  // C0 and C1 are left out because they could only encode values below 0x80, which fit in one
  // byte.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2;
    v = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3;
    v = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;  // overlong
    // ED A0 80 would decode to U+D800, the first surrogate.
    if (c0 == 0xED) hi = 0x9F;  // surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4;
    v = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;  // overlong
    if (c0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // The length test comes first, so a sequence cut off by the end of the text gives 0 before
  // `at(1)` could read past it.
  if (s.size() < len || at(1) < lo || at(1) > hi) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((at(k) & 0xC0) != 0x80) return 0;
    // For E2 82 AC, v goes from 0x2 to 0x82 to 0x20AC.
    v = (v << 6) | (at(k) & 0x3F);
  }
  if (cp) *cp = v;
  return len;
}

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {  // ASCII fast path
      ++i;
      continue;
    }
    size_t len = decodeUtf8(s.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string replaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    size_t len = decodeUtf8(s.substr(i));
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string terminalText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto hexByte = [&](std::string& out, unsigned b) {
    out += "\\x";
    // `b` must be at most 0xFF, or this index leaves the table; callers pass a byte or a control
    // character up to 0x9F.
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  };
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    size_t len = decodeUtf8(s.substr(i), &cp);
    if (len == 0) {
      hexByte(out, static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    // These three are tested before the control range below, which would also match them.
    if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      hexByte(out, static_cast<unsigned>(cp));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

namespace {

// The columns of one character (a byte that is not UTF-8 takes one).
size_t charColumns(std::string_view s, size_t* len) {
  char32_t cp = 0;
  *len = decodeUtf8(s, &cp);
  if (*len == 0) {
    *len = 1;
    return 1;
  }
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return w > 0 ? static_cast<size_t>(w) : 0;
}

}  // namespace

size_t terminalColumns(std::string_view s) {
  size_t cols = 0;
  for (size_t i = 0, len = 0; i < s.size(); i += len) cols += charColumns(s.substr(i), &len);
  return cols;
}

std::string cutMiddle(std::string_view s, size_t columns, char sep) {
  if (terminalColumns(s) <= columns) return std::string(s);
  if (columns == 0) return {};
  const size_t room = columns - 1;  // beside the ellipsis, one column
  // The last name with the separator before it; separators at the very end
  // stay with it.
  size_t end = s.size();
  while (end > 1 && s[end - 1] == sep) --end;
  const size_t lastSep = s.rfind(sep, end - 1);
  const size_t lastName = lastSep == std::string_view::npos || lastSep == 0 ? 0 : terminalColumns(s.substr(lastSep));
  const size_t tailWant = std::min(room, std::max(lastName, (room + 1) / 2));
  // The end first, character by character from the back, then the start.
  size_t tailAt = s.size(), tailCols = 0;
  while (tailAt > 0) {
    size_t at = tailAt - 1;
    while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80 && tailAt - at < 4) --at;
    size_t len = 0;
    size_t w = charColumns(s.substr(at, tailAt - at), &len);
    if (len != tailAt - at) {  // not one whole character: the last byte alone
      at = tailAt - 1;
      w = 1;
    }
    if (tailCols + w > tailWant) break;
    tailCols += w;
    tailAt = at;
  }
  size_t headAt = 0, headCols = 0;
  while (headAt < tailAt) {
    size_t len = 0;
    const size_t w = charColumns(s.substr(headAt), &len);
    if (headCols + tailCols + w > room) break;
    headCols += w;
    headAt += len;
  }
  std::string out(s.substr(0, headAt));
  out += "\u2026";
  out.append(s.substr(tailAt));
  return out;
}

namespace {

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

// Double-quoted, with '"' and '\' backslashed, the usual C escapes for
// control characters, \xHH for other control bytes and for bytes that are
// not UTF-8, and \uHHHH or \UHHHHHHHH for other unprintable characters.
}  // namespace

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    size_t len = decodeUtf8(s.substr(i), &cp);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    // Tested before isPrintable, which accepts both characters and would let them through without
    // a backslash.
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (isPrintable(cp)) {
      out.append(s.substr(i, len));
    } else {
      switch (cp) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          auto u = static_cast<uint32_t>(cp);
          if (u < 0x20 || u == 0x7F) {
            out += fmt::format("\\x{:02x}", u);
          } else if (u < 0x10000) {
            out += fmt::format("\\u{:04x}", u);
          } else {
            out += fmt::format("\\U{:08x}", u);
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace ks
