#include "report/html.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <kainjow/mustache.hpp>

#include "platform/local_time.h"
#include "report/csv.h"
#include "util/format.h"
#include "util/saturate.h"
#include "util/text.h"

namespace ks {

// report_template.html, embedded at build time so that a report needs no
// file at run time (defined in the generated source).
extern const std::string_view kReportTemplate;

namespace {

namespace mu = kainjow::mustache;


// Widths in style attributes are built here from numbers, never from text,
// so nothing from disk can reach a style value.
std::string barWidth(double pct) { return fmt::format("{:.1f}", pct); }

// A share bar's two values: the bar's width and its percentage text.
void putShare(mu::data& row, double pct) {
  row.set("Width", barWidth(pct));
  row.set("Pct", fmtPct(pct));
}

mu::data folderView(const reportRow& f) {
  mu::data row;
  row.set("Name", f.Name);
  row.set("HasNote", !f.Note.empty());
  row.set("Note", f.Note);
  row.set("Indent", f.Indent);
  row.set("Size", fmtSize(f.Size));
  row.set("Files", fmtInt(f.Files));
  putShare(row, f.Pct);
  return row;
}

// A line of the category, age and owner tables: every key the template reads
// inside the section is set, so a lookup never falls through to an outer one.
mu::data shareRow(const char* key, const std::string& name, int64_t size, int64_t files, int64_t rootSize) {
  mu::data row;
  row.set(key, name);
  row.set("Size", fmtSize(size));
  row.set("Files", fmtInt(files));
  putShare(row, pctOf(size, rootSize));
  return row;
}

// The record as the template sees it: every value already formatted by the
// report's functions (size, num, date, pct, share, secs), texts left raw for
// the engine to escape.
mu::data view(const reportData& d) {
  static const Result kEmpty;
  const Result& r = d.R ? *d.R : kEmpty;
  const Node* root = r.Root;
  const int64_t rootSize = root ? root->Size : 0;

  mu::data v;
  v.set("Version", d.Version);
  v.set("Generated", d.Generated);
  v.set("RootPath", r.RootPath);
  v.set("TotalSize", fmtSize(rootSize));
  v.set("TotalAlloc", fmtSize(root ? root->Alloc : 0));
  v.set("TotalFiles", fmtInt(root ? root->Files : 0));
  v.set("TotalDirs", fmtInt(root ? root->Dirs : 0));
  v.set("Cancelled", r.Cancelled);
  v.set("HasErrors", r.ErrorCount != 0);
  v.set("ErrorCount", fmtInt(r.ErrorCount));

  mu::data folders{mu::data::type::list};
  for (const auto& f : d.Folders) folders.push_back(folderView(f));
  v.set("Folders", folders);

  mu::data cleanup{mu::data::type::list};
  for (const auto& s : d.Cleanup) {
    mu::data row;
    row.set("Title", s.Title);
    row.set("Why", s.Why);
    row.set("How", s.How);
    row.set("Size", fmtSize(s.Size));
    cleanup.push_back(row);
  }
  v.set("HasCleanup", !d.Cleanup.empty());
  v.set("Cleanup", cleanup);
  v.set("CleanTot", fmtSize(d.CleanTot));

  mu::data top{mu::data::type::list};
  for (const auto& f : d.Top) {
    mu::data row;
    row.set("Path", f.Path);
    row.set("Size", fmtSize(f.Size));
    row.set("Modified", isoDate(f.Modified));
    top.push_back(row);
  }
  v.set("Top", top);

  mu::data cats{mu::data::type::list};
  for (const auto& c : r.Categories) {
    mu::data row = shareRow("Category", c.Category, c.Size, c.Files, rootSize);
    row.set("Average", fmtSize(c.AverageSize()));
    row.set("Largest", fmtSize(c.Largest));
    cats.push_back(row);
  }
  v.set("Categories", cats);

  mu::data age{mu::data::type::list};
  for (const auto& b : r.Age) age.push_back(shareRow("Label", b.Label, b.Size, b.Files, rootSize));
  v.set("Age", age);

  mu::data owners{mu::data::type::list};
  if (d.Owners)
    for (const auto& o : r.Owners) owners.push_back(shareRow("Owner", o.Owner, o.Size, o.Files, rootSize));
  v.set("Owners", d.Owners);
  v.set("OwnerRows", owners);

  mu::data dupes{mu::data::type::list};
  for (const auto& g : d.Dupes) {
    mu::data paths{mu::data::type::list};
    bool first = true;
    for (const auto& p : g.Files) {
      mu::data item;
      item.set("Path", p);
      item.set("First", std::exchange(first, false));
      paths.push_back(item);
    }
    mu::data row;
    row.set("Paths", paths);
    row.set("Size", fmtSize(g.Size));
    row.set("Copies", fmtInt(static_cast<int64_t>(g.Files.size())));
    dupes.push_back(row);
  }
  v.set("HasDupes", !d.Dupes.empty());
  v.set("Dupes", dupes);
  v.set("Wasted", fmtSize(r.Dupes ? r.Dupes->Wasted : 0));

  v.set("FileSystem", r.FileSystem);
  v.set("HardLinkCheck", r.HardLinkCheck);
  v.set("FastScan", r.FastScan);
  v.set("Elapsed", fmtSecs(r.Elapsed));
  return v;
}

// Parses the template with the report's own escaping in place of the
// engine's default, which would pass invalid UTF-8 through.
Expected<mu::mustache> parseTemplate() {
  mu::mustache tmpl{std::string(kReportTemplate)};
  if (!tmpl.is_valid()) return fail("cannot parse the report template: " + tmpl.error_message());
  tmpl.set_custom_escape([](const std::string& s) { return htmlEscape(s); });
  return tmpl;
}

// Renders into `out`; a failure of the engine itself comes back as an error.
Expected<void> render(mu::mustache& tmpl, const reportData& d, const mu::mustache::render_handler& out) {
  tmpl.render(view(d), out);
  if (!tmpl.is_valid()) return fail("cannot fill the report template: " + tmpl.error_message());
  return {};
}

}  // namespace

std::vector<reportRow> folderRows(const Node* root) {
  std::vector<reportRow> rows;
  if (!root) return rows;
  const int64_t total = root->Size;
  auto row = [total](const Node* n, bool indent) {
    return reportRow{n->Name, n->Skipped, n->Size, n->Files, pctOf(n->Size, total), indent};
  };
  const size_t top = std::min(root->Children.size(), kReportFolders);
  for (size_t i = 0; i < top; ++i) {
    const Node* c = root->Children[i];
    // Top-level folders are listed whatever their size; below them only
    // folders that hold something, so empty ones do not pad the table.
    rows.push_back(row(c, false));
    const size_t subs = std::min(c->Children.size(), kReportSubfolders);
    for (size_t j = 0; j < subs; ++j) {
      const Node* s = c->Children[j];
      if (s->Size == 0) break;
      rows.push_back(row(s, true));
    }
  }
  return rows;
}

reportData buildReportData(const Result& r, std::chrono::system_clock::time_point now) {
  reportData d;
  d.Version = kVersion;
  d.R = &r;
  d.Generated = reportDate(now);
  d.Owners = !r.Owners.empty();
  d.Folders = folderRows(r.Root);
  d.Top.assign(r.Top.begin(), r.Top.begin() + static_cast<ptrdiff_t>(std::min(r.Top.size(), kReportFiles)));
  d.Cleanup = cleanupSuggestions(r);
  for (const auto& s : d.Cleanup) satAdd(d.CleanTot, s.Size);
  if (r.Dupes) {
    const auto& g = r.Dupes->Groups;
    d.Dupes.assign(g.begin(), g.begin() + static_cast<ptrdiff_t>(std::min(g.size(), kReportDupGroups)));
  }
  return d;
}

std::string reportDate(std::chrono::system_clock::time_point t) {
  static constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};
  auto lt = localTime(t);
  if (!lt) return {};
  return fmt::format("{} {} {}, {:02}:{:02}", lt->day, kMonths[static_cast<size_t>(lt->month - 1) % 12], lt->year,
                     lt->hour, lt->minute);
}

std::string fmtPct(double pct) { return fmt::format("{:.1f}%", pct); }

std::string fmtSecs(std::chrono::nanoseconds d) {
  return fmt::format("{:.1f} s", std::chrono::duration<double>(d).count());
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x80) {
          out.push_back(c);
          break;
        }
        if (const size_t n = decodeUtf8(s.substr(i)); n > 0) {
          out.append(s.substr(i, n));
          i += n;
          continue;
        }
        // One replacement character per offending byte, as browsers and
        // most decoders do for a lone byte.
        out += "\xEF\xBF\xBD";
        break;
    }
    ++i;
  }
  return out;
}

Expected<void> renderHTML(const reportData& d, FunctionRef<void(std::string_view)> out) {
  auto tmpl = KS_TRY(parseTemplate());
  return render(tmpl, d, [out](const std::string& s) { out(s); });
}

Expected<void> writeHTML(const std::string& path, const Result& r) {
  // Saved through the reports' shared output file: buffered in 4096-byte
  // blocks, and an existing report is only replaced once the new one is
  // complete, so a template that fails to parse or fill leaves it as it was.
  ReportFile file = KS_TRY(ReportFile::create(path));
  KS_TRY(renderHTML(buildReportData(r, std::chrono::system_clock::now()),
                    [&file](std::string_view s) { file.write(s); }));  // else the unfinished file is discarded
  return file.commit();
}

}  // namespace ks
