#include "app/bridge.h"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "report/json.h"
#include "util/text.h"

namespace ks {

namespace {

// A small streaming JSON writer: the records are written field by field in
// their declared order, straight into one string.
class jsonOut {
 public:
  std::string s;

  void beginObj() { open('{'); }
  void endObj() { close('}'); }
  void beginArr() { open('['); }
  void endArr() { close(']'); }
  // Keys are the program's own field names: plain ASCII, never escaped.
  void key(std::string_view k) {
    sep();
    s += '"';
    s.append(k);
    s.append("\":", 2);
    afterKey_ = true;
  }
  void str(std::string_view v) {
    sep();
    appendJSONString(s, v);
  }
  void num(int64_t v) {
    sep();
    const fmt::format_int f(v);
    s.append(f.data(), f.size());
  }
  void flag(bool v) {
    sep();
    if (v) {
      s.append("true", 4);
    } else {
      s.append("false", 5);
    }
  }
  void null() {
    sep();
    s.append("null", 4);
  }

 private:
  void open(char c) {
    sep();
    s += c;
    first_.push_back(1);
  }
  void close(char c) {
    s += c;
    first_.pop_back();
  }
  void sep() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) s += ',';
      first_.back() = 0;
    }
  }
  std::vector<char> first_;  // per open container: nothing written yet
  bool afterKey_ = false;
};

void put(jsonOut& w, std::string_view k, const std::string& v) { w.key(k), w.str(v); }
void put(jsonOut& w, std::string_view k, int64_t v) { w.key(k), w.num(v); }
void put(jsonOut& w, std::string_view k, bool v) { w.key(k), w.flag(v); }

// A list as an array, or null when empty.
template <class List, class Each>
void list(jsonOut& w, const List& items, Each each) {
  if (std::empty(items)) {
    w.null();
    return;
  }
  w.beginArr();
  for (const auto& x : items) each(w, x);
  w.endArr();
}

void enc(jsonOut& w, const std::string& s) { w.str(s); }

void enc(jsonOut& w, const NodeView& v) {
  w.beginObj();
  put(w, "ID", v.ID);
  put(w, "Kind", v.Kind);
  put(w, "Name", v.Name);
  put(w, "Path", v.Path);
  put(w, "Size", v.Size);
  put(w, "Alloc", v.Alloc);
  put(w, "Files", v.Files);
  put(w, "Dirs", v.Dirs);
  put(w, "Newest", v.Newest);
  put(w, "Skipped", v.Skipped);
  put(w, "HasKids", v.HasKids);
  put(w, "HasPrev", v.HasPrev);
  put(w, "PrevSize", v.PrevSize);
  put(w, "PrevAlloc", v.PrevAlloc);
  w.endObj();
}

void enc(jsonOut& w, const Count& c) {
  w.beginObj();
  put(w, "Files", c.Files);
  put(w, "Size", c.Size);
  w.endObj();
}

void enc(jsonOut& w, const ScanError& e) {
  w.beginObj();
  put(w, "Path", e.Path);
  put(w, "Err", e.Err);
  w.endObj();
}

void enc(jsonOut& w, const ks::Summary& s) {
  w.beginObj();
  w.key("Root");
  enc(w, s.Root);
  put(w, "RootPath", s.RootPath);
  put(w, "FileSystem", s.FileSystem);
  put(w, "HardLinkCheck", s.HardLinkCheck);
  put(w, "FastScan", s.FastScan);
  put(w, "Elevated", s.Elevated);
  put(w, "Cancelled", s.Cancelled);
  put(w, "ElapsedMs", s.ElapsedMs);
  put(w, "Finished", s.Finished);
  w.key("CloudOnly");
  enc(w, s.CloudOnly);
  w.key("HardLinks");
  enc(w, s.HardLinks);
  put(w, "Links", s.Links);
  put(w, "ErrorCount", s.ErrorCount);
  w.key("Errors");
  static const std::vector<ScanError> none;
  list(w, s.Errors ? *s.Errors : none, [](jsonOut& o, const ScanError& e) { enc(o, e); });
  put(w, "HasOwners", s.HasOwners);
  put(w, "HasDupes", s.HasDupes);
  put(w, "DupWasted", s.DupWasted);
  w.endObj();
}

void enc(jsonOut& w, const MapNode& m) {
  w.beginObj();
  put(w, "ID", m.ID);
  put(w, "Kind", m.Kind);
  put(w, "Name", m.Name);
  put(w, "Path", m.Path);
  put(w, "Size", m.Size);
  put(w, "Alloc", m.Alloc);
  put(w, "Files", m.Files);
  if (!m.Kids.empty()) {
    w.key("Kids");
    w.beginArr();
    for (const MapNode& k : m.Kids) enc(w, k);
    w.endArr();
  }
  put(w, "ParentID", m.ParentID);
  w.endObj();
}

void enc(jsonOut& w, const FileInfo& f) {
  w.beginObj();
  put(w, "Path", f.Path);
  put(w, "Size", f.Size);
  put(w, "Alloc", f.Alloc);
  put(w, "Modified", f.Modified);
  w.endObj();
}

void enc(jsonOut& w, const CatStat& c) {
  w.beginObj();
  put(w, "Category", c.Category);
  put(w, "Files", c.Files);
  put(w, "Size", c.Size);
  put(w, "Alloc", c.Alloc);
  put(w, "Largest", c.Largest);
  w.endObj();
}

void enc(jsonOut& w, const ExtStat& e) {
  w.beginObj();
  put(w, "Ext", e.Ext);
  put(w, "Category", e.Category);
  put(w, "Files", e.Files);
  put(w, "Size", e.Size);
  put(w, "Alloc", e.Alloc);
  put(w, "Largest", e.Largest);
  w.endObj();
}

void enc(jsonOut& w, const AgeBucket& a) {
  w.beginObj();
  put(w, "Label", a.Label);
  put(w, "Files", a.Files);
  put(w, "Size", a.Size);
  put(w, "Alloc", a.Alloc);
  w.endObj();
}

void enc(jsonOut& w, const ks::CatAge& c) {
  w.beginObj();
  put(w, "Category", c.Category);
  w.key("Age");
  list(w, c.Age, [](jsonOut& o, const AgeBucket& a) { enc(o, a); });
  w.endObj();
}

void enc(jsonOut& w, const OwnerStat& o) {
  w.beginObj();
  put(w, "Owner", o.Owner);
  put(w, "SID", o.SID);
  put(w, "Files", o.Files);
  put(w, "Size", o.Size);
  put(w, "Alloc", o.Alloc);
  w.endObj();
}

void enc(jsonOut& w, const DupResult& d) {
  w.beginObj();
  w.key("Groups");
  list(w, d.Groups, [](jsonOut& o, const DupGroup& g) {
    o.beginObj();
    put(o, "Size", g.Size);
    o.key("Files");
    list(o, g.Files, [](jsonOut& p, const std::string& f) { p.str(f); });
    o.endObj();
  });
  put(w, "Wasted", d.Wasted);
  put(w, "Files", d.Files);
  put(w, "Checked", d.Checked);
  put(w, "Skipped", d.Skipped);
  w.endObj();
}

void enc(jsonOut& w, const Suggestion& s) {
  w.beginObj();
  put(w, "ID", s.ID);
  put(w, "Title", s.Title);
  put(w, "Why", s.Why);
  put(w, "How", s.How);
  put(w, "Size", s.Size);
  put(w, "Alloc", s.Alloc);
  put(w, "Files", s.Files);
  w.key("Paths");
  list(w, s.Paths, [](jsonOut& o, const std::string& p) { o.str(p); });
  w.endObj();
}

void enc(jsonOut& w, const Drive& d) {
  w.beginObj();
  put(w, "Path", d.Path);
  put(w, "Label", d.Label);
  put(w, "Type", d.Type);
  put(w, "Total", d.Total);
  put(w, "Free", d.Free);
  w.endObj();
}

void enc(jsonOut& w, const SnapInfo& s) {
  w.beginObj();
  put(w, "ID", s.ID);
  put(w, "When", s.When);
  put(w, "Size", s.Size);
  put(w, "Alloc", s.Alloc);
  put(w, "Files", s.Files);
  w.endObj();
}

void enc(jsonOut& w, const AppInfo& a) {
  w.beginObj();
  put(w, "Version", a.Version);
  put(w, "Elevated", a.Elevated);
  put(w, "StartPath", a.StartPath);
  put(w, "Platform", a.Platform);
  w.endObj();
}

template <class T>
std::string one(const T& v) {
  jsonOut w;
  enc(w, v);
  return std::move(w.s);
}

template <class List>
std::string many(const List* items) {
  jsonOut w;
  if (items) w.s.reserve(std::size(*items) * 160);
  if (!items) {
    w.null();
  } else {
    list(w, *items, [](jsonOut& o, const auto& x) { enc(o, x); });
  }
  return std::move(w.s);
}

using json = nlohmann::json;

// The positional arguments of one call, checked as they are read.
class args {
 public:
  args(std::string_view method, const json& a) : method_(method), a_(a) {}

  Expected<std::string> text(size_t i) const {
    const json& v = a_[i];
    if (!v.is_string()) return bad(i, "text");
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > kMaxArgText) {
      return fail(fmt::format("argument {} of {} is too long ({} bytes; at most {})", i + 1, method_, s.size(),
                              kMaxArgText));
    }
    return s;
  }

  // A whole number. The page's numbers are doubles, so an integral double
  // is taken as well; anything out of the int64 range is clamped, which
  // leaves it out of range for every ID.
  Expected<int64_t> integer(size_t i) const {
    const json& v = a_[i];
    if (v.is_number_unsigned()) {
      const auto u = v.get<uint64_t>();
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                               : static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
      const double d = v.get<double>();
      if (std::isfinite(d) && std::trunc(d) == d) {
        if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
      }
    }
    return bad(i, "a whole number");
  }

  Expected<bool> flag(size_t i) const {
    const json& v = a_[i];
    if (!v.is_boolean()) return bad(i, "true or false");
    return v.get<bool>();
  }

  // The scan choice: an object whose flags may be left out (false); null
  // means all false.
  Expected<ScanChoice> choice(size_t i) const {
    const json& v = a_[i];
    ScanChoice c;
    if (v.is_null()) return c;
    if (!v.is_object()) return bad(i, "a scan choice object");
    const std::initializer_list<std::pair<const char*, bool*>> fields = {
        {"Owners", &c.Owners}, {"Dupes", &c.Dupes}, {"Remember", &c.Remember}};
    for (auto [name, field] : fields) {
      const auto it = v.find(name);
      if (it == v.end() || it->is_null()) continue;
      if (!it->is_boolean()) {
        return fail(fmt::format("argument {} of {}: {} must be true or false", i + 1, method_, name));
      }
      *field = it->get<bool>();
    }
    return c;
  }

 private:
  std::unexpected<Error> bad(size_t i, std::string_view what) const {
    return fail(fmt::format("argument {} of {} must be {}", i + 1, method_, what));
  }
  std::string_view method_;
  const json& a_;
};

using handler = std::function<Expected<std::string>(App&, const args&)>;

struct method {
  size_t argc;
  handler run;
};

const std::string kNull = "null";

template <class T>
Expected<std::string> reply(Expected<T> r) {
  if (!r) return fail(r.error());
  return one(*r);
}

Expected<std::string> done(Expected<void> r) {
  if (!r) return fail(r.error());
  return kNull;
}

// Unwraps one checked argument or returns its error from the handler.
#define KS_ARG(var, expr)         \
  auto var##_ = (expr);           \
  if (!var##_) return fail(var##_.error()); \
  auto var = std::move(*var##_)

const std::unordered_map<std::string_view, method>& methods() {
  static const std::unordered_map<std::string_view, method> table = {
      {"Info", {0, [](App& app, const args&) -> Expected<std::string> { return one(app.Info()); }}},
      {"StartScan", {2, [](App& app, const args& a) -> Expected<std::string> {
         KS_ARG(folder, a.text(0));
         KS_ARG(choice, a.choice(1));
         return done(app.StartScan(folder, choice));
       }}},
      {"CancelScan", {0, [](App& app, const args&) -> Expected<std::string> {
         app.CancelScan();
         return kNull;
       }}},
      {"Summary", {0, [](App& app, const args&) { return reply(app.Summary()); }}},
      {"Children", {1, [](App& app, const args& a) -> Expected<std::string> {
         KS_ARG(id, a.integer(0));
         auto rows = app.Children(id);
         if (!rows) return fail(rows.error());
         return many(&*rows);
       }}},
      {"TopFiles", {0, [](App& app, const args&) -> Expected<std::string> { return many(app.TopFiles().list); }}},
      {"Categories", {0, [](App& app, const args&) -> Expected<std::string> { return many(app.Categories().list); }}},
      {"Extensions", {0, [](App& app, const args&) -> Expected<std::string> { return many(app.Extensions().list); }}},
      {"Age", {0, [](App& app, const args&) -> Expected<std::string> { return many(app.Age().list); }}},
      {"CatAge", {0, [](App& app, const args&) -> Expected<std::string> { return many(app.CatAge().list); }}},
      {"Owners", {0, [](App& app, const args&) -> Expected<std::string> { return many(app.Owners().list); }}},
      {"Duplicates", {0, [](App& app, const args&) -> Expected<std::string> {
         auto d = app.Duplicates();
         return d ? one(*d) : kNull;
       }}},
      {"Treemap", {3, [](App& app, const args& a) -> Expected<std::string> {
         KS_ARG(id, a.integer(0));
         KS_ARG(depth, a.integer(1));
         KS_ARG(onDisk, a.flag(2));
         return reply(app.Treemap(id, depth, onDisk));
       }}},
      {"Cleanup", {0, [](App& app, const args&) -> Expected<std::string> {
         const auto s = app.Cleanup();
         return many(&s);
       }}},
      {"Drives", {0, [](App& app, const args&) -> Expected<std::string> {
         const auto d = app.Drives();
         return many(&d);
       }}},
      {"PickFolder", {0, [](App& app, const args&) -> Expected<std::string> {
         auto p = app.PickFolder();
         if (!p) return fail(p.error());
         return one(*p);
       }}},
      {"CopyText", {1, [](App& app, const args& a) -> Expected<std::string> {
         KS_ARG(text, a.text(0));
         return done(app.CopyText(text));
       }}},
      {"OpenInExplorer", {2, [](App& app, const args& a) -> Expected<std::string> {
         KS_ARG(path, a.text(0));
         KS_ARG(select, a.flag(1));
         return done(app.OpenInExplorer(path, select));
       }}},
      {"OpenWebsite", {0, [](App& app, const args&) -> Expected<std::string> {
         app.OpenWebsite();
         return kNull;
       }}},
      {"RestartAsAdmin", {0, [](App& app, const args&) { return done(app.RestartAsAdmin()); }}},
      {"Snapshots", {0, [](App& app, const args&) -> Expected<std::string> {
         const auto s = app.Snapshots();
         return many(&s);
       }}},
      {"Compare", {1, [](App& app, const args& a) -> Expected<std::string> {
         KS_ARG(id, a.text(0));
         auto r = app.Compare(id);
         if (!r) return fail(r.error());
         return *r ? one(**r) : kNull;
       }}},
      {"ForgetScans", {0, [](App& app, const args&) { return done(app.ForgetScans()); }}},
      {"ExportCSV", {1, [](App& app, const args& a) -> Expected<std::string> {
         KS_ARG(name, a.text(0));
         auto p = app.ExportCSV(name);
         if (!p) return fail(p.error());
         return one(*p);
       }}},
      {"ExportHTML", {0, [](App& app, const args&) -> Expected<std::string> {
         auto p = app.ExportHTML();
         if (!p) return fail(p.error());
         return one(*p);
       }}},
  };
  return table;
}

#undef KS_ARG

}  // namespace

const std::array<std::string_view, 25> kBridgeMethods = {
    "Info",       "StartScan", "CancelScan", "Summary",     "Children",       "TopFiles",    "Categories",
    "Extensions", "Age",       "CatAge",     "Owners",      "Duplicates",     "Treemap",     "Cleanup",
    "Drives",     "PickFolder", "CopyText",  "OpenInExplorer", "OpenWebsite", "RestartAsAdmin",
    "Snapshots",  "Compare",   "ForgetScans", "ExportCSV",  "ExportHTML"};

Expected<std::string> callMethod(App& app, std::string_view name, std::string_view argsText) {
  const auto& table = methods();
  const auto it = table.find(name);
  if (it == table.end()) {
    std::string_view shown = name.substr(0, 64);
    return fail("unknown method " + quoteText(shown));
  }
  if (argsText.size() > kMaxArgsJSON) return fail(fmt::format("the arguments of {} are too long", name));
  json a = json::parse(argsText.empty() ? std::string_view("[]") : argsText, nullptr, false);
  if (a.is_discarded() || !a.is_array()) {
    return fail(fmt::format("the arguments of {} are not a JSON array", name));
  }
  const method& m = it->second;
  if (a.size() != m.argc) {
    return fail(fmt::format("{} takes {} argument{}, not {}", name, m.argc, m.argc == 1 ? "" : "s", a.size()));
  }
  return m.run(app, args(name, a));
}

std::string progressJSON(const Progress& p, size_t maxLive) {
  jsonOut w;
  w.beginArr();
  w.beginObj();
  put(w, "Files", p.Files);
  put(w, "Dirs", p.Dirs);
  put(w, "Bytes", p.Bytes);
  put(w, "Errors", p.Errors);
  put(w, "Current", p.Current);
  put(w, "ElapsedMs", static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(p.Elapsed).count()));
  w.key("Live");
  const std::span<const LiveFolder> live(p.Live.data(), std::min(p.Live.size(), maxLive));
  list(w, live, [](jsonOut& o, const LiveFolder& l) {
    o.beginObj();
    put(o, "Name", l.Name);
    put(o, "Size", l.Size);
    put(o, "Files", l.Files);
    o.endObj();
  });
  put(w, "Phase", p.Phase);
  put(w, "HashDone", p.HashDone);
  put(w, "HashTotal", p.HashTotal);
  w.endObj();
  w.endArr();
  return std::move(w.s);
}

std::string jsonStrings(std::initializer_list<std::string_view> values) {
  jsonOut w;
  w.beginArr();
  for (std::string_view v : values) w.str(v);
  w.endArr();
  return std::move(w.s);
}

}  // namespace ks
