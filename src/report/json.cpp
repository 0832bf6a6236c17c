#include "report/json.h"

#include <fmt/format.h>

#include <ctime>
#include <iterator>
#include <vector>

#include "report/csv.h"
#include "scan/dupes.h"
#include "util/format.h"
#include "util/text.h"

namespace ks {

namespace {

// Indented output in the layout of Go's MarshalIndent with two spaces: each
// member or element on its own line, "key": value, empty containers as {}.
class JsonOut {
 public:
  std::string out;

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }

  void key(std::string_view k) {
    member();
    appendJSONString(out, k);
    out += ": ";
    afterKey_ = true;
  }
  void str(std::string_view s) {
    value();
    appendJSONString(out, s);
  }
  void num(int64_t n) {
    value();
    fmt::format_int f(n);
    out.append(f.data(), f.size());
  }
  void boolean(bool b) {
    value();
    out += b ? "true" : "false";
  }
  void null() {
    value();
    out += "null";
  }

  // key: value shorthands
  void field(std::string_view k, std::string_view s) {
    key(k);
    str(s);
  }
  void field(std::string_view k, const std::string& s) {
    key(k);
    str(s);
  }
  void field(std::string_view k, const char* s) {
    key(k);
    str(s);
  }
  void field(std::string_view k, int64_t n) {
    key(k);
    num(n);
  }
  void field(std::string_view k, bool b) {
    key(k);
    boolean(b);
  }

  // An array of objects, one per item, or null for none.
  template <class Range, class Fn>
  void list(std::string_view k, const Range& items, Fn&& fill) {
    key(k);
    if (std::empty(items)) {
      null();
      return;
    }
    beginArray();
    for (const auto& item : items) {
      beginObject();
      fill(item);
      endObject();
    }
    endArray();
  }

 private:
  void newline() {
    out += '\n';
    out.append(2 * counts_.size(), ' ');
  }
  void member() {
    if (counts_.back()++ > 0) out += ',';
    newline();
  }
  void value() {
    if (afterKey_) {
      afterKey_ = false;
    } else if (!counts_.empty()) {
      member();  // an array element
    }
  }
  void open(char c) {
    value();
    out += c;
    counts_.push_back(0);
  }
  void close(char c) {
    const int n = counts_.back();
    counts_.pop_back();
    if (n > 0) newline();
    out += c;
  }

  std::vector<int> counts_;  // members written so far, per open container
  bool afterKey_ = false;
};

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Plain printable ASCII, the bulk of most names, is copied in one piece.
    size_t run = i;
    while (run < s.size()) {
      const unsigned char r = static_cast<unsigned char>(s[run]);
      if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\' || r == '<' || r == '>' || r == '&') break;
      ++run;
    }
    if (run > i) {
      out.append(s.substr(i, run - i));
      i = run;
      if (i == s.size()) break;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          // '<', '>' and '&' escaped keep the text inert inside HTML.
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const size_t len = decodeUtf8(s.substr(i));
    if (len == 0) {
      out += "\\ufffd";  // one replacement per stray byte
      ++i;
      continue;
    }
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      // Line and paragraph separators end a line in JavaScript source.
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

std::string fmtElapsed(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  // Round to whole milliseconds, halves away from zero; work on the
  // magnitude as unsigned so that the extremes do not overflow.
  const bool neg = ns < 0;
  const uint64_t mag = neg ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  const uint64_t ms = mag / 1'000'000 + (mag % 1'000'000 >= 500'000 ? 1 : 0);
  if (ms == 0) return "0s";
  std::string out = neg ? "-" : "";
  if (ms < 1000) return out + fmt::format("{}ms", ms);
  const uint64_t h = ms / 3'600'000;
  const uint64_t m = ms / 60'000 % 60;
  const uint64_t s = ms / 1000 % 60;
  const uint64_t frac = ms % 1000;
  if (h > 0) out += fmt::format("{}h", h);
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  out += fmt::format("{}", s);
  if (frac > 0) {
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
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac > 0) {
    std::string f = fmt::format("{:09}", frac);
    while (f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    const char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    out += fmt::format("{}{:02}:{:02}", sign, off / 3600, off / 60 % 60);
  }
  return out;
}

std::string summaryJSON(const Result& r) {
  JsonOut j;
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

  static const std::vector<Node*> kNoChildren;
  j.list("TopFolders", root ? root->Children : kNoChildren, [&](const Node* n) {
    j.field("Name", n->Name);
    j.field("Size", n->Size);
    j.field("Alloc", n->Alloc);
    j.field("Files", n->Files);
  });
  j.list("Top", r.Top, [&](const FileInfo& f) {
    j.field("Path", f.Path);
    j.field("Size", f.Size);
    j.field("Alloc", f.Alloc);
    j.field("Modified", f.Modified);
  });
  j.list("Categories", r.Categories, [&](const CatStat& c) {
    j.field("Category", c.Category);
    j.field("Files", c.Files);
    j.field("Size", c.Size);
    j.field("Alloc", c.Alloc);
    j.field("Largest", c.Largest);
  });
  j.list("Age", r.Age, [&](const AgeBucket& a) {
    j.field("Label", a.Label);
    j.field("Files", a.Files);
    j.field("Size", a.Size);
    j.field("Alloc", a.Alloc);
  });
  if (!r.Owners.empty()) {
    j.list("Owners", r.Owners, [&](const OwnerStat& o) {
      j.field("Owner", o.Owner);
      j.field("SID", o.SID);
      j.field("Files", o.Files);
      j.field("Size", o.Size);
      j.field("Alloc", o.Alloc);
    });
  }
  if (r.Dupes) {
    const DupResult& d = *r.Dupes;
    j.key("Dupes");
    j.beginObject();
    j.list("Groups", d.Groups, [&](const DupGroup& g) {
      j.field("Size", g.Size);
      j.key("Files");
      if (g.Files.empty()) {
        j.null();
      } else {
        j.beginArray();
        for (const std::string& f : g.Files) j.str(f);
        j.endArray();
      }
    });
    j.field("Wasted", d.Wasted);
    j.field("Files", d.Files);
    j.field("Checked", d.Checked);
    j.field("Skipped", d.Skipped);
    j.endObject();
  }
  j.key("CloudOnly");
  j.beginObject();
  j.field("Files", r.CloudOnly.Files);
  j.field("Size", r.CloudOnly.Size);
  j.endObject();
  j.key("HardLinks");
  j.beginObject();
  j.field("Files", r.HardLinks.Files);
  j.field("Size", r.HardLinks.Size);
  j.endObject();
  j.field("ErrorCount", r.ErrorCount);
  j.list("Errors", r.Errors, [&](const ScanError& e) {
    j.field("Path", e.Path);
    j.field("Err", e.Err);
  });
  j.endObject();
  return std::move(j.out);
}

Expected<void> writeJSON(const std::string& path, const Result& result) {
  // Encoding cannot fail (bad bytes are replaced), so the whole document is
  // ready before the file is touched.
  const std::string doc = summaryJSON(result);
  auto file = ReportFile::create(path);
  if (!file) return fail(file.error());
  file->write(doc);
  return file->commit();
}

}  // namespace ks
