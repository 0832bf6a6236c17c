// The HTML report of a real scan, read back by an independent HTML parser
// (Python's html.parser): names full of markup, quotes, commas, line breaks,
// non-ASCII text and bytes that are not UTF-8 must come out as plain text in
// the right cells, and the page must hold only the expected elements.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fixture.h"
#include "report/csv.h"
#include "report/html.h"
#include "scan/dupes.h"
#include "scan/scan.h"
#include "util/format.h"

namespace ks {
namespace {

using kstest::TempTree;
using json = nlohmann::json;

// Prints the page as JSON: every tag and attribute, the title, comments and
// declarations, the style text, the section headings, and each table's
// header and body cells as text (a <br> inside a cell becomes "\n"). The file
// is decoded strictly: a page that is not valid UTF-8 fails here.
constexpr const char* kParser = R"PY(
import json, sys
from html.parser import HTMLParser

class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.attrs, self.comments, self.decls = [], [], [], []
        self.headings, self.tables = [], []
        self.title, self.style, self.text = '', '', ''
        self.open, self.cell, self.row, self.part = [], None, None, None
    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        for k, v in attrs:
            self.attrs.append([tag, k, '' if v is None else v])
        if tag not in ('br', 'meta'):
            self.open.append(tag)
        if tag == 'h2':
            self.headings.append('')
        elif tag == 'table':
            self.tables.append({'heading': self.headings[-1] if self.headings else '', 'head': [], 'rows': []})
        elif tag in ('thead', 'tbody'):
            self.part = tag
        elif tag == 'tr':
            self.row = {'attrs': dict((k, v) for k, v in attrs), 'cells': []}
        elif tag in ('td', 'th'):
            self.cell = ''
        elif tag == 'br' and self.cell is not None:
            self.cell += '\n'
    def handle_endtag(self, tag):
        if self.open and self.open[-1] == tag:
            self.open.pop()
        if tag in ('td', 'th'):
            self.row['cells'].append(self.cell)
            self.cell = None
        elif tag == 'tr':
            t = self.tables[-1]
            (t['head'] if self.part == 'thead' else t['rows']).append(self.row)
            self.row = None
    def handle_data(self, data):
        where = self.open[-1] if self.open else ''
        if where == 'style':
            self.style += data
            return
        if where == 'title':
            self.title += data
        if 'h2' in self.open:
            self.headings[-1] += data
        if self.cell is not None:
            self.cell += data
        self.text += data
    def handle_comment(self, data):
        self.comments.append(data)
    def handle_decl(self, data):
        self.decls.append(data)
    def handle_pi(self, data):
        self.decls.append(data)

p = Page()
p.feed(open(sys.argv[1], 'rb').read().decode('utf-8'))
p.close()
print(json.dumps({'tags': p.tags, 'attrs': p.attrs, 'comments': p.comments, 'decls': p.decls,
                  'title': p.title, 'style': p.style, 'text': p.text, 'headings': p.headings,
                  'tables': p.tables, 'open': p.open}))
)PY";

// Runs the parser over `html` and returns what it printed.
json parsePage(const std::string& htmlPath) {
  // mkstemp replaces the six X characters in place, so this has to be a writable array, and
  // afterwards it holds the real file name used by the command and by unlink.
  char script[] = "/tmp/ks-parse-XXXXXX";
  int fd = ::mkstemp(script);
  EXPECT_GE(fd, 0);
  std::string code = kParser;
  EXPECT_EQ(::write(fd, code.data(), code.size()), static_cast<ssize_t>(code.size()));
  ::close(fd);
  std::string out;
  // Both paths reach the shell without quotes, so neither may hold spaces or shell characters. The
  // report path is the tree's root plus ".html"; the hostile names exist only below that root.
  const std::string cmd = fmt::format("python3 {} {}", script, htmlPath);
  // If the shell cannot be started, out stays empty and the parse at the end reports it as a
  // discarded value.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives the exit status of the command. A Python traceback, such as the one from the
    // strict UTF-8 decode, makes it non-zero.
    EXPECT_EQ(::pclose(p), 0) << "the parser failed on " << htmlPath;
  }
  ::unlink(script);
  // With exceptions turned off, output that is not JSON comes back as a discarded value, for which
  // is_object() is false. Callers check that before they look up a key.
  return json::parse(out, nullptr, false);
}

// What the page should show for a name: bytes that are not UTF-8 (here only
// 0xFE and 0xFF occur) become U+FFFD.
std::string shown(const std::string& s) {
  std::string out;
  // Works byte by byte, so each bad byte gets its own replacement character: "bad\xff\xfe bytes"
  // turns into "bad", two U+FFFD and " bytes". Bytes of valid multi-byte characters pass through
  // unchanged, as neither value occurs in UTF-8.
  for (char c : s) {
    if (c == '\xfe' || c == '\xff')
      out += "\xEF\xBF\xBD";
    else
      out.push_back(c);
  }
  return out;
}

// One decimal in every case, so 12.34 gives "12.3%" and zero gives "0.0%".
std::string pct(double v) { return fmt::format("{:.1f}%", v); }

using Cells = std::vector<std::string>;

// Keeps only the cell texts and drops each row's attributes, so a test that cares about a row's
// class has to read the table itself.
std::vector<Cells> bodyCells(const json& table) {
  std::vector<Cells> rows;
  for (const auto& r : table["rows"]) rows.push_back(r["cells"].get<Cells>());
  return rows;
}

// The pointer leads into the page passed in, so it is valid only while that object lives. The
// first table under the heading wins; null means there is none, which callers assert before they
// dereference it.
const json* tableUnder(const json& page, const std::string& heading) {
  for (const auto& t : page["tables"])
    if (t["heading"] == heading) return &t;
  return nullptr;
}

// Names that try to break out of text, attributes or the template.
const std::vector<std::string> kNames = {
    "comma, separated",
    "quote\"double",
    "it's single",
    "key=value",
    "less<than",
    "amp&ersand &amp;",
    "\"><script>alert(1)<",
    "<img src=x onerror=alert(1)>",
    "line\nbreak",
    "Ünïcödé 日本語",
    "bad\xff\xfe bytes",
    "{{Version}}",
};

// Builds the tree anew for each test. The report path is set here, but each test writes the file
// itself, after its scan.
class HtmlReport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kstest::kSep == '\\')
      GTEST_SKIP() << "the names hold characters Windows does not allow in names (quotes, <, >, line breaks)";
    // Each hostile name as a top-level folder holding a file of its own size,
    // and as a file name in "files"; one folder with subfolders; a link.
    for (size_t i = 0; i < kNames.size(); ++i) {
      // A name serves as one path component, so it must not contain a slash. The sizes run from
      // 1000 to 12000 bytes here and from 107 to 1207 in "files", so no two of these files have
      // the same length.
      tree.file(kNames[i] + "/" + kNames[i] + ".txt", 1000 * (i + 1));
      tree.file("files/" + kNames[i], 100 * (i + 1) + 7);
    }
    // Three different sizes, so the order of these subfolders by size has no ties.
    tree.file("nest/a/x.bin", 40000);
    tree.file("nest/b/y.bin", 30000);
    tree.file("nest/c/z.bin", 20000);
    // Has no file below it: the case for the Size > 0 condition in the expected folder rows.
    tree.dir("nest/empty");
    // The fill matters: the second hostile name also has a 2000-byte file, filled with 'x'. With
    // 'd' only these two are equal in content, although three files share the length.
    tree.file("same1.dat", 2000, 'd');
    tree.file("same2.dat", 2000, 'd');
    tree.symlink(tree.path("nest"), "link-to-nest");
    // Lies beside the tree and not in it, so it needs its own removal in TearDown.
    report = tree.root() + ".html";
  }
  // Removing a file that does not exist is no error, so this also suits a test whose report was
  // never written.
  void TearDown() override { std::filesystem::remove(report); }

  TempTree tree;
  std::string report;
};

// The expected cells come from the scan result through the same formatting helpers as fmtSize and
// fmtInt, so this test checks text, order and placement, not the number formats themselves.
TEST_F(HtmlReport, RealScanReadsBackAsTextInTheRightCells) {
  Options o;
  o.Owners = true;
  o.Duplicates = true;
  // The planted pair is only 2000 bytes per file, so the minimum must not be above that.
  o.DupMinSize = 1;
  auto scanned = Scan(std::stop_token{}, tree.root(), o);
  ASSERT_TRUE(scanned.has_value()) << scanned.error().msg;
  // The node pointers used further down are reached through this result, so scanned has to stay
  // alive until the end of the test.
  const Result& r = *scanned;
  ASSERT_TRUE(writeHTML(report, r).has_value());

  const json page = parsePage(report);
  ASSERT_TRUE(page.is_object()) << "the parser printed no page";
  // The parser pops a tag only when the end tag matches the innermost open one, so a missing or
  // crossed end tag leaves entries here.
  EXPECT_TRUE(page["open"].empty()) << page["open"].dump();

  // Only the template's own elements and attributes.
  const std::set<std::string> tags = {"html", "head", "meta", "title", "style", "body", "main", "header",
                                      "h1",   "small", "div", "b",     "span",  "h2",   "table", "thead",
                                      "tbody", "tr",  "th",  "td",    "p",     "br",   "footer", "a"};
  // Neither script nor img is in the set, so a name that came out as markup would show up here.
  for (const auto& t : page["tags"]) EXPECT_TRUE(tags.contains(t.get<std::string>())) << t;
  const std::set<std::pair<std::string, std::string>> attrs = {
      {"html", "lang"}, {"meta", "charset"}, {"meta", "name"}, {"meta", "content"}, {"div", "class"},
      {"div", "style"}, {"tr", "class"},    {"th", "class"},  {"td", "class"},    {"span", "class"},
      {"p", "class"},   {"a", "href"}};
  // The whole attribute value is looked up, so an element with two classes at once would need its
  // own entry.
  const std::set<std::string> classes = {"cards", "card", "brand", "num", "path", "sub", "share", "bar", "note"};
  // Used with regex_match, which must cover the whole value: "width:12.5%" passes, while
  // "width:12.50%" or any further declaration does not.
  const std::regex width(R"(width:\d+\.\d%)");
  int links = 0;
  for (const auto& a : page["attrs"]) {
    const auto tag = a[0].get<std::string>(), name = a[1].get<std::string>(), value = a[2].get<std::string>();
    EXPECT_TRUE(attrs.contains({tag, name})) << tag << " " << name << "=" << value;
    if (name == "class") {
      EXPECT_TRUE(classes.contains(value)) << value;
    }
    if (name == "style") {
      EXPECT_TRUE(std::regex_match(value, width)) << value;
    }
    if (name == "href") {
      ++links;
      EXPECT_EQ(value.rfind("https://", 0), 0u) << value;
      // The parser has already decoded character references in attribute values, so an &amp; in
      // the page reads as a plain & here.
      EXPECT_NE(value.find("?utm_source=kestrune-scan&utm_medium=report"), std::string::npos) << value;
    }
  }
  EXPECT_EQ(links, 1);
  EXPECT_TRUE(page["comments"].empty());
  // Processing instructions are collected in the same list, so one of those would also break this
  // equality.
  EXPECT_EQ(page["decls"], json::array({"DOCTYPE html"}));
  const std::string style = page["style"];
  // A url() or an @import could make the page load something from elsewhere.
  EXPECT_EQ(style.find("url("), std::string::npos);
  EXPECT_EQ(style.find("@import"), std::string::npos);

  const std::string root = shown(r.RootPath);
  EXPECT_EQ(page["title"], "Disk space report: " + root);
  const std::string text = page["text"];
  EXPECT_NE(text.find(root + " · scanned "), std::string::npos);
  EXPECT_NE(text.find("Kestrune Scan is read-only: it did not change or delete any file."), std::string::npos);

  std::vector<std::string> headings = {"Largest folders", "Largest files", "File types", "Age (last modified)",
                                       "Space by owner"};
  const bool dupes = r.Dupes && !r.Dupes->Groups.empty();
  // Has to stay the last entry: the duplicates check at the end finds its table through
  // headings.back().
  if (dupes) headings.push_back("Duplicate files (" + fmtSize(r.Dupes->Wasted) + " in extra copies)");
  EXPECT_EQ(page["headings"].get<std::vector<std::string>>(), headings);

  const Node* top = r.Root;
  const int64_t total = top->Size;

  // Largest folders, worked out from the tree here.
  const json* folders = tableUnder(page, "Largest folders");
  ASSERT_NE(folders, nullptr);
  EXPECT_EQ((*folders)["head"][0]["cells"], json::array({"Folder", "Size", "Share", "Files"}));
  // want and sub grow together, one entry per expected row: the cells, and whether the row is an
  // indented subfolder.
  std::vector<Cells> want;
  std::vector<bool> sub;
  auto line = [&](const Node* n, bool indent) {
    std::string name = shown(n->Name);
    // A folder with a note shows it in brackets: "link-to-nest" with the note "link" becomes
    // "link-to-nest (link)".
    if (!n->Skipped.empty()) name += " (" + n->Skipped + ")";
    want.push_back({name, fmtSize(n->Size), pct(pctOf(n->Size, total)), fmtInt(n->Files)});
    sub.push_back(indent);
  };
  for (const Node* c : top->Children) {
    line(c, false);
    // At most five subfolders follow their parent, and the loop ends at the first one of size 0
    // instead of skipping it. With nest's children in falling order of size, that gives a, b and
    // c, and stops at empty.
    for (size_t i = 0; i < c->Children.size() && i < 5 && c->Children[i]->Size > 0; ++i) line(c->Children[i], true);
  }
  EXPECT_EQ(bodyCells(*folders), want);
  // Only the presence of a class attribute is compared. The second bound keeps the index valid
  // when the row count differs, since the EXPECT above does not end the test.
  for (size_t i = 0; i < sub.size() && i < (*folders)["rows"].size(); ++i)
    EXPECT_EQ((*folders)["rows"][i]["attrs"].contains("class"), sub[i]) << i;
  // Every hostile name made it, as text; the link shows its note.
  const std::string all = json(bodyCells(*folders)).dump();
  // The name is dumped as JSON like the table, so quotes and line breaks are escaped alike on both
  // sides. The needle includes the enclosing quotes, so it has to match a complete cell.
  for (const auto& n : kNames) EXPECT_NE(all.find(json(shown(n)).dump()), std::string::npos) << n;
  EXPECT_NE(all.find("\"link-to-nest (link)\""), std::string::npos);

  const json* files = tableUnder(page, "Largest files");
  ASSERT_NE(files, nullptr);
  EXPECT_EQ((*files)["head"][0]["cells"], json::array({"File", "Size", "Modified"}));
  want.clear();
  for (size_t i = 0; i < r.Top.size() && i < 50; ++i)
    want.push_back({shown(r.Top[i].Path), fmtSize(r.Top[i].Size), isoDate(r.Top[i].Modified)});
  // Two empty lists would compare equal and prove nothing.
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(bodyCells(*files), want);

  const json* types = tableUnder(page, "File types");
  ASSERT_NE(types, nullptr);
  EXPECT_EQ((*types)["head"][0]["cells"], json::array({"Category", "Size", "Share", "Files", "Average", "Largest"}));
  want.clear();
  // The average is an integer division, so 1000 bytes in 3 files gives 333, and a category without
  // files gives 0 instead of a division by zero.
  for (const auto& c : r.Categories)
    want.push_back({c.Category, fmtSize(c.Size), pct(pctOf(c.Size, total)), fmtInt(c.Files),
                    fmtSize(c.Files ? c.Size / c.Files : 0), fmtSize(c.Largest)});
  EXPECT_EQ(bodyCells(*types), want);

  const json* age = tableUnder(page, "Age (last modified)");
  ASSERT_NE(age, nullptr);
  EXPECT_EQ((*age)["head"][0]["cells"], json::array({"Last modified", "Size", "Share", "Files"}));
  want.clear();
  for (const auto& b : r.Age) want.push_back({b.Label, fmtSize(b.Size), pct(pctOf(b.Size, total)), fmtInt(b.Files)});
  EXPECT_EQ(bodyCells(*age), want);

  const json* owners = tableUnder(page, "Space by owner");
  ASSERT_NE(owners, nullptr);
  want.clear();
  for (const auto& w : r.Owners) want.push_back({w.Owner, fmtSize(w.Size), pct(pctOf(w.Size, total)), fmtInt(w.Files)});
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(bodyCells(*owners), want);

  if (dupes) {
    const json* d = tableUnder(page, headings.back());
    ASSERT_NE(d, nullptr);
    want.clear();
    for (const auto& g : r.Dupes->Groups) {
      std::string paths;
      // The first path gets no separator, the later ones a line break, because the parser turns
      // each <br> in a cell into "\n". Two files thus make one cell with two lines.
      for (const auto& p : g.Files) paths += (paths.empty() ? "" : "\n") + shown(p);
      want.push_back({paths, fmtSize(g.Size), fmtInt(static_cast<int64_t>(g.Files.size()))});
    }
    EXPECT_EQ(bodyCells(*d), want);
  }
}

// The total is 0 here, so every share is a division with a zero base that still has to come out as
// 0.0%. The fixture's own tree is not scanned; only its report path is used.
TEST_F(HtmlReport, EmptyFolderGivesZeroShares) {
  TempTree empty;
  auto scanned = Scan(std::stop_token{}, empty.root(), {});
  ASSERT_TRUE(scanned.has_value());
  ASSERT_TRUE(writeHTML(report, *scanned).has_value());
  const json page = parsePage(report);
  ASSERT_TRUE(page.is_object());
  int bars = 0;
  for (const auto& a : page["attrs"]) {
    if (a[1] != "style") continue;
    ++bars;
    EXPECT_EQ(a[2], "width:0.0%");
  }
  for (const auto& t : page["tables"])
    for (const auto& row : t["rows"])
      for (const auto& c : row["cells"]) {
        // Picks out the share cells by their ending, whichever table or column they are in.
        if (c.get<std::string>().ends_with("%")) {
          EXPECT_EQ(c, "0.0%");
        }
      }
  // Also makes sure that the loop above had something to check.
  EXPECT_GE(bars, 5);  // at least the five age bands
}

// Writing must fail without creating the missing parent folders, and the message must name the
// path that was asked for.
TEST_F(HtmlReport, MissingFolderIsAnError) {
  auto scanned = Scan(std::stop_token{}, tree.root(), {});
  ASSERT_TRUE(scanned.has_value());
  const std::string path = tree.path("no/such/folder/report.html");
  auto written = writeHTML(path, *scanned);
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().msg.find(path), std::string::npos) << written.error().msg;
  EXPECT_FALSE(std::filesystem::exists(tree.path("no")));
}

}  // namespace
}  // namespace ks
