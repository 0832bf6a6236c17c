// The HTML report's pieces: the embedded template, escaping, the value
// formatters, the folder rows, the data record and the rendered sections.
#include "report/html.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../common/temp_dir.h"
#include "scan/cleanup.h"
#include "util/format.h"

namespace ks {

// The page template as the build embeds it in the report library.
extern const std::string_view kReportTemplate;

namespace {

using namespace std::chrono_literals;

// Counts matches that do not overlap, since the search resumes after the whole needle. The needle
// must not be empty, or the position would never move on.
int count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

// A small tree made by hand: folders with own sizes, finished like a scan's.
struct Tree {
  // Public, because the tests fill the flat lists such as Top, Dupes and Owners directly. Those do
  // not depend on the nodes.
  Result r;
  // RootPath is set as well as the root node, because the page title is taken from RootPath.
  Tree() { r.Root = r.nodes.make("/scan", nullptr, nullptr), r.RootPath = "/scan"; }
  // Sets only what lies directly in the folder. The totals that the rows show exist after
  // finish(), so call that once the last folder is added.
  Node* add(Node* parent, const std::string& name, int64_t ownSize, int64_t ownFiles = 1) {
    // The third argument is null for a top-level folder and otherwise the direct parent. That
    // parent is also the top-level folder as long as the tree is two levels deep, as in these
    // tests; a deeper tree would need the ancestor passed down.
    Node* n = r.nodes.make(name, parent, parent == r.Root ? nullptr : parent);
    n->OwnSize = ownSize;
    n->OwnAlloc = ownSize;
    n->OwnFiles = ownFiles;
    parent->Children.push_back(n);
    return n;
  }
  Node* root() { return r.Root; }
  void finish() { r.Root->finish(); }
};

// Collects the page from the pieces handed to the callback. A failure is recorded but does not
// stop the caller, which then gets whatever was written so far. The report time is taken inside,
// so a test cannot know the exact minute beforehand.
std::string render(const Result& r) {
  std::string html;
  auto ok = renderHTML(buildReportData(r, std::chrono::system_clock::now()), [&html](std::string_view s) { html += s; });
  EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().msg);
  return html;
}

// ---------------------------------------------------------------- template

TEST(HtmlTemplate, EmbeddedCopyMatchesTheHtmlFile) {
  // The build embeds report_template.html; a stale copy shows up here.
  const auto file = std::filesystem::path(__FILE__).parent_path() / "../../src/report/report_template.html";
  // Binary mode keeps line ends as they are, so the comparison is byte for byte. The path starts
  // from this source file, so the source tree must still be where it was compiled.
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(std::string(kReportTemplate), ss.str());
}

TEST(HtmlTemplate, InsertsEveryValueEscaped) {
  const std::string_view t = kReportTemplate;
  // Triple braces and "&" tags would insert a value unescaped; a delimiter
  // change would hide tags from this check.
  EXPECT_EQ(t.find("{{{"), std::string_view::npos);
  EXPECT_EQ(t.find("{{&"), std::string_view::npos);
  EXPECT_EQ(t.find("{{="), std::string_view::npos);
  // A partial would pull in template text that these checks do not read.
  EXPECT_EQ(t.find("{{>"), std::string_view::npos);
}

TEST(HtmlTemplate, NeedsNoScriptsImagesOrNetwork) {
  // The template is searched rather than a rendered page, so a hit cannot come from a scanned
  // name.
  const std::string t(kReportTemplate);
  for (const char* bad : {"<script", "<img", "<link", "<iframe", "<object", "<embed", "url(", "@import",
                          "javascript:"})
    EXPECT_EQ(t.find(bad), std::string::npos) << bad;
  // Catches inline event handlers such as " onclick =": white space, "on", letters, then an equals
  // sign, in either case.
  EXPECT_FALSE(std::regex_search(t, std::regex(R"(\son[a-z]+\s*=)", std::regex::icase)));
  // The one address is the maker's page, over https.
  EXPECT_EQ(count(t, "href="), 1);
  // "http" also matches inside "https", so the three checks together leave room for no address
  // besides the one link.
  EXPECT_EQ(count(t, "http"), 1);
  EXPECT_NE(t.find("href=\"https://"), std::string::npos);
}

// ---------------------------------------------------------------- escaping

TEST(HtmlEscape, Cases) {
  // Escaping does not recognise text that is escaped already: "&amp;" becomes "&amp;amp;". A value
  // must therefore pass through it exactly once. Braces stay as they are; that they are not
  // expanded as a tag is checked on the rendered page in NamesFromDiskStayText.
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain name.txt", "plain name.txt"},
      {"a&b", "a&amp;b"},
      {"<b>", "&lt;b&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it&#39;s"},
      {"\"><script>alert(1)</script>", "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"&amp;", "&amp;amp;"},
      {"{{Version}}", "{{Version}}"},
      {"x=y,z", "x=y,z"},
      {"line\nbreak", "line\nbreak"},
      {"Ünïcödé 日本語 😀", "Ünïcödé 日本語 😀"},
      // Bytes that are not UTF-8 become U+FFFD, one per byte.
      {"bad\xff\xfe", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut\xe6\x97", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"over\xc0\xaf", "over\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"sur\xed\xa0\x80", "sur\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x80<", "\xEF\xBF\xBD&lt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlEscape(c.in), c.want) << c.in;
}

// ---------------------------------------------------------------- formatters

TEST(HtmlFormat, Percent) {
  // Shares are not capped at 100, and a tiny one such as 0.04 rounds down to "0.0%" with no
  // special mark.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0.0%"}, {12.34, "12.3%"}, {12.36, "12.4%"}, {100, "100.0%"}, {250, "250.0%"}, {0.04, "0.0%"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(fmtPct(in), want) << in;
}

TEST(HtmlFormat, Seconds) {
  // The unit stays seconds however long the scan took, so an hour reads "3600.0 s".
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {0ns, "0.0 s"}, {1500ms, "1.5 s"}, {49ms, "0.0 s"}, {61234ms, "61.2 s"}, {3600s, "3600.0 s"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(fmtSecs(in), want) << in.count();
}

TEST(HtmlFormat, GeneratedDateInLocalTime) {
  struct Case {
    int y, mon, d, h, min;
    std::string want;
  };
  const std::vector<Case> cases = {
      {2026, 12, 14, 9, 5, "14 December 2026, 09:05"},
      {2025, 3, 5, 14, 7, "5 March 2025, 14:07"},
      {2024, 1, 1, 0, 0, "1 January 2024, 00:00"},
      {2023, 9, 30, 23, 59, "30 September 2023, 23:59"},
  };
  // Each moment is built with mktime from local fields, so the wanted text holds in whatever time
  // zone the test runs.
  for (const auto& c : cases) {
    std::tm tm{};
    tm.tm_year = c.y - 1900;
    tm.tm_mon = c.mon - 1;
    tm.tm_mday = c.d;
    tm.tm_hour = c.h;
    tm.tm_min = c.min;
    // Seconds are dropped, not rounded: 23:59:30 must still read 23:59.
    tm.tm_sec = 30;
    // Lets mktime work out whether daylight saving applies. With 0, a zone on summer time would
    // read 30 September 23:59 as standard time and show 1 October 00:59.
    tm.tm_isdst = -1;
    const auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    EXPECT_EQ(reportDate(t), c.want);
  }
}

// ---------------------------------------------------------------- folder rows

TEST(HtmlFolders, NoRootNoRows) { EXPECT_TRUE(folderRows(nullptr).empty()); }

TEST(HtmlFolders, TopLevelWithUpToFiveSubfoldersMeasuredAgainstTheRoot) {
  Tree t;
  Node* big = t.add(t.root(), "big", 0, 0);
  // Sizes 100 to 700 add up to 2800. They are added smallest first, so the order checked below
  // cannot come from the order of adding.
  for (int i = 0; i < 7; ++i) t.add(big, "s" + std::to_string(i), 100 * (i + 1));
  t.add(t.root(), "small", 100, 3);
  t.finish();  // root: 2800 + 100 = 2900 bytes

  const auto rows = folderRows(t.root());
  // Two top-level rows plus five of the seven subfolders; s1 and s0, the smallest, are left out.
  // The count is asserted because the lines below index into the rows.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].Name, "big");
  EXPECT_FALSE(rows[0].Indent);
  EXPECT_EQ(rows[0].Size, 2800);
  EXPECT_EQ(rows[0].Files, 7);
  EXPECT_DOUBLE_EQ(rows[0].Pct, 2800.0 * 100 / 2900);
  // Largest first, as the tree keeps them; shares of the root, not the parent.
  const std::vector<std::string> subs = {"s6", "s5", "s4", "s3", "s2"};
  for (size_t i = 0; i < subs.size(); ++i) {
    EXPECT_EQ(rows[1 + i].Name, subs[i]);
    EXPECT_TRUE(rows[1 + i].Indent);
    // For s6 this is 700 of 2900, about 24.1%. Measured against its parent's 2800 it would be 25%.
    EXPECT_DOUBLE_EQ(rows[1 + i].Pct, static_cast<double>(rows[1 + i].Size) * 100 / 2900);
  }
  // The subfolders follow their own parent directly, so the second top-level folder comes after
  // all of them.
  EXPECT_EQ(rows[6].Name, "small");
  EXPECT_FALSE(rows[6].Indent);
  EXPECT_EQ(rows[6].Files, 3);
}

TEST(HtmlFolders, EmptyFoldersAndNotes) {
  Tree t;
  Node* a = t.add(t.root(), "a", 500);
  t.add(a, "filled", 10);
  // Empty subfolders are left out even beside a filled one, while an empty top-level folder still
  // gets its row.
  t.add(a, "empty1", 0, 0);
  t.add(a, "empty2", 0, 0);
  Node* b = t.add(t.root(), "b", 300);
  t.add(b, "zero", 0, 0);  // b's first child is empty: no subfolder lines
  Node* link = t.add(t.root(), "link-to-dir", 0, 0);
  link->Skipped = "link";
  Node* z = t.add(t.root(), "zero-top", 0, 0);  // listed though empty
  t.add(z, "inner", 0, 0);
  t.finish();

  const auto rows = folderRows(t.root());
  std::vector<std::string> names;
  // Packs a row into one string, with "+" for a subfolder and the note in brackets. A single
  // comparison then covers order, indent and notes.
  for (const auto& r : rows) names.push_back(r.Name + (r.Indent ? "+" : "") + (r.Note.empty() ? "" : "(" + r.Note + ")"));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "filled+", "b", "link-to-dir(link)", "zero-top"}));
}

TEST(HtmlFolders, AtMost25TopLevelFolders) {
  Tree t;
  // Each folder is one byte smaller than the one before, which fixes the order: d00 has 1000
  // bytes, d24 has 976, and d25 to d29 fall away.
  for (int i = 0; i < 30; ++i) t.add(t.root(), fmt::format("d{:02}", i), 1000 - i);
  t.finish();
  const auto rows = folderRows(t.root());
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows.front().Name, "d00");
  EXPECT_EQ(rows.back().Name, "d24");
}

TEST(HtmlFolders, EmptyRootGivesZeroShares) {
  Tree t;
  t.add(t.root(), "a", 0, 0);
  t.finish();
  const auto rows = folderRows(t.root());
  ASSERT_EQ(rows.size(), 1u);
  // The root's total is 0 here, so a plain division would give NaN instead of a share.
  EXPECT_EQ(rows[0].Pct, 0.0);
}

// ---------------------------------------------------------------- data record

TEST(HtmlData, ListsAreCutWhileTotalsStayWhole) {
  Tree t;
  t.add(t.root(), "a", 10);
  t.finish();
  for (int i = 0; i < 60; ++i) t.r.Top.push_back({fmt::format("/scan/f{:02}", i), 1000 - i, 1000, 0});
  auto dupes = std::make_shared<DupResult>();
  // One extra copy of 100 bytes in each of 30 groups makes the 3000 wasted bytes set below.
  for (int i = 0; i < 30; ++i) dupes->Groups.push_back({100, {fmt::format("/scan/x{}", i), fmt::format("/scan/y{}", i)}});
  dupes->Wasted = 3000;
  dupes->Files = 60;
  t.r.Dupes = dupes;

  const auto now = std::chrono::system_clock::now();
  const reportData d = buildReportData(t.r, now);
  // The version is spelled out here and in the footer check of HeaderCardsAndFooter, so a version
  // change has to touch both.
  EXPECT_EQ(d.Version, "1.0.0");
  // The record points at the caller's Result instead of copying it, so the Result must outlive the
  // record.
  EXPECT_EQ(d.R, &t.r);
  EXPECT_EQ(d.Generated, reportDate(now));
  ASSERT_EQ(d.Top.size(), 50u);
  EXPECT_EQ(d.Top[49].Path, "/scan/f49");
  ASSERT_EQ(d.Dupes.size(), 25u);
  EXPECT_EQ(d.Dupes[24].Files[0], "/scan/x24");
  EXPECT_FALSE(d.Owners);

  // The heading still shows the whole search's waste.
  const std::string html = render(t.r);
  // 3000 / 1024 is 2.9 KB. The 25 groups listed would account for only 2500 bytes, or 2.4 KB, so
  // this tells the whole total from the cut one.
  EXPECT_NE(html.find("Duplicate files (2.9 KB in extra copies)"), std::string::npos);
  // Each listed group has one path with "x", so the count equals the number of groups on the page.
  EXPECT_EQ(count(html, "/scan/x"), 25);
}

TEST(HtmlData, CleanupTotalIsTheSumOfTheSuggestions) {
  Tree t;
  t.add(t.root(), "a", 10);
  t.finish();
  // Two large duplicate groups and old archives: at least two suggestions.
  auto dupes = std::make_shared<DupResult>();
  dupes->Groups.push_back({20 << 20, {"/scan/a.iso", "/scan/b.iso"}});
  dupes->Wasted = 20 << 20;
  dupes->Files = 2;
  t.r.Dupes = dupes;
  CatAge old;
  old.Category = "Archives";
  old.Age[3] = {"1 to 5 years", 2, 30 << 20, 30 << 20};
  t.r.CatAge.push_back(old);

  // The wanted values come from the same function the report draws on, so this test does not
  // depend on how suggestions are picked, only on the report repeating them in order. The check
  // for an empty list keeps the loops below from passing without comparing anything.
  const auto want = cleanupSuggestions(t.r);
  ASSERT_FALSE(want.empty());
  const reportData d = buildReportData(t.r, std::chrono::system_clock::now());
  ASSERT_EQ(d.Cleanup.size(), want.size());
  int64_t sum = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(d.Cleanup[i].ID, want[i].ID);
    sum += want[i].Size;
  }
  EXPECT_EQ(d.CleanTot, sum);

  const std::string html = render(t.r);
  EXPECT_NE(html.find("<h2>Where space could be freed (up to " + fmtSize(sum) + ")</h2>"), std::string::npos);
  for (const auto& s : want) {
    // The three texts are escaped here because the page escapes them. Matching the whole run of
    // cells also ties each size to its own suggestion.
    EXPECT_NE(html.find("<td><b>" + htmlEscape(s.Title) + "</b><br><span class=\"note\">" + htmlEscape(s.Why) +
                        "</span></td><td class=\"num\">" + fmtSize(s.Size) + "</td><td>" + htmlEscape(s.How) +
                        "</td>"),
              std::string::npos)
        << s.ID;
  }
  EXPECT_NE(html.find("Suggestions only. Kestrune Scan did not delete anything."), std::string::npos);
}

// ---------------------------------------------------------------- rendering

TEST(HtmlRender, OptionalSectionsAppearOnlyWhenThereIsSomethingToShow) {
  Tree t;
  t.add(t.root(), "a", 10);
  t.finish();
  // Rendered before any optional field is set. The same tree is rendered again below, so the
  // differences come from those fields alone.
  const std::string plain = render(t.r);
  for (const char* absent : {"stopped early", "could not be read", "Space by owner", "Duplicate files",
                             "Where space could be freed", "Suggestions only", "hard-linked", "file table"})
    EXPECT_EQ(plain.find(absent), std::string::npos) << absent;
  for (const char* present : {"<h2>Largest folders</h2>", "<h2>Largest files</h2>", "<h2>File types</h2>",
                              "<h2>Age (last modified)</h2>"})
    EXPECT_NE(plain.find(present), std::string::npos) << present;

  t.r.Cancelled = true;
  t.r.ErrorCount = 1234;
  t.r.Owners.push_back({"ann", "1000", 3, 10, 10});
  // The pointer is set but the result is empty: the section must depend on what was found, not on
  // whether a search ran.
  t.r.Dupes = std::make_shared<DupResult>();  // a search that found nothing
  const std::string full = render(t.r);
  EXPECT_NE(full.find("<b>The scan was stopped early, so these totals are incomplete.</b>"), std::string::npos);
  // The brackets at both ends show that the sentence is the element's whole text.
  EXPECT_NE(full.find(">1,234 folders could not be read (no permission) and are not included.<"), std::string::npos);
  EXPECT_NE(full.find("<h2>Space by owner</h2>"), std::string::npos);
  EXPECT_NE(full.find("<td>ann</td>"), std::string::npos);
  EXPECT_EQ(full.find("Duplicate files"), std::string::npos);
}

TEST(HtmlRender, HeaderCardsAndFooter) {
  Tree t;
  // Together with "b" this gives 4 MB and 1,502 files. The folder count of 2 leaves out the root.
  Node* a = t.add(t.root(), "a", 3 << 20, 1500);
  t.add(a, "b", 1 << 20, 2);
  t.finish();
  // Set after finish(), which works out the totals itself. A value other than the 4 MB of content
  // shows that the two size cards read different fields.
  t.root()->Alloc = 5 << 20;
  t.r.FileSystem = "ext4";
  t.r.HardLinkCheck = true;
  t.r.Elapsed = 1500ms;
  // The page takes its own time between these two readings, so its date matches at least one of
  // them even if the minute turns meanwhile.
  const std::string before = reportDate(std::chrono::system_clock::now());
  const std::string html = render(t.r);
  const std::string after = reportDate(std::chrono::system_clock::now());

  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Disk space report: /scan</title>"), std::string::npos);
  // The time of writing, which may have just turned to the next minute.
  EXPECT_TRUE(html.find("<small>/scan · scanned " + before + "</small>") != std::string::npos ||
              html.find("<small>/scan · scanned " + after + "</small>") != std::string::npos);
  EXPECT_NE(html.find("<b>4.0 MB</b><span>total size</span>"), std::string::npos);
  EXPECT_NE(html.find("<b>5.0 MB</b><span>size on disk</span>"), std::string::npos);
  EXPECT_NE(html.find("<b>1,502</b><span>files</span>"), std::string::npos);
  EXPECT_NE(html.find("<b>2</b><span>folders</span>"), std::string::npos);
  EXPECT_NE(html.find("File system ext4; hard-linked files counted once; scan took 1.5 s."), std::string::npos);
  EXPECT_NE(html.find("</a> 1.0.0, a free disk space analyzer from Kestrune."), std::string::npos);
  EXPECT_NE(html.find("utm_source=kestrune-scan&amp;utm_medium=report\">Kestrune Scan</a>"), std::string::npos);

  // The same result is rendered again with the other flag, so the hard-link part must vanish and
  // the file-table part take its place in the sentence.
  t.r.HardLinkCheck = false;
  t.r.FastScan = true;
  t.r.FileSystem = "NTFS";
  EXPECT_NE(render(t.r).find("File system NTFS; read from the drive's file table; scan took 1.5 s."),
            std::string::npos);
}

TEST(HtmlRender, ShareBarsCarryTheirOwnNumbers) {
  Tree t;
  // With "sub" this folder totals 1000 bytes, the whole root, so its bar is full. At 1000 the size
  // is still below 1024 and prints as plain bytes.
  Node* a = t.add(t.root(), "a", 750);
  t.add(a, "sub", 250);
  t.add(t.root(), "b", 0, 0);
  t.finish();  // root 1000
  const std::string html = render(t.r);
  EXPECT_NE(html.find("<tr><td>a</td><td class=\"num\">1000 B</td><td class=\"share\"><div class=\"bar\" "
                      "style=\"width:100.0%\"></div><span>100.0%</span></td><td class=\"num\">2</td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr class=\"sub\"><td>sub</td><td class=\"num\">250 B</td><td class=\"share\"><div "
                      "class=\"bar\" style=\"width:25.0%\"></div><span>25.0%</span></td>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr><td>b</td><td class=\"num\">0 B</td><td class=\"share\"><div class=\"bar\" "
                      "style=\"width:0.0%\"></div><span>0.0%</span></td>"),
            std::string::npos);
}

TEST(HtmlRender, EmptyScanShowsZeroSharesEverywhere) {
  Tree t;
  t.finish();
  // The labels are filled in by hand because no scan has run to set them.
  for (int i = 0; i < kAgeBands; ++i) t.r.Age[i].Label = kAgeLabels[i];
  t.r.Categories.push_back({"Other", 0, 0, 0, 0});
  const std::string html = render(t.r);
  // One bar belongs to the "Other" row and the rest to the age bands; a root without children adds
  // no folder rows. A new age band changes this number.
  EXPECT_EQ(count(html, "style=\"width:"), 6);
  // The same count as above, so no bar has a width or a text other than zero.
  EXPECT_EQ(count(html, "style=\"width:0.0%\"></div><span>0.0%</span>"), 6);
}

TEST(HtmlRender, NamesFromDiskStayText) {
  Tree t;
  // Combines a quote and bracket that would close an attribute, two tags, text that looks escaped
  // already, a template tag and a byte that is not UTF-8.
  const std::string evil = "\"><script>alert(1)</script><b x='y'>&amp;{{Version}}\xff";
  Node* a = t.add(t.root(), evil, 10);
  a->Skipped = "<i>note</i>";
  t.r.RootPath = "/scan/<root>&";
  t.r.FileSystem = "<fs>";
  t.r.Top.push_back({"/scan/" + evil, 10, 10, 0});
  t.r.Categories.push_back({"<cat>", 1, 10, 10, 10});
  t.r.Owners.push_back({"<owner>", "1", 1, 10, 10});
  auto dupes = std::make_shared<DupResult>();
  dupes->Groups.push_back({5, {"/scan/" + evil, "/scan/x"}});
  dupes->Wasted = 5;
  t.r.Dupes = dupes;
  t.finish();
  const std::string html = render(t.r);

  // The fragments are picked so that the page's own markup does not contain them: "<b x" is
  // searched because a plain "<b>" is used by the template.
  for (const char* raw : {"<script", "<b x", "<i>", "<root>", "<fs>", "<cat>", "<owner>", "'y'", "\xff"})
    EXPECT_EQ(html.find(raw), std::string::npos) << raw;
  const std::string safe = htmlEscape(evil);
  // Pins the escaped form itself, so the searches below do not rest on htmlEscape agreeing with
  // itself. The template tag must come through unexpanded.
  EXPECT_EQ(safe,
            "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;b x=&#39;y&#39;&gt;&amp;amp;{{Version}}\xEF\xBF\xBD");
  EXPECT_NE(html.find("<td>" + safe + " <span class=\"note\">(&lt;i&gt;note&lt;/i&gt;)</span></td>"),
            std::string::npos);
  EXPECT_NE(html.find("<td class=\"path\">/scan/" + safe + "</td>"), std::string::npos);
  // The "<br>" between the two paths is the template's own markup and stays raw, while the paths
  // around it are escaped.
  EXPECT_NE(html.find("<td class=\"path\">/scan/" + safe + "<br>/scan/x</td>"), std::string::npos);
  EXPECT_NE(html.find("<title>Disk space report: /scan/&lt;root&gt;&amp;</title>"), std::string::npos);
  EXPECT_NE(html.find("File system &lt;fs&gt;; scan took"), std::string::npos);
}

TEST(HtmlRender, ResultWithoutTree) {
  // No root node is set, so the totals must fall back to zero and the page must still run to its
  // closing tag.
  Result r;
  const std::string html = render(r);
  EXPECT_NE(html.find("<b>0 B</b><span>total size</span>"), std::string::npos);
  EXPECT_NE(html.find("</html>"), std::string::npos);
}

// ---------------------------------------------------------------- writing

TEST(HtmlWrite, ReplacesAnExistingFile) {
  kstest::TempDir tmp;
  const std::string path = tmp.path("ks-html.html");
  // A long run of one letter, so that anything left of the old content is easy to find.
  std::ofstream(path) << std::string(100000, 'x');
  Tree t;
  t.add(t.root(), "a", 10);
  t.finish();
  auto ok = writeHTML(path, t.r);
  ASSERT_TRUE(ok.has_value()) << ok.error().msg;
  std::string got;
  {
    // Closed before the removal: Windows removes no open file.
    std::ifstream in(path, std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::remove(path);
  // Searching backwards from position 0 can match only at the very start.
  EXPECT_EQ(got.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(got.find('x' + std::string(50, 'x')), std::string::npos);
  // The page must end the file exactly; a leftover tail of the old content would come after it.
  EXPECT_EQ(got.substr(got.size() - 8), "</html>\n");
}

TEST(HtmlWrite, Failures) {
  Tree t;
  t.finish();
  auto missing = writeHTML("/nonexistent-ks-dir/report.html", t.r);
  ASSERT_FALSE(missing.has_value());
  // The message names the failed step, the path and the reason, and the missing folder must not be
  // created on the way.
  EXPECT_EQ(missing.error().msg, "open /nonexistent-ks-dir/report.html: no such file or directory");
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-ks-dir"));

  // A device that refuses every byte: the write error is returned.
  if (::access("/dev/full", W_OK) == 0) {
    // The device opens normally and fails only when bytes reach it, so the message starts with
    // "write" rather than "open". Systems without a writable /dev/full skip this part.
    auto full = writeHTML("/dev/full", t.r);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().msg, "write /dev/full: no space left on device");
  }
}

}  // namespace
}  // namespace ks
