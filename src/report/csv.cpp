#include "report/csv.h"
#include "util/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "platform/local_time.h"
#include "scan/dupes.h"
#include "util/format.h"
#include "util/paths.h"

namespace ks {

// ---- ReportFile ----

Expected<ReportFile> ReportFile::create(const std::string& path) {
  fs::OutputFile out = KS_TRY(fs::OutputFile::open(path));
  ReportFile rf;
  rf.path_ = path;
  rf.out_ = std::move(out);
  rf.open_ = true;
  rf.buf_ = std::make_unique<std::array<char, kBufSize>>();
  return rf;
}

ReportFile::ReportFile(ReportFile&& o) noexcept
    : path_(std::move(o.path_)),
      out_(std::move(o.out_)),
      open_(std::exchange(o.open_, false)),
      buf_(std::move(o.buf_)),
      used_(std::exchange(o.used_, 0)),
      err_(std::exchange(o.err_, std::nullopt)) {}

ReportFile& ReportFile::operator=(ReportFile&& o) noexcept {
  if (this != &o) {
    path_ = std::move(o.path_);
    out_ = std::move(o.out_);  // discards what this one was writing
    open_ = std::exchange(o.open_, false);
    buf_ = std::move(o.buf_);
    used_ = std::exchange(o.used_, 0);
    err_ = std::exchange(o.err_, std::nullopt);
  }
  return *this;
}

void ReportFile::drain() {
  if (used_ > 0 && !err_ && open_) {
    if (auto done = out_.write(std::string_view(buf_->data(), used_)); !done) err_ = done.error();
  }
  used_ = 0;
}

void ReportFile::writeSlow(std::string_view s) {
  while (!s.empty()) {
    if (used_ == kBufSize) drain();
    size_t n = std::min(s.size(), kBufSize - used_);
    s.copy(buf_->data() + used_, n);
    used_ += n;
    s.remove_prefix(n);
  }
}

Expected<void> ReportFile::commit() {
  if (!open_) {
    if (!err_) err_ = Error(fmt::format("write {}: file already closed", path_));
    return fail(*err_);
  }
  drain();
  open_ = false;
  if (err_) {
    out_.discard();
    return fail(*err_);
  }
  if (auto done = out_.commit(); !done) {
    err_ = done.error();
    return fail(*err_);
  }
  return {};
}

// ---- CSV ----

namespace {

// Whether a field needs the apostrophe that stops a spreadsheet from reading
// it as a formula. Only the first byte counts.
bool needsGuard(std::string_view s) {
  if (s.empty()) return false;
  switch (s.front()) {
    case '=': case '+': case '-': case '@': case '\t': case '\r':
      return true;
    default:
      return false;
  }
}

// Whether the text begins with a Unicode white-space character: spreadsheet
// readers trim such fields unless they are quoted.
bool startsWithSpace(std::string_view s) {
  char32_t c = 0;
  if (decodeUtf8(s, &c) == 0) return false;
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0:  // next line, no-break space
    case 0x1680:           // Ogham space mark
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;  // en quad to hair space
  }
}

// The CSV writer's bytes handed on in pieces of up to 64 KiB, for an export
// that is not a file (a download): the writer puts single characters, which
// are gathered here rather than handed on one by one.
class PieceOut {
 public:
  explicit PieceOut(FunctionRef<void(std::string_view)> out) : out_(out) { buf_.reserve(kPiece); }
  void write(std::string_view s) {
    if (s.size() > kPiece - buf_.size()) flush();
    if (s.size() >= kPiece) {
      out_(s);
      return;
    }
    buf_.append(s);
  }
  void put(char c) {
    if (buf_.size() == kPiece) flush();
    buf_.push_back(c);
  }
  void flush() {
    if (!buf_.empty()) out_(buf_);
    buf_.clear();
  }

 private:
  static constexpr size_t kPiece = 64 << 10;
  FunctionRef<void(std::string_view)> out_;
  std::string buf_;
};

// One record at a time, straight into the output's buffer (a ReportFile or
// a PieceOut).
template <class Out>
class CsvOut {
 public:
  explicit CsvOut(Out& f) : f_(f) {}

  void field(std::string_view s) {
    // Names are bytes, but the file declares UTF-8 with its byte-order mark:
    // a byte that is not UTF-8 is written as U+FFFD, like every report does.
    if (!isValidUtf8(s)) {
      const std::string fixed = replaceInvalidUtf8(s);
      field(std::string_view(fixed));
      return;
    }
    if (!first_) f_.put(',');
    first_ = false;
    const bool guard = needsGuard(s);
    // The apostrophe is not white space, so a guarded field is quoted only
    // for what it contains.
    const bool quote = s.find_first_of(",\"\r\n") != std::string_view::npos || (!guard && startsWithSpace(s));
    if (!quote) {
      if (guard) f_.put('\'');
      f_.write(s);
      return;
    }
    f_.put('"');
    if (guard) f_.put('\'');
    for (size_t at = 0;;) {
      size_t q = s.find('"', at);
      if (q == std::string_view::npos) {
        f_.write(s.substr(at));
        break;
      }
      f_.write(s.substr(at, q + 1 - at));
      f_.put('"');
      at = q + 1;
    }
    f_.put('"');
  }
  void field(int64_t n) {
    fmt::format_int s(n);
    field(std::string_view(s.data(), s.size()));
  }
  void date(int64_t unix) { field(isoDate(unix)); }
  void endRow() {
    f_.put('\n');
    first_ = true;
  }
  template <class... T>
  void row(const T&... fields) {
    (field(fields), ...);
    endRow();
  }

 private:
  Out& f_;
  bool first_ = true;
};


template <class Out>
void writeFolders(CsvOut<Out>& csv, const Result& r) {
  csv.row("Path", "Size (bytes)", "Size on disk (bytes)", "Files", "Folders", "Newest file", "Note");
  if (!r.Root) return;
  auto emit = [&](const Node* n, std::string_view path) {
    csv.field(path);
    csv.field(n->Size);
    csv.field(n->Alloc);
    csv.field(n->Files);
    csv.field(n->Dirs);
    csv.date(n->Newest);
    csv.field(n->Skipped);
    csv.endRow();
  };
  // Pre-order with an explicit stack: trees can be far deeper than the call
  // stack allows. One path buffer grows and shrinks with the walk, so no
  // folder's path is rebuilt from the root.
  struct Frame {
    const Node* n;
    size_t next;
    size_t len;  // length of n's path
  };
  std::vector<Frame> stack;
  std::string path = r.Root->Name;
  emit(r.Root, path);
  stack.push_back({r.Root, 0, path.size()});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.n->Children.size()) {
      stack.pop_back();
      continue;
    }
    const Node* c = f.n->Children[f.next++];
    path.resize(f.len);
    if (path.empty() || path.back() != kSep) path.push_back(kSep);
    path.append(c->Name);
    emit(c, path);
    stack.push_back({c, 0, path.size()});  // f is not used past this point
  }
}

}  // namespace

std::string isoDate(int64_t unixSeconds) {
  if (unixSeconds <= 0) return {};
  auto lt = localTime(unixSeconds);
  if (!lt) return {};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", lt->year, lt->month, lt->day, lt->hour, lt->minute);
}

std::string csvSafe(std::string_view text) {
  if (needsGuard(text)) return "'" + std::string(text);
  return std::string(text);
}

Expected<void> checkCSV(const Result& result, std::string_view table) {
  bool known = false;
  for (auto t : kCSVTables) known = known || t == table;
  if (!known) return fail(fmt::format("unknown table {}", quoteText(table)));
  if (table == "duplicates" && !result.Dupes) return fail("duplicates were not searched in this scan");
  return {};
}

namespace {

// The whole file, byte-order mark first, for a table checkCSV accepted.
template <class Out>
void writeTable(Out& out, const Result& result, std::string_view table) {
  out.write("\xEF\xBB\xBF");
  CsvOut<Out> csv(out);

  if (table == "folders") {
    writeFolders(csv, result);
  } else if (table == "files") {
    csv.row("Path", "Size (bytes)", "Size on disk (bytes)", "Modified");
    for (const FileInfo& f : result.Top) {
      csv.field(f.Path);
      csv.field(f.Size);
      csv.field(f.Alloc);
      csv.date(f.Modified);
      csv.endRow();
    }
  } else if (table == "types") {
    csv.row("Extension", "Category", "Files", "Size (bytes)", "Size on disk (bytes)", "Largest file (bytes)");
    for (const ExtStat& e : result.Exts) csv.row(e.Ext, e.Category, e.Files, e.Size, e.Alloc, e.Largest);
  } else if (table == "categories") {
    csv.row("Category", "Files", "Size (bytes)", "Size on disk (bytes)", "Average (bytes)", "Largest file (bytes)");
    for (const CatStat& c : result.Categories)
      csv.row(c.Category, c.Files, c.Size, c.Alloc, c.AverageSize(), c.Largest);
  } else if (table == "owners") {
    csv.row("Owner", "SID", "Files", "Size (bytes)", "Size on disk (bytes)");
    for (const OwnerStat& o : result.Owners) csv.row(o.Owner, o.SID, o.Files, o.Size, o.Alloc);
  } else if (table == "age") {
    csv.row("Last modified", "Files", "Size (bytes)", "Size on disk (bytes)");
    for (const AgeBucket& a : result.Age) csv.row(a.Label, a.Files, a.Size, a.Alloc);
  } else {  // duplicates
    csv.row("Group", "File", "Size (bytes)", "Copies in group");
    int64_t group = 0;
    for (const DupGroup& g : result.Dupes->Groups) {
      ++group;
      const auto copies = static_cast<int64_t>(g.Files.size());
      for (const std::string& f : g.Files) csv.row(group, f, g.Size, copies);
    }
  }
}

}  // namespace

Expected<void> writeCSV(const std::string& path, const Result& result, std::string_view table) {
  // Both refusals come before the file is opened, so an existing file of
  // that name is left as it was.
  KS_TRY(checkCSV(result, table));
  ReportFile file = KS_TRY(ReportFile::create(path));
  writeTable(file, result, table);
  return file.commit();
}

Expected<void> renderCSV(const Result& result, std::string_view table, FunctionRef<void(std::string_view)> out) {
  KS_TRY(checkCSV(result, table));
  PieceOut pieces(out);
  writeTable(pieces, result, table);
  pieces.flush();
  return {};
}

std::string defaultName(const Result& result, std::string_view kind, std::string_view extension) {
  // Either slash, on every system: a Linux name shows no backslash either.
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  std::string_view root = result.RootPath;
  while (!root.empty() && slash(root.front())) root.remove_prefix(1);
  while (!root.empty() && slash(root.back())) root.remove_suffix(1);
  std::string text;
  text.reserve(root.size());
  for (char c : root) {
    if (c == ':') continue;
    text.push_back(slash(c) ? ' ' : c);
  }
  // The file system root has no name of its own once its separator is gone.
  if (text.empty() && !result.RootPath.empty()) text = "root";
  if (text.size() > 60) {
    size_t cut = text.size() - 60;
    // Never start the name inside a character: skip its continuation bytes.
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    text.erase(0, cut);
  }

  // A moment the system's calendar cannot hold is not one a scan starts at.
  const LocalTime lt = localTime(result.Started).value_or(LocalTime{});
  return fmt::format("Kestrune Scan - {} - {} - {:04}-{:02}-{:02}.{}", text, kind, lt.year, lt.month, lt.day,
                     extension);
}

}  // namespace ks
