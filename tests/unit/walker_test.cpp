// The walker over an in-memory tree: listings that fail part-way, entries
// that vanish between the listing and their stat, folders replaced while
// they are read, folders that find no free descriptor, a stop at a chosen
// folder. Each walk runs with one walker thread and with several.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "../common/fake_tree.h"
#include "scan/scan.h"

namespace ks {
namespace {

using kstest::FakeTree;

// Below a folder that exists nowhere, so that no mount lies below it.
constexpr const char* kRoot = "/kestrune-walker-test/no-such-folder";

// The folder at `rel` below the result's root, or null.
const Node* at(const Result& r, const std::string& rel) {
  const Node* n = r.Root;
  for (size_t pos = 0; n && pos < rel.size();) {
    size_t end = rel.find('/', pos);
    if (end == std::string::npos) end = rel.size();
    const std::string name = rel.substr(pos, end - pos);
    const Node* next = nullptr;
    for (const Node* c : n->Children)
      if (c->Name == name) next = c;
    n = next;
    pos = end + 1;
  }
  return n;
}

// Every folder marked with a reason other than "link", by path.
std::map<std::string, std::string> marked(const Result& r) {
  std::map<std::string, std::string> out;
  std::vector<const Node*> stack{r.Root};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (!n->Skipped.empty() && n->Skipped != "link") out[n->Path()] = n->Skipped;
    for (const Node* c : n->Children) stack.push_back(c);
  }
  return out;
}

Result walk(const FakeTree& t, int workers, std::stop_token stop = {}) {
  Options o;
  o.Method = MethodWalk;
  o.Workers = workers;
  o.folders = &t;
  auto r = Scan(stop, t.root(), std::move(o));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().msg);
  return std::move(*r);
}

// 7 files of 1,622 bytes in 6 folders (one of them a link), and a link to a file.
void build(FakeTree& t) {
  t.file("top.txt", 10);
  t.file("a/a1.bin", 100);
  t.file("a/a2.bin", 200);
  t.file("a/sub/s.bin", 1000);
  t.file("a/a3.bin", 300);
  t.file("b/b1", 5);
  t.file("b/deep/er/x", 7);
  t.link("link-dir", true);
  t.link("link-file", false);
}

struct Fault {
  const char* what;
  std::function<void(FakeTree&)> arrange;
  int64_t files, size, dirs;                  // the root's totals
  std::map<std::string, std::string> errors;  // by path below the root: the folder's reason
};

TEST(Walker, WhatGoesWrongInOneFolderStaysThereAndTheWalkGoesOn) {
  const std::vector<Fault> faults = {
      {"nothing", [](FakeTree&) {}, 7, 1622, 6, {}},
      // What was listed before the failure counts, a subfolder among it
      // is read; the rest of the folder is missing and the folder says why.
      {"a listing that fails part-way", [](FakeTree& t) { t.failListing("a", 3, EIO); }, 6, 1322, 6,
       {{"a", "input/output error"}}},
      // The other entries are still listed; the folder says why one is missing.
      {"a stat that fails", [](FakeTree& t) { t.failStat("a/a2.bin", EACCES); }, 6, 1422, 6,
       {{"a", "access denied"}}},
      {"a file gone before its stat", [](FakeTree& t) { t.vanish("a/a2.bin"); }, 6, 1422, 6, {}},
      {"a folder gone before it is opened", [](FakeTree& t) { t.vanish("a/sub"); }, 6, 622, 6,
       {{"a/sub", "not found (deleted during the scan?)"}}},
      // Opened relative to its parent with no link followed: a link in its
      // place is refused, never entered.
      {"a folder swapped for a link once listed",
       [](FakeTree& t) {
         t.afterListing("a", [&t] {
           t.remove("a/sub");
           t.link("a/sub", true);
         });
       },
       6, 622, 6, {{"a/sub", "too many levels of symbolic links"}}},
      {"a folder swapped for a file once listed",
       [](FakeTree& t) {
         t.afterListing("a", [&t] {
           t.remove("a/sub");
           t.file("a/sub", 4000);
         });
       },
       6, 622, 6, {{"a/sub", "not found (deleted during the scan?)"}}},
      // Subfolders open relative to the folder that was listed, so another
      // folder put at its path meanwhile is never read.
      {"a folder replaced by another once listed",
       [](FakeTree& t) {
         t.afterListing("a", [&t] {
           t.remove("a");
           t.file("a/sub/other", 9000);
           t.file("a/new", 1);
         });
       },
       7, 1622, 6, {}},
      // Put back and read once the rest is done.
      {"a folder that once finds no free descriptor", [](FakeTree& t) { t.failOpen("b", EMFILE, 1); }, 7, 1622, 6,
       {}},
      // Tried again while other folders free descriptors, then given up.
      {"a folder that never finds a free descriptor", [](FakeTree& t) { t.failOpen("b", EMFILE, -1); }, 5, 1610, 4,
       {{"b", "too many open files"}}},
  };
  for (const Fault& f : faults) {
    for (int workers : {1, 4}) {
      SCOPED_TRACE(testing::Message() << f.what << ", " << workers << " walker(s)");
      FakeTree t(kRoot);
      build(t);
      f.arrange(t);
      Result r = walk(t, workers);

      EXPECT_FALSE(r.Cancelled);
      EXPECT_EQ(r.Root->Files, f.files);
      EXPECT_EQ(r.Root->Size, f.size);
      EXPECT_EQ(r.Root->Dirs, f.dirs);
      EXPECT_EQ(r.Links, 2);
      EXPECT_EQ(at(r, "link-dir")->Skipped, "link");

      std::map<std::string, std::string> want;
      for (const auto& [rel, why] : f.errors) want[t.path(rel)] = why;
      EXPECT_EQ(marked(r), want);
      std::map<std::string, std::string> recorded;
      for (const ScanError& e : r.Errors) recorded[e.Path] = e.Err;
      EXPECT_EQ(recorded, want);
      EXPECT_EQ(r.ErrorCount, static_cast<int64_t>(want.size()));

      // One listing per folder (the root's, from the check before the
      // walk, is the walk's own), and only the root opened by its path.
      for (const auto& [path, times] : t.listings()) EXPECT_EQ(times, 1) << path;
      for (const std::string& p : t.openedWithoutBase()) EXPECT_EQ(p, t.root());
    }
  }
}

TEST(Walker, ARootWithTooManyEntriesToKeepIsListedAgainByTheWalk) {
  // As many entries as are kept, and one more: then the check's listing is
  // dropped and the walk lists the root itself; every entry counts once.
  for (const int64_t entries : {static_cast<int64_t>(kRootEntriesKept), static_cast<int64_t>(kRootEntriesKept) + 1}) {
    FakeTree t(kRoot);
    t.file("sub/f", 5);
    for (int64_t i = 1; i < entries; ++i) t.file("f" + std::to_string(i), 1);
    Result r = walk(t, 4);
    EXPECT_EQ(r.Root->Files, entries) << entries;
    EXPECT_EQ(r.Root->Size, entries - 1 + 5) << entries;
    EXPECT_EQ(r.Root->Dirs, 1) << entries;
    EXPECT_EQ(t.listings().at(t.root()), entries > static_cast<int64_t>(kRootEntriesKept) ? 2 : 1) << entries;
  }
}

TEST(Walker, APartialListingKeepsTheSubfolderItFound) {
  FakeTree t(kRoot);
  build(t);
  t.failListing("a", 3, EIO);
  Result r = walk(t, 2);
  const Node* a = at(r, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->OwnFiles, 2);
  EXPECT_EQ(a->OwnSize, 300);
  ASSERT_NE(at(r, "a/sub"), nullptr);
  EXPECT_EQ(at(r, "a/sub")->Files, 1);
  EXPECT_EQ(at(r, "a/sub")->Skipped, "");
}

TEST(Walker, AStopAtAChosenFolderKeepsWhatWasReadAndMarksTheRest) {
  for (int workers : {1, 4}) {
    SCOPED_TRACE(testing::Message() << workers << " walker(s)");
    FakeTree t(kRoot);
    t.file("a/own", 1);
    t.file("a/a1/f", 10);
    t.file("a/a2/f", 100);
    t.file("b/b1/f", 1000);
    t.file("c/f", 10000);
    std::stop_source stop;
    t.afterListing("a", [&stop] { stop.request_stop(); });
    Result r = walk(t, workers, stop.get_token());

    EXPECT_TRUE(r.Cancelled);
    EXPECT_EQ(r.ErrorCount, 0);
    // The folder being read when the stop came is read to its end; its
    // subfolders, met after the stop, are not entered.
    const Node* a = at(r, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Skipped, "");
    EXPECT_EQ(a->OwnFiles, 1);
    for (const char* sub : {"a/a1", "a/a2"}) {
      ASSERT_NE(at(r, sub), nullptr) << sub;
      EXPECT_EQ(at(r, sub)->Skipped, "cancelled") << sub;
    }
    // Every folder is either one that was opened, and counts what it
    // holds, or marked and empty.
    const std::vector<std::string> log = t.opened();
    const std::set<std::string> opened(log.begin(), log.end());
    int64_t files = 0;
    std::vector<const Node*> stack{r.Root};
    while (!stack.empty()) {
      const Node* n = stack.back();
      stack.pop_back();
      files += n->OwnFiles;
      if (n->Skipped == "cancelled") {
        EXPECT_FALSE(opened.contains(n->Path())) << n->Path();
        EXPECT_TRUE(n->Children.empty()) << n->Path();
        EXPECT_EQ(n->OwnFiles, 0) << n->Path();
      } else {
        EXPECT_EQ(n->Skipped, "") << n->Path();
        EXPECT_TRUE(opened.contains(n->Path())) << n->Path();
      }
      for (const Node* c : n->Children) stack.push_back(c);
    }
    EXPECT_EQ(files, r.Root->Files);
  }
}

// Cloud placeholders, as a Windows listing marks them: a folder whose
// contents would have to be fetched is not entered, and a file whose
// contents are elsewhere counts with its listed sizes and in the cloud-only
// total.
TEST(Walker, CloudPlaceholdersAreCountedButNeverFetched) {
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    FakeTree t(kRoot);
    t.file("local.bin", 100);
    t.file("remote.bin", 5000);
    t.cloud("remote.bin");
    t.file("synced/held.txt", 30);
    t.cloud("synced");
    Result r = walk(t, workers);
    EXPECT_EQ(r.Root->Files, 2);
    EXPECT_EQ(r.Root->Size, 5100);
    EXPECT_EQ(r.Root->Dirs, 1);
    EXPECT_EQ(r.CloudOnly.Files, 1);
    EXPECT_EQ(r.CloudOnly.Size, 5000);
    const Node* synced = at(r, "synced");
    ASSERT_NE(synced, nullptr);
    EXPECT_EQ(synced->Skipped, "cloud");
    EXPECT_EQ(synced->Files, 0);
    EXPECT_FALSE(t.listings().contains(t.path("synced"))) << "a cloud folder was listed";
  }
}

TEST(Walker, ExcludedFoldersAreShownButNeverOpenedAndExcludedFilesCountNowhere) {
  struct Case {
    const char* what;
    std::vector<std::string> patterns;
    int64_t files, size, dirs;
    std::map<std::string, std::string> marked;  // by path below the root
    std::set<std::string> notOpened;            // below the root
  } cases[] = {
      {"by name, at any depth", {"sub"}, 6, 622, 6, {{"a/sub", "excluded"}}, {"a/sub"}},
      {"by glob of names", {"*.bin"}, 3, 22, 6, {}, {}},
      {"a name pattern for folders only leaves files of that name", {"a3.bin/", "b/"}, 5, 1610, 4,
       {{"b", "excluded"}}, {"b", "b/deep", "b/deep/er"}},
      {"by path below the root", {"b/deep"}, 6, 1615, 5, {{"b/deep", "excluded"}}, {"b/deep", "b/deep/er"}},
      {"by path below the root, a file", {"a/a2.bin"}, 6, 1422, 6, {}, {}},
      {"a path below the root is anchored there", {"deep/er"}, 7, 1622, 6, {}, {}},
      {"by absolute path", {std::string(kRoot) + "/a"}, 3, 22, 5, {{"a", "excluded"}}, {"a", "a/sub"}},
      {"by glob across folders", {"**/er", "*/*.bin"}, 3, 1015, 6, {{"b/deep/er", "excluded"}}, {"b/deep/er"}},
      // Shown as left out, not as a link, and not counted among the links.
      {"a link to a folder", {"link-*"}, 7, 1622, 6, {{"link-dir", "excluded"}}, {}},
  };
  for (const Case& c : cases) {
    for (int workers : {1, 4}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << workers << " walker(s)");
      FakeTree t(kRoot);
      build(t);
      // An excluded folder that cannot be read gives no error: it is never
      // opened.
      for (const std::string& rel : c.notOpened) t.failOpen(rel, EACCES, -1);
      Options o;
      o.Method = MethodWalk;
      o.Workers = workers;
      o.folders = &t;
      o.Exclude = c.patterns;
#ifdef _WIN32
      // The fake tree's root lies on drive C: there.
      for (std::string& p : o.Exclude)
        if (p.starts_with(kRoot)) p = t.path(p.substr(std::string(kRoot).size() + 1));
#endif
      const std::vector<std::string> patterns = o.Exclude;
      auto scanned = Scan({}, t.root(), std::move(o));
      ASSERT_TRUE(scanned.has_value()) << scanned.error().msg;
      const Result& r = *scanned;

      EXPECT_EQ(r.Root->Files, c.files);
      EXPECT_EQ(r.Root->Size, c.size);
      EXPECT_EQ(r.Root->Dirs, c.dirs);
      EXPECT_EQ(r.ErrorCount, 0);
      EXPECT_TRUE(r.Errors.empty());
      std::map<std::string, std::string> want;
      for (const auto& [rel, why] : c.marked) want[t.path(rel)] = why;
      std::map<std::string, std::string> got = marked(r);
      if (const Node* l = at(r, "link-dir"); l && l->Skipped == "excluded") got[l->Path()] = l->Skipped;
      EXPECT_EQ(got, want);
      EXPECT_EQ(r.Links, c.what == std::string("a link to a folder") ? 0 : 2);
      EXPECT_EQ(r.Exclude, patterns);  // as given
      for (const std::string& p : t.opened())
        for (const std::string& rel : c.notOpened) EXPECT_NE(p, t.path(rel));
      // Left-out files are nowhere: not among the largest files either.
      if (c.patterns == std::vector<std::string>{"*.bin"}) {
        for (const FileInfo& f : r.Top) EXPECT_FALSE(f.Path.ends_with(".bin")) << f.Path;
      }
    }
  }
}

TEST(Walker, ABadExclusionPatternFailsTheScanBeforeAnythingIsRead) {
  FakeTree t(kRoot);
  build(t);
  Options o;
  o.folders = &t;
  o.Exclude = {"*.iso", ""};
  auto r = Scan({}, t.root(), std::move(o));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().msg, "bad exclusion pattern \"\": it is empty");
  EXPECT_TRUE(t.listings().empty());
}

}  // namespace
}  // namespace ks
