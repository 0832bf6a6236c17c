// The walk and the duplicate search stay inside the scanned folder: a folder
// swapped for a symbolic link to somewhere else while they run is never
// followed, and the walk completes under a low limit on open files.
//
// The swaps come from a thread that exchanges a real folder and a link to an
// outside folder (renameat2 with RENAME_EXCHANGE) as fast as it can, while
// the scans run again and again. Whether a given scan meets a swap in the
// middle of its work depends on the machine; the tests assert only that
// nothing from outside ever appears, which must hold in every run.
// Linux only: the swaps need renameat2 and the limit setrlimit.
#ifndef _WIN32

#include <fcntl.h>
#include <stdio.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "platform/fs.h"
#include "scan/dupes.h"
#include "scan/scan.h"

namespace ks {
namespace {

using kstest::TempTree;

// Exchanges two names (a folder and a link) in a loop until destroyed.
class Swapper {
 public:
  Swapper(std::string a, std::string b)
      : thread_([this, a = std::move(a), b = std::move(b)](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
              error = errno;
              return;
            }
            swaps.fetch_add(1, std::memory_order_relaxed);
          }
        }) {}
  std::atomic<int64_t> swaps{0};
  std::atomic<int> error{0};

 private:
  std::jthread thread_;  // declared last: stopped and joined first
};

std::string content(size_t n, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

void put(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Names anywhere in the result that come from outside the root: folders in
// the tree, largest files, duplicate groups.
std::vector<std::string> outsideNames(const Result& r) {
  std::vector<std::string> found;
  std::function<void(const Node*)> visit = [&](const Node* n) {
    if (n->Name.find("OUTSIDE") != std::string::npos) found.push_back(n->Path());
    for (const Node* c : n->Children) visit(c);
  };
  visit(r.Root);
  for (const auto& f : r.Top)
    if (f.Path.find("OUTSIDE") != std::string::npos) found.push_back(f.Path);
  if (r.Dupes)
    for (const auto& g : r.Dupes->Groups)
      for (const auto& p : g.Files) found.push_back("group: " + p);
  return found;
}

TEST(Confined, OpeningBelowAnOpenFolderFollowsNoLink) {
  TempTree t;
  t.dir("a/b/c");
  t.dir("elsewhere/x");
  t.symlink(t.path("elsewhere"), "l");
  t.symlink(t.path("elsewhere"), "a/l");
  // A chain longer than a path may be, opened in pieces, and a copy of it
  // whose last folder is a link to the top of the first.
  const std::string name(40, 'n');
  auto chain = [&](const std::string& top, int levels) {
    t.dir(top);
    int fd = ::open(t.path(top).c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < levels; ++i) {
      EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
      int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    return fd;
  };
  std::string deep = "a", bent = "bent";
  for (int i = 0; i < 150; ++i) deep += "/" + name;
  for (int i = 0; i < 150; ++i) bent += "/" + name;
  int fd = chain("a", 150);
  ASSERT_EQ(::mkdirat(fd, "end", 0755), 0);
  ::close(fd);
  fd = chain("bent", 149);
  ASSERT_EQ(::symlinkat(t.path("a").c_str(), fd, name.c_str()), 0);
  ::close(fd);
  bent += deep.substr(1) + "/end";
  ASSERT_GT(t.path(deep).size(), 4096u);

  auto base = fs::openFolder(t.root(), false);
  ASSERT_TRUE(base) << base.error().msg;
  struct Case {
    std::string rel;
    bool opens;
  } cases[] = {
      {"a", true},   {"a/b/c", true}, {deep + "/end", true}, {"l", false},
      {"l/x", false}, {"a/l", false}, {"a/l/x", false},       {bent, false},
  };
  for (const Case& c : cases) {
    auto f = fs::openFolder(t.path(c.rel), false, &*base, t.root().size());
    EXPECT_EQ(f.has_value(), c.opens) << c.rel.substr(0, 80);
    if (!f) {
      EXPECT_TRUE(f.error().code == ELOOP || f.error().code == ENOTDIR) << f.error().msg;
    }
  }
  // Without a base the last name decides: only the root may be a link.
  EXPECT_FALSE(fs::openFolder(t.path("l"), false));
  EXPECT_TRUE(fs::openFolder(t.path("l"), true));
}

// Sets the limit on open files of this process (and so of the programs it
// starts) for as long as it lives.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t n) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit l = old_;
    l.rlim_cur = n;
    ::setrlimit(RLIMIT_NOFILE, &l);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

int64_t openFileLimit() {
  rlimit l{};
  ::getrlimit(RLIMIT_NOFILE, &l);
  return static_cast<int64_t>(l.rlim_cur);
}

// The limit on open files under which exactly `n` descriptors are free: a
// descriptor's number must lie below the limit, and those open need not be
// the lowest ones (a test may inherit a few with high numbers).
rlim_t limitLeavingFree(int n) {
  int fd = 0;
  for (int free = 0;; ++fd)
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF && ++free == n) break;
  return static_cast<rlim_t>(fd + 1);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A comb: every level holds the next level and three small folders, so a
// walk that kept each folder with waiting subfolders open would need about
// one descriptor per level.
constexpr int kLevels = 150;
void buildComb(const TempTree& t) {
  std::string at = "tree";
  for (int i = 0; i < kLevels; ++i) {
    at += "/n";
    t.dir(at);  // made first: on many file systems listed last, so read first
    for (int k = 0; k < 3; ++k) t.file(at.substr(0, at.size() - 2) + "/leaf" + std::to_string(k) + "/f", 10 + k);
  }
}

TEST(Confined, TheWalkCompletesUnderALowLimitOnOpenFiles) {
  TempTree t;
  buildComb(t);
  auto run = [&](const std::string& csv) {
    return kstest::runProgram({"-scan", t.path("tree"), "-csv", t.path(csv)});
  };
  auto free = run("free.csv");
  kstest::RunResult low;
  {
    OpenFileLimit limit(64);
    low = run("low.csv");
  }
  ASSERT_EQ(free.code, 0) << free.err;
  ASSERT_EQ(low.code, 0) << low.err;
  EXPECT_EQ(low.err, "");
  auto summary = [](const std::string& out) { return out.substr(0, out.find(" in ", out.find(" files, "))); };
  EXPECT_NE(free.out.find(fmt::format("{} files, {} folders", 3 * kLevels, 4 * kLevels)), std::string::npos)
      << free.out;
  EXPECT_EQ(summary(low.out), summary(free.out));
  EXPECT_EQ(slurp(t.path("low.csv")), slurp(t.path("free.csv")));
}

// Whether the kernel opens a path below a folder in one call (openat2).
bool opensBelowInOneCall() {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
  if (fd < 0) return false;
  ::close(static_cast<int>(fd));
  return true;
}

TEST(Confined, FoldersThatFindNoFreeDescriptorAreReadLater) {
  // Room for the root and one folder being read, for four walkers: some
  // opens may fail for want of descriptors, and those folders are read once
  // others have closed theirs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtime checks memory through a pipe of its own, which
  // fails when no descriptor is free and then reports errors that are not.
  GTEST_SKIP() << "a sanitizer's runtime needs free descriptors of its own";
#endif
  // Without openat2 a folder more than one name below the root opens one
  // name at a time, holding two descriptors for a moment: two such opens can
  // each take the other's second, and the one refused cannot tell that from
  // descriptors held elsewhere, so its folder may be given up (as an error).
  if (!opensBelowInOneCall()) GTEST_SKIP() << "the kernel has no openat2";
  TempTree t;
  buildComb(t);
  Options o;
  o.Workers = 4;
  Expected<Result> r = fail("not run");
  {
    OpenFileLimit limit(limitLeavingFree(2));
    r = Scan(std::stop_token{}, t.path("tree"), o);
  }
  ASSERT_TRUE(r.has_value()) << r.error().msg;
  EXPECT_EQ(r->ErrorCount, 0) << (r->Errors.empty() ? "" : r->Errors[0].Path + ": " + r->Errors[0].Err);
  EXPECT_EQ(r->Root->Dirs, 4 * kLevels);
  EXPECT_EQ(r->Root->Files, 3 * kLevels);
}

// The system's folders, except that every folder's first open finds no free
// descriptor, and a later open that gets one returns only once another
// folder's open has failed for want of it: in that round two folders are
// tried together, one is being read and the other fails.
class crowdedFolders : public fs::FolderSource {
 public:
  Expected<fs::Folder> open(const std::string& path, bool follow, const fs::Folder* base,
                            size_t baseLen) const override {
    std::unique_lock lock(mu_);
    if (++tries_[path] == 1 && base) return fail("too many open files", EMFILE);
    lock.unlock();
    auto r = fs::systemFolders().open(path, follow, base, baseLen);
    lock.lock();
    if (!r && fs::outOfDescriptors(r.error())) {
      refused_ = true;
      cv_.notify_all();
    } else if (r && base) {
      cv_.wait_for(lock, std::chrono::minutes(2), [&] { return refused_; });
    }
    return r;
  }
  Expected<void> list(const fs::Folder& dir, fs::DirBuf& buf, FunctionRef<void(const fs::Entry&)> cb) const override {
    return fs::systemFolders().list(dir, buf, cb);
  }
  bool refused() const {
    std::lock_guard lock(mu_);
    return refused_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::map<std::string, int> tries_;
  mutable bool refused_ = false;
};

TEST(Confined, AFolderRefusedWhileAnotherIsBeingReadIsTriedAgain) {
  // Both subfolders are put back at once; tried again together, one gets
  // the only free descriptor and the other is refused before the first is
  // done: that one is read once the first has closed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime needs free descriptors of its own";
#endif
  TempTree t;
  t.file("tree/a/f", 10);
  t.file("tree/b/g", 20);
  crowdedFolders source;
  Options o;
  o.Workers = 2;
  o.folders = &source;
  Expected<Result> r = fail("not run");
  {
    OpenFileLimit limit(limitLeavingFree(2));
    r = Scan(std::stop_token{}, t.path("tree"), o);
  }
  ASSERT_TRUE(r.has_value()) << r.error().msg;
  EXPECT_TRUE(source.refused()) << "no open was refused: the limit left more than one descriptor free";
  EXPECT_EQ(r->ErrorCount, 0) << (r->Errors.empty() ? "" : r->Errors[0].Path + ": " + r->Errors[0].Err);
  EXPECT_EQ(r->Root->Files, 2);
  EXPECT_EQ(r->Root->Size, 30);
}

// The size of the process's table of open files, and the files open in it.
int64_t tableSize() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("FDSize:")) return std::stoll(line.substr(7));
  return -1;
}
int64_t openCount() {
  int64_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.exists() ? 1 : 0;
  return n;
}

TEST(Confined, TheTableOfOpenFilesIsGrownAheadWithinTheLimit) {
  // In a child, whose table is only as large as its open files need: under
  // a limit the table grows no further than it, then as far as asked, and
  // no file is left open either time.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int64_t open = openCount(), before = tableSize();
    int code = 0;
    {
      OpenFileLimit limit(static_cast<rlim_t>(std::max<int64_t>(before, open + 8)));
      fs::makeRoomForDescriptors(5000);
      if (tableSize() != before) code |= 1;
    }
    fs::makeRoomForDescriptors(5000);
    if (tableSize() < open + 5000 && tableSize() < openFileLimit()) code |= 2;
    if (openCount() != open) code |= 4;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 1: grown past the limit; 2: not grown as asked; 4: a file left open.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Upper limits for the race loops; the assertions never depend on them.
constexpr int kScans = 300;
constexpr auto kTimeLimit = std::chrono::seconds(4);

TEST(Confined, AFolderSwappedForALinkIsNeverFollowed) {
  // root/box holds folders that are queued when box is listed and opened
  // later; box.swap is a link to `outside`, which has the same folder
  // names with other contents. Every file inside differs from every other,
  // while each outside data.bin equals root/ref.bin: a duplicate group can
  // only come from reading outside.
  TempTree t;
  constexpr int kFolders = 40;
  const std::string root = t.path("root");
  put(root + "/ref.bin", content(4096, 1));
  for (int i = 0; i < kFolders; ++i) {
    const std::string in = root + "/box/in" + std::to_string(i);
    put(in + "/data.bin", content(4096, 100 + i));
    t.dir("root/box/in" + std::to_string(i) + "/sub");
    const std::string out = t.path("outside/in" + std::to_string(i));
    put(out + "/data.bin", content(4096, 1));
    put(out + "/OUTSIDE.bin", content(8192, 2));
    t.dir("outside/in" + std::to_string(i) + "/OUTSIDE");
    t.dir("outside/in" + std::to_string(i) + "/sub/OUTSIDE");
  }
  t.symlink(t.path("outside"), "root/box.swap");

  Options o;
  o.Duplicates = true;
  o.DupMinSize = 1;
  Swapper swap(root + "/box", root + "/box.swap");
  const auto until = std::chrono::steady_clock::now() + kTimeLimit;
  int scans = 0;
  for (; scans < kScans && std::chrono::steady_clock::now() < until; ++scans) {
    auto r = Scan(std::stop_token{}, root, o);
    ASSERT_TRUE(r.has_value()) << r.error().msg;
    auto found = outsideNames(*r);
    ASSERT_TRUE(found.empty()) << "scan " << scans << " reached outside the root, e.g. " << found.front();
  }
  EXPECT_EQ(swap.error.load(), 0);
  std::cout << scans << " scans against " << swap.swaps.load() << " swaps\n";
}

}  // namespace
}  // namespace ks

#endif  // _WIN32
