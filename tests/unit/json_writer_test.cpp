// The JSON writer: the same calls in the compact and the indented layout,
// and every document read back by an ordinary parser.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

#include "util/json_writer.h"

namespace ks {
namespace {

TEST(JsonWriter, CompactAndIndentedLayouts) {
  // Each case is one set of calls, run once on a writer of each layout, so the two expected texts
  // may differ in white space only.
  const struct {
    const char* what;
    std::function<void(JsonWriter&)> write;
    const char* compact;
    const char* indented;
  } cases[] = {
      {"a bare value", [](JsonWriter& w) { w.num(-12); }, "-12", "-12"},
      {"empty containers stay on one line",
       [](JsonWriter& w) {
         // Arrays opened and closed by hand stay [] when empty, unlike list(), which writes null
         // for an empty range.
         w.beginObject();
         w.key("A");
         w.beginArray();
         w.endArray();
         w.key("O");
         w.beginObject();
         w.endObject();
         w.endObject();
       },
       R"({"A":[],"O":{}})", "{\n  \"A\": [],\n  \"O\": {}\n}"},
      {"an empty list is null, a list of lists nests",
       [](JsonWriter& w) {
         // The second row is empty, so null appears inside the outer list too: [[1,2],null].
         const std::vector<std::vector<int64_t>> rows = {{1, 2}, {}};
         w.beginObject();
         w.key("None");
         w.list(std::vector<int64_t>{}, [&](int64_t v) { w.num(v); });
         w.key("Rows");
         w.list(rows, [&](const std::vector<int64_t>& r) { w.list(r, [&](int64_t v) { w.num(v); }); });
         w.endObject();
       },
       R"({"None":null,"Rows":[[1,2],null]})",
       "{\n  \"None\": null,\n  \"Rows\": [\n    [\n      1,\n      2\n    ],\n    null\n  ]\n}"},
      {"fields of every kind; a key from disk is escaped",
       [](JsonWriter& w) {
         w.beginObject();
         w.field("S", "a\"b");
         // The largest int64 has to come out digit for digit, which a detour through double would
         // not give.
         w.field("N", int64_t{9'223'372'036'854'775'807});
         w.field("T", true);
         w.field("F", false);
         w.textKey("/x<y>");
         w.null();
         w.endObject();
       },
       R"({"S":"a\"b","N":9223372036854775807,"T":true,"F":false,"/x\u003cy\u003e":null})",
       "{\n  \"S\": \"a\\\"b\",\n  \"N\": 9223372036854775807,\n  \"T\": true,\n  \"F\": false,\n"
       "  \"/x\\u003cy\\u003e\": null\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JsonWriter compact;
    // The lambda keeps no state between calls, so it can write the same document again below.
    c.write(compact);
    const std::string a = compact.take();
    EXPECT_EQ(a, c.compact);
    JsonWriter indented(JsonWriter::Layout::Indented);
    c.write(indented);
    const std::string b = indented.take();
    EXPECT_EQ(b, c.indented);
    // ordered_json compares key order as well as values, so a layout that moved a field would fail
    // here.
    EXPECT_EQ(nlohmann::ordered_json::parse(a), nlohmann::ordered_json::parse(b));
  }
}

}  // namespace
}  // namespace ks
