#include "cli/flags.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace ks {
namespace {

[[noreturn]] void badDefinition(const std::string& msg) {
  std::fputs(("kestrune-scan: internal error: " + msg + "\n").c_str(), stderr);
  std::abort();
}

// ---- Values -------------------------------------------------------------

std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False")
    return false;
  return std::nullopt;
}

enum class IntFault { none, syntax, range };

unsigned char lowerAscii(unsigned char c) { return c | 0x20; }

// Underscores may only stand between digits, or between a base prefix and
// a digit. s is the number without its sign.
bool underscoresOk(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    unsigned char p = lowerAscii(static_cast<unsigned char>(s[1]));
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c >= '0' && c <= '9') || (hex && lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Magnitude of an unsigned number with its base taken from the prefix.
// As soon as the magnitude overflows the answer is "range", even if bad
// characters follow; underscores are judged only at the end.
IntFault parseMagnitude(std::string_view s, uint64_t* out) {
  if (s.empty()) return IntFault::syntax;
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    unsigned char p = s.size() >= 3 ? lowerAscii(static_cast<unsigned char>(s[1])) : 0;
    if (p == 'b' || p == 'o' || p == 'x') {
      base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {  // a plain leading zero means octal
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t cutoff = kMax / base + 1;  // smallest n with n*base > kMax
  bool underscores = false;
  uint64_t n = 0;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z') {
      d = lowerAscii(c) - 'a' + 10;
    } else {
      return IntFault::syntax;
    }
    if (d >= base) return IntFault::syntax;
    if (n >= cutoff) return IntFault::range;
    n *= base;
    uint64_t n1 = n + d;
    if (n1 < n) return IntFault::range;
    n = n1;
  }
  if (underscores && !underscoresOk(whole)) return IntFault::syntax;
  *out = n;
  return IntFault::none;
}

IntFault parseInt(std::string_view s, int64_t* out) {
  if (s.empty()) return IntFault::syntax;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t un = 0;
  IntFault f = parseMagnitude(s, &un);
  if (f != IntFault::none) return f;
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (neg ? un > kLimit : un >= kLimit) return IntFault::range;
  *out = neg ? static_cast<int64_t>(0 - un) : static_cast<int64_t>(un);
  return IntFault::none;
}

// ---- Quoting values in messages ------------------------------------------

// Length of the well-formed UTF-8 sequence at the start of s (shortest
// form, no surrogates, at most U+10FFFF) and its code point; 0 if none.
size_t decodeUtf8(std::string_view s, char32_t* cp) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = at(0);
  if (c0 < 0x80) {
    *cp = c0;
    return 1;
  }
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t v;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2;
    v = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3;
    v = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;  // overlong
    if (c0 == 0xED) hi = 0x9F;  // surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4;
    v = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;  // overlong
    if (c0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < len || at(1) < lo || at(1) > hi) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((at(k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (at(k) & 0x3F);
  }
  *cp = v;
  return len;
}

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

// Double-quoted, with '"' and '\' backslashed, the usual C escapes for
// control characters, \xHH for other control bytes and for bytes that are
// not UTF-8, and \uHHHH or \UHHHHHHHH for other unprintable characters.
std::string quote(std::string_view s) {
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

}  // namespace

// ---- FlagSet -------------------------------------------------------------

void FlagSet::define(Names names, Target target) {
  if (std::visit([](auto* p) { return p == nullptr; }, target))
    badDefinition("option bound to no variable");
  for (std::string_view name : names) {
    if (name.empty() || name[0] == '-' || name.find('=') != std::string_view::npos)
      badDefinition(fmt::format("bad option name \"{}\"", name));
    if (!byName_.emplace(std::string(name), target).second)
      badDefinition(fmt::format("flag redefined: {}", name));
  }
}

void FlagSet::text(Names names, std::string* target) { define(names, target); }
void FlagSet::integer(Names names, std::int64_t* target) { define(names, target); }
void FlagSet::flag(Names names, bool* target) { define(names, target); }

Expected<std::vector<std::string>> FlagSet::parse(const std::vector<std::string>& args) const {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first positional (or "-")
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail(fmt::format("bad flag syntax: {}", arg));
    ++i;

    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto it = byName_.find(name);
    if (it == byName_.end()) return fail(fmt::format("flag provided but not defined: -{}", name));

    if (bool* const* b = std::get_if<bool*>(&it->second)) {
      if (!value) {
        **b = true;
      } else if (auto v = parseBool(*value)) {
        **b = *v;
      } else {
        return fail(fmt::format("invalid boolean value {} for -{}: parse error", quote(*value),
                                name));
      }
      continue;
    }

    if (!value) {
      if (i == args.size()) return fail(fmt::format("flag needs an argument: -{}", name));
      value = args[i++];  // the next argument, whatever it looks like
    }
    if (std::string* const* t = std::get_if<std::string*>(&it->second)) {
      **t = std::string(*value);
    } else {
      int64_t n = 0;
      IntFault f = parseInt(*value, &n);
      if (f != IntFault::none)
        return fail(fmt::format("invalid value {} for flag -{}: {}", quote(*value), name,
                                f == IntFault::range ? "value out of range" : "parse error"));
      *std::get<std::int64_t*>(it->second) = n;
    }
  }
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
}

}  // namespace ks
