// The fast scan against the walk of the same NTFS volume: a filled image
// (tests/ntfs/make_image.sh) mounted read-only through ntfs-3g, scanned once
// from its file table and once by walking the mount. Needs root, /dev/fuse,
// mkntfs, ntfs-3g, setfattr and python3; skips with the reason otherwise.
// Linux only: the images are made and mounted with Linux tools.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../common/mounts.h"
#include "fixture.h"
#include "ntfs/scan_mft.h"
#include "scan/dupes.h"
#include "scan/scan.h"
#include "scan/tally.h"
#include "scan/top_files.h"

extern char** environ;

namespace ks {
namespace {

namespace stdfs = std::filesystem;

bool haveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool isMountPoint(const std::string& dir) {
  return std::system(("mountpoint -q '" + dir + "'").c_str()) == 0;
}

// A filled NTFS image, mounted read-only for the whole test suite.
class mountedImage {
 public:
  std::string why;  // non-empty: the image could not be made or mounted
  std::string mnt;

  mountedImage() {
    if (::geteuid() != 0) {
      why = "needs root to mount an NTFS image";
      return;
    }
    if (!stdfs::exists("/dev/fuse")) {
      why = "no /dev/fuse";
      return;
    }
    for (const char* tool : {"mkntfs", "ntfs-3g", "setfattr", "python3", "mountpoint"}) {
      if (!haveTool(tool)) {
        why = std::string("needs ") + tool;
        return;
      }
    }
    const stdfs::path script = stdfs::path(__FILE__).parent_path().parent_path() / "ntfs" / "make_image.sh";
    if (!stdfs::exists(script)) {
      why = "image script not found at " + script.string();
      return;
    }
    image_ = tree_.path("vol.img");
    mnt = tree_.path("mnt");
    tree_.dir("mnt");
    const std::string make = "bash '" + script.string() + "' -s 64 -n 50 '" + image_ + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      why = "could not build the NTFS image";
      return;
    }
    // no_detach keeps ntfs-3g our child, so that it can be waited for.
    const char* argv[] = {"ntfs-3g", "-o", "ro,no_detach", image_.c_str(), mnt.c_str(), nullptr};
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawnp(&pid_, "ntfs-3g", &quiet, nullptr, const_cast<char**>(argv), environ);
    ::posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
      why = "could not start ntfs-3g";
      pid_ = -1;
      return;
    }
    for (int i = 0; i < 200 && !isMountPoint(mnt); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!isMountPoint(mnt)) why = "ntfs-3g did not mount the image";
  }

  ~mountedImage() {
    if (!mnt.empty() && isMountPoint(mnt)) {
      [[maybe_unused]] int rc = std::system(("umount '" + mnt + "' 2>/dev/null").c_str());
    }
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, &status, 0);
    }
  }

 private:
  kstest::TempTree tree_;
  std::string image_;
  pid_t pid_ = -1;
};

// The largest-files list is asked to hold this many, so that it holds every
// non-empty file of the image and the scans can be compared file by file.
constexpr int kEveryFile = 100000;

class NtfsFastScan : public testing::Test {
 protected:
  // One image for the whole suite: building and mounting it takes seconds.
  static void SetUpTestSuite() { img_ = std::make_unique<mountedImage>(); }
  static void TearDownTestSuite() { img_.reset(); }
  void SetUp() override {
    if (!img_->why.empty()) GTEST_SKIP() << img_->why;
  }

  static Result scan(const std::string& root, Method m, std::vector<std::string> exclude = {},
                     bool endsWithProcess = false) {
    Options o;
    o.Method = m;
    o.EndsWithProcess = endsWithProcess;
    o.Exclude = std::move(exclude);
    o.readTable = scanMFT;
    o.TopN = kEveryFile;
    auto r = Scan(std::stop_token{}, root, o);
    EXPECT_TRUE(r) << (r ? "" : r.error().msg);
    return r ? std::move(*r) : Result{};
  }

  static std::unique_ptr<mountedImage> img_;
};

std::unique_ptr<mountedImage> NtfsFastScan::img_;

// A folder's totals as both scans report them. Alloc is left out: the two
// sources round it differently (see expectSameTree).
struct folderTotals {
  std::int64_t size = 0, files = 0, dirs = 0, newest = 0;
  std::string skipped;
  bool operator==(const folderTotals&) const = default;
};

void PrintTo(const folderTotals& t, std::ostream* os) {
  *os << "{size " << t.size << ", files " << t.files << ", dirs " << t.dirs << ", newest " << t.newest
      << (t.skipped.empty() ? "" : ", skipped " + t.skipped) << "}";
}

struct fileFacts {
  std::int64_t size = 0, alloc = 0, modified = 0;
};

// A scan seen by paths relative to its root ("" is the root itself).
struct treeView {
  std::map<std::string, folderTotals> folders;
  std::map<std::string, std::int64_t> alloc;  // by folder
  std::map<std::string, fileFacts> files;     // every file of at least one byte
};

std::string parentOf(const std::string& rel) {
  const auto cut = rel.rfind('/');
  return cut == std::string::npos ? "" : rel.substr(0, cut);
}

// The folder and all folders above it, up to the root.
std::vector<std::string> withAncestors(std::string rel) {
  std::vector<std::string> out{rel};
  while (!rel.empty()) {
    rel = parentOf(rel);
    out.push_back(rel);
  }
  return out;
}

treeView viewOf(const Result& r) {
  treeView v;
  std::vector<std::pair<const Node*, std::string>> stack{{r.Root, ""}};
  while (!stack.empty()) {
    auto [n, rel] = stack.back();
    stack.pop_back();
    v.folders[rel] = {n->Size, n->Files, n->Dirs, n->Newest, n->Skipped};
    v.alloc[rel] = n->Alloc;
    for (const Node* c : n->Children) stack.emplace_back(c, rel.empty() ? c->Name : rel + "/" + c->Name);
  }
  const std::string prefix = r.Root->Name + "/";
  for (const FileInfo& f : r.Top) {
    EXPECT_TRUE(f.Path.starts_with(prefix)) << f.Path;
    v.files[f.Path.substr(prefix.size())] = {f.Size, f.Alloc, f.Modified};
  }
  return v;
}

std::int64_t roundUp(std::int64_t v, std::int64_t to) { return (v + to - 1) / to * to; }

// What one scan shows of an entry that the two scans see differently.
enum class differs {
  // A junction to a place outside the volume: the table shows a folder link
  // (a skipped, empty child folder); the walk sees a link whose target does
  // not exist, so no folder at all.
  junctionOutside,
};

struct naturalDifference {
  std::string rel;  // below the scanned folder
  differs kind;
};

// Checks that the fast scan and the walk of the same folder show the same
// tree: every folder (matched by path) with the same size, file and folder
// counts, newest time and skip reason, and every non-empty file with the
// same size and time. `known` lists the entries that the two sources see
// differently by nature; the walk's figures are adjusted for exactly those
// before comparing, never loosened otherwise.
void expectSameTree(const Result& fastScan, const Result& walkScan, const std::string& root,
                    const std::vector<naturalDifference>& known) {
  ASSERT_TRUE(fastScan.Root && walkScan.Root);
  // Both lists must hold every non-empty file, or the comparison is partial.
  ASSERT_LT(fastScan.Top.size(), static_cast<size_t>(kEveryFile));
  ASSERT_LT(walkScan.Top.size(), static_cast<size_t>(kEveryFile));
  treeView fast = viewOf(fastScan);
  treeView walk = viewOf(walkScan);
  auto expected = walk.folders;  // the walk's figures, as the table should show them
  for (const naturalDifference& d : known) {
    const std::string full = root + "/" + d.rel;
    struct stat st {};
    ASSERT_EQ(::lstat(full.c_str(), &st), 0) << d.rel;
    ASSERT_TRUE(S_ISLNK(st.st_mode)) << d.rel << " is no link to the walk";
    switch (d.kind) {
      case differs::junctionOutside:
        EXPECT_FALSE(walk.folders.contains(d.rel)) << d.rel;
        expected[d.rel] = {.skipped = "link"};
        for (const std::string& a : withAncestors(parentOf(d.rel))) expected[a].dirs += 1;
        break;
    }
  }
  EXPECT_EQ(fastScan.Links, walkScan.Links);

  // Folders: the same set, the same figures.
  for (const auto& [rel, want] : expected) {
    ASSERT_TRUE(fast.folders.contains(rel)) << "the table lacks folder '" << rel << "'";
    EXPECT_EQ(fast.folders[rel], want) << "folder '" << rel << "'";
  }
  for (const auto& [rel, got] : fast.folders)
    EXPECT_TRUE(expected.contains(rel)) << "the walk lacks folder '" << rel << "'";

  // Files: the same non-empty files, with the same size and time.
  // Allocation differs by nature: the walk takes st_blocks, which ntfs-3g
  // gives in whole 512-byte units, while the table holds the bytes that
  // NTFS charges: whole clusters for data outside the record (the
  // compressed size for compressed and sparse files, in both), but for data
  // resident in the record its length rounded up to 8 bytes only. So each
  // file's walk allocation is its table allocation raised to a multiple of
  // 512, and the two are equal for every file whose data is not resident.
  //
  // A file with several names (hard links) is listed once by each scan: by
  // the walk under the name it met first, which depends on the order of
  // listing, by the table under the name in the winning folder. Such files
  // are matched by their file number (the inode that ntfs-3g reports), every
  // other file by its path. Which folder counts them is checked above, by
  // the folder totals.
  std::map<ino_t, std::string> fastByNumber;
  for (const auto& [rel, f] : fast.files) {
    struct stat st {};
    ASSERT_EQ(::lstat((root + "/" + rel).c_str(), &st), 0) << rel;
    fastByNumber[st.st_ino] = rel;
  }
  std::map<std::string, std::int64_t> rounding;  // by folder, subtree
  int resident = 0, severalNames = 0;
  for (const auto& [walkRel, w] : walk.files) {
    struct stat st {};
    ASSERT_EQ(::lstat((root + "/" + walkRel).c_str(), &st), 0) << walkRel;
    std::string rel = walkRel;
    if (st.st_nlink > 1) {
      ++severalNames;
      ASSERT_TRUE(fastByNumber.contains(st.st_ino)) << "the table lacks file '" << walkRel << "'";
      rel = fastByNumber[st.st_ino];
    }
    ASSERT_TRUE(fast.files.contains(rel)) << "the table lacks file '" << rel << "'";
    const fileFacts& f = fast.files[rel];
    EXPECT_EQ(f.size, w.size) << rel;
    EXPECT_EQ(f.modified, w.modified) << rel;
    EXPECT_EQ(roundUp(f.alloc, 512), w.alloc) << rel;
    if (f.alloc % 512 != 0) {
      ++resident;
      EXPECT_EQ(f.alloc, roundUp(f.size, 8)) << rel << ": only resident data is charged by 8 bytes";
    }
    for (const std::string& a : withAncestors(parentOf(rel))) rounding[a] += roundUp(f.alloc, 512) - f.alloc;
  }
  EXPECT_EQ(fast.files.size(), walk.files.size()) << "files listed by one scan only";
  EXPECT_GT(resident, 0);  // the rounding rule was exercised
  if (fastScan.HardLinks.Files > 0) {
    EXPECT_GT(severalNames, 0);
  }
  // Folder allocations follow from the files' ones (empty files have none).
  for (const auto& [rel, a] : walk.alloc) {
    if (!fast.alloc.contains(rel)) continue;  // reported above
    EXPECT_EQ(fast.alloc[rel] + rounding[rel], a) << "allocation of folder '" << rel << "'";
  }
}

TEST_F(NtfsFastScan, SameTreeAsTheWalk) {
  const Result fast = scan(img_->mnt, MethodMFT);
  const Result walk = scan(img_->mnt, MethodWalk);
  ASSERT_TRUE(fast.FastScan);
  ASSERT_FALSE(walk.FastScan);
  EXPECT_FALSE(fast.Cancelled);

  // Links made through ntfs-3g are links to both scans, those to folders
  // (by a relative target, a long one kept outside the record, or an
  // absolute one off the volume) shown as skipped folders by both.
  expectSameTree(fast, walk, img_->mnt, {{"junction", differs::junctionOutside}});
  // The command line's scan, which leaves the records to the process's end,
  // gives the same tree.
  const Result kept = scan(img_->mnt, MethodMFT, {}, /*endsWithProcess=*/true);
  ASSERT_TRUE(kept.FastScan);
  expectSameTree(kept, walk, img_->mnt, {{"junction", differs::junctionOutside}});
  const treeView v = viewOf(fast);
  for (const char* rel : {"link-to-reports", "long-link-to-docs", "link-to-system-root"}) {
    ASSERT_TRUE(v.folders.contains(rel)) << rel;
    EXPECT_EQ(v.folders.at(rel).skipped, "link") << rel;
  }
  for (const char* rel : {"media/report-symlink", "media/long-link-to-report", "dangling-link"})
    EXPECT_FALSE(v.files.contains(rel) || v.folders.contains(rel)) << rel;
  EXPECT_GE(fast.Links, 7);  // six made through ntfs-3g and the Windows link
  // The comparison reaches the deepest folder, and sees the special files.
  EXPECT_GE(v.folders.size(), 70u);
  for (const char* rel : {"compressed/text.txt", "sparse.bin", "with-stream.txt", "docs/report.pdf",
                          "Ünïcödé folder/emoji-😀.txt"})
    EXPECT_TRUE(v.files.contains(rel)) << rel;

  EXPECT_EQ(fast.HardLinks.Files, walk.HardLinks.Files);
  EXPECT_EQ(fast.HardLinks.Size, walk.HardLinks.Size);
  EXPECT_GT(fast.HardLinks.Files, 0);
}

// Another file system mounted on a folder below the root hides what the
// volume holds there: both scans show the folder, skipped as a mount.
TEST_F(NtfsFastScan, MountBelowTheRootIsNotEntered) {
  const std::string sub = img_->mnt + "/docs/reports";
  kstest::Mounts mounts;
  ASSERT_TRUE(mounts.add("tmpfs", sub, "tmpfs", 0, "size=1m")) << std::strerror(errno);
  std::ofstream(sub + "/on-tmpfs.txt") << "not on the volume";

  const Result fast = scan(img_->mnt, MethodMFT);
  const Result walk = scan(img_->mnt, MethodWalk);
  ASSERT_TRUE(fast.FastScan);
  expectSameTree(fast, walk, img_->mnt, {{"junction", differs::junctionOutside}});
  const treeView v = viewOf(fast);
  ASSERT_TRUE(v.folders.contains("docs/reports"));
  EXPECT_EQ(v.folders.at("docs/reports"), (folderTotals{.skipped = "mount"}));
  EXPECT_FALSE(v.folders.contains("docs/reports/2024"));
}

// Both scans leave out the same folders and files: by name (a folder, a
// link to one, files by glob) and by path below the root.
TEST_F(NtfsFastScan, ExclusionsAsTheWalkHasThem) {
  const std::vector<std::string> exclude = {"docs/reports", "*.txt", "link-to-reports", "Ünïcödé*", "sparse.bin"};
  const Result fast = scan(img_->mnt, MethodMFT, exclude);
  const Result walk = scan(img_->mnt, MethodWalk, exclude);
  ASSERT_TRUE(fast.FastScan);
  expectSameTree(fast, walk, img_->mnt, {{"junction", differs::junctionOutside}});
  const treeView v = viewOf(fast);
  for (const char* rel : {"docs/reports", "link-to-reports", "Ünïcödé folder"}) {
    ASSERT_TRUE(v.folders.contains(rel)) << rel;
    EXPECT_EQ(v.folders.at(rel), (folderTotals{.skipped = "excluded"})) << rel;
  }
  for (const auto& [rel, f] : v.files) EXPECT_FALSE(rel.ends_with(".txt")) << rel;
  EXPECT_FALSE(v.files.contains("sparse.bin"));
  EXPECT_TRUE(v.files.contains("docs/report.pdf"));
  EXPECT_EQ(fast.Links, walk.Links);
}

// The file table holds one volume: with another file system to enter, the
// automatic method walks; asked for the table, the mount stays a mount.
TEST_F(NtfsFastScan, CrossMakesTheAutomaticMethodWalk) {
  const std::string sub = img_->mnt + "/docs/reports";
  kstest::Mounts mounts;
  ASSERT_TRUE(mounts.add("tmpfs", sub, "tmpfs", 0, "size=1m")) << std::strerror(errno);
  std::ofstream(sub + "/on-tmpfs.txt") << "on the tmpfs";

  auto scanCross = [&](Method m) {
    Options o;
    o.Method = m;
    o.readTable = scanMFT;
    o.Cross = true;
    auto r = Scan(std::stop_token{}, img_->mnt, o);
    EXPECT_TRUE(r) << (r ? "" : r.error().msg);
    return r ? std::move(*r) : Result{};
  };
  const Result automatic = scanCross(MethodAuto);
  EXPECT_FALSE(automatic.FastScan);
  treeView v = viewOf(automatic);
  ASSERT_TRUE(v.folders.contains("docs/reports"));
  EXPECT_EQ(v.folders.at("docs/reports").skipped, "");
  EXPECT_EQ(v.folders.at("docs/reports").files, 1);

  const Result table = scanCross(MethodMFT);
  EXPECT_TRUE(table.FastScan);
  v = viewOf(table);
  ASSERT_TRUE(v.folders.contains("docs/reports"));
  EXPECT_EQ(v.folders.at("docs/reports"), (folderTotals{.skipped = "mount"}));
}

TEST_F(NtfsFastScan, FolderInsideTheVolume) {
  const std::string docs = img_->mnt + "/docs";
  const Result fast = scan(docs, MethodMFT);
  const Result walk = scan(docs, MethodWalk);
  ASSERT_TRUE(fast.FastScan);
  expectSameTree(fast, walk, docs, {});
  EXPECT_GE(viewOf(fast).folders.size(), 3u);
}

TEST_F(NtfsFastScan, AutomaticMethodWalksFoldersInsideTheVolume) {
  Options o;
  o.readTable = scanMFT;
  // Only the reader's own refusal is checked here: whether the automatic
  // method reads the table at all depends on the process and the volume.
  NodeArena arena;
  Node* root = arena.make(img_->mnt + "/docs", nullptr, nullptr);
  tally counts(o, 0);
  tableScan t{.stop = {}, .opts = o, .root = root, .nodes = arena, .counts = counts};
  auto refused = scanMFT(img_->mnt + "/docs", t);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().msg, "not the root folder of a volume");
  EXPECT_TRUE(root->Children.empty());
  EXPECT_EQ(counts.files.load() + counts.dirs.load() + counts.bytes.load(), 0);
}

}  // namespace
}  // namespace ks

#endif  // _WIN32
