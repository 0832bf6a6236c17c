#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <system_error>

#include "cli/cli.h"
#include "util/error.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/text.h"

namespace ks {
namespace {

// Units step by 1024 and are chosen before rounding: 1048575 is one byte short of a megabyte, so
// it stays in KB and rounds up to "1024.0 KB". Plain bytes carry no decimal.
TEST(Format, Size) {
  struct {
    int64_t n;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {int64_t{1} << 30, "1.0 GB"},
      {(int64_t{1} << 40) * 3 / 2, "1.5 TB"},
      {int64_t{1} << 50, "1.0 PB"},
      {std::numeric_limits<int64_t>::max(), "8.0 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtSize(c.n), c.want) << c.n;
}

// Commas count digits, not the sign, so -999 has none. The smallest int64 has no positive
// counterpart, so a formatter that negates its input in int64 would overflow on the last row.
TEST(Format, Int) {
  struct {
    int64_t n;
    const char* want;
  } cases[] = {
      {0, "0"},         {12, "12"},          {999, "999"},       {1000, "1,000"},
      {-999, "-999"},   {-1234, "-1,234"},   {123456, "123,456"}, {1234567, "1,234,567"},
      {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtInt(c.n), c.want) << c.n;
}

TEST(Format, Percent) {
  EXPECT_DOUBLE_EQ(pctOf(1, 4), 25.0);
  // A whole of zero or less gives 0 rather than an infinite or negative share.
  EXPECT_DOUBLE_EQ(pctOf(5, 0), 0.0);
  EXPECT_DOUBLE_EQ(pctOf(5, -1), 0.0);
}

TEST(Paths, CleanOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths are native on Linux only";
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"/", "/"},           {"//", "/"},          {"/a//b/", "/a/b"},   {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"}, {"/../a", "/a"},      {"/a/..", "/"},       {"a/../../b", "../b"},
      {"", ""},             {"a/..", "."},
  };
  // A ".." at the root is dropped, but a relative path keeps what it cannot cancel: in "a/../../b"
  // the first ".." removes "a" and the second stays, giving "../b". Empty input stays empty, while
  // "a/.." becomes ".".
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(joinPath("/", "usr"), "/usr");
  EXPECT_EQ(joinPath("/usr/", "/lib"), "/usr/lib");
  EXPECT_EQ(joinName("/", "usr"), "/usr");
  EXPECT_EQ(joinName("/usr", "lib"), "/usr/lib");
}

// Windows paths, checked on every system: either slash in, '\' out, and a
// root that ".." cannot leave.
TEST(Paths, CleanWindowsStyle) {
  constexpr PathStyle w = PathStyle::Windows;
  struct {
    const char* in;
    const char* clean;
    const char* parent;
  } cases[] = {
      {R"(C:\)", R"(C:\)", R"(C:\)"},
      {"C:", R"(C:\)", R"(C:\)"},
      {"c:/", R"(C:\)", R"(C:\)"},
      {R"(C:\x\tree/sub)", R"(C:\x\tree\sub)", R"(C:\x\tree)"},
      {R"(C:\x\\y\.\z\..\)", R"(C:\x\y)", R"(C:\x)"},
      {R"(C:\..\..\a)", R"(C:\a)", R"(C:\)"},
      {R"(D:\Users\ann\café)", R"(D:\Users\ann\café)", R"(D:\Users\ann)"},
      {R"(\\server\share\)", R"(\\server\share\)", R"(\\server\share\)"},
      {R"(//server/share/dir/..)", R"(\\server\share\)", R"(\\server\share\)"},
      {R"(\\server\share\a\..\..\b)", R"(\\server\share\b)", R"(\\server\share\)"},
      {R"(\\?\C:\long\path)", R"(\\?\C:\long\path)", R"(\\?\C:\long)"},
      {R"(\\?\c:\)", R"(\\?\C:\)", R"(\\?\C:\)"},
      {R"(\\?\UNC\server\share\x)", R"(\\?\UNC\server\share\x)", R"(\\?\UNC\server\share\)"},
      {R"(\\?\Volume{1b3}\a)", R"(\\?\Volume{1b3}\a)", R"(\\?\Volume{1b3}\)"},
      {R"(\Windows\Temp)", R"(\Windows\Temp)", R"(\Windows)"},
      {R"(a\b/..\c)", R"(a\c)", "a"},
      {R"(a\..\..)", "..", ".."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.in, w), c.clean) << c.in;
    // The parent is taken from the cleaned form. A drive or share root is its own parent.
    EXPECT_EQ(parentPath(c.clean, w), c.parent) << c.in;
    // The relative rows are the ones that start with 'a', so the first letter stands in for the
    // wanted answer. A new relative row must start with 'a' too, and an absolute one must not.
    EXPECT_EQ(isAbsolutePath(c.in, w), c.in[0] != 'a') << c.in;
  }
  EXPECT_EQ(joinPath(R"(C:\)", "Users", w), R"(C:\Users)");
  EXPECT_EQ(joinPath("C:/Users/", "/ann/x", w), R"(C:\Users\ann\x)");
  EXPECT_EQ(cleanPath("", w), "");
}

TEST(Paths, ParentOfPosixPaths) {
  constexpr PathStyle p = PathStyle::Posix;
  struct {
    const char* in;
    const char* parent;
  } cases[] = {{"/", "/"}, {"/a", "/"}, {"/a/b", "/a"}, {"/a/b/", "/a"}, {"//a", "/"}, {"a/b", "a"}, {"a", "a"}};
  // A lone relative name is its own parent, like the root.
  for (const auto& c : cases) EXPECT_EQ(parentPath(c.in, p), c.parent) << c.in;
  EXPECT_FALSE(isAbsolutePath(R"(C:\x)", p));
  EXPECT_EQ(cleanPath(R"(/a\b/c)", p), R"(/a\b/c)");  // a backslash is part of a Linux name
}

// The native style decides the separator every path of the program is
// written with.
TEST(Paths, NativeSeparator) {
#ifdef _WIN32
  EXPECT_EQ(kSep, '\\');
  EXPECT_EQ(cleanPath("c:/x/y/"), R"(C:\x\y)");
  EXPECT_EQ(joinName(R"(C:\)", "x"), R"(C:\x)");
#else
  EXPECT_EQ(kSep, '/');
  EXPECT_EQ(cleanPath(R"(/x\y/)"), R"(/x\y)");
  EXPECT_EQ(joinName("/", "x"), "/x");
#endif
}

TEST(Text, LowerCasing) {
  EXPECT_EQ(lowerUtf8("ABC def"), "abc def");
  EXPECT_EQ(lowerUtf8("ÄÖÜ ÉCOLE"), "äöü école");
  EXPECT_EQ(lowerUtf8("\xff\xfeX"), "\xff\xfex");  // invalid bytes pass through
}

TEST(Text, TerminalTextEscapesControlsOnly) {
  struct {
    // A std::string, because one row holds a NUL that would end a C string early. U+009B is stored
    // as two bytes but shown as one escape, the same as a stray 0x9b byte.
    std::string in;
    std::string want;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"line\nfake row", "line\\nfake row"},
      {"cr\rtab\t", "cr\\rtab\\t"},
      {"\x1b[31mred", "\\x1b[31mred"},          // ESC
      {"bell\a", "bell\\x07"},                  // BEL
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xC2\x9B" "1m", "c1 \\x9b1m"},     // U+009B, the 8-bit CSI
      {"bad\x9b\xFF", "bad\\x9b\\xff"},          // bytes that are not UTF-8
      {"back\\slash", "back\\slash"},           // left alone
      {"\xC3\xBC \xE2\x9C\x93 \xC2\xA0", "\xC3\xBC \xE2\x9C\x93 \xC2\xA0"},  // ü ✓ no-break space
  };
  for (const auto& c : cases) EXPECT_EQ(terminalText(c.in), c.want) << c.in;
}

TEST(Text, TerminalColumns) {
  EXPECT_EQ(terminalColumns(""), 0u);
  EXPECT_EQ(terminalColumns("abc"), 3u);
  EXPECT_EQ(terminalColumns("\xC3\xBC"), 1u);              // ü
  EXPECT_EQ(terminalColumns("u\xCC\x88"), 1u);             // u + combining diaeresis
  EXPECT_EQ(terminalColumns("\xE6\x97\xA5\xE6\x9C\xAC"), 4u);  // 日本: two wide characters
  EXPECT_EQ(terminalColumns("\xFF\xFE"), 2u);              // bytes that are not UTF-8
}

// A path cut in the middle keeps its start and its last name, never
// passes the room, never splits a character, and is left alone when it fits.
TEST(Text, CutMiddle) {
  struct {
    std::string in;
    size_t cols;
    std::string want;
  } cases[] = {
      {"/usr/share/doc", 14, "/usr/share/doc"},                      // fits
      {"/usr/share/doc/packages", 16, "/usr/s\u2026/packages"},      // the last name kept whole
      {"/a/b/c/d/e/f/g/h", 9, "/a/b\u2026/g/h"},                     // half for the end when the name is short
      {"/usr/a-very-long-name", 8, "\u2026ng-name"},                // the name alone is too long: its end
      {"/home/old/", 7, "/\u2026/old/"},                            // a trailing separator stays with the name
      {"abcdefghij", 5, "ab\u2026ij"},                               // no separator: both halves
      {"anything", 1, "\u2026"},
      {"anything", 0, ""},
      {"/x/\xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5", 6, "/\u2026\xE6\x9C\xAC\xE6\x97\xA5"},  // wide: 1 + 1 + 4
      {"/x/\xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5", 5, "\u2026\xE6\x9C\xAC\xE6\x97\xA5"},   // a wide one is not split
  };
  for (const auto& c : cases) {
    const std::string got = cutMiddle(c.in, c.cols, '/');
    EXPECT_EQ(got, c.want) << c.in << " in " << c.cols;
    EXPECT_LE(terminalColumns(got), c.cols) << got;
    EXPECT_TRUE(isValidUtf8(got)) << got;
  }
}

// Each bad byte gets its own U+FFFD, so a three-byte surrogate turns into three of them.
TEST(Text, InvalidUtf8IsReplacedBytewise) {
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"ascii", "ascii"},
      {"\xC3\xBCn\xE6\x97\xA5", "\xC3\xBCn\xE6\x97\xA5"},
      {"bad\xFF\xFEname", "bad\xEF\xBF\xBD\xEF\xBF\xBDname"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                          // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},       // surrogate
      {"cut\xE6\x97", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},                     // truncated
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replaceInvalidUtf8(c.in), c.want) << c.in;
    // Text is valid exactly when the table wants it back unchanged, so no separate column is
    // needed.
    EXPECT_EQ(isValidUtf8(c.in), c.in == c.want) << c.in;
  }
}

TEST(Text, WholeUtf8PrefixKeepsBackOnlyASequenceCutShort) {
  struct Case {
    std::string_view in;
    size_t want;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xC3\xBC", 3},           // complete two-byte sequence
      {"a\xC3", 1},                // its first byte only
      {"a\xE6\x97", 1},           // two of three
      {"a\xF0\x9F\x98", 1},       // three of four
      {"a\xF0\x9F\x98\x80", 5},   // complete emoji
      {"a\x97", 2},                // a stray continuation byte is no start
      {"a\xFF", 2},                // a byte that starts nothing is passed on
  };
  for (const auto& c : cases) EXPECT_EQ(wholeUtf8Prefix(c.in), c.want) << quoteText(c.in);
}

TEST(Errors, TopLevelMessages) {
  EXPECT_EQ(topLevelMessage(std::bad_alloc()), "out of memory");
  EXPECT_EQ(topLevelMessage(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))),
            "resource temporarily unavailable");
}

// A dash option counts at any position, and a path that starts with '/' is not taken for an
// option; "/?" is the exception.
TEST(CommandLine, Selection) {
  struct {
    std::vector<std::string> args;
    bool cli;
  } cases[] = {
      {{}, false},           {{"/data"}, false},       {{"/data", "/x"}, false}, {{"/?"}, true},
      {{"-scan", "/"}, true}, {{"/data", "-html"}, true}, {{"--help"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(isCLI(c.args), c.cli);
}

}  // namespace
}  // namespace ks
