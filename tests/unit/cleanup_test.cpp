// Cleanup suggestions on hand-built results: the path rules on Windows drives
// mounted on Linux and on Linux systems, which rule claims nested places, the
// memory dump, duplicates, old archives, the size cut and the order.
#include "scan/cleanup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result_tree.h"
#include "scan/dupes.h"
#include "util/paths.h"

namespace ks {
namespace {

// Being int64_t, this keeps products such as 2048 * MiB in 64 bits; that one is 2^31, one more
// than a 32-bit int can hold.
constexpr int64_t MiB = 1024 * 1024;
// The expected Alloc values count one such block per file on top of Size for folders added to the
// tree.
constexpr int64_t kBlock = Tree::kBlock;

// Returns a pointer into `list`, or null when no suggestion has the id, so the list has to outlive
// any use of the result.
const Suggestion* find(const std::vector<Suggestion>& list, std::string_view id) {
  for (const Suggestion& s : list)
    if (s.ID == id) return &s;
  return nullptr;
}

// Keeps the order of the list, so one comparison against the expected ids checks which rules made
// a suggestion and how they were sorted.
std::vector<std::string> idsOf(const std::vector<Suggestion>& list) {
  std::vector<std::string> out;
  for (const Suggestion& s : list) out.push_back(s.ID);
  return out;
}

// A folder's path as the tree stores it: `rel` (written with '/') joined to
// the root with the system's separator.
std::string join(std::string_view root, std::string_view rel) {
  // An empty `rel` means the scan root is itself the claimed folder, and its path must come back
  // without an added separator.
  if (rel.empty()) return std::string(root);
  std::string out(root);
  // A root such as "/" already ends in the separator, so "/" and "tmp" give "/tmp" and not
  // "//tmp". back() needs a root that isn't empty.
  if (out.back() != kSep) out += kSep;
  for (char c : rel) out += c == '/' ? kSep : c;
  return out;
}

// One row of the place tables. The root is kept apart from the folder so that the same place can
// be tried from different scan roots.
struct PlaceCase {
  const char* root;
  const char* rel;  // the folder below the root; "" for the root itself
  const char* id;   // the rule that claims it; "" for none
};

// Builds a tree with just this folder (20 MiB in 3 files) and checks that
// exactly the expected rule claims it, with its path as stored.
void expectClaim(const PlaceCase& c) {
  // The helper is called in loops over tables, so without this trace a failure would not tell
  // which row it came from.
  SCOPED_TRACE(testing::Message() << "root " << c.root << ", folder " << c.rel);
  Tree t(c.root);
  t.add(c.rel, 20 * MiB, 3);
  const auto list = cleanupSuggestions(t.done());
  // The message after << is evaluated only when the check fails, which means the list has an
  // element, so front() is valid there. The return keeps an empty list away from the front()
  // further down.
  if (std::string_view(c.id).empty()) {
    EXPECT_TRUE(list.empty()) << "claimed by " << list.front().ID;
    return;
  }
  // ASSERT_EQ leaves only this helper, before front() can touch an empty list; the caller's loop
  // goes on with the next row. Comparing the whole id list also catches a second rule claiming the
  // same folder.
  ASSERT_EQ(idsOf(list), std::vector<std::string>{c.id});
  const Suggestion& s = list.front();
  // 20 MiB lies above the 10 MiB size cut, so a missing suggestion means that no rule matched and
  // not that the place was too small.
  EXPECT_EQ(s.Size, 20 * MiB);
  EXPECT_EQ(s.Alloc, 20 * MiB + 3 * kBlock);
  EXPECT_EQ(s.Files, 3);
  EXPECT_EQ(s.Paths, std::vector<std::string>{join(c.root, c.rel)});
}

TEST(CleanupRules, WindowsPlacesOnAMountedDrive) {
  // The roots stay empty here because the loop below fills them in. Rows with an empty id are near
  // misses: a longer folder name, a wrong parent, or a place that counts only at a certain depth.
  const PlaceCase cases[] = {
      {"", "$Recycle.Bin", "recycle"},
      {"", "Windows/SoftwareDistribution/Download", "winupdate"},
      {"", "Windows/Temp", "temp"},
      {"", "WINDOWS/TEMP", "temp"},
      {"", "Users/ann/AppData/Local/Temp", "temp"},
      {"", "MyWindows/Temp", ""},
      {"", "Windows/Temp2", ""},
      {"", "Windows/Minidump", "dumps"},
      {"", "Windows/LiveKernelReports", "dumps"},
      {"", "ProgramData/Microsoft/Windows/WER", "dumps"},
      {"", "Windows/SoftwareDistribution/DeliveryOptimization", "delivery"},
      // Also a cache under AppData: the earlier rule wins.
      {"",
       "Windows/ServiceProfiles/NetworkService/AppData/Local/Microsoft/Windows/"
       "DeliveryOptimization/Cache",
       "delivery"},
      {"", "Windows.old", "windowsold"},
      {"", "Backup/Windows.old", ""},
      {"", "Users/ann/AppData/Local/Mozilla/Firefox/Profiles/x/cache2", "caches"},
      {"", "Users/ann/AppData/Local/Google/Chrome/User Data/Default/Cache", "caches"},
      {"", "Users/ann/AppData/Roaming/Code/Code Cache", "caches"},
      {"", "Users/ann/AppData/Roaming/Code/GPUCache", "caches"},
      {"", "Users/ann/Documents/Cache", ""},
      {"", "Users/ann/Downloads", "downloads"},
      {"", "Users/ann/Documents/Downloads", ""},
      {"", "Downloads", ""},
  };
  // The same places wherever the drive is mounted, and on the drive itself.
  for (const char* root : {"/mnt/c", "/media/ann/Windows 11", "C:\\"}) {
    // Taken by value because the table is const and each pass writes its own root into the row.
    for (PlaceCase c : cases) {
      c.root = root;
      expectClaim(c);
    }
  }
}

// A scan may start inside a Windows drive; then its root stands for the
// drive's root or a folder below it.
TEST(CleanupRules, DriveAnchoredRulesWhenScanningInsideADriveOnLinux) {
  // The expected paths are written with '/', so the test skips itself where that is not the native
  // style. GTEST_SKIP returns from the test body at once.
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  // The root's own path has to take part in the match. "/mnt/c/Users" with "ann/Downloads" is
  // claimed just like "/mnt/c/Users/ann" with "Downloads", while a Downloads folder below
  // Documents is refused even though the scan sees only its last part.
  const PlaceCase cases[] = {
      {"/mnt/c/Users/ann/Downloads", "", "downloads"},  // the whole scan is the suggestion
      {"/mnt/c/Users/ann", "Downloads", "downloads"},
      {"/mnt/c/Users", "ann/Downloads", "downloads"},
      {"/mnt/c/Users/ann/Documents", "Downloads", ""},
      {"/mnt/c", "Backup/Users/ann/Downloads", ""},
      {"/mnt/d/Windows.old", "", "windowsold"},
      {"/mnt/d", "Backup/Windows.old", ""},
      {"/mnt/c/$Recycle.Bin", "", "recycle"},
      {"/mnt/c/Windows/Temp", "", "temp"},
  };
  for (const PlaceCase& c : cases) expectClaim(c);
}

TEST(CleanupRules, LinuxPlacesOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux's own places";
#else
  // One place is tried from several roots: "/" with "home/me/.cache", "/home" with "ann/.cache"
  // and "/home/me" with ".cache" all give appcache. "home/.cache" gives nothing, as the user's
  // folder is missing between the two.
  const PlaceCase cases[] = {
      {"/", "var/cache/apt/archives", "apt"},
      {"/", "home/me/.local/share/Trash", "trash"},
      {"/", "root/.local/share/Trash", "trash"},
      {"/", "home/me/.cache", "appcache"},
      {"/", "root/.cache", "appcache"},
      {"/", "var/log/journal", "journal"},
      {"/", "var/lib/systemd/coredump", "coredumps"},
      {"/", "var/lib/snapd/snaps", "snaps"},
      {"/", "var/lib/flatpak", "flatpak"},
      {"/", "home/me/.local/share/flatpak", "flatpak"},
      {"/", "var/tmp", "tmp"},
      {"/", "tmp", "tmp"},
      // Look-alikes in other places are not this system's folders.
      {"/", "home/me/projects/.cache", ""},
      {"/", "home/.cache", ""},
      {"/", "home/me/old/home/ann/.cache", ""},
      {"/", "srv/backup/var/log/journal", ""},
      {"/", "var/cache/apt", ""},
      {"/", "home/me/tmp", ""},
      {"/home/me", ".cache", "appcache"},
      {"/home/me", ".local/share/Trash", "trash"},
      {"/home/me", ".local/share/flatpak", "flatpak"},
      {"/home/me", "tmp", ""},
      {"/home", "ann/.cache", "appcache"},
      {"/var", "tmp", "tmp"},
      {"/var", "cache/apt/archives", "apt"},
      // Scanning the place itself.
      {"/tmp", "", "tmp"},
      {"/home/me/.cache", "", "appcache"},
      {"/var/log/journal", "", "journal"},
  };
  for (const PlaceCase& c : cases) expectClaim(c);
#endif
}

// Guards the rule table itself: a rule added without a title, a matcher or closing full stops
// fails here. The ends_with checks also reject empty texts.
TEST(CleanupRules, EveryRuleHasItsTexts) {
  for (const cleanupRule& rule : cleanupRules()) {
    SCOPED_TRACE(rule.ID);
    EXPECT_FALSE(rule.Title.empty());
    EXPECT_TRUE(rule.Why.ends_with('.'));
    EXPECT_TRUE(rule.How.ends_with('.'));
    EXPECT_TRUE(rule.match);
  }
  // Ties this text to index 1, so putting a rule in front of it breaks the check. at() throws if
  // the table has fewer than two rules, where [] would be undefined.
  EXPECT_EQ(cleanupRules().at(1).How,
            "Settings \u203a System \u203a Storage \u203a Temporary files \u203a Windows Update "
            "Cleanup (or Disk Cleanup \u203a Clean up system files).");
}

// Nothing below a claimed folder is counted again, by its own rule or another.
TEST(CleanupWalk, OuterFolderClaimsWhatLiesInsideOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  Tree t("/mnt/c");
  // A cache inside a temp folder, and a temp folder inside a cache.
  t.add("Users/ann/AppData/Local/Temp", 5 * MiB, 5);
  // Counts towards the temp folder around it: 5 + 20 = 25 MiB and 25 files.
  t.add("Users/ann/AppData/Local/Temp/x/Cache", 20 * MiB, 20);
  t.add("Users/ann/AppData/Local/App/Cache", 7 * MiB, 7);
  // The reverse nesting: the outer cache takes this temp folder, giving 7 + 30 = 37 MiB and 37
  // files.
  t.add("Users/ann/AppData/Local/App/Cache/AppData/Local/Temp", 30 * MiB, 30);
  // A recycle bin holding a deleted Windows.old with its own temp folder.
  t.add("$Recycle.Bin/S-1-5-21/$R1/Windows/Temp", 40 * MiB, 1);
  // The largest folder in the tree, yet no rule claims it, so its size must not show up in any
  // suggestion.
  t.add("Users/ann/Documents", 100 * MiB, 1);
  const auto list = cleanupSuggestions(t.done());

  // Sorted by the summed sizes, 40, 37 and 25 MiB. If inner folders were counted by their own
  // rules as well, both the sums and the paths below would change.
  ASSERT_EQ(idsOf(list), (std::vector<std::string>{"recycle", "caches", "temp"}));
  EXPECT_EQ(list[0].Size, 40 * MiB);
  EXPECT_EQ(list[0].Paths, std::vector<std::string>{"/mnt/c/$Recycle.Bin"});
  EXPECT_EQ(list[1].Size, 37 * MiB);
  EXPECT_EQ(list[1].Files, 37);
  EXPECT_EQ(list[1].Paths, std::vector<std::string>{"/mnt/c/Users/ann/AppData/Local/App/Cache"});
  EXPECT_EQ(list[2].Size, 25 * MiB);
  EXPECT_EQ(list[2].Alloc, 25 * MiB + 25 * kBlock);
  EXPECT_EQ(list[2].Paths, std::vector<std::string>{"/mnt/c/Users/ann/AppData/Local/Temp"});
}

TEST(CleanupWalk, LinuxPlaceHoldingAWindowsPlaceIsCountedOnceOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  Tree t("/");
  // Goes to the .cache folder above it: with the thumbnails that makes 15 + 5 = 20 MiB under
  // appcache, and the temp suggestion must not list this path.
  t.add("home/me/.cache/wine/drive_c/windows/temp", 15 * MiB, 1);
  t.add("home/me/.cache/thumbnails", 5 * MiB, 1);
  t.add("home/me/.local/share/Trash/files/Downloads", 12 * MiB, 1);
  // The only Windows place here with no claimed folder above it, so the temp suggestion consists
  // of this one path.
  t.add("home/me/.wine/drive_c/users/me/AppData/Local/Temp", 11 * MiB, 1);
  const auto list = cleanupSuggestions(t.done());
  ASSERT_EQ(idsOf(list), (std::vector<std::string>{"appcache", "trash", "temp"}));
  EXPECT_EQ(list[0].Size, 20 * MiB);
  EXPECT_EQ(list[0].Paths, std::vector<std::string>{"/home/me/.cache"});
  EXPECT_EQ(list[1].Paths, std::vector<std::string>{"/home/me/.local/share/Trash"});
  EXPECT_EQ(list[2].Paths,
            std::vector<std::string>{"/home/me/.wine/drive_c/users/me/AppData/Local/Temp"});
}

TEST(CleanupWalk, SumsEveryClaimedFolderAndListsTheLargestOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  Tree t("/mnt/c");
  // The sizes 1 to 30 MiB add up to 465 MiB, and two files in each folder make 60. The smallest
  // folders come first, so the examples can't be right by mere insertion order.
  for (int i = 1; i <= 30; ++i)
    t.add("Users/u" + std::to_string(i) + "/AppData/Local/Temp", i * MiB, 2);
  const auto list = cleanupSuggestions(t.done());
  ASSERT_EQ(idsOf(list), std::vector<std::string>{"temp"});
  EXPECT_EQ(list[0].Size, 465 * MiB);
  EXPECT_EQ(list[0].Files, 60);
  // The totals cover all 30 folders while the paths stop at kCleanupExamples. This has to be an
  // ASSERT because the loop below indexes Paths up to that count.
  ASSERT_EQ(list[0].Paths.size(), kCleanupExamples);
  for (size_t k = 0; k < kCleanupExamples; ++k)
    EXPECT_EQ(list[0].Paths[k], "/mnt/c/Users/u" + std::to_string(30 - k) + "/AppData/Local/Temp");
}

TEST(CleanupWalk, DeepTreeNeedsNoRecursionOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  Tree t("/data");
  std::string rel;
  // Nests 30000 folders above the recycle bin. A walk that called itself for each level would need
  // as many stack frames and could overflow the stack.
  for (int i = 0; i < 30000; ++i) rel += "d/";
  rel += "$Recycle.Bin";
  t.add(rel, 20 * MiB);
  const auto list = cleanupSuggestions(t.done());
  ASSERT_EQ(idsOf(list), std::vector<std::string>{"recycle"});
  EXPECT_EQ(list[0].Paths, std::vector<std::string>{"/data/" + rel});
}

TEST(CleanupSuggestions, SizeCut) {
  // The cut is inclusive: 10,485,759 bytes are dropped and 10,485,760 are listed.
  struct Case {
    int64_t size;
    bool listed;
  } cases[] = {{kCleanupMinSize - 1, false}, {kCleanupMinSize, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Tree t("/mnt/c");
    t.add("$Recycle.Bin", c.size);
    EXPECT_EQ(cleanupSuggestions(t.done()).size(), c.listed ? 1u : 0u);
  }
  // The cases above are derived from the constant and would pass with another value too; this line
  // fixes it at 10 MiB.
  EXPECT_EQ(kCleanupMinSize, 10'485'760);
}

TEST(CleanupSuggestions, LargestFirstAndEqualSizesInRuleOrderOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  // Expected sizes: downloads 60, dupes 50, old 45, recycle 30 + 0 and temp 20 + 10 MiB. The last
  // two tie, which makes the rule order decide between them.
  Tree t("/mnt/c");
  // Walked first, but equal in size to the recycle bin, which comes first in the rules.
  t.add("Users/ann/AppData/Local/Temp", 20 * MiB);
  t.add("Windows/Temp", 10 * MiB);
  t.add("$Recycle.Bin", 30 * MiB);
  t.add("Users/ann/Downloads", 60 * MiB);
  t.add("zz/$Recycle.Bin", 0);  // one more recycle folder, empty, listed after the larger one
  t.r.CatAge.push_back({.Category = "Archives"});
  // Age[4] is one of the two bands that count as old, so this alone produces the 45 MiB "old"
  // suggestion.
  t.r.CatAge.back().Age[4].Size = 45 * MiB;
  auto dupes = std::make_shared<DupResult>();
  // Size is that of one file, so two equal files waste a single copy, 50 MiB.
  dupes->Groups.push_back({.Size = 50 * MiB, .Files = {"/mnt/c/a", "/mnt/c/b"}});
  dupes->Wasted = 50 * MiB;
  dupes->Files = 2;
  t.r.Dupes = dupes;
  const auto list = cleanupSuggestions(t.done());
  EXPECT_EQ(idsOf(list),
            (std::vector<std::string>{"downloads", "dupes", "old", "recycle", "temp"}));
  EXPECT_EQ(find(list, "temp")->Size, 30 * MiB);
  EXPECT_EQ(
      find(list, "temp")->Paths,
      (std::vector<std::string>{"/mnt/c/Users/ann/AppData/Local/Temp", "/mnt/c/Windows/Temp"}));
  // The empty folder adds nothing to the size but still appears among the paths.
  EXPECT_EQ(find(list, "recycle")->Paths,
            (std::vector<std::string>{"/mnt/c/$Recycle.Bin", "/mnt/c/zz/$Recycle.Bin"}));
}

TEST(CleanupSuggestions, MemoryDumpFromTheLargestFilesOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  // Alongside a claimed minidump folder, and alone.
  for (bool minidump : {true, false}) {
    SCOPED_TRACE(minidump);
    Tree t("/mnt/c");
    if (minidump) t.add("Windows/Minidump", 1 * MiB, 4);
    // Only the first entry counts. The second has the right name in the wrong folder, and the
    // third merely starts with the name; letter case does not matter.
    t.r.Top = {
        {.Path = "/mnt/c/Windows/MEMORY.DMP", .Size = 2048 * MiB, .Alloc = 2049 * MiB},
        {.Path = "/mnt/c/Users/ann/memory.dmp", .Size = 1024 * MiB, .Alloc = 1024 * MiB},
        {.Path = "/mnt/c/Windows/memory.dmp.bak", .Size = 512 * MiB, .Alloc = 512 * MiB},
    };
    const auto list = cleanupSuggestions(t.done());
    const Suggestion* s = find(list, "dumps");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Title, "Crash dumps and error reports");
    EXPECT_EQ(s->Size, 2048 * MiB + (minidump ? 1 * MiB : 0));
    EXPECT_EQ(s->Alloc, 2049 * MiB + (minidump ? 1 * MiB + 4 * kBlock : 0));
    EXPECT_EQ(s->Files, minidump ? 5 : 1);
    std::vector<std::string> paths;
    // The claimed folder comes before the dump file although the file is far larger, so paths
    // taken from Top are appended after the folders and not sorted in.
    if (minidump) paths.push_back("/mnt/c/Windows/Minidump");
    paths.push_back("/mnt/c/Windows/MEMORY.DMP");
    EXPECT_EQ(s->Paths, paths);
  }
}

TEST(CleanupSuggestions, Duplicates) {
  Tree t("/data");
  auto d = std::make_shared<DupResult>();
  // Three equal files waste two copies, 200 MiB; the pair below wastes 1 MiB more, which gives the
  // 201 MiB in Wasted.
  d->Groups.push_back({.Size = 100 * MiB, .Files = {"/data/a.iso", "/data/b.iso", "/data/c.iso"}});
  d->Groups.push_back({.Size = 1 * MiB, .Files = {"/data/x", "/data/y"}});
  d->Wasted = 201 * MiB;
  d->Files = 5;
  t.r.Dupes = d;
  const auto list = cleanupSuggestions(t.done());
  const Suggestion* s = find(list, "dupes");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Title, "Duplicate files");
  EXPECT_EQ(s->Size, 201 * MiB);
  EXPECT_EQ(s->Alloc, 201 * MiB);
  // Five files in two groups leave 5 - 2 = 3 surplus copies. The first file of each group is
  // neither counted nor listed.
  EXPECT_EQ(s->Files, 3);
  EXPECT_EQ(s->Paths, (std::vector<std::string>{"/data/b.iso", "/data/c.iso", "/data/y"}));
}

TEST(CleanupSuggestions, DuplicateExamplesFromTheFirstGroupsOnly) {
  Tree t("/data");
  auto d = std::make_shared<DupResult>();
  // Each pair has one surplus copy, so Files is 30 while the examples run from g0b to g24b and
  // then stop at the limit.
  for (int g = 0; g < 30; ++g) {
    std::string p = "/data/g" + std::to_string(g);
    d->Groups.push_back({.Size = 1 * MiB, .Files = {p + "a", p + "b"}});
  }
  d->Wasted = 30 * MiB;
  d->Files = 60;
  t.r.Dupes = d;
  const auto list = cleanupSuggestions(t.done());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Files, 30);
  ASSERT_EQ(list[0].Paths.size(), kCleanupExamples);
  EXPECT_EQ(list[0].Paths.back(), "/data/g24b");
}

TEST(CleanupSuggestions, NoDuplicatesWithoutSearchOrWaste) {
  // Covers both a result without a duplicate search and a search that found nothing; neither may
  // give an empty suggestion.
  for (bool searched : {false, true}) {
    SCOPED_TRACE(searched);
    Tree t("/data");
    if (searched) t.r.Dupes = std::make_shared<DupResult>();
    EXPECT_EQ(find(cleanupSuggestions(t.done()), "dupes"), nullptr);
  }
}

// GoogleTest builds a new fixture for each TEST_F, so files that one test adds with addTop don't
// reach the next.
class OldFiles : public testing::Test {
 protected:
  static constexpr int64_t kStarted = 1'800'000'000;
  // 365 days are 31,536,000 seconds, which puts the cutoff at 1,768,464,000.
  static constexpr int64_t kCutoff = kStarted - 365 * 24 * 3600;

  OldFiles() : t("/data") {
    // With a fixed scan time, the age of a file doesn't depend on when the test runs.
    t.r.Started = std::chrono::system_clock::time_point(std::chrono::seconds(kStarted));
    // 40 MiB of old files in the three categories, whatever else there is.
    addRow("Archives", 3, 8 * MiB, 2);
    addRow("Archives", 4, 4 * MiB, 1);
    addRow("Archives", 2, 100 * MiB, 10);  // under a year: not old
    addRow("Disk images (ISO, VHD)", 4, 20 * MiB, 1);
    addRow("Backup files", 3, 8 * MiB, 4);
    // These two rows are much larger than the rest, so counting a category outside the three would
    // show at once in the 40 MiB total.
    addRow("Videos", 4, 500 * MiB, 5);
    addRow("Other", 4, 500 * MiB, 5);
  }

  // Adds one kBlock per row, not per file, and a category may have several rows. The four rows
  // that count therefore give 40 MiB + 4 * kBlock.
  void addRow(const char* category, int band, int64_t size, int64_t files) {
    CatAge row{.Category = category};
    row.Age[band].Size = size;
    row.Age[band].Alloc = size + kBlock;
    row.Age[band].Files = files;
    t.r.CatAge.push_back(row);
  }

  // Every file gets the same size, so the examples are expected in the order in which they were
  // added.
  void addTop(std::string path, int64_t modified) {
    t.r.Top.push_back(
        {.Path = std::move(path), .Size = 1 * MiB, .Alloc = 1 * MiB, .Modified = modified});
  }

  Tree t;
};

TEST_F(OldFiles, SumsTheTwoOldestBandsOfTheThreeCategories) {
  const auto list = cleanupSuggestions(t.done());
  ASSERT_EQ(idsOf(list), std::vector<std::string>{"old"});
  EXPECT_EQ(list[0].Title, "Old disk images, archives and backups");
  EXPECT_EQ(list[0].Size, 40 * MiB);
  EXPECT_EQ(list[0].Alloc, 40 * MiB + 4 * kBlock);
  // The counted rows hold 2 + 1 + 1 + 4 files.
  EXPECT_EQ(list[0].Files, 8);
  // The totals come from the age rows and the examples from Top, which is empty here, so a
  // suggestion can have a size and no paths.
  EXPECT_TRUE(list[0].Paths.empty());
}

TEST_F(OldFiles, ExamplesAreOldLargestFilesOfTheThreeCategoriesOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  // A file is old only when modified before the cutoff: kCutoff - 1 is listed, kCutoff itself is
  // not, and a time of 0 counts as old. The category follows from the file's own name, so
  // "x.zip/file" and ".zip" don't qualify.
  const struct {
    const char* path;
    int64_t modified;
    bool listed;
  } cases[] = {
      {"/data/old.iso", kCutoff - 86400, true},
      {"/data/ARCHIVE.ZIP", kCutoff - 1, true},
      {"/data/disk.qcow2", kCutoff - 1, true},
      {"/data/server.backup", kCutoff - 1, true},
      {"/data/unknown-time.bak", 0, true},
      {"/data/cutoff.zip", kCutoff, false},
      {"/data/recent.7z", kStarted - 86400, false},
      {"/data/movie.mkv", kCutoff - 1, false},
      {"/data/x.zip/file", kCutoff - 1, false},
      {"/data/.zip", kCutoff - 1, false},
      {"/data/name.", kCutoff - 1, false},
      {"/data/report.old version", kCutoff - 1, false},
  };
  std::vector<std::string> want;
  for (const auto& c : cases) {
    addTop(c.path, c.modified);
    if (c.listed) want.push_back(c.path);
  }
  const auto list = cleanupSuggestions(t.done());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Paths, want);
}

TEST_F(OldFiles, AtMostTwentyFiveExamples) {
  // A modified time of 1 lies far before the cutoff, so all 30 files qualify and only the limit
  // ends the list, at f24.
  for (int i = 0; i < 30; ++i) addTop("/data/f" + std::to_string(i) + ".iso", 1);
  const auto list = cleanupSuggestions(t.done());
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].Paths.size(), kCleanupExamples);
  EXPECT_EQ(list[0].Paths.back(), "/data/f24.iso");
}

TEST(CleanupSuggestions, ResultWithoutTreeOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  // A default Result has no folders to walk, and the call must cope with that and return an empty
  // list.
  Result r;
  EXPECT_TRUE(cleanupSuggestions(r).empty());
  // The memory dump is found through Top alone, so it is suggested even when there is no tree.
  r.Top.push_back({.Path = "/mnt/c/Windows/memory.dmp", .Size = 20 * MiB});
  EXPECT_EQ(idsOf(cleanupSuggestions(r)), std::vector<std::string>{"dumps"});
}

}  // namespace
}  // namespace ks
