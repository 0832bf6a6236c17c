// The duplicate finder on real files: grouping, what is read and what is not,
// files that change or vanish, hard links, cancellation, access times.
//
// What the finder reads is measured from outside through the process's
// `rchar` counter in /proc/self/io (bytes returned by read calls of all its
// threads, exited ones included); tests that need it skip that check where
// the kernel does not keep the counter.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixture.h"
#include "platform/file_read.h"
#include "platform/fs.h"
#include "scan/dupes.h"
#include "util/hash64.h"

namespace ks {
namespace {

using kstest::TempTree;

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * 1024;

// Reproducible random bytes: every seed gives other content.
std::string randomBytes(int64_t n, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string s(static_cast<size_t>(n), '\0');
  for (size_t i = 0; i < s.size(); i += 8) {
    uint64_t v = gen();
    for (size_t k = 0; k < 8 && i + k < s.size(); ++k) s[i + k] = static_cast<char>(v >> (8 * k));
  }
  return s;
}

void put(const TempTree& t, const std::string& rel, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(t.path(rel)).parent_path());
  std::ofstream(t.path(rel), std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A candidate as the walker would record it.
#ifdef _WIN32
// There the walker's identity of a file is the listing's: its folder is
// listed and the entry picked by name.
dupCand candOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  const std::string name = path.substr(cut + 1);
  dupCand c{path, -1, 0, 0};
  auto buf = std::make_unique<fs::DirBuf>();
  auto listed = fs::listDir(path.substr(0, cut), *buf, [&](const fs::Entry& e) {
    if (e.name == name) c = {path, e.size, e.fileID, e.dev};
  });
  EXPECT_TRUE(listed && c.size >= 0) << path;
  return c;
}
#else
dupCand candOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {path, static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_dev)};
}
#endif

std::vector<dupCand> candsOf(const TempTree& t, const std::vector<std::string>& rels) {
  std::vector<dupCand> out;
  for (const std::string& r : rels) out.push_back(candOf(t.path(r)));
  return out;
}

std::vector<std::string> paths(const TempTree& t, const std::vector<std::string>& rels) {
  std::vector<std::string> out;
  for (const std::string& r : rels) out.push_back(t.path(r));
  return out;
}

std::optional<int64_t> rcharNow() {
#ifdef _WIN32
  return std::nullopt;  // Linux's counter; Windows keeps none a process can read
#endif
  std::ifstream in("/proc/self/io");
  std::string key;
  int64_t v = 0;
  while (in >> key >> v)
    if (key == "rchar:") return v;
  return std::nullopt;
}

// Bytes read by `fn` (the counter's own read of /proc/self/io included,
// a few hundred bytes at most), or nothing without the counter.
template <class F>
std::optional<int64_t> bytesReadBy(F&& fn) {
  auto before = rcharNow();
  fn();
  auto after = rcharNow();
  if (!before || !after) return std::nullopt;
  return *after - *before;
}
// Reads that are not the files': the counter file itself. Far below any
// read the search must not make (at least 64 KiB).
constexpr int64_t kCounterSlack = 32 * 1024;

#define EXPECT_READ(got, want)                                   \
  do {                                                           \
    if (got) {                                                   \
      EXPECT_GE(*(got), (want));                                 \
      EXPECT_LT(*(got), (want) + kCounterSlack);                 \
    }                                                            \
  } while (0)

// Records progress reports, which may come from several threads.
struct Reports {
  std::mutex mu;
  std::vector<std::pair<int64_t, int64_t>> calls;
  dupProgress fn() {
    return [this](int64_t done, int64_t total) {
      std::lock_guard lock(mu);
      calls.emplace_back(done, total);
    };
  }
};

// --- Grouping ------------------------------------------------------------------

TEST(DupesTest, CopiesInSeveralFoldersFormOneGroup) {
  TempTree t;
  const std::string data = randomBytes(300 * KiB, 1);
  put(t, "c/d/z.bin", data);
  put(t, "a/x.bin", data);
  put(t, "b/y.bin", data);
  put(t, "other/same-size.bin", randomBytes(300 * KiB, 2));
  put(t, "other/unique-size.bin", randomBytes(300 * KiB + 1, 1));

  DupResult r = findDuplicates({}, candsOf(t, {"c/d/z.bin", "a/x.bin", "other/same-size.bin", "b/y.bin",
                                               "other/unique-size.bin"}),
                               true);
  ASSERT_EQ(r.Groups.size(), 1u);
  EXPECT_EQ(r.Groups[0].Size, 300 * KiB);
  EXPECT_EQ(r.Groups[0].Files, paths(t, {"a/x.bin", "b/y.bin", "c/d/z.bin"}));
  EXPECT_EQ(r.Wasted, 2 * 300 * KiB);
  EXPECT_EQ(r.Files, 3);
  EXPECT_EQ(r.Checked, 4);  // the file of a size of its own is never looked at
  EXPECT_EQ(r.Skipped, 0);
}

// Two files of one size; `diffAt` is where the second differs (one byte
// flipped), -1 for an identical copy. `read` is what the whole search reads:
// the two are compared side by side, first 64 KiB, last 64 KiB, then the
// middle in 1 MiB pieces, up to the piece where they differ; an identical
// pair is read once, whole.
struct PairCase {
  const char* name;
  int64_t size;
  int64_t diffAt;
  bool grouped;
  int64_t read;
};

TEST(DupesTest, PairsOfOneSize) {
  const std::vector<PairCase> cases = {
      {"identical, 100 KiB: decided by the first stage", 100 * KiB, -1, true, 2 * 100 * KiB},
      {"identical, tiny", 10, -1, true, 2 * 10},
      {"identical, exactly 64 KiB", 64 * KiB, -1, true, 2 * 64 * KiB},
      {"identical, exactly 128 KiB", 128 * KiB, -1, true, 2 * 128 * KiB},
      {"identical, 128 KiB + 1: every byte read once", 128 * KiB + 1, -1, true, 2 * (128 * KiB + 1)},
      {"identical, 3 MiB + 5", 3 * MiB + 5, -1, true, 2 * (3 * MiB + 5)},
      {"differ in the first byte: the head only", 3 * MiB, 0, false, 2 * 64 * KiB},
      {"differ in the last byte: head and tail", 3 * MiB, 3 * MiB - 1, false, 2 * 128 * KiB},
      // Middle pieces start at 64 KiB: the second one holds 1.5 MiB.
      {"differ in the middle only", 3 * MiB, 3 * MiB / 2, false, 2 * (128 * KiB + 2 * MiB)},
      {"differ just after the head", 200 * KiB, 64 * KiB, false, 2 * 200 * KiB},
      {"differ just before the tail", 200 * KiB, 200 * KiB - 64 * KiB - 1, false, 2 * 200 * KiB},
      {"100 KiB, differ after the head", 100 * KiB, 70 * KiB, false, 2 * 100 * KiB},
  };
  for (const PairCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempTree t;
    std::string data = randomBytes(tc.size, 7);
    put(t, "one", data);
    if (tc.diffAt >= 0) data[static_cast<size_t>(tc.diffAt)] ^= 0x5A;
    put(t, "two", data);

    Reports rep;
    DupResult r;
    auto read = bytesReadBy([&] { r = findDuplicates({}, candsOf(t, {"one", "two"}), true, rep.fn()); });
    EXPECT_EQ(r.Groups.size(), tc.grouped ? 1u : 0u);
    EXPECT_EQ(r.Checked, 2);
    EXPECT_EQ(r.Skipped, 0);
    EXPECT_EQ(r.Wasted, tc.grouped ? tc.size : 0);
    EXPECT_READ(read, tc.read);
    ASSERT_FALSE(rep.calls.empty());
    EXPECT_EQ(rep.calls.front(), std::pair(int64_t{0}, 2 * tc.size));
    EXPECT_EQ(rep.calls.back(), std::pair(2 * tc.size, 2 * tc.size));
  }
}

TEST(DupesTest, GroupsAndTotalsAddUp) {
  TempTree t;
  const std::string ten = randomBytes(10 * MiB, 10);
  const std::string fifteen = randomBytes(15 * MiB, 15);
  for (const char* n : {"ten/1", "ten/2", "ten/3"}) put(t, n, ten);
  for (const char* n : {"fifteen/1", "fifteen/2"}) put(t, n, fifteen);
  put(t, "ten/different", randomBytes(10 * MiB, 11));

  DupResult r = findDuplicates(
      {}, candsOf(t, {"fifteen/2", "ten/3", "fifteen/1", "ten/different", "ten/1", "ten/2"}), true);
  ASSERT_EQ(r.Groups.size(), 2u);
  // Three 10 MiB copies waste 20 MiB, two 15 MiB copies 15 MiB.
  EXPECT_EQ(r.Groups[0].Size, 10 * MiB);
  EXPECT_EQ(r.Groups[0].Files, paths(t, {"ten/1", "ten/2", "ten/3"}));
  EXPECT_EQ(r.Groups[1].Size, 15 * MiB);
  EXPECT_EQ(r.Groups[1].Files, paths(t, {"fifteen/1", "fifteen/2"}));
  EXPECT_EQ(r.Wasted, 35 * MiB);
  EXPECT_EQ(r.Files, 5);
  EXPECT_EQ(r.Checked, 6);
  EXPECT_EQ(r.Skipped, 0);
  int64_t wasted = 0, files = 0;
  for (const DupGroup& g : r.Groups) {
    wasted += g.Wasted();
    files += static_cast<int64_t>(g.Files.size());
  }
  EXPECT_EQ(wasted, r.Wasted);
  EXPECT_EQ(files, r.Files);
}

TEST(DupesTest, PathsWithinAGroupIgnoreCase) {
  TempTree t;
  const std::string data = randomBytes(200 * KiB, 3);
  for (const char* n : {"c/z", "b/Z.bin", "B/x", "a/y.bin"}) put(t, n, data);
  DupResult r = findDuplicates({}, candsOf(t, {"c/z", "b/Z.bin", "B/x", "a/y.bin"}), true);
  ASSERT_EQ(r.Groups.size(), 1u);
  EXPECT_EQ(r.Groups[0].Files, paths(t, {"a/y.bin", "B/x", "b/Z.bin", "c/z"}));
}

TEST(DupesTest, NoCandidatesReportsTwiceWithNothing) {
  for (bool distinctSizes : {false, true}) {
    SCOPED_TRACE(distinctSizes ? "only distinct sizes" : "no candidates");
    TempTree t;
    std::vector<dupCand> cands;
    if (distinctSizes) {
      put(t, "a", randomBytes(200 * KiB, 1));
      put(t, "b", randomBytes(200 * KiB + 1, 1));
      cands = candsOf(t, {"a", "b"});
    }
    Reports rep;
    DupResult r;
    auto read = bytesReadBy([&] { r = findDuplicates({}, cands, true, rep.fn()); });
    EXPECT_TRUE(r.Groups.empty());
    EXPECT_EQ(r.Wasted, 0);
    EXPECT_EQ(r.Files, 0);
    EXPECT_EQ(r.Checked, 0);
    EXPECT_EQ(r.Skipped, 0);
    using P = std::pair<int64_t, int64_t>;
    EXPECT_EQ(rep.calls, (std::vector<P>{{0, 0}, {0, 0}}));
    EXPECT_READ(read, 0);
  }
}

TEST(DupesTest, ProgressIsThrottled) {
  // Forty files of one size, all different: forty quick successful hashes,
  // each of which may report, but only one per 200 ms does.
  TempTree t;
  std::vector<std::string> rels;
  for (int i = 0; i < 40; ++i) {
    rels.push_back("f" + std::to_string(i));
    put(t, rels.back(), randomBytes(10 * KiB, static_cast<uint64_t>(i)));
  }
  Reports rep;
  const auto start = std::chrono::steady_clock::now();
  DupResult r = findDuplicates({}, candsOf(t, rels), true, rep.fn());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(r.Checked, 40);
  EXPECT_TRUE(r.Groups.empty());
  // The two forced reports, and at most one per 200 ms between them.
  EXPECT_LE(rep.calls.size(), 2u + static_cast<size_t>(ms.count() / 200) + 1);
  for (const auto& [done, total] : rep.calls) EXPECT_EQ(total, 40 * 10 * KiB);
}

TEST(DupesTest, NoProgressFunctionIsFine) {
  TempTree t;
  const std::string data = randomBytes(200 * KiB, 4);
  put(t, "a", data);
  put(t, "b", data);
  EXPECT_EQ(findDuplicates({}, candsOf(t, {"a", "b"}), true, {}).Groups.size(), 1u);
}

TEST(DupesTest, ManyOfOneSizeAreHashedFirstAndStillComparedByteByByte) {
  // Files of 40 bytes, read in tiny pieces (head and tail of 4, middle
  // pieces of 8) so that the small files take every way through the search:
  // three copies of one content, two of another, one like the first but in
  // its middle, one different from its first byte, and one that was listed
  // and then removed. However the files are told apart, the groups are the
  // same, and a hash that says every file is alike changes nothing.
  struct Case {
    const char* name;
    size_t together;
    bool collide;
  };
  const Case cases[] = {
      {"few enough to compare side by side", 16, false},
      {"two at a time: head and tail hashed, then the whole, then compared", 2, false},
      {"every hash collides, two at a time", 2, true},
      {"every hash collides, three at a time", 3, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempTree t;
    const std::string a = randomBytes(40, 1), b = randomBytes(40, 2);
    std::string middle = a, first = a;
    middle[20] = static_cast<char>(middle[20] ^ 1);
    first[0] = static_cast<char>(first[0] ^ 1);
    const std::vector<std::string> rels = {"gone", "a1", "b1", "mid", "a2", "first", "b2", "a3"};
    put(t, "gone", a);
    put(t, "a1", a);
    put(t, "a2", a);
    put(t, "a3", a);
    put(t, "b1", b);
    put(t, "b2", b);
    put(t, "mid", middle);
    put(t, "first", first);
    std::vector<dupCand> cands = candsOf(t, rels);
    std::filesystem::remove(t.path("gone"));

    dupTuning tuning;
    tuning.pieces = {4, 8, 16};
    tuning.together = tc.together;
    if (tc.collide) tuning.hashHook = [](uint64_t) { return uint64_t{42}; };
    Reports rep;
    DupResult r = findDuplicates({}, cands, true, rep.fn(), tuning);
    ASSERT_EQ(r.Groups.size(), 2u);
    EXPECT_EQ(r.Groups[0].Files, paths(t, {"a1", "a2", "a3"}));
    EXPECT_EQ(r.Groups[1].Files, paths(t, {"b1", "b2"}));
    EXPECT_EQ(r.Checked, 8);
    EXPECT_EQ(r.Skipped, 1) << "the removed file, once";
    ASSERT_FALSE(rep.calls.empty());
    EXPECT_EQ(rep.calls.back(), std::pair(int64_t{8 * 40}, int64_t{8 * 40}));
  }
}

// --- Names of one file ---------------------------------------------------------

TEST(DupesTest, HardLinksAreOneFileWhenMerged) {
  TempTree t;
  const std::string data = randomBytes(300 * KiB, 5);
  put(t, "z/orig", data);
  t.dir("a");
  t.dir("M");
  t.hardlink("z/orig", "a/link");
  t.hardlink("z/orig", "M/link");

  {
    SCOPED_TRACE("three names of one file, nothing else of that size: nothing is read");
    DupResult r;
    auto read = bytesReadBy([&] { r = findDuplicates({}, candsOf(t, {"z/orig", "M/link", "a/link"}), true); });
    EXPECT_TRUE(r.Groups.empty());
    EXPECT_EQ(r.Checked, 0);
    EXPECT_READ(read, 0);
  }
  put(t, "copy", data);
  {
    SCOPED_TRACE("a real copy groups with the name that sorts first");
    DupResult r = findDuplicates({}, candsOf(t, {"z/orig", "M/link", "copy", "a/link"}), true);
    ASSERT_EQ(r.Groups.size(), 1u);
    EXPECT_EQ(r.Groups[0].Files, paths(t, {"a/link", "copy"}));
    EXPECT_EQ(r.Checked, 2);
    EXPECT_EQ(r.Wasted, 300 * KiB);
  }
  {
    SCOPED_TRACE("without merging, every name is a file of its own");
    DupResult r = findDuplicates({}, candsOf(t, {"z/orig", "M/link", "a/link"}), false);
    ASSERT_EQ(r.Groups.size(), 1u);
    EXPECT_EQ(r.Groups[0].Files, paths(t, {"a/link", "M/link", "z/orig"}));
    EXPECT_EQ(r.Checked, 3);
    EXPECT_EQ(r.Wasted, 2 * 300 * KiB);
  }
}

// --- Files that changed since the scan -----------------------------------------

struct ChangeCase {
  const char* name;
  int64_t size;
  int64_t newSize;  // -1: removed; -2: replaced by a symbolic link; -3: by a pipe;
                    // -4: by another file of the same content (a new inode)
  int copies;       // identical files, the last of which is changed
};

TEST(DupesTest, ChangedFilesAreSkippedAndLeaveTheirGroupOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX stat, links, pipes, access times and users";
#else
  const std::vector<ChangeCase> cases = {
      {"grew, large", 3 * MiB, 3 * MiB + 1, 3},
      {"shrank, large", 3 * MiB, 3 * MiB - 1, 3},
      {"grew, small", 100 * KiB, 100 * KiB + 1, 3},
      {"shrank, small", 100 * KiB, 50 * KiB, 3},
      {"emptied", 100 * KiB, 0, 3},
      {"grew, and only one copy is left", 3 * MiB, 4 * MiB, 2},
      {"removed", 200 * KiB, -1, 3},
      {"replaced by a symbolic link to a copy", 200 * KiB, -2, 3},
      {"replaced by a pipe", 200 * KiB, -3, 3},
      {"replaced by another file with the same content", 200 * KiB, -4, 3},
  };
  for (const ChangeCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempTree t;
    const std::string data = randomBytes(tc.size, 9);
    std::vector<std::string> rels;
    for (int i = 0; i < tc.copies; ++i) {
      rels.push_back("f" + std::to_string(i));
      put(t, rels.back(), data);
    }
    std::vector<dupCand> cands = candsOf(t, rels);
    const std::string changed = t.path(rels.back());
    if (tc.newSize >= 0) {
      ASSERT_EQ(::truncate(changed.c_str(), static_cast<off_t>(tc.newSize)), 0);
    } else if (tc.newSize == -4) {
      // Made while the old file still exists, so it cannot get its inode.
      // Only what was listed is read: equal content does not make it so.
      put(t, rels.back() + ".new", data);
      ASSERT_EQ(::rename((changed + ".new").c_str(), changed.c_str()), 0);
    } else {
      ASSERT_EQ(::unlink(changed.c_str()), 0);
      if (tc.newSize == -2) {
        ASSERT_EQ(::symlink(t.path(rels.front()).c_str(), changed.c_str()), 0);
      } else if (tc.newSize == -3) {
        ASSERT_EQ(::mkfifo(changed.c_str(), 0644), 0);
      }
    }

    Reports rep;
    DupResult r = findDuplicates({}, cands, true, rep.fn());
    EXPECT_EQ(r.Skipped, 1);
    EXPECT_EQ(r.Checked, tc.copies);
    if (tc.copies > 2) {
      ASSERT_EQ(r.Groups.size(), 1u);
      rels.pop_back();
      EXPECT_EQ(r.Groups[0].Files, paths(t, rels));
    } else {
      EXPECT_TRUE(r.Groups.empty());
    }
    // A file that drops out still counts as done, so progress ends complete.
    ASSERT_FALSE(rep.calls.empty());
    EXPECT_EQ(rep.calls.back().first, rep.calls.back().second);
  }
#endif
}

// --- hashFile --------------------------------------------------------------------

TEST(HashFileTest, DigestsCoverHeadAndTailOrEverything) {
  struct Case {
    const char* name;
    int64_t size;
    bool full;
  };
  const std::vector<Case> cases = {
      {"three bytes", 3, false},          {"exactly 64 KiB", 64 * KiB, false},
      {"between 64 and 128 KiB", 100 * KiB, false}, {"exactly 128 KiB", 128 * KiB, false},
      {"head and tail", 128 * KiB + 1, false},      {"head and tail, large", 5 * MiB + 3, false},
      {"whole, small", 3, true},                    {"whole, exactly 1 MiB", MiB, true},
      {"whole, 2.5 MiB", 5 * MiB / 2, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempTree t;
    const std::string data = randomBytes(tc.size, 21);
    put(t, "f", data);
    uint64_t want = 0;
    int64_t wantBytes = tc.size;
    if (tc.full || tc.size <= 128 * KiB) {
      want = hash64(data);
    } else {
      want = hash64(data.substr(0, 64 * KiB) + data.substr(static_cast<size_t>(tc.size - 64 * KiB)));
      wantBytes = 128 * KiB;
    }
    std::atomic<int64_t> done{0};
    hashScratch scratch;
    auto h = hashFile({}, candOf(t.path("f")), tc.full, done, scratch);
    ASSERT_TRUE(h) << h.error().msg;
    EXPECT_EQ(h->digest, want);
    EXPECT_EQ(h->bytes, wantBytes);
    // Only whole-content reads move the progress counter.
    EXPECT_EQ(done.load(), tc.full ? tc.size : 0);
  }
}

TEST(HashFileTest, KnownDigest) {
  TempTree t;
  put(t, "abc", "abc");
  std::atomic<int64_t> done{0};
  hashScratch scratch;
  for (bool full : {false, true}) {
    auto h = hashFile({}, candOf(t.path("abc")), full, done, scratch);
    ASSERT_TRUE(h) << h.error().msg;
    EXPECT_EQ(h->digest, 0x44bc2cf5ad770999u);  // xxHash64 of "abc", as published
  }
}

TEST(HashFileTest, OnlyTheListedFileIsReadOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX stat, links, pipes, access times and users";
#else
  TempTree t;
  put(t, "f", randomBytes(100 * KiB, 3));
  struct stat st{};
  ASSERT_EQ(::stat(t.path("f").c_str(), &st), 0);
  const auto dev = static_cast<uint64_t>(st.st_dev);
  const auto ino = static_cast<uint64_t>(st.st_ino);
  constexpr uint64_t kSeq = uint64_t{7} << 48;  // an NTFS sequence number
  struct Case {
    const char* name;
    uint64_t dev, fileID;
    bool read;
  } cases[] = {
      {"as the walk listed it", dev, ino, true},
      {"another inode", dev, ino + 1, false},
      {"another device", dev + 1, ino, false},
      {"from the file table: the record number is the inode", 0, kSeq | ino, true},
      {"from the file table: another record", 0, kSeq | (ino + 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int64_t> done{0};
    hashScratch scratch;
    std::optional<Expected<hashed>> h;
    auto read = bytesReadBy([&] { h = hashFile({}, {t.path("f"), 100 * KiB, c.fileID, c.dev}, false, done, scratch); });
    EXPECT_EQ(h->has_value(), c.read);
    if (!c.read) EXPECT_READ(read, 0);
  }
#endif
}

TEST(HashFileTest, FailuresCountTheFileAsDone) {
  TempTree t;
  put(t, "f", randomBytes(3 * MiB, 1));
  put(t, "empty", "");
  dupCand grown = candOf(t.path("f"));
  grown.size -= 1;
  dupCand gone{t.path("missing"), 2 * MiB, 1, 1};
  dupCand empty = candOf(t.path("empty"));

  hashScratch scratch;
  for (const dupCand& c : {grown, gone}) {
    SCOPED_TRACE(c.path);
    std::atomic<int64_t> done{0};
    EXPECT_FALSE(hashFile({}, c, true, done, scratch));
    EXPECT_EQ(done.load(), c.size);
    EXPECT_FALSE(hashFile({}, c, false, done, scratch));
    EXPECT_EQ(done.load(), c.size);  // the first stage does not count
  }
  std::atomic<int64_t> done{0};
  EXPECT_FALSE(hashFile({}, empty, false, done, scratch)) << "an empty file has no head";
}

// --- Cancellation --------------------------------------------------------------

TEST(DupesTest, CancelledBeforeStartReadsNothing) {
  TempTree t;
  const std::string data = randomBytes(2 * MiB, 2);
  for (const char* n : {"a", "b", "c"}) put(t, n, data);
  std::stop_source src;
  src.request_stop();
  Reports rep;
  DupResult r;
  auto read = bytesReadBy([&] { r = findDuplicates(src.get_token(), candsOf(t, {"a", "b", "c"}), true, rep.fn()); });
  EXPECT_TRUE(r.Groups.empty());
  EXPECT_EQ(r.Checked, 3);
  EXPECT_EQ(rep.calls.size(), 2u);
  EXPECT_READ(read, 0);

  std::atomic<int64_t> done{0};
  hashScratch scratch;
  auto h = hashFile(src.get_token(), candOf(t.path("a")), true, done, scratch);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().msg, "cancelled");
}

TEST(DupesTest, CancelledDuringWholeContentStopsPromptly) {
  // Twelve identical 4 MiB files are compared side by side (48 MiB to read).
  // The first progress report with bytes done cancels; the comparison stops
  // before its next piece. Reports are throttled to one per 200 ms, so the
  // first report (nothing done) waits 250 ms to let the next one through.
  TempTree t;
  const std::string data = randomBytes(4 * MiB, 3);
  std::vector<std::string> rels;
  for (int i = 0; i < 12; ++i) {
    rels.push_back("f" + std::to_string(i));
    put(t, rels.back(), data);
  }
  std::stop_source src;
  std::atomic<int64_t> stoppedAt{-1};
  auto progress = [&](int64_t done, int64_t total) {
    if (done == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } else if (done < total) {
      int64_t none = -1;
      stoppedAt.compare_exchange_strong(none, done);
      src.request_stop();
    }
  };
  DupResult r;
  auto read = bytesReadBy([&] { r = findDuplicates(src.get_token(), candsOf(t, rels), true, progress); });
  ASSERT_GT(stoppedAt.load(), 0) << "no report came during the whole-content stage";
  EXPECT_LT(r.Files, 12);
  if (read) {
    // Head and tail of 12 files, at most the 4 files being read when the
    // stop came, and a piece more each.
    EXPECT_LT(*read, 12 * 128 * KiB + 4 * 4 * MiB + 4 * MiB + kCounterSlack);
  }
}

// --- Opening files and access times --------------------------------------------

#ifndef _WIN32
// Sets the last-access time of `path` to 1 January 2001, keeping its
// modification time (now), so that the access time is older than the
// modification time.
void ageAccessTime(const std::string& path) {
  struct timespec ts[2] = {{978307200, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

int64_t accessTime(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_atim.tv_sec;
}
#endif

TEST(DupesTest, SearchLeavesAccessTimesAloneOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX stat, links, pipes, access times and users";
#else
  // With "relatime", the default mount option, the kernel updates an access
  // time that is older than the modification time on the next read, which
  // the aged times below are. So without O_NOATIME this test fails there. On
  // "noatime" mounts nothing ever changes and the test would pass regardless;
  // the control file tells which case applies, and OpenForHashTest below
  // checks the open flag itself, which holds on any mount.
  TempTree t;
  const std::string big = randomBytes(2 * MiB, 1);      // both stages
  const std::string small = randomBytes(100 * KiB, 2);  // first stage only
  std::vector<std::string> rels = {"big1", "big2", "small1", "small2", "other"};
  put(t, "big1", big);
  put(t, "big2", big);
  put(t, "small1", small);
  put(t, "small2", small);
  put(t, "other", randomBytes(2 * MiB, 3));  // differs in the first stage
  put(t, "control", "read plainly");
  for (const std::string& r : rels) ageAccessTime(t.path(r));
  ageAccessTime(t.path("control"));

  DupResult r = findDuplicates({}, candsOf(t, rels), true);
  ASSERT_EQ(r.Groups.size(), 2u);
  for (const std::string& rel : rels) EXPECT_EQ(accessTime(t.path(rel)), 978307200) << rel;

  std::string content;
  std::ifstream(t.path("control")) >> content;
  if (accessTime(t.path("control")) == 978307200)
    std::cout << "note: this mount does not update access times; the open flag test carries the weight\n";
#endif
}

TEST(OpenForHashTest, OwnFileIsReadWithoutTouchingItsAccessTime) {
  TempTree t;
  put(t, "mine", "content");
  auto f = fs::openForHash(t.path("mine"));
  ASSERT_TRUE(f) << f.error().msg;
  EXPECT_TRUE(f->keepsAccessTime());
  EXPECT_EQ(f->size(), 7);
  EXPECT_TRUE(f->expectSize(7));
  EXPECT_FALSE(f->expectSize(8));
}

TEST(OpenForHashTest, OtherUsersFileIsStillReadableOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX stat, links, pipes, access times and users";
#else
  // O_NOATIME is refused on files the process does not own (without
  // privilege); the open then goes on without it.
  TempTree t;
  put(t, "theirs", "content");
  ::chmod(t.path("theirs").c_str(), 0644);
  if (::geteuid() != 0) {
    // Not privileged: a file of root's plays the other user's file.
    auto f = fs::openForHash("/etc/passwd");
    ASSERT_TRUE(f) << f.error().msg;
    EXPECT_FALSE(f->keepsAccessTime());
    return;
  }
  // As root, try from a child running as an ordinary user, on root's file.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    auto f = fs::openForHash(t.path("theirs"));
    if (!f) ::_exit(11);
    if (f->keepsAccessTime()) ::_exit(12);
    std::byte b[16];
    auto n = f->readFull(b);
    ::_exit(n && *n == 7 ? 0 : 13);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no user switch, 11: open failed, 12: O_NOATIME kept, 13: read failed";
#endif
}

TEST(OpenForHashTest, RefusesWhatIsNotARegularFileOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX stat, links, pipes, access times and users";
#else
  TempTree t;
  put(t, "target", "content");
  t.symlink(t.path("target"), "link");
  ASSERT_EQ(::mkfifo(t.path("pipe").c_str(), 0644), 0);
  t.dir("folder");
  for (const char* rel : {"link", "folder", "missing"}) {
    SCOPED_TRACE(rel);
    EXPECT_FALSE(fs::openForHash(t.path(rel)));
  }
  EXPECT_FALSE(fs::openForHash("/dev/null")) << "a device";

  // Opening a pipe that has no writer blocks unless asked not to: try it in
  // a child that an alarm ends if it hangs.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(5);
    ::_exit(fs::openForHash(t.path("pipe")) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "opening a pipe hung";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a pipe was opened";
#endif
}

TEST(OpenForHashTest, ReadsAtAndFromThePosition) {
  TempTree t;
  put(t, "f", "0123456789");
  auto f = fs::openForHash(t.path("f"));
  ASSERT_TRUE(f);
  std::byte b[4];
  auto n = f->readFullAt(b, 8);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(static_cast<char>(b[0]), '8');
  n = f->readFull(b);  // readFullAt left the position at the start
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(static_cast<char>(b[0]), '0');
}

}  // namespace
}  // namespace ks
