// NTFS volume access on real images: mkntfs builds one, an ntfs-3g mount
// fills it (tests/ntfs/make_image.sh), and the reader opens the image file
// and, mounted again, the device that the mount table names. Needs root,
// /dev/fuse and the ntfs-3g tools; skips with the reason otherwise.
// Linux only: the images are made and mounted with Linux tools.
#ifndef _WIN32

#include <sys/mount.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "ntfs/layout.h"
#include "ntfs/volume.h"
#include "platform/fs.h"

namespace ks {
namespace {

namespace stdfs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

void put64(bytes& b, std::size_t off, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names of a record's $FILE_NAME attributes (ASCII part only) and their
// parent record numbers, read straight from the attribute values.
struct fileName {
  std::string name;
  std::uint64_t parent;
};
std::vector<fileName> namesOf(byteView rec) {
  std::vector<fileName> out;
  walkAttrs(rec, [&](std::uint32_t type, byteView a) {
    if (type != attrFileName) return;
    auto v = resident(a);
    if (!v || v->size() < 66) return;
    std::size_t len = (*v)[64];
    if (66 + 2 * len > v->size()) return;
    std::string n;
    for (std::size_t i = 0; i < len; ++i) n.push_back(static_cast<char>(le16(*v, 66 + 2 * i)));
    out.push_back({n, le64(*v, 0) & recNumberMask});
  });
  return out;
}

// Copies the first `len` bytes of `from` into a new file `to`.
void copyHead(const std::string& from, const std::string& to, std::int64_t len) {
  std::ifstream in(from, std::ios::binary);
  std::string buf(static_cast<std::size_t>(len), '\0');
  in.read(buf.data(), len);
  std::ofstream(to, std::ios::binary) << buf;
}

class NtfsImage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      skip_ = "needs root to mount NTFS images";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      skip_ = "no /dev/fuse";
      return;
    }
    if (!sh("command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null && command -v setfattr >/dev/null && "
            "command -v python3 >/dev/null")) {
      skip_ = "ntfs-3g tools not installed (scripts/deps.sh installs them)";
      return;
    }
    tree_ = std::make_unique<kstest::TempTree>();  // lives for the suite
    image_ = tree_->path("vol.img");
    const std::string script = (stdfs::path(__FILE__).parent_path().parent_path() / "ntfs/make_image.sh").string();
    const std::string out = tree_->path("make.out");
    if (!sh("bash '" + script + "' -s 64 -n 30 '" + image_ + "' >'" + out + "' 2>&1")) {
      failed_ = "make_image.sh failed: " + slurp(out);
      return;
    }
    std::string text = slurp(out);
    auto at = text.find("deleted record: ");
    if (at != std::string::npos) deleted_ = std::stoull(text.substr(at + 16));
  }
  static void TearDownTestSuite() {
    tree_.reset();
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(failed_.empty()) << failed_;
  }

  static inline std::unique_ptr<kstest::TempTree> tree_;
  static inline std::string skip_, failed_, image_;
  static inline std::uint64_t deleted_ = 0;
};

TEST_F(NtfsImage, Geometry) {
  auto v = openNTFS(image_);
  ASSERT_TRUE(v) << v.error().msg;
  EXPECT_EQ(v->sector, 512);
  EXPECT_EQ(v->cluster, 4096);
  EXPECT_EQ(v->recSize, 1024);
  EXPECT_GT(v->valid, 0);
  EXPECT_EQ(v->valid % v->recSize, 0);

  // The MFT position as the boot sector states it, read independently.
  std::string boot = slurp(image_).substr(0, 512);
  std::int64_t lcn = 0;
  for (int i = 7; i >= 0; --i) lcn = lcn * 256 + static_cast<std::uint8_t>(boot[48 + i]);
  EXPECT_EQ(v->startLcn, lcn);
  ASSERT_FALSE(v->runs.empty());
  EXPECT_EQ(v->runs[0].vcn, 0);
  EXPECT_EQ(v->runs[0].lcn, lcn);
  std::int64_t clusters = 0;
  for (const mftRun& r : v->runs) clusters += r.n;
  EXPECT_GE(clusters * v->cluster, v->valid);
}

TEST_F(NtfsImage, SystemRecords) {
  auto v = openNTFS(image_);
  ASSERT_TRUE(v) << v.error().msg;
  struct row {
    std::uint64_t n;
    const char* name;
    bool dir;
  };
  for (const row& c : {row{0, "$MFT", false}, row{1, "$MFTMirr", false}, row{2, "$LogFile", false},
                       row{3, "$Volume", false}, row{5, ".", true}, row{6, "$Bitmap", false}}) {
    auto rec = v->record(c.n);
    ASSERT_TRUE(rec) << c.n << ": " << rec.error().msg;
    ASSERT_EQ(rec->size(), 1024u);
    EXPECT_EQ(le32(*rec, 44), c.n);
    EXPECT_EQ((le16(*rec, 22) & recDirectory) != 0, c.dir) << c.n;
    auto names = namesOf(*rec);
    ASSERT_EQ(names.size(), 1u) << c.n;
    EXPECT_EQ(names[0].name, c.name);
    EXPECT_EQ(names[0].parent, 5u) << c.n;  // every system file sits in the root
  }
}

TEST_F(NtfsImage, EveryRecordReadsOrIsFree) {
  auto v = openNTFS(image_);
  ASSERT_TRUE(v) << v.error().msg;
  const auto n = static_cast<std::uint64_t>(v->records());
  ASSERT_GT(n, deleted_);
  int used = 0;
  for (std::uint64_t r = 0; r < n; ++r) {
    auto rec = v->record(r);
    if (rec) {
      ++used;
      continue;
    }
    EXPECT_EQ(rec.error().msg, fmt::format("file record {} not in use", r));
  }
  EXPECT_GT(used, 150);  // the files, folders and links that the script made

  ASSERT_GT(deleted_, 0u) << "make_image.sh named no freed record";
  for (std::uint64_t r : {deleted_, n, n + 1, std::uint64_t{1} << 47, ~std::uint64_t{0}}) {
    auto rec = v->record(r);
    ASSERT_FALSE(rec) << r;
    EXPECT_EQ(rec.error().msg, fmt::format("file record {} not in use", r));
  }
}

TEST_F(NtfsImage, MapAndBitmap) {
  auto v = openNTFS(image_);
  ASSERT_TRUE(v) << v.error().msg;
  auto m = v->mftMap();
  ASSERT_TRUE(m) << m.error().msg;
  EXPECT_EQ(m->runs, v->runs);
  ASSERT_TRUE(m->bitmap);
  EXPECT_GE(static_cast<std::int64_t>(m->bitmap->size()) * 8, v->records());
  for (std::uint64_t r : {0, 1, 5}) EXPECT_TRUE(bitmapInUse(*m->bitmap, r)) << r;
  EXPECT_FALSE(bitmapInUse(*m->bitmap, static_cast<std::int64_t>(deleted_)));
  // The bitmap agrees with the records' own in-use flags.
  for (std::int64_t r = 0; r < v->records(); ++r)
    EXPECT_EQ(bitmapInUse(*m->bitmap, r), v->record(r).has_value()) << r;
}

TEST_F(NtfsImage, DamagedAndCutImages) {
  auto v = openNTFS(image_);
  ASSERT_TRUE(v) << v.error().msg;
  const std::int64_t mft = v->startLcn * v->cluster;

  // Cut inside record 0: the volume cannot be opened.
  const std::string cut0 = tree_->path("cut0.img");
  copyHead(image_, cut0, mft + 100);
  auto c0 = openNTFS(cut0);
  ASSERT_FALSE(c0);
  EXPECT_EQ(c0.error().msg, "unexpected end of volume");

  // Cut after 16 records: those read, later ones meet the end.
  const std::string cut16 = tree_->path("cut16.img");
  copyHead(image_, cut16, mft + 16 * v->recSize);
  auto c16 = openNTFS(cut16);
  ASSERT_TRUE(c16) << c16.error().msg;
  EXPECT_TRUE(c16->record(5));
  auto late = c16->record(20);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().msg, "unexpected end of volume");

  // A torn write in record 3 (its first stride end changed).
  const std::string torn = tree_->path("torn.img");
  copyHead(image_, torn, mft + v->valid);
  {
    std::fstream f(torn, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(mft + 3 * v->recSize + 510);
    f.put('\x5A');
  }
  auto t = openNTFS(torn);
  ASSERT_TRUE(t) << t.error().msg;
  auto r3 = t->record(3);
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().msg, "damaged file record");
  EXPECT_TRUE(t->record(4));

  // A boot sector whose record size field is 0.
  const std::string odd = tree_->path("odd.img");
  copyHead(image_, odd, mft + v->valid);
  {
    std::fstream f(odd, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(64);
    f.put('\0');
  }
  auto o = openNTFS(odd);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().msg, "unexpected NTFS volume data");

  // Not NTFS at all.
  tree_->file("zeros.img", 1 << 20, '\0');
  auto z = openNTFS(tree_->path("zeros.img"));
  ASSERT_FALSE(z);
  EXPECT_EQ(z.error().msg, "not an NTFS volume: no NTFS boot sector");
}

// Record 0 of a copy of the image rewritten so that the table claims more
// than the volume holds: it is refused before anything is sized by it.
TEST_F(NtfsImage, TableClaimingMoreThanTheVolume) {
  auto v = openNTFS(image_);
  ASSERT_TRUE(v) << v.error().msg;
  const std::int64_t mft = v->startLcn * v->cluster;
  bytes rec0(static_cast<std::size_t>(v->recSize));
  {
    std::ifstream in(image_, std::ios::binary);
    in.seekg(mft);
    in.read(reinterpret_cast<char*>(rec0.data()), v->recSize);
  }
  // Where the unnamed $DATA attribute and its run list lie; all of it
  // before the first stride end (510), so the fix-up is left intact.
  std::size_t at = 0, runs = 0, end = 0;
  bytes fixed = rec0;
  ASSERT_TRUE(fixup(fixed));
  walkAttrs(fixed, [&](std::uint32_t type, byteView a) {
    if (type != attrData || attrNameLen(a) != 0 || at) return;
    at = static_cast<std::size_t>(a.data() - fixed.data());
    runs = at + le16(a, 32);
    end = at + a.size();
  });
  ASSERT_GT(at, 0u);
  ASSERT_LE(end, 510u);

  // The volume's clusters, as its boot sector counts them.
  const std::string boot = slurp(image_).substr(0, 512);
  const auto sectors = static_cast<std::int64_t>(le64(bytes(boot.begin(), boot.end()), 40));
  const std::int64_t clusters = sectors * v->sector / v->cluster;
  struct row {
    const char* what;
    std::int64_t valid, lcn, n;
    std::string msg;  // the start of the error
  };
  const row rows[] = {
      {"a 64 GiB table on a 64 MiB volume", std::int64_t{64} << 30, v->startLcn, std::int64_t{1} << 24,
       "the file table is damaged: it claims 67108864 records, but the volume has room for "},
      {"a small table past the volume's end", 256 * v->recSize, clusters - 4, 64,
       "the file table is damaged: its map reaches past the end of the volume"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    bytes patched = rec0;
    const std::int64_t bytesMapped = c.n * v->cluster;
    put64(patched, at + 24, static_cast<std::uint64_t>(c.n - 1));  // last VCN
    put64(patched, at + 40, static_cast<std::uint64_t>(bytesMapped));
    put64(patched, at + 48, static_cast<std::uint64_t>(c.valid));
    put64(patched, at + 56, static_cast<std::uint64_t>(c.valid));
    // One run in as few bytes as its values need (unsigned length, signed
    // position), then the end mark.
    auto width = [](std::uint64_t value, bool isSigned) {
      std::size_t w = 1;
      while (w < 8 && (value >> (8 * w - (isSigned ? 1 : 0))) != 0) ++w;
      return w;
    };
    const std::size_t lw = width(static_cast<std::uint64_t>(c.n), false);
    const std::size_t ow = width(static_cast<std::uint64_t>(c.lcn), true);
    ASSERT_LE(runs + 1 + lw + ow + 1, end) << "no room for the run list";
    std::fill(patched.begin() + static_cast<std::ptrdiff_t>(runs), patched.begin() + static_cast<std::ptrdiff_t>(end), 0);
    patched[runs] = static_cast<std::uint8_t>(ow << 4 | lw);
    for (std::size_t i = 0; i < lw; ++i) patched[runs + 1 + i] = static_cast<std::uint8_t>(c.n >> (8 * i));
    for (std::size_t i = 0; i < ow; ++i) patched[runs + 1 + lw + i] = static_cast<std::uint8_t>(c.lcn >> (8 * i));
    const std::string img = tree_->path("claim.img");
    stdfs::copy_file(image_, img, stdfs::copy_options::overwrite_existing);
    {
      std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(mft);
      f.write(reinterpret_cast<const char*>(patched.data()), v->recSize);
    }
    auto o = openNTFS(img);
    ASSERT_FALSE(o);
    EXPECT_TRUE(o.error().msg.starts_with(c.msg)) << o.error().msg;
  }
}

// The image holds the shapes the file-table reader must handle, so that
// tests built on make_image.sh really meet them.
TEST_F(NtfsImage, ImageHoldsTheShapes) {
  auto v = openNTFS(image_);
  ASSERT_TRUE(v) << v.error().msg;
  int attrLists = 0, extensions = 0, reparse = 0, compressed = 0, sparse = 0, named = 0;
  for (std::int64_t n = 0; n < v->records(); ++n) {
    auto rec = v->record(static_cast<std::uint64_t>(n));
    if (!rec) continue;
    if ((le64(*rec, 32) & recNumberMask) != 0) ++extensions;
    walkAttrs(*rec, [&](std::uint32_t type, byteView a) {
      if (type == attrAttributeList) ++attrLists;
      if (type == attrReparsePoint) ++reparse;
      if (type != attrData) return;
      if (attrNameLen(a) != 0) ++named;
      if (le16(a, 12) & 0x0001) ++compressed;
      if (le16(a, 12) & 0x8000) ++sparse;
    });
  }
  EXPECT_GE(attrLists, 1) << "no record with an attribute list";
  EXPECT_GE(extensions, 1) << "no extension record";
  EXPECT_GE(reparse, 2) << "junction and Windows link";
  EXPECT_GE(compressed, 2) << "files in the compressed folder";
  EXPECT_GE(sparse, 1) << "the sparse file";
  EXPECT_GE(named, 1) << "the named stream";
}

// Mounts `source` read-only through ntfs-3g at `point`; unmounts when done.
class ntfsMount {
 public:
  ntfsMount(const std::string& source, const std::string& point) : point_(point) {
    ok_ = sh("ntfs-3g -o ro '" + source + "' '" + point + "' >/dev/null 2>&1");
  }
  ~ntfsMount() {
    if (ok_) sh("umount '" + point_ + "' 2>/dev/null || umount -l '" + point_ + "'");
  }
  bool ok() const { return ok_; }

 private:
  std::string point_;
  bool ok_ = false;
};

TEST_F(NtfsImage, DeviceOfAMountedImage) {
  tree_->dir("mnt");
  const std::string mnt = tree_->path("mnt");
  ntfsMount m(image_, mnt);
  ASSERT_TRUE(m.ok()) << "ntfs-3g could not mount the image";

  struct row {
    std::string root;
    bool isRoot;
  };
  for (const row& c : {row{mnt, true}, row{mnt + "/", true}, row{mnt + "/docs", false},
                       row{mnt + "/docs/reports/2024", false}, row{mnt + "/docs/report.pdf", false}}) {
    auto d = fs::volumeDevice(c.root);
    ASSERT_TRUE(d) << c.root << ": " << d.error().msg;
    EXPECT_EQ(d->device, image_) << c.root;
    EXPECT_EQ(d->isVolumeRoot, c.isRoot) << c.root;
  }

  // Record numbers: the root folder is 5; another folder's record names it.
  auto root = fs::fileRecordOf(mnt);
  ASSERT_TRUE(root) << root.error().msg;
  EXPECT_EQ(*root, 5u);
  auto docs = fs::fileRecordOf(mnt + "/docs");
  ASSERT_TRUE(docs) << docs.error().msg;
  auto v = openNTFS(image_);
  ASSERT_TRUE(v) << v.error().msg;
  auto rec = v->record(*docs);
  ASSERT_TRUE(rec) << rec.error().msg;
  EXPECT_NE(le16(*rec, 22) & recDirectory, 0);
  auto names = namesOf(*rec);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0].name, "docs");
  EXPECT_EQ(names[0].parent, 5u);

  // Hard links share one record.
  auto a = fs::fileRecordOf(mnt + "/docs/report.pdf");
  auto b = fs::fileRecordOf(mnt + "/media/report-copy.pdf");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(fs::fileRecordOf(mnt + "/no such folder"));

  // A bind mount of a folder inside the volume is not the volume's root.
  tree_->dir("bind");
  const std::string bind = tree_->path("bind");
  if (::mount((mnt + "/docs").c_str(), bind.c_str(), nullptr, MS_BIND, nullptr) == 0) {
    auto d = fs::volumeDevice(bind);
    ::umount(bind.c_str());
    ASSERT_TRUE(d) << d.error().msg;
    EXPECT_EQ(d->device, image_);
    EXPECT_FALSE(d->isVolumeRoot);
  }

  // File systems without a device behind them have none to give.
  auto proc = fs::volumeDevice("/proc");
  ASSERT_FALSE(proc);
  EXPECT_EQ(proc.error().msg, "no device behind /proc");
}

TEST_F(NtfsImage, DeviceOfALoopMount) {
  const std::string out = tree_->path("loop.out");
  if (!sh("losetup -f --show -r '" + image_ + "' >'" + out + "' 2>/dev/null"))
    GTEST_SKIP() << "no loop device available";
  std::string loop = slurp(out);
  while (!loop.empty() && (loop.back() == '\n' || loop.back() == ' ')) loop.pop_back();
  struct detach {
    std::string dev;
    ~detach() { sh("losetup -d '" + dev + "'"); }
  } guard{loop};

  tree_->dir("loopmnt");
  const std::string mnt = tree_->path("loopmnt");
  {
    ntfsMount m(loop, mnt);
    ASSERT_TRUE(m.ok()) << "ntfs-3g could not mount " << loop;
    auto d = fs::volumeDevice(mnt + "/media");
    ASSERT_TRUE(d) << d.error().msg;
    EXPECT_EQ(d->device, loop);
    EXPECT_FALSE(d->isVolumeRoot);
    d = fs::volumeDevice(mnt);
    ASSERT_TRUE(d) << d.error().msg;
    EXPECT_TRUE(d->isVolumeRoot);

    // The loop device reads as the image does.
    auto v = openNTFS(d->device);
    ASSERT_TRUE(v) << v.error().msg;
    auto rec = v->record(5);
    ASSERT_TRUE(rec) << rec.error().msg;
    EXPECT_EQ(namesOf(*rec).at(0).name, ".");
  }
}

}  // namespace
}  // namespace ks

#endif  // _WIN32
