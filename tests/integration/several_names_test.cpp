// A file with several names (hard links) in different folders: the walk of
// a real tree and the file-table builder on a hand-built table of the same
// tree keep it in the same folder, under the same name.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "ntfs/build_tree.h"
#include "scan/scan.h"
#include "scan/tally.h"
#include "util/text.h"

namespace ks {
namespace {

using kstest::TempTree;

// Where a scan counted the one file of a tree: its folder, the path the
// largest-files list shows and the extension it was counted under.
struct kept {
  std::string folder, path, ext;
  bool operator==(const kept&) const = default;
};

void PrintTo(const kept& k, std::ostream* os) { *os << "{" << k.folder << ", " << k.path << ", " << k.ext << "}"; }

std::string folderHolding(const Node* root) {
  std::vector<const Node*> stack{root};
  std::string found;
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->OwnFiles > 0) found += (found.empty() ? "" : " and ") + n->Path();
    for (const Node* c : n->Children) stack.push_back(c);
  }
  return found;
}

// The table of the same tree: the folders, then the file (primary name
// first, the others as extra names), under a root node named as the walk
// names the root.
kept fastScan(const std::string& root, const std::vector<std::string>& folders,
              const std::vector<std::pair<std::string, std::string>>& names) {
  constexpr std::uint32_t kVolRoot = 5;
  std::vector<mftRec> recs(64);
  auto put = [&](std::uint32_t j, std::uint32_t parent, const std::string& name, bool dir) -> mftRec& {
    mftRec& r = recs.at(j);
    r = {.name = name, .parent = parent, .pseq = 1, .seq = 1, .used = true, .dir = dir};
    return r;
  };
  put(kVolRoot, kVolRoot, ".", true);
  std::map<std::string, std::uint32_t> number{{"", kVolRoot}};
  std::uint32_t next = firstUserRecord;
  for (const std::string& d : folders) {
    const auto cut = d.rfind('/');
    const std::string parent = cut == std::string::npos ? "" : d.substr(0, cut);
    put(next, number.at(parent), d.substr(cut + 1), true);
    number[d] = next++;
  }
  mftRec& file = put(next, number.at(names[0].first), names[0].second, false);
  file.data = true;
  file.size = file.alloc = 4096;
  std::vector<mftName> extra;
  for (size_t i = 1; i < names.size(); ++i) extra.push_back({next, number.at(names[i].first), 1, names[i].second});

  NodeArena arena;
  Node* top = arena.make(root, nullptr, nullptr);
  Options opts;
  opts.TopN = 10;
  tally counts(opts, 0);
  tableScan t{.stop = {}, .opts = opts, .root = top, .nodes = arena, .counts = counts};
  auto built = buildFromMFT(t, recs, std::move(extra), kVolRoot);
  EXPECT_TRUE(built) << built.error().msg;
  const auto list = counts.top().sorted();
  const auto& ext = counts.stats().ext;
  return {folderHolding(top), list.empty() ? "" : list[0].Path, ext.size() == 1 ? ext.begin()->first : ""};
}

TEST(SeveralNames, WalkAndFileTableKeepTheFileInTheSameFolder) {
  const struct {
    const char* what;
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, std::string>> names;  // folder, name; the first is the file's own
    std::string want;                                        // folder/name below the root
  } cases[] = {
      {"the folder first without regard to case", {"b", "A", "c"}, {{"b", "x.bin"}, {"A", "y.jpg"}, {"c", "z.txt"}},
       "A/y.jpg"},
      {"folders differing only in case: the exact path", {"a", "A"}, {{"a", "x.bin"}, {"A", "y.jpg"}}, "A/y.jpg"},
      {"two names in one folder: the name", {"d"}, {{"d", "n2.bin"}, {"d", "n1.jpg"}}, "d/n1.jpg"},
      {"the scanned folder before its subfolders", {"z"}, {{"z", "a.bin"}, {"", "y.jpg"}}, "y.jpg"},
      {"case, then depth", {"sub", "sub/deeper", "Sub"}, {{"sub/deeper", "q.bin"}, {"sub", "r.txt"}, {"Sub", "p.jpg"}},
       "Sub/p.jpg"},
  };
  // Where names ignore case (Windows), folders that differ only in case
  // are one folder, and their rows cannot be built.
  auto onlyCaseApart = [](const std::vector<std::string>& folders) {
    for (size_t i = 0; i < folders.size(); ++i)
      for (size_t j = i + 1; j < folders.size(); ++j)
        if (lowerUtf8(folders[i]) == lowerUtf8(folders[j])) return true;
    return false;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (kstest::kSep == '\\' && onlyCaseApart(c.folders)) continue;
    TempTree t;
    for (const std::string& d : c.folders) t.dir(d);
    auto rel = [](const std::pair<std::string, std::string>& n) {
      return n.first.empty() ? n.second : n.first + "/" + n.second;
    };
    t.file(rel(c.names[0]), 4096);
    for (size_t i = 1; i < c.names.size(); ++i) t.hardlink(rel(c.names[0]), rel(c.names[i]));

    const std::string path = t.path(c.want);
    const std::string ext = path.substr(path.rfind('.'));
    const kept want{path.substr(0, path.rfind(kstest::kSep)), path, ext};
    EXPECT_EQ(fastScan(t.root(), c.folders, c.names), want) << "file table";
    // The walkers meet the names in no fixed order: several worker counts.
    for (int workers : {1, 4, 16}) {
      Options o;
      o.Workers = workers;
      o.Method = MethodWalk;
      auto r = Scan(std::stop_token{}, t.root(), o);
      ASSERT_TRUE(r) << r.error().msg;
      if (!r->HardLinkCheck) GTEST_SKIP() << "file system without hard-link accounting";
      const kept walked{folderHolding(r->Root), r->Top.empty() ? "" : r->Top[0].Path,
                        r->Exts.size() == 1 ? r->Exts[0].Ext : ""};
      EXPECT_EQ(walked, want) << "walk with " << workers << " workers";
      EXPECT_EQ(r->HardLinks.Files, static_cast<int64_t>(c.names.size() - 1));
    }
  }
}

}  // namespace
}  // namespace ks
