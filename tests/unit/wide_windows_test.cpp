// UTF-8 and UTF-16 at the Windows system call: valid text round-trips, and
// text that is not valid becomes U+FFFD instead of being lost or cut.
#ifdef _WIN32

#include "platform/wide.h"

#include <gtest/gtest.h>

namespace ks::fs {
namespace {

TEST(WideText, ValidTextRoundTrips) {
  const std::string cases[] = {"", "report.csv", "caf\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80 smile",
                               "C:\\Users\\\xE5\xB1\xB1\xE7\x94\xB0\\x"};
  for (const std::string& s : cases) EXPECT_EQ(narrow(widen(s)), s) << s;
  EXPECT_EQ(widen("caf\xC3\xA9"), L"caf\u00E9");
  EXPECT_EQ(widen("\xF0\x9F\x98\x80"), std::wstring(L"\xD83D\xDE00"));  // one pair
}

TEST(WideText, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::wstring want;
  } cases[] = {
      {"a\xFF" "b", L"a\uFFFDb"},              // never a lead byte
      {"\xC3", L"\uFFFD"},                     // cut short at the end
      {"\xC3" "a", L"\uFFFDa"},                // cut short by the next character
      {"\xC0\xAF", L"\uFFFD\uFFFD"},           // overlong '/'
      {"\xE0\x80\x80", L"\uFFFD\uFFFD\uFFFD"}, // overlong NUL
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE2\x82" "x", L"\uFFFD\uFFFDx"},      // two of three bytes
  };
  for (const Case& c : cases) EXPECT_EQ(widen(c.in), c.want) << c.in;
}

TEST(WideText, UnpairedSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(narrow(std::wstring(L"a\xD800" L"b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(narrow(std::wstring(L"\xDC00")), "\xEF\xBF\xBD");
  EXPECT_EQ(narrow(std::wstring(L"x\xD83D")), "x\xEF\xBF\xBD");
  std::string out = "kept ";
  appendNarrow(out, L"\u00E9");
  EXPECT_EQ(out, "kept \xC3\xA9");
}

}  // namespace
}  // namespace ks::fs

#endif  // _WIN32
