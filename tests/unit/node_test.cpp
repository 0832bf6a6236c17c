#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "scan/link_set.h"
#include "scan/node.h"
#include "scan/result.h"
#include "scan/tally.h"
#include "util/text.h"
#include "util/paths.h"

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

TEST(Node, PathsOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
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

// The hard-link set, driven as the walk drives it (through the tally) with
// folders of a small tree: the first name met is not counted at once, every
// file is counted by settle() in the folder of the name that keeps it.
fileFacts facts(uint64_t ino, int64_t size = 100, int64_t mtime = 0, uint64_t dev = 1) {
  return {.size = size, .alloc = size, .mtime = mtime, .fileID = ino, .dev = dev};
}

// A folder's path lower-cased and as it is, for keepsBefore.
std::pair<std::string, std::string> pathsOf(const Node* n) { return {lowerUtf8(n->Path()), n->Path()}; }

class LinkSetTest : public ::testing::Test {
 protected:
  Node* dir(const char* name, Node* parent = nullptr) {
    Node* n = arena.make(name, parent ? parent : root, nullptr);
    (parent ? parent : root)->Children.push_back(n);
    return n;
  }
  // Offers one name of file `ino` in `n`; a name of a file met before is
  // another name.
  void offer(uint64_t ino, Node* n, int64_t size = 100, int64_t mtime = 0, uint64_t dev = 1) {
    if (!counts.severalNames(n, "f", facts(ino, size, mtime, dev))) ++extra;
  }
  NodeArena arena;
  Node* root = arena.make("/r", nullptr, nullptr);
  Options opts;
  tally counts{opts, 0};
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
    tally s(opts, 0);
    int counted = 0;  // names taken as the file's first
    for (int i : tc.order)
      if (s.severalNames(dirs[i], "f", facts(7))) ++counted;
    s.settle();
    EXPECT_EQ(counted, 1);
    EXPECT_EQ(dirs[2]->OwnFiles, 1);
    EXPECT_EQ(dirs[2]->OwnSize, 100);
    EXPECT_EQ(dirs[0]->OwnFiles + dirs[1]->OwnFiles, 0);
  }
}

TEST_F(LinkSetTest, CaseInsensitivePrefixOrder) {
  Node* upper = dir("Data");
  Node* sub = dir("sub", dir("data"));
  EXPECT_TRUE(keepsBefore<const Node*>(upper, "f", sub, "f", pathsOf));
  EXPECT_FALSE(keepsBefore<const Node*>(sub, "f", upper, "f", pathsOf));
  offer(9, sub);
  offer(9, upper);
  counts.settle();
  EXPECT_EQ(upper->OwnFiles, 1);
  EXPECT_EQ(sub->OwnFiles, 0);
}

// The set compares only the parts of two paths below the deepest folder
// above both; it must keep the same name as a comparison of the whole paths
// would, for folders deep below a common one, above one another, differing
// only in case, or with names that sort around the separator ("a-b", "a/b").
TEST_F(LinkSetTest, KeepsWhatTheWholePathsOrderWouldKeep) {
  Node* deep = dir("z", dir("y", dir("x")));
  Node* folders[] = {root,
                     deep,
                     dir("w", deep),
                     dir("W", deep),
                     dir("q", dir("Y", dir("x")) ),
                     dir("b", dir("a")),
                     dir("a-b"),
                     dir("a.b", dir("x")),
                     dir("\xc3\x89t\xc3\xa9")};  // "Été": lower-cased beyond ASCII
  for (Node* first : folders)
    for (Node* second : folders) {
      if (first == second) continue;
      tally s(opts, 0);
      ASSERT_TRUE(s.severalNames(first, "f", facts(3)));
      ASSERT_FALSE(s.severalNames(second, "f", facts(3)));
      Node* kept = nullptr;
      s.settle([&](Node* n, const fileFacts&) { kept = n; });
      Node* want = keepsBefore<const Node*>(first, "f", second, "f", pathsOf) ? first : second;
      EXPECT_EQ(kept, want) << first->Path() << " then " << second->Path();
    }
}

TEST_F(LinkSetTest, TwoNamesInOneFolderAndDistinctFiles) {
  Node* a = dir("a");
  Node* b = dir("b");
  offer(5, a);
  offer(5, a);
  offer(6, a);                // another file
  offer(5, b, 1, 0, 2);       // same inode number on another device: another file
  counts.settle();
  EXPECT_EQ(a->OwnFiles, 2);
  EXPECT_EQ(b->OwnFiles, 1);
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
    tally s(opts, 0);
    for (Node* n : ownerFirst ? std::vector{a, b} : std::vector{b, a}) s.severalNames(n, "f", facts(7, 10, 2000));
    s.settle();
    EXPECT_EQ(a->Newest, 2000) << ownerFirst;
    EXPECT_EQ(b->Newest, 1000) << ownerFirst;
  }
}

}  // namespace
}  // namespace ks
