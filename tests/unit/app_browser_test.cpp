// What the App gives a page that runs in a browser, where there is no folder
// dialog and no save dialog: the folder chooser's lists of subfolders (over
// an in-memory tree, so that every listing fault can be had), and exports
// as streams, byte for byte the files the save dialog's exports write.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../common/fake_shell.h"
#include "../common/fake_tree.h"
#include "../common/temp_dir.h"
#include "app/app.h"
#include "app/bridge.h"
#include "report/csv.h"
#include "report/html.h"
#include "result_tree.h"
#include "util/paths.h"

namespace ks {
namespace {

using json = nlohmann::ordered_json;

// The in-memory tree as the whole file system: "/" is the tree's root, so
// the starting place ("" on Linux) can be listed too.
class WholeDisk final : public fs::FolderSource {
 public:
  // Keeps a reference, so the tree has to outlive this object.
  explicit WholeDisk(const kstest::FakeTree& t) : t_(t) {}
  Expected<fs::Folder> open(const std::string& path, bool follow, const fs::Folder* base,
                            size_t baseLen) const override {
    // With a base folder the call is passed on unchanged. Without one the path is absolute and is
    // moved below the tree's root: with the root "/disk", "/usr" becomes "/disk/usr" and "/"
    // becomes "/disk" itself, without a trailing slash.
    if (base) return t_.open(path, follow, base, baseLen);
    return t_.open(path == "/" ? t_.root() : t_.root() + path, follow, nullptr, 0);
  }
  Expected<void> list(const fs::Folder& dir, fs::DirBuf& buf, FunctionRef<void(const fs::Entry&)> cb) const override {
    return t_.list(dir, buf, cb);
  }

 private:
  const kstest::FakeTree& t_;
};

// An App with a fake shell over an in-memory tree. The app is declared last and so destroyed
// first, while the tree and the shell it points to still exist.
struct chooser {
  kstest::FakeTree tree{"/srv"};
  fakeShell shell;
  std::unique_ptr<App> app;

  // A source passed in is not owned and must outlive this object; without one the struct's own
  // tree is used.
  explicit chooser(const fs::FolderSource* source = nullptr) {
    AppEnv env;
    env.folders = source ? source : &tree;
    // Fixed drives, so the Windows start list does not depend on the machine running the test.
    env.drives = [] { return std::vector<Drive>{{"C:\\", "", "Local", 100, 40}, {"E:\\", "STICK", "Removable", 8, 1}}; };
    app = std::make_unique<App>(std::move(env));
    app->startup(shell);
  }
};

TEST(AppSubfolders, ListsFoldersOnlySortedAndGuardsThePath) {
  chooser c;
  kstest::FakeTree& t = c.tree;
  // "a" is not made by name: "a/deeper" brings it along, and the expected list holds it. The names
  // with capitals and the non-ASCII one are there for the sort order.
  for (const char* d : {"beta", "alpha", "Alpha", "Gamma", "\xc3\x89t\xc3\xa9", "etc", "locked", "empty", "a/deeper"}) t.dir(d);
  t.file("file.txt", 10);
  t.link("to-folder", true);
  t.link("to-file", false);
  // The folder remains visible in its parent's list; only opening it fails. Both sides are checked
  // below.
  t.failOpen("locked", EACCES, -1);

  // A filled error means the call must fail with exactly that text; otherwise path and folders are
  // compared.
  struct tc {
    std::string path;
    std::string wantPath;
    std::vector<std::string> folders;
    std::string error;
  };
  const std::string root = t.root();
  // The path is normalised before it is answered, so going up and down again with a trailing
  // separator gives the plain path of "a". Line feed, 0x7f and a zero byte are refused with a
  // message that does not repeat the path. The zero byte is appended by count, since a C string
  // literal would end at it.
  const std::vector<tc> cases = {
      // Case-insensitive ("Gamma" among the g's, "Été" lower-cased to
      // "été", whose first byte comes after every ASCII one), then by bytes
      // ("Alpha" before "alpha"); files and links to anything left out.
      {root, root, {"a", "Alpha", "alpha", "beta", "empty", "etc", "Gamma", "locked", "\xc3\x89t\xc3\xa9"}, ""},
      {t.path("a") + kSep + ".." + kSep + "a" + kSep, t.path("a"), {"deeper"}, ""},
      {t.path("empty"), t.path("empty"), {}, ""},
      {t.path("missing"), "", {}, "cannot read " + t.path("missing") + ": no such folder"},
      {t.path("file.txt"), "", {}, "cannot read " + t.path("file.txt") + ": not a folder"},
      {t.path("locked"), "", {}, "cannot read " + t.path("locked") + ": access denied"},
      {"srv", "", {}, "not a full path: \"srv\""},
      {t.path("a") + "\nb", "", {}, "unusual path"},
      {t.path("a") + "\x7f", "", {}, "unusual path"},
      {std::string(t.path("a")).append(1, '\0'), "", {}, "unusual path"},
  };
  for (const tc& k : cases) {
    auto got = c.app->Subfolders(k.path);
    if (!k.error.empty()) {
      ASSERT_FALSE(got) << k.path;
      EXPECT_EQ(got.error().msg, k.error);
      continue;
    }
    ASSERT_TRUE(got) << k.path << ": " << got.error().msg;
    EXPECT_EQ(got->Path, k.wantPath);
    // The expected parent is worked out from the normalised path, not from the path sent in.
    EXPECT_EQ(got->Parent, parentPath(k.wantPath));
    EXPECT_EQ(got->Folders, k.folders) << k.path;
    EXPECT_FALSE(got->More);
  }
}

// Goes through the bridge and compares the text itself, so field order, escaping and an empty list
// written as [] and not null are fixed too.
TEST(AppSubfolders, AnswersTheChoosersDocument) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "POSIX paths in the documents";
  chooser c;
  c.tree.dir("b");
  c.tree.dir("A\"<");
  c.tree.dir("empty");
  // Puts successes and failures into one string, so that a single comparison covers both; the
  // prefix keeps an error from passing as a document.
  auto raw = [&](const std::string& args) {
    auto r = callMethod(*c.app, "Subfolders", args);
    return r ? *r : "error: " + r.error().msg;
  };
  EXPECT_EQ(raw(R"(["/srv"])"), R"({"Path":"/srv","Parent":"/","Folders":["A\"\u003c","b","empty"],"More":false})");
  EXPECT_EQ(raw(R"(["/srv/empty"])"), R"({"Path":"/srv/empty","Parent":"/srv","Folders":[],"More":false})");
  EXPECT_EQ(raw(R"(["/srv/nope"])"), "error: cannot read /srv/nope: no such folder");
  EXPECT_EQ(raw("[3]"), "error: argument 1 of Subfolders must be text");
  EXPECT_EQ(raw("[]"), "error: Subfolders takes 1 argument, not 0");
}

TEST(AppSubfolders, StartsAtTheRootOnLinux) {
  if (kNativeStyle != PathStyle::Posix) GTEST_SKIP() << "Windows starts at its drives";
  kstest::FakeTree disk("/disk");
  disk.dir("usr");
  disk.dir("home");
  disk.link("bin", true);
  WholeDisk whole(disk);
  chooser c(&whole);
  // Four spellings of one place: the empty start, the root, a doubled slash and a path that climbs
  // back up. They must give the same answer, with the link "bin" left out.
  for (const char* start : {"", "/", "//", "/usr/.."}) {
    auto got = c.app->Subfolders(start);
    ASSERT_TRUE(got) << start << ": " << got.error().msg;
    EXPECT_EQ(got->Path, "/") << start;
    // An empty parent marks the top. The "/" here could not be its own parent without the chooser
    // offering a step up that leads nowhere.
    EXPECT_EQ(got->Parent, "") << start;
    EXPECT_EQ(got->Folders, (std::vector<std::string>{"home", "usr"})) << start;
  }
  auto usr = c.app->Subfolders("/usr");
  ASSERT_TRUE(usr);
  EXPECT_EQ(usr->Parent, "/");
}

TEST(AppSubfolders, StartsAtTheDrivesOnWindows) {
  if (kNativeStyle != PathStyle::Windows) GTEST_SKIP() << "Linux starts at /";
  chooser c;
  // An empty path asks for the start, which on Windows is no folder: the drives' paths stand in
  // the list of folders, while the path and the parent stay empty.
  auto got = c.app->Subfolders("");
  ASSERT_TRUE(got) << got.error().msg;
  EXPECT_EQ(got->Path, "");
  EXPECT_EQ(got->Parent, "");
  EXPECT_EQ(got->Folders, (std::vector<std::string>{"C:\\", "E:\\"}));
  EXPECT_FALSE(got->More);
}

TEST(AppSubfolders, AVeryFullFolderIsCutAfterTheFirstInOrder) {
  chooser c;
  // Five more than the limit, so that the cut is made and More is set.
  const size_t n = kMaxSubfolders + 5;
  // Made from the end, so that the listing's order is not the sorted one.
  for (size_t i = n; i-- > 0;) c.tree.dir(fmt::format("d{:05}", i));
  auto got = c.app->Subfolders(c.tree.root());
  ASSERT_TRUE(got) << got.error().msg;
  ASSERT_EQ(got->Folders.size(), kMaxSubfolders);
  EXPECT_TRUE(got->More);
  // Folder 0 is made last, so cutting before sorting could lose it. The zero padding makes text
  // order equal number order: without it "d10" would sort before "d2".
  EXPECT_EQ(got->Folders.front(), "d00000");
  // Counting from 0, the last name kept is the limit minus one; the five after it are dropped.
  EXPECT_EQ(got->Folders.back(), fmt::format("d{:05}", kMaxSubfolders - 1));
}

// ------------------------------------------------------------------ exports

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A result with something in every table.
Result fullResult() {
  Tree t("/data");
  t.add("", 500, 2);
  t.add("big/a1", 2 << 20, 3);
  // The comma and the quotes in the name force the CSV writer to quote and escape.
  t.add("small, \"quoted\"", 10);
  Result r = std::move(t.r);
  // Adds up the totals from the folders' own numbers, so it has to follow the last add. The tables
  // below are filled by hand and are not derived from the tree.
  r.Root->finish();
  r.Top = {{"/data/big/a1/x.iso", 2 << 20, 2 << 20, 1741183629}};
  r.Categories = {{"Disk images", 1, 2 << 20, 2 << 20, 2 << 20}};
  r.Exts = {{".iso", "Disk images", 1, 2 << 20, 2 << 20, 2 << 20, {}}};
  for (int i = 0; i < kAgeBands; ++i) r.Age[i].Label = kAgeLabels[i];
  r.Owners.push_back({"ann", "1000", 1, 2, 3});
  auto d = std::make_shared<DupResult>();
  d->Groups.push_back({4096, {"/data/a", "/data/=b"}});
  // A null Dupes means that duplicates were not searched, which is different from a search without
  // finds; the refusal test resets it for that reason.
  r.Dupes = d;
  return r;
}

// Joins the pieces of a stream. Each piece is a view, so its bytes are copied at once inside the
// callback. A failed write marks the test as failed but still returns what arrived.
std::string streamed(const ExportStream& s) {
  std::string out;
  auto done = s.write([&](std::string_view piece) { out.append(piece); });
  EXPECT_TRUE(done) << done.error().msg;
  return out;
}

// Both ways of exporting run on the same result and must agree in name and in bytes, for each CSV
// table and for the report.
TEST(AppExport, StreamsTheBytesTheFileExportSaves) {
  chooser c;
  kstest::TempDir dir;
  c.app->setResult(fullResult());
  for (std::string_view table : kCSVTables) {
    auto s = c.app->Export("csv", table);
    ASSERT_TRUE(s) << table << ": " << s.error().msg;
    EXPECT_EQ(s->ContentType, "text/csv; charset=utf-8");
    // The name the save dialog proposes for the same table.
    c.shell.saveAnswer = std::string();
    // The empty answer cancels the dialog, so this call writes no file, yet the shell has recorded
    // the proposed name. The second call below, with a real path, writes the file to compare with.
    ASSERT_TRUE(c.app->ExportCSV(table));
    EXPECT_EQ(s->Name, c.shell.saveName) << table;
    const std::string file = dir.path(std::string(table) + ".csv");
    c.shell.saveAnswer = file;
    ASSERT_TRUE(c.app->ExportCSV(table));
    EXPECT_EQ(streamed(*s), readFile(file)) << table;
  }

  auto html = c.app->Export("html", "");
  ASSERT_TRUE(html) << html.error().msg;
  EXPECT_EQ(html->ContentType, "text/html; charset=utf-8");
  c.shell.saveAnswer = dir.path("report.html");
  ASSERT_TRUE(c.app->ExportHTML());
  EXPECT_EQ(html->Name, c.shell.saveName);
  // The report names the minute it was made: once more if one began
  // between the two.
  std::string body = streamed(*html);
  // The file is saved again first and the stream written again after it, which relies on a stream
  // being writable more than once. The comparison then fails only if another minute begins between
  // those two.
  if (body != readFile(dir.path("report.html"))) {
    ASSERT_TRUE(c.app->ExportHTML());
    body = streamed(*html);
  }
  EXPECT_EQ(body, readFile(dir.path("report.html")));
}

// The refusals come from Export itself, before there is a stream to write, so a caller can still
// answer with an error and not with half a file.
TEST(AppExport, RefusesBeforeWritingAnything) {
  chooser c;
  EXPECT_EQ(c.app->Export("csv", "folders").error().msg, "no scan yet");
  EXPECT_EQ(c.app->Export("html", "").error().msg, "no scan yet");
  Result r = fullResult();
  r.Dupes.reset();
  c.app->setResult(std::move(r));
  EXPECT_EQ(c.app->Export("csv", "duplicates").error().msg, "duplicates were not searched in this scan");
  EXPECT_EQ(c.app->Export("csv", "nope").error().msg, "unknown table \"nope\"");
  EXPECT_EQ(c.app->Export("pdf", "").error().msg, "unknown export \"pdf\"");
  // A stream outlives the result it was made from.
  auto s = c.app->Export("csv", "age");
  ASSERT_TRUE(s);
  // Replaces the result while the stream is still unwritten. The label looked for below comes from
  // the first result, so the stream has to keep what it needs alive by itself.
  c.app->setResult(Tree("/other").r);
  EXPECT_NE(streamed(*s).find("Under 30 days"), std::string::npos);
}

}  // namespace
}  // namespace ks
