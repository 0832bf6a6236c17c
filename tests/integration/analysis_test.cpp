// What a scan learns besides the tree: statistics, owners, largest files and
// progress reports, on real folders.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "fixture.h"
#include "platform/fs.h"
#include "scan/scan.h"

namespace ks {
namespace {

using kstest::TempTree;

// The default stop token has no stop state, so these scans cannot be cancelled. The error text is
// read only when the scan failed.
Result scanOk(const std::string& root, Options o = {}) {
  auto r = Scan(std::stop_token{}, root, std::move(o));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().msg);
  return std::move(*r);
}

// Eight files, 9,661 bytes in all. The tests below rely on these sizes: the two videos make up
// 8,000 bytes, and seven of the files are not empty.
void buildTypes(const TempTree& t) {
  t.file("v/Movie.MKV", 5000);
  t.file("v/clip.mp4", 3000);
  t.file("d/report.pdf", 700);
  t.file("d/notes", 50);
  t.file("d/archive.tar.gz", 900);
  t.file("d/x/hiberfil.sys", 10);
  t.file("odd.zzz", 1);
  t.file("empty.txt", 0);
}

TEST(Analysis, TablesAddUpToTheTree) {
  TempTree t;
  buildTypes(t);
  // A second name for the 3,000-byte clip. Its bytes must not count twice: Videos is still
  // expected to hold 5,000 + 3,000 = 8,000 below, not 11,000.
  t.hardlink("v/clip.mp4", "d/clip-again.mp4");
  Options o;
  o.Owners = true;
  Result r = scanOk(t.root(), o);
  const Node* root = r.Root;

  // Works on any table whose rows have Files, Size and Alloc; the tuple lets one comparison check
  // all three totals.
  auto sums = [](const auto& rows) {
    int64_t f = 0, s = 0, a = 0;
    for (const auto& x : rows) f += x.Files, s += x.Size, a += x.Alloc;
    return std::tuple{f, s, a};
  };
  // Each table splits the same files in its own way, so a file left out of a table, or put in two
  // of its rows, makes that table's sums differ from the root's totals.
  const auto want = std::tuple{root->Files, root->Size, root->Alloc};
  EXPECT_EQ(sums(r.Exts), want);
  EXPECT_EQ(sums(r.Categories), want);
  EXPECT_EQ(sums(r.Age), want);
  EXPECT_EQ(sums(r.Owners), want);
  // The loop uses one index for both tables, so a length mismatch has to end the test here.
  ASSERT_EQ(r.CatAge.size(), r.Categories.size());
  for (size_t i = 0; i < r.Categories.size(); ++i) {
    EXPECT_EQ(r.CatAge[i].Category, r.Categories[i].Category);
    auto [f, s, a] = sums(r.CatAge[i].Age);
    EXPECT_EQ(f, r.Categories[i].Files);
    EXPECT_EQ(s, r.Categories[i].Size);
  }
  EXPECT_EQ(r.Categories[0].Category, "Videos");
  EXPECT_EQ(r.Categories[0].Size, 8000);
  EXPECT_EQ(r.Categories[0].Largest, 5000);
  // This file is listed under its whole name instead of a plain "sys" extension.
  bool sawSys = false;
  for (const auto& e : r.Exts) sawSys |= e.Ext == "hiberfil.sys";
  EXPECT_TRUE(sawSys);
  // Every file was just written: all in the newest band.
  EXPECT_EQ(r.Age[0].Files, root->Files);
  // The band has its row even though no file falls into it.
  EXPECT_EQ(r.Age[4].Label, "Over 5 years");

  // The test process created every file, so a single owner is expected.
  ASSERT_EQ(r.Owners.size(), 1u);
#ifdef _WIN32
  EXPECT_TRUE(r.Owners[0].SID.starts_with("S-1-")) << r.Owners[0].SID;
  EXPECT_FALSE(r.Owners[0].Owner.empty());
#else
  EXPECT_EQ(r.Owners[0].SID, std::to_string(::geteuid()));
  EXPECT_EQ(r.Owners[0].Owner, fs::accountName(::geteuid()));
#endif
}

TEST(Analysis, OwnersOnlyWhenAsked) {
  TempTree t;
  t.file("a", 1);
  EXPECT_TRUE(scanOk(t.root()).Owners.empty());
}

TEST(Analysis, LargestFiles) {
  TempTree t;
  buildTypes(t);
  Options o;
  o.TopN = 3;
  Result r = scanOk(t.root(), o);
  ASSERT_EQ(r.Top.size(), 3u);
  EXPECT_EQ(r.Top[0].Path, t.path("v/Movie.MKV"));
  EXPECT_EQ(r.Top[0].Size, 5000);
  EXPECT_GT(r.Top[0].Modified, 0);
  // The three places go to 5,000, 3,000 and 900 bytes; the 700-byte report just misses the list.
  EXPECT_EQ(r.Top[2].Path, t.path("d/archive.tar.gz"));
  // A negative TopN turns the list off, unlike 0.
  o.TopN = -1;
  EXPECT_TRUE(scanOk(t.root(), o).Top.empty());
  o.TopN = 0;  // the default keeps up to 100; empty files never enter
  EXPECT_EQ(scanOk(t.root(), o).Top.size(), 7u);
}

TEST(Progress, ReportsAreMonotoneSerialAndEndWithTheFinalCounts) {
  TempTree t;
  // Folder d<i> goes under top<i % 6>, so top0 gets d0, d6, ... d54: 10 folders of 20 files of 10
  // bytes, which is 200 files and 2,000 bytes.
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 20; ++j) t.file("top" + std::to_string(i % 6) + "/d" + std::to_string(i) + "/f" + std::to_string(j), 10);
  t.file("rootfile", 5);

  std::mutex mu;
  std::vector<Progress> seen;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::atomic<bool> returned{false};
  std::atomic<bool> late{false};
  Options o;
  o.ProgressEvery = std::chrono::microseconds(200);
  o.Progress = [&](const Progress& p) {
    // A non-zero count before the increment means that another report is still being handled.
    if (inside.fetch_add(1) != 0) overlap = true;
    if (returned) late = true;
    {
      std::lock_guard lock(mu);
      seen.push_back(p);
    }
    // Keeps each call open longer, so that a report sent in parallel would be caught as an
    // overlap.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    inside.fetch_sub(1);
  };
  Result r = scanOk(t.root(), o);
  returned = true;
  // Leaves time for a stray report to arrive after the scan has returned and set the late flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(late);
  EXPECT_FALSE(overlap);
  ASSERT_FALSE(seen.empty());
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].Files, seen[i - 1].Files);
    EXPECT_GE(seen[i].Dirs, seen[i - 1].Dirs);
    EXPECT_GE(seen[i].Bytes, seen[i - 1].Bytes);
    EXPECT_GE(seen[i].Elapsed, seen[i - 1].Elapsed);
  }
  const Progress& last = seen.back();
  EXPECT_EQ(last.Current, "");
  EXPECT_EQ(last.Files, r.Root->Files);
  EXPECT_EQ(last.Bytes, r.Root->Size);
  // The progress count includes the root folder itself, while the root's own Dirs counts only the
  // folders below it: 67 against 6 + 60 = 66.
  EXPECT_EQ(last.Dirs, r.Root->Dirs + 1);
  EXPECT_EQ(last.Phase, "");
  // Live: six top-level folders of 2,000 bytes, then the root's own 5 bytes.
  ASSERT_EQ(last.Live.size(), 7u);
  for (size_t i = 1; i < last.Live.size(); ++i) EXPECT_GE(last.Live[i - 1].Size, last.Live[i].Size);
  // The entry with the empty name stands for the files directly in the root; its 5 bytes put it
  // last in the descending order.
  EXPECT_EQ(last.Live.back().Name, "");
  EXPECT_EQ(last.Live.back().Size, 5);
  EXPECT_EQ(last.Live[0].Name, "top0");  // equal sizes in name order
  EXPECT_EQ(last.Live[0].Files, 200);
}

TEST(Progress, ShortScanGivesOneFinalReport) {
  TempTree t;
  t.file("only/f", 10);
  std::vector<Progress> seen;
  Options o;
  // The interval is far longer than the scan, so the one report expected is the final one.
  o.ProgressEvery = std::chrono::hours(1);
  o.Progress = [&](const Progress& p) { seen.push_back(p); };
  scanOk(t.root(), o);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Current, "");
  EXPECT_EQ(seen[0].Files, 1);
  ASSERT_EQ(seen[0].Live.size(), 1u);  // no root files: no empty-named entry
  EXPECT_EQ(seen[0].Live[0].Name, "only");
}

}  // namespace
}  // namespace ks
