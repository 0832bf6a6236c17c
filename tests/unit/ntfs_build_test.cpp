// Tree construction from hand-built record arrays: classification of
// folders (nesting, cycles, broken parents, links), hard links settled by
// the lower-cased path rule, cloud-only files, duplicate candidates,
// extension records joined by mergeParts, deep nesting and totals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "ntfs/build_tree.h"
#include "ntfs/record.h"
#include "scan/dupes.h"
#include "scan/stats.h"
#include "scan/exclude.h"
#include "scan/tally.h"
#include "scan/top_files.h"
#include "util/paths.h"

namespace ks {
namespace {

constexpr std::uint32_t kVolRoot = 5;
constexpr std::int64_t kMiB = 1 << 20;

// A record array with the volume's root folder (record 5) in use.
struct table {
  std::vector<mftRec> recs;

  // The root folder is its own parent, as on a real NTFS volume, so code that climbs parents has
  // to stop at it. The table needs at least six records, since at() throws for a number past its
  // end.
  explicit table(size_t n) : recs(n) { folder(kVolRoot, kVolRoot, "."); }

  // Sequence and parent sequence are both 1, so a reference holds by default; a test breaks one by
  // changing either number on the returned record. That reference stays good because recs is not
  // resized after construction.
  mftRec& put(std::uint32_t j, std::uint32_t parent, std::string name, bool dir) {
    mftRec& r = recs.at(j);
    r.used = true;
    r.dir = dir;
    r.seq = 1;
    r.parent = parent;
    r.pseq = 1;
    r.name = std::move(name);
    return r;
  }
  mftRec& folder(std::uint32_t j, std::uint32_t parent, std::string name) {
    return put(j, parent, std::move(name), true);
  }
  // A negative alloc stands for "same as size", which leaves 0 free to mean that nothing is on
  // disk, as the cloud tests need. The time is a raw FILETIME, in units of 100 ns since 1601.
  mftRec& file(std::uint32_t j, std::uint32_t parent, std::string name, std::int64_t size,
               std::int64_t alloc = -1, std::int64_t mtime = 0) {
    mftRec& r = put(j, parent, std::move(name), false);
    r.data = true;
    r.size = size;
    r.alloc = alloc < 0 ? size : alloc;
    r.mtime = mtime;
    return r;
  }
};

// The record number says which file the name belongs to; pseq has to match the parent folder's
// sequence, which put() sets to 1.
mftName extraName(std::uint32_t rec, std::uint32_t parent, std::string name, std::uint16_t pseq = 1) {
  return {rec, parent, pseq, std::move(name)};
}

// The scan's side of a build: root node, options and the tally, with the
// tally's figures under short names.
struct scanSide {
  // The members are initialised in the order they stand: root comes from arena, counts takes opts,
  // and t ties them together, so moving one above what it uses would break the set-up.
  NodeArena arena;
  Node* root = arena.make("/mnt/vol", nullptr, nullptr);
  // The limits are set here; Duplicates is switched on by the tests that need it, after
  // construction but before build().
  Options opts = [] {
    Options o;
    o.TopN = 10;
    o.DupMinSize = kMiB;
    return o;
  }();
  tally counts{opts, 1'700'000'000};
  std::atomic<std::int64_t>& files = counts.files;
  std::atomic<std::int64_t>& dirs = counts.dirs;
  std::atomic<std::int64_t>& bytes = counts.bytes;
  std::atomic<std::int64_t>& links = counts.links;
  std::atomic<std::int64_t>& cloudFiles = counts.cloudFiles;
  std::atomic<std::int64_t>& cloudSize = counts.cloudSize;
  std::atomic<std::int64_t>& hlFiles = counts.hlFiles;
  std::atomic<std::int64_t>& hlSize = counts.hlSize;
  topFiles& top = counts.top();
  const acc& merged = counts.stats();
  tableScan t{.stop = {}, .opts = opts, .root = root, .nodes = arena, .counts = counts};

  // A failed assertion here leaves only this helper: the calling test goes on with an unfinished
  // tree and no candidates. extra is taken by value, so a caller's list stays usable.
  void build(const table& tb, std::vector<mftName> extra = {}, std::uint32_t rootRec = kVolRoot) {
    auto built = buildFromMFT(t, tb.recs, std::move(extra), rootRec);
    ASSERT_TRUE(built) << built.error().msg;
    cands = counts.takeCands();
  }
  std::vector<dupCand> cands;  // the duplicate candidates, after build()
};

// Gives nullptr when no child has the name, but reads n without a check, so nested calls need the
// outer folder to exist.
const Node* child(const Node* n, std::string_view name) {
  for (const Node* c : n->Children)
    if (c->Name == name) return c;
  return nullptr;
}

// Keeps the order of Children, so a comparison with a list checks the sorting too.
std::vector<std::string> names(const Node* n) {
  std::vector<std::string> out;
  for (const Node* c : n->Children) out.push_back(c->Name);
  return out;
}

// Adds up the figures per file extension, a second route to the total that the tree's own sums can
// be held against.
std::int64_t extSize(const acc& a) {
  std::int64_t s = 0;
  for (const auto& [k, e] : a.ext) s += e.Size;
  return s;
}

std::int64_t extFiles(const acc& a) {
  std::int64_t s = 0;
  for (const auto& [k, e] : a.ext) s += e.Files;
  return s;
}

// ---- small rules -------------------------------------------------------

TEST(NtfsBuildRules, FiletimeToUnix) {
  // A FILETIME of 116'444'736'000'000'000 is the start of 1970, and 10'000'000 units make a
  // second: 133'000'000'000'000'000 less that start is 16'555'264'000'000'000, or 1'655'526'400
  // seconds. Zero and negative input give 0.
  const struct {
    std::int64_t ft, unix;
  } cases[] = {
      {0, 0},
      {-5, 0},
      {116'444'736'000'000'000, 0},
      {116'444'736'010'000'000, 1},
      {116'444'736'019'999'999, 1},  // whole seconds, rounded down
      {133'000'000'000'000'000, 1'655'526'400},
  };
  for (const auto& c : cases) EXPECT_EQ(filetimeToUnix(c.ft), c.unix) << c.ft;
}

TEST(NtfsBuildRules, LinksAndCloudOnly) {
  // A link needs both the reparse attribute and a tag with the name-surrogate bit 0x20000000,
  // which 0xA0000003 has and 0x80000017 lacks. A file is cloud-only by the offline or recall
  // attribute whatever its allocation; by its tag only if it has a size and nothing allocated, so
  // 4096 allocated bytes or size 0 rule it out.
  const struct {
    std::uint32_t attrs, tag;
    std::int64_t size, alloc;
    bool link, cloud;
  } cases[] = {
      {0, 0, 10, 16, false, false},
      {fileAttrReparsePoint, 0xA000000C, 10, 16, true, false},   // symbolic link
      {fileAttrReparsePoint, 0xA0000003, 0, 0, true, false},     // junction
      {0, 0xA000000C, 10, 16, false, false},                     // tag without the attribute
      {fileAttrReparsePoint, 0x80000017, 10, 16, false, false},  // WOF: not a name surrogate
      {fileAttrOffline, 0, 10, 16, false, true},
      {fileAttrRecallOnDataAccess, 0, 10, 16, false, true},
      {fileAttrReparsePoint, 0x9000101A, 10, 0, false, true},  // cloud placeholder
      {fileAttrReparsePoint, 0x9000F01A, 10, 0, false, true},  // bits 12-15 ignored
      {fileAttrReparsePoint, 0x9000101A, 10, 4096, false, false},
      {fileAttrReparsePoint, 0x9000101A, 0, 0, false, false},
      {fileAttrReparsePoint, 0x9000101B, 10, 0, false, false},
  };
  for (const auto& c : cases) {
    mftRec r;
    r.attrs = c.attrs;
    r.tag = c.tag;
    r.size = c.size;
    r.alloc = c.alloc;
    EXPECT_EQ(isLinkRecord(r), c.link) << std::hex << c.attrs << " " << c.tag;
    EXPECT_EQ(isCloudOnly(r), c.cloud) << std::hex << c.attrs << " " << c.tag;
  }
}

TEST(NtfsBuildRules, UsableNamesOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "a backslash is part of a name on Linux only";
  for (std::string_view ok : {"a", "a b", "...", ".x", "name\\with\\backslash", "\xC3\xA9t\xC3\xA9"})
    EXPECT_TRUE(usableName(ok)) << ok;
  // The length is given for "a\0b" because a view made from the bare literal would end at the zero
  // byte and test the usable name "a".
  for (std::string_view bad : {std::string_view{}, std::string_view{"."}, std::string_view{".."},
                               std::string_view{"a/b"}, std::string_view{"/"}, std::string_view{"a\0b", 3}})
    EXPECT_FALSE(usableName(bad)) << bad;
}

// ---- folders -------------------------------------------------------------

TEST(NtfsBuild, NestingSizesAndCountersOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  table tb(40);
  tb.folder(30, kVolRoot, "b");  // the child's record comes before its parent's
  tb.folder(20, 30, "a");
  tb.folder(21, 20, "deep");
  // The times are 5 and 2 seconds after 1970. The newer one lies deepest, so b can show 5 only if
  // times are passed up from its subfolders.
  tb.file(22, 21, "x.txt", 100, 104, 116'444'736'050'000'000);
  tb.file(23, 30, "y.jpg", 7, 8, 116'444'736'020'000'000);
  tb.file(24, kVolRoot, "top.bin", 3, 4096);
  scanSide s;
  s.build(tb);

  // Only folders become nodes; top.bin shows up in the root's own figures and not among its
  // children.
  ASSERT_EQ(names(s.root), std::vector<std::string>{"b"});
  const Node* b = child(s.root, "b");
  const Node* a = child(b, "a");
  ASSERT_NE(a, nullptr);
  const Node* deep = child(a, "deep");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->Path(), "/mnt/vol/b/a/deep");
  EXPECT_EQ(deep->Parent, a);
  // The group is the folder directly below the root that a node lies in, so b is its own group and
  // passes itself down to a and deep.
  EXPECT_EQ(b->group, b);
  EXPECT_EQ(a->group, b);
  EXPECT_EQ(deep->group, b);

  EXPECT_EQ(deep->OwnFiles, 1);
  EXPECT_EQ(deep->OwnSize, 100);
  EXPECT_EQ(deep->OwnAlloc, 104);
  EXPECT_EQ(deep->Newest, 5);
  EXPECT_EQ(b->OwnSize, 7);
  // The total joins the folder's own 7 bytes with the 100 two levels further down, while OwnSize
  // stays 7.
  EXPECT_EQ(b->Size, 107);
  EXPECT_EQ(b->Newest, 5);
  EXPECT_EQ(s.root->OwnFiles, 1);
  EXPECT_EQ(s.root->Size, 110);
  EXPECT_EQ(s.root->Alloc, 104 + 8 + 4096);
  EXPECT_EQ(s.root->Files, 3);
  EXPECT_EQ(s.root->Dirs, 3);

  EXPECT_EQ(s.files.load(), 3);
  EXPECT_EQ(s.dirs.load(), 4);  // the scanned folder counts itself
  EXPECT_EQ(s.bytes.load(), 110);
  EXPECT_EQ(extFiles(s.merged), 3);
  EXPECT_EQ(s.merged.ext.at(".jpg").Size, 7);

  // Sorted by size, largest first: 100, 7, 3.
  const auto top = s.top.sorted();
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].Path, "/mnt/vol/b/a/deep/x.txt");
  EXPECT_EQ(top[0].Modified, 5);
  EXPECT_EQ(top[2].Path, "/mnt/vol/top.bin");
}

TEST(NtfsBuild, FilesOnlyAttachToRoot) {
  table tb(30);
  tb.file(16, kVolRoot, "a", 1);
  tb.file(17, kVolRoot, "b", 2);
  scanSide s;
  s.build(tb);
  EXPECT_TRUE(s.root->Children.empty());
  EXPECT_EQ(s.root->OwnFiles, 2);
  EXPECT_EQ(s.root->Size, 3);
  EXPECT_EQ(s.dirs.load(), 1);
}

TEST(NtfsBuild, EmptyRoot) {
  table tb(16);
  scanSide s;
  s.build(tb);
  EXPECT_EQ(s.root->Size, 0);
  EXPECT_EQ(s.root->Files, 0);
  EXPECT_EQ(s.root->Dirs, 0);
  EXPECT_EQ(s.root->Newest, 0);
  EXPECT_EQ(s.files.load(), 0);
  EXPECT_EQ(s.dirs.load(), 1);
}

// The records below 16 belong to NTFS itself. Record 20 has an ordinary number but lies in folder
// 11, and goes uncounted along with it.
TEST(NtfsBuild, SystemRecordsAreNotCounted) {
  table tb(30);
  tb.file(0, kVolRoot, "$MFT", 1000);
  tb.file(8, kVolRoot, "$BadClus", 1000);
  tb.folder(11, kVolRoot, "$Extend");
  tb.file(20, 11, "inside-extend", 5);
  tb.file(21, kVolRoot, "user.txt", 1);
  scanSide s;
  s.build(tb);
  EXPECT_TRUE(s.root->Children.empty());
  EXPECT_EQ(s.root->Files, 1);
  EXPECT_EQ(s.root->Size, 1);
}

TEST(NtfsBuild, SubfolderScanLeavesSiblingsOut) {
  table tb(40);
  tb.folder(16, kVolRoot, "scanned");
  tb.folder(17, kVolRoot, "sibling");
  tb.folder(18, 16, "in");
  tb.folder(19, 17, "out");
  tb.file(20, 16, "a", 1);
  tb.file(21, 17, "b", 2);
  tb.file(22, kVolRoot, "c", 4);
  tb.file(23, 18, "d", 8);
  scanSide s;
  // Record 16 takes the place of s.root, so the folder "scanned" itself is not listed as a child.
  // Inside are files of 1 and 8 bytes, hence size 9, and the two folders counted are the root and
  // "in".
  s.build(tb, {}, 16);
  EXPECT_EQ(names(s.root), std::vector<std::string>{"in"});
  EXPECT_EQ(s.root->Size, 9);
  EXPECT_EQ(s.root->Files, 2);
  EXPECT_EQ(s.dirs.load(), 2);
}

TEST(NtfsBuild, ParentCyclesEndOutside) {
  table tb(40);
  tb.folder(20, 21, "ping");  // 20 -> 21 -> 20
  tb.folder(21, 20, "pong");
  tb.folder(22, 21, "below-cycle");
  tb.folder(23, 23, "self");
  tb.folder(24, 25, "x");  // a longer cycle: 24 -> 25 -> 26 -> 24
  tb.folder(25, 26, "y");
  tb.folder(26, 24, "z");
  // Files below a cycle are 10 bytes each against 1 for the good one, so a single file let through
  // shows in the total. Their folders never lead up to the root and so lie outside the scan, as
  // does a folder that is its own parent.
  tb.file(27, 22, "f", 10);
  tb.file(28, 23, "g", 10);
  tb.file(29, 26, "h", 10);
  tb.folder(30, kVolRoot, "fine");
  tb.file(31, 30, "i", 1);
  scanSide s;
  s.build(tb);
  EXPECT_EQ(names(s.root), std::vector<std::string>{"fine"});
  EXPECT_EQ(s.root->Files, 1);
  EXPECT_EQ(s.root->Size, 1);
  EXPECT_EQ(s.dirs.load(), 2);
}

TEST(NtfsBuild, BrokenParentReferences) {
  // Each case hangs folder 30 (holding one file and one subfolder with a
  // file) from a parent reference that does not hold.
  const struct {
    const char* what;
    std::uint32_t parent;
    std::uint16_t pseq;
    // Sets up the record that the reference points at, where the case needs one; it runs before
    // folder 30 is added.
    void (*prepare)(table&);
  } cases[] = {
      {"parent past the table", 1000, 1, [](table&) {}},
      {"parent number that no table holds", noParent, 1, [](table&) {}},
      {"parent not in use", 20, 1, [](table&) {}},
      {"parent is a file", 20, 1, [](table& t) { t.file(20, kVolRoot, "plain", 1); }},
      {"parent reused (sequence differs)", 20, 1,
       [](table& t) { t.folder(20, kVolRoot, "reused").seq = 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    table tb(40);
    c.prepare(tb);
    mftRec& r = tb.folder(30, c.parent, "orphan");
    // Matches the default sequence in each case; the reused folder fails because its own sequence
    // was raised to 2, which is how NTFS tells a new use of a record from the old one.
    r.pseq = c.pseq;
    tb.folder(31, 30, "orphan-child");
    tb.file(32, 30, "f", 100);
    tb.file(33, 31, "g", 100);
    scanSide s;
    s.build(tb);
    for (const Node* n : s.root->Children) EXPECT_NE(n->Name, "orphan");
    // The orphaned files hold 100 bytes each, so one of them counted by mistake goes well past
    // this bound.
    EXPECT_LE(s.root->Size, 1);  // only the "plain" file of one case
  }
}

TEST(NtfsBuild, FileWithBrokenParentIsSkipped) {
  table tb(40);
  tb.file(20, 1000, "far", 1);
  tb.file(21, noParent, "nowhere", 2);
  // The root's sequence is 1, so 9 makes this reference stale although the folder is in use. Sizes
  // are powers of two, so a wrong total tells which files were let in.
  tb.file(22, kVolRoot, "wrongseq", 4).pseq = 9;
  tb.file(23, kVolRoot, "kept", 8);
  scanSide s;
  s.build(tb);
  EXPECT_EQ(s.root->Files, 1);
  EXPECT_EQ(s.root->Size, 8);
}

TEST(NtfsBuild, UnusableNamesAreLeftOut) {
  table tb(40);
  // An unusable folder name takes what lies below it out as well: record 21 has a good name but no
  // path that could be shown.
  tb.folder(20, kVolRoot, "..");
  tb.file(21, 20, "under-dotdot", 1);
  tb.folder(22, kVolRoot, "a/b");
  tb.file(23, kVolRoot, ".", 2);
  tb.file(24, kVolRoot, "x/y", 4);
  tb.file(25, kVolRoot, "ok", 8);
  scanSide s;
  s.build(tb);
  EXPECT_TRUE(s.root->Children.empty());
  EXPECT_EQ(s.root->Files, 1);
  EXPECT_EQ(s.root->Size, 8);
}

TEST(NtfsBuild, ScannedFolderMustBeAnInUseFolder) {
  table tb(40);
  tb.file(20, kVolRoot, "file", 1);
  tb.folder(21, kVolRoot, "free").used = false;
  // In turn: a file, a record set free, one never used, the first number past a table of 40, and
  // the largest 32-bit number. The last two would read outside the array without a range check.
  for (std::uint32_t rootRec : {20u, 21u, 22u, 40u, 0xFFFFFFFFu}) {
    scanSide s;
    // Called directly, because the build() helper asserts success.
    auto built = buildFromMFT(s.t, tb.recs, {}, rootRec);
    ASSERT_FALSE(built) << rootRec;
    EXPECT_EQ(built.error().msg, "scanned folder not found in the file table");
    EXPECT_EQ(extFiles(s.merged), 0);  // nothing touched
    EXPECT_EQ(s.files.load() + s.dirs.load() + s.bytes.load(), 0);
    // Only the root made with scanSide is in the arena, so the check of the scanned folder comes
    // before any node is made.
    EXPECT_EQ(s.arena.size(), 1u);
  }
}

// ---- links ---------------------------------------------------------------

TEST(NtfsBuild, FolderLinkIsSkippedAndCounted) {
  table tb(40);
  mftRec& j = tb.folder(20, kVolRoot, "junction");
  // The attribute and the tag together make this folder a link; either one alone would leave it an
  // ordinary folder that is entered.
  j.attrs = fileAttrReparsePoint;
  j.tag = 0xA0000003;
  tb.folder(21, 20, "behind");
  tb.file(22, 20, "f", 100);
  tb.file(23, 21, "g", 100);
  tb.folder(24, 21, "further");
  scanSide s;
  s.build(tb);
  ASSERT_EQ(names(s.root), std::vector<std::string>{"junction"});
  const Node* n = s.root->Children[0];
  // The link stays in the tree as a node with a reason and no content. It still counts as a
  // folder, so Dirs is 1 and the running count 2 with the root, but folders 21 and 24 behind it
  // add nothing.
  EXPECT_EQ(n->Skipped, "link");
  EXPECT_TRUE(n->Children.empty());
  EXPECT_EQ(s.links.load(), 1);
  EXPECT_EQ(s.root->Size, 0);
  EXPECT_EQ(s.root->Dirs, 1);
  EXPECT_EQ(s.dirs.load(), 2);
}

TEST(NtfsBuild, FileLinkCountsEachNameInside) {
  table tb(40);
  tb.folder(20, kVolRoot, "a");
  tb.folder(21, kVolRoot, "outside-scan");
  mftRec& l = tb.file(22, 20, "link1", 0);
  l.attrs = fileAttrReparsePoint;
  l.tag = 0xA000000C;
  scanSide s;
  // Record 20 is the scanned folder, so a name counts only if its parent lies at or below it.
  s.build(tb, {extraName(22, kVolRoot, "link2"), extraName(22, 21, "elsewhere")}, 20);
  // Scanning "a": link1 is inside; link2 (in the volume root) and elsewhere are not.
  EXPECT_EQ(s.links.load(), 1);
  EXPECT_EQ(s.root->Files, 0);

  scanSide whole;
  whole.build(tb, {extraName(22, kVolRoot, "link2")});
  // Two names of one link give two links, but no file and no extra hard link: names of links do
  // not enter the hard-link count.
  EXPECT_EQ(whole.links.load(), 2);
  EXPECT_EQ(whole.root->Files, 0);
  EXPECT_EQ(whole.hlFiles.load(), 0);
}

// Links made through ntfs-3g are files on the disk: each name inside counts
// as a link, and a name whose target the volume says is a folder is also a
// folder child that is not entered, as the walk shows them.
TEST(NtfsBuild, LinksMadeThroughNtfs3gOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "links made through ntfs-3g, with POSIX paths";
  table tb(40);
  tb.folder(20, kVolRoot, "a");
  tb.file(21, 20, "to-file", 40).intxLink = true;
  tb.file(22, kVolRoot, "to-folder", 30).intxLink = true;
  tb.file(23, 20, "plain", 7);
  // Keeps each path the build asks about, to show that it asks once for each name of such a link
  // and not for the ordinary file "plain".
  std::vector<std::string> asked;
  const linkTest toFolder = [&](const std::string& path) {
    asked.push_back(path);
    return path.ends_with("/to-folder") || path.ends_with("/second-name");
  };
  scanSide s;
  ASSERT_TRUE(buildFromMFT(s.t, tb.recs, {extraName(22, 20, "second-name")}, kVolRoot, toFolder));
  // The order of the questions is not part of the rule, so it is taken out before comparing.
  std::ranges::sort(asked);
  EXPECT_EQ(asked, (std::vector<std::string>{"/mnt/vol/a/second-name", "/mnt/vol/a/to-file", "/mnt/vol/to-folder"}));
  EXPECT_EQ(s.links.load(), 3);
  EXPECT_EQ(s.root->Files, 1);  // only "plain"
  // The links' own 40 and 30 bytes are left out, along with their names in the file count.
  EXPECT_EQ(s.root->Size, 7);
  EXPECT_EQ(s.hlFiles.load(), 0);
  const Node* link = child(s.root, "to-folder");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Skipped, "link");
  EXPECT_EQ(link->group, link);
  const Node* a = child(s.root, "a");
  ASSERT_NE(a, nullptr);
  const Node* second = child(a, "second-name");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Skipped, "link");
  // A link follows the group rule of real folders: inside "a" it belongs to a's group, while
  // "to-folder", directly below the root, is its own.
  EXPECT_EQ(second->group, a);
  // The folder "a" and the two names that lead to a folder; "to-file" is no folder and gets no
  // node.
  EXPECT_EQ(s.root->Dirs, 3);

  // Without the test every such link is a link to a file.
  scanSide plain;
  plain.build(tb);
  // Only the two primary names are given this time, so two links are counted; neither becomes a
  // folder child, since there is no test to say where they lead.
  EXPECT_EQ(plain.links.load(), 2);
  EXPECT_EQ(names(plain.root), std::vector<std::string>{"a"});
}

// A folder that another file system is mounted on is shown but not
// entered: nothing the volume holds below it is counted.
TEST(NtfsBuild, MountFoldersAreNotEnteredOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  table tb(60);
  tb.folder(20, kVolRoot, "Docs");
  tb.folder(21, 20, "sub");
  tb.folder(22, 21, "deeper");
  tb.file(23, 21, "hidden.bin", 100);
  tb.file(24, 22, "hidden-too.bin", 200);
  tb.file(25, 20, "seen.txt", 5);
  tb.folder(26, kVolRoot, "sub");  // the same name elsewhere is not the mount
  tb.file(27, 26, "also-seen.txt", 3);
  mftRec& j = tb.folder(28, kVolRoot, "junction");
  j.attrs = fileAttrReparsePoint;
  j.tag = 0xA0000003;
  // The set also holds paths that must do nothing: one that does not exist, one with another
  // prefix, and the scanned folder itself, which is entered although it is a mount.
  const std::unordered_set<std::string> mounts = {"/mnt/vol/Docs/sub", "/mnt/vol/junction", "/mnt/vol/none/x",
                                                  "/elsewhere/Docs/sub", "/mnt/vol"};
  scanSide s;
  // The scan keeps only a pointer, so the set has to live until build() is done.
  s.t.mounts = &mounts;
  s.build(tb);
  const Node* docs = child(s.root, "Docs");
  ASSERT_NE(docs, nullptr);
  const Node* sub = child(docs, "sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Skipped, "mount");
  EXPECT_TRUE(sub->Children.empty());
  EXPECT_EQ(sub->Files, 0);
  EXPECT_EQ(docs->Files, 1);
  // The mount folder itself counts as a folder, but "deeper" below it does not.
  EXPECT_EQ(docs->Dirs, 1);
  EXPECT_EQ(child(s.root, "junction")->Skipped, "link");  // a link stays a link
  EXPECT_EQ(child(s.root, "sub")->Skipped, "");
  EXPECT_EQ(s.root->Files, 2);
  // seen.txt with 5 bytes and also-seen.txt with 3; the hidden files of 100 and 200 stay out.
  EXPECT_EQ(s.root->Size, 8);
  EXPECT_EQ(s.dirs.load(), 5);  // the root, Docs, Docs/sub, sub and junction
  EXPECT_EQ(s.links.load(), 1);

  // The root "/" names its mounts "/Docs/sub".
  const std::unordered_set<std::string> atTop = {"/Docs/sub"};
  scanSide top;
  // With "/" as the root the slash must not be doubled: a path built as "//Docs/sub" would not be
  // found in the set.
  top.root->Name = "/";
  top.t.mounts = &atTop;
  top.build(tb);
  EXPECT_EQ(child(child(top.root, "Docs"), "sub")->Skipped, "mount");
  EXPECT_EQ(top.root->Files, 2);
}

// Left out as the walk leaves them out: a folder (a link to one included)
// is shown with Skipped "excluded" and nothing below it counted; a name of
// a file left out is not counted, and a file with another name keeps it.
TEST(NtfsBuild, ExcludedFoldersAndNamesOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the patterns";
  table tb(60);
  tb.folder(20, kVolRoot, "cache");
  tb.file(21, 20, "big.bin", 1000);
  tb.folder(22, 20, "deeper");
  tb.file(23, 22, "x", 10);
  tb.folder(24, kVolRoot, "keep");
  tb.file(25, 24, "a.iso", 300);
  tb.file(26, 24, "b.txt", 7);
  tb.file(27, 24, "c.iso", 50);  // its other name, in "more", is kept
  tb.folder(28, kVolRoot, "more");
  mftRec& j = tb.folder(29, 24, "junction");
  j.attrs = fileAttrReparsePoint;
  j.tag = 0xA0000003;
  tb.folder(30, 28, "cache");  // excluded by name at any depth
  tb.file(31, 30, "y", 5);
  scanSide s;
  const auto excl = exclusions::make({"cache", "*.iso", "keep/junction"}, "/mnt/vol", PathStyle::Posix);
  ASSERT_TRUE(excl.has_value());
  s.t.exclude = &*excl;
  s.build(tb, {extraName(27, 28, "c-again.bin")});
  const Node* cache = child(s.root, "cache");
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->Skipped, "excluded");
  EXPECT_TRUE(cache->Children.empty());
  EXPECT_EQ(child(child(s.root, "more"), "cache")->Skipped, "excluded");
  EXPECT_EQ(child(child(s.root, "keep"), "junction")->Skipped, "excluded");
  EXPECT_EQ(s.links.load(), 0);
  EXPECT_EQ(child(s.root, "keep")->Files, 1);  // b.txt
  EXPECT_EQ(child(s.root, "more")->Files, 1);  // c.iso under its other name
  EXPECT_EQ(child(s.root, "more")->Size, 50);
  EXPECT_EQ(s.hlFiles.load(), 0);
  EXPECT_EQ(s.root->Files, 2);
  EXPECT_EQ(s.root->Size, 57);
  EXPECT_EQ(s.dirs.load(), 6);  // the root, cache, keep, junction, more, more/cache
}

// ---- hard links ------------------------------------------------------------

TEST(NtfsBuild, HardLinksSettledByLowerCasedPathOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  // Folder paths are compared in lower case first, so "a" wins over "B" although B has the smaller
  // byte. If they are equal in lower case the exact path decides, so "A" wins over "a". Within one
  // folder the names are compared byte by byte, so "B.txt" wins over "a.txt".
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> names;  // folder, name; first is primary
    std::string winner;                                      // folder/name
  } cases[] = {
      {"c:\\a sorts before c:\\b", {{"b", "x"}, {"A", "y"}}, "A/y"},
      {"order of names does not matter", {{"A", "y"}, {"b", "x"}}, "A/y"},
      {"same folder: smaller name, with case", {{"b", "b.txt"}, {"b", "a.txt"}}, "b/a.txt"},
      {"same folder: upper case first", {{"b", "a.txt"}, {"b", "B.txt"}}, "b/B.txt"},
      {"root before its subfolders", {{"b", "x"}, {"", "z"}}, "z"},
      {"three names", {{"c", "1"}, {"b/deeper", "2"}, {"b", "3"}}, "b/3"},
      {"lower-cased order, not byte order", {{"B", "x"}, {"a", "y"}}, "a/y"},
      {"equal lower-cased paths: the exact path decides", {{"a", "x"}, {"A", "y"}}, "A/y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    table tb(60);
    std::map<std::string, std::uint32_t> dirs{{"", kVolRoot}};
    std::uint32_t next = 20;
    // Parents come before their subfolders in this list, because "b/deeper" looks up "b" in the
    // map. The six folders take records 20 to 25, clear of the file in record 50.
    for (const std::string d : {"A", "a", "B", "b", "c", "b/deeper"}) {
      const auto cut = d.rfind('/');
      const std::uint32_t parent = cut == std::string::npos ? kVolRoot : dirs.at(d.substr(0, cut));
      tb.folder(next, parent, cut == std::string::npos ? d : d.substr(cut + 1));
      dirs[d] = next++;
    }
    const std::uint32_t f = 50;
    tb.file(f, dirs.at(c.names[0].first), c.names[0].second, 1000, 4096);
    std::vector<mftName> extra;
    // The names after the first become extra names of the same record, as a hard link is one file
    // record with several names.
    for (size_t i = 1; i < c.names.size(); ++i) extra.push_back(extraName(f, dirs.at(c.names[i].first), c.names[i].second));
    scanSide s;
    s.build(tb, extra);
    EXPECT_EQ(s.root->Files, 1);
    EXPECT_EQ(s.root->Size, 1000);
    // One name keeps the file and the others count as extra: three names give 2 extra files and
    // 2000 extra bytes, while the tree still holds 1000.
    EXPECT_EQ(s.hlFiles.load(), static_cast<std::int64_t>(c.names.size() - 1));
    EXPECT_EQ(s.hlSize.load(), 1000 * static_cast<std::int64_t>(c.names.size() - 1));
    const auto top = s.top.sorted();
    ASSERT_EQ(top.size(), 1u);
    // The top list has to show the name that keeps the file, which is often not the primary one.
    EXPECT_EQ(top[0].Path, "/mnt/vol/" + c.winner);
  }
}

TEST(NtfsBuild, HardLinkOutsideScannedFolderIsNotExtraOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  table tb(40);
  tb.folder(20, kVolRoot, "scanned");
  tb.folder(21, kVolRoot, "other");
  tb.file(22, 21, "outside-name", 10);  // primary name outside
  scanSide s;
  // Only one of the two names lies inside the scan, so it gets the file and nothing is extra. The
  // primary name outside must not keep the file from being counted.
  s.build(tb, {extraName(22, 20, "inside-name")}, 20);
  EXPECT_EQ(s.root->OwnFiles, 1);
  EXPECT_EQ(s.root->OwnSize, 10);
  EXPECT_EQ(s.hlFiles.load(), 0);
  EXPECT_EQ(s.hlSize.load(), 0);
  // The path starts with the root node's own name, whichever record is scanned, so "scanned" does
  // not appear in it.
  EXPECT_EQ(s.top.sorted().at(0).Path, "/mnt/vol/inside-name");
}

TEST(NtfsBuild, RepeatedNameCountsOnceOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  // A Win32 and a POSIX name that are the same text, or a name repeated by
  // an extension record, are one name.
  table tb(40);
  tb.file(20, kVolRoot, "same", 10);
  scanSide s;
  // Three names, two of them the same text: two distinct names remain, so one is extra. "SAME"
  // keeps the file because upper case sorts first within a folder.
  s.build(tb, {extraName(20, kVolRoot, "same"), extraName(20, kVolRoot, "SAME")});
  EXPECT_EQ(s.root->Files, 1);
  EXPECT_EQ(s.hlFiles.load(), 1);  // "SAME" is another name
  EXPECT_EQ(s.top.sorted().at(0).Path, "/mnt/vol/SAME");
}

TEST(NtfsBuild, ExtraNamesOfOtherRecordsDoNotLeak) {
  // Unsorted extra names, some of free records and system records: each
  // file sees only its own.
  table tb(40);
  tb.folder(20, kVolRoot, "d");
  tb.file(25, kVolRoot, "five", 5);
  tb.file(30, kVolRoot, "thirty", 30);
  // The names of records 27, 3 and 39 have no countable file, and those of 30 come before those of
  // 25. A build that paired names with files by position would go wrong here.
  std::vector<mftName> extra = {extraName(30, 20, "thirty-too"), extraName(27, 20, "free-record"),
                                extraName(3, 20, "system"), extraName(25, 20, "five-too"),
                                extraName(39, 20, "last-free")};
  scanSide s;
  s.build(tb, extra);
  EXPECT_EQ(s.root->Files, 2);
  EXPECT_EQ(s.root->Size, 35);
  EXPECT_EQ(s.hlFiles.load(), 2);
  // Each of the two files has one extra name, so the extra size is 30 + 5.
  EXPECT_EQ(s.hlSize.load(), 35);
  const Node* d = child(s.root, "d");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->OwnFiles, 0);  // /mnt/vol sorts before /mnt/vol/d: the root wins both
  EXPECT_EQ(s.root->OwnFiles, 2);
}

// ---- cloud files and duplicate candidates ---------------------------------

TEST(NtfsBuild, CloudOnlyFilesAreCountedAndReported) {
  table tb(40);
  tb.file(20, kVolRoot, "placeholder", 10, 0).attrs = fileAttrReparsePoint;
  tb.recs[20].tag = 0x9000101A;
  // The same tag as the placeholder, but with bytes on disk, so this file is not cloud-only and
  // the count below is 2.
  tb.file(21, kVolRoot, "hydrated", 10, 4096).attrs = fileAttrReparsePoint;
  tb.recs[21].tag = 0x9000101A;
  tb.file(22, kVolRoot, "offline", 2 * kMiB, 0).attrs = fileAttrOffline;
  scanSide s;
  // The offline file is 2 MiB, above the minimum of 1 MiB, so only its being cloud-only keeps it
  // out of the candidates; the other two are too small anyway.
  s.opts.Duplicates = true;
  s.build(tb);
  EXPECT_EQ(s.cloudFiles.load(), 2);
  EXPECT_EQ(s.cloudSize.load(), 10 + 2 * kMiB);
  EXPECT_EQ(s.root->Files, 3);  // counted in the tree too
  EXPECT_TRUE(s.cands.empty());
}

TEST(NtfsBuild, DuplicateCandidatesOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  // The minimum itself is included: 1 MiB qualifies and one byte less does not. Without the option
  // even 10 MiB gives nothing.
  const struct {
    const char* what;
    bool asked;
    std::int64_t size;
    size_t want;
  } cases[] = {
      {"two names of a 1 MiB file", true, kMiB, 2},
      {"below the minimum", true, kMiB - 1, 0},
      {"not asked for", false, 10 * kMiB, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    table tb(40);
    tb.folder(20, kVolRoot, "b");
    tb.file(21, 20, "one", c.size).seq = 7;
    scanSide s;
    s.opts.Duplicates = c.asked;
    s.build(tb, {extraName(21, kVolRoot, "two")});
    // Both names of one file become candidates; they can be told to be one file by the shared
    // fileID.
    ASSERT_EQ(s.cands.size(), c.want);
    if (c.want == 0) continue;
    EXPECT_EQ(s.cands[0].path, "/mnt/vol/b/one");  // link order: primary first
    EXPECT_EQ(s.cands[1].path, "/mnt/vol/two");
    for (const dupCand& d : s.cands) {
      EXPECT_EQ(d.size, c.size);
      // The id is the NTFS file reference: the sequence in the top 16 bits and the record number
      // below, here 7 * 2^48 + 21.
      EXPECT_EQ(d.fileID, (std::uint64_t{7} << 48) | 21);
    }
  }
}

// ---- extension records -------------------------------------------------------

TEST(NtfsBuild, ExtensionRecordsMergedFirstOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  table tb(40);
  tb.folder(20, kVolRoot, "d");
  // File 30 keeps its only name and its data in extension records.
  mftRec& base = tb.recs[30];
  base.used = true;
  base.seq = 3;
  base.mtime = 116'444'736'090'000'000;
  // File 31 has its name at home and a second name in an extension record.
  tb.file(31, kVolRoot, "home", 50);
  std::vector<mftPart> parts;
  // The names carry record 0 here; they reach their file through the part's base, so 30 gets two
  // names from two separate parts.
  parts.push_back({.base = 30, .names = {extraName(0, 20, "from-extension")}, .data = true, .size = 700, .alloc = 1024});
  parts.push_back({.base = 30, .names = {extraName(0, kVolRoot, "second-name")}});
  parts.push_back({.base = 31, .names = {extraName(0, 20, "also-home")}});
  // Record 33 is not in use, so this part has to be dropped; its 9 bytes would otherwise show in
  // the total of 750.
  parts.push_back({.base = 33, .names = {extraName(0, kVolRoot, "base-not-in-use")}, .data = true, .size = 9});
  // Has to run before the build: it completes the base records in place and hands back the names
  // that are left over as extra ones.
  auto extra = mergeParts(tb.recs, {}, std::move(parts));
  scanSide s;
  s.build(tb, std::move(extra));

  const Node* d = child(s.root, "d");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(s.root->Files, 2);
  EXPECT_EQ(s.root->Size, 750);
  // Each of the two files ends up with two names, one from a part and one from a part or the base,
  // so each has one extra.
  EXPECT_EQ(s.hlFiles.load(), 2);
  // /mnt/vol sorts before /mnt/vol/d: both files land in the root.
  EXPECT_EQ(s.root->OwnFiles, 2);
  EXPECT_EQ(s.root->OwnAlloc, 1024 + 50);
  // The time comes from base record 30, 9 seconds after 1970; the part that brought the data has
  // none.
  EXPECT_EQ(s.root->Newest, 9);
  const auto top = s.top.sorted();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].Path, "/mnt/vol/second-name");
  EXPECT_EQ(top[1].Path, "/mnt/vol/home");
}

// ---- scale and totals ----------------------------------------------------------

TEST(NtfsBuild, DeepNestingWithoutRecursion) {
  constexpr std::uint32_t depth = 100'000;
  for (bool deepestFirst : {true, false}) {
    SCOPED_TRACE(deepestFirst ? "deepest folder has the lowest number" : "parents before children");
    // The first 16 records, then one for each folder and a last one for the file.
    table tb(16 + depth + 1);
    // Level i (0 = just below the root) sits in record 16 + i, or in
    // reverse order, so that classifying the first folder walks the whole chain.
    auto recOf = [&](std::uint32_t level) { return deepestFirst ? 16 + (depth - 1 - level) : 16 + level; };
    // With deepestFirst, level 0 sits in record 100015 and the deepest level in record 16, so each
    // folder's parent has a higher number. Both orders have to give the same tree, and neither may
    // use a stack frame per level.
    for (std::uint32_t i = 0; i < depth; ++i)
      tb.folder(recOf(i), i == 0 ? kVolRoot : recOf(i - 1), "d");
    tb.file(16 + depth, recOf(depth - 1), "bottom", 42, 4096, 116'444'736'070'000'000);
    scanSide s;
    s.build(tb);
    EXPECT_EQ(s.root->Dirs, depth);
    EXPECT_EQ(s.root->Files, 1);
    EXPECT_EQ(s.root->Size, 42);
    EXPECT_EQ(s.root->Newest, 7);
    EXPECT_EQ(s.dirs.load(), depth + 1);
    const Node* n = s.root;
    // Follows the only child at each level; asserting inside the loop stops at the first break
    // instead of reporting up to 100'000 failures. Afterwards n is the deepest folder, which holds
    // the file.
    for (std::uint32_t i = 0; i < depth && n; ++i) {
      ASSERT_EQ(n->Children.size(), 1u);
      n = n->Children[0];
      ASSERT_EQ(n->group, s.root->Children[0]);
    }
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->OwnFiles, 1);
    const auto top = s.top.sorted();
    ASSERT_EQ(top.size(), 1u);
    // Each level adds the two characters "/d": 8 + 200000 + 7 = 200015.
    EXPECT_EQ(top[0].Path.size(), std::string("/mnt/vol").size() + 2 * depth + std::string("/bottom").size());
  }
}

TEST(NtfsBuild, TotalsEqualSumOfCountedFiles) {
  // A random volume: folders hanging from earlier or later folders, some
  // broken, files with extra names. The tree's totals must equal the sum
  // over the files that the tree holds, each counted once.
  std::mt19937 rng(12345);
  // The numbers from 16 to 399 become folders and those from 400 up files, so folders can be
  // picked by number before they are made.
  constexpr std::uint32_t n = 4000;
  table tb(n);
  std::vector<std::uint32_t> folders{kVolRoot};
  for (std::uint32_t j = 16; j < 400; ++j) {
    // About one folder in eight takes a parent from 16 to 399 without regard to whether it exists
    // yet, which gives forward references, cycles and folders that are their own parent. The
    // others hang from a folder already made.
    const std::uint32_t parent = rng() % 8 == 0 ? 16 + rng() % 384 : folders[rng() % folders.size()];
    tb.folder(j, parent, "f" + std::to_string(j));  // some forward refs, some cycles
    folders.push_back(j);
  }
  std::vector<mftName> extra;
  std::int64_t wantNames = 0;
  for (std::uint32_t j = 400; j < n; ++j) {
    if (rng() % 10 == 0) continue;  // free record
    // Size and allocation are drawn separately, so a sum that mixes the two up does not match by
    // chance.
    tb.file(j, folders[rng() % folders.size()], "file" + std::to_string(j) + (j % 3 ? ".txt" : ".jpg"),
            static_cast<std::int64_t>(rng() % 100000), static_cast<std::int64_t>(rng() % 100000));
    // Up to three extra names, numbered down to hl0 and so distinct within a file. Their folders
    // are picked at random and may lie outside the tree.
    for (unsigned k = rng() % 4; k-- > 0;) {
      extra.push_back(extraName(j, folders[rng() % folders.size()], "hl" + std::to_string(k)));
      ++wantNames;
    }
  }
  // The build must not count on extra names arriving sorted by record.
  std::ranges::shuffle(extra, rng);
  scanSide s;
  s.build(tb, extra);

  // Walk the built tree: sum of own values, folder count.
  std::int64_t own = 0, ownAlloc = 0, ownFiles = 0, nodes = 0;
  // An own stack instead of recursion, and only Own values are added, so this sum does not depend
  // on the totals under test.
  std::vector<const Node*> stack{s.root};
  while (!stack.empty()) {
    const Node* x = stack.back();
    stack.pop_back();
    own += x->OwnSize;
    ownAlloc += x->OwnAlloc;
    ownFiles += x->OwnFiles;
    ++nodes;
    for (const Node* c : x->Children) stack.push_back(c);
  }
  EXPECT_EQ(s.root->Size, own);
  EXPECT_EQ(s.root->Alloc, ownAlloc);
  EXPECT_EQ(s.root->Files, ownFiles);
  EXPECT_EQ(s.bytes.load(), own);
  EXPECT_EQ(s.files.load(), ownFiles);
  EXPECT_EQ(s.dirs.load(), nodes);
  // Dirs leaves the root out, while nodes and the running folder count include it.
  EXPECT_EQ(s.root->Dirs + 1, nodes);
  EXPECT_EQ(extSize(s.merged), own);
  EXPECT_EQ(extFiles(s.merged), ownFiles);
  // The equalities above would also hold for an empty tree, so this and the next check make sure
  // that files and hard links were really built.
  EXPECT_GT(ownFiles, 100);  // the random tree is not degenerate
  EXPECT_GT(s.hlFiles.load(), 0);
  // Only an upper bound, because names in folders that do not reach the root are not counted.
  EXPECT_LE(s.hlFiles.load(), wantNames);
}

TEST(NtfsBuild, FileThreads) {
  const struct {
    std::size_t records, folders;
    int processors, want;
  } cases[] = {
      {0, 0, 8, 1},                      // nothing to share
      {16'383, 10, 8, 1},                // less than a thread's share
      {100'000, 500, 15, 6},             // one thread per 16,384 records
      {500'000, 500, 15, 15},            // as many as the processors
      {500'000, 500, 4, 4},              // no more than the processors
      {10'000'000, 500, 64, 16},         // at most 16
      {10'000'000, 1'000'000, 16, 2},    // folder totals within 64 MiB
      {10'000'000, 4'000'000, 16, 1},    // not even two fit
      {500'000, 500, 0, 1},              // processors unknown
  };
  for (const auto& c : cases)
    EXPECT_EQ(fileThreads(c.records, c.folders, c.processors), c.want)
        << c.records << " records, " << c.folders << " folders, " << c.processors << " processors";
}

// The files counted on several threads give what one thread gives: the
// same tree and totals, statistics, largest files (with ties at the list's
// end, where the first file met keeps its place), links, hard links, cloud
// files and duplicate candidates in the same order.
TEST(NtfsBuild, SameResultOnAnyNumberOfThreads) {
  std::mt19937 rng(777);
  constexpr std::uint32_t n = 9000;
  table tb(n);
  std::vector<std::uint32_t> folders{kVolRoot};
  for (std::uint32_t j = 16; j < 200; ++j) {
    tb.folder(j, folders[rng() % folders.size()], "d" + std::to_string(j));
    folders.push_back(j);
  }
  std::vector<mftName> extra;
  for (std::uint32_t j = 200; j < n; ++j) {
    if (rng() % 10 == 0) continue;
    // Few distinct sizes: many ties for the largest files.
    const std::int64_t size = std::int64_t{1} << (rng() % 22);
    mftRec& r = tb.file(j, folders[rng() % folders.size()], "f" + std::to_string(j) + (j % 3 ? ".txt" : ".bin"),
                        size, size + static_cast<std::int64_t>(rng() % 4096),
                        116'444'736'000'000'000 + static_cast<std::int64_t>(rng() % 1'000'000) * 10'000'000);
    if (rng() % 50 == 0) r.attrs = 0x00400000;                       // cloud-only
    if (rng() % 97 == 0) r.intxLink = true;                         // a link made through ntfs-3g
    if (rng() % 89 == 0) r.attrs = 0x400, r.tag = 0xA000000C;        // a symbolic link
    for (unsigned k = rng() % 3 == 0 ? 1 + rng() % 2 : 0; k-- > 0;)
      extra.push_back(extraName(j, folders[rng() % folders.size()], "hl" + std::to_string(k)));
  }
  const linkTest toFolder = [](const std::string& path) { return path.size() % 2 == 0; };
  struct outcome {
    std::vector<std::string> tree;
    std::vector<std::string> top;
    std::vector<std::string> cands;
    std::map<std::string, std::string> ext;
    std::vector<std::int64_t> counters;
  };
  // Folders and names left out by name and by their path below the root,
  // which every counting thread matches against places of its own.
  const auto excl = exclusions::make({"d17", "*.bin", "**/d4*/f2*"}, "/mnt/vol");
  ASSERT_TRUE(excl.has_value()) << excl.error().msg;
  auto build = [&](int threads, bool leaveOut) {
    scanSide s;  // 10 largest files
    s.opts.Duplicates = true;
    s.opts.DupMinSize = 1 << 20;
    if (leaveOut) s.t.exclude = &*excl;
    EXPECT_TRUE(buildFromMFT(s.t, tb.recs, extra, kVolRoot, toFolder, threads));
    outcome o;
    std::vector<const Node*> stack{s.root};
    while (!stack.empty()) {
      const Node* x = stack.back();
      stack.pop_back();
      o.tree.push_back(x->Path() + " " + std::to_string(x->OwnFiles) + " " + std::to_string(x->OwnSize) + " " +
                       std::to_string(x->OwnAlloc) + " " + std::to_string(x->Newest) + " " + x->Skipped + " " +
                       std::to_string(x->Children.size()));
      for (const Node* c : x->Children) stack.push_back(c);
    }
    for (const FileInfo& f : s.top.sorted()) o.top.push_back(f.Path + " " + std::to_string(f.Size));
    for (const dupCand& c : s.counts.takeCands()) o.cands.push_back(c.path + " " + std::to_string(c.fileID));
    for (const auto& [k, e] : s.merged.ext)
      o.ext[k] = std::to_string(e.Files) + " " + std::to_string(e.Size) + " " + std::to_string(e.Alloc) + " " +
                 std::to_string(e.Largest);
    o.counters = {s.files.load(), s.dirs.load(), s.bytes.load(), s.links.load(), s.hlFiles.load(),
                  s.hlSize.load(), s.cloudFiles.load(), s.cloudSize.load()};
    return o;
  };
  for (bool leaveOut : {false, true}) {
    SCOPED_TRACE(leaveOut ? "with exclusions" : "without exclusions");
    const outcome one = build(1, leaveOut);
    EXPECT_GT(one.cands.size(), 10u);
    EXPECT_EQ(one.top.size(), 10u);
    if (leaveOut) {
      EXPECT_TRUE(std::ranges::any_of(one.tree, [](const std::string& row) { return row.ends_with(" excluded 0"); }));
      EXPECT_TRUE(one.ext.find(".bin") == one.ext.end());
    }
    for (int threads : {2, 3, 7}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const outcome many = build(threads, leaveOut);
      EXPECT_EQ(many.tree, one.tree);
      EXPECT_EQ(many.top, one.top);
      EXPECT_EQ(many.cands, one.cands);
      EXPECT_EQ(many.ext, one.ext);
      EXPECT_EQ(many.counters, one.counters);
    }
  }
}

}  // namespace
}  // namespace ks
