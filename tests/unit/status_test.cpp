#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>

#include "cli/status.h"
#include "util/paths.h"
#include "util/text.h"

namespace ks {
namespace {

using namespace std::chrono_literals;

Progress walking(std::string current) {
  Progress p;
  p.Files = 12345;
  p.Dirs = 678;
  p.Bytes = 3 * 1024 * 1024;
  p.Elapsed = 65s;
  p.Current = std::move(current);
  return p;
}

TEST(StatusLine, ShowsTheCountsTimeAndFolder) {
  const std::string folder = std::string("/data") + kSep + "photos";
  EXPECT_EQ(statusLine(walking(folder), 200), "12,345 files  678 folders  3.0 MB  1m 05s  " + folder);
  Progress p = walking("");
  p.Elapsed = 7s;
  p.Errors = 2;
  EXPECT_EQ(statusLine(p, 200), "12,345 files  678 folders  3.0 MB  7s  2 not read");
  p.Elapsed = 2h + 1min + 30s;
  p.Errors = 0;
  EXPECT_EQ(statusLine(p, 200), "12,345 files  678 folders  3.0 MB  2h 01m");
}

TEST(StatusLine, DuringTheDuplicateSearchShowsBytesHashedOfTheTotal) {
  Progress p = walking("ignored");
  p.Phase = "duplicates";
  p.HashDone = 512 * 1024;
  p.HashTotal = 2 * 1024 * 1024;
  p.Elapsed = 3s;
  EXPECT_EQ(statusLine(p, 200), "duplicates: 512.0 KB of 2.0 MB hashed  3s");
}

// Whatever the width, the line fits it: the folder is cut in the middle,
// keeping its last name, and the figures are cut at the end when even they
// do not fit. Control characters in names are escaped, never sent.
TEST(StatusLine, FitsEveryWidthAndEscapesNames) {
  const std::string deep = std::string("/srv") + kSep + "very long folder name" + kSep + "\x1b[31mred\n" + kSep +
                           "\xE6\x97\xA5\xE6\x9C\xAC" + kSep + "last";
  for (size_t cols = 0; cols <= 120; ++cols) {
    const std::string line = statusLine(walking(deep), cols);
    EXPECT_LE(terminalColumns(line), cols) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_TRUE(isValidUtf8(line)) << line;
    if (cols >= 60) {
      EXPECT_NE(line.find(std::string(1, kSep) + "last"), std::string::npos) << line;
      EXPECT_TRUE(line.starts_with("12,345 files  678 folders  3.0 MB  1m 05s  " + std::string("/srv"))) << line;
    }
  }
  EXPECT_EQ(statusLine(walking(deep), 10), "12,345 fil");
  EXPECT_NE(statusLine(walking(deep), 200).find("\\x1b[31mred\\n"), std::string::npos);
}

// The writer draws each report over the last, pads over a longer line
// before, clears the line at its end and draws nothing after it; where the
// errors do not go to a terminal it writes nothing at all.
TEST(TerminalStatus, DrawsOverItselfAndClearsAtTheEnd) {
  std::ostringstream err;
  {
    TerminalStatus status(err, [] { return std::optional<int>(80); });
    status.show(walking("/a/long/folder/name"));
    const std::string first = err.str();
    EXPECT_EQ(first, "\r12,345 files  678 folders  3.0 MB  1m 05s  /a/long/folder/name");
    err.str("");
    status.show(walking("/b"));
    // The seventeen columns the shorter line leaves are blanked.
    EXPECT_EQ(err.str(), "\r12,345 files  678 folders  3.0 MB  1m 05s  /b" + std::string(17, ' ') +
                             "\r12,345 files  678 folders  3.0 MB  1m 05s  /b");
    err.str("");
    status.end();
    EXPECT_EQ(err.str(), "\r" + std::string(45 + 2, ' ') + "\r");
    err.str("");
    status.show(walking("/c"));
    status.end();
  }
  EXPECT_EQ(err.str(), "");

  std::ostringstream pipe;
  {
    TerminalStatus status(pipe, [] { return std::optional<int>(); });
    status.show(walking("/a"));
  }
  EXPECT_EQ(pipe.str(), "");
}

// Three columns are kept free: the last (a character there may wrap) and
// two for the "^C" the terminal echoes on Ctrl+C, which the clearing covers.
TEST(TerminalStatus, LeavesRoomOnANarrowTerminal) {
  std::ostringstream err;
  TerminalStatus status(err, [] { return std::optional<int>(20); });
  status.show(walking("/a/b/c"));
  EXPECT_EQ(err.str(), "\r12,345 files  678");
  EXPECT_EQ(terminalColumns(err.str()), 17u);
  err.str("");
  clearTerminalStatus();  // the last words of a failing program
  EXPECT_EQ(err.str(), "\r" + std::string(19, ' ') + "\r");
  err.str("");
  status.show(walking("/a"));
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace ks
