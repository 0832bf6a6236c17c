// NTFS volume access without a real volume: the boot sector's geometry, the
// file system's answers to the NTFS control codes, the check of a raw file
// record, the raw device reader on plain files, and the choice between the
// file system's answers and the raw bytes on a small hand-built volume.
#include "ntfs/volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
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

// ---- the file system's answers ------------------------------------------

// NTFS_VOLUME_DATA_BUFFER as Windows fills it for a 64 MiB volume: 512-byte
// sectors, 4 KiB clusters, 1 KiB records, 16 KiB of MFT at cluster 4.
bytes volumeData() {
  bytes b(96, 0);
  put64(b, 8, 131071);  // NumberSectors
  put64(b, 16, 16383);  // TotalClusters
  put32(b, 40, 512);
  put32(b, 44, 4096);
  put32(b, 48, 1024);
  put32(b, 52, 0);  // ClustersPerFileRecordSegment: 0 when records are smaller
  put64(b, 56, 16384);
  put64(b, 64, 4);
  put64(b, 72, 8191);  // Mft2StartLcn
  return b;
}

TEST(NtfsVolumeData, Parsed) {
  auto g = parseVolumeData(volumeData());
  ASSERT_TRUE(g) << g.error().msg;
  EXPECT_EQ(g->sector, 512);
  EXPECT_EQ(g->cluster, 4096);
  EXPECT_EQ(g->recSize, 1024);
  EXPECT_EQ(g->valid, 16384);
  EXPECT_EQ(g->startLcn, 4);
  EXPECT_EQ(g->volumeBytes, 16383 * 4096);

  struct row {
    const char* what;
    std::size_t off;
    int width;
    std::uint64_t value;
    bool ok;
  };
  const row rows[] = {
      {"record size 512", 48, 4, 512, true},
      {"record size 65536", 48, 4, 65536, true},
      {"4K sectors", 40, 4, 4096, true},
      {"2 MiB clusters", 44, 4, 2 * 1024 * 1024, true},
      {"record size 256", 48, 4, 256, false},
      {"record size 65537", 48, 4, 65537, false},
      {"cluster size 0", 44, 4, 0, false},
      {"cluster size not a power of two", 44, 4, 3 * 1024, false},
      {"cluster smaller than a sector", 44, 4, 256, false},
      {"cluster beyond 2 MiB", 44, 4, 4 * 1024 * 1024, false},
      {"sector size 0", 40, 4, 0, false},
      {"valid length 0", 56, 8, 0, false},
      {"valid length negative", 56, 8, ~std::uint64_t{0}, false},
      {"no clusters", 16, 8, 0, false},
      {"clusters overflow a byte count", 16, 8, std::uint64_t{1} << 62, false},
      {"MFT past the last cluster", 64, 8, 16383, false},
      {"MFT before the first", 64, 8, ~std::uint64_t{0}, false},
  };
  for (const row& c : rows) {
    bytes b = volumeData();
    if (c.width == 4) {
      put32(b, c.off, static_cast<std::uint32_t>(c.value));
    } else {
      put64(b, c.off, c.value);
    }
    auto r = parseVolumeData(b);
    if (c.ok) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().msg;
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().msg, "unexpected NTFS volume data") << c.what;
  }
  // Fewer bytes than the fields that are read.
  auto cut = parseVolumeData(byteView(volumeData()).first(64));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().msg, "unexpected NTFS volume data");
}

// NTFS_FILE_RECORD_OUTPUT_BUFFER: reference, record length, the record.
bytes recordOutput(std::uint64_t ref, std::uint32_t len, const bytes& rec) {
  bytes b(12 + rec.size(), 0);
  put64(b, 0, ref);
  put32(b, 8, len);
  std::copy(rec.begin(), rec.end(), b.begin() + 12);
  return b;
}

TEST(NtfsFileRecordOutput, Parsed) {
  const bytes rec = rawRecord(7);
  const std::uint64_t seq = std::uint64_t{3} << 48;  // a sequence number in the high bits
  struct row {
    const char* what;
    bytes out;
    std::uint64_t n;
    const char* msg;  // nullptr: the record
  };
  bytes shortByOne = recordOutput(7, 1024, rec);
  shortByOne.pop_back();
  bytes roomToSpare = recordOutput(7, 1024, rec);
  roomToSpare.resize(roomToSpare.size() + 4, 0xEE);
  bytes longer = rec;
  longer.push_back(0);
  const row rows[] = {
      {"the record asked for", recordOutput(7, 1024, rec), 7, nullptr},
      {"with its sequence number", recordOutput(7 | seq, 1024, rec), 7, nullptr},
      {"with room to spare after it", roomToSpare, 7, nullptr},
      {"the in-use record below a free one", recordOutput(5 | seq, 1024, rec), 7, "file record 7 not in use"},
      {"a record number past 48 bits", recordOutput(7, 1024, rec), 7 | (std::uint64_t{1} << 48), nullptr},
      {"a length beyond the record size", recordOutput(7, 1025, longer), 7, "short file record"},
      {"fewer bytes than the length", shortByOne, 7, "short file record"},
      {"no header", bytes(11, 0), 7, "short file record"},
  };
  for (const row& c : rows) {
    auto r = parseFileRecordOutput(c.out, c.n, 1024);
    if (!c.msg) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().msg;
      EXPECT_EQ(r->data(), c.out.data() + 12) << c.what;
      EXPECT_EQ(r->size(), 1024u) << c.what;
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().msg, c.msg) << c.what;
  }
  // A record shorter than the record size is handed on as it is.
  auto half = parseFileRecordOutput(recordOutput(7, 512, bytes(rec.begin(), rec.begin() + 512)), 7, 1024);
  ASSERT_TRUE(half) << half.error().msg;
  EXPECT_EQ(half->size(), 512u);
}

// ---- the file system or the raw bytes ------------------------------------

// A 32 KiB volume image as bootSector() describes it: the MFT at cluster 4
// with 16 records of 1 KiB (4 clusters, one run); records 1 to 5 in use,
// the rest never written.
std::string tinyVolume() {
  bytes img(8 * 4096, 0);
  const bytes boot = bootSector();
  std::copy(boot.begin(), boot.end(), img.begin());
  bytes rec0 = rawRecord(0);
  // Unnamed non-resident $DATA at 56: VCN 0 to 3, run list at 64 (4
  // clusters at LCN 4), allocated, real and valid size 16 KiB.
  put32(rec0, 56, attrData);
  put32(rec0, 60, 72);
  rec0[64] = 1;
  put64(rec0, 80, 3);
  put16(rec0, 88, 64);
  put64(rec0, 96, 16384);
  put64(rec0, 104, 16384);
  put64(rec0, 112, 16384);
  rec0[120] = 0x11, rec0[121] = 4, rec0[122] = 4;
  put32(rec0, 128, attrEnd);
  std::copy(rec0.begin(), rec0.end(), img.begin() + 16384);
  for (std::uint32_t n = 1; n <= 5; ++n) {
    const bytes r = rawRecord(n);
    std::copy(r.begin(), r.end(), img.begin() + 16384 + n * 1024);
  }
  return std::string(img.begin(), img.end());
}

// Answers the two control codes as NTFS does for tinyVolume(), or refuses
// them, and counts what it was asked. An answer larger than the buffer is
// cut to it.
struct fakeFileSystem {
  std::string img = tinyVolume();
  bytes data = volumeData();
  bool answersData = true;
  bool answersRecords = true;
  std::map<std::uint32_t, int> asked;

  volumeControl control() {
    return [this](const fs::Device&, std::uint32_t code, byteView in, byteSpan out) -> Expected<std::size_t> {
      ++asked[code];
      bytes answer;
      if (code == fs::kNtfsVolumeData && answersData) {
        answer = data;
      } else if (code == fs::kNtfsFileRecord && answersRecords && in.size() == 8) {
        // A free record is answered with the nearest in-use one below it,
        // handed over as the file system keeps it: fix-ups undone.
        const std::uint64_t n = std::min<std::uint64_t>(le64(in, 0) & recNumberMask, 5);
        const auto at = img.begin() + 16384 + static_cast<std::ptrdiff_t>(n * 1024);
        bytes rec(at, at + 1024);
        EXPECT_TRUE(fixup(rec));
        answer = recordOutput(n | (std::uint64_t{1} << 48), 1024, rec);
      } else {
        return fail("operation not supported");
      }
      const std::size_t len = std::min(answer.size(), out.size());
      std::copy_n(answer.begin(), len, out.begin());
      return len;
    };
  }
};

TEST(NtfsVolumeOpen, FileSystemOrBootSector) {
  TempFile img(tinyVolume());
  struct row {
    const char* what;
    bool answersData, answersRecords;
    bool fsRecords;
    std::int64_t valid, volumeBytes;
    int recordAsks;  // after opening and reading records 3 and 7
  };
  const row rows[] = {
      // Wine, Linux, an image file: all from the disk, records never asked.
      {"both refused", false, false, false, 16384, 131071 * 512, 0},
      // The file system's valid length is the live one.
      {"both answered", true, true, true, 8192, 16383 * 4096, 3},
      // Asked once, at record 0, never again.
      {"records refused", true, false, false, 8192, 16383 * 4096, 1},
  };
  for (const row& c : rows) {
    fakeFileSystem fsys;
    fsys.answersData = c.answersData;
    fsys.answersRecords = c.answersRecords;
    put64(fsys.data, 56, 8192);
    auto v = ntfsVolume::open(img.path(), fsys.control());
    ASSERT_TRUE(v) << c.what << ": " << v.error().msg;
    EXPECT_EQ(v->recordsFromFileSystem(), c.fsRecords) << c.what;
    EXPECT_EQ(v->cluster, 4096) << c.what;
    EXPECT_EQ(v->recSize, 1024) << c.what;
    EXPECT_EQ(v->startLcn, 4) << c.what;
    EXPECT_EQ(v->valid, c.valid) << c.what;
    EXPECT_EQ(v->volumeBytes, c.volumeBytes) << c.what;
    EXPECT_EQ(v->runs, (std::vector<mftRun>{{0, 4, 4}})) << c.what;

    auto r3 = v->record(3);
    ASSERT_TRUE(r3) << c.what << ": " << r3.error().msg;
    EXPECT_EQ(le32(*r3, 44), 3u) << c.what;
    EXPECT_EQ((*r3)[510], 0x11) << c.what << ": fix-up undone";
    auto r7 = v->record(7);  // free: zeros on the disk, record 5 from the file system
    ASSERT_FALSE(r7) << c.what;
    EXPECT_EQ(r7.error().msg, "file record 7 not in use") << c.what;
    auto map = v->mftMap();
    ASSERT_TRUE(map) << c.what << ": " << map.error().msg;
    EXPECT_EQ(fsys.asked[fs::kNtfsVolumeData], 1) << c.what;
    EXPECT_EQ(fsys.asked[fs::kNtfsFileRecord], c.recordAsks + (c.fsRecords ? 1 : 0)) << c.what;
  }
}

TEST(NtfsVolumeOpen, FileSystemAnswersAreChecked) {
  TempFile img(tinyVolume());
  struct row {
    const char* what;
    std::size_t off;
    std::uint32_t value;
    const char* msg;
  };
  const row rows[] = {
      // No falling back to the boot sector when the file system has spoken.
      {"record size 256", 48, 256, "unexpected NTFS volume data"},
      {"cluster size 0", 44, 0, "unexpected NTFS volume data"},
      // Record 0 of 2 KiB read into 1 KiB: its own length is past the size.
      {"records larger than the file system's record size", 48, 512, "short file record"},
  };
  for (const row& c : rows) {
    fakeFileSystem fsys;
    put32(fsys.data, c.off, c.value);
    auto v = ntfsVolume::open(img.path(), fsys.control());
    ASSERT_FALSE(v) << c.what;
    EXPECT_EQ(v.error().msg, c.msg) << c.what;
  }
}

TEST(Device, OnlyAVolumeAnswersControlCodes) {
  TempFile f(std::string(4096, 'x'));
  auto d = fs::Device::open(f.path());
  ASSERT_TRUE(d) << d.error().msg;
  bytes out(128);
  auto r = d->control(fs::kNtfsVolumeData, {}, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "operation not supported");
  // And the volume reader goes on to the disk's own bytes.
  TempFile img(tinyVolume());
  auto v = openNTFS(img.path());
  ASSERT_TRUE(v) << v.error().msg;
  EXPECT_FALSE(v->recordsFromFileSystem());
  EXPECT_EQ(v->valid, 16384);
}

}  // namespace
}  // namespace ks
