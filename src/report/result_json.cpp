/*
 * Each encoder appends one complete object to a writer the caller owns, so the order of the calls
 * is the order of the output and every beginObject needs its endObject. The encoders share one
 * name so that encodeJSONList can pick the right one from the element type. The quoted names are
 * what readers of the JSON look up, so renaming one changes the format.
 */
#include "report/result_json.h"

namespace ks {

void encodeJSON(JsonWriter& w, const FileInfo& f) {
  w.beginObject();
  w.field("Path", f.Path);
  w.field("Size", f.Size);
  w.field("Alloc", f.Alloc);
  w.field("Modified", f.Modified);
  w.endObject();
}

void encodeJSON(JsonWriter& w, const ExtStat& e) {
  w.beginObject();
  w.field("Ext", e.Ext);
  w.field("Category", e.Category);
  w.field("Files", e.Files);
  w.field("Size", e.Size);
  w.field("Alloc", e.Alloc);
  w.field("Largest", e.Largest);
  w.endObject();
}

void encodeJSON(JsonWriter& w, const CatStat& c) {
  w.beginObject();
  w.field("Category", c.Category);
  w.field("Files", c.Files);
  w.field("Size", c.Size);
  w.field("Alloc", c.Alloc);
  w.field("Largest", c.Largest);
  w.endObject();
}

void encodeJSON(JsonWriter& w, const AgeBucket& a) {
  w.beginObject();
  w.field("Label", a.Label);
  w.field("Files", a.Files);
  w.field("Size", a.Size);
  w.field("Alloc", a.Alloc);
  w.endObject();
}

void encodeJSON(JsonWriter& w, const CatAge& c) {
  w.beginObject();
  w.field("Category", c.Category);
  w.key("Age");
  // The bands become a nested array of objects, written by the overload that fits their element
  // type.
  encodeJSONList(w, c.Age);
  w.endObject();
}

void encodeJSON(JsonWriter& w, const OwnerStat& o) {
  w.beginObject();
  w.field("Owner", o.Owner);
  w.field("SID", o.SID);
  w.field("Files", o.Files);
  w.field("Size", o.Size);
  w.field("Alloc", o.Alloc);
  w.endObject();
}

void encodeJSON(JsonWriter& w, const DupResult& d) {
  w.beginObject();
  w.key("Groups");
  // A group is written in place, as it has no encoder of its own. The lambdas hold the writer by
  // reference, so the nested lists land in the same document.
  w.list(d.Groups, [&w](const DupGroup& g) {
    w.beginObject();
    w.field("Size", g.Size);
    w.key("Files");
    // Paths are bare strings here, not objects with a Path field.
    w.list(g.Files, [&w](const std::string& f) { w.str(f); });
    w.endObject();
  });
  w.field("Wasted", d.Wasted);
  // This Files is a number beside Groups, whereas Files inside a group is the array of paths.
  w.field("Files", d.Files);
  w.field("Checked", d.Checked);
  w.field("Skipped", d.Skipped);
  w.endObject();
}

void encodeJSON(JsonWriter& w, const Count& c) {
  w.beginObject();
  w.field("Files", c.Files);
  w.field("Size", c.Size);
  w.endObject();
}

void encodeJSON(JsonWriter& w, const ScanError& e) {
  w.beginObject();
  w.field("Path", e.Path);
  w.field("Err", e.Err);
  w.endObject();
}

}  // namespace ks
