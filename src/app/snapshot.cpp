#include "app/snapshot.h"

#include <fmt/format.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <optional>

#include "platform/local_time.h"
#include "platform/sha256.h"
#include "platform/store.h"
#include "platform/user_dirs.h"
#include "report/json.h"
#include "util/json_writer.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/text.h"

namespace ks {

namespace {

constexpr std::string_view kSuffix = ".json.gz";

// Keys that identify a folder follow the platform's idea of equal paths:
// case-sensitive here, case-insensitive on Windows.
std::string foldCase(std::string_view s) {
#ifdef _WIN32
  return lowerUtf8(s);
#else
  return std::string(s);
#endif
}

std::optional<int> digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Reads the RFC 3339 form that rfc3339() writes (and any other offset or
// fraction length): "2025-03-05T14:07:09.5162384+01:00". The one reader of
// the saved scans' dates.
Expected<std::chrono::system_clock::time_point> parseTime(std::string_view s) {
  using namespace std::chrono;
  const auto notRFC = [] { return fail("Time is not an RFC 3339 date-time"); };
  auto Y = digits(s, 0, 4), Mo = digits(s, 5, 2), D = digits(s, 8, 2);
  auto h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
  if (!Y || !Mo || !D || !h || !mi || !sec || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':')
    return notRFC();
  year_month_day ymd{year(*Y), month(static_cast<unsigned>(*Mo)), day(static_cast<unsigned>(*D))};
  if (!ymd.ok() || *h > 23 || *mi > 59 || *sec > 60) return notRFC();
  size_t pos = 19;
  int64_t frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < 9) frac = frac * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return notRFC();
    for (; n < 9; ++n) frac *= 10;
  }
  int offset = 0;  // seconds east of UTC
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':' || *oh > 23 || *om > 59) return notRFC();
    offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return notRFC();
  }
  if (pos != s.size()) return notRFC();
  // Whole seconds of the years 0000 to 9999 fit 64 bits easily...
  const seconds t = (sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(*sec) - seconds(offset)).time_since_epoch();
  // ...but the clock counts nanoseconds and holds only 1677-09-21 to
  // 2262-04-11. Every saved scan's time comes from that clock, so a time
  // outside it was never written by this program: the file is refused as
  // damaged. Clamping would list the scan under a date it never had, and
  // the time is only ever shown, so nothing is lost by leaving it out.
  using clock = system_clock;
  constexpr seconds lo = ceil<seconds>(clock::duration::min());
  constexpr seconds hi = floor<seconds>(clock::duration::max());
  if (t < lo || t > hi || (t == hi && nanoseconds(frac) > clock::duration::max() - hi))
    return fail(fmt::format("Time {} is outside the dates this program can hold (1677 to 2262)", s));
  return clock::time_point(duration_cast<clock::duration>(t) + duration_cast<clock::duration>(nanoseconds(frac)));
}

// A time point holds 1677 to 2262, all inside the system's calendar.
LocalTime localTm(std::chrono::system_clock::time_point t) { return localTime(t).value_or(LocalTime{}); }

// Ends zlib's use of a stream on every way out.
struct Deflater {
  z_stream zs{};
  bool live = false;
  ~Deflater() {
    if (live) deflateEnd(&zs);
  }
};
struct Inflater {
  z_stream zs{};
  bool live = false;
  ~Inflater() {
    if (live) inflateEnd(&zs);
  }
};

// zlib counts in 32-bit units; larger buffers are fed in slices.
constexpr size_t kSlice = size_t{1} << 30;

Expected<std::string> gzip(std::string_view in) {
  Deflater d;
  // 15 + 16: the largest window, with a gzip header and trailer.
  if (deflateInit2(&d.zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("cannot start gzip compression");
  d.live = true;
  std::string out;
  out.resize(deflateBound(&d.zs, static_cast<uLong>(std::min(in.size(), kSlice))) + 64);
  size_t done = 0;
  size_t fed = 0;
  for (;;) {
    if (d.zs.avail_in == 0 && fed < in.size()) {
      size_t n = std::min(in.size() - fed, kSlice);
      d.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
      d.zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    if (done == out.size()) out.resize(out.size() * 2);
    size_t room = std::min(out.size() - done, kSlice);
    d.zs.next_out = reinterpret_cast<Bytef*>(out.data() + done);
    d.zs.avail_out = static_cast<uInt>(room);
    int rc = deflate(&d.zs, fed == in.size() ? Z_FINISH : Z_NO_FLUSH);
    done += room - d.zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail("gzip compression failed");
  }
  out.resize(done);
  return out;
}

Expected<std::string> gunzip(std::string_view in) {
  if (in.empty()) return fail("empty file");
  if (in.size() < 2 || static_cast<unsigned char>(in[0]) != 0x1f || static_cast<unsigned char>(in[1]) != 0x8b)
    return fail("not a gzip file");
  Inflater f;
  if (inflateInit2(&f.zs, 15 + 16) != Z_OK) return fail("cannot start gzip decompression");
  f.live = true;
  std::string out;
  out.resize(std::min<size_t>(std::max<size_t>(in.size() * 8, 4096), kSnapMaxJSON));
  size_t done = 0;
  size_t fed = 0;
  for (;;) {
    if (f.zs.avail_in == 0 && fed < in.size()) {
      size_t n = std::min(in.size() - fed, kSlice);
      f.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
      f.zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    if (done == out.size()) {
      // The cap keeps a damaged or hostile file from filling the memory.
      if (out.size() >= kSnapMaxJSON) return fail("unpacks to more than 256 MiB");
      out.resize(std::min(out.size() * 2, kSnapMaxJSON));
    }
    size_t room = std::min(out.size() - done, kSlice);
    f.zs.next_out = reinterpret_cast<Bytef*>(out.data() + done);
    f.zs.avail_out = static_cast<uInt>(room);
    int rc = inflate(&f.zs, Z_NO_FLUSH);
    done += room - f.zs.avail_out;
    if (rc == Z_STREAM_END) {
      if (f.zs.avail_in == 0 && fed == in.size()) break;
      // Another gzip member follows, as gzip itself allows.
      if (inflateReset(&f.zs) != Z_OK) return fail("damaged gzip data");
      continue;
    }
    if (rc == Z_BUF_ERROR || rc == Z_OK) {
      if (f.zs.avail_in == 0 && fed == in.size() && f.zs.avail_out != 0) return fail("truncated");
      continue;
    }
    if (rc == Z_MEM_ERROR) return fail("out of memory");
    return fail(fmt::format("damaged gzip data ({})", f.zs.msg ? f.zs.msg : "unknown error"));
  }
  out.resize(done);
  return out;
}

// Reads the saved-scan object straight into a snapshot, without building a
// document first. The parser keeps its own nesting on a heap stack, and this
// reader skips unknown members by counting, so deeply nested junk neither
// recurses nor costs memory. Known keys must have the written types.
class snapReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit snapReader(snapshot& s) : s_(s) {}
  const std::string& error() const { return err_; }

  bool null() override { return scalar(Kind::Null, 0, nullptr); }
  bool boolean(bool) override { return scalar(Kind::Other, 0, nullptr); }
  bool number_integer(number_integer_t v) override { return scalar(Kind::Int, v, nullptr); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(INT64_MAX)) return scalar(Kind::Other, 0, nullptr);
    return scalar(Kind::Int, static_cast<int64_t>(v), nullptr);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other, 0, nullptr); }
  bool string(string_t& v) override { return scalar(Kind::String, 0, &v); }
  bool binary(binary_t&) override { return scalar(Kind::Other, 0, nullptr); }

  bool start_object(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    switch (depth_) {
      case 0:
        depth_ = 1;
        return true;
      case 1:
        if (key_ == "Folders") {
          depth_ = 2;
          return true;
        }
        if (known(key_)) return bad(fmt::format("{} has the wrong type", key_));
        skip_ = 1;
        return true;
      default:
        return bad("a folder entry is not a list of three numbers");
    }
  }
  bool end_object() override {
    if (skip_ > 0) return --skip_, true;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    switch (depth_) {
      case 0:
        return bad("not a JSON object");
      case 1:
        if (known(key_)) return bad(fmt::format("{} has the wrong type", key_));
        skip_ = 1;
        return true;
      case 2:
        if (s_.Folders.size() >= kSnapMaxFolders && !s_.Folders.contains(folder_))
          return bad("more than 50000 folders");
        depth_ = 3;
        count_ = 0;
        return true;
      default:
        return bad("a folder entry is not a list of three numbers");
    }
  }
  bool end_array() override {
    if (skip_ > 0) return --skip_, true;
    if (count_ != 3) return bad("a folder entry is not a list of three numbers");
    s_.Folders.insert_or_assign(folder_, vals_);
    depth_ = 2;
    return true;
  }
  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    if (depth_ == 1) key_ = k;
    if (depth_ == 2) folder_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (err_.empty()) err_ = fmt::format("bad JSON: {}", e.what());
    return false;
  }

 private:
  enum class Kind { Null, Int, String, Other };

  static bool known(std::string_view k) {
    return k == "Tool" || k == "Version" || k == "Root" || k == "Time" || k == "Size" || k == "Alloc" ||
           k == "Files" || k == "Dirs" || k == "Folders";
  }
  bool bad(std::string msg) {
    if (err_.empty()) err_ = std::move(msg);
    return false;
  }

  bool scalar(Kind kind, int64_t i, std::string* str) {
    if (skip_ > 0) return true;
    if (depth_ == 0) return bad("not a JSON object");
    if (depth_ == 2) return bad("a folder entry is not a list of three numbers");
    if (depth_ == 3) {
      if (kind != Kind::Int || count_ >= 3) return bad("a folder entry is not a list of three numbers");
      vals_[count_++] = i;
      return true;
    }
    // A member of the top object. Null leaves a field empty, as an absent
    // key does.
    if (!known(key_) || kind == Kind::Null) return true;
    int64_t* num = key_ == "Size"    ? &s_.Size
                   : key_ == "Alloc" ? &s_.Alloc
                   : key_ == "Files" ? &s_.Files
                   : key_ == "Dirs"  ? &s_.Dirs
                                     : nullptr;
    if (num) {
      if (kind != Kind::Int) return bad(fmt::format("{} is not a whole number", key_));
      *num = i;
      return true;
    }
    if (kind != Kind::String) return bad(fmt::format("{} has the wrong type", key_));
    if (key_ == "Tool") s_.Tool = std::move(*str);
    if (key_ == "Version") s_.Version = std::move(*str);
    if (key_ == "Root") s_.Root = std::move(*str);
    if (key_ == "Time") {
      auto t = parseTime(*str);
      if (!t) return bad(t.error().msg);
      s_.Time = *t;
    }
    return true;
  }

  snapshot& s_;
  std::string err_;
  int depth_ = 0;    // 1 inside the top object, 2 inside Folders, 3 inside an entry
  size_t skip_ = 0;  // nesting inside a skipped unknown member
  std::string key_;
  std::string folder_;
  std::array<int64_t, 3> vals_{};
  int count_ = 0;
};

// The name of the scanned folder's own folder in the store: the first 6
// bytes of the SHA-256 of its cleaned path, as 12 lower-case hex digits.
Expected<std::string> dirName(std::string_view root) {
  const Sha256Digest md = KS_TRY(sha256Of(foldCase(cleanPath(root))));
  return hexDigest(md).substr(0, 12);
}

// The folder of the saved scans of `root`, reached from the store folder
// without following a link (see platform/store.h). With `create`, the store
// and the folder are made (private: saved scans name the user's folders).
Expected<fs::StoreDir> openScans(const std::string& base, std::string_view root, bool create) {
  fs::StoreDir store = KS_TRY(fs::StoreDir::openRoot(base, create));
  return store.openDir(KS_TRY(dirName(root)), create);
}

// The saved-scan files of `dir`, oldest first. Only regular files: a link
// could lead out of the store and a pipe would block the reader.
Expected<std::vector<std::string>> idsIn(const fs::StoreDir& dir) {
  std::vector<fs::StoreEntry> entries = KS_TRY(dir.list());
  std::vector<std::string> names;
  for (fs::StoreEntry& e : entries)
    if (e.kind == fs::StoreKind::File && e.name.ends_with(kSuffix)) names.push_back(std::move(e.name));
  std::ranges::sort(names);
  return names;
}

Expected<snapshot> loadFrom(const fs::StoreDir& dir, std::string_view id) {
  const std::string gz = KS_TRY(dir.readFile(id, kSnapMaxJSON));
  auto s = decodeSnapshot(gz);
  if (!s) return fail(s.error().wrap(fmt::format("cannot read saved scan {}", id)));
  return s;
}

}  // namespace

std::string snapBase() {
  const std::string state = fs::stateHome();
  if (state.empty()) return {};
#ifdef _WIN32
  return joinPath(state, "Kestrune Scan\\Scans");
#else
  return joinPath(state, "kestrune-scan/scans");
#endif
}

std::string relKey(std::string_view root, std::string_view path) {
  const std::string r = foldCase(root);
  const std::string full = foldCase(path);
  std::string_view p = full;
  if (p.starts_with(r)) p.remove_prefix(r.size());
  while (!p.empty() && isSep(p.front())) p.remove_prefix(1);
  while (!p.empty() && isSep(p.back())) p.remove_suffix(1);
  return std::string(p);
}

std::string snapDir(std::string_view base, std::string_view root) {
  // With no digest to be had the store functions fail on their own; the
  // path is only named then, never opened.
  return joinName(base, dirName(root).value_or(std::string()));
}

std::string snapID(std::chrono::system_clock::time_point started) {
  const LocalTime lt = localTm(started);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}{}", lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second,
                     kSuffix);
}

namespace {

// A saved scan's header lines: the program, the folder, when, the totals.
snapshot snapshotHeader(const Result& r) {
  snapshot s;
  s.Tool = "Kestrune Scan";
  s.Version = kVersion;
  s.Root = r.RootPath;
  s.Time = r.Started;
  if (const Node* root = r.Root) {
    s.Size = root->Size;
    s.Alloc = root->Alloc;
    s.Files = root->Files;
    s.Dirs = root->Dirs;
  }
  return s;
}

}  // namespace

snapshot makeSnapshot(const Result& r) {
  snapshot s = snapshotHeader(r);
  const Node* root = r.Root;
  if (!root) return s;

  // Pre-order with an explicit stack; children pushed in reverse so they
  // come off in their stored order.
  std::vector<item> items;
  std::vector<std::pair<const Node*, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    if (depth >= 1 && n->Size < kSnapMinSize) continue;
    items.push_back({relKey(r.RootPath, n->Path()), {n->Size, n->Alloc, n->Files}});
    if (depth < kSnapMaxDepth)
      for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) stack.emplace_back(*it, depth + 1);
  }
  if (items.size() > kSnapMaxFolders) {
    // Stable, so that among equal sizes the earlier folders of the walk
    // survive the cut: the same tree always gives the same file.
    std::stable_sort(items.begin() + 1, items.end(), [](const item& a, const item& b) { return a.v[0] > b.v[0]; });
    items.resize(kSnapMaxFolders);
  }
  s.Folders.reserve(items.size());
  for (auto& it : items) s.Folders.emplace(std::move(it.key), it.v);
  return s;
}

snapshot wholeSnapshot(const Result& r) {
  snapshot s = snapshotHeader(r);
  const Node* root = r.Root;
  if (!root) return s;
  s.Folders.reserve(static_cast<size_t>(root->Dirs) + 1);
  // Each folder's path from its parent's, so no path is built twice.
  std::vector<std::pair<const Node*, std::string>> stack{{root, root->Name}};
  while (!stack.empty()) {
    auto [n, path] = std::move(stack.back());
    stack.pop_back();
    for (const Node* c : n->Children) stack.emplace_back(c, joinName(path, c->Name));
    s.Folders.insert_or_assign(relKey(r.RootPath, path), std::array<int64_t, 3>{n->Size, n->Alloc, n->Files});
  }
  return s;
}

bool sameFolder(std::string_view a, std::string_view b) { return foldCase(cleanPath(a)) == foldCase(cleanPath(b)); }

Expected<std::string> encodeSnapshot(const snapshot& s) {
  std::vector<const std::pair<const std::string, std::array<int64_t, 3>>*> entries;
  entries.reserve(s.Folders.size());
  size_t bytes = 256;
  for (const auto& e : s.Folders) {
    entries.push_back(&e);
    bytes += e.first.size() + 40;
  }
  // Sorted keys: the same snapshot always gives the same bytes.
  std::ranges::sort(entries, [](auto* a, auto* b) { return a->first < b->first; });

  JsonWriter w;
  w.reserve(bytes);
  w.beginObject();
  w.field("Tool", s.Tool);
  w.field("Version", s.Version);
  w.field("Root", s.Root);
  w.field("Time", rfc3339(s.Time));
  w.field("Size", s.Size);
  w.field("Alloc", s.Alloc);
  w.field("Files", s.Files);
  w.field("Dirs", s.Dirs);
  w.key("Folders");
  w.beginObject();
  for (const auto* e : entries) {
    w.textKey(e->first);
    w.beginArray();
    for (const int64_t v : e->second) w.num(v);
    w.endArray();
  }
  w.endObject();
  w.endObject();
  std::string j = w.take();
  j += '\n';
  return gzip(j);
}

Expected<snapshot> decodeSnapshot(std::string_view gz) {
  const std::string text = KS_TRY(gunzip(gz));
  snapshot s;
  snapReader reader(s);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &reader);
  } catch (const std::exception& e) {
    return fail(fmt::format("bad JSON: {}", e.what()));
  }
  if (!ok) return fail(reader.error().empty() ? std::string("bad JSON") : reader.error());
  return s;
}

Expected<std::string> saveSnapshot(const std::string& base, const Result& r) {
  if (base.empty()) return fail("no folder for saved scans");
  // A link in the place of the scan's folder is not followed: the scan is
  // not saved, and the error says why.
  fs::StoreDir dir = KS_TRY(openScans(base, r.RootPath, true));
  const std::string bytes = KS_TRY(encodeSnapshot(makeSnapshot(r)));
  const std::string id = snapID(r.Started);
  KS_TRY(dir.writeFile(id, bytes));

  // Only regular files are pruned: a link among them is left alone.
  if (auto names = idsIn(dir)) {
    for (size_t i = 0; names->size() - i > kSnapKeep; ++i) (void)dir.removeFile((*names)[i]);
  }
  return id;
}

Expected<std::vector<std::string>> listSnapIDs(const std::string& base, std::string_view root) {
  if (base.empty()) return fail("no folder for saved scans");
  const fs::StoreDir dir = KS_TRY(openScans(base, root, false));
  return idsIn(dir);
}

bool validSnapID(std::string_view id) {
  if (id.size() <= kSuffix.size() || id.size() > 255 || !id.ends_with(kSuffix)) return false;
  if (id.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  return id.find("..") == std::string_view::npos;
}

Expected<snapshot> loadSnapshot(const std::string& base, std::string_view root, std::string_view id) {
  if (!validSnapID(id)) return fail("bad saved scan name");
  if (base.empty()) return fail("no folder for saved scans");
  const fs::StoreDir dir = KS_TRY(openScans(base, root, false));
  return loadFrom(dir, id);
}

std::string snapWhen(std::chrono::system_clock::time_point t) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const LocalTime lt = localTm(t);
  return fmt::format("{} {} {:04} {:02}:{:02}", lt.day, kMonths[static_cast<size_t>(lt.month - 1) % 12], lt.year,
                     lt.hour, lt.minute);
}

SnapInfo snapInfo(const snapshot& s, std::string id) {
  return SnapInfo{std::move(id), snapWhen(s.Time), s.Size, s.Alloc, s.Files};
}

std::vector<SnapInfo> listSnapshots(const std::string& base, std::string_view root, std::string_view ownID) {
  std::vector<SnapInfo> out;
  if (base.empty()) return out;
  auto dir = openScans(base, root, false);
  if (!dir) return out;
  auto ids = idsIn(*dir);
  if (!ids) return out;
  for (auto it = ids->rbegin(); it != ids->rend(); ++it) {
    if (*it == ownID) continue;
    auto s = loadFrom(*dir, *it);
    if (!s) continue;  // damaged or gone since the listing: left out silently
    out.push_back(snapInfo(*s, *it));
  }
  return out;
}

prevEntry prevOf(const snapshot& prev, std::string_view root, std::string_view path) {
  const std::string key = relKey(root, path);
  auto it = prev.Folders.find(std::string_view(key));
  if (it == prev.Folders.end() && std::ranges::any_of(key, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    // A name that is not valid UTF-8 was written with U+FFFD in place of its
    // stray bytes; look the folder up under that form too.
    std::string lit;
    appendJSONString(lit, key);
    try {
      const std::string stored = nlohmann::json::parse(lit).get<std::string>();
      if (stored != key) it = prev.Folders.find(std::string_view(stored));
    } catch (const std::exception&) {
    }
  }
  if (it == prev.Folders.end()) return {};
  return {true, it->second[0], it->second[1]};
}

prevEntry prevOf(const snapshot* prev, const Result& r, const Node& n) {
  if (!prev) return {};
  return prevOf(*prev, r.RootPath, n.Path());
}

Expected<void> forgetScans(const std::string& base) {
  // Never a relative or empty path: that would be the current folder.
  if (!isAbsolutePath(base)) return fail("no folder for saved scans");
  return fs::removeStore(base);
}

}  // namespace ks
