// The command-line mode, run as the real program.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cli/cli.h"
#include "../common/mounts.h"
#include "fixture.h"
#include "util/format.h"
#include "util/paths.h"

namespace ks {
namespace {

using kstest::runProgram;
using kstest::TempTree;

std::string firstLine(const std::string& s, size_t skip = 0) {
  size_t pos = 0;
  for (size_t i = 0; i < skip; ++i) pos = s.find('\n', pos) + 1;
  return s.substr(pos, s.find('\n', pos) - pos);
}

[[maybe_unused]] std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

[[maybe_unused]] std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

#ifndef _WIN32
// Starts the program in a child, its output going to the files `out` and
// `err`; `inChild` runs in the child just before the program starts. The
// terminal's signals get their default actions whatever the test runner
// was given.
pid_t startProgram(const std::vector<std::string>& args, const std::string& out, const std::string& err,
                   const std::function<void()>& inChild = {}) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(96);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
  if (inChild) inChild();
  std::vector<std::string> copy = args;
  std::vector<char*> argv{const_cast<char*>(KS_BINARY)};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(KS_BINARY, argv.data());
  ::_exit(98);
}

// The exit code of a child, or 128 + the signal that ended it.
int endOf(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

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
#ifdef _WIN32
  const std::string kNoFolder = "\nNo folder given. Example: KestruneScan.exe -scan C:\\ -html report.html\n";
  // Windows refuses a control character in a name before it looks for the folder.
  const std::string kMissingWithControlChar = ": invalid file name\n";
#else
  const std::string kNoFolder = "\nNo folder given. Example: kestrune-scan -scan / -html report.html\n";
  const std::string kMissingWithControlChar = ": no such file or directory\n";
#endif
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"-scan", t.path("missing")}, 1,
       "error: cannot read " + t.path("missing") + ": not found\n"},
      {{"-scan", t.path("plain")}, 1, "error: cannot read " + t.path("plain") + ": not a folder\n"},
      {{"-scan", " "}, 1, "error: no folder given\n"},
      {{"-scan", ""}, 2, kNoFolder},
      {{"-q"}, 2, kNoFolder},
      {{t.root(), "-html", "r.html"}, 2, kNoFolder},
      {{"-bogus", t.root()}, 2, "\nflag provided but not defined: -bogus\n" + usage},
      {{"-scan"}, 2, "\nflag needs an argument: -scan\n" + usage},
      {{"-top", "x", t.root()}, 2, "\ninvalid value \"x\" for flag -top: parse error\n" + usage},
      {{"-q=maybe", t.root()}, 2, "\ninvalid boolean value \"maybe\" for -q: parse error\n" + usage},
      {{"-method", "fast", t.root()}, 2, "\ninvalid value \"fast\" for flag -method: use auto, walk or mft\n" + usage},
      {{"-scan", "a", "b"}, 2, "\none folder at a time: \"a\" and \"b\" were given\n"},
      {{"-q", "a", "b", "-html", "r.html"}, 2, "\none folder at a time: \"a\" and \"b\" were given\n"},
      {{"-owners", "-method", "mft", t.root()}, 2,
       "\n-owners cannot be used with -method mft: owners are only counted by listing every folder\n" + usage},
      {{"-exclude", "", t.root()}, 2, "\ninvalid value \"\" for flag -exclude: it is empty\n" + usage},
      {{"-exclude", "*.iso", "-exclude=a/../b", t.root()}, 2,
       "\ninvalid value \"a/../b\" for flag -exclude: \"..\" cannot stand in a pattern\n" + usage},
#ifndef _WIN32
      {{"-cross", "-method", "mft", t.root()}, 2,
       "\n-cross cannot be used with -method mft: the file table holds only its own drive's folders\n" + usage},
#endif
      // What was typed comes back with its control characters escaped.
      {{"-bo\x1b[2Jgus", t.root()}, 2, "\nflag provided but not defined: -bo\\x1b[2Jgus\n" + usage},
      {{"-scan", t.path("gone\x1b]0;x\a")}, 1,
       "error: cannot read " + t.path("gone\\x1b]0;x\\x07") + ": not found\n"},
      {{"-q", "-csv", t.path("no\rdir/r.csv"), t.root()}, 1,
       "could not save " + t.path("no\\rdir/r.csv") + ": open " + t.path("no\\rdir/r.csv") +
           kMissingWithControlChar},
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
  EXPECT_NE(u.find("\n  -version       print the version and stop\n"), std::string::npos);
  // Reading a file leaves its access time alone only where the kernel lets
  // the program ask for that; the usage does not promise more.
  EXPECT_NE(u.find("reading may change the access times of files you do not\n                 own, unless run as root"),
            std::string::npos);
  EXPECT_TRUE(u.ends_with("Exit code 0 = done, 1 = failed, 2 = bad options.\n"));
}

// Without options the Windows program opens its window (tests/wine has its
// test), scanning the one folder it may be given; more than one is a bad
// start, told with the usage as a bad option is.
TEST(CommandLine, TwoFoldersWithoutOptionsGiveTheUsageOnWindows) {
#ifndef _WIN32
  GTEST_SKIP() << "on Linux no options open the window";
#else
  auto r = runProgram({"one", "two"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\none folder at a time: \"one\" and \"two\" were given\n" + usageText());
#endif
}

TEST(CommandLine, Version) {
  for (std::string a : {"-version", "--version", "-version=true"}) {
    auto r = runProgram({a, "-scan", "/nowhere"});
    EXPECT_EQ(r.code, 0) << a;
    EXPECT_EQ(r.out, "Kestrune Scan 1.0.0\n") << a;
    EXPECT_EQ(r.err, "") << a;
  }
}

// Names reach the terminal with their control characters escaped: none can
// move the cursor, recolour the screen or fake a row of the summary.
TEST(CommandLine, SummaryShowsControlCharactersEscapedOnLinux) {
  if (kNativeStyle != PathStyle::Posix)
    GTEST_SKIP() << "the names hold control characters, which Windows does not allow in names";
  TempTree t;
  t.file("a\x1b[2Jb/f", 4000);
  t.file("line\nfake/f", 3000);
  t.file("bell\a\rback/f", 2000);
  t.file("c1\xC2\x9B" "x/bad\x9b\xff", 1000);
  auto r = runProgram({"-scan", t.root()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::all_of(r.out.begin(), r.out.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\n' || (c >= 0x20 && c != 0x7F && (c < 0x80 || c > 0x9F));
  })) << r.out;
  auto folder = [](int64_t size, const std::string& name) {
    return fmt::format("  {:>10} {:5.1f}%  {}\n", fmtSize(size), pctOf(size, 10000), name);
  };
  EXPECT_NE(r.out.find("\nLargest folders\n" + folder(4000, "a\\x1b[2Jb") + folder(3000, "line\\nfake") +
                       folder(2000, "bell\\x07\\rback") + folder(1000, "c1\\x9bx") + "\nLargest files\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(fmt::format("  {:>10}  {}\n\n", fmtSize(1000), t.path("c1\\x9bx/bad\\x9b\\xff"))),
            std::string::npos)
      << r.out;
}

// A reader that goes away early (`| head -c1`) does not end the program: the
// summary is lost, the reports are written and the exit code is as ever.
TEST(CommandLine, ClosedOutputStillGetsTheReportsWrittenOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals, descriptors, users and limits";
#else
  TempTree t;
  t.file("data/a", 10);
  t.dir("out");
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);  // no reader, ever
  pid_t pid = startProgram({"-scan", t.path("data"), "-json", t.path("out/s.json")}, "/dev/null", t.path("err"),
                           [&] { ::dup2(p[1], 1); });
  ::close(p[1]);
  EXPECT_EQ(endOf(pid), 0);
  EXPECT_EQ(slurp(t.path("err")), "");
  EXPECT_TRUE(slurp(t.path("out/s.json")).starts_with("{")) << "the report was not written";
#endif
}

// Ctrl+C while the reports are written stops at once: the report being
// written is not finished, the later ones keep their old content, and the
// exit code is 1. The first report goes to a pipe that the test does not
// read, so the program is stuck writing it when the interrupt comes.
TEST(CommandLine, InterruptWhileReportsAreWrittenStopsAtOnceOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals, descriptors, users and limits";
#else
  TempTree t;
  // The folders table is then several times what the pipe below holds.
  for (int i = 0; i < 300; ++i) t.dir(fmt::format("data/folder number {:04}", i));
  t.dir("out");
  t.file("out/files.csv", 3, 'o');
  t.file("out/s.json", 3, 'o');
  const std::string pipe = t.path("out/folders.csv");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  int rd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(rd, 0);
  ASSERT_GE(::fcntl(rd, F_SETPIPE_SZ, 4096), 0);
  pid_t pid = startProgram(
      {"-csv", pipe, "-files", t.path("out/files.csv"), "-json", t.path("out/s.json"), "-scan", t.path("data")},
      t.path("stdout"), t.path("stderr"));
  // The first bytes in the pipe: the program is writing the reports.
  pollfd ready{rd, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, -1), 1);
  ::kill(pid, SIGINT);
  // The pipe stays full until the program has ended, so the writer cannot
  // finish its reports before the interrupt is read, however busy the
  // machine. Only a program deaf to the interrupt outlives the bound; the
  // pipe is then drained so that it still ends (and the checks below fail).
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(pidfd, 0);
  pollfd ended{pidfd, POLLIN, 0};
  ::poll(&ended, 1, 60'000);
  ::close(pidfd);
  ::fcntl(rd, F_SETFL, 0);
  char buf[65536];
  while (::read(rd, buf, sizeof buf) > 0) {
  }
  ::close(rd);
  EXPECT_EQ(endOf(pid), 1);
  EXPECT_EQ(slurp(t.path("out/files.csv")), "ooo");
  EXPECT_EQ(slurp(t.path("out/s.json")), "ooo");
  EXPECT_EQ(namesIn(t.path("out")), (std::vector<std::string>{"files.csv", "folders.csv", "s.json"}));
  EXPECT_TRUE(slurp(t.path("stderr")).ends_with("stopped early: the remaining reports were not saved\n"))
      << slurp(t.path("stderr"));
#endif
}

#ifndef _WIN32
// Runs the program traced and holds its main thread at its first write into
// a report's temporary file, sends `sig`, and returns how the program ended
// (exit code, or 128 + signal). The main thread is never let go, so the
// signal alone decides what becomes of the half-written file. -1 when that
// write never came or the program outlived a generous bound; -2 when this
// system does not allow tracing.
int signalDuringReportWrite(const std::vector<std::string>& args, int sig, const std::string& log) {
  pid_t pid = startProgram(args, log, log, [] {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(97);
  });
  int status = 0;
  ::waitpid(pid, &status, 0);  // stopped at the start of the program
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 97 ? -2 : -1;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int pass = 0;  // a signal the program got meanwhile, handed on
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, pass) != 0) return -1;
    pass = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return -1;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 || info.op != PTRACE_SYSCALL_INFO_ENTRY)
      continue;
    const auto nr = static_cast<long>(info.entry.nr);
    if (nr != SYS_write && nr != SYS_pwrite64 && nr != SYS_writev) continue;
    std::error_code ec;
    auto target = std::filesystem::read_symlink(fmt::format("/proc/{}/fd/{}", pid, info.entry.args[0]), ec);
    if (!ec && target.string().ends_with(".tmp")) break;
  }
  ::kill(pid, sig);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd ended{pidfd, POLLIN, 0};
  const bool done = pidfd >= 0 && ::poll(&ended, 1, 60'000) == 1;
  if (pidfd >= 0) ::close(pidfd);
  if (!done) ::kill(pid, SIGKILL);
  const int code = endOf(pid);
  return done ? code : -1;
}

// A signal that ends the program while it writes a report takes the
// temporary file with it; the old report stays as it was. SIGTERM and
// SIGHUP then end it as they would have, Ctrl+C with exit code 1.
#endif

TEST(CommandLine, SignalDuringAReportWriteLeavesNoTemporaryFileOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals, descriptors, users and limits";
#else
  TempTree t;
  t.file("data/a", 10);
  t.dir("out");
  struct {
    int sig;
    int code;
  } cases[] = {{SIGTERM, 128 + SIGTERM}, {SIGHUP, 128 + SIGHUP}, {SIGINT, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::strsignal(c.sig));
    t.file("out/r.csv", 3, 'o');
    int code = signalDuringReportWrite({"-csv", t.path("out/r.csv"), "-scan", t.path("data")}, c.sig, t.path("log"));
    if (code == -2) GTEST_SKIP() << "tracing is not allowed here";
    EXPECT_EQ(code, c.code) << slurp(t.path("log"));
    EXPECT_EQ(slurp(t.path("out/r.csv")), "ooo");
    EXPECT_EQ(namesIn(t.path("out")), std::vector<std::string>{"r.csv"});
    for (const auto& n : namesIn(t.path("out"))) std::filesystem::remove(t.path("out/" + n));
  }
#endif
}

// Short of memory, the program says so and ends with exit code 1, never
// with an uncaught exception. Thread stacks larger than the whole limit
// make the first thread fail for sure; the plain limits are those where
// scans were seen to die.
TEST(CommandLine, OutOfMemoryIsAnErrorNotACrashOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals, descriptors, users and limits";
#else
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under these limits";
#endif
  TempTree t;
  for (int i = 0; i < 20; ++i) t.file(fmt::format("d{}/f", i), 100);
  constexpr rlim_t kMiB = 1 << 20;
  struct {
    rlim_t space, stack;
  } cases[] = {{200 * kMiB, 256 * kMiB}, {50 * kMiB, 0}, {60 * kMiB, 0}, {70 * kMiB, 0}, {80 * kMiB, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.space / kMiB);
    pid_t pid = startProgram({"-q", "-scan", t.root()}, t.path("out"), t.path("err"), [&] {
      rlimit stack{c.stack, c.stack}, space{c.space, c.space};
      if ((c.stack && ::setrlimit(RLIMIT_STACK, &stack) != 0) || ::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(95);
    });
    const int code = endOf(pid);
    const std::string err = slurp(t.path("err"));
    if (c.stack) {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(err, "error: resource temporarily unavailable\n");
    } else {
      EXPECT_TRUE(code == 0 || (code == 1 && err.starts_with("error: "))) << code << ": " << err;
    }
  }
#endif
}

// Without a display, a folder given alone gets the command that scans it
// without a window.
TEST(CommandLine, WithoutADisplayAFolderGetsTheCommandLineSuggestedOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals, descriptors, users and limits";
#else
  TempTree t;
  t.dir("my data");
  pid_t pid = startProgram({t.path("my data")}, t.path("out"), t.path("err"), [] {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the toolkit's own allocations live until exit
  });
  EXPECT_EQ(endOf(pid), 1);
  const std::string err = slurp(t.path("err"));
  EXPECT_TRUE(err.ends_with("; to scan without a window: kestrune-scan -scan '" + t.path("my data") + "'\n")) << err;
#endif
}

TEST(CommandLine, PositionalFolderWithOptions) {
  TempTree t;
  t.file("a", 10);
  auto r = runProgram({"-owners", t.root()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(firstLine(r.out, 2).starts_with("10 B, 1 files, 0 folders")) << r.out;
}

TEST(CommandLine, UnreadableFolderAsAnUnprivilegedUserOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals, descriptors, users and limits";
#else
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
#endif
}

// A folder left out by name is never opened, so one that cannot be read
// gives no error; left-out files count nowhere.
TEST(CommandLine, ExcludedFoldersAreNotReadAsAnUnprivilegedUserOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals, descriptors, users and limits";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to the nobody user";
  struct passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no nobody user";
  TempTree t;
  t.file("open/f", 10);
  t.file("open/disk.iso", 3000);
  t.file("closed/g", 10);
  t.file("deeper/closed/h", 10);
  ::chmod(t.path("closed").c_str(), 0700);
  ::chmod(t.path("deeper/closed").c_str(), 0700);
  t.dir("out");
  ASSERT_EQ(::chown(t.path("out").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string csv = t.path("out/folders.csv");
  auto r = runProgram({"-exclude", "closed", "-exclude", "*.iso", "-exclude", t.path("out"), "-csv", csv, "-scan",
                       t.root()},
                      nobody->pw_uid, nobody->pw_gid);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(firstLine(r.out, 2).starts_with("10 B, 1 files, 5 folders")) << r.out;
  EXPECT_EQ(r.out.find("could not be read"), std::string::npos) << r.out;
  // The folders left out are in the report, with their reason.
  const std::string text = slurp(csv);
  EXPECT_NE(text.find(t.path("closed") + ",0,0,0,0,,excluded\n"), std::string::npos) << text;
  EXPECT_NE(text.find(t.path("deeper/closed") + ",0,0,0,0,,excluded\n"), std::string::npos) << text;
#endif
}

TEST(CommandLine, CrossEntersAnotherFileSystemOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals, descriptors, users and limits";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempTree t;
  t.file("f", 10);
  t.dir("mnt");
  kstest::Mounts mounts;
  if (!mounts.add("tmpfs", t.path("mnt"), "tmpfs", 0, "size=1m")) GTEST_SKIP() << "cannot mount here";
  t.file("mnt/g", 20);
  auto plain = runProgram({"-scan", t.root()});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_TRUE(firstLine(plain.out, 2).starts_with("10 B, 1 files, 1 folders")) << plain.out;
  auto cross = runProgram({"-cross", "-scan", t.root()});
  ASSERT_EQ(cross.code, 0) << cross.err;
  EXPECT_TRUE(firstLine(cross.out, 2).starts_with("30 B, 2 files, 1 folders")) << cross.out;
#endif
}

TEST(CommandLine, InterruptStopsEarlyOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals, descriptors, users and limits";
#else
  TempTree t;
  // Enough folders that the scan is still running when the interrupt comes.
  for (int i = 0; i < 200; ++i)
    for (int j = 0; j < 100; ++j) t.dir(fmt::format("d{}/e{}", i, j));
  struct ended {
    int status = 0;
    std::string err;
  };
  // A scan interrupted once it has said that it started.
  auto interrupted = [&]() -> ended {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {-1, "no pipe"};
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
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::kill(pid, SIGINT);
    ::kill(pid, SIGINT);  // a second interrupt is absorbed too
    ended e;
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) e.err.append(buf, static_cast<size_t>(n));
    ::waitpid(pid, &e.status, 0);
    ::close(out[0]);
    ::close(err[0]);
    return e;
  };
  // A machine that stalls this process long enough lets the scan end before
  // the interrupt: that run is complete, and another is tried.
  bool stopped = false;
  for (int run = 0; run < 3 && !stopped; ++run) {
    const ended e = interrupted();
    ASSERT_NE(e.status, -1) << e.err;
    ASSERT_TRUE(WIFEXITED(e.status)) << "ended by signal " << WTERMSIG(e.status);
    if (WEXITSTATUS(e.status) == 0 && e.err.empty()) continue;
    EXPECT_EQ(WEXITSTATUS(e.status), 1) << e.err;
    EXPECT_EQ(e.err, "stopped early: totals are incomplete\n");
    stopped = true;
  }
  EXPECT_TRUE(stopped) << "every scan ended before its interrupt";
#endif
}

}  // namespace
}  // namespace ks
