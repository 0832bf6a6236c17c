// CSV tables, field guarding and quoting, default file names, and the
// all-or-nothing output file, on hand-built results.
#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include "../common/temp_dir.h"
#include "report/csv.h"
#include "scan/dupes.h"
#include "util/format.h"
#include "util/paths.h"

namespace ks {
namespace {

namespace stdfs = std::filesystem;

// The UTF-8 byte order mark that the tests expect at the start of a CSV file. It is a char array,
// so an expected text wraps it in std::string or adds a std::string to it; plus cannot join two
// literals.
constexpr char kBOM[] = "\xEF\xBB\xBF";

// Reads in binary mode, so the mark and each line end are compared byte for byte. A file that
// cannot be opened gives an empty string rather than an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the test goes on. An existing file is truncated first.
void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A fresh folder for the files a test writes; removed afterwards.
class CsvFiles : public ::testing::Test {
 protected:
  // With an empty dir_, path("x") would be "/x" and the test would write to the root of the file
  // system, so the test stops here instead.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Names in the folder, to show that no temporary file was left behind.
  std::vector<std::string> names() const {
    // A directory iterator gives names in no particular order; sorting lets the tests compare with
    // a fixed list. Folders are listed as well as files.
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Each call writes the same out.csv, so a second call in one test also replaces the file of the
  // first. A failed write is recorded but does not end the test, because ASSERT cannot be used in
  // a function that returns a value.
  std::string write(const Result& r, std::string_view table) {
    auto ok = writeCSV(path("out.csv"), r, table);
    EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().msg);
    return slurp(path("out.csv"));
  }

  // Must be declared before dir_, whose initializer calls root() on it; members are built in the
  // order of their declaration.
  kstest::TempDir tmp_;
  const std::string dir_ = tmp_.root();
};

// /data (1 file of 5 bytes)
//   big (2 files) / inner (1 file)
//   =eq   unreadable
//   a,b   a link to a folder
struct SmallTree {
  Result r;
  Node *big, *inner;
  // Only the Own values are set by hand. The folders table then shows totals: /data has 5 + 1000 +
  // 500 = 1505 bytes, 8 + 1024 + 512 = 1544 on disk, 1 + 2 + 1 = 4 files and 4 folders below it.
  SmallTree() {
    r.RootPath = "/data";
    Node* root = r.Root = r.nodes.make("/data", nullptr, nullptr);
    root->OwnSize = 5;
    root->OwnAlloc = 8;
    root->OwnFiles = 1;
    auto add = [&](Node* parent, const char* name) {
      // A child of the root is its own group and deeper nodes take over the group of their parent:
      // big belongs to big, and so does inner.
      Node* n = r.nodes.make(name, parent, parent == root ? nullptr : parent->group);
      if (parent == root) n->group = n;
      parent->Children.push_back(n);
      return n;
    };
    Node* eq = add(root, "=eq");
    // A skipped folder stays in the tree with zero totals, and this text becomes the Note column
    // of its row.
    eq->Skipped = "access denied";
    add(root, "a,b")->Skipped = "link";
    big = add(root, "big");
    big->OwnSize = 1000;
    big->OwnAlloc = 1024;
    big->OwnFiles = 2;
    big->Newest = 1700000000;
    inner = add(big, "inner");
    inner->OwnSize = 500;
    inner->OwnAlloc = 512;
    inner->OwnFiles = 1;
    // Newer than the date of big, so the rows of big and /data must show this date and not their
    // own.
    inner->Newest = 1800000000;
    // Comes last, when all children and Own values are in place, since the totals in the expected
    // tables include the whole subtree.
    root->finish();
  }
};

// Calls csvSafe alone, so a quote or a comma plays no part here; quoting is covered by the next
// test, through whole files.
TEST(CsvSafe, GuardsFormulaStarts) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"+1", "'+1"},
      {"-5", "'-5"},
      {"@cmd", "'@cmd"},
      {"\tx", "'\tx"},
      {"\rx", "'\rx"},
      {"\nx", "\nx"},  // a line feed is quoted, not guarded
      {" =x", " =x"},  // only the first byte counts
      {"a=b", "a=b"},
      {"'", "'"},
      {"/home/me", "/home/me"},
  };
  for (const auto& c : cases) EXPECT_EQ(csvSafe(c.in), c.want) << c.in;
}

// The order of the two steps shows in "=a,b": the guard makes it '=a,b and the comma then puts
// quotes around the whole, apostrophe included. Quoted first, the field would begin with a quote
// and the guard would find no formula start.
TEST_F(CsvFiles, FieldsAreGuardedThenQuoted) {
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"/plain", "/plain"},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"+1", "'+1"},
      {"-x", "'-x"},
      {"@x", "'@x"},
      {"\tx", "'\tx"},          // guarded; the apostrophe then needs no quotes
      {"\rx", "\"'\rx\""},      // guarded and quoted for the carriage return
      {"=a,b", "\"'=a,b\""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {" lead", "\" lead\""},
      {"\xC2\xA0nbsp", "\"\xC2\xA0nbsp\""},      // no-break space leads
      {"\xE3\x80\x80wide", "\"\xE3\x80\x80wide\""},  // ideographic space leads
      {"\xE3\x81\x82kana", "\xE3\x81\x82kana"},
      {"tail ", "tail "},
      {"x=1;y", "x=1;y"},
      {"", ""},
      {"bad\xFF", "bad\xEF\xBF\xBD"},  // a byte that is not UTF-8 becomes U+FFFD
      {"\xFE=x", "\xEF\xBF\xBD=x"},       // and is no formula start
  };
  Result r;
  std::string want = std::string(kBOM) + "Path,Size (bytes),Size on disk (bytes),Modified\n";
  for (const auto& c : cases) {
    // Sizes 1 and 2 are fixed and the time is 0, which leaves the Modified column empty, so each
    // row differs from the others only in its path.
    r.Top.push_back({c.in, 1, 2, 0});
    want += c.want + ",1,2,\n";
  }
  EXPECT_EQ(write(r, "files"), want);
}

TEST_F(CsvFiles, FoldersOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  SmallTree t;
  // The expected dates come from the same function as the dates in the table, so the test does not
  // depend on the time zone of the machine.
  const std::string d7 = isoDate(1700000000), d8 = isoDate(1800000000);
  // A folder comes directly before its own subfolders. The row of big stands first among the
  // children although it was added last, and the link name with a comma is quoted as a whole path.
  EXPECT_EQ(write(t.r, "folders"),
            std::string(kBOM) +
                "Path,Size (bytes),Size on disk (bytes),Files,Folders,Newest file,Note\n"
                "/data,1505,1544,4,4," + d8 + ",\n"
                "/data/big,1500,1536,3,1," + d8 + ",\n"
                "/data/big/inner,500,512,1,0," + d8 + ",\n"
                "/data/=eq,0,0,0,0,,access denied\n"
                "\"/data/a,b\",0,0,0,0,,link\n");
}

// The root's path already ends in a slash, so joining must give /usr and not //usr. Nothing has a
// size or a date here; only the folder counts 2, 1 and 0 differ.
TEST_F(CsvFiles, FoldersOfTheFileSystemRootOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the expected values";
  Result r;
  Node* root = r.Root = r.nodes.make("/", nullptr, nullptr);
  Node* usr = r.nodes.make("usr", root, nullptr);
  root->Children.push_back(usr);
  usr->Children.push_back(r.nodes.make("lib", usr, usr));
  root->finish();
  std::string got = write(r, "folders");
  // The leading newline ties the first row to the start of a line, so the text cannot match in the
  // middle of another row.
  EXPECT_NE(got.find("\n/,0,0,0,2,,\n/usr,0,0,0,1,,\n/usr/lib,0,0,0,0,,\n"), std::string::npos) << got;
}

// The pre-order walk against a recursive reference on a random tree with
// long and short branches: every path once, in the same order.
TEST_F(CsvFiles, FoldersWalkMatchesRecursivePreOrder) {
  Result r;
  r.Root = r.nodes.make("/r", nullptr, nullptr);
  // A fixed seed gives the same tree on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<Node*> all{r.Root};
  for (int i = 0; i < 3000; ++i) {
    // Bias towards recent nodes so that some branches grow deep.
    size_t pick = rng() % 4 == 0 ? rng() % all.size() : all.size() - 1 - rng() % std::min<size_t>(all.size(), 3);
    // About one pick in four may fall on any node so far, the others on one of the last three.
    // While the list holds only the root, both formulas give index 0, so the first new node is a
    // child of the root.
    Node* parent = all[pick];
    Node* n = r.nodes.make("n" + std::to_string(i), parent, nullptr);
    n->OwnSize = rng() % 1000;
    parent->Children.push_back(n);
    all.push_back(n);
  }
  // A chain deeper than the rest.
  Node* tip = all[1];
  // Adds 2000 levels under the first child of the root. A writer that recursed would need a stack
  // frame for each level, as the reference below does. The equal names do not clash, since each
  // path is one level longer than the last.
  for (int i = 0; i < 2000; ++i) {
    Node* n = r.nodes.make("d", tip, nullptr);
    tip->Children.push_back(n);
    tip = n;
  }
  // Has to run before the reference is built: visit reads Size, Dirs and the order of Children as
  // this call leaves them.
  r.Root->finish();

  std::string want = std::string(kBOM) + "Path,Size (bytes),Size on disk (bytes),Files,Folders,Newest file,Note\n";
  // Disk size, file count and date are never set in this tree, so those columns are the constants
  // 0, 0 and empty. The names hold nothing that needs a guard or quotes, so paths can be added as
  // they are.
  std::function<void(const Node*)> visit = [&](const Node* n) {
    want += n->Path() + "," + std::to_string(n->Size) + ",0,0," + std::to_string(n->Dirs) + ",,\n";
    for (const Node* c : n->Children) visit(c);
  };
  visit(r.Root);
  std::string got = write(r, "folders");
  // The texts run to megabytes: the chain alone adds about 2 bytes per level to 2000 paths, some 4
  // MB in sum. The length is compared first and the content through EXPECT_TRUE, because EXPECT_EQ
  // would print both texts on a failure.
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

// No folder tree is set up here: the tables in this test are filled from the lists in Result
// alone.
TEST_F(CsvFiles, OtherTables) {
  Result r;
  r.Exts = {{".jpg", "Pictures", 3, 3000, 4096, 2000, {}}, {"", "No extension", 1, 10, 4096, 10, {}}};
  // The last row checks the guard on numbers: -4 bytes over 2 files average -2, and both values
  // get an apostrophe, as the name does. The zero file count of Documents must not lead to a
  // division by zero.
  r.Categories = {{"Pictures", 3, 10, 12, 7}, {"Documents", 0, 0, 0, 0}, {"-neg", 2, -4, 0, 0}};
  // Band i holds i files, i * 100 bytes and i * 4096 on disk, so swapped columns or bands would
  // show. Band 0 is all zeros and still needs its row.
  for (int i = 0; i < kAgeBands; ++i) r.Age[i] = {kAgeLabels[i], i, i * 100, i * 4096};
  auto dupes = std::make_shared<DupResult>();
  // The number is the size of each single file, not of the group; the copy count in the table is
  // the length of the list, so the first group gives three rows with 500 and 3.
  dupes->Groups = {{500, {"/a/x", "/b/x", "/c,x"}}, {100, {"/p", "/q"}}};
  // Setting this pointer is what makes the duplicates table available; a Result without it is
  // refused, as RefusalsTouchNoFile shows.
  r.Dupes = dupes;

  std::string age = "Last modified,Files,Size (bytes),Size on disk (bytes)\n";
  for (int i = 0; i < kAgeBands; ++i)
    age += fmt::format("{},{},{},{}\n", kAgeLabels[i], i, i * 100, i * 4096);
  // The expected text is a std::string because the age table is put together at run time.
  struct {
    const char* table;
    std::string want;
  } cases[] = {
      {"types",
       "Extension,Category,Files,Size (bytes),Size on disk (bytes),Largest file (bytes)\n"
       ".jpg,Pictures,3,3000,4096,2000\n"
       ",No extension,1,10,4096,10\n"},
      // 10 bytes over 3 files average 3; no files average 0; a negative
      // number is guarded like any other field.
      {"categories",
       "Category,Files,Size (bytes),Size on disk (bytes),Average (bytes),Largest file (bytes)\n"
       "Pictures,3,10,12,3,7\n"
       "Documents,0,0,0,0,0\n"
       "'-neg,2,'-4,0,'-2,0\n"},
      // Owners were not counted: the header row alone.
      {"owners", "Owner,SID,Files,Size (bytes),Size on disk (bytes)\n"},
      {"age", age},
      {"duplicates",
       "Group,File,Size (bytes),Copies in group\n"
       "1,/a/x,500,3\n"
       "1,/b/x,500,3\n"
       "1,\"/c,x\",500,3\n"
       "2,/p,100,2\n"
       "2,/q,100,2\n"},
      {"files", "Path,Size (bytes),Size on disk (bytes),Modified\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(r, c.table), kBOM + c.want) << c.table;

  // Set only after the loop, because the owners case in it expects an empty list to give the
  // header row alone. The same holds for the Top list below.
  r.Owners = {{"me", "1000", 2, 30, 40}};
  EXPECT_EQ(write(r, "owners"),
            std::string(kBOM) + "Owner,SID,Files,Size (bytes),Size on disk (bytes)\nme,1000,2,30,40\n");
  // The second file has time 0, which stands for no known date: its row ends in a comma with
  // nothing after it.
  r.Top = {{"/data/f", 9, 4096, 1800000000}, {"/data/old", 1, 0, 0}};
  EXPECT_EQ(write(r, "files"), std::string(kBOM) + "Path,Size (bytes),Size on disk (bytes),Modified\n/data/f,9,4096," +
                                   isoDate(1800000000) + "\n/data/old,1,0,\n");
}

// A request that cannot be met has to fail before the target is opened. Otherwise keep.csv could
// lose its content, or new.csv could appear empty.
TEST_F(CsvFiles, RefusalsTouchNoFile) {
  SmallTree t;  // no duplicate search
  spit(path("keep.csv"), "old");
  // Table names are case-sensitive, so "Folders" is unknown. The second case shows how a bad name
  // is printed: the quote, backslash and newline are escaped, 0x01 and the stray byte 0xFF turn
  // into \x01 and \xff, and the valid two-byte character stays as it is.
  struct {
    const char* table;
    const char* file;
    std::string msg;
  } cases[] = {
      {"Folders", "keep.csv", "unknown table \"Folders\""},
      {"x\"y\\z\n\x01\xFF\xC3\xA9", "keep.csv", "unknown table \"x\\\"y\\\\z\\n\\x01\\xff\xC3\xA9\""},
      {"", "new.csv", "unknown table \"\""},
      {"duplicates", "keep.csv", "duplicates were not searched in this scan"},
      {"duplicates", "new.csv", "duplicates were not searched in this scan"},
  };
  for (const auto& c : cases) {
    auto got = writeCSV(path(c.file), t.r, c.table);
    ASSERT_FALSE(got.has_value()) << c.table;
    EXPECT_EQ(got.error().msg, c.msg);
  }
  EXPECT_EQ(slurp(path("keep.csv")), "old");
  // Checks two things at once: new.csv was not created, and no temporary file lies beside
  // keep.csv.
  EXPECT_EQ(names(), std::vector<std::string>{"keep.csv"});
}

TEST_F(CsvFiles, FileErrors) {
  SmallTree t;
  // Missing parent folders are not created; the error names the path the caller gave and carries
  // the system's code.
  auto missing = writeCSV(path("no/such/out.csv"), t.r, "folders");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().msg, "open " + path("no/such/out.csv") + ": no such file or directory");
  EXPECT_EQ(missing.error().code, ENOENT);

  // A folder as the target is refused with the reason for the folder itself. It must survive, stay
  // empty and have no temporary file next to it.
  stdfs::create_directory(path("folder"));
  auto folder = writeCSV(path("folder"), t.r, "folders");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().msg, "open " + path("folder") + ": is a directory");
  EXPECT_TRUE(stdfs::is_directory(path("folder")));
  EXPECT_TRUE(stdfs::is_empty(path("folder")));
  EXPECT_EQ(names(), std::vector<std::string>{"folder"});
}

TEST_F(CsvFiles, ReadOnlyTargetsOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners, modes, links and devices";
#else
  // Root passes the permission checks, so the refusals expected below would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  SmallTree t;
  spit(path("ro.csv"), "keep me");
  // Replaces all permission bits, so the owner can read the file but not write it.
  stdfs::permissions(path("ro.csv"), stdfs::perms::owner_read);
  // The folder still takes new files, so renaming a temporary file over this one would succeed.
  // The write has to be refused because of the mode of the target itself.
  auto ro = writeCSV(path("ro.csv"), t.r, "folders");
  ASSERT_FALSE(ro.has_value());
  EXPECT_EQ(ro.error().msg, "open " + path("ro.csv") + ": permission denied");
  EXPECT_EQ(slurp(path("ro.csv")), "keep me");

  // A folder that takes no new files.
  stdfs::create_directory(path("locked"));
  // Read and execute allow listing and entering the folder, but without write permission no file
  // can be created in it.
  stdfs::permissions(path("locked"), stdfs::perms::owner_read | stdfs::perms::owner_exec);
  auto locked = writeCSV(path("locked/out.csv"), t.r, "folders");
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().msg, "open " + path("locked/out.csv") + ": permission denied");
  EXPECT_TRUE(stdfs::is_empty(path("locked")));
  // The extra parentheses keep the comma in the braces from splitting the macro's arguments; lists
  // with a single name do without them.
  EXPECT_EQ(names(), (std::vector<std::string>{"locked", "ro.csv"}));
#endif
}

TEST_F(CsvFiles, ReplacesWholeFileKeepingItsPermissionsOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners, modes, links and devices";
#else
  SmallTree t;
  spit(path("out.csv"), std::string(100000, '#'));  // longer than the new content
  ::chmod(path("out.csv").c_str(), 0640);
  ASSERT_TRUE(writeCSV(path("out.csv"), t.r, "age").has_value());
  std::string got = slurp(path("out.csv"));
  // Searching backwards from position 0 can only match at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(got.rfind(kBOM, 0), 0u);
  EXPECT_EQ(got.find('#'), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(path("out.csv").c_str(), &st), 0);
  // The mask drops the file type from st_mode and keeps the permission bits. A new file put in
  // place of the old one must carry over 0640 rather than the default mode.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
#endif
}

TEST_F(CsvFiles, WritesThroughSymbolicLinkOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners, modes, links and devices";
#else
  SmallTree t;
  stdfs::create_directory(path("real"));
  spit(path("real/target.csv"), "old");
  // The relative target is resolved from the folder of the link, not from the working directory of
  // the test.
  stdfs::create_symlink("real/target.csv", path("link.csv"));
  ASSERT_TRUE(writeCSV(path("link.csv"), t.r, "age").has_value());
  // Renaming a new file over the name would have replaced the link itself with a plain file and
  // left real/target.csv with its old content.
  EXPECT_TRUE(stdfs::is_symlink(path("link.csv")));
  EXPECT_EQ(slurp(path("real/target.csv")).rfind("\xEF\xBB\xBFLast modified,", 0), 0u);
  EXPECT_EQ(names(), (std::vector<std::string>{"link.csv", "real"}));
#endif
}

// Where a rename would give the name a different file, the file itself is
// rewritten: its other names see the new content, its owner stays, and no
// temporary file is left.
TEST_F(CsvFiles, RewritesInPlaceWhereARenameWouldNotKeepTheFileOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners, modes, links and devices";
#else
  SmallTree t;
  // Each case prepares report.csv in setUp and afterwards checks what is special about it; the
  // loop does the write and the checks common to both.
  struct {
    const char* what;
    bool needsRoot;
    std::function<void(const std::string&)> setUp;
    std::function<void(const std::string&)> check;
  } cases[] = {
      {"a file with a second name", false,
       [&](const std::string& f) { stdfs::create_hard_link(f, path("second name")); },
       [&](const std::string& f) {
         EXPECT_EQ(stdfs::hard_link_count(f), 2u);
         EXPECT_EQ(slurp(path("second name")), slurp(f));
         // The second name has to go before the loop compares the folder's names with report.csv
         // alone.
         stdfs::remove(path("second name"));
       }},
      {"another user's file, as root", true,
       [&](const std::string& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); },
       [&](const std::string& f) {
         struct stat st{};
         ASSERT_EQ(::stat(f.c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, 65534u);
         EXPECT_EQ(st.st_gid, 65534u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Skips this case only. GTEST_SKIP would mark the whole test as skipped, although the first
    // case has run.
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root may write another user's file
    const std::string f = path("report.csv");
    spit(f, std::string(5000, '#'));  // longer than the new content, which must not keep its tail
    c.setUp(f);
    // Taken after setUp and just before the write, as the reference for the inode comparison.
    struct stat before{};
    ASSERT_EQ(::stat(f.c_str(), &before), 0);
    ASSERT_TRUE(writeCSV(f, t.r, "age").has_value());
    struct stat after{};
    ASSERT_EQ(::stat(f.c_str(), &after), 0);
    // A temporary file exists at the same time as the old one and so has another inode number; an
    // equal number means that no rename took place.
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, not a new one under the name
    const std::string got = slurp(f);
    EXPECT_EQ(got.rfind(std::string(kBOM) + "Last modified,", 0), 0u);
    EXPECT_EQ(got.find('#'), std::string::npos);
    c.check(f);
    EXPECT_EQ(names(), std::vector<std::string>{"report.csv"});
    // The next case must start with a new file that has one name and the owner of this process.
    stdfs::remove(f);
  }
#endif
}

// A user may write a file in a folder that takes no new files from them: no
// temporary file can be made there, so the file is rewritten in place. A
// new file there still fails with the folder's reason.
TEST_F(CsvFiles, FileInAFolderThatTakesNoNewFilesOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners, modes, links and devices";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's folder";
  SmallTree t;
  ::chmod(dir_.c_str(), 0755);
  stdfs::create_directory(path("shared"));  // root's, 0755: closed to others
  ::chmod(path("shared").c_str(), 0755);
  const std::string mine = path("shared/mine.csv"), fresh = path("shared/new.csv");
  spit(mine, std::string(5000, '#'));
  ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
  // A process that gives up root for good cannot get it back, so the switch happens in a child.
  // The child reports through its exit status, since failures recorded there would not reach the
  // parent.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The user ID goes last: without root's rights the groups and the group ID could no longer be
    // changed. Setting the real, effective and saved IDs leaves no way back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(10);
    // The child leaves through _exit, so no destructors run in it; returning would let its copy of
    // the fixture remove the folder that the parent still reads.
    if (!writeCSV(mine, t.r, "age")) ::_exit(11);
    auto refused = writeCSV(fresh, t.r, "age");
    // The error may be read only when there is no value, so the success case is tested first and
    // counts as a failure too.
    if (refused || refused.error().msg != "open " + fresh + ": permission denied") ::_exit(12);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit status, so this must hold before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no user switch, 11: the file was not written, 12: the new file";
  const std::string got = slurp(mine);
  EXPECT_EQ(got.rfind(std::string(kBOM) + "Last modified,", 0), 0u);
  EXPECT_EQ(got.find('#'), std::string::npos);
  // names() lists the outer folder, so the shared one is read here. Only the old file may be in
  // it: no new.csv and no temporary file.
  std::vector<std::string> left;
  for (const auto& e : stdfs::directory_iterator(path("shared"))) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"mine.csv"});
#endif
}

TEST(CsvDevices, WrittenInPlaceOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners, modes, links and devices";
#else
  SmallTree t;
  // A device must be written directly; putting a regular file under its name would replace
  // /dev/null for the whole system when run as root.
  EXPECT_TRUE(writeCSV("/dev/null", t.r, "folders").has_value());
  if (!stdfs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Every write fails there: the error surfaces from the buffered writer.
  auto full = writeCSV("/dev/full", t.r, "folders");
  ASSERT_FALSE(full.has_value());
  // The message says write and not open: the device opens normally and each write to it fails for
  // lack of space.
  EXPECT_EQ(full.error().msg, "write /dev/full: no space left on device");
#endif
}

// Covers both ends of a ReportFile: dropped without commit() it must leave the old content and no
// temporary file, and committed it must hold exactly the bytes written.
TEST_F(CsvFiles, ReportFileUncommittedLeavesTargetAlone) {
  spit(path("t.txt"), "before");
  {
    auto f = ReportFile::create(path("t.txt"));
    ASSERT_TRUE(f.has_value());
    f->write(std::string(3 * ReportFile::kBufSize + 7, 'x'));  // forces real writes
    // Both objects are destroyed at the end of the block. The moved-to one takes over the
    // unfinished file, and neither may touch the target.
    ReportFile moved = std::move(*f);
    moved.put('y');
  }
  EXPECT_EQ(slurp(path("t.txt")), "before");
  EXPECT_EQ(names(), std::vector<std::string>{"t.txt"});

  auto f = ReportFile::create(path("t.txt"));
  ASSERT_TRUE(f.has_value());
  // The numbers 0 to 4999 with their commas make 20 + 270 + 3600 + 20000 = 23890 bytes. They all
  // differ, so a lost, repeated or swapped piece would show in the comparison.
  std::string big;
  for (int i = 0; i < 5000; ++i) big += fmt::format("{},", i);
  f->write(big);
  f->put('!');
  ASSERT_TRUE(f->commit().has_value());
  EXPECT_EQ(slurp(path("t.txt")), big + "!");
  EXPECT_FALSE(f->commit().has_value());  // already closed
}

// Local noon of a day, so the date does not depend on the time zone.
std::chrono::system_clock::time_point localNoon(int y, int m, int d) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 2026-12-14 is stored as 126, 11 and 14.
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = 12;
  // A negative value lets mktime find out whether summer time applies on that day.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(DefaultName, Formats) {
  // Sixty bytes is the longest root part a name keeps. With "aaaa " or "x " in front it gets too
  // long, and the last 60 bytes are kept.
  const std::string long60 = std::string(60, 'b');
  // 30 two-byte characters and one ASCII byte: the last 60 bytes begin
  // inside a character, which is dropped whole.
  std::string accents;
  // Gives 60 bytes, and 61 with the x. The last 60 would start at the second byte of the first
  // character, so that character goes as a whole and 29 of them plus the x remain, 59 bytes.
  for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
  // Separators and colons turn into single blanks with none left at the ends:
  // "/mnt/c:/Users\Public" gives "mnt c Users Public" and "C:\" gives "C". The plain "/" would
  // leave nothing, so the word root stands in for it. Both kinds of slash count on either
  // platform.
  struct {
    std::string root;
    std::string kind;
    std::string ext;
    std::string want;
  } cases[] = {
      {"/", "folders", "csv", "Kestrune Scan - root - folders - 2026-12-14.csv"},
      {"/home/me", "folders", "csv", "Kestrune Scan - home me - folders - 2026-12-14.csv"},
      {"/home/me/", "report", "html", "Kestrune Scan - home me - report - 2026-12-14.html"},
      {"/mnt/c:/Users\\Public", "types", "csv", "Kestrune Scan - mnt c Users Public - types - 2026-12-14.csv"},
      {"/aaaa/" + long60, "files", "csv", "Kestrune Scan - " + long60 + " - files - 2026-12-14.csv"},
      {"/x " + long60, "files", "csv", "Kestrune Scan - " + long60 + " - files - 2026-12-14.csv"},
      {"/" + accents + "x", "age", "csv", "Kestrune Scan - " + accents.substr(2) + "x - age - 2026-12-14.csv"},
      {"C:\\", "folders", "csv", "Kestrune Scan - C - folders - 2026-12-14.csv"},
      {"C:\\Users\\ann\\caf\xC3\xA9", "report", "html",
       "Kestrune Scan - C Users ann caf\xC3\xA9 - report - 2026-12-14.html"},
      {"\\\\server\\share\\", "files", "csv", "Kestrune Scan - server share - files - 2026-12-14.csv"},
  };
  for (const auto& c : cases) {
    Result r;
    r.RootPath = c.root;
    // The date in the name is that of the scan's start, not of the moment the name is made, so a
    // fixed day can be expected.
    r.Started = localNoon(2026, 12, 14);
    EXPECT_EQ(defaultName(r, c.kind, c.ext), c.want) << c.root;
  }
}

}  // namespace
}  // namespace ks
