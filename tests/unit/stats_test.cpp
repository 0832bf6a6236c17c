// File accounting: age bands, the size-ranked order, accumulators and the
// lists built from them.
#include "scan/stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ks {
namespace {

// Checks how scanned files are added up and listed. Files enter an acc through addFile(), which
// counts them by extension and by age band, and through addOwner(), which counts them by SID;
// merge() joins two accumulators and fillLists() turns one into ranked lists. Ages are measured
// against the fixed time below, so the results do not depend on when the tests run. The merge and
// list tests share one file table, so a changed row there changes the totals expected further
// down.
constexpr int64_t kDay = 86400;
constexpr int64_t kNow = 1'700'000'000;

TEST(AgeIndexTest, BandBoundaries) {
  struct Case {
    int64_t modified;
    int band;
  };
  // Each limit belongs to the older band: 90 days less a second is band 1, exactly 90 days is band
  // 2. Times ahead of the clock count as band 0, and 0 means that no time is known.
  const Case cases[] = {
      {0, 4},                                  // no time
      {kNow + 400 * kDay, 0},                  // future
      {kNow + 1, 0},
      {kNow, 0},
      {kNow - (30 * kDay - 3600), 0},          // 29 days 23 hours
      {kNow - 30 * kDay, 1},
      {kNow - (90 * kDay - 1), 1},
      {kNow - 90 * kDay, 2},
      {kNow - (365 * kDay - 1), 2},
      {kNow - 365 * kDay, 3},
      {kNow - (1825 * kDay - 1), 3},
      {kNow - 1825 * kDay, 4},
      {1, 4},                                  // 1970
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modified);
    EXPECT_EQ(ageIndex(c.modified, kNow), c.band);
  }  // A missing time is the last band even when the clock itself is early.
  // Here the clock stands ten days after 1970, so plain subtraction would give an age of ten days
  // and band 0. Zero has to be recognised before the age is worked out.
  EXPECT_EQ(ageIndex(0, 10 * kDay), 4);
}

TEST(StatsTest, BySizeThenOrdersLargestFirstThenBytes) {
  struct Case {
    int64_t a, b;
    const char *s, *t;
    int want;
  };
  // -1 means that the first pair is listed first. The texts matter only when the sizes are equal:
  // 10 with "z" still precedes 5 with "a". In the last row 0xC3 is 195 and follows "z" (122); as a
  // signed char it would be -61 and come first.
  const Case cases[] = {
      {10, 5, "z", "a", -1},
      {5, 10, "a", "z", 1},
      {5, 5, "A", "a", -1},  // upper case before lower case
      {5, 5, "a", "A", 1},
      {5, 5, "", ".a", -1},  // empty key first
      {5, 5, ".txt", ".txt", 0},
      {5, 5, "z", "\xC3\xA4", -1},  // bytes compare unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.s) + " vs " + c.t);
    EXPECT_EQ(bySizeThen(c.a, c.b, c.s, c.t), c.want);
  }
}

TEST(StatsTest, AverageSizeRoundsDown) {
  CatStat c;
  c.Files = 3;
  c.Size = 10;
  EXPECT_EQ(c.AverageSize(), 3);
  // No files gives 0 instead of a division by zero.
  EXPECT_EQ(CatStat{}.AverageSize(), 0);
}

TEST(StatsTest, AddFileCountsExtensionAndAgeBand) {
  acc a;
  a.addFile("One.JPG", 100, 4096, kNow - 10 * kDay, kNow);
  a.addFile("two.jpg", 300, 8192, kNow - 100 * kDay, kNow);
  a.addFile("three.jpg", 50, 4096, 0, kNow);
  a.addFile("HIBERFIL.SYS", 1000, 1000, kNow, kNow);

  // Extensions are keyed in lower case, so three names share ".jpg". The fourth file is keyed by
  // its whole name, not by ".sys".
  ASSERT_EQ(a.ext.size(), 2u);
  const ExtStat& jpg = a.ext.at(".jpg");
  EXPECT_EQ(jpg.Ext, ".jpg");
  EXPECT_EQ(jpg.Files, 3);
  EXPECT_EQ(jpg.Size, 450);
  EXPECT_EQ(jpg.Alloc, 16384);
  EXPECT_EQ(jpg.Largest, 300);
  // The ages of 10 days, 100 days and unknown fall into bands 0, 2 and 4.
  EXPECT_EQ(jpg.age[0].Files, 1);
  EXPECT_EQ(jpg.age[0].Size, 100);
  EXPECT_EQ(jpg.age[2].Alloc, 8192);
  EXPECT_EQ(jpg.age[4].Size, 50);
  EXPECT_EQ(a.ext.at("hiberfil.sys").Ext, "hiberfil.sys");

  // The accumulator's own bands span all extensions: One.JPG and HIBERFIL.SYS give 100 + 1000 =
  // 1100 bytes in band 0.
  EXPECT_EQ(a.age[0].Files, 2);
  EXPECT_EQ(a.age[0].Size, 1100);
  EXPECT_EQ(a.age[0].Alloc, 5096);
  EXPECT_EQ(a.age[1].Files, 0);
  EXPECT_EQ(a.age[2].Files, 1);
  EXPECT_EQ(a.age[4].Files, 1);
}

TEST(StatsTest, AddFileKeepsEveryKeyApartAndCopiesStandAlone) {
  // More keys than the accumulator keeps at hand, each met twice, in turns.
  acc a;
  // The second round differs only in the case of the last letter, so "f.7x" and "f.7X" must meet
  // in ".7x" with size 7 + 7 = 14.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 300; ++i) a.addFile("f." + std::to_string(i) + (round ? "X" : "x"), i, i, kNow, kNow);
  ASSERT_EQ(a.ext.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    const ExtStat& e = a.ext.at("." + std::to_string(i) + "x");
    EXPECT_EQ(e.Files, 2) << i;
    EXPECT_EQ(e.Size, 2 * i) << i;
  }

  // A copy and a move count into their own entries, not the original's.
  acc b = a;
  b.addFile("more.0X", 1, 1, kNow, kNow);
  acc c = std::move(b);
  c.addFile("again.0x", 1, 1, kNow, kNow);
  acc d;
  // d already exists, so this runs copy assignment, where b was made by copy construction.
  d = c;
  d.addFile("last.0x", 1, 1, kNow, kNow);
  // a keeps its 2. b started from those and added 1, c took over the 3 and added 1, and d copied
  // the 4 and added 1. A copy still tied to its source's entries would have raised a or c as well.
  EXPECT_EQ(a.ext.at(".0x").Files, 2);
  EXPECT_EQ(c.ext.at(".0x").Files, 4);
  EXPECT_EQ(d.ext.at(".0x").Files, 5);
}

// Feeds the same files to one accumulator, or split over two and merged.
struct FileRow {
  const char* name;
  int64_t size, alloc, modified;
  const char* sid;
};
// By extension the sizes are .rar 9, .txt 5 + 2 = 7, .zip 7, none 5 and .tmp 5, which gives two
// ties for the ordering to settle.
const FileRow kFiles[] = {
    {"a.txt", 5, 8, kNow - 1 * kDay, "S-1"},
    {"README", 5, 8, kNow - 40 * kDay, "S-2"},
    {"b.TMP", 5, 8, 0, "S-1"},
    {"c.zip", 7, 8, kNow - 400 * kDay, "S-3"},
    {"d.txt", 2, 4, kNow - 2000 * kDay, "S-2"},
    {"e.rar", 9, 12, kNow - 1 * kDay, "S-1"},
};

// Takes the rows from "from" up to but not including "to". addFile() is given no owner, so each
// file needs the second call to be counted under its SID.
void feed(acc& a, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    const FileRow& f = kFiles[i];
    a.addFile(f.name, f.size, f.alloc, f.modified, kNow);
    a.addOwner(f.sid, f.size, f.alloc);
  }
}

TEST(StatsTest, MergeAddsUp) {
  acc whole, left, right;
  constexpr size_t n = std::size(kFiles);
  feed(whole, 0, n);
  // Splitting after three rows puts .txt, S-1 and S-2 on both sides, while .zip, .rar and S-3 are
  // only on the right. The merge thus has to add to existing entries and create new ones.
  feed(left, 0, 3);
  feed(right, 3, n);
  left.merge(right);

  // The loop below visits only the keys of whole; a surplus key in left would show up just in this
  // count.
  ASSERT_EQ(left.ext.size(), whole.ext.size());
  for (const auto& [key, w] : whole.ext) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(left.ext.contains(key));
    const ExtStat& m = left.ext.at(key);
    EXPECT_EQ(m.Ext, key);
    EXPECT_EQ(m.Files, w.Files);
    EXPECT_EQ(m.Size, w.Size);
    EXPECT_EQ(m.Alloc, w.Alloc);
    // The largest file is the greater of both sides, not their sum: 5 and 2 give 5 for .txt.
    EXPECT_EQ(m.Largest, w.Largest);
    for (int i = 0; i < kAgeBands; ++i) {
      EXPECT_EQ(m.age[i].Files, w.age[i].Files);
      EXPECT_EQ(m.age[i].Size, w.age[i].Size);
      EXPECT_EQ(m.age[i].Alloc, w.age[i].Alloc);
    }
  }
  for (int i = 0; i < kAgeBands; ++i) {
    EXPECT_EQ(left.age[i].Files, whole.age[i].Files);
    EXPECT_EQ(left.age[i].Size, whole.age[i].Size);
    EXPECT_EQ(left.age[i].Alloc, whole.age[i].Alloc);
  }
  ASSERT_EQ(left.owners.size(), whole.owners.size());
  for (const auto& [sid, w] : whole.owners) {
    SCOPED_TRACE(sid);
    const OwnerStat& m = left.owners.at(sid);
    EXPECT_EQ(m.SID, sid);
    EXPECT_EQ(m.Files, w.Files);
    EXPECT_EQ(m.Size, w.Size);
    EXPECT_EQ(m.Alloc, w.Alloc);
  }
}

TEST(StatsTest, FillListsSortsAndGroups) {
  acc a;
  feed(a, 0, std::size(kFiles));
  StatLists l = fillLists(a, true, [](const std::string& sid) { return "user " + sid; });

  // Equal sizes (5) fall back to byte order of the key, empty key first.
  std::vector<std::string> exts, extCats;
  for (const ExtStat& e : l.Exts) {
    exts.push_back(e.Ext);
    extCats.push_back(e.Category);
  }
  // .txt and .zip also tie, at 7 bytes each, and are ordered by key.
  EXPECT_EQ(exts, (std::vector<std::string>{".rar", ".txt", ".zip", "", ".tmp"}));
  EXPECT_EQ(extCats, (std::vector<std::string>{"Archives", "Documents", "Archives",
                                               "No extension", "Temporary files"}));

  ASSERT_EQ(l.Categories.size(), 4u);
  const CatStat& arch = l.Categories[0];
  EXPECT_EQ(arch.Category, "Archives");
  // .rar and .zip together: 9 + 7 = 16 bytes, 12 + 8 = 20 allocated.
  EXPECT_EQ(arch.Files, 2);
  EXPECT_EQ(arch.Size, 16);
  EXPECT_EQ(arch.Alloc, 20);
  EXPECT_EQ(arch.Largest, 9);  // the largest of its extensions
  EXPECT_EQ(l.Categories[1].Category, "Documents");
  EXPECT_EQ(l.Categories[1].Largest, 5);
  EXPECT_EQ(l.Categories[2].Category, "No extension");
  EXPECT_EQ(l.Categories[3].Category, "Temporary files");

  // CatAge runs parallel to Categories: the same index means the same category in both.
  ASSERT_EQ(l.CatAge.size(), l.Categories.size());
  for (size_t i = 0; i < l.CatAge.size(); ++i) {
    const CatAge& row = l.CatAge[i];
    const CatStat& c = l.Categories[i];
    SCOPED_TRACE(c.Category);
    EXPECT_EQ(row.Category, c.Category);
    int64_t files = 0, size = 0, alloc = 0;
    for (int b = 0; b < kAgeBands; ++b) {
      EXPECT_EQ(row.Age[b].Label, kAgeLabels[b]);
      files += row.Age[b].Files;
      size += row.Age[b].Size;
      alloc += row.Age[b].Alloc;
    }
    // Each file falls into exactly one band, so a row's bands add up to its category's totals.
    EXPECT_EQ(files, c.Files);
    EXPECT_EQ(size, c.Size);
    EXPECT_EQ(alloc, c.Alloc);
  }
  EXPECT_EQ(l.CatAge[0].Age[0].Size, 9);  // e.rar, a day old
  EXPECT_EQ(l.CatAge[0].Age[3].Size, 7);  // c.zip, 400 days old

  EXPECT_EQ(l.Age[0].Files, 2);
  // a.txt with 5 and e.rar with 9.
  EXPECT_EQ(l.Age[0].Size, 14);
  EXPECT_EQ(l.Age[4].Files, 2);  // no time, and over five years

  ASSERT_EQ(l.Owners.size(), 3u);
  EXPECT_EQ(l.Owners[0].Owner, "user S-1");
  EXPECT_EQ(l.Owners[0].SID, "S-1");
  // S-1 owns a.txt, b.TMP and e.rar: 5 + 5 + 9 = 19.
  EXPECT_EQ(l.Owners[0].Size, 19);
  EXPECT_EQ(l.Owners[0].Files, 3);
  EXPECT_EQ(l.Owners[1].Owner, "user S-2");  // 7 bytes each: by name
  EXPECT_EQ(l.Owners[2].Owner, "user S-3");

  // The accumulator holds three owners, but with the flag off the list stays empty and the name
  // lookup is not called, so it may be null.
  EXPECT_TRUE(fillLists(a, false, nullptr).Owners.empty());
}

TEST(StatsTest, EmptyAccumulatorStillHasFiveAgeBands) {
  StatLists l = fillLists(acc{}, true, [](const std::string& sid) { return sid; });
  EXPECT_TRUE(l.Exts.empty());
  EXPECT_TRUE(l.Categories.empty());
  EXPECT_TRUE(l.CatAge.empty());
  EXPECT_TRUE(l.Owners.empty());
  // The other lists have entries only for what was counted; the age list has its full set of
  // labelled bands even when all are zero.
  ASSERT_EQ(l.Age.size(), 5u);
  for (int b = 0; b < kAgeBands; ++b) {
    EXPECT_EQ(l.Age[b].Label, kAgeLabels[b]);
    EXPECT_EQ(l.Age[b].Files, 0);
  }
  EXPECT_STREQ(kAgeLabels[0], "Under 30 days");
  EXPECT_STREQ(kAgeLabels[4], "Over 5 years");
}

}  // namespace
}  // namespace ks
