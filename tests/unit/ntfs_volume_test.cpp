// NTFS volume access without a real volume: the boot sector's geometry, the
// check of a raw file record, and the raw device reader on plain files.
#include "ntfs/volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/device.h"

#include "ntfs_bytes.h"

namespace ks {
namespace {

using ntfstest::bytes;
using ntfstest::put16;
using ntfstest::put32;
using ntfstest::put64;

// A boot sector as mkntfs writes it for a 64 MiB volume: 512-byte sectors,
// 8 sectors per cluster, 1 KiB records (0xF6), MFT at cluster 4.
bytes bootSector() {
  // Bytes not written below stay zero. The numbers are stored little-endian: sector size at 11,
  // sectors per cluster at 13, sector count at 40, first MFT cluster at 48 and record size at 64.
  bytes b(512, 0);
  b[0] = 0xEB, b[1] = 0x52, b[2] = 0x90;
  std::copy_n("NTFS    ", 8, b.begin() + 3);
  put16(b, 11, 512);
  b[13] = 8;
  // 64 MiB is 131072 sectors of 512 bytes. The count is one less, since NTFS leaves the backup
  // boot sector at the end of the volume out of it.
  put64(b, 40, 131071);
  put64(b, 48, 4);
  // A negative signed byte here is a power of two in bytes: 0xF6 is -10, so 2^10 = 1024.
  b[64] = 0xF6;
  b[510] = 0x55, b[511] = 0xAA;
  return b;
}

// Each row changes three fields of the valid sector and checks the sizes derived from them. The
// start cluster stays 4 whatever the cluster size, because it is counted in clusters and not in
// bytes.
TEST(NtfsBootSector, Geometry) {
  struct row {
    const char* what;
    std::uint16_t sector;
    std::uint8_t spc, cpr;
    std::int64_t cluster, recSize;
  };
  // Record sizes above zero count clusters: 2 * 512 = 1024, and 16 * 4096 = 65536. Sectors per
  // cluster has another split: 0x80 still means 128, while 0xF4 is -12 and gives 2^12 sectors of
  // 512 bytes, or 2 MiB.
  const row rows[] = {
      {"mkntfs default", 512, 8, 0xF6, 4096, 1024},
      {"one sector per cluster", 512, 1, 0xF6, 512, 1024},
      {"records of two clusters", 512, 1, 2, 512, 1024},
      {"4K sectors, 4K records", 4096, 1, 0xF4, 4096, 4096},
      {"128 sectors per cluster", 512, 0x80, 0xF6, 65536, 1024},
      {"negative sectors per cluster: 2^12 sectors", 512, 0xF4, 0xF6, 2 * 1024 * 1024, 1024},
      {"record size 512 is the least", 512, 1, 1, 512, 512},
      {"record size 65536 is the most", 512, 8, 16, 4096, 65536},
  };
  for (const row& c : rows) {
    bytes b = bootSector();
    put16(b, 11, c.sector);
    b[13] = c.spc;
    b[64] = c.cpr;
    auto g = parseBootSector(b);
    ASSERT_TRUE(g) << c.what << ": " << g.error().msg;
    EXPECT_EQ(g->sector, c.sector) << c.what;
    EXPECT_EQ(g->cluster, c.cluster) << c.what;
    EXPECT_EQ(g->recSize, c.recSize) << c.what;
    EXPECT_EQ(g->startLcn, 4) << c.what;
  }
}

// Each row damages one field of a sector that is accepted otherwise, so the refusal can come from
// that field alone. A wrong OEM id or end mark means "not NTFS"; impossible numbers get the other
// message.
TEST(NtfsBootSector, Rejected) {
  struct row {
    const char* what;
    std::size_t off;
    std::vector<std::uint8_t> patch;
    const char* msg;
  };
  const char* notNtfs = "no NTFS boot sector";
  const char* odd = "unexpected NTFS volume data";
  // Patches are little-endian: {0x01, 0x02} is 513 and {0x00, 0x20} is 8192. Cluster byte 0xF3 is
  // -13, so 2^13 * 512 = 4 MiB, over the limit; record byte 0xF8 is -8, so 256 bytes; 17 clusters
  // of 4096 are 69632 bytes. MFT cluster 0x1FFFF is 131071, which at 8 sectors each lies far
  // beyond the 131071 sectors of the volume.
  const row rows[] = {
      {"FAT OEM id", 3, {'M', 'S', 'D', 'O', 'S', '5', '.', '0'}, notNtfs},
      {"no end mark", 510, {0, 0}, notNtfs},
      {"sector size 0", 11, {0, 0}, odd},
      {"sector size 513", 11, {0x01, 0x02}, odd},
      {"sector size 8192", 11, {0x00, 0x20}, odd},
      {"cluster size 0", 13, {0}, odd},
      {"3 sectors per cluster", 13, {3}, odd},
      {"cluster beyond 2 MiB", 13, {0xF3}, odd},
      {"sectors-per-cluster shift past any width", 13, {0x81}, odd},
      {"record size 256", 64, {0xF8}, odd},
      {"record size 65537 and more (17 clusters of 4K)", 64, {17}, odd},
      {"record size 2^-(-128)", 64, {0x80}, odd},
      {"clusters per record 0", 64, {0}, odd},
      {"MFT past the volume", 48, {0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0}, odd},
      {"MFT cluster overflows a byte offset", 48, {0, 0, 0, 0, 0, 0, 0, 0x80}, odd},
      {"sector count overflows a byte offset", 40, {0, 0, 0, 0, 0, 0, 0, 0x80}, odd},
  };
  for (const row& c : rows) {
    bytes b = bootSector();
    std::copy(c.patch.begin(), c.patch.end(), b.begin() + c.off);
    auto g = parseBootSector(b);
    ASSERT_FALSE(g) << c.what;
    EXPECT_EQ(g.error().msg, c.msg) << c.what;
  }
  EXPECT_FALSE(parseBootSector(bytes(100, 0)));  // too short to hold one
}

// A 1 KiB record of number n: "FILE", update sequence array at 48 with 3
// entries, flags as given, protected as on disk.
bytes rawRecord(std::uint32_t n, std::uint16_t flags = 1, std::uint16_t usaOff = 48) {
  bytes b(1024, 0);
  std::copy_n("FILE", 4, b.begin());
  put16(b, 4, usaOff);
  // One check value plus one saved word for each of the two 512-byte strides makes 3 entries.
  put16(b, 6, 3);
  put16(b, 20, 56);
  put16(b, 22, flags);
  put32(b, 24, 1024);
  put32(b, 28, 1024);
  // This must come before the array is written. With usaOff 42 the array covers bytes 42 to 47 and
  // overwrites the number, as in the older header that has none.
  put32(b, 44, n);
  // The end marker stands where the first attribute would, so the record holds no attributes.
  put32(b, 56, attrEnd);
  b[510] = 0x11, b[511] = 0x22;  // real data at the stride ends
  b[1022] = 0x33, b[1023] = 0x44;
  // The protection as on disk: the array gets the check value 7 and the true last two bytes of
  // each stride (0x11, 0x22 read as 0x2211), then 7 replaces those bytes in the strides.
  put16(b, usaOff, 0x0007);
  put16(b, usaOff + 2, 0x2211);
  put16(b, usaOff + 4, 0x4433);
  put16(b, 510, 7);
  put16(b, 1022, 7);
  return b;
}

TEST(NtfsCheckRecord, Outcomes) {
  struct row {
    const char* what;
    bytes rec;
    std::uint64_t n;
    const char* msg;  // nullptr: intact
  };
  bytes baad = rawRecord(9);
  std::copy_n("BAAD", 4, baad.begin());
  bytes torn = rawRecord(9);
  put16(torn, 1022, 8);  // the second stride was not written with the first
  bytes zeroCount = rawRecord(9);
  put16(zeroCount, 6, 0);
  bytes garbage(1024, 0xAB);
  // A clear in-use flag does not excuse a wrong signature: this one must count as damaged, while
  // an all-zero record counts as not in use.
  bytes freeGarbage = rawRecord(9, 0);
  std::copy_n("XXXX", 4, freeGarbage.begin());
  // The 40-byte row is all zeros too, yet must be reported as short, so the length decides before
  // the content does. The twelve-digit number shows that the message keeps more than 32 bits.
  const row rows[] = {
      {"in use", rawRecord(9), 9, nullptr},
      {"a folder", rawRecord(9, 3), 9, nullptr},
      {"NTFS 3.0 header carries no number", rawRecord(77, 1, 42), 9, nullptr},
      {"flag clear", rawRecord(9, 0), 9, "file record 9 not in use"},
      {"never written", bytes(1024, 0), 123456789012, "file record 123456789012 not in use"},
      {"BAAD", baad, 9, "damaged file record"},
      {"torn write", torn, 9, "damaged file record"},
      {"update sequence count 0", zeroCount, 9, "damaged file record"},
      {"not a record at all", garbage, 9, "damaged file record"},
      {"free but not a record", freeGarbage, 9, "damaged file record"},
      {"another record's number", rawRecord(10), 9, "damaged file record"},
      {"shorter than the header", bytes(40, 0), 9, "short file record"},
  };
  for (const row& c : rows) {
    // checkRecord puts the saved bytes back in place, so it works on a copy and the row stays as
    // built.
    bytes rec = c.rec;
    auto r = checkRecord(rec, c.n);
    if (!c.msg) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().msg;
      // Before the check these places held the check value 7 (bytes 0x07, 0x00); the data bytes
      // return only if both strides were restored.
      EXPECT_EQ(rec[510], 0x11) << c.what << ": fix-up undone";
      EXPECT_EQ(rec[1023], 0x44) << c.what << ": fix-up undone";
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().msg, c.msg) << c.what;
  }
}

// ---- the raw device reader on plain files ------------------------------

class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char tmpl[] = "/tmp/ks-dev-XXXXXX";
    // mkstemp creates the file and writes its name over the X's, so the template has to be a
    // writable array. Only the name is used further on.
    int fd = ::mkstemp(tmpl);
    ::close(fd);
    path_ = tmpl;
    // The unnamed stream closes at the end of this statement, so the content is on file before a
    // test opens the path.
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Device, ReadsAtOffsetsAndStopsAtTheEnd) {
  std::string content;
  // The pattern repeats after 256 bytes, so a read from a wrong offset shows unless it is off by a
  // multiple of 256.
  for (int i = 0; i < 10000; ++i) content.push_back(static_cast<char>(i * 7));
  TempFile f(content);
  auto d = fs::Device::open(f.path());
  ASSERT_TRUE(d) << d.error().msg;

  bytes buf(4096);
  ASSERT_TRUE(d->readAt(buf, 1000));
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), content.begin() + 1000,
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
  bytes last(16);
  ASSERT_TRUE(d->readAt(last, 10000 - 16));  // to the last byte exactly
  EXPECT_EQ(last.back(), static_cast<std::uint8_t>(content.back()));
  bytes empty;
  EXPECT_TRUE(d->readAt(empty, 20000));  // nothing asked, nothing read

  struct row {
    const char* what;
    std::size_t len;
    std::int64_t off;
  };
  // 9950 + 100 passes the end at 10000 by 50 bytes: a read that could be met only in part fails as
  // a whole instead of returning a short count.
  for (const row& c : {row{"across the end", 100, 9950}, row{"at the end", 1, 10000}, row{"past it", 10, 50000}}) {
    bytes b(c.len);
    auto r = d->readAt(b, c.off);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().msg, "unexpected end of volume") << c.what;
  }
  bytes b(10);
  EXPECT_FALSE(d->readAt(b, -1));

  // Moved-from devices refuse; the moved-to one reads.
  fs::Device moved = std::move(*d);
  EXPECT_FALSE(d->isOpen());
  EXPECT_FALSE(d->readAt(b, 0));
  EXPECT_TRUE(moved.readAt(b, 0));
}

TEST(Device, OpenFailures) {
  auto d = fs::Device::open("/nonexistent/volume.img");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().msg, "cannot open /nonexistent/volume.img: no such file or directory");
  EXPECT_EQ(d.error().code, ENOENT);
}

TEST(NtfsVolumeOpen, NotNtfs) {
  // 64 KiB is enough to read a boot sector, so this failure comes from the check of its content;
  // the five-byte file below already fails in the read.
  TempFile zeros(std::string(1 << 16, '\0'));
  auto v = openNTFS(zeros.path());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().msg, "not an NTFS volume: no NTFS boot sector");

  TempFile tiny("NTFS?");
  v = openNTFS(tiny.path());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().msg, "not an NTFS volume: unexpected end of volume");

  // A boot sector alone: the MFT's first record lies past the end.
  bytes boot = bootSector();
  // The sector places the MFT at 4 * 4096 = byte 16384 of a 512-byte file. The boot sector itself
  // passed, so the message lacks the "not an NTFS volume" prefix.
  TempFile bootOnly(std::string(boot.begin(), boot.end()));
  v = openNTFS(bootOnly.path());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().msg, "unexpected end of volume");
}

}  // namespace
}  // namespace ks
