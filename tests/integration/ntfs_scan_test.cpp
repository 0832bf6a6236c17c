// The fast scan against the walk of the same NTFS volume: a filled image
// (tests/ntfs/make_image.sh) mounted read-only through ntfs-3g, scanned once
// from its file table and once by walking the mount. Needs root, /dev/fuse,
// mkntfs, ntfs-3g, setfattr and python3; skips with the reason otherwise.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "fixture.h"
#include "ntfs/scan_mft.h"
#include "scan/dupes.h"
#include "scan/scan.h"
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

class NtfsFastScan : public testing::Test {
 protected:
  // One image for the whole suite: building and mounting it takes seconds.
  static void SetUpTestSuite() { img_ = std::make_unique<mountedImage>(); }
  static void TearDownTestSuite() { img_.reset(); }
  void SetUp() override {
    if (!img_->why.empty()) GTEST_SKIP() << img_->why;
  }

  static Result scan(const std::string& root, Method m) {
    Options o;
    o.Method = m;
    o.readTable = scanMFT;
    auto r = Scan(std::stop_token{}, root, o);
    EXPECT_TRUE(r) << (r ? "" : r.error().msg);
    return r ? std::move(*r) : Result{};
  }

  static std::unique_ptr<mountedImage> img_;
};

std::unique_ptr<mountedImage> NtfsFastScan::img_;

struct folderTotals {
  std::int64_t size, files, dirs;
  std::string skipped;
  bool operator==(const folderTotals&) const = default;
};

std::map<std::string, folderTotals> topLevel(const Result& r) {
  std::map<std::string, folderTotals> out;
  for (const Node* c : r.Root->Children) out[c->Name] = {c->Size, c->Files, c->Dirs, c->Skipped};
  return out;
}

TEST_F(NtfsFastScan, SameTreeAsTheWalk) {
  const Result fast = scan(img_->mnt, MethodMFT);
  const Result walk = scan(img_->mnt, MethodWalk);
  ASSERT_TRUE(fast.FastScan);
  ASSERT_FALSE(walk.FastScan);
  EXPECT_FALSE(fast.Cancelled);

  auto f = topLevel(fast);
  auto w = topLevel(walk);
  // Where the two views of the volume differ by nature: symbolic links made
  // through ntfs-3g are, on the disk, ordinary files of a system format (so
  // the table counts them as files, media holds one); a junction to a place
  // outside the volume is a folder link in the table and a dangling link to
  // the walk.
  ASSERT_TRUE(f.contains("junction"));
  EXPECT_EQ(f["junction"].skipped, "link");
  for (const char* name : {"media", "junction", "link-to-reports"}) {
    f.erase(name);
    w.erase(name);
  }
  EXPECT_GE(f.size(), 6u);  // the comparison is not empty
  EXPECT_EQ(f, w);

  EXPECT_EQ(fast.HardLinks.Files, walk.HardLinks.Files);
  EXPECT_EQ(fast.HardLinks.Size, walk.HardLinks.Size);
  EXPECT_GT(fast.HardLinks.Files, 0);
  EXPECT_EQ(fast.Root->Dirs, walk.Root->Dirs);
  ASSERT_FALSE(fast.Top.empty());
  EXPECT_EQ(fast.Top.front().Path, walk.Top.front().Path);
  EXPECT_EQ(fast.Top.front().Size, walk.Top.front().Size);
}

TEST_F(NtfsFastScan, FolderInsideTheVolume) {
  const std::string docs = img_->mnt + "/docs";
  const Result fast = scan(docs, MethodMFT);
  const Result walk = scan(docs, MethodWalk);
  ASSERT_TRUE(fast.FastScan);
  EXPECT_EQ(fast.Root->Size, walk.Root->Size);
  EXPECT_EQ(fast.Root->Files, walk.Root->Files);
  EXPECT_EQ(fast.Root->Dirs, walk.Root->Dirs);
  EXPECT_EQ(topLevel(fast), topLevel(walk));
}

TEST_F(NtfsFastScan, AutomaticMethodWalksFoldersInsideTheVolume) {
  Options o;
  o.readTable = scanMFT;
  // Only the reader's own refusal is checked here: whether the automatic
  // method reads the table at all depends on the process and the volume.
  NodeArena arena;
  Node* root = arena.make(img_->mnt + "/docs", nullptr, nullptr);
  topFiles top(10);
  std::atomic<std::int64_t> a{0}, b{0}, c{0}, d{0}, e{0}, g{0}, h{0}, i{0};
  tableScan t{.stop = {}, .opts = o, .now = 0, .root = root, .nodes = arena, .top = top,
              .files = a, .dirs = b, .bytes = c, .links = d, .cloudFiles = e, .cloudSize = g,
              .hlFiles = h, .hlSize = i, .setCurrent = {}, .mergeAcc = {}, .addCands = {}};
  auto refused = scanMFT(img_->mnt + "/docs", t);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().msg, "not the root folder of a volume");
  EXPECT_TRUE(root->Children.empty());
  EXPECT_EQ(a.load() + b.load() + c.load(), 0);
}

}  // namespace
}  // namespace ks
