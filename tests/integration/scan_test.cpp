// The scan engine against real folder trees.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../common/mounts.h"
#include "fixture.h"
#include "scan/scan.h"

namespace ks {
namespace {

using kstest::TempTree;
namespace stdfs = std::filesystem;

// Compares names byte for byte among the direct children and gives nullptr when none matches. The
// tests that call it are compiled out on Windows, hence maybe_unused.
[[maybe_unused]] const Node* child(const Node* n, const std::string& name) {
  for (const Node* c : n->Children)
    if (c->Name == name) return c;
  return nullptr;
}

// What the file system holds below `root`, counted independently of the
// scanner: regular files only, links never followed, each inode once.
#ifndef _WIN32
struct Truth {
  // Sizes are in bytes. The root itself is not in dirs, because the iterator starts with the
  // root's entries.
  int64_t files = 0, size = 0, alloc = 0, dirs = 0;
};
Truth countTree(const std::string& root) {
  Truth t;
  // Inode numbers are unique only within one file system, so the key pairs them with the device. A
  // second name of an inode fails to insert and is not counted again.
  std::map<std::pair<dev_t, ino_t>, bool> seen;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    struct stat st;
    // lstat describes a link rather than its target, so a symbolic link is neither a folder nor a
    // regular file here and drops out of the totals. The iterator does not descend into linked
    // folders by default either.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ++t.dirs;
    } else if (S_ISREG(st.st_mode) && seen.emplace(std::pair{st.st_dev, st.st_ino}, true).second) {
      ++t.files;
      t.size += st.st_size;
      // st_blocks is in units of 512 bytes whatever the file system's block size: 16 blocks are
      // 8192 bytes.
      t.alloc += static_cast<int64_t>(st.st_blocks) * 512;
    }
  }
  return t;
}
#endif

Result scanOk(const std::string& root, Options o = {}) {
  // A default stop token has no stop source behind it, so these scans cannot be cancelled.
  auto r = Scan(std::stop_token{}, root, std::move(o));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().msg);
  return std::move(*r);
}

// A small tree with nesting, empty folders, links and odd names.
[[maybe_unused]] void buildMixed(const TempTree& t) {
  // Adds up to five regular files of 12442 bytes, seven folders and three symbolic links. The
  // totals test spells out the same sizes, so a change here must be made there too.
  t.file("a.txt", 100);
  t.file("big/one.bin", 5000);
  t.file("big/two.bin", 7000);
  t.file("big/deep/er/three.log", 300);
  t.dir("empty");
  t.dir("also empty/inner");
  t.file("ünïcode name/x y,\"z\".txt", 42);
  t.symlink(t.path("big"), "link-to-dir");
  t.symlink(t.path("a.txt"), "link-to-file");
  t.symlink("/nonexistent/target", "dangling");
}

TEST(ScanTree, TotalsMatchTheFileSystemOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX stat, modes, mounts and links";
#else
  TempTree t;
  buildMixed(t);
  Result r = scanOk(t.root());
  Truth truth = countTree(t.root());
  const Node* root = r.Root;
  EXPECT_EQ(root->Files, truth.files);
  EXPECT_EQ(root->Size, truth.size);
  EXPECT_EQ(root->Alloc, truth.alloc);
  // The walker counts the link to a folder as a (skipped) folder child.
  EXPECT_EQ(root->Dirs, truth.dirs + 1);
  EXPECT_EQ(root->Size, 100 + 5000 + 7000 + 300 + 42);
  // Links to a folder, to a file and to nothing count alike.
  EXPECT_EQ(r.Links, 3);
  EXPECT_FALSE(r.Cancelled);
  EXPECT_EQ(r.ErrorCount, 0);
  EXPECT_EQ(r.RootPath, t.root());
  // The root node carries the full path as its name, while nodes below it carry a single
  // component.
  EXPECT_EQ(root->Name, t.root());

  const Node* link = child(root, "link-to-dir");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Skipped, "link");
  EXPECT_EQ(link->Size, 0);
  EXPECT_TRUE(link->Children.empty());

  const Node* big = child(root, "big");
  ASSERT_NE(big, nullptr);
  // OwnFiles covers the files directly in the folder. Files adds those of its subfolders, here
  // three.log, and Dirs counts "deep" and "er" but not "big" itself.
  EXPECT_EQ(big->OwnFiles, 2);
  EXPECT_EQ(big->Files, 3);
  EXPECT_EQ(big->Dirs, 2);
  EXPECT_EQ(big->Path(), t.path("big"));
  EXPECT_EQ(big->Children[0]->Children[0]->Path(), t.path("big/deep/er"));
  // Largest first: big, then the unicode folder, then the empty ones by name.
  EXPECT_EQ(root->Children[0], big);
  const Node* empty = child(root, "empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Files, 0);
  // Zero stands for no newest file, since no file lies below this folder.
  EXPECT_EQ(empty->Newest, 0);
  EXPECT_EQ(child(root, "also empty")->Dirs, 1);
#endif
}

TEST(ScanTree, EmptyRoot) {
  TempTree t;
  Result r = scanOk(t.root());
  EXPECT_EQ(r.Root->Size, 0);
  EXPECT_EQ(r.Root->Files, 0);
  EXPECT_EQ(r.Root->Dirs, 0);
  EXPECT_EQ(r.Root->Newest, 0);
  EXPECT_TRUE(r.Top.empty());
}

TEST(ScanTree, RootIsNormalised) {
  TempTree t;
  t.file("sub/f", 10);
  // Outer blanks are trimmed and "sub/../sub" is folded to "sub" before the path is reported.
  Result r = scanOk("  " + t.root() + "/sub/../sub/  ");
  EXPECT_EQ(r.RootPath, t.path("sub"));
  EXPECT_EQ(r.Root->Files, 1);
}

TEST(ScanTree, BadRoots) {
  TempTree t;
  t.file("plain", 10);
  struct Case {
    std::string root, msg;
  } cases[] = {
      {"", "no folder given"},
      {" \t ", "no folder given"},
      {t.path("missing"), "cannot read " + t.path("missing") + ": not found"},
      {t.path("plain"), "cannot read " + t.path("plain") + ": not a folder"},
  };
  for (const auto& c : cases) {
    std::atomic<int> reports{0};
    Options o;
    o.Progress = [&](const Progress&) { ++reports; };
    auto r = Scan(std::stop_token{}, c.root, o);
    ASSERT_FALSE(r.has_value()) << c.root;
    EXPECT_EQ(r.error().msg, c.msg);
    EXPECT_EQ(reports.load(), 0);
  }
}

TEST(ScanTree, HardLinksCountOnceInTheFirstPathOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX stat, modes, mounts and links";
#else
  TempTree t;
  t.file("b/orig", 4096);
  t.dir("a");
  t.dir("C");
  t.hardlink("b/orig", "a/second");
  t.hardlink("b/orig", "C/third");
  t.hardlink("b/orig", "b/fourth");  // two names in one folder
  t.file("C/own", 10);
  // The file's time goes with it to "a", whichever name a walker meets
  // first; "C" keeps its own file's time, "b" has none left.
  auto setTime = [&](const std::string& rel, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, t.path(rel).c_str(), times, 0), 0) << rel;
  };
  // The time belongs to the inode, so setting it through one name changes it for all four names.
  setTime("b/orig", 1500000000);
  setTime("C/own", 1000000000);
  // Which name is met first depends on how the walkers interleave, so several worker counts are
  // each tried three times and must give the same owner folder.
  for (int workers : {1, 2, 4, 16}) {
    for (int rep = 0; rep < 3; ++rep) {
      Options o;
      o.Workers = workers;
      Result r = scanOk(t.root(), o);
      if (!r.HardLinkCheck) GTEST_SKIP() << "file system without hard-link accounting";
      // Five names are two files: the shared inode and C/own. The inode's other three names go to
      // HardLinks, 3 * 4096 = 12288 bytes.
      EXPECT_EQ(r.Root->Files, 2);
      EXPECT_EQ(r.Root->Size, 4096 + 10);
      EXPECT_EQ(r.HardLinks.Files, 3);
      EXPECT_EQ(r.HardLinks.Size, 3 * 4096);
      // "a" sorts first without regard to case, before "b" and "C".
      EXPECT_EQ(child(r.Root, "a")->Files, 1) << workers;
      EXPECT_EQ(child(r.Root, "b")->Files, 0) << workers;
      EXPECT_EQ(child(r.Root, "C")->Files, 1) << workers;
      EXPECT_EQ(child(r.Root, "a")->Newest, 1500000000) << workers;
      EXPECT_EQ(child(r.Root, "b")->Newest, 0) << workers;
      EXPECT_EQ(child(r.Root, "C")->Newest, 1000000000) << workers;
    }
  }
#endif
}

// Files with several names are counted once the walk is over, after the
// walk has summed the folders: every folder above the one that keeps such a
// file takes it in, and the folders' order follows the sizes it makes.
TEST(ScanTree, FilesWithSeveralNamesRaiseEveryFolderAboveAndTheirOrderOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX stat, modes, mounts and links";
#else
  // Every file under m has a second name: two kept in m/x/y, one in m/w
  // (whose path sorts before m/x's), so m takes in two raised subfolders,
  // and x, named after w, must come before it once raised.
  TempTree t;
  t.file("m/x/y/orig", 5000);
  t.file("m/x/y/orig2", 100);
  t.dir("m/x/y/z");
  t.hardlink("m/x/y/orig", "m/x/y/z/again");
  t.hardlink("m/x/y/orig2", "m/x/y/z/again2");
  t.file("m/w/two", 2500);
  t.hardlink("m/w/two", "m/x/two");
  t.file("k/own", 3000);
  t.file("m2/own", 4000);
  for (int workers : {1, 4, 16}) {
    Options o;
    o.Workers = workers;
    Result r = scanOk(t.root(), o);
    if (!r.HardLinkCheck) GTEST_SKIP() << "file system without hard-link accounting";
    EXPECT_EQ(r.Root->Size, 7600 + 3000 + 4000) << workers;
    EXPECT_EQ(r.Root->Files, 5) << workers;
    const Node* m = child(r.Root, "m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Size, 7600) << workers;
    EXPECT_EQ(m->Files, 3) << workers;
    EXPECT_EQ(child(m, "x")->Size, 5100) << workers;
    EXPECT_EQ(child(m, "x")->Files, 2) << workers;
    EXPECT_EQ(child(child(m, "x"), "y")->Size, 5100) << workers;
    EXPECT_EQ(child(m, "w")->Size, 2500) << workers;
    ASSERT_EQ(m->Children.size(), 2u);
    EXPECT_EQ(m->Children[0]->Name, "x") << workers;
    ASSERT_EQ(r.Root->Children.size(), 3u);
    EXPECT_EQ(r.Root->Children[0], m) << workers;
    EXPECT_EQ(r.Root->Children[1]->Name, "m2") << workers;
    EXPECT_EQ(r.Root->Children[2]->Name, "k") << workers;
  }
#endif
}

TEST(ScanTree, UnreadableFolderIsRecordedOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX stat, modes, mounts and links";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder; the command-line test covers this as nobody";
  TempTree t;
  t.file("open/f", 10);
  t.file("closed/g", 10);
  ::chmod(t.path("closed").c_str(), 0);
  Result r = scanOk(t.root());
  EXPECT_EQ(r.ErrorCount, 1);
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0].Path, t.path("closed"));
  EXPECT_EQ(r.Errors[0].Err, "access denied");
  EXPECT_EQ(child(r.Root, "closed")->Skipped, "access denied");
  EXPECT_EQ(r.Root->Files, 1);
#endif
}

TEST(ScanTree, CancelledBeforeStart) {
  TempTree t;
  t.file("a/f", 10);
  std::stop_source s;
  s.request_stop();
  auto r = Scan(s.get_token(), t.root(), {});
  // Cancelling is not an error: the scan still returns a result, with its root marked.
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Cancelled);
  EXPECT_EQ(r->Root->Skipped, "cancelled");
  EXPECT_EQ(r->Root->Files, 0);
  EXPECT_TRUE(r->Root->Children.empty());
}

TEST(ScanTree, CancelledPartWayKeepsWhatWasRead) {
  TempTree t;
  for (int i = 0; i < 300; ++i) t.file("d" + std::to_string(i) + "/sub/f", 10);
  std::stop_source s;
  Options o;
  o.Workers = 2;
  // A tiny interval brings the first report early, and that report requests the stop while many of
  // the 300 folders should still be waiting.
  o.ProgressEvery = std::chrono::microseconds(1);
  o.Progress = [&](const Progress&) { s.request_stop(); };
  auto r = Scan(s.get_token(), t.root(), o);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->Cancelled);
  // Every folder is either read or marked; marked ones hold nothing.
  int64_t files = 0;
  // Sums the files held directly by each node, so the root's total is checked against what the
  // partial tree really contains.
  std::function<void(const Node*)> visit = [&](const Node* n) {
    if (n->Skipped == "cancelled") {
      EXPECT_TRUE(n->Children.empty());
      EXPECT_EQ(n->OwnFiles, 0);
    }
    files += n->OwnFiles;
    for (const Node* c : n->Children) visit(c);
  };
  visit(r->Root);
  EXPECT_EQ(files, r->Root->Files);
}

TEST(ScanTree, VeryDeepTreeOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX stat, modes, mounts and links";
#else
  TempTree t;
  // At two characters a level the path grows to 40000, far beyond Linux's limit for a path passed
  // to a system call. The tree is therefore built one level at a time, relative to an open
  // descriptor.
  constexpr int kDepth = 20000;
  int fd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    // The parent is closed before moving down, so the depth does not use up the descriptor limit.
    fd = next;
  }
  int f = ::openat(fd, "leaf", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::write(f, "12345", 5), 5);
  ::close(f);
  ::close(fd);

  Result r = scanOk(t.root());
  EXPECT_EQ(r.Root->Dirs, kDepth);
  EXPECT_EQ(r.Root->Files, 1);
  EXPECT_EQ(r.Root->Size, 5);
  EXPECT_EQ(r.ErrorCount, 0);
  ASSERT_EQ(r.Top.size(), 1u);
  // Each level adds "/d" and the file adds "/leaf": the root's length + 40000 + 5.
  EXPECT_EQ(r.Top[0].Path.size(), t.root().size() + 2 * kDepth + 5);
#endif
}

TEST(ScanTree, OtherFileSystemsAreNotEnteredOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX stat, modes, mounts and links";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempTree t;
  t.file("data/f", 10);
  t.dir("data/mnt");
  kstest::Mounts mounts;
  if (!mounts.add("tmpfs", t.path("data/mnt"), "tmpfs", 0, "size=1m")) GTEST_SKIP() << "cannot mount here";
  t.file("data/mnt/inside", 1000);
  Result r = scanOk(t.root());
  const Node* mnt = child(child(r.Root, "data"), "mnt");
  ASSERT_NE(mnt, nullptr);
  EXPECT_EQ(mnt->Skipped, "mount");
  EXPECT_EQ(r.Root->Files, 1);
  EXPECT_EQ(r.Root->Size, 10);
  EXPECT_EQ(r.Links, 0);
  // Scanning the mount itself works and counts its file.
  Result inner = scanOk(t.path("data/mnt"));
  EXPECT_EQ(inner.Root->Files, 1);
#endif
}

TEST(ScanTree, CrossEntersATmpfsAndABindMountAndCountsHardLinksOncePerFileSystemOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX stat, modes, mounts and links";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempTree t;
  t.file("root/f", 10);
  t.file("root/inner/g", 20);
  t.dir("root/tmp");
  t.dir("root/bound");
  t.dir("root/again");
  t.dir("root/tmp/proc");
  t.file("outside/b", 500);
  t.hardlink("outside/b", "root/b-too");  // one file, met in the bind mount and outside it
  kstest::Mounts m;
  if (!m.add("tmpfs", t.path("root/tmp"), "tmpfs", 0, "size=1m")) GTEST_SKIP() << "cannot mount here";
  ASSERT_TRUE(m.add(t.path("outside").c_str(), t.path("root/bound"), nullptr, MS_BIND, nullptr));
  // A second view of a folder the scan already counts.
  ASSERT_TRUE(m.add(t.path("root/inner").c_str(), t.path("root/again"), nullptr, MS_BIND, nullptr));
  t.file("root/tmp/x", 1000);
  t.hardlink("root/tmp/x", "root/tmp/x2");
  t.dir("root/tmp/proc");
  const bool proc = m.add("proc", t.path("root/tmp/proc"), "proc", 0, nullptr);

  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    Options o;
    o.Workers = workers;
    Result plain = scanOk(t.path("root"), o);
    EXPECT_EQ(plain.Root->Files, 3);  // f, g, and b under its name in root
    for (const char* mp : {"tmp", "bound", "again"}) EXPECT_EQ(child(plain.Root, mp)->Skipped, "mount") << mp;

    o.Cross = true;
    Result r = scanOk(t.path("root"), o);
    EXPECT_TRUE(r.Cross);
    EXPECT_EQ(child(r.Root, "tmp")->Skipped, "");
    EXPECT_EQ(child(r.Root, "bound")->Skipped, "");
    EXPECT_EQ(child(r.Root, "again")->Skipped, "mount");
    if (proc) {
      EXPECT_EQ(child(child(r.Root, "tmp"), "proc")->Skipped, "mount");
    }
    // f, g, x (two names on the tmpfs) and b (one name in the bind mount,
    // one outside it, both on the disk).
    EXPECT_EQ(r.Root->Files, 4);
    EXPECT_EQ(r.Root->Size, 10 + 20 + 1000 + 500);
    EXPECT_EQ(child(r.Root, "tmp")->Files, 1);
    EXPECT_EQ(r.HardLinks.Files, 2);
    EXPECT_EQ(r.ErrorCount, 0);
  }
#endif
}

TEST(ScanTree, ExclusionsOnARealTreeOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX stat, modes, mounts and links";
#else
  TempTree t;
  buildMixed(t);
  t.file("node_modules/pkg/index.js", 70);
  t.file("big/node_modules/x.js", 80);
  t.hardlink("big/one.bin", "also empty/one-again.bin");
  Options o;
  o.Exclude = {"node_modules", "*.log", "big/two.bin", t.path("also empty") + "/*.bin"};
  Result r = scanOk(t.root(), o);
  EXPECT_EQ(child(r.Root, "node_modules")->Skipped, "excluded");
  EXPECT_EQ(child(child(r.Root, "big"), "node_modules")->Skipped, "excluded");
  // a.txt, one.bin (its other name left out) and the odd name.
  EXPECT_EQ(r.Root->Files, 3);
  EXPECT_EQ(r.Root->Size, 100 + 5000 + 42);
  EXPECT_EQ(r.HardLinks.Files, 0);
  EXPECT_EQ(r.Links, 3);
  EXPECT_EQ(r.ErrorCount, 0);
#endif
}

TEST(ScanTree, RootMayBeALinkToAFolderOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX stat, modes, mounts and links";
#else
  TempTree t;
  t.file("real/f", 10);
  t.symlink(t.path("real"), "alias");
  // A link given as the root is followed, unlike links met below it, and the reported path keeps
  // the link's name instead of its target's.
  Result r = scanOk(t.path("alias"));
  EXPECT_EQ(r.Root->Files, 1);
  EXPECT_EQ(r.RootPath, t.path("alias"));
#endif
}

}  // namespace
}  // namespace ks
