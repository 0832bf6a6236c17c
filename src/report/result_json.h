// The records of a scan's result as JSON objects, one encoder per record
// type: the JSON summary and the window's bridge both write them with these,
// fields under their own names in their declared order.
//
// Pure functions; any thread, each with its own writer.
#pragma once

#include "scan/dupes.h"
#include "scan/result.h"
#include "util/json_writer.h"

namespace ks {

void encodeJSON(JsonWriter& w, const FileInfo& f);
void encodeJSON(JsonWriter& w, const ExtStat& e);  // without its age bands
void encodeJSON(JsonWriter& w, const CatStat& c);
void encodeJSON(JsonWriter& w, const AgeBucket& a);
void encodeJSON(JsonWriter& w, const CatAge& c);
void encodeJSON(JsonWriter& w, const OwnerStat& o);
void encodeJSON(JsonWriter& w, const DupResult& d);
void encodeJSON(JsonWriter& w, const Count& c);
void encodeJSON(JsonWriter& w, const ScanError& e);

// The records as an array, or null when there are none.
template <class Range>
void encodeJSONList(JsonWriter& w, const Range& items) {
  w.list(items, [&w](const auto& x) { encodeJSON(w, x); });
}

}  // namespace ks
