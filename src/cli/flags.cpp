/*
 * Turns an argument list into writes through pointers that the caller has bound to option names,
 * and returns the arguments left over. Definitions fill a name map whose entries hold a typed
 * pointer; parsing looks each option up there, and the pointer's type decides whether a value is
 * needed and how it is converted. Definitions must therefore come before parsing. Faulty input
 * comes back as an error message, while a faulty definition aborts the process.
 */
#include "cli/flags.h"
#include "util/format.h"
#include "util/text.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace ks {
namespace {

[[noreturn]] void badDefinition(const std::string& msg) {
  std::fputs((std::string(kProgramName) + ": internal error: " + msg + "\n").c_str(), stderr);
  std::abort();
}

// ---- Values -------------------------------------------------------------

std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False")
    return false;
  return std::nullopt;
}

// Kept apart so that parse() can word its message: "parse error" for syntax, "value out of range"
// for range.
enum class IntFault { none, syntax, range };

// Setting bit 0x20 folds A-Z onto a-z but also alters other characters ('_' becomes 0x7F), so the
// result is only good for comparing with letters.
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
      // The prefix counts as a digit, which lets "0x_1f" pass.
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
  // A trailing underscore, as in "1_", has no digit after it.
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
    // A prefix needs at least one character after it: a bare "0x" falls through to octal, where
    // 'x' is not a digit, and gives a syntax fault. A lone "0" leaves nothing to read and yields
    // 0.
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
    // Tested before multiplying, so the product always fits. In base 10 the cutoff is
    // 1844674407370955162.
    if (n >= cutoff) return IntFault::range;
    n *= base;
    uint64_t n1 = n + d;
    // The addition can still wrap: for 18446744073709551616 the product is 18446744073709551610,
    // and adding 6 gives 0, which is below n.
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
  // The negative side reaches one further: 9223372036854775808 is accepted only with a minus sign.
  if (neg ? un > kLimit : un >= kLimit) return IntFault::range;
  *out = neg ? static_cast<int64_t>(0 - un) : static_cast<int64_t>(un);
  return IntFault::none;
}


}  // namespace

// ---- FlagSet -------------------------------------------------------------

void FlagSet::define(Names names, Target target) {
  // Checked here because parse() writes through the pointer without testing it.
  if (std::visit([](auto* p) { return p == nullptr; }, target))
    badDefinition("option bound to no variable");
  for (std::string_view name : names) {
    // parse() strips the dashes and cuts at the first '=', so such a name could never be matched.
    if (name.empty() || name[0] == '-' || name.find('=') != std::string_view::npos)
      badDefinition(fmt::format("bad option name \"{}\"", name));
    if (!byName_.emplace(std::string(name), target).second)
      badDefinition(fmt::format("flag redefined: {}", name));
  }
}

void FlagSet::text(Names names, std::string* target) { define(names, target); }
void FlagSet::integer(Names names, std::int64_t* target) { define(names, target); }
void FlagSet::flag(Names names, bool* target) { define(names, target); }
void FlagSet::list(Names names, std::vector<std::string>* target) { define(names, target); }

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

    // Unset means no '=' was given; "-out=" sets an empty value, which is not the same.
    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      // The value is taken before name is shortened, since both are cut from the same view. Only
      // the first '=' splits: "-out=a=b" gives "a=b".
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto it = byName_.find(name);
    if (it == byName_.end()) return fail(fmt::format("flag provided but not defined: -{}", name));

    // Handled before a following argument can be consumed: in "-q false" the word "false" stays
    // behind and ends the options as the first positional.
    if (bool* const* b = std::get_if<bool*>(&it->second)) {
      if (!value) {
        **b = true;
      } else if (auto v = parseBool(*value)) {
        **b = *v;
      } else {
        return fail(fmt::format("invalid boolean value {} for -{}: parse error", quoteText(*value),
                                name));
      }
      continue;
    }

    if (!value) {
      if (i == args.size()) return fail(fmt::format("flag needs an argument: -{}", name));
      // Even "-5" or "--" is taken as the value here, so "-top -5" works.
      value = args[i++];  // the next argument, whatever it looks like
    }
    if (std::string* const* t = std::get_if<std::string*>(&it->second)) {
      **t = std::string(*value);
    } else if (std::vector<std::string>* const* l = std::get_if<std::vector<std::string>*>(&it->second)) {
      (*l)->emplace_back(*value);
    } else {
      // Parsed into a local, so a bad number leaves the bound variable unchanged.
      int64_t n = 0;
      IntFault f = parseInt(*value, &n);
      if (f != IntFault::none)
        return fail(fmt::format("invalid value {} for flag -{}: {}", quoteText(*value), name,
                                f == IntFault::range ? "value out of range" : "parse error"));
      *std::get<std::int64_t*>(it->second) = n;
    }
  }
  // i stands at the first argument not consumed; if none is left, the result is empty.
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
}

}  // namespace ks
