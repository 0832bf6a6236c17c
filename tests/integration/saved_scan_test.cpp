// Whole scans saved with -save and reports made from them with -load, run as
// the real program on a real tree.
#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace ks {
namespace {

using kstest::runProgram;
using kstest::TempTree;

// A file that cannot be opened reads as an empty string, so callers must rule that out before they
// compare two reports.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The report without its one line that tells when it was made.
std::string withoutMadeAt(std::string html) {
  // If the opening tag is missing, `at` is npos, the second search also gives npos and the text is
  // returned whole. The erase stops before the closing tag, which stays in both reports.
  const size_t at = html.find("<small>");
  const size_t end = html.find("</small>", at);
  if (at != std::string::npos && end != std::string::npos) html.erase(at, end - at);
  return html;
}

// Everything after the first lines of the summary, which say what was read.
std::string summaryBody(const std::string& out) {
  // Searching from index 1 passes over a blank line at the very start. The cut ends before the
  // first line starting with "saved ", because the two runs write to differently named files.
  const size_t at = out.find("\n\n", 1);
  const size_t end = out.find("\nsaved ");
  return out.substr(at == std::string::npos ? 0 : at, end == std::string::npos ? std::string::npos : end - at);
}

// Scans once and writes five reports along with the saved scan, then writes the same five from the
// saved file alone and compares each pair.
TEST(SavedScanProgram, ReportsFromALoadedScanAreTheScansOwn) {
  TempTree t;
  t.file("tree/a/photo.jpg", 1500 * 1024, 'p');
  t.file("tree/b/copy.jpg", 1500 * 1024, 'p');  // a duplicate
  t.file("tree/a/deep/er/notes.txt", 300);
  t.file("tree/tags & more/x.md", 20);
  t.file("tree/closed/secret", 10);
  t.dir("out");
#ifndef _WIN32
  t.hardlink("tree/a/deep/er/notes.txt", "tree/b/notes-link.txt");
  t.symlink(t.path("tree/a"), "tree/link-to-a");
  // The byte 0xFF never occurs in valid UTF-8, so this name must pass through the saved file
  // without being altered.
  t.file("tree/bytes \xff/old.log", 5);
  t.file("tree/tags <&>/y.md", 20);
  // The scan may run as another user, who must be able to create files here.
  std::filesystem::permissions(t.path("out"), std::filesystem::perms::all);
#endif
  std::vector<std::string> scan = {"-owners", "-dupes", "-save", t.path("out/s.ksc.gz"), "-scan", t.path("tree")};
  std::vector<std::string> load = {"-load", t.path("out/s.ksc.gz")};
  const std::vector<std::pair<std::string, std::string>> reports = {
      {"-html", "r.html"}, {"-csv", "folders.csv"}, {"-files", "files.csv"}, {"-types", "types.csv"}, {"-json", "s.json"}};
  for (const auto& [opt, name] : reports) {
    // Inserting at the front keeps "-scan" and its folder at the end of the command line.
    scan.insert(scan.begin(), {opt, t.path("out/scanned-" + name)});
    load.insert(load.end(), {opt, t.path("out/loaded-" + name)});
  }

  // Run as another user where the tests can, so that a folder is unreadable.
  kstest::RunResult first;
#ifndef _WIN32
  // Only root can switch users. The pointer is also null when the system has no such account, and
  // the scan then runs as the current user.
  struct passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
  if (nobody) {
    ::chmod(t.path("tree/closed").c_str(), 0700);
    first = runProgram(scan, nobody->pw_uid, nobody->pw_gid);
  } else {
    first = runProgram(scan);
  }
#else
  first = runProgram(scan);
#endif
  ASSERT_EQ(first.code, 0) << first.err;
#ifndef _WIN32
  if (nobody) {
    EXPECT_NE(first.out.find("1 folders could not be read"), std::string::npos) << first.out;
  }
#endif
  // This run keeps the test's own user, so after a scan as nobody the unreadable folder can only
  // come from the saved file.
  auto second = runProgram(load);
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.out.find("loaded " + t.path("out/s.ksc.gz") + ", scanned "), std::string::npos) << second.out;
  EXPECT_EQ(summaryBody(second.out), summaryBody(first.out));
  for (const auto& [opt, name] : reports) {
    const std::string a = slurp(t.path("out/scanned-" + name)), b = slurp(t.path("out/loaded-" + name));
    // Two missing reports would both read as empty and compare equal.
    ASSERT_FALSE(a.empty()) << name;
    if (opt == "-html") {
      EXPECT_EQ(withoutMadeAt(b), withoutMadeAt(a)) << name;
    } else {
      EXPECT_EQ(b, a) << name;
    }
  }

  // A loaded scan saved again is the same file.
  auto again = runProgram({"-q", "-load", t.path("out/s.ksc.gz"), "-save", t.path("out/again.ksc.gz")});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "");
  // Equal bytes also mean that nothing in the file depends on when or under what name it was
  // saved.
  EXPECT_EQ(slurp(t.path("out/again.ksc.gz")), slurp(t.path("out/s.ksc.gz")));
}

TEST(SavedScanProgram, BadUseAndBadFiles) {
  TempTree t;
  t.file("tree/a", 10);
  t.file("junk.ksc.gz", 100, 'j');
  struct use {
    std::vector<std::string> args;
    // 2 for a command line that is refused, 1 for a load or save that fails.
    int code;
    // Only a prefix, so the system's own reason after the last colon may vary.
    std::string err;  // the start of standard error
  } cases[] = {
      {{"-load", t.path("junk.ksc.gz"), "-scan", t.path("tree")}, 2, "\n-load reads a saved scan instead of scanning"},
      {{"-load", t.path("junk.ksc.gz"), t.path("tree")}, 2, "\n-load reads a saved scan instead of scanning"},
      {{"-load", t.path("junk.ksc.gz"), "-dupes"}, 2, "\n-dupes chooses how to scan: not with -load"},
      {{"-load", t.path("junk.ksc.gz"), "-top", "5"}, 2, "\n-top chooses how to scan: not with -load"},
      {{"-load", t.path("junk.ksc.gz"), "-csv", t.path("c.csv")}, 1,
       "error: cannot load " + t.path("junk.ksc.gz") + ": not a saved scan\n"},
      {{"-load", t.path("none.ksc.gz"), "-csv", t.path("c.csv")}, 1, "error: cannot load " + t.path("none.ksc.gz") + ": "},
      {{"-scan", t.path("tree"), "-save", t.path("missing/s.ksc.gz")}, 1,
       "could not save " + t.path("missing/s.ksc.gz") + ": "},
  };
  for (const use& c : cases) {
    auto r = runProgram(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args[1] << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  // Neither failed load may leave a report behind.
  EXPECT_FALSE(std::filesystem::exists(t.path("c.csv")));
}

}  // namespace
}  // namespace ks
