// The duplicate finder's pure pieces: one name per file, and the order and
// totals of the reported groups. Reading real files is tested in
// tests/integration/dupes_test.cpp.
#include "scan/dupes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ks {
namespace {

// Reduces candidates to their paths, in the order given, so that a failed comparison prints
// readable names.
std::vector<std::string> pathsOf(const std::vector<dupCand>& cs) {
  std::vector<std::string> out;
  for (const dupCand& c : cs) out.push_back(c.path);
  return out;
}

// An input row is path, size, file ID, device: {"/c", 5, 3, 1} is a 5-byte file with ID 3 on
// device 1. The expected list holds paths only, so these cases pin which name survives and in
// which place, not the fields that come with it.
struct UniqueCase {
  const char* name;
  std::vector<dupCand> in;
  std::vector<std::string> want;
};

// Candidates are one file when both file ID and device match. The winning name takes the slot
// where its file was first seen, so the output is not sorted: of /m (ID 7), /n (8), /b (7) and /a
// (8), /b displaces /m in slot 0 and /a displaces /n in slot 1, giving /b, /a.
TEST(UniqueByIDTest, KeepsOneNamePerFile) {
  const std::vector<UniqueCase> cases = {
      {"distinct files stay in order", {{"/c", 5, 3, 1}, {"/a", 5, 1, 1}, {"/b", 5, 2, 1}}, {"/c", "/a", "/b"}},
      {"the name that sorts first wins", {{"/z/x", 5, 7, 1}, {"/a/y", 5, 7, 1}}, {"/a/y"}},
      {"the first name seen stays when it sorts first", {{"/a/y", 5, 7, 1}, {"/z/x", 5, 7, 1}}, {"/a/y"}},
      // Byte order would put "/B/x" first; lower-cased, "/a/y" comes first.
      {"case is ignored", {{"/B/x", 5, 7, 1}, {"/a/y", 5, 7, 1}}, {"/a/y"}},
      {"a replacement takes the first name's place",
       {{"/m", 5, 7, 1}, {"/n", 5, 8, 1}, {"/b", 5, 7, 1}, {"/a", 5, 8, 1}}, {"/b", "/a"}},
      {"names equal but for case keep the first", {{"/A", 5, 7, 1}, {"/a", 5, 7, 1}}, {"/A"}},
      {"the same inode on two devices is two files", {{"/d1/f", 5, 7, 1}, {"/d2/f", 5, 7, 2}}, {"/d1/f", "/d2/f"}},
      {"three names of one file and a copy",
       {{"/q/1", 5, 7, 1}, {"/copy", 5, 9, 1}, {"/P/2", 5, 7, 1}, {"/o/3", 5, 7, 1}}, {"/o/3", "/copy"}},
      {"nothing in, nothing out", {}, {}},
  };
  for (const UniqueCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(pathsOf(uniqueByID(tc.in)), tc.want);
  }
}

TEST(UniqueByIDTest, ReplacementCarriesTheWholeCandidate) {
  // The kept name brings its own size and ID along, not just its path.
  auto out = uniqueByID({{"/z", 10, 7, 1}, {"/a", 11, 7, 1}});
  // The sizes 10 and 11 differ so that the checks below can tell whose fields survived. The count
  // is asserted first because out[0] must exist.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].path, "/a");
  EXPECT_EQ(out[0].size, 11);
  EXPECT_EQ(out[0].fileID, 7u);
}

// Wasted is the size times one less than the number of files: 4 files of 1 MiB waste 3 MiB. A
// group without files must give 0, where the bare formula would go below zero.
TEST(DupGroupTest, WastedIsAllCopiesButOne) {
  struct Case {
    int64_t size;
    size_t files;
    int64_t want;
  };
  for (const Case& tc : std::vector<Case>{{10, 0, 0}, {10, 1, 0}, {10, 2, 10}, {10, 3, 20}, {1 << 20, 4, 3 << 20}}) {
    DupGroup g;
    g.Size = tc.size;
    g.Files.assign(tc.files, "/f");
    EXPECT_EQ(g.Wasted(), tc.want) << tc.size << " x " << tc.files;
  }
}

DupGroup group(int64_t size, std::vector<std::string> files) {
  DupGroup g;
  g.Size = size;
  g.Files = std::move(files);
  return g;
}

// Equal lower-cased paths fall back to their raw bytes, which keeps the order independent of the
// input: /x/B (0x42) comes before /x/b (0x62).
TEST(AssembleGroupsTest, PathsWithinAGroupIgnoreCase) {
  struct Case {
    const char* name;
    std::vector<std::string> in;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"lower-cased order", {"/b/Z.bin", "/a/y.bin"}, {"/a/y.bin", "/b/Z.bin"}},
      {"upper case sorts among lower case", {"/c/z", "/B/x", "/a/y"}, {"/a/y", "/B/x", "/c/z"}},
      {"non-ASCII letters are lower-cased too", {"/Ä/1", "/ä/0", "/z"}, {"/z", "/ä/0", "/Ä/1"}},
      {"names equal but for case: by the path itself", {"/x/b", "/x/B"}, {"/x/B", "/x/b"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    DupResult r = assembleGroups({group(4, tc.in)});
    ASSERT_EQ(r.Groups.size(), 1u);
    EXPECT_EQ(r.Groups[0].Files, tc.want);
  }
}

// Larger waste comes first, and ties go to the smaller first path. That path depends on the order
// inside the group, so files must be sorted before groups are compared: sorted by bytes, /A2 would
// lead its group and move it ahead of /B.
TEST(AssembleGroupsTest, GroupsByWasteThenFirstPath) {
  const int64_t mib = 1 << 20;
  DupResult r = assembleGroups({
      group(15 * mib, {"/f/1", "/f/2"}),          // wastes 15 MiB
      group(10 * mib, {"/t/1", "/t/2", "/t/3"}),  // wastes 20 MiB
      group(5 * mib, {"/b/1", "/b/2", "/b/3", "/b/4"}),  // 15 MiB too, first path "/b/1"
      group(1, {"/a", "/A2"}),                    // lower-cased "/a" < "/a2": first path "/a"
      group(1, {"/B", "/c"}),                     // equal waste; "/B" < "/a" byte by byte
  });
  std::vector<std::string> firsts;
  for (const DupGroup& g : r.Groups) firsts.push_back(g.Files.front());
  EXPECT_EQ(firsts, (std::vector<std::string>{"/t/1", "/b/1", "/f/1", "/B", "/a"}));
  EXPECT_EQ(r.Wasted, 20 * mib + 15 * mib + 15 * mib + 1 + 1);
  // Counts every copy, including the one that is not waste: 13 files in five groups.
  EXPECT_EQ(r.Files, 3 + 4 + 2 + 2 + 2);
  EXPECT_EQ(r.Checked, 0);
  EXPECT_EQ(r.Skipped, 0);
}

TEST(AssembleGroupsTest, NoGroupsNoTotals) {
  DupResult r = assembleGroups({});
  EXPECT_TRUE(r.Groups.empty());
  EXPECT_EQ(r.Wasted, 0);
  EXPECT_EQ(r.Files, 0);
}

}  // namespace
}  // namespace ks
