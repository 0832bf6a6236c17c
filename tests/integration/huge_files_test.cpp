// Sparse files of the largest length a file can have (2^63 - 1 bytes) in a
// real tree: the walk's totals, the statistics, the hard-link sums and the
// live counters stop at the largest int64 instead of wrapping. Such files
// need a file system that allows them: tmpfs does (ext4 stops at 16 TiB), so
// the tree is made under /dev/shm.
// Linux only: the files need tmpfs.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "fixture.h"
#include "scan/scan.h"

namespace ks {
namespace {

namespace stdfs = std::filesystem;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// A fresh folder on tmpfs, removed with everything below it.
class ShmTree : public kstest::TempDir {
 public:
  ShmTree() : TempDir("/dev/shm") {}

  // A sparse file of the largest length; the errno when the file system
  // refuses it.
  int huge(const std::string& rel) const {
    const std::string p = path(rel);
    stdfs::create_directories(stdfs::path(p).parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int e = ::ftruncate(fd, kMax) == 0 ? 0 : errno;
    ::close(fd);
    return e;
  }
};

const Node* child(const Node* n, const std::string& name) {
  for (const Node* c : n->Children)
    if (c->Name == name) return c;
  return nullptr;
}

TEST(HugeFiles, TotalsSaturateInsteadOfWrapping) {
  ShmTree t;
  if (t.root().empty()) GTEST_SKIP() << "no /dev/shm to build the tree in";
  if (int e = t.huge("big/a.img"); e != 0) GTEST_SKIP() << "this file system refuses 2^63 - 1 byte files: " << e;
  ASSERT_EQ(t.huge("big/b.img"), 0);
  ASSERT_EQ(t.huge("big/c.iso"), 0);
  ASSERT_EQ(t.huge("other/d.img"), 0);
  // Two more names of one huge file: their sizes add up in the hard-link
  // totals (or, without hard-link accounting, in the folder's).
  stdfs::create_hard_link(t.root() + "/other/d.img", t.root() + "/other/e.img");
  stdfs::create_hard_link(t.root() + "/other/d.img", t.root() + "/other/f.img");

  Progress last;
  Options opts;
  opts.Progress = [&](const Progress& p) { last = p; };
  auto r = Scan(std::stop_token{}, t.root(), opts);
  ASSERT_TRUE(r) << r.error().msg;
  const Node* big = child(r->Root, "big");
  const Node* other = child(r->Root, "other");
  ASSERT_NE(big, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(big->OwnSize, kMax);
  EXPECT_EQ(big->Size, kMax);
  EXPECT_EQ(r->Root->Size, kMax);
  EXPECT_EQ(r->Root->Files, r->HardLinkCheck ? 4 : 6);
  if (r->HardLinkCheck) {
    EXPECT_EQ(r->HardLinks.Files, 2);
    EXPECT_EQ(r->HardLinks.Size, kMax);
  } else {
    EXPECT_EQ(other->Size, kMax);
  }
  ASSERT_FALSE(r->Exts.empty());
  EXPECT_EQ(r->Exts[0].Ext, ".img");
  EXPECT_EQ(r->Exts[0].Size, kMax);
  ASSERT_FALSE(r->Categories.empty());
  EXPECT_EQ(r->Categories[0].Size, kMax);
  int64_t bands = 0;
  for (const AgeBucket& b : r->Age) bands = b.Size > bands ? b.Size : bands;
  EXPECT_EQ(bands, kMax);
  // The live counters that the progress reports show.
  EXPECT_EQ(last.Bytes, kMax);
  for (const LiveFolder& f : last.Live) EXPECT_EQ(f.Size, kMax) << f.Name;

  // The program's own summary shows the saturated total, not a wrapped one.
  auto run = kstest::runProgram({"-scan", t.root()});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("8.0 EB"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("4.0 EB"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace ks

#endif  // _WIN32
