// The application service on hand-built results, driven through the bridge as
// the page drives it: folder IDs, the folder-tree rows, the treemap boxes,
// the summary, the capped duplicate list, comparison with a saved scan, the
// desktop actions and dialogs (with a fake shell and a fake desktop), the
// exact JSON of every method, and calls that a hostile page could make.
#include "app/app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../common/env.h"
#include "../common/fake_shell.h"
#include "../common/temp_dir.h"
#include "app/bridge.h"
#include "result_tree.h"
#include "scan/dupes.h"
#include "util/paths.h"

namespace ks {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::ordered_json;  // keeps the order of the fields

constexpr int64_t MiB = 1024 * 1024;

// What the fake desktop was asked to do.
struct desktopLog {
  std::vector<std::pair<std::string, bool>> opened;
  int relaunches = 0;
  // Success unless a test puts an error here.
  Expected<void> relaunchAnswer = {};
};

// An App whose contacts with the outside are replaced: saved scans go to a temporary folder, and
// the drives, the file manager, the restart and the rights are given by functions. Those functions
// hold a pointer to this object, so it must stay where it was made. The app is declared last and
// therefore destroyed first, before the members it uses.
struct fixture {
  kstest::TempDir store;
  desktopLog desk;
  fakeShell shell;
  std::unique_ptr<App> app;

  fixture() {
    AppEnv env;
    env.snapBase = store.path("scans");
    env.drives = [] { return std::vector<Drive>{{"/", "", "Local", 100 * MiB, 40 * MiB}, {"/media/usb", "STICK", "Removable", 8 * MiB, 1}}; };
    env.openInFileManager = [this](std::string_view p, bool select) -> Expected<void> {
      desk.opened.emplace_back(std::string(p), select);
      return {};
    };
    env.relaunchElevated = [this]() -> Expected<void> {
      // Counted before the answer is given, so a refused restart counts as well.
      ++desk.relaunches;
      return desk.relaunchAnswer;
    };
    env.elevated = [] { return false; };
    app = std::make_unique<App>(std::move(env));
    app->startup(shell);
  }

  // Calls a method as the page does; the parsed result, or the error text
  // as a JSON string under "error".
  json call(std::string_view method, std::string_view args = "[]") {
    // The error is wrapped in an object so that it can travel in the same type as a result; err()
    // below takes it out again. A "null" document parses to a JSON null, not to an error.
    auto r = callMethod(*app, method, args);
    if (!r) return json{{"error", r.error().msg}};
    return json::parse(*r);
  }
  // The text as the page receives it. Parsing would hide spacing and escapes, so the exact
  // documents are compared through this one.
  std::string raw(std::string_view method, std::string_view args = "[]") {
    auto r = callMethod(*app, method, args);
    return r ? *r : "error: " + r.error().msg;
  }
};

// An empty string means that the call did not fail; arrays, texts, null and objects without an
// "error" field count as success.
std::string err(const json& j) { return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : ""; }

// /data: big (3 MiB: a1 of 2 MiB with 3 files, a2 of 1 MiB), small (10
// bytes in small/s1), and 500 bytes of own files.
Result smallTree() {
  Tree t("/data");
  t.add("", 500, 2);
  t.add("big/a1", 2 * MiB, 3);
  t.add("big/a2", MiB);
  t.add("small/s1", 10);
  Result r = std::move(t.r);
  // Totals of the upper folders are worked out here from the folders' own numbers, so the call
  // comes after the last add.
  r.Root->finish();
  return r;
}

// A moment given in the machine's local time.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int min, int sec) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0; the parameters are the ordinary numbers.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  // Leaves it to mktime to find out whether summer time applied on that day.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Without a result there are three kinds of answer: the summary and the exports fail, the tables
// answer null, which a page can show as empty, and calls with a folder ID say that the folder is
// unknown.
TEST(AppViews, BeforeAnyScan) {
  fixture f;
  EXPECT_EQ(err(f.call("Summary")), "no scan yet");
  for (const char* m : {"TopFiles", "Categories", "Extensions", "Age", "CatAge", "Owners", "Duplicates", "Cleanup",
                        "Snapshots"}) {
    EXPECT_EQ(f.raw(m), "null") << m;
  }
  EXPECT_EQ(err(f.call("Children", "[0]")), "unknown folder");
  EXPECT_EQ(err(f.call("Treemap", "[0,3,false]")), "unknown folder");
  // With nothing to compare against, a well-formed name gives null, not an error about a missing
  // file.
  EXPECT_EQ(f.raw("Compare", R"(["20250101-000000.json.gz"])"), "null");
  EXPECT_EQ(err(f.call("ExportCSV", R"(["folders"])")), "no scan yet");
  EXPECT_EQ(err(f.call("ExportHTML")), "no scan yet");
}

// Numbering visits a folder before its subfolders, in the order they are shown: /data 0, big 1, a1
// 2, a2 3, small 4, s1 5. The row for a folder's own files takes no number, which is why small is
// 4 and not 5. A change to the order of the children changes the IDs.
TEST(AppViews, FolderIdsArePreOrderOfTheStoredOrder) {
  fixture f;
  f.app->setResult(smallTree());
  json root = f.call("Children", "[0]");
  ASSERT_EQ(root.size(), 3u);  // big, the root's 500 bytes, small (10 bytes)
  EXPECT_EQ(root[0]["Name"], "big");
  EXPECT_EQ(root[0]["ID"], 1);
  EXPECT_EQ(root[1]["Kind"], "files");
  EXPECT_EQ(root[1]["ID"], -1);
  EXPECT_EQ(root[2]["Name"], "small");
  EXPECT_EQ(root[2]["ID"], 4);
  json big = f.call("Children", "[1]");
  EXPECT_EQ(big[0]["Name"], "a1");
  EXPECT_EQ(big[0]["ID"], 2);
  EXPECT_EQ(big[1]["ID"], 3);
  EXPECT_EQ(f.call("Children", "[4]")[0]["ID"], 5);
  EXPECT_EQ(f.call("Children", "[5]").size(), 1u);  // s1: its own file only
  // Six folders have the IDs 0 to 5, so 6 is the first one past the end; -1, the ID carried by
  // rows that are not folders, is refused as well.
  EXPECT_EQ(err(f.call("Children", "[6]")), "unknown folder");
  EXPECT_EQ(err(f.call("Children", "[-1]")), "unknown folder");
}

// A folder with `kids` subfolders of 1000 + i bytes each (a file in each)
// and `own` bytes of its own.
Result wide(int kids, int64_t own) {
  Tree t("/w");
  // Added smallest first, the reverse of the order the rows are shown in, so a missing sort would
  // be noticed.
  for (int i = 0; i < kids; ++i) t.add("d" + std::to_string(i), 1000 + i);
  if (own > 0) t.add("", own, 4);
  Result r = std::move(t.r);
  r.Root->finish();
  return r;
}

// A folder shows at most 1,000 subfolders; the rest fold into one "more" row at the end. The row
// for its own files is placed among the folders by size and does not count towards the 1,000, so
// there can be 1,002 rows.
TEST(AppViews, ChildrenRows) {
  struct row {
    std::string kind;
    int64_t size;
  };
  struct tc {
    const char* name;
    int kids;
    int64_t own;
    size_t rows;
    std::vector<std::pair<size_t, row>> at;  // row index → kind and size
  };
  // With 1,001 folders the sizes run from 1000 to 2000. Shown largest first, row 0 has 2000 and
  // row 999 has 1001, which leaves the one of 1000 for the "more" row. In the case of equal sizes
  // the folders have 1002, 1001 and 1000 bytes and the own files 1001: the folder wins the tie, so
  // the files stand in row 2.
  const std::vector<tc> cases = {
      {"exactly 1,000 children: no more row", 1000, 0, 1000, {{999, {"folder", 1000}}}},
      {"1,001 children: the smallest folds into more", 1001, 0, 1001, {{1000, {"more", 1000}}, {999, {"folder", 1001}}}},
      {"own files larger than any folder come first", 3, 5000, 4, {{0, {"files", 5000}}, {1, {"folder", 1002}}}},
      {"own files smaller than every folder come last", 3, 10, 4, {{3, {"files", 10}}}},
      {"own files equal to a folder come after it", 3, 1001, 4, {{1, {"folder", 1001}}, {2, {"files", 1001}}}},
      {"own files smaller than all go before the more row", 1001, 10, 1002,
       {{1000, {"files", 10}}, {1001, {"more", 1000}}}},
      {"only files: one row", 0, 77, 1, {{0, {"files", 77}}}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    // A new App for each case, so that nothing carries over from the result before.
    fixture f;
    f.app->setResult(wide(c.kids, c.own));
    json rows = f.call("Children", "[0]");
    ASSERT_TRUE(rows.is_array());
    ASSERT_EQ(rows.size(), c.rows);
    for (const auto& [i, want] : c.at) {
      EXPECT_EQ(rows[i]["Kind"], want.kind) << i;
      EXPECT_EQ(rows[i]["Size"], want.size) << i;
      // Rows that are not folders cannot be opened: they have no ID of their own and no children,
      // and they give the path of the folder they belong to.
      if (want.kind != "folder") {
        EXPECT_EQ(rows[i]["ID"], -1);
        EXPECT_EQ(rows[i]["Path"], "/w");
        EXPECT_EQ(rows[i]["HasKids"], false);
      }
    }
  }
  // The more row of 1,001 children: name, Dirs = the child's Dirs + 1.
  fixture f;
  f.app->setResult(wide(1001, 0));
  json more = f.call("Children", "[0]")[1000];
  EXPECT_EQ(more["Name"], "1 smaller folder");
  EXPECT_EQ(more["Files"], 1);
  // The test tree allocates one block on top of the size for a file, and the folded folder holds
  // one file.
  EXPECT_EQ(more["Alloc"], 1000 + Tree::kBlock);
  EXPECT_EQ(more["Dirs"], 1);
  // 2,500 children: the name counts the folded ones with a thousands comma.
  f.app->setResult(wide(2500, 0));
  // 2,500 less the 1,000 shown leaves 1,500. Row 1000 is the "more" row, as the rows count from 0.
  EXPECT_EQ(f.call("Children", "[0]")[1000]["Name"], "1,500 smaller folders");
}

// Kinds and names of a treemap node's kids, as "kind:name".
std::vector<std::string> kidsOf(const json& n) {
  std::vector<std::string> out;
  if (!n.contains("Kids")) return out;
  for (const json& k : n["Kids"]) out.push_back(k["Kind"].get<std::string>() + ":" + k["Name"].get<std::string>());
  return out;
}

// The arguments are the folder's ID, the number of levels and whether sizes on disk are used.
// Children fold into one "other" box for two reasons: being under a share of the total, or coming
// after the first 60. Each block tests one side on its own tree.
TEST(AppTreemap, BoxesAndFolding) {
  {
    SCOPED_TRACE("61 children above the threshold");
    Tree t("/m");
    // Sizes go from 1,000,000 to 1,060,000 and add up to 62,830,000. The threshold of 0.15% is
    // about 94,000, which they all pass, so the folding seen below comes from the limit on the
    // number of boxes alone.
    for (int i = 0; i < 61; ++i) t.add("d" + std::to_string(100 + i), (1000 + i) * 1000);
    t.r.Root->finish();
    fixture f;
    f.app->setResult(std::move(t.r));
    json top = f.call("Treemap", "[0,3,false]");
    EXPECT_EQ(top["ParentID"], -1);
    // 60 folders and the "other" box, which here holds a single child.
    ASSERT_EQ(top["Kids"].size(), 61u);
    EXPECT_EQ(top["Kids"][59]["Kind"], "folder");
    EXPECT_EQ(top["Kids"][60]["Kind"], "other");
    EXPECT_EQ(top["Kids"][60]["Name"], "1 smaller item");
    EXPECT_EQ(top["Kids"][60]["Size"], 1000 * 1000);  // the smallest child
    EXPECT_EQ(top["Kids"][60]["ID"], -1);
    EXPECT_EQ(top["Kids"][60]["Path"], "/m");
    // The largest folder has no subfolders, so its one box inside is for its own files.
    EXPECT_EQ(kidsOf(top["Kids"][0]), (std::vector<std::string>{"files:Files in this folder"}));
    EXPECT_EQ(top["Kids"][0]["ParentID"], 0);
    EXPECT_EQ(f.call("Treemap", "[1,3,false]")["ParentID"], 0);
  }
  {
    SCOPED_TRACE("children all below the threshold, own files too");
    Tree t("/m");
    t.add("big", 0);  // made first; its kids below decide its size
    // 50 bytes together against a total of about 100,000,000, where the threshold is near 150,000:
    // not one of the five can have a box.
    for (int i = 0; i < 5; ++i) t.add("big/k" + std::to_string(i), 10);
    // The second add for the same path gives the folder its own 100,000,000 bytes; it does not
    // make another folder.
    t.add("big", 100'000'000);
    t.add("", 1);  // the root's own files: one byte, below the threshold
    t.add("empty", 0);
    t.r.Root->finish();
    fixture f;
    f.app->setResult(std::move(t.r));
    json top = f.call("Treemap", "[0,3,false]");
    // The empty folder makes no box; the root's byte folds into "other"
    // since the root already has a kid.
    EXPECT_EQ(kidsOf(top), (std::vector<std::string>{"folder:big", "other:1 smaller item"}));
    const json& big = top["Kids"][0];
    // The folder's own files are large enough for a box, and the five subfolders share one, with
    // their sizes and file counts added: 5 times 10 bytes and 5 files.
    EXPECT_EQ(kidsOf(big), (std::vector<std::string>{"files:Files in this folder", "other:5 smaller items"}));
    EXPECT_EQ(big["Kids"][1]["Size"], 50);
    EXPECT_EQ(big["Kids"][1]["Files"], 5);
  }
  {
    SCOPED_TRACE("by size on disk: different folding, same order");
    Tree t("/m");
    // By size the total is 1,001,000 and the threshold about 1,500, so b with its 1,000 folds. On
    // disk the total is 1,029,192 and the threshold about 1,544, which b passes with 5,096.
    t.add("a", 1'000'000);  // Alloc = size + 4096
    t.add("b", 1'000);      // Alloc 5096: above 0.15% of the Alloc total only
    t.add("c", 0, 0);
    t.r.Root->finish();
    // Set after finish(), which has already added up the totals. For this reason the folder's own
    // number, its total and the root's total are each changed by hand; leaving one out would make
    // the shares wrong.
    t.r.Root->Children[2]->OwnAlloc = 20'000;  // a file with no content but allocated blocks
    t.r.Root->Children[2]->Alloc = 20'000;
    t.r.Root->Alloc += 20'000;
    fixture f;
    f.app->setResult(std::move(t.r));
    EXPECT_EQ(kidsOf(f.call("Treemap", "[0,1,false]")), (std::vector<std::string>{"folder:a", "other:1 smaller item"}));
    // c takes up more disk than b but still comes after it: the flag changes the sizes of the
    // boxes and what folds, not the order of the children. By plain size c has 0 bytes and gets no
    // box.
    EXPECT_EQ(kidsOf(f.call("Treemap", "[0,1,true]")), (std::vector<std::string>{"folder:a", "folder:b", "folder:c"}));
  }
  {
    SCOPED_TRACE("depth");
    Tree t("/m");
    // One add makes the whole chain, with the IDs 1 to 4 below the root.
    t.add("l1/l2/l3/l4", MiB);
    t.r.Root->finish();
    fixture f;
    f.app->setResult(std::move(t.r));
    json top = f.call("Treemap", "[0,3,false]");
    // Depth 3 shows l1, l2 and l3. The last one is drawn without the "Kids" field, although l4
    // lies inside it.
    const json& l3 = top["Kids"][0]["Kids"][0]["Kids"][0];
    EXPECT_EQ(l3["Name"], "l3");
    EXPECT_FALSE(l3.contains("Kids"));
    EXPECT_FALSE(f.call("Treemap", "[0,0,false]").contains("Kids"));
    // A negative depth counts as 0: the folder's own box, with nothing in it.
    EXPECT_FALSE(f.call("Treemap", "[0,-5,false]").contains("Kids"));
    EXPECT_EQ(f.call("Treemap", "[3,3,false]")["ParentID"], 2);
    // A huge depth is capped, not followed down a very deep tree.
    EXPECT_EQ(f.call("Treemap", "[0,1000000000,false]")["Kids"][0]["Kids"][0]["Kids"][0]["Kids"][0]["Name"], "l4");
    EXPECT_EQ(err(f.call("Treemap", "[5,3,false]")), "unknown folder");
    EXPECT_EQ(err(f.call("Treemap", "[-1,3,false]")), "unknown folder");
  }
}

TEST(AppViews, VeryDeepTreeNeedsNoRecursion) {
  // 100,000 nested folders: numbering, rows and boxes must not recurse
  // through the depth of the tree.
  Result r;
  r.RootPath = "/deep";
  r.Root = r.nodes.make("/deep", nullptr, nullptr);
  Node* n = r.Root;
  for (int i = 0; i < 100'000; ++i) {
    // Nodes are made directly, since a path 100,000 levels long would be slow and pointless to
    // split. The node made in round i gets the ID i + 1, so the deepest one is 100000.
    Node* c = r.nodes.make("d", n, nullptr);
    n->Children.push_back(c);
    n = c;
  }
  // The one file sits at the very bottom, so each folder above it has the same 5 bytes. A level is
  // thus its parent's whole size, and no box is folded away before the depth limit is reached.
  n->OwnSize = 5;
  n->OwnFiles = 1;
  r.Root->finish();
  fixture f;
  f.app->setResult(std::move(r));
  // The last folder that has a subfolder; the one below it has just the row for its file.
  EXPECT_EQ(f.call("Children", "[99999]")[0]["ID"], 100000);
  EXPECT_EQ(f.call("Children", "[100000]")[0]["Kind"], "files");
  json top = f.call("Treemap", "[0,2147483647,false]");
  int levels = 0;
  // Walks down with a pointer, which can be moved to the next level without copying what is below
  // it.
  for (const json* b = &top; b->contains("Kids"); b = &(*b)["Kids"][0]) ++levels;
  // The request was for the largest 32-bit number of levels, so the count shows that the cap was
  // applied.
  EXPECT_EQ(levels, kMapMaxDepth);
  EXPECT_EQ(f.call("Treemap", "[100000,3,false]")["ParentID"], 99999);
}

TEST(AppViews, SummaryFields) {
  fixture f;
  Result r = smallTree();
  // Started at 23:59:30 local time, 45.0009 s long: finished the next day.
  r.Started = localTime(2025, 3, 31, 23, 59, 30);
  // 45,000.999999 milliseconds: the fraction is dropped, not rounded, so 45000 is expected and not
  // 45001.
  r.Elapsed = std::chrono::nanoseconds(45'000'999'999);
  r.Owners.push_back({"ann", "1000", 1, 2, 3});
  auto d = std::make_shared<DupResult>();
  // No group is added, so the figure can only have been taken from the field and not worked out
  // from the groups.
  d->Wasted = 1234;
  r.Dupes = d;
  r.Errors.push_back({"/data/x", "access denied"});
  // More than the one error in the list: the count stands for itself, so the page can tell that
  // there were more errors than it is shown.
  r.ErrorCount = 7;
  f.app->setResult(std::move(r));
  json s = f.call("Summary");
  // 23:59:30 plus 45 seconds is 00:00:15 on the next day, which is also the next month.
  EXPECT_EQ(s["Finished"], "1 Apr 2025 00:00");
  EXPECT_EQ(s["ElapsedMs"], 45000);
  EXPECT_EQ(s["HasOwners"], true);
  EXPECT_EQ(s["HasDupes"], true);
  EXPECT_EQ(s["DupWasted"], 1234);
  EXPECT_EQ(s["ErrorCount"], 7);
  EXPECT_EQ(s["Errors"][0]["Err"], "access denied");
  EXPECT_EQ(s["Root"]["ID"], 0);
  // 2 files of the root's own, 3 in a1, 1 in a2 and 1 in s1.
  EXPECT_EQ(s["Root"]["Files"], 7);
}

TEST(AppViews, DuplicatesAreCappedWithTheirTotals) {
  fixture f;
  Result r = smallTree();
  auto d = std::make_shared<DupResult>();
  // The sizes fall from 2500 to 1, so the group at index i has the size 2500 - i. The last one
  // kept, at index 1999, has 501.
  for (int i = 0; i < 2500; ++i) d->Groups.push_back({2500 - i, {"/data/a" + std::to_string(i), "/data/b"}});
  // Totals that match neither the full list nor the cut one. They must arrive unchanged, so that
  // the page shows the figures of the whole search and not of the 2,000 groups it was sent.
  d->Wasted = 99;
  d->Files = 5000;
  d->Checked = 6000;
  d->Skipped = 3;
  r.Dupes = d;
  f.app->setResult(std::move(r));
  json j = f.call("Duplicates");
  ASSERT_EQ(j["Groups"].size(), 2000u);
  EXPECT_EQ(j["Groups"][1999]["Size"], 501);
  EXPECT_EQ(j["Wasted"], 99);
  EXPECT_EQ(j["Files"], 5000);
  EXPECT_EQ(j["Checked"], 6000);
  EXPECT_EQ(j["Skipped"], 3);
}

// Follows a comparison through its life: switched on, seen in the rows and in the summary,
// switched off by a bad name and by an empty one, and at last the saved scans deleted.
TEST(AppCompare, SavedScanFillsTheRows) {
  fixture f;
  // The earlier scan: big was 1 MiB, small was recorded too (1 MiB).
  Tree old("/data");
  old.add("big/a1", MiB);
  old.add("small", MiB);
  old.r.Root->finish();
  // Written straight into the folder that the fixture gave the App as its store, so the App finds
  // it as a scan of its own. Both trees are rooted at /data, the folder the App's current result
  // is for.
  auto id = saveSnapshot(f.store.path("scans"), old.r);
  ASSERT_TRUE(id) << id.error().msg;

  f.app->setResult(smallTree());
  // Building the argument list as JSON takes care of the quoting.
  json info = f.call("Compare", json::array({*id}).dump());
  EXPECT_EQ(info["ID"], *id);
  EXPECT_EQ(info["Size"], 2 * MiB);
  EXPECT_EQ(info["Files"], 2);

  json rows = f.call("Children", "[0]");
  EXPECT_EQ(rows[0]["HasPrev"], true);  // big
  EXPECT_EQ(rows[0]["PrevSize"], MiB);
  // The earlier scan had one file in big, so one block is added to its size.
  EXPECT_EQ(rows[0]["PrevAlloc"], MiB + Tree::kBlock);
  EXPECT_EQ(rows[1]["HasPrev"], false);  // the files row never compares
  EXPECT_EQ(rows[2]["HasPrev"], true);  // small
  EXPECT_EQ(f.call("Children", "[1]")[1]["HasPrev"], false);  // a2 is new
  // The root is compared too: 1 MiB of big and 1 MiB of small.
  EXPECT_EQ(f.call("Summary")["Root"]["PrevSize"], 2 * MiB);

  // A refused name turns an active comparison off.
  for (const char* bad : {"../x.json.gz", "a/b.json.gz", "C:x.json.gz", "x.json", "..\\\\x.json.gz"}) {
    // Switched on again for each name. Without this the check after the refusal would pass from
    // the second name on, whatever the refusal did.
    EXPECT_TRUE(f.call("Compare", json::array({*id}).dump()).is_object());
    // The names hold a parent step, a slash, a drive prefix or a backslash, or lack the .json.gz
    // ending. They get one common message, which does not repeat the name.
    EXPECT_EQ(err(f.call("Compare", json::array({bad}).dump())), "bad saved scan name") << bad;
    EXPECT_EQ(f.call("Children", "[0]")[0]["HasPrev"], false) << bad;
  }
  // A missing file is reported; an empty ID turns the comparison off.
  EXPECT_NE(err(f.call("Compare", R"(["20000101-000000.json.gz"])")), "");
  // The comparison has to be active here, or the empty ID below would have nothing to turn off.
  f.call("Compare", json::array({*id}).dump());
  EXPECT_EQ(f.raw("Compare", R"([""])"), "null");
  EXPECT_EQ(f.call("Children", "[0]")[0]["HasPrev"], false);

  // The listing shows the saved scan; forgetting empties it.
  EXPECT_EQ(f.call("Snapshots").size(), 1u);
  EXPECT_EQ(f.raw("ForgetScans"), "null");
  EXPECT_EQ(f.raw("Snapshots"), "null");
  // The folder itself is gone, not just emptied.
  EXPECT_FALSE(stdfs::exists(f.store.path("scans")));
}

// The fake shell and the fake desktop record what they are asked, so each action is checked twice:
// by the answer the page gets and by what arrived on the other side.
TEST(AppDesktop, ActionsGoThroughTheShellAndTheDesktop) {
  fixture f;
  f.app->setStartPath("/home/ann");
  EXPECT_EQ(f.call("Info")["StartPath"], "/home/ann");
  EXPECT_EQ(f.call("Info")["StartPath"], "");  // handed out once

  EXPECT_EQ(f.call("Drives")[1]["Label"], "STICK");

  f.shell.folderAnswer = std::string("/picked");
  EXPECT_EQ(f.call("PickFolder"), "/picked");
  EXPECT_EQ(f.shell.pickTitle, "Choose a folder to scan");
  // An empty text is how the shell reports that the user closed the dialog, and it reaches the
  // page as an empty path.
  f.shell.folderAnswer = std::string();
  EXPECT_EQ(f.call("PickFolder"), "");  // cancelled: no error

  EXPECT_EQ(f.raw("CopyText", R"(["/data/x"])"), "null");
  EXPECT_EQ(f.shell.copied, "/data/x");
  f.shell.copyAnswer = std::unexpected(Error("the clipboard is not available"));
  EXPECT_EQ(err(f.call("CopyText", R"(["y"])")), "the clipboard is not available");

  // The strings are raw in C++, so the escapes are those of JSON: once parsed, the paths hold a
  // real quote, line feed or carriage return.
  for (const char* bad : {R"(["/a\"b", true])", R"(["/a\nb", false])", R"(["/a\rb", true])"}) {
    EXPECT_EQ(err(f.call("OpenInExplorer", bad)), "unusual path") << bad;
  }
  // The refusal comes before the desktop is asked, so the log is still empty after three calls.
  EXPECT_TRUE(f.desk.opened.empty());
  EXPECT_EQ(f.raw("OpenInExplorer", R"(["/data/a b", true])"), "null");
  ASSERT_EQ(f.desk.opened.size(), 1u);
  // A space is an ordinary character and is passed on without quoting, along with the wish to
  // select the item.
  EXPECT_EQ(f.desk.opened[0], (std::pair<std::string, bool>{"/data/a b", true}));

  EXPECT_EQ(f.raw("OpenWebsite"), "null");
  EXPECT_EQ(f.shell.url, std::string(kWebsite));

  f.desk.relaunchAnswer = std::unexpected(Error(std::string(kNoPermission)));
  EXPECT_EQ(err(f.call("RestartAsAdmin")), kNoPermission);
  // Quitting after a failed restart would leave the user without a program, so the App keeps
  // running until the new one has been started.
  EXPECT_EQ(f.shell.quits, 0);
  f.desk.relaunchAnswer = {};
  EXPECT_EQ(f.raw("RestartAsAdmin"), "null");
  EXPECT_EQ(f.shell.quits, 1);
}

TEST(AppDesktop, DropsNameTheFolderToScan) {
  fixture f;
  kstest::TempDir d;
  const std::string file = d.path("notes.txt");
  // The unnamed stream is closed at the end of this line, so the file is complete on disk before
  // the drops are made.
  std::ofstream(file) << "x";
  struct tc {
    std::vector<std::string> paths;
    std::string want;  // empty: no event
  };
  // The path is handed on as it was dropped, with its trailing slash. A path that cannot be
  // examined is passed on too and not swallowed, so that the user gets to see an event for it.
  const std::vector<tc> cases = {
      {{file}, d.root()},                      // a file: its folder
      {{d.root()}, d.root()},                  // a folder: itself
      {{d.root() + "/", file}, d.root() + "/"},  // several: the first only
      {{d.path("gone")}, d.path("gone")},      // cannot be examined: unchanged
      {{}, ""},                                  // nothing dropped: nothing happens
  };
  // The fake shell keeps its events over all the cases, so new ones are found by comparing the
  // count with the one before.
  size_t seen = 0;
  for (const tc& c : cases) {
    f.shell.drop(10, 20, c.paths);
    auto ev = f.shell.events();
    if (c.want.empty()) {
      EXPECT_EQ(ev.size(), seen);
      continue;
    }
    ASSERT_EQ(ev.size(), seen + 1);
    EXPECT_EQ(ev.back().name, "dropped");
    // The event's values are a JSON array with one entry even when several paths were dropped.
    EXPECT_EQ(json::parse(ev.back().values), json::array({c.want}));
    seen = ev.size();
  }
}

TEST(AppDesktop, ExportsThroughTheSaveDialog) {
  fixture f;
  kstest::TempDir out;
  Result r = smallTree();
  // Sets the date in the proposed file name, which is the day of the scan and not the day of the
  // export. Noon keeps it well away from a change of date.
  r.Started = localTime(2026, 12, 14, 12, 0, 0);
  f.app->setResult(std::move(r));

  // The fake shell has no answer set yet, which counts as closing the dialog: an empty path comes
  // back and no error, but the proposal has been recorded and can be checked below.
  EXPECT_EQ(f.call("ExportCSV", R"(["folders"])"), "");  // cancelled
  EXPECT_EQ(f.shell.saveName, "Kestrune Scan - data - folders - 2026-12-14.csv");
  EXPECT_EQ(f.shell.saveTitle, "Save folders as CSV");
  EXPECT_EQ(f.shell.saveFilter.Name, "CSV (*.csv)");
  EXPECT_EQ(f.shell.saveFilter.Pattern, "*.csv");

  const std::string csv = out.path("t.csv");
  f.shell.saveAnswer = csv;
  EXPECT_EQ(f.call("ExportCSV", R"(["types"])"), csv);
  EXPECT_TRUE(stdfs::file_size(csv) > 0);
  // An unknown table is an error even though the dialog would have given a valid path.
  EXPECT_NE(err(f.call("ExportCSV", R"(["nonsense"])")), "");

  const std::string html = out.path("r.html");
  f.shell.saveAnswer = html;
  EXPECT_EQ(f.call("ExportHTML"), html);
  EXPECT_EQ(f.shell.saveName, "Kestrune Scan - data - report - 2026-12-14.html");
  EXPECT_EQ(f.shell.saveTitle, "Save report");
  EXPECT_EQ(f.shell.saveFilter.Name, "Web page (*.html)");
  EXPECT_TRUE(stdfs::file_size(html) > 0);

  // The dialog answers with a path whose folder does not exist, so the failure comes from writing
  // the file and must still reach the page.
  f.shell.saveAnswer = out.path("no/such/folder/r.html");
  EXPECT_NE(err(f.call("ExportHTML")), "");
  // A dialog that fails is not the same as one that was closed: the first gives an error, the
  // second an empty path.
  f.shell.saveAnswer = std::unexpected(Error("the dialog failed"));
  EXPECT_EQ(err(f.call("ExportHTML")), "the dialog failed");
}

// Goes through the bridge with wrong names, counts, types, sizes and broken JSON. The exact
// message is compared, since it has to name the argument at fault.
TEST(AppBridge, HostileCallsFailClearlyAndChangeNothing) {
  fixture f;
  f.app->setResult(smallTree());
  // One character over the limit for a single text, but still within the limit for the whole
  // argument list, so the check on the argument is the one that answers.
  const std::string huge = json::array({std::string(kMaxArgText + 1, 'x')}).dump();
  struct tc {
    std::string method;
    std::string args;
    std::string want;
  };
  // An unknown method name is cut to 64 characters before it is quoted, so a long one cannot flood
  // the message. Numbers such as 1e300 or 18446744073709551615 are whole but fit no folder: they
  // must end as "unknown folder" and not wrap round to a valid ID. The text of spaces over the
  // length limit is reported as too long, so its length is checked before it is parsed.
  const std::vector<tc> cases = {
      {"Nope", "[]", R"(unknown method "Nope")"},
      {"", "[]", R"(unknown method "")"},
      {std::string(100, 'A') + "\n", "[]", "unknown method \"" + std::string(64, 'A') + "\""},
      {"summary", "[]", R"(unknown method "summary")"},
      {"Summary", "[1]", "Summary takes 0 arguments, not 1"},
      {"Children", "[]", "Children takes 1 argument, not 0"},
      {"Treemap", "[0,3]", "Treemap takes 3 arguments, not 2"},
      {"Children", R"(["1"])", "argument 1 of Children must be a whole number"},
      {"Children", "[1.5]", "argument 1 of Children must be a whole number"},
      {"Children", "[true]", "argument 1 of Children must be a whole number"},
      {"Children", "[null]", "argument 1 of Children must be a whole number"},
      {"Children", "[1e300]", "unknown folder"},
      {"Children", "[-1e300]", "unknown folder"},
      {"Children", "[18446744073709551615]", "unknown folder"},
      {"Children", "[-9223372036854775808]", "unknown folder"},
      {"Treemap", "[0,3,1]", "argument 3 of Treemap must be true or false"},
      {"Treemap", "[0,\"3\",false]", "argument 2 of Treemap must be a whole number"},
      {"StartScan", "[1, {}]", "argument 1 of StartScan must be text"},
      {"StartScan", R"(["/x", []])", "argument 2 of StartScan must be a scan choice object"},
      {"StartScan", R"(["/x", {"Dupes": 1}])", "argument 2 of StartScan: Dupes must be true or false"},
      {"StartScan", R"(["/x", {"Exclude": "*.iso"}])",
       "argument 2 of StartScan: Exclude must be a list of at most 256 texts of at most 4096 bytes"},
      {"StartScan", R"(["/x", {"Exclude": ["a", 1]}])",
       "argument 2 of StartScan: Exclude must be a list of at most 256 texts of at most 4096 bytes"},
      {"StartScan", "[\"/x\", {\"Exclude\": [\"" + std::string(4097, 'a') + "\"]}]",
       "argument 2 of StartScan: Exclude must be a list of at most 256 texts of at most 4096 bytes"},
      {"StartScan", R"(["/x", {"Exclude": ["*.iso", "a/../b"]}])",
       "bad exclusion pattern \"a/../b\": \"..\" cannot stand in a pattern"},
      {"CopyText", huge, "argument 1 of CopyText is too long (32769 bytes; at most 32768)"},
      {"Compare", "[{}]", "argument 1 of Compare must be text"},
      {"Summary", "{}", "the arguments of Summary are not a JSON array"},
      {"Summary", "[", "the arguments of Summary are not a JSON array"},
      {"Summary", "[]x", "the arguments of Summary are not a JSON array"},
      {"Summary", std::string(kMaxArgsJSON + 1, ' '), "the arguments of Summary are too long"},
  };
  for (const tc& c : cases) {
    auto r = callMethod(*f.app, c.method, c.args);
    // The arguments are cut for the output, since some cases carry tens of thousands of
    // characters.
    ASSERT_FALSE(r) << c.method << " " << c.args.substr(0, 40);
    EXPECT_EQ(r.error().msg, c.want) << c.args.substr(0, 40);
  }
  // Nothing changed: no scan started, the clipboard untouched, same result.
  EXPECT_TRUE(f.shell.events().empty());
  EXPECT_EQ(f.shell.copied, "");
  // Seven files are still those of smallTree(), so the refused scans did not replace the result.
  EXPECT_EQ(f.call("Summary")["Root"]["Files"], 7);
  // An integral double is a whole number (the page's numbers are doubles).
  EXPECT_EQ(f.call("Children", "[1.0]")[0]["Name"], "a1");
  // Empty argument text means the same as an empty array.
  EXPECT_EQ(f.raw("Summary", ""), f.raw("Summary", "[]"));
}

// Five arguments are more than a method takes, so the answer is about their number. This shows
// that the name is known without running the method, whose effects would otherwise pile up. A
// method that took five would need a longer list here.
TEST(AppBridge, EveryMethodIsReachable) {
  fixture f;
  for (std::string_view m : bridgeMethods()) {
    auto r = callMethod(*f.app, m, "[1,2,3,4,5]");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().msg.starts_with(std::string(m) + " takes ")) << r.error().msg;
  }
}

using tzGuard = kstest::ScopedZone;

// The page relies on these documents: field names, order, nulls, numbers.
TEST(AppBridge, ExpectedDocumentsOnLinux) {
  // The documents hold slashes and the platform's name, so other path styles are skipped and not
  // compared.
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "the documents name Linux and hold POSIX paths";
  // The finishing time is written in local time, so the zone has to be fixed for the text to be
  // comparable. Where it cannot be set, the test is skipped.
  tzGuard tz("UTC");
  if (!tz.applies()) GTEST_SKIP() << tzGuard::kFixed;
  fixture f;
  // The IDs in the documents follow from this tree: /data 0, docs 1, old 2, pics 3. Sizes on disk
  // are the size plus 4096 for each file, which for the root is 3300 + 4 * 4096 = 19684.
  Tree t("/data");
  t.add("", 300, 1);
  t.add("docs", 2000, 2);
  // No bytes and no files: its list of children is the null expected for ID 2.
  t.add("docs/old", 0, 0);
  t.add("pics", 1000, 1);
  Result& r = t.r;
  // Set before finish(), which carries the newest time upwards: the summary expects the same value
  // for the root.
  r.Root->Children[0]->Newest = 1741183629;  // docs
  // A folder can be marked as skipped and still have sizes. It also has "HasKids" set without a
  // subfolder, since its own files make a row.
  r.Root->Children[1]->Skipped = "access denied";
  r.Root->finish();
  r.FileSystem = "ext4";
  r.HardLinkCheck = true;
  r.Started = std::chrono::system_clock::from_time_t(1741183629);  // 2025-03-05 14:07:09 UTC
  // 14:07:09 plus 1.5 seconds stays within the minute, so the summary shows 14:07.
  r.Elapsed = std::chrono::milliseconds(1500);
  r.Top = {{"/data/docs/a.pdf", 1500, 4096, 1741183629}};
  r.Categories = {{"Documents", 2, 2000, 8192, 1500}};
  r.Exts = {{".pdf", "Documents", 2, 2000, 8192, 1500, {}}};
  for (int i = 0; i < kAgeBands; ++i) r.Age[i].Label = kAgeLabels[i];
  r.Age[0].Files = 4;
  // Copies the bands as they are at this point, so the four files have to be set before it.
  r.CatAge.push_back({"Documents", r.Age});
  r.Links = 1;
  r.Errors = {{"/data/pics", "access denied"}};
  r.ErrorCount = 1;
  // r refers to t.r and must not be used after this line.
  f.app->setResult(std::move(t.r));
  // Closes the save dialogs, so both exports answer with an empty path and leave no file behind.
  f.shell.saveAnswer = std::string();

  struct tc {
    const char* method;
    const char* args;
    const char* want;
  };
  // The calls share one App and run in this order. Those that act, such as the restart and the
  // forgetting of scans, reach only the fakes and the temporary store, so they do not disturb the
  // ones after them. Tables without data are null, not an empty list, and the page has to allow
  // for that.
  const std::vector<tc> cases = {
      {"Info", "[]", R"({"Version":"1.0.0","Elevated":false,"StartPath":"","Platform":"linux",)"
       R"("NativeDialogs":true,"CanReveal":true,"CanElevate":true,"DropsPaths":true})"},
      {"Summary", "[]",
       R"({"Root":{"ID":0,"Kind":"folder","Name":"/data","Path":"/data","Size":3300,"Alloc":19684,"Files":4,"Dirs":3,)"
       R"("Newest":1741183629,"Skipped":"","HasKids":true,"HasPrev":false,"PrevSize":0,"PrevAlloc":0},)"
       R"("RootPath":"/data","FileSystem":"ext4","HardLinkCheck":true,"FastScan":false,"Elevated":false,)"
       R"("Cancelled":false,"ElapsedMs":1500,"Finished":"5 Mar 2025 14:07","CloudOnly":{"Files":0,"Size":0},)"
       R"("HardLinks":{"Files":0,"Size":0},"Links":1,"ErrorCount":1,"Errors":[{"Path":"/data/pics","Err":"access denied"}],)"
       R"("HasOwners":false,"HasDupes":false,"DupWasted":0})"},
      {"Children", "[0]",
       R"([{"ID":1,"Kind":"folder","Name":"docs","Path":"/data/docs","Size":2000,"Alloc":10192,"Files":2,"Dirs":1,)"
       R"("Newest":1741183629,"Skipped":"","HasKids":true,"HasPrev":false,"PrevSize":0,"PrevAlloc":0},)"
       R"({"ID":3,"Kind":"folder","Name":"pics","Path":"/data/pics","Size":1000,"Alloc":5096,"Files":1,"Dirs":0,)"
       R"("Newest":0,"Skipped":"access denied","HasKids":true,"HasPrev":false,"PrevSize":0,"PrevAlloc":0},)"
       R"({"ID":-1,"Kind":"files","Name":"Files in this folder","Path":"/data","Size":300,"Alloc":4396,"Files":1,)"
       R"("Dirs":0,"Newest":0,"Skipped":"","HasKids":false,"HasPrev":false,"PrevSize":0,"PrevAlloc":0}])"},
      {"Children", "[2]", "null"},
      {"Treemap", "[0,1,false]",
       R"({"ID":0,"Kind":"folder","Name":"/data","Path":"/data","Size":3300,"Alloc":19684,"Files":4,"Kids":[)"
       R"({"ID":1,"Kind":"folder","Name":"docs","Path":"/data/docs","Size":2000,"Alloc":10192,"Files":2,"ParentID":0},)"
       R"({"ID":3,"Kind":"folder","Name":"pics","Path":"/data/pics","Size":1000,"Alloc":5096,"Files":1,"ParentID":0},)"
       R"({"ID":-1,"Kind":"files","Name":"Files in this folder","Path":"/data","Size":300,"Alloc":4396,"Files":1,"ParentID":0}],)"
       R"("ParentID":-1})"},
      {"TopFiles", "[]", R"([{"Path":"/data/docs/a.pdf","Size":1500,"Alloc":4096,"Modified":1741183629}])"},
      {"Categories", "[]", R"([{"Category":"Documents","Files":2,"Size":2000,"Alloc":8192,"Largest":1500}])"},
      {"Extensions", "[]", R"([{"Ext":".pdf","Category":"Documents","Files":2,"Size":2000,"Alloc":8192,"Largest":1500}])"},
      {"Age", "[]",
       R"([{"Label":"Under 30 days","Files":4,"Size":0,"Alloc":0},{"Label":"30 to 90 days","Files":0,"Size":0,"Alloc":0},)"
       R"({"Label":"90 days to 1 year","Files":0,"Size":0,"Alloc":0},{"Label":"1 to 5 years","Files":0,"Size":0,"Alloc":0},)"
       R"({"Label":"Over 5 years","Files":0,"Size":0,"Alloc":0}])"},
      {"Owners", "[]", "null"},
      {"Duplicates", "[]", "null"},
      {"Drives", "[]",
       R"([{"Path":"/","Label":"","Type":"Local","Total":104857600,"Free":41943040},)"
       R"({"Path":"/media/usb","Label":"STICK","Type":"Removable","Total":8388608,"Free":1}])"},
      {"PickFolder", "[]", R"("")"},
      {"CopyText", R"(["x"])", "null"},
      {"OpenInExplorer", R"(["/data",false])", "null"},
      {"OpenWebsite", "[]", "null"},
      {"RestartAsAdmin", "[]", "null"},
      {"Snapshots", "[]", "null"},
      {"Compare", R"([""])", "null"},
      {"ForgetScans", "[]", "null"},
      {"ExportCSV", R"(["folders"])", R"("")"},
      {"ExportHTML", "[]", R"("")"},
      {"CancelScan", "[]", "null"},
  };
  for (const tc& c : cases) EXPECT_EQ(f.raw(c.method, c.args), c.want) << c.method;
  // CatAge: one entry per category with its five bands.
  json ca = f.call("CatAge");
  ASSERT_EQ(ca.size(), 1u);
  EXPECT_EQ(ca[0]["Category"], "Documents");
  EXPECT_EQ(ca[0]["Age"].size(), 5u);
  EXPECT_EQ(ca[0]["Age"][0].dump(), R"({"Label":"Under 30 days","Files":4,"Size":0,"Alloc":0})");
  // Cleanup: a list of suggestions, or null when none apply.
  EXPECT_EQ(f.raw("Cleanup"), "null");
}

// The payload is an array with a single object, the form in which eventScript expects an event's
// values.
TEST(AppBridge, ProgressEventPayload) {
  Progress p;
  p.Files = 3;
  p.Dirs = 2;
  p.Bytes = 1 << 20;
  p.Errors = 1;
  p.Current = "/data/x";
  // The fraction is cut off and not rounded, so 1999 microseconds are sent as 1.
  p.Elapsed = std::chrono::microseconds(1999);  // just under 2 ms
  p.Live = {{"", 10, 1}, {"docs", 20, 2}};
  p.Phase = "duplicates";
  p.HashDone = 5;
  p.HashTotal = 9;
  EXPECT_EQ(progressJSON(p),
            R"([{"Files":3,"Dirs":2,"Bytes":1048576,"Errors":1,"Current":"/data/x","ElapsedMs":1,)"
            R"("Live":[{"Name":"","Size":10,"Files":1},{"Name":"docs","Size":20,"Files":2}],)"
            R"("Phase":"duplicates","HashDone":5,"HashTotal":9}])");
  // The live list can be cut to its largest entries.
  EXPECT_EQ(json::parse(progressJSON(p, 1))[0]["Live"].size(), 1u);
  // With no entries left the list is null, not an empty array.
  EXPECT_EQ(json::parse(progressJSON(p, 0))[0]["Live"], nullptr);
  // Names that are not UTF-8 still make valid JSON.
  EXPECT_EQ(jsonStrings({"a\xff" "b", "q\"<"}), R"(["a\ufffdb","q\"\u003c"])");
}

}  // namespace
}  // namespace ks
