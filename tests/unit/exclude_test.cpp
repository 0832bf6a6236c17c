// The rules of exclusion patterns, as tables: which names and paths each
// form of pattern leaves out, on Linux and by the Windows rules (asked for on
// any system), and the patterns refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/exclude.h"

namespace ks {
namespace {

TEST(Exclude, GlobsOfOneName) {
  struct Case {
    const char* pattern;
    const char* name;
    bool escapes;
    bool match;
  } cases[] = {
      {"node_modules", "node_modules", true, true},
      {"node_modules", "node_modules2", true, false},
      {"*.iso", "disk.iso", true, true},
      {"*.iso", ".iso", true, true},
      {"*.iso", "disk.iso.part", true, false},
      {"*", "", true, true},
      {"a*b*c", "aXXbYYbc", true, true},  // the second '*' must take "Yb"
      {"a*b*c", "aXXbYY", true, false},
      {"*a", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", true, false},
      {"??", "ab", true, true},
      {"??", "a", true, false},
      {"?", "é", true, true},    // one character of two bytes
      {"??", "é", true, false},
      {"?x", "\xff" "x", true, true},  // a byte that is not UTF-8 is one character
      {"[abc].txt", "b.txt", true, true},
      {"[abc].txt", "d.txt", true, false},
      {"[a-c]1", "c1", true, true},
      {"[!a-c]1", "c1", true, false},
      {"[^a-c]1", "d1", true, true},
      {"[]x]", "]", true, true},     // ']' first is a member
      {"[é-ë]", "ê", true, true},    // ranges of characters, not bytes
      {"[ab", "[ab", true, true},    // not closed: plain '['
      {"[ab", "a", true, false},
      {"\\*", "*", true, true},      // escaped: a plain '*'
      {"\\*", "x", true, false},
      {"[*]", "*", false, true},     // the Windows way to write one
      {"a\\", "a\\", true, true},    // a backslash at the end is itself
      {"Cache", "cache", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(globName(c.pattern, c.name, c.escapes), c.match) << c.pattern << " against " << c.name;
}

// Each row: the patterns, the scanned root, an entry (its folder's path below
// the root, its name, whether it is a folder) and whether it is left out.
struct Row {
  std::vector<std::string> patterns;
  const char* root;
  const char* dir;
  const char* name;
  bool folder;
  bool out;
};

void check(const std::vector<Row>& rows, PathStyle style) {
  for (const Row& r : rows) {
    auto e = exclusions::make(r.patterns, r.root, style);
    ASSERT_TRUE(e.has_value()) << e.error().msg;
    EXPECT_EQ(e->excludes(r.name, r.dir, r.folder), r.out)
        << r.patterns.front() << " on " << r.dir << " | " << r.name << " in a scan of " << r.root;
  }
}

TEST(Exclude, PatternsOnLinux) {
  check({
            // Without a separator: the name at any depth, folder or file.
            {{"node_modules"}, "/home/u", "", "node_modules", true, true},
            {{"node_modules"}, "/home/u", "/src/app/lib", "node_modules", true, true},
            {{"*.iso"}, "/", "/srv/images", "debian.iso", false, true},
            {{"*.iso"}, "/", "/srv/images", "debian.img", false, false},
            // A separator at the end: folders only.
            {{"cache/"}, "/home/u", "/a", "cache", true, true},
            {{"cache/"}, "/home/u", "/a", "cache", false, false},
            // Absolute: the whole path, root as the scan names it.
            {{"/var/cache"}, "/", "", "var", true, false},
            {{"/var/cache"}, "/", "/var", "cache", true, true},
            {{"/var/cache"}, "/var", "", "cache", true, true},
            {{"/var/cache"}, "/var", "/x", "cache", true, false},
            {{"/var/cache"}, "/home", "", "cache", true, false},
            {{"/home/*/.cache"}, "/home", "/ann", ".cache", true, true},
            {{"/home/*/.cache"}, "/home", "/ann/x", ".cache", true, false},  // '*' does not cross '/'
            {{"/home/**/.cache"}, "/home", "/ann/x", ".cache", true, true},
            {{"//var///cache"}, "/", "/var", "cache", true, true},  // doubled separators are one
            // With a separator inside: below the root, anchored at it.
            {{"build/cache"}, "/p", "/build", "cache", true, true},
            {{"build/cache"}, "/p", "/x/build", "cache", true, false},
            {{"./build/cache"}, "/p", "/build", "cache", true, true},
            {{"*/tmp"}, "/p", "/a", "tmp", true, true},
            {{"*/tmp"}, "/p", "", "tmp", true, false},
            {{"*/tmp"}, "/p", "/a/b", "tmp", true, false},
            {{"**/tmp"}, "/p", "", "tmp", true, true},       // "**" takes no folder too
            {{"**/tmp"}, "/p", "/a/b/c", "tmp", false, true},
            {{"src/**/*.o"}, "/p", "/src", "x.o", false, true},
            {{"src/**/*.o"}, "/p", "/src/a/b", "x.o", false, true},
            {{"src/**/*.o"}, "/p", "/lib/src", "x.o", false, false},
            {{"a/**"}, "/p", "/a/b", "c", false, true},
            {{"a/**/b/**/c"}, "/p", "/a/x/b/y/b/z", "c", false, true},
            {{"a/**/b/**/c"}, "/p", "/a/x/c/y", "b", false, false},
            // Case matters on Linux.
            {{"Cache"}, "/p", "", "cache", true, false},
            {{"/P/x"}, "/p", "", "x", true, false},
            // Several patterns: any one leaves the entry out.
            {{"*.iso", "tmp/", "/p/keep/out"}, "/p", "/keep", "out", false, true},
            {{"*.iso", "tmp/", "/p/keep/out"}, "/p", "/keep", "in", false, false},
        },
        PathStyle::Posix);
}

TEST(Exclude, PatternsByTheWindowsRules) {
  check({
            {{"NODE_MODULES"}, R"(C:\Users\ann)", R"(\src)", "node_modules", true, true},
            {{"*.ISO"}, R"(D:\)", R"(\images)", "Disk.iso", false, true},
            {{"ÉTÉ"}, R"(D:\)", "", "été", true, true},  // Unicode case, not only ASCII
            {{R"(c:\users\*\AppData)"}, R"(C:\Users)", R"(\ann)", "appdata", true, true},
            {{"c:/users/ann/appdata"}, R"(C:\Users\ann)", "", "AppData", true, true},  // either slash
            {{R"(\\srv\share\tmp)"}, R"(\\srv\share)", "", "TMP", true, true},
            {{R"(build\cache)"}, R"(C:\p)", R"(\build)", "Cache", true, true},
            {{R"(\build\cache)"}, R"(C:\p)", R"(\build)", "cache", true, true},  // one leading '\': below the root
            {{"build/cache"}, R"(C:\p)", R"(\x\build)", "cache", true, false},
            {{"[*].txt"}, R"(C:\p)", "", "*.txt", false, true},
        },
        PathStyle::Windows);
}

TEST(Exclude, PatternsThatNameNothingAreRefused) {
  struct Case {
    const char* pattern;
    PathStyle style;
    const char* why;
  } cases[] = {
      {"", PathStyle::Posix, "it is empty"},
      {"/", PathStyle::Posix, "it names no folder or file"},
      {"./", PathStyle::Posix, "it names no folder or file"},
      {"a/../b", PathStyle::Posix, "\"..\" cannot stand in a pattern"},
      {R"(C:\)", PathStyle::Windows, "it names no folder or file"},
      {R"(\\)", PathStyle::Windows, "it names no folder or file"},
      {R"(\\srv\share\)", PathStyle::Windows, "it names no folder or file"},
  };
  for (const Case& c : cases) {
    auto ok = checkExcludePattern(c.pattern, c.style);
    ASSERT_FALSE(ok.has_value()) << c.pattern;
    EXPECT_EQ(ok.error().msg, c.why) << c.pattern;
  }
  auto e = exclusions::make({"*.iso", "a/.."}, "/p", PathStyle::Posix);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().msg, "bad exclusion pattern \"a/..\": \"..\" cannot stand in a pattern");
  EXPECT_TRUE(checkExcludePattern("..x", PathStyle::Posix).has_value());  // a name that only starts with dots
}

}  // namespace
}  // namespace ks
