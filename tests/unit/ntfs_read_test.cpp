// The file table's reading pipeline over an in-memory table: every record
// of the plan filed at its own number, chunking, extra names and parts
// gathered from all workers, read errors and cancellation without a hang.
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ntfs/scan_mft.h"
#include "scan/dupes.h"
#include "scan/stats.h"
#include "scan/tally.h"
#include "scan/top_files.h"
#include "util/paths.h"

namespace ks {
namespace {

void put16(std::vector<std::uint8_t>& b, size_t off, std::uint16_t v) {
  b[off] = v & 0xFF;
  b[off + 1] = v >> 8;
}
void put32(std::vector<std::uint8_t>& b, size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = (v >> (8 * i)) & 0xFF;
}
void put64(std::vector<std::uint8_t>& b, size_t off, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[off + i] = (v >> (8 * i)) & 0xFF;
}

struct recShape {
  std::vector<std::string> names;  // ASCII, Win32 namespace
  std::uint32_t dataLen = 0;       // resident unnamed $DATA of this many bytes
  std::uint64_t base = 0;          // base record reference (extension record)
  bool dir = false;
  std::uint32_t parent = 5;        // parent of every name
  std::uint16_t pseq = 5;          // sequence number expected of the parent
  std::uint16_t seq = 1;           // the record's own sequence number
};

// One in-use FILE record with an update sequence array whose stride ends
// hold the update sequence number (saved values 0, as the bytes there are).
std::vector<std::uint8_t> makeRecord(size_t recSize, const recShape& s) {
  std::vector<std::uint8_t> r(recSize, 0);
  std::memcpy(r.data(), "FILE", 4);
  const auto count = static_cast<std::uint16_t>(recSize / 512 + 1);
  put16(r, 4, 48);
  put16(r, 6, count);
  put16(r, 16, s.seq);
  put16(r, 22, s.dir ? 3 : 1);
  put64(r, 32, s.base);
  constexpr std::uint16_t usn = 0x0101;
  put16(r, 48, usn);
  size_t off = (48 + 2 * count + 7) & ~size_t{7};
  put16(r, 20, static_cast<std::uint16_t>(off));
  auto attr = [&](std::uint32_t type, std::uint32_t valueLen) {
    const size_t len = (24 + valueLen + 7) & ~size_t{7};
    put32(r, off, type);
    put32(r, off + 4, static_cast<std::uint32_t>(len));
    put32(r, off + 16, valueLen);
    put16(r, off + 20, 24);
    const size_t value = off + 24;
    off += len;
    return value;
  };
  for (const std::string& n : s.names) {
    const size_t v = attr(0x30, static_cast<std::uint32_t>(66 + 2 * n.size()));
    put64(r, v, s.parent | (std::uint64_t{s.pseq} << 48));
    r[v + 64] = static_cast<std::uint8_t>(n.size());
    r[v + 65] = 1;
    for (size_t i = 0; i < n.size(); ++i) r[v + 66 + 2 * i] = static_cast<std::uint8_t>(n[i]);
  }
  if (s.dataLen) attr(0x80, s.dataLen);
  put32(r, off, 0xFFFFFFFF);
  put32(r, 24, static_cast<std::uint32_t>(off + 16));
  for (size_t i = 1; i < count; ++i) put16(r, i * 512 - 2, usn);
  return r;
}

// An in-memory table and a read function over it that checks each request.
// The workers read at once: the log of requests takes a lock.
struct memTable {
  std::int64_t recSize;
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::int64_t, std::int64_t>> reads;  // offset, length, in the order they came
  std::int64_t failAt = -1;                                  // a read at this offset fails
  std::stop_source* stopAfterFirst = nullptr;
  bool misaligned = false;
  std::mutex mu;

  memTable(std::int64_t rs, std::int64_t n) : recSize(rs), bytes(static_cast<size_t>(rs * n), 0) {}

  void set(std::int64_t j, const recShape& s) {
    auto r = makeRecord(static_cast<size_t>(recSize), s);
    std::ranges::copy(r, bytes.begin() + j * recSize);
  }

  memTable(memTable&& o) noexcept
      : recSize(o.recSize), bytes(std::move(o.bytes)), reads(std::move(o.reads)), failAt(o.failAt),
        stopAfterFirst(o.stopAfterFirst), misaligned(o.misaligned) {}

  // The requests sorted by offset: the workers take blocks in plan order
  // but their reads may arrive in any order.
  std::vector<std::pair<std::int64_t, std::int64_t>> sortedReads() {
    std::lock_guard lock(mu);
    auto r = reads;
    std::ranges::sort(r);
    return r;
  }

  Expected<void> read(byteSpan buf, std::int64_t off) {
    std::lock_guard lock(mu);
    reads.emplace_back(off, static_cast<std::int64_t>(buf.size()));
    if (reinterpret_cast<std::uintptr_t>(buf.data()) % mftBufferAlign != 0) misaligned = true;
    if (off == failAt) return fail("injected read error");
    if (off < 0 || off + static_cast<std::int64_t>(buf.size()) > static_cast<std::int64_t>(bytes.size()))
      return fail("read past the MFT map");
    std::memcpy(buf.data(), bytes.data() + off, buf.size());
    if (stopAfterFirst) stopAfterFirst->request_stop();
    return {};
  }
};

struct counters {
  std::atomic<std::int64_t> files{0}, dirs{0}, bytes{0};
  liveCounters live{files, dirs, bytes};
};

Expected<mftReadOut> run(memTable& t, std::vector<mftRec>& recs, counters& c, std::vector<mftSpan> plan,
                         int workers = 2, std::stop_token stop = {}) {
  auto reader = [&](byteSpan buf, std::int64_t off) { return t.read(buf, off); };
  return readMFT(stop, reader, t.recSize, plan, recs, c.live, workers);
}

TEST(NtfsRead, WorkerCount) {
  const struct {
    unsigned cpus;
    int want;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {8, 8}, {16, 16}, {64, 16}};
  for (const auto& c : cases) EXPECT_EQ(mftWorkers(c.cpus), c.want) << c.cpus;
}

TEST(NtfsRead, EveryRecordFiledAtItsNumber) {
  const struct {
    std::int64_t recSize, n;
    int workers;
  } cases[] = {{1024, 10'000, 2}, {1024, 10'000, 16}, {4096, 2'500, 3}, {512, 100, 2}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(testing::Message() << cs.recSize << " x " << cs.n << ", " << cs.workers << " workers");
    memTable t(cs.recSize, cs.n);
    std::int64_t wantBytes = 0, wantDirs = 0;
    for (std::int64_t j = 0; j < cs.n; ++j) {
      if (j % 7 == 3) continue;  // free record: zeros
      const bool dir = j % 11 == 0;
      const auto len = static_cast<std::uint32_t>(j % 50);
      t.set(j, {.names = {"r" + std::to_string(j)}, .dataLen = dir ? 0 : len, .dir = dir});
      if (dir) ++wantDirs; else wantBytes += len;
    }
    std::vector<mftRec> recs(static_cast<size_t>(cs.n));
    counters c;
    auto out = run(t, recs, c, {{0, cs.n}}, cs.workers);
    ASSERT_TRUE(out) << out.error().msg;
    EXPECT_FALSE(t.misaligned);
    std::int64_t used = 0;
    for (std::int64_t j = 0; j < cs.n; ++j) {
      const mftRec& r = recs[static_cast<size_t>(j)];
      if (j % 7 == 3) {
        EXPECT_FALSE(r.used) << j;
        continue;
      }
      ASSERT_TRUE(r.used) << j;
      ++used;
      EXPECT_EQ(r.name, "r" + std::to_string(j));
      EXPECT_EQ(r.parent, 5u);
      EXPECT_EQ(r.pseq, 5u);
    }
    EXPECT_EQ(c.files.load() + c.dirs.load(), used);
    EXPECT_EQ(c.dirs.load(), wantDirs);
    EXPECT_EQ(c.bytes.load(), wantBytes);
    // Whole blocks, the last one shorter, each read once.
    const std::int64_t chunk = mftChunkBytes / cs.recSize;
    const auto reads = t.sortedReads();
    ASSERT_EQ(static_cast<std::int64_t>(reads.size()), (cs.n + chunk - 1) / chunk);
    for (size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(reads[i].first, static_cast<std::int64_t>(i) * mftChunkBytes);
      EXPECT_EQ(reads[i].second, std::min(mftChunkBytes, cs.n * cs.recSize - reads[i].first));
    }
  }
}

TEST(NtfsRead, OnlyThePlanIsRead) {
  memTable t(1024, 10'000);
  for (std::int64_t j = 0; j < 10'000; ++j) t.set(j, {.names = {"n"}});
  std::vector<mftRec> recs(10'000);
  counters c;
  // The last span reaches past the array: it is cut, never read beyond.
  auto out = run(t, recs, c, {{0, 10}, {5000, 9200}, {9990, 12'000}});
  ASSERT_TRUE(out) << out.error().msg;
  std::vector<std::pair<std::int64_t, std::int64_t>> want = {{0, 10 * 1024}};
  const std::int64_t chunk = mftChunkBytes / 1024;
  for (std::int64_t r = 5000; r < 9200; r += chunk) want.emplace_back(r * 1024, std::min(chunk, 9200 - r) * 1024);
  want.emplace_back(9990 * 1024, 10 * 1024);
  EXPECT_EQ(t.sortedReads(), want);
  std::int64_t used = 0;
  for (std::int64_t j = 0; j < 10'000; ++j) {
    const bool inPlan = j < 10 || (j >= 5000 && j < 9200) || j >= 9990;
    EXPECT_EQ(recs[static_cast<size_t>(j)].used, inPlan) << j;
    used += inPlan;
  }
  EXPECT_EQ(c.files.load(), used);
}

TEST(NtfsRead, ExtraNamesAndPartsFromAllWorkers) {
  constexpr std::int64_t n = 9000;
  memTable t(1024, n);
  std::vector<std::pair<std::uint32_t, std::string>> wantExtra;
  std::vector<std::pair<std::uint32_t, std::string>> wantParts;
  for (std::int64_t j = 16; j < n; ++j) {
    const auto u = static_cast<std::uint32_t>(j);
    if (j % 3 == 0) {
      t.set(j, {.names = {"a" + std::to_string(j), "b" + std::to_string(j)}});
      wantExtra.emplace_back(u, "b" + std::to_string(j));
    } else if (j % 3 == 1) {
      // An extension record of the record before it (sequence bits set).
      t.set(j, {.names = {"x" + std::to_string(j)}, .base = (std::uint64_t{1} << 48) | (u - 1)});
      wantParts.emplace_back(u - 1, "x" + std::to_string(j));
    } else {
      t.set(j, {.names = {"c" + std::to_string(j)}, .base = 1'000'000});  // base past the table: ignored
    }
  }
  std::vector<mftRec> recs(n);
  counters c;
  auto out = run(t, recs, c, {{0, n}}, 4);
  ASSERT_TRUE(out) << out.error().msg;
  std::vector<std::pair<std::uint32_t, std::string>> gotExtra, gotParts;
  for (const mftName& e : out->extra) gotExtra.emplace_back(e.rec, e.name);
  for (const mftPart& p : out->parts) {
    ASSERT_EQ(p.names.size(), 1u);
    gotParts.emplace_back(p.base, p.names[0].name);
  }
  std::ranges::sort(gotExtra);
  std::ranges::sort(gotParts);
  EXPECT_EQ(gotExtra, wantExtra);
  EXPECT_EQ(gotParts, wantParts);
  for (std::int64_t j = 16; j < n; ++j) EXPECT_EQ(recs[static_cast<size_t>(j)].used, j % 3 == 0) << j;
}

TEST(NtfsRead, ReadErrorEndsEveryWorker) {
  constexpr std::int64_t n = 40'000;  // many more blocks than workers
  const std::int64_t chunk = mftChunkBytes / 1024;
  for (int workers : {1, 4}) {
    for (std::int64_t failChunk : {0, 1, 4}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, block " << failChunk << " fails");
      memTable t(1024, n);
      for (std::int64_t j = 0; j < n; ++j) t.set(j, {.names = {"n"}});
      t.failAt = failChunk * mftChunkBytes;
      std::vector<mftRec> recs(n);
      counters c;
      auto out = run(t, recs, c, {{0, n}}, workers);
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().msg, "injected read error");
      const auto reads = t.sortedReads();
      // Every block before the failed one was read and filed.
      ASSERT_GE(static_cast<std::int64_t>(reads.size()), failChunk + 1);
      for (std::int64_t k = 0; k <= failChunk; ++k) EXPECT_EQ(reads[static_cast<size_t>(k)].first, k * mftChunkBytes);
      for (std::int64_t j = 0; j < failChunk * chunk; ++j) ASSERT_TRUE(recs[static_cast<size_t>(j)].used) << j;
      if (workers == 1) {
        // One worker reads in plan order: nothing after the failure.
        EXPECT_EQ(static_cast<std::int64_t>(reads.size()), failChunk + 1);
        EXPECT_EQ(c.files.load(), failChunk * chunk);
      } else {
        // How many blocks the others read meanwhile depends on timing; every
        // one of them was filed.
        std::int64_t filed = 0;
        for (const auto& r : reads)
          if (r.first != t.failAt) filed += r.second / 1024;
        EXPECT_EQ(c.files.load(), filed);
      }
    }
  }
}

TEST(NtfsRead, CancellationBeforeEachChunk) {
  constexpr std::int64_t n = 20'000;
  memTable t(1024, n);
  for (std::int64_t j = 0; j < n; ++j) t.set(j, {.names = {"n"}});

  {
    SCOPED_TRACE("stopped before reading");
    std::stop_source src;
    src.request_stop();
    std::vector<mftRec> recs(n);
    counters c;
    auto out = run(t, recs, c, {{0, n}}, 2, src.get_token());
    ASSERT_TRUE(out) << out.error().msg;  // not an error
    EXPECT_TRUE(t.reads.empty());
    EXPECT_EQ(c.files.load(), 0);
  }
  for (int workers : {1, 4}) {
    SCOPED_TRACE(testing::Message() << "stopped during the first read, " << workers << " workers");
    t.reads.clear();
    std::stop_source src;
    t.stopAfterFirst = &src;
    std::vector<mftRec> recs(n);
    counters c;
    auto out = run(t, recs, c, {{0, 100}, {200, n}}, workers, src.get_token());
    ASSERT_TRUE(out) << out.error().msg;
    // Each worker finishes the block it holds and takes no other.
    const auto reads = t.sortedReads();
    ASSERT_GE(reads.size(), 1u);
    EXPECT_LE(reads.size(), static_cast<size_t>(workers));
    std::int64_t filed = 0;
    for (const auto& r : reads) filed += r.second / 1024;
    EXPECT_EQ(c.files.load(), filed);  // every block read is still filed
    if (workers == 1) {
      EXPECT_EQ(c.files.load(), 100);
    }
  }
}

TEST(NtfsRead, RecordSizeOutOfRange) {
  for (std::int64_t rs : {0, 256, 511, 65537}) {
    memTable t(1024, 1);
    std::vector<mftRec> recs(1);
    counters c;
    auto reader = [&](byteSpan buf, std::int64_t off) { return t.read(buf, off); };
    const std::vector<mftSpan> plan = {{0, 1}};
    auto out = readMFT({}, reader, rs, plan, recs, c.live, 2);
    ASSERT_FALSE(out) << rs;
    EXPECT_EQ(out.error().msg, "unexpected record size");
    EXPECT_TRUE(t.reads.empty());
  }
}

// ---- from table bytes to the tree ----------------------------------------

// The scan's side of a fast scan: root node, options and the tally, with
// the tally's figures under short names.
struct scanSide {
  NodeArena arena;
  Node* root = arena.make("/mnt/vol", nullptr, nullptr);
  Options opts = [] {
    Options o;
    o.TopN = 10;
    return o;
  }();
  tally counts{opts, 1'700'000'000};
  std::atomic<std::int64_t>& files = counts.files;
  std::atomic<std::int64_t>& dirs = counts.dirs;
  std::atomic<std::int64_t>& bytes = counts.bytes;
  std::atomic<std::int64_t>& hlFiles = counts.hlFiles;
  std::atomic<std::int64_t>& hlSize = counts.hlSize;
  topFiles& top = counts.top();
  std::stop_source stopper;
  tableScan t{.stop = stopper.get_token(), .opts = opts, .root = root, .nodes = arena, .counts = counts};
};

// A small volume: the root folder (record 5), a folder, files with one and
// two names, a file whose name lies in an extension record, and a folder
// under a parent whose record was reused.
memTable smallVolume() {
  memTable t(1024, 64);
  t.set(5, {.names = {"."}, .dir = true, .parent = 5, .pseq = 5, .seq = 5});
  t.set(16, {.names = {"docs"}, .dir = true, .seq = 2});
  t.set(17, {.names = {"a.txt"}, .dataLen = 40, .parent = 16, .pseq = 2});
  t.set(18, {.names = {"b", "c"}, .dataLen = 10});  // "c" sits in the root too
  t.set(19, {.names = {"ext-name"}, .base = 20, .parent = 16, .pseq = 2});
  t.set(20, {.names = {}, .dataLen = 7});
  t.set(21, {.names = {"stale"}, .dir = true, .parent = 16, .pseq = 1});  // expects an older docs
  t.set(22, {.names = {"lost.bin"}, .dataLen = 100, .parent = 21, .pseq = 1});
  return t;
}

TEST(NtfsScanTable, BuildsTheTreeFromTableBytesOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  memTable t = smallVolume();
  // Records 5 and 16 to 22 are in use; the plan reads around the rest.
  std::optional<std::vector<std::uint8_t>> bitmap = std::vector<std::uint8_t>{0x20, 0x00, 0xFF, 0x00, 0, 0, 0, 0};
  scanSide s;
  auto reader = [&](byteSpan buf, std::int64_t off) { return t.read(buf, off); };
  auto done = scanTable(s.t, 4096, 1024, 64 * 1024, bitmap, reader, 5, 2);
  ASSERT_TRUE(done) << done.error().msg;
  ASSERT_NE(s.counts.current(), nullptr);
  EXPECT_EQ(*s.counts.current(), "Reading the drive's file table");

  ASSERT_EQ(s.root->Children.size(), 1u);
  const Node* docs = s.root->Children[0];
  EXPECT_EQ(docs->Name, "docs");
  EXPECT_EQ(docs->OwnFiles, 2);  // a.txt and the extension record's file
  EXPECT_EQ(docs->OwnSize, 47);
  EXPECT_TRUE(docs->Children.empty());  // "stale" hangs from a reused record
  EXPECT_EQ(s.root->OwnFiles, 1);       // b and c: one file with two names
  EXPECT_EQ(s.root->Size, 57);
  EXPECT_EQ(s.hlFiles.load(), 1);
  EXPECT_EQ(s.hlSize.load(), 10);
  EXPECT_EQ(s.files.load(), 3);
  EXPECT_EQ(s.dirs.load(), 2);
  EXPECT_EQ(s.bytes.load(), 57);
  const auto top = s.top.sorted();
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].Path, "/mnt/vol/docs/a.txt");
  EXPECT_EQ(top[1].Path, "/mnt/vol/b");
  EXPECT_EQ(top[2].Path, "/mnt/vol/docs/ext-name");
}

TEST(NtfsScanTable, ScannedSubfolder) {
  memTable t = smallVolume();
  scanSide s;
  auto reader = [&](byteSpan buf, std::int64_t off) { return t.read(buf, off); };
  auto done = scanTable(s.t, 4096, 1024, 64 * 1024, std::nullopt, reader, 16, 2);
  ASSERT_TRUE(done) << done.error().msg;
  EXPECT_EQ(s.root->Files, 2);
  EXPECT_EQ(s.root->Size, 47);
  EXPECT_EQ(s.dirs.load(), 1);
}

TEST(NtfsScanTable, Failures) {
  const struct {
    const char* what;
    std::int64_t recSize, valid;
    std::uint64_t rootRec;
    std::int64_t failAt;
    const char* msg;
  } cases[] = {
      {"root record is a file", 1024, 64 * 1024, 17, -1, "scanned folder not found in the file table"},
      {"root record free", 1024, 64 * 1024, 40, -1, "scanned folder not found in the file table"},
      {"root record past the table", 1024, 64 * 1024, 64, -1, "scanned folder not found in the file table"},
      {"root number past 32 bits", 1024, 64 * 1024, std::uint64_t{1} << 32 | 5, -1,
       "scanned folder not found in the file table"},
      {"read error", 1024, 64 * 1024, 5, 0, "injected read error"},
      {"too many records", 1024, (maxTableRecords + 1) * 1024, 5, -1, "file table too large"},
      {"record size", 100, 64 * 1024, 5, -1, "unexpected record size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    memTable t = smallVolume();
    t.failAt = c.failAt;
    scanSide s;
    auto reader = [&](byteSpan buf, std::int64_t off) { return t.read(buf, off); };
    auto done = scanTable(s.t, 4096, c.recSize, c.valid, std::nullopt, reader, c.rootRec, 2);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().msg, c.msg);
    EXPECT_TRUE(s.root->Children.empty());
    EXPECT_EQ(s.hlFiles.load(), 0);
    EXPECT_TRUE(s.root->Skipped.empty());
  }
}

// A table that claims the most records there can be (4,294,967,295: some
// 370 GB of record array) but holds a few: the array grows with the records
// read, so the scan fits in a small address space. Run in a child process
// with its address space limited to 2 GiB.
TEST(NtfsScanTable, ClaimedSizeIsNotReserved) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory takes more address space than the limit allows";
#elif defined(_WIN32)
  GTEST_SKIP() << "the address space is limited through setrlimit, which Windows does not have";
#else
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limit{std::size_t{2} << 30, std::size_t{2} << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
    memTable t = smallVolume();
    std::optional<std::vector<std::uint8_t>> bitmap = std::vector<std::uint8_t>{0x20, 0x00, 0xFF};
    scanSide s;
    auto reader = [&](byteSpan buf, std::int64_t off) {
      // Records past the table's bytes read as free ones.
      std::ranges::fill(buf, std::uint8_t{0});
      const auto have = std::max<std::int64_t>(0, static_cast<std::int64_t>(t.bytes.size()) - off);
      std::memcpy(buf.data(), t.bytes.data() + std::min<std::int64_t>(off, t.bytes.size()),
                  static_cast<size_t>(std::min<std::int64_t>(have, static_cast<std::int64_t>(buf.size()))));
      return Expected<void>{};
    };
    auto done = scanTable(s.t, 4096, 1024, maxTableRecords * 1024, bitmap, reader, 5, 2);
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().msg.c_str());
      ::_exit(done.error().msg == "not enough memory for the file table" ? 2 : 3);
    }
    ::_exit(s.root->Files == 3 && s.root->Size == 57 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: out of memory, 3: another error, 4: no limit, 5: wrong tree";
#endif
}

TEST(NtfsScanTable, CancelledLeavesTheRootEmpty) {
  memTable t = smallVolume();
  scanSide s;
  s.stopper.request_stop();
  auto reader = [&](byteSpan buf, std::int64_t off) { return t.read(buf, off); };
  auto done = scanTable(s.t, 4096, 1024, 64 * 1024, std::nullopt, reader, 5, 2);
  ASSERT_TRUE(done) << done.error().msg;
  EXPECT_EQ(s.root->Skipped, "cancelled");
  EXPECT_TRUE(s.root->Children.empty());
  EXPECT_EQ(s.root->Files, 0);
  EXPECT_TRUE(t.reads.empty());
}

}  // namespace
}  // namespace ks
