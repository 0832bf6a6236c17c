// Saved scans of real scans: a folder is scanned and saved, changed and
// scanned again, and the second scan is compared with the first. The store
// lives in a temporary folder, never in the user's state folder.
#include <gtest/gtest.h>

#include <string>

#include "app/snapshot.h"
#include "fixture.h"
#include "scan/scan.h"

namespace ks {
namespace {

using kstest::TempTree;

constexpr int64_t MiB = 1 << 20;

const Node* child(const Node* n, const std::string& name) {
  for (const Node* c : n->Children)
    if (c->Name == name) return c;
  return nullptr;
}

TEST(SavedScans, SaveChangeRescanCompare) {
  TempTree t;
  TempTree store;
  const std::string base = store.path("kestrune-scan/scans");
  t.file("grow/a.bin", 2 * MiB);
  t.file("keep/b.bin", MiB + MiB / 2);
  t.file("small/c.bin", 100 * 1024);
  t.file("keep/sub/d.bin", 10);

  auto first = Scan(std::stop_token{}, t.root(), {});
  ASSERT_TRUE(first) << first.error().msg;
  auto id = saveSnapshot(base, *first);
  ASSERT_TRUE(id) << id.error().msg;

  t.file("grow/more.bin", MiB);
  t.file("fresh/e.bin", 2 * MiB);
  // The same folder named with a trailing separator shares its saved scans.
  auto second = Scan(std::stop_token{}, t.root() + "/", {});
  ASSERT_TRUE(second) << second.error().msg;

  // Listed for the first scan itself, its own file is left out; for the
  // second one (not saved), the first scan is there.
  EXPECT_TRUE(listSnapshots(base, first->RootPath, *id).empty());
  auto list = listSnapshots(base, second->RootPath, "");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID, *id);
  EXPECT_EQ(list[0].Size, first->Root->Size);
  EXPECT_EQ(list[0].Files, 4);

  auto prev = loadSnapshot(base, second->RootPath, *id);
  ASSERT_TRUE(prev) << prev.error().msg;
  const Node* root = second->Root;
  auto at = [&](const Node* n) { return prevOf(*prev, second->RootPath, n->Path()); };

  prevEntry r = at(root);
  EXPECT_TRUE(r.HasPrev);
  EXPECT_EQ(r.PrevSize, first->Root->Size);
  EXPECT_EQ(r.PrevAlloc, first->Root->Alloc);

  const Node* grow = child(root, "grow");
  ASSERT_NE(grow, nullptr);
  EXPECT_TRUE(at(grow).HasPrev);
  EXPECT_EQ(at(grow).PrevSize, 2 * MiB);
  EXPECT_EQ(grow->Size, 3 * MiB);

  const Node* keep = child(root, "keep");
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ(at(keep).PrevSize, MiB + MiB / 2 + 10);
  EXPECT_FALSE(at(child(keep, "sub")).HasPrev);    // 10 bytes then
  EXPECT_FALSE(at(child(root, "small")).HasPrev);  // 100 KB then
  EXPECT_FALSE(at(child(root, "fresh")).HasPrev);  // not there then
}

}  // namespace
}  // namespace ks
