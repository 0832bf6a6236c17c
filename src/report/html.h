// The HTML report: one self-contained page (own styles, no scripts, images or
// network) with the totals, largest folders, cleanup suggestions, largest
// files, file types, age, owners and duplicates of a finished scan.
//
// `writeHTML` fills the embedded page template with a `reportData` through a
// mustache engine whose every insertion is HTML-escaped, so names and paths
// from disk can never become markup. The result is only read; every function
// here may be called from any thread, also for the same result at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/cleanup.h"
#include "scan/dupes.h"
#include "scan/result.h"
#include "util/error.h"
#include "util/function_ref.h"

namespace ks {

// One line of the "Largest folders" table.
struct reportRow {
  std::string Name;
  std::string Note;     // the folder's Skipped text, empty when it was read
  int64_t Size = 0;
  int64_t Files = 0;
  double Pct = 0;       // share of the scanned total, in percent
  bool Indent = false;  // a subfolder line under its top-level folder
};

// Everything the page shows, before formatting. `R` points at the result the
// record was built from and must outlive it.
struct reportData {
  std::string Version;
  const Result* R = nullptr;
  std::string Generated;
  std::vector<reportRow> Folders;
  std::vector<FileInfo> Top;
  bool Owners = false;
  std::vector<Suggestion> Cleanup;
  int64_t CleanTot = 0;
  std::vector<DupGroup> Dupes;
};

// Limits of the report's lists: it stays small whatever the scan's size.
inline constexpr size_t kReportFolders = 25;
inline constexpr size_t kReportSubfolders = 5;
inline constexpr size_t kReportFiles = 50;
inline constexpr size_t kReportDupGroups = 25;

// The folder rows: the root's first 25 children in tree order, each followed
// by up to 5 of its own children (stopping at the first of size 0). Every
// share is measured against the root's Size. No rows for a null root.
std::vector<reportRow> folderRows(const Node* root);

// Builds the whole record for `r`, with `now` as the time of writing.
reportData buildReportData(const Result& r, std::chrono::system_clock::time_point now);

// Local time as "14 December 2026, 09:05".
std::string reportDate(std::chrono::system_clock::time_point t);
// "12.3%": one decimal and a percent sign.
std::string fmtPct(double pct);
// "1.5 s": seconds with one decimal.
std::string fmtSecs(std::chrono::nanoseconds d);

// Escapes text for element content and quoted attribute values (& < > " ')
// and replaces bytes that are not valid UTF-8 with U+FFFD, so that the page
// is valid UTF-8 whatever the file names hold.
std::string htmlEscape(std::string_view s);

// Fills the page template with `d`, handing the page to `out` piece by
// piece. Fails with the template's parse error (before anything is handed
// over) or the engine's fill error.
Expected<void> renderHTML(const reportData& d, FunctionRef<void(std::string_view)> out);

// Writes the report of `r` to the file at `path`, replacing it if it exists,
// through ReportFile (report/csv.h), which as a rule replaces an existing
// file only with a complete report. Fails with the template's parse error (nothing is
// written) or a file error naming the operation, the path and the reason
// ("open /x/report.html: no such file or directory").
Expected<void> writeHTML(const std::string& path, const Result& r);

}  // namespace ks
