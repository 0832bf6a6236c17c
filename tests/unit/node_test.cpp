#include <gtest/gtest.h>

#include <vector>

#include "scan/link_set.h"
#include "scan/node.h"

namespace ks {
namespace {

TEST(Node, FinishSumsAndOrders) {
  NodeArena a;
  Node* root = a.make("/data", nullptr, nullptr);
  auto add = [&](Node* p, const char* name, int64_t own, int64_t newest = 0) {
    Node* c = a.make(name, p, p == root ? nullptr : p->group);
    if (p == root) c->group = c;
    c->OwnSize = own;
    c->OwnAlloc = own * 2;
    c->OwnFiles = own > 0 ? 1 : 0;
    c->Newest = newest;
    p->Children.push_back(c);
    return c;
  };
  Node* lower = add(root, "b", 10);
  Node* upper = add(root, "A", 10);
  Node* big = add(root, "a", 5, 100);
  add(big, "x", 20, 300);
  Node* denied = add(root, "z", 0);
  denied->Skipped = "access denied";
  root->OwnSize = 1;
  root->OwnFiles = 1;
  root->Newest = 50;

  for (int round = 0; round < 2; ++round) {  // a second call changes nothing
    root->finish();
    EXPECT_EQ(root->Size, 1 + 10 + 10 + 25);
    EXPECT_EQ(root->Alloc, 90);
    EXPECT_EQ(root->Files, 5);
    EXPECT_EQ(root->Dirs, 5);
    EXPECT_EQ(root->Newest, 300);
    EXPECT_EQ(big->Newest, 300);
    ASSERT_EQ(root->Children.size(), 4u);
    // Largest first; equal sizes in byte order, so "A" comes before "b".
    EXPECT_EQ(root->Children[0], big);
    EXPECT_EQ(root->Children[1], upper);
    EXPECT_EQ(root->Children[2], lower);
    EXPECT_EQ(root->Children[3], denied);
    EXPECT_EQ(denied->Dirs, 0);
  }
}

TEST(Node, Paths) {
  NodeArena a;
  Node* root = a.make("/", nullptr, nullptr);
  Node* usr = a.make("usr", root, nullptr);
  Node* lib = a.make("lib", usr, usr);
  EXPECT_EQ(root->Path(), "/");
  EXPECT_EQ(usr->Path(), "/usr");
  EXPECT_EQ(lib->Path(), "/usr/lib");
  Node* r2 = a.make("/home/me", nullptr, nullptr);
  EXPECT_EQ(a.make("x y", r2, nullptr)->Path(), "/home/me/x y");
}

TEST(Node, DeepTreeFinishes) {
  NodeArena a;
  Node* root = a.make("/", nullptr, nullptr);
  Node* n = root;
  for (int i = 0; i < 200000; ++i) {
    Node* c = a.make("d", n, nullptr);
    c->OwnFiles = 1;
    n->Children.push_back(c);
    n = c;
  }
  root->finish();
  EXPECT_EQ(root->Dirs, 200000);
  EXPECT_EQ(root->Files, 200000);
  EXPECT_EQ(a.size(), 200001u);
}

// The hard-link set, driven directly with folders of a small tree.
class LinkSetTest : public ::testing::Test {
 protected:
  Node* dir(const char* name, Node* parent = nullptr) {
    Node* n = arena.make(name, parent ? parent : root, nullptr);
    (parent ? parent : root)->Children.push_back(n);
    return n;
  }
  // Offers one name of file `ino` in `n` and counts it there when it counts.
  void offer(uint64_t ino, Node* n, int64_t size = 100, int64_t mtime = 0) {
    if (set.add(1, ino, n, size, size, mtime)) {
      n->OwnFiles += 1;
      n->OwnSize += size;
      n->OwnAlloc += size;
    } else {
      ++extra;
    }
  }
  NodeArena arena;
  Node* root = arena.make("/r", nullptr, nullptr);
  linkSet set;
  int extra = 0;
};

TEST_F(LinkSetTest, OwnerIsTheFirstPathWhateverTheOrder) {
  struct Case {
    std::vector<int> order;  // indexes into c, b, a
  } cases[] = {{{0, 1, 2}}, {{2, 1, 0}}, {{1, 0, 2}}, {{0, 2, 1}}};
  for (const auto& tc : cases) {
    NodeArena local;
    Node* r = local.make("/r", nullptr, nullptr);
    Node* dirs[] = {local.make("c", r, nullptr), local.make("b", r, nullptr), local.make("a", r, nullptr)};
    linkSet s;
    int counted = 0;
    for (int i : tc.order) {
      if (s.add(1, 7, dirs[i], 100, 100, 0)) {
        ++counted;
        dirs[i]->OwnFiles += 1;
        dirs[i]->OwnSize += 100;
      }
    }
    s.apply();
    EXPECT_EQ(counted, 1);
    EXPECT_EQ(dirs[2]->OwnFiles, 1);
    EXPECT_EQ(dirs[2]->OwnSize, 100);
    EXPECT_EQ(dirs[0]->OwnFiles + dirs[1]->OwnFiles, 0);
  }
}

TEST_F(LinkSetTest, CaseInsensitivePrefixOrder) {
  Node* upper = dir("Data");
  Node* sub = dir("sub", dir("data"));
  EXPECT_TRUE(linkSet::pathLess(upper, sub));
  EXPECT_FALSE(linkSet::pathLess(sub, upper));
  offer(9, sub);
  offer(9, upper);
  set.apply();
  EXPECT_EQ(upper->OwnFiles, 1);
  EXPECT_EQ(sub->OwnFiles, 0);
}

TEST_F(LinkSetTest, TwoNamesInOneFolderAndDistinctFiles) {
  Node* a = dir("a");
  offer(5, a);
  offer(5, a);
  offer(6, a);              // another file
  set.add(2, 5, a, 1, 1, 0);  // same inode number on another device: another file
  set.apply();
  EXPECT_EQ(a->OwnFiles, 2);
  EXPECT_EQ(extra, 1);
}

// The file's time goes to the folder that owns it in the end, whichever
// folder met one of its names first; the other folders keep their own.
TEST_F(LinkSetTest, NewestGoesWithTheFile) {
  for (const bool ownerFirst : {true, false}) {
    NodeArena local;
    Node* r = local.make("/r", nullptr, nullptr);
    Node* a = local.make("a", r, nullptr);
    Node* b = local.make("b", r, nullptr);
    b->Newest = 1000;  // a file of b's own
    linkSet s;
    for (Node* n : ownerFirst ? std::vector{a, b} : std::vector{b, a}) s.add(1, 7, n, 10, 10, 2000);
    s.apply();
    EXPECT_EQ(a->Newest, 2000) << ownerFirst;
    EXPECT_EQ(b->Newest, 1000) << ownerFirst;
  }
}

}  // namespace
}  // namespace ks
