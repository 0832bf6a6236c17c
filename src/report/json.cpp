/*
 * Builds the whole JSON document as one string in memory and opens the output only when that
 * string is complete. writeJSON gets the text from summaryJSON, which drives a single JsonWriter
 * from beginObject to take, and nested records append to that same writer through the encodeJSON
 * overloads. Each key call is paired with the one value written right after it, so such lines must
 * move together. The scan's start and duration go in as strings made by rfc3339 and fmtElapsed.
 */
#include "report/json.h"

#include <fmt/format.h>

#include <vector>

#include "platform/local_time.h"
#include "report/csv.h"
#include "report/result_json.h"
#include "util/format.h"

namespace ks {

std::string fmtElapsed(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  // Round to whole milliseconds, halves away from zero; work on the
  // magnitude as unsigned so that the extremes do not overflow.
  const bool neg = ns < 0;
  const uint64_t mag = neg ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  // Rounds on the remainder instead of adding half a millisecond first: 1,500,000 ns gives 1 + 1 =
  // 2 ms.
  const uint64_t ms = mag / 1'000'000 + (mag % 1'000'000 >= 500'000 ? 1 : 0);
  // Tested after rounding and before the sign is added, so -400,000 ns gives "0s" and not "-0ms".
  if (ms == 0) return "0s";
  std::string out = neg ? "-" : "";
  if (ms < 1000) return out + fmt::format("{}ms", ms);
  const uint64_t h = ms / 3'600'000;
  const uint64_t m = ms / 60'000 % 60;
  const uint64_t s = ms / 1000 % 60;
  const uint64_t frac = ms % 1000;
  if (h > 0) out += fmt::format("{}h", h);
  // Zero minutes are kept once there are hours: 3,605,250 ms splits into 1, 0, 5 and 250 and gives
  // "1h0m5.25s".
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  out += fmt::format("{}", s);
  if (frac > 0) {
    // The padding keeps the place value: 5 ms must become "005", or it would read as half a
    // second. A non-zero digit is present, so the trimming loop stops before the string is empty.
    std::string f = fmt::format("{:03}", frac);
    while (f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += 's';
  return out;
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {  // before 1970: the fraction counts forward from a whole second
    // Division truncates toward zero, so -250,000,000 ns arrives as second 0 and fraction
    // -250,000,000; this turns it into second -1 and fraction 750,000,000.
    frac += 1'000'000'000;
    --secs;
  }
  // A time point holds 1677 to 2262, all inside the system's calendar.
  const LocalTime lt = localTime(secs).value_or(LocalTime{});
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second);
  if (frac > 0) {
    std::string f = fmt::format("{:09}", frac);
    while (f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  int32_t off = lt.utcOffset;
  if (off == 0) {
    out += 'Z';
  } else {
    const char sign = off < 0 ? '-' : '+';
    // The sign is already taken, and a negative offset would put minus signs into both parts. For
    // -12,600 seconds the result is "-03:30".
    if (off < 0) off = -off;
    out += fmt::format("{}{:02}:{:02}", sign, off / 3600, off / 60 % 60);
  }
  return out;
}

std::string summaryJSON(const Result& r) {
  JsonWriter j(JsonWriter::Layout::Indented);
  j.beginObject();
  j.field("Tool", "Kestrune Scan");
  j.field("Version", kVersion);
  j.field("RootPath", r.RootPath);
  j.field("Scanned", rfc3339(r.Started));
  const Node* root = r.Root;
  j.field("Size", root ? root->Size : int64_t{0});
  j.field("Alloc", root ? root->Alloc : int64_t{0});
  j.field("Files", root ? root->Files : int64_t{0});
  j.field("Folders", root ? root->Dirs : int64_t{0});
  j.field("Elapsed", fmtElapsed(r.Elapsed));
  j.field("FileSystem", r.FileSystem);
  j.field("FastScan", r.FastScan);

  // A named empty list lets the conditional below yield a reference for a null root too, without
  // copying the children.
  static const std::vector<Node*> kNoChildren;
  j.key("TopFolders");
  j.list(root ? root->Children : kNoChildren, [&j](const Node* n) {
    j.beginObject();
    j.field("Name", n->Name);
    j.field("Size", n->Size);
    j.field("Alloc", n->Alloc);
    j.field("Files", n->Files);
    j.endObject();
  });
  j.key("Top");
  encodeJSONList(j, r.Top);
  j.key("Categories");
  encodeJSONList(j, r.Categories);
  j.key("Age");
  encodeJSONList(j, r.Age);
  // Owners and Dupes lose their key altogether when there is nothing to report, while the other
  // lists keep theirs, so a reader has to test for these two.
  if (!r.Owners.empty()) {
    j.key("Owners");
    encodeJSONList(j, r.Owners);
  }
  if (r.Dupes) {
    j.key("Dupes");
    encodeJSON(j, *r.Dupes);
  }
  j.key("CloudOnly");
  encodeJSON(j, r.CloudOnly);
  j.key("HardLinks");
  encodeJSON(j, r.HardLinks);
  j.field("ErrorCount", r.ErrorCount);
  j.key("Errors");
  encodeJSONList(j, r.Errors);
  j.endObject();
  return j.take();
}

Expected<void> writeJSON(const std::string& path, const Result& result) {
  // Encoding cannot fail (bad bytes are replaced), so the whole document is
  // ready before the file is touched.
  const std::string doc = summaryJSON(result);
  auto file = KS_TRY(ReportFile::create(path));
  file.write(doc);
  return file.commit();
}

}  // namespace ks
