// Sizes at the int64 limit, as sparse files of 2^63 - 1 bytes or a hostile
// file table give them: every total of the scan engine, the statistics, the
// duplicate search, the views and the suggestions stops at the largest int64
// instead of wrapping to a small or negative number.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "../common/fake_shell.h"
#include "app/app.h"
#include "app/bridge.h"
#include "scan/cleanup.h"
#include "report/html.h"
#include "scan/dupes.h"
#include "scan/link_set.h"
#include "scan/stats.h"
#include "scan/tally.h"
#include "util/saturate.h"

namespace ks {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// A folder holding one file of `size` bytes, allocated in full.
Node* folder(Result& r, Node* parent, std::string_view name, int64_t size) {
  Node* n = r.nodes.make(name, parent, parent == r.Root ? nullptr : parent->group);
  if (parent == r.Root) n->group = n;
  n->OwnSize = size;
  n->OwnAlloc = size;
  n->OwnFiles = 1;
  parent->Children.push_back(n);
  return n;
}

Result rooted(std::string_view path) {
  Result r;
  r.RootPath = path;
  r.Root = r.nodes.make(path, nullptr, nullptr);
  return r;
}

TEST(HugeSizes, SaturatingArithmetic) {
  struct Case {
    int64_t a, b, sum, product;
  } cases[] = {
      {1, 2, 3, 2},
      {kMax, 1, kMax, kMax},
      {kMax, kMax, kMax, kMax},
      {kMax / 2 + 1, kMax / 2 + 1, kMax, kMax},
      {kMax, 0, kMax, 0},
      {kMin, -1, kMin, kMax},
      {-5, 3, -2, -15},
      {kMax, -1, kMax - 1, -kMax},
      {kMin, 2, kMin + 2, kMin},
  };
  for (const Case& c : cases) {
    int64_t s = c.a;
    satAdd(s, c.b);
    EXPECT_EQ(s, c.sum) << c.a << " + " << c.b;
    std::atomic<int64_t> at{c.a};
    satAdd(at, c.b);
    EXPECT_EQ(at.load(), c.sum) << c.a << " + " << c.b << " (atomic)";
    EXPECT_EQ(satMul(c.a, c.b), c.product) << c.a << " * " << c.b;
  }
}

TEST(HugeSizes, FolderTotalsAndHardLinkMoves) {
  Result r = rooted("/big");
  r.Root->OwnSize = r.Root->OwnAlloc = kMax;
  r.Root->OwnFiles = 1;
  Node* a = folder(r, r.Root, "a", kMax);
  folder(r, a, "deeper", kMax);
  Node* b = folder(r, r.Root, "b", 0);
  b->OwnFiles = 0;
  // A file of the largest size met first under a name in "b" belongs to "a"
  // (the first path): settling adds it to a folder that is already full.
  Options opts;
  tally links(opts, 0);
  const fileFacts huge{.size = kMax, .alloc = kMax, .fileID = 7, .dev = 1};
  ASSERT_TRUE(links.severalNames(b, "f", huge));
  EXPECT_FALSE(links.severalNames(a, "f", huge));
  links.settle();
  r.Root->finish();
  EXPECT_EQ(a->OwnSize, kMax);
  EXPECT_EQ(b->OwnSize, 0);
  EXPECT_EQ(a->Size, kMax);
  EXPECT_EQ(a->Alloc, kMax);
  EXPECT_EQ(r.Root->Size, kMax);
  EXPECT_EQ(r.Root->Alloc, kMax);
  EXPECT_EQ(r.Root->Files, 4);
}

TEST(HugeSizes, FileStatistics) {
  acc one, two;
  for (acc* x : {&one, &two}) {
    for (const char* name : {"a.iso", "b.iso", "c.img"}) x->addFile(name, kMax, kMax, 0, 1'700'000'000);
    x->addOwner("1000", kMax, kMax);
    x->addOwner("1000", kMax, kMax);
  }
  one.merge(two);
  StatLists lists = fillLists(one, true, [](const std::string& sid) { return sid; });
  ASSERT_FALSE(lists.Exts.empty());
  EXPECT_EQ(lists.Exts[0].Size, kMax);
  EXPECT_EQ(lists.Exts[0].Alloc, kMax);
  ASSERT_FALSE(lists.Categories.empty());
  EXPECT_EQ(lists.Categories[0].Size, kMax);
  EXPECT_EQ(lists.Categories[0].Files, 6);
  EXPECT_EQ(lists.Age[kAgeBands - 1].Size, kMax);
  ASSERT_FALSE(lists.CatAge.empty());
  EXPECT_EQ(lists.CatAge[0].Age[kAgeBands - 1].Size, kMax);
  ASSERT_EQ(lists.Owners.size(), 1u);
  EXPECT_EQ(lists.Owners[0].Size, kMax);
  EXPECT_EQ(lists.Owners[0].Files, 4);
}

TEST(HugeSizes, DuplicateWaste) {
  DupGroup three{kMax, {"/a", "/b", "/c"}};
  EXPECT_EQ(three.Wasted(), kMax);
  DupResult res = assembleGroups({three, DupGroup{kMax / 2 + 1, {"/d", "/e"}}});
  EXPECT_EQ(res.Wasted, kMax);
  EXPECT_EQ(res.Files, 5);
}

TEST(HugeSizes, ViewsAndSuggestions) {
  // More children than the folder rows and the treemap show, so both fold
  // the rest into one row or box.
  Result r = rooted("/");
  for (int i = 0; i < static_cast<int>(kMaxChildRows) + 2; ++i)
    folder(r, r.Root, "d" + std::to_string(i), kMax / 2 + 1);
  Node* home = folder(r, r.Root, "home", 0);
  for (const char* user : {"ann", "bob"}) folder(r, folder(r, home, user, 0), ".cache", kMax);
  for (const char* band : {"/x/windows/memory.dmp", "/y/windows/memory.dmp"})
    r.Top.push_back({.Path = band, .Size = kMax, .Alloc = kMax, .Modified = 0});
  for (const char* cat : {"Archives", "Disk images (ISO, VHD)"}) {
    CatAge row{.Category = cat};
    row.Age[kAgeBands - 1] = {.Label = "", .Files = 1, .Size = kMax, .Alloc = kMax};
    row.Age[kAgeBands - 2] = {.Label = "", .Files = 1, .Size = kMax, .Alloc = kMax};
    r.CatAge.push_back(row);
  }
  DupResult dupes;
  dupes.Wasted = kMax;
  dupes.Files = 3;
  r.Dupes = std::make_shared<const DupResult>(dupes);
  r.Root->finish();
  ASSERT_EQ(r.Root->Size, kMax);

  for (const Suggestion& s : cleanupSuggestions(r)) {
    EXPECT_EQ(s.Size, kMax) << s.ID;
    EXPECT_EQ(s.Alloc, kMax) << s.ID;
  }
  EXPECT_EQ(buildReportData(r, r.Started).CleanTot, kMax);

  fakeShell shell;
  App app(AppEnv{});
  app.startup(shell);
  app.setResult(std::move(r));
  auto rows = callMethod(app, "Children", "[0]");
  ASSERT_TRUE(rows) << rows.error().msg;
  const auto more = nlohmann::json::parse(*rows).back();
  EXPECT_EQ(more["Kind"], "more");
  EXPECT_EQ(more["Size"], kMax);
  EXPECT_EQ(more["Alloc"], kMax);
  auto map = callMethod(app, "Treemap", "[0,1,false]");
  ASSERT_TRUE(map) << map.error().msg;
  const auto other = nlohmann::json::parse(*map)["Kids"].back();
  EXPECT_EQ(other["Kind"], "other");
  EXPECT_EQ(other["Size"], kMax);
  EXPECT_EQ(other["Alloc"], kMax);
}

}  // namespace
}  // namespace ks
