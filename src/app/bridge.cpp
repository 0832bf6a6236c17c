/*
 * Answers calls that arrive as a method name and JSON text, and builds event payloads. callMethod
 * finds the name in a fixed table, bounds and parses the text, matches the argument count, then
 * runs the table's handler. The handler reads its arguments through args, calls the App and has
 * the answer written by one, many, reply or done, which pick an encodeJSON overload by type.
 * Errors travel back as Expected values at every step. The only state kept between calls is
 * constant, so any locking is the App's concern.
 */
#include "app/bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "report/result_json.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace ks {

namespace {

// The bridge's own records; those of the scan's result have their encoders
// in report/result_json.h, shared with the JSON summary.
void encodeJSON(JsonWriter& w, const std::string& s) { w.str(s); }

// The key literals are the contract with the page: renaming a C++ member leaves the JSON alone,
// while editing a literal changes what the page receives.
void encodeJSON(JsonWriter& w, const NodeView& v) {
  w.beginObject();
  w.field("ID", v.ID);
  w.field("Kind", v.Kind);
  w.field("Name", v.Name);
  w.field("Path", v.Path);
  w.field("Size", v.Size);
  w.field("Alloc", v.Alloc);
  w.field("Files", v.Files);
  w.field("Dirs", v.Dirs);
  w.field("Newest", v.Newest);
  w.field("Skipped", v.Skipped);
  w.field("HasKids", v.HasKids);
  w.field("HasPrev", v.HasPrev);
  w.field("PrevSize", v.PrevSize);
  w.field("PrevAlloc", v.PrevAlloc);
  w.endObject();
}

void encodeJSON(JsonWriter& w, const ks::Summary& s) {
  w.beginObject();
  w.key("Root");
  // Nested records take a key and then an encodeJSON overload; the overload must write exactly one
  // value, or the keys after it no longer pair up.
  encodeJSON(w, s.Root);
  w.field("RootPath", s.RootPath);
  w.field("FileSystem", s.FileSystem);
  w.field("HardLinkCheck", s.HardLinkCheck);
  w.field("FastScan", s.FastScan);
  w.field("Elevated", s.Elevated);
  w.field("Cancelled", s.Cancelled);
  w.field("ElapsedMs", s.ElapsedMs);
  w.field("Finished", s.Finished);
  w.key("CloudOnly");
  encodeJSON(w, s.CloudOnly);
  w.key("HardLinks");
  encodeJSON(w, s.HardLinks);
  w.field("Links", s.Links);
  w.field("ErrorCount", s.ErrorCount);
  w.key("Errors");
  // Stands in when Errors is a null pointer, so a summary without an error list is encoded just
  // like one whose list is empty. Being static, it is built once.
  static const std::vector<ScanError> none;
  encodeJSONList(w, s.Errors ? *s.Errors : none);
  w.field("HasOwners", s.HasOwners);
  w.field("HasDupes", s.HasDupes);
  w.field("DupWasted", s.DupWasted);
  w.endObject();
}

void encodeJSON(JsonWriter& w, const MapNode& m) {
  w.beginObject();
  w.field("ID", m.ID);
  w.field("Kind", m.Kind);
  w.field("Name", m.Name);
  w.field("Path", m.Path);
  w.field("Size", m.Size);
  w.field("Alloc", m.Alloc);
  w.field("Files", m.Files);
  if (!m.Kids.empty()) {
    w.key("Kids");
    w.beginArray();
    // Recurses once per level of nested boxes, so stack use follows the depth of the treemap, not
    // its number of boxes.
    for (const MapNode& k : m.Kids) encodeJSON(w, k);
    w.endArray();
  }
  w.field("ParentID", m.ParentID);
  w.endObject();
}

void encodeJSON(JsonWriter& w, const Suggestion& s) {
  w.beginObject();
  w.field("ID", s.ID);
  w.field("Title", s.Title);
  w.field("Why", s.Why);
  w.field("How", s.How);
  w.field("Size", s.Size);
  w.field("Alloc", s.Alloc);
  w.field("Files", s.Files);
  w.key("Paths");
  w.list(s.Paths, [&w](const std::string& p) { w.str(p); });
  w.endObject();
}

void encodeJSON(JsonWriter& w, const Drive& d) {
  w.beginObject();
  w.field("Path", d.Path);
  w.field("Label", d.Label);
  w.field("Type", d.Type);
  w.field("Total", d.Total);
  w.field("Free", d.Free);
  w.endObject();
}

void encodeJSON(JsonWriter& w, const SnapInfo& s) {
  w.beginObject();
  w.field("ID", s.ID);
  w.field("When", s.When);
  w.field("Size", s.Size);
  w.field("Alloc", s.Alloc);
  w.field("Files", s.Files);
  w.endObject();
}

void encodeJSON(JsonWriter& w, const ScanState& s) {
  w.beginObject();
  w.field("Running", s.Running);
  w.field("Failed", s.Failed);
  w.endObject();
}

void encodeJSON(JsonWriter& w, const AppInfo& a) {
  w.beginObject();
  w.field("Version", a.Version);
  w.field("Elevated", a.Elevated);
  w.field("StartPath", a.StartPath);
  w.field("Platform", a.Platform);
  // The four traits are flattened into the record: the page reads NativeDialogs directly, not
  // through a Traits object.
  w.field("NativeDialogs", a.Traits.NativeDialogs);
  w.field("CanReveal", a.Traits.CanReveal);
  w.field("CanElevate", a.Traits.CanElevate);
  w.field("DropsPaths", a.Traits.DropsPaths);
  w.endObject();
}

void encodeJSON(JsonWriter& w, const FolderList& f) {
  w.beginObject();
  w.field("Path", f.Path);
  w.field("Parent", f.Parent);
  w.key("Folders");
  // An empty folder is an empty list here, not null: the chooser shows it.
  w.beginArray();
  for (const std::string& n : f.Folders) w.str(n);
  w.endArray();
  w.field("More", f.More);
  w.endObject();
}

// Overloads in this unnamed namespace are found only if declared above this template, since
// argument-dependent lookup does not reach into it. A new record's encoder therefore belongs above
// this line. The std::string overload is what lets a path be returned with one(*p).
template <class T>
std::string one(const T& v) {
  JsonWriter w;
  encodeJSON(w, v);
  return w.take();
}

// Takes a pointer so that an absent list can be told from a present one. The pointer may come from
// a temporary, as in many(app.TopFiles().list): the temporary lives until the full expression
// ends, and by then the text is complete.
template <class List>
std::string many(const List* items) {
  JsonWriter w;
  if (!items) {
    w.null();
  } else {
    // An estimate made up front to save regrowing the text: 1,000 rows ask for 160,000 bytes.
    w.reserve(std::size(*items) * 160);
    // Not encodeJSONList: the bridge's own encoders are found from here only.
    w.list(*items, [&w](const auto& x) { encodeJSON(w, x); });
  }
  return w.take();
}

using json = nlohmann::json;

// The positional arguments of one call, checked as they are read.
class args {
 public:
  // Keeps a view and a reference, not copies, so the name and the parsed array must outlive this
  // object. The readers index the array without a bounds check; callMethod has already matched its
  // size to argc, so a handler may only use positions below its own argc.
  args(std::string_view method, const json& a) : method_(method), a_(a) {}

  Expected<std::string> text(size_t i) const {
    const json& v = a_[i];
    if (!v.is_string()) return bad(i, "text");
    // Borrowed by reference so that an over-long text is refused before it is copied. The limit
    // counts bytes, not characters: 32,768 bytes pass and 32,769 fail. Messages count arguments
    // from 1, hence i + 1.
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
    // Must come before the is_number_integer test, which is also true for unsigned values. Without
    // this branch 9223372036854775808 would be converted to a negative number; here it becomes
    // 9223372036854775807.
    if (v.is_number_unsigned()) {
      const auto u = v.get<uint64_t>();
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                               : static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
      const double d = v.get<double>();
      // 3.0 is taken as 3, while 3.5 falls through to the error at the end.
      if (std::isfinite(d) && std::trunc(d) == d) {
        // Casting a double outside the int64 range is undefined, so the cut is made a little
        // inside the limit of about 9.223e18. A double such as 9.21e18 therefore also becomes the
        // maximum, and the negative side mirrors this.
        if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
      }
    }
    return bad(i, "a whole number");
  }

  Expected<bool> flag(size_t i) const {
    const json& v = a_[i];
    // No conversions: 0, 1, "true" and null are all refused.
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
    // Pairs each JSON key with the address of its field in the local c, so one loop can check and
    // fill them all. A further flag needs only another pair here.
    const std::initializer_list<std::pair<const char*, bool*>> fields = {
        {"Owners", &c.Owners}, {"Dupes", &c.Dupes}, {"Remember", &c.Remember}};
    // What to leave out: a list of patterns, bounded in number and length.
    if (const auto ex = v.find("Exclude"); ex != v.end() && !ex->is_null()) {
      constexpr size_t kMaxPatterns = 256, kMaxLength = 4096;
      auto fits = [](const json& p) { return p.is_string() && p.get_ref<const std::string&>().size() <= kMaxLength; };
      // The order matters: the type and the count are tested before any element is looked at, so
      // an oversized list is refused without being walked. One bad element refuses the whole
      // argument.
      const bool ok = ex->is_array() && ex->size() <= kMaxPatterns && std::ranges::all_of(*ex, fits);
      if (!ok)
        return fail(fmt::format("argument {} of {}: Exclude must be a list of at most {} texts of at most {} bytes",
                                i + 1, method_, kMaxPatterns, kMaxLength));
      for (const json& p : *ex) c.Exclude.push_back(p.get<std::string>());
    }
    // Only the listed keys are looked up, so unknown members of the object are ignored, not
    // refused.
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
  // Returns the bare unexpected value because it converts to every Expected type, which lets text,
  // integer, flag and choice share it.
  std::unexpected<Error> bad(size_t i, std::string_view what) const {
    return fail(fmt::format("argument {} of {} must be {}", i + 1, method_, what));
  }
  std::string_view method_;
  const json& a_;
};

using handler = std::function<Expected<std::string>(App&, const args&)>;

// argc is an exact count, as no method has optional arguments. Change it together with the
// positions the handler reads.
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

// For App calls that yield only success or an error: success answers the text null, and an error
// passes through as it is.
Expected<std::string> done(Expected<void> r) {
  if (!r) return fail(r.error());
  return kNull;
}

// Unwraps one checked argument or returns its error from the handler.
#define KS_ARG(var, expr)         \
  auto var##_ = (expr);           \
  if (!var##_) return fail(var##_.error()); \
  auto var = std::move(*var##_)

// Built on the first call, which C++ makes thread-safe for a local static, and constant from then
// on, so overlapping calls read it without a lock. The keys view string literals and stay valid
// for the whole run. KS_ARG returns at the first bad argument, so handlers reach the App only once
// all their arguments have passed.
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
      {"ScanState", {0, [](App& app, const args&) -> Expected<std::string> { return one(app.State()); }}},
      {"Summary", {0, [](App& app, const args&) { return reply(app.Summary()); }}},
      {"Children", {1, [](App& app, const args& a) -> Expected<std::string> {
         KS_ARG(id, a.integer(0));
         auto rows = KS_TRY(app.Children(id));
         return many(&rows);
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
         // Only the types are checked here: a negative or clamped id or depth goes to Treemap
         // unchanged.
         KS_ARG(id, a.integer(0));
         KS_ARG(depth, a.integer(1));
         KS_ARG(onDisk, a.flag(2));
         return reply(app.Treemap(id, depth, onDisk));
       }}},
      {"Cleanup", {0, [](App& app, const args&) -> Expected<std::string> {
         // Held in a local because many takes an address, which a returned value does not have.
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
         // Two layers are unwrapped: a failed comparison has already returned its error above,
         // while a successful one with no record answers null.
         return *r ? one(**r) : kNull;
       }}},
      {"ForgetScans", {0, [](App& app, const args&) { return done(app.ForgetScans()); }}},
      {"ExportCSV", {1, [](App& app, const args& a) -> Expected<std::string> {
         KS_ARG(name, a.text(0));
         auto p = app.ExportCSV(name);
         if (!p) return fail(p.error());
         return one(*p);
       }}},
      {"Subfolders", {1, [](App& app, const args& a) -> Expected<std::string> {
         KS_ARG(path, a.text(0));
         return reply(app.Subfolders(path));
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

std::vector<std::string_view> bridgeMethods() {
  std::vector<std::string_view> names;
  for (const auto& entry : methods()) names.push_back(entry.first);
  // An unordered_map iterates in no set order, so the sort is what makes the list alphabetical and
  // repeatable.
  std::ranges::sort(names);
  return names;
}

Expected<std::string> callMethod(App& app, std::string_view name, std::string_view argsText) {
  const auto& table = methods();
  const auto it = table.find(name);
  if (it == table.end()) {
    // Limits how much of the caller's text is echoed: a 5,000-byte name contributes its first 64
    // bytes to the message.
    std::string_view shown = name.substr(0, 64);
    return fail("unknown method " + quoteText(shown));
  }
  // Checked before parsing, so the parser's time and memory are bounded. Exactly 1,048,576 bytes
  // still pass.
  if (argsText.size() > kMaxArgsJSON) return fail(fmt::format("the arguments of {} are too long", name));
  // Empty text counts as an empty argument list. The last argument turns exceptions off, so bad
  // syntax yields a discarded value, which the next test catches.
  json a = json::parse(argsText.empty() ? std::string_view("[]") : argsText, nullptr, false);
  if (a.is_discarded() || !a.is_array()) {
    return fail(fmt::format("the arguments of {} are not a JSON array", name));
  }
  const method& m = it->second;
  // Guards the unchecked indexing in args. Treemap called with two values answers "Treemap takes 3
  // arguments, not 2".
  if (a.size() != m.argc) {
    return fail(fmt::format("{} takes {} argument{}, not {}", name, m.argc, m.argc == 1 ? "" : "s", a.size()));
  }
  return m.run(app, args(name, a));
}

std::string progressJSON(const Progress& p, size_t maxLive) {
  JsonWriter w;
  w.beginArray();
  w.beginObject();
  w.field("Files", p.Files);
  w.field("Dirs", p.Dirs);
  w.field("Bytes", p.Bytes);
  w.field("Errors", p.Errors);
  w.field("Current", p.Current);
  // Fractions of a millisecond are cut off, not rounded: 1.9996 seconds gives 1999.
  w.field("ElapsedMs", static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(p.Elapsed).count()));
  w.key("Live");
  // A view of the first entries, neither copied nor sorted, so these are the largest only if Live
  // already arrives in that order. With 50 entries and maxLive 8 the first 8 are written.
  const std::span<const LiveFolder> live(p.Live.data(), std::min(p.Live.size(), maxLive));
  w.list(live, [&w](const LiveFolder& l) {
    w.beginObject();
    w.field("Name", l.Name);
    w.field("Size", l.Size);
    w.field("Files", l.Files);
    w.endObject();
  });
  w.field("Phase", p.Phase);
  w.field("HashDone", p.HashDone);
  w.field("HashTotal", p.HashTotal);
  w.endObject();
  w.endArray();
  return w.take();
}

std::string jsonStrings(std::initializer_list<std::string_view> values) {
  JsonWriter w;
  // Opened and closed by hand so that no values give [], the form Shell::emit expects for an event
  // without values, where the list helper's null would not do.
  w.beginArray();
  for (std::string_view v : values) w.str(v);
  w.endArray();
  return w.take();
}

}  // namespace ks
