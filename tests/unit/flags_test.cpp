/*
 * Checks how FlagSet turns a program's arguments into typed variables. A test binds variables to
 * option names, hands parse a list of arguments, then looks at what parse returned and at the
 * variables it wrote. On success the result holds the arguments left over after the options, and
 * on failure an error whose text is compared word for word. Most tests walk a table of cases and
 * build a fresh Options for each row, so no value carries over from one row to the next.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ks {
namespace {

using Args = std::vector<std::string>;

// The option table of a typical run: text, integer, flag, and one flag
// known by three names.
struct Options {
  // Starts as a non-empty text, so that an option given an empty value ("-scan=") can be told from
  // one that was not given.
  std::string scan = "default";
  int64_t top = 0;
  bool quiet = false;
  bool help = false;
  FlagSet set;

  // The set writes through these addresses when it parses, so an Options has to stay where it was
  // built: the set in a copy would still point at the first object's members.
  Options() {
    set.text({"scan"}, &scan);
    set.integer({"top"}, &top);
    set.flag({"q"}, &quiet);
    set.flag({"help", "h", "?"}, &help);
  }
};

TEST(FlagSet, Syntax) {
  struct Case {
    Args args;
    // What parse should hand back. The defaults below repeat those of Options, so a row names only
    // what its arguments change, and the loop also proves that the other variables were left
    // alone.
    Args rest;
    std::string scan = "default";
    int64_t top = 0;
    bool quiet = false;
    bool help = false;
  };
  const Case cases[] = {
      {.args = {}, .rest = {}},
      {.args = {"-scan", "/x", "-top", "20"}, .rest = {}, .scan = "/x", .top = 20},
      {.args = {"-scan=/x", "-top=20"}, .rest = {}, .scan = "/x", .top = 20},
      {.args = {"--scan", "/x", "--top=7", "--q"},
       .rest = {},
       .scan = "/x",
       .top = 7,
       .quiet = true},
      // A value is taken verbatim, whatever it looks like.
      {.args = {"-scan", "a=b"}, .rest = {}, .scan = "a=b"},
      {.args = {"-scan=a=b"}, .rest = {}, .scan = "a=b"},
      {.args = {"-scan", "-q"}, .rest = {}, .scan = "-q"},
      {.args = {"-scan", "--"}, .rest = {}, .scan = "--"},
      {.args = {"-scan", ""}, .rest = {}, .scan = ""},
      {.args = {"-scan="}, .rest = {}, .scan = ""},
      {.args = {"-top", "-5"}, .rest = {}, .top = -5},
      // The last occurrence wins.
      {.args = {"-top", "1", "-top=2"}, .rest = {}, .top = 2},
      {.args = {"-q", "-q=false"}, .rest = {}},
      // A flag never takes the next argument as its value.
      {.args = {"-q", "false"}, .rest = {"false"}, .quiet = true},
      // Options end at the first positional, a lone "-", or after "--".
      {.args = {"-q", "dir", "more"}, .rest = {"dir", "more"}, .quiet = true},
      {.args = {"dir", "-q"}, .rest = {"dir", "-q"}},
      {.args = {"-", "-q"}, .rest = {"-", "-q"}},
      {.args = {"-q", "--", "-top", "5"}, .rest = {"-top", "5"}, .quiet = true},
      {.args = {"--", "--"}, .rest = {"--"}},
      {.args = {"", "-q"}, .rest = {"", "-q"}},
      // Every name of a shared option sets the same variable.
      {.args = {"-help"}, .rest = {}, .help = true},
      {.args = {"-h"}, .rest = {}, .help = true},
      {.args = {"--?"}, .rest = {}, .help = true},
      {.args = {"-?", "-help=false"}, .rest = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Options o;
    auto rest = o.set.parse(c.args);
    // An assertion and not an expectation, because the next line reads the result's value, which
    // exists only on success. A failure here ends the test and skips the remaining rows.
    ASSERT_TRUE(rest.has_value()) << rest.error().msg;
    EXPECT_EQ(*rest, c.rest);
    EXPECT_EQ(o.scan, c.scan);
    EXPECT_EQ(o.top, c.top);
    EXPECT_EQ(o.quiet, c.quiet);
    EXPECT_EQ(o.help, c.help);
  }
}

TEST(FlagSet, BooleanValues) {
  struct Case {
    const char* value;
    bool want;
  };
  const Case cases[] = {
      {"1", true},  {"t", true},  {"T", true},  {"true", true},  {"TRUE", true},  {"True", true},
      {"0", false}, {"f", false}, {"F", false}, {"false", false}, {"FALSE", false},
      {"False", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Options o;
    // Start from the opposite of the wanted value: a parse that succeeded without writing the
    // variable would otherwise pass half of the rows.
    o.quiet = !c.want;
    // The value has to be joined with "=", since a flag leaves a separate next argument among the
    // positionals.
    auto rest = o.set.parse({std::string("-q=") + c.value});
    ASSERT_TRUE(rest.has_value()) << rest.error().msg;
    EXPECT_EQ(o.quiet, c.want);
  }
}

TEST(FlagSet, IntegerValues) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* value;
    int64_t want;      // when fault is empty
    const char* fault;  // "", "parse error" or "value out of range"
  };
  // The prefix picks the base: "0o17" and "017" are both 1*8 + 7 = 15, and "08" fails because 8 is
  // no octal digit. An underscore may stand between digits or right after a prefix ("0x_ff"), but
  // not first, last or doubled. The negative limit reaches one further than the positive one, so
  // 9223372036854775808 is accepted only with a minus sign.
  const Case cases[] = {
      {"0", 0, ""},
      {"+10", 10, ""},
      {"-10", -10, ""},
      {"0x10", 16, ""},
      {"0X1f", 31, ""},
      {"-0x10", -16, ""},
      {"0o17", 15, ""},
      {"017", 15, ""},
      {"0b101", 5, ""},
      {"1_000", 1000, ""},
      {"0x_ff", 255, ""},
      {"0_7", 7, ""},
      {"9223372036854775807", kMax, ""},
      {"-9223372036854775808", kMin, ""},
      {"", 0, "parse error"},
      {"abc", 0, "parse error"},
      {"1.5", 0, "parse error"},
      {"1e3", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"-", 0, "parse error"},
      {"+-1", 0, "parse error"},
      {"08", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0b2", 0, "parse error"},
      {"0x1g", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"0x8000000000000000", 0, "value out of range"},
      {"18446744073709551616", 0, "value out of range"},
      // Overflow is noticed before the bad character that follows it.
      {"99999999999999999999x", 0, "value out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Options o;
    // Passed as an argument of its own, so the empty text and values that begin with "-" also
    // reach the number parser as they are.
    auto rest = o.set.parse({"-top", c.value});
    if (*c.fault == '\0') {
      ASSERT_TRUE(rest.has_value()) << rest.error().msg;
      EXPECT_EQ(o.top, c.want);
    } else {
      ASSERT_FALSE(rest.has_value());
      // Plain quotes are enough here, as no value in this table holds a character that needs an
      // escape.
      EXPECT_EQ(rest.error().msg,
                std::string("invalid value \"") + c.value + "\" for flag -top: " + c.fault);
    }
  }
}

TEST(FlagSet, Errors) {
  struct Case {
    Args args;
    const char* msg;
  };
  // Parsing stops at the first fault: in the third row "x" is no integer either, but only -nope is
  // reported. "-top=" already has a value, the empty one, and does not reach for the "1" after it.
  // Messages name an option with one dash however it was typed, while a syntax error repeats the
  // whole argument.
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-q", "-nope", "-top", "x"}, "flag provided but not defined: -nope"},
      {{"-top"}, "flag needs an argument: -top"},
      {{"-q", "--scan"}, "flag needs an argument: -scan"},
      {{"-top=", "1"}, "invalid value \"\" for flag -top: parse error"},
      {{"-q=yes"}, "invalid boolean value \"yes\" for -q: parse error"},
      {{"-q="}, "invalid boolean value \"\" for -q: parse error"},
      {{"-h=2"}, "invalid boolean value \"2\" for -h: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"---"}, "bad flag syntax: ---"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-="}, "bad flag syntax: -="},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Options o;
    auto rest = o.set.parse(c.args);
    ASSERT_FALSE(rest.has_value());
    EXPECT_EQ(rest.error().msg, c.msg);
  }
}

// Bad values are shown double-quoted with escapes, so that the message stays
// on one line and shows exactly which bytes were given.
TEST(FlagSet, QuotesValuesInMessages) {
  struct Case {
    const char* value;
    const char* shown;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\n\r\a\b\f\v", R"("\t\n\r\a\b\f\v")"},
      {"\x01\x1f\x7f", R"("\x01\x1f\x7f")"},
      {"x y!~", R"("x y!~")"},
      {"\xff", R"("\xff")"},
      {"\xc3", R"("\xc3")"},  // cut-off sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},  // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"é日\U0001F600", "\"é日\U0001F600\""},  // printable: kept as it is
      {"\u00a0\u200b\u0085", R"("\u00a0\u200b\u0085")"},  // spaces, format, control
      {"\U000E0001", R"("\U000e0001")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Options o;
    // None of the values is an integer, so each one fails to parse and comes back quoted in the
    // message.
    auto rest = o.set.parse({"-top", c.value});
    ASSERT_FALSE(rest.has_value());
    EXPECT_EQ(rest.error().msg,
              std::string("invalid value ") + c.shown + " for flag -top: parse error");
  }
}

TEST(FlagSet, KeepsValuesParsedBeforeAnError) {
  Options o;
  // There is no rollback: the 3 is stored before -nope stops the parse, and the 4 is never
  // reached.
  auto rest = o.set.parse({"-top", "3", "-nope", "-top", "4"});
  ASSERT_FALSE(rest.has_value());
  EXPECT_EQ(o.top, 3);
}

TEST(FlagSet, ListsTakeEveryOccurrenceInOrder) {
  std::vector<std::string> exclude;
  bool q = false;
  FlagSet set;
  set.list({"exclude"}, &exclude);
  set.flag({"q"}, &q);
  auto rest = set.parse({"-exclude", "*.iso", "-q", "--exclude=-x", "-exclude", "", "-exclude", "-q", "dir"});
  ASSERT_TRUE(rest.has_value()) << rest.error().msg;
  EXPECT_EQ(exclude, (std::vector<std::string>{"*.iso", "-x", "", "-q"}));  // the next argument, whatever it is
  EXPECT_EQ(*rest, Args{"dir"});
  // The same set can parse again. With nothing after it, a list option fails like any other that
  // needs a value.
  rest = set.parse({"-exclude"});
  ASSERT_FALSE(rest.has_value());
  EXPECT_EQ(rest.error().msg, "flag needs an argument: -exclude");
}

TEST(FlagSet, HelpIsAnOrdinaryName) {
  // With no options defined, even -help and -h are unknown: the set has no built-in help.
  FlagSet empty;
  auto rest = empty.parse({"-help"});
  ASSERT_FALSE(rest.has_value());
  EXPECT_EQ(rest.error().msg, "flag provided but not defined: -help");
  rest = empty.parse({"-h"});
  ASSERT_FALSE(rest.has_value());
  EXPECT_EQ(rest.error().msg, "flag provided but not defined: -h");
}

TEST(FlagSetDeathTest, RejectsBadDefinitions) {
  bool b = false;
  // Each name in a definition is checked, not just the first: "x" is new, but "q" is already
  // taken.
  EXPECT_DEATH(
      {
        FlagSet s;
        s.flag({"q"}, &b);
        s.flag({"x", "q"}, &b);
      },
      "flag redefined: q");
  // Names are given without their dashes, and one holding "=" could never be matched, as an
  // argument is split at its first "=".
  for (const char* name : {"", "-q", "a=b"}) {
    SCOPED_TRACE(name);
    EXPECT_DEATH(
        {
          FlagSet s;
          s.flag({name}, &b);
        },
        "bad option name");
  }
  // A missing variable is refused when the option is defined, before anything is parsed.
  EXPECT_DEATH(
      {
        FlagSet s;
        s.flag({"q"}, nullptr);
      },
      "bound to no variable");
}

}  // namespace
}  // namespace ks
