// The command-line mode, run as the real program.
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/cli.h"
#include "fixture.h"
#include "util/format.h"

namespace ks {
namespace {

using kstest::runProgram;
using kstest::TempTree;

std::string firstLine(const std::string& s, size_t skip = 0) {
  size_t pos = 0;
  for (size_t i = 0; i < skip; ++i) pos = s.find('\n', pos) + 1;
  return s.substr(pos, s.find('\n', pos) - pos);
}

TEST(CommandLine, SummaryOfAKnownTree) {
  TempTree t;
  t.file("videos/a.mkv", 300000);
  t.file("videos/b.mkv", 200000);
  t.file("docs/c.pdf", 5000);
  t.file("docs/old/d.txt", 10);
  t.file("root.bin", 2048);
  auto r = runProgram({"-scan", t.root()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The first line of output is empty, then the scanning line.
  EXPECT_EQ(firstLine(r.out, 1), fmt::format("Kestrune Scan 1.0.0: scanning {} ...", t.root()));
  std::string summary = firstLine(r.out, 2);
  EXPECT_TRUE(summary.starts_with(fmt::format("{}, 5 files, 3 folders (", fmtSize(507058)))) << summary;
  EXPECT_TRUE(summary.ends_with("s")) << summary;
  EXPECT_NE(r.out.find(fmt::format("\nLargest folders\n  {:>10} {:5.1f}%  videos\n  {:>10} {:5.1f}%  docs\n\n",
                                   fmtSize(500000), pctOf(500000, 507058), fmtSize(5010), pctOf(5010, 507058))),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(fmt::format("\nLargest files\n  {:>10}  {}\n", fmtSize(300000), t.path("videos/a.mkv"))),
            std::string::npos);
  EXPECT_TRUE(r.out.ends_with(fmt::format("  {:>10}  {}\n\n", fmtSize(10), t.path("docs/old/d.txt")))) << r.out;
}

TEST(CommandLine, EmptyFolder) {
  TempTree t;
  auto r = runProgram({"-top", "5", t.root()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(firstLine(r.out, 2).starts_with("0 B, 0 files, 0 folders (0 B on disk) in ")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nLargest folders\n\nLargest files\n\n")) << r.out;
}

TEST(CommandLine, TopKeepsAtLeastOneAndListsAtMostTen) {
  TempTree t;
  for (int i = 1; i <= 12; ++i) t.file("f" + std::to_string(i), static_cast<size_t>(i) * 100);
  auto count = [](const std::string& out) {
    auto pos = out.find("Largest files\n");
    int n = 0;
    for (size_t p = out.find('\n', pos) + 1; p < out.size() && out[p] == ' '; p = out.find('\n', p) + 1) ++n;
    return n;
  };
  struct Case {
    std::string top;
    int lines;
  } cases[] = {{"0", 1}, {"-5", 1}, {"3", 3}, {"20", 10}};
  for (const auto& c : cases) {
    auto r = runProgram({"-top", c.top, "-scan", t.root()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count(r.out), c.lines) << c.top;
  }
}

TEST(CommandLine, ReportsAreWrittenInOrderAndAFailureDoesNotStopTheOthers) {
  TempTree t;
  t.file("data/a.bin", 2 << 20, 'a');
  t.file("data/copy.bin", 2 << 20, 'a');
  t.dir("out");
  const std::string bad = t.path("missing/folders.csv");
  auto r = runProgram({"-dupes", "-json", t.path("out/s.json"), "-csv", bad, "-files", t.path("out/f.csv"),
                       "-html", t.path("out/r.html"), "-types", t.path("out/t.csv"), "-scan", t.path("data")});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("could not save " + bad + ": ")) << r.err;
  EXPECT_NE(r.out.find("\nDuplicates: 2.0 MB wasted in 1 groups\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(fmt::format("saved {}\nsaved {}\nsaved {}\nsaved {}\n", t.path("out/r.html"),
                                   t.path("out/f.csv"), t.path("out/t.csv"), t.path("out/s.json"))),
            std::string::npos)
      << r.out;
  for (const char* f : {"out/s.json", "out/f.csv", "out/r.html", "out/t.csv"})
    EXPECT_GT(std::filesystem::file_size(t.path(f)), 0u) << f;

  // Quiet hides "saved", never "could not save".
  r = runProgram({"-q", "-csv", bad, "-json", t.path("out/s2.json"), t.path("data")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("could not save " + bad + ": ")) << r.err;
  EXPECT_TRUE(std::filesystem::exists(t.path("out/s2.json")));
}

TEST(CommandLine, QuietPrintsNothing) {
  TempTree t;
  t.file("a", 10);
  auto r = runProgram({"-q", "-scan", t.root()});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(CommandLine, BadInput) {
  TempTree t;
  t.file("plain", 10);
  const std::string usage = usageText();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"-scan", t.path("missing")}, 1,
       "error: cannot read " + t.path("missing") + ": not found (deleted during the scan?)\n"},
      {{"-scan", t.path("plain")}, 1, "error: cannot read " + t.path("plain") + ": not a folder\n"},
      {{"-scan", " "}, 1, "error: no folder given\n"},
      {{"-scan", ""}, 2, "\nNo folder given. Example: kestrune-scan -scan / -html report.html\n"},
      {{"-q"}, 2, "\nNo folder given. Example: kestrune-scan -scan / -html report.html\n"},
      {{t.root(), "-html", "r.html"}, 2, "\nNo folder given. Example: kestrune-scan -scan / -html report.html\n"},
      {{"-bogus", t.root()}, 2, "\nflag provided but not defined: -bogus\n" + usage},
      {{"-scan"}, 2, "\nflag needs an argument: -scan\n" + usage},
      {{"-top", "x", t.root()}, 2, "\ninvalid value \"x\" for flag -top: parse error\n" + usage},
      {{"-q=maybe", t.root()}, 2, "\ninvalid boolean value \"maybe\" for -q: parse error\n" + usage},
      {{"-method", "fast", t.root()}, 2, "\ninvalid value \"fast\" for flag -method: use auto, walk or mft\n" + usage},
  };
  for (const auto& c : cases) {
    auto r = runProgram(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

TEST(CommandLine, ForcedFileTableOnAnotherFileSystemFails) {
  TempTree t;
  auto r = runProgram({"-method", "mft", t.root()});
  EXPECT_EQ(r.code, 1);
  // The reason depends on what the machine lets us open; the form does not.
  EXPECT_TRUE(r.err.starts_with("error: cannot read the file table of " + t.root() + ": ")) << r.err;
  r = runProgram({"-method=walk", "-q", t.root()});
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST(CommandLine, Help) {
  for (std::string a : {"/?", "-h", "-?", "-help", "--help"}) {
    auto r = runProgram({a});
    EXPECT_EQ(r.code, 0) << a;
    EXPECT_EQ(r.out, usageText()) << a;
    EXPECT_EQ(r.err, "");
  }
  std::string u = usageText();
  EXPECT_TRUE(u.starts_with("\nKestrune Scan 1.0.0: free, read-only disk space analyzer.\n\nUsage:\n"));
  EXPECT_NE(u.find("\n  -top N         largest files to keep (default 100)\n"), std::string::npos);
  EXPECT_TRUE(u.ends_with("Exit code 0 = done, 1 = failed, 2 = bad options.\n"));
}

TEST(CommandLine, PositionalFolderWithOptions) {
  TempTree t;
  t.file("a", 10);
  auto r = runProgram({"-owners", t.root()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(firstLine(r.out, 2).starts_with("10 B, 1 files, 0 folders")) << r.out;
}

TEST(CommandLine, UnreadableFolderAsAnUnprivilegedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to the nobody user";
  struct passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no nobody user";
  TempTree t;
  t.file("open/f", 10);
  t.file("closed/g", 10);
  t.file("closed2/h", 10);
  ::chmod(t.path("closed").c_str(), 0700);
  ::chmod(t.path("closed2").c_str(), 0700);
  auto r = runProgram({"-scan", t.root()}, nobody->pw_uid, nobody->pw_gid);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(firstLine(r.out, 2).starts_with("10 B, 1 files, 3 folders")) << r.out;
  EXPECT_EQ(firstLine(r.out, 3), "2 folders could not be read (run as root to include them)");
}

TEST(CommandLine, InterruptStopsEarly) {
  TempTree t;
  // Enough folders that the scan is still running when the interrupt comes.
  for (int i = 0; i < 200; ++i)
    for (int j = 0; j < 100; ++j) t.dir(fmt::format("d{}/e{}", i, j));
  int out[2], err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    ::execl(KS_BINARY, KS_BINARY, "-scan", t.root().c_str(), static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ::close(out[1]);
  ::close(err[1]);
  std::string text;
  char buf[4096];
  while (text.find(" ...\n") == std::string::npos) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    text.append(buf, static_cast<size_t>(n));
  }
  ::kill(pid, SIGINT);
  ::kill(pid, SIGINT);  // a second interrupt is absorbed too
  std::string errText;
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) errText.append(buf, static_cast<size_t>(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  ::close(err[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(errText, "stopped early: totals are incomplete\n");
}

}  // namespace
}  // namespace ks
