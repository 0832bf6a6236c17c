// The JSON summary: exact layout, nulls and left-out keys, the duration and
// time forms, string escaping, and read-back with an ordinary JSON parser.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include "../common/temp_dir.h"
#include "../common/env.h"
#include "report/json.h"
#include "scan/dupes.h"
#include "util/json_writer.h"

namespace ks {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

using ScopedTZ = kstest::ScopedZone;

std::chrono::system_clock::time_point at(int64_t unixSeconds, int64_t nanos = 0) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds) + std::chrono::nanoseconds(nanos));
}

// /data (1 file) with big (2 files, and inner with 1), =eq (unreadable) and
// a,b (a link).
void buildTree(Result& r) {
  r.RootPath = "/data";
  Node* root = r.Root = r.nodes.make("/data", nullptr, nullptr);
  // The root has values of its own, so a total that leaves them out shows: 1505 bytes with them,
  // 1500 without.
  root->OwnSize = 5;
  root->OwnAlloc = 8;
  root->OwnFiles = 1;
  // Alloc is the size plus 24, so the two figures differ even for an empty folder, and a mix-up of
  // the two shows in the expected text. For big that gives 1000 + 24 and 500 + 24, together 1548.
  auto add = [&](Node* parent, const char* name, int64_t size, int64_t files) {
    Node* n = r.nodes.make(name, parent, nullptr);
    n->OwnSize = size;
    n->OwnAlloc = size + 24;
    n->OwnFiles = files;
    parent->Children.push_back(n);
    return n;
  };
  // The folders are added in an order that is not the expected one. finish() puts the largest
  // first and equal sizes in byte order, so big leads, then "=eq", then "a,b".
  add(root, "=eq", 0, 0)->Skipped = "access denied";
  add(root, "a,b", 0, 0)->Skipped = "link";
  Node* big = add(root, "big", 1000, 2);
  add(big, "inner", 500, 1);
  // Must come after the last add(), since totals and child order are made here: Alloc is 8 + 24 +
  // 24 + 1548 = 1604, Files 1 + 3 = 4, and Dirs 4 counts inner but not the root.
  root->finish();
}

TEST(JsonSummary, ExactLayout) {
  // Scanned is written in the process's time zone, so the closing Z in the expected text holds
  // only in UTC.
  ScopedTZ tz("UTC0");
  if (!tz.applies()) GTEST_SKIP() << ScopedTZ::kFixed;
  Result r;
  buildTree(r);
  // The quarter second is written as .25, without the trailing zeros of 250'000'000 nanoseconds.
  r.Started = at(1800000000, 250'000'000);
  r.Elapsed = 62500ms;
  r.FileSystem = "ext4";
  // The tables from here on are set by hand and need not agree with the tree: the category's Alloc
  // is 1553 while the root's is 1604. The summary writes each as it finds it.
  r.Top = {{"/data/big/a.bin", 900, 1024, 1700000000}};
  r.Categories = {{"Other", 4, 1505, 1553, 900}};
  // Band i holds i files, 10 * i bytes and 20 * i allocated, so the last one reads 4, 40, 80.
  // Distinct figures make a swapped band or field visible.
  for (int i = 0; i < kAgeBands; ++i) r.Age[i] = {kAgeLabels[i], i, 10 * i, 20 * i};
  r.HardLinks = {2, 300};
  r.Errors = {{"/data/=eq", "access denied"}};
  r.ErrorCount = 1;

  const std::string want = R"({
  "Tool": "Kestrune Scan",
  "Version": "1.0.0",
  "RootPath": "/data",
  "Scanned": "2027-01-15T08:00:00.25Z",
  "Size": 1505,
  "Alloc": 1604,
  "Files": 4,
  "Folders": 4,
  "Elapsed": "1m2.5s",
  "FileSystem": "ext4",
  "FastScan": false,
  "TopFolders": [
    {
      "Name": "big",
      "Size": 1500,
      "Alloc": 1548,
      "Files": 3
    },
    {
      "Name": "=eq",
      "Size": 0,
      "Alloc": 24,
      "Files": 0
    },
    {
      "Name": "a,b",
      "Size": 0,
      "Alloc": 24,
      "Files": 0
    }
  ],
  "Top": [
    {
      "Path": "/data/big/a.bin",
      "Size": 900,
      "Alloc": 1024,
      "Modified": 1700000000
    }
  ],
  "Categories": [
    {
      "Category": "Other",
      "Files": 4,
      "Size": 1505,
      "Alloc": 1553,
      "Largest": 900
    }
  ],
  "Age": [
    {
      "Label": "Under 30 days",
      "Files": 0,
      "Size": 0,
      "Alloc": 0
    },
    {
      "Label": "30 to 90 days",
      "Files": 1,
      "Size": 10,
      "Alloc": 20
    },
    {
      "Label": "90 days to 1 year",
      "Files": 2,
      "Size": 20,
      "Alloc": 40
    },
    {
      "Label": "1 to 5 years",
      "Files": 3,
      "Size": 30,
      "Alloc": 60
    },
    {
      "Label": "Over 5 years",
      "Files": 4,
      "Size": 40,
      "Alloc": 80
    }
  ],
  "CloudOnly": {
    "Files": 0,
    "Size": 0
  },
  "HardLinks": {
    "Files": 2,
    "Size": 300
  },
  "ErrorCount": 1,
  "Errors": [
    {
      "Path": "/data/=eq",
      "Err": "access denied"
    }
  ]
})";
  // Comparing the whole text pins key order, indentation and number form together; a check on
  // parsed values would miss all three.
  EXPECT_EQ(summaryJSON(r), want);
}

// Needs ordered_json, which keeps the keys as they stand in the text. Plain json sorts them by
// name, and the order checks would then prove nothing.
std::vector<std::string> keysOf(const ordered_json& o) {
  std::vector<std::string> k;
  for (const auto& [key, value] : o.items()) k.push_back(key);
  return k;
}

TEST(JsonSummary, EmptyScanWritesNulls) {
  Result r;
  r.RootPath = "/empty";
  r.Root = r.nodes.make("/empty", nullptr, nullptr);
  r.Root->finish();
  for (int i = 0; i < kAgeBands; ++i) r.Age[i].Label = kAgeLabels[i];
  auto doc = ordered_json::parse(summaryJSON(r));
  // Owners and Dupes are missing from this list because nothing filled them in; empty lists such
  // as Top keep their key and read null instead.
  EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"Tool", "Version", "RootPath", "Scanned", "Size", "Alloc", "Files",
                                                   "Folders", "Elapsed", "FileSystem", "FastScan", "TopFolders", "Top",
                                                   "Categories", "Age", "CloudOnly", "HardLinks", "ErrorCount",
                                                   "Errors"}));
  for (const char* k : {"TopFolders", "Top", "Categories", "Errors"}) EXPECT_TRUE(doc[k].is_null()) << k;
  for (const char* k : {"Size", "Alloc", "Files", "Folders", "ErrorCount"}) EXPECT_EQ(doc[k], 0) << k;
  EXPECT_EQ(doc["Elapsed"], "0s");
  EXPECT_EQ(doc["FileSystem"], "");
  // The age bands are a fixed set, so an empty scan still writes five of them. The size is
  // asserted first because index 4 is read below.
  ASSERT_EQ(doc["Age"].size(), 5u);
  for (const auto& band : doc["Age"]) EXPECT_EQ(band["Files"], 0);
  EXPECT_EQ(doc["Age"][4]["Label"], "Over 5 years");

  // A result without a tree at all reads the same way.
  Result bare;
  // Root is not set here, so the summary has to give null and 0 without reading through it.
  auto b = ordered_json::parse(summaryJSON(bare));
  EXPECT_TRUE(b["TopFolders"].is_null());
  EXPECT_EQ(b["Size"], 0);
}

TEST(JsonSummary, OwnersAndDupesOnlyWhenPresent) {
  Result r;
  buildTree(r);
  r.Owners = {{"me", "1000", 3, 1500, 1548}};
  // Dupes depends on the pointer, not on what was found: an empty result still writes the key,
  // with Groups null. Owners is left out as soon as its list is empty.
  r.Dupes = std::make_shared<DupResult>();  // the search ran, found nothing
  auto doc = ordered_json::parse(summaryJSON(r));
  auto keys = keysOf(doc);
  // A missing key gives keys.size(), so the checks for direct neighbours below fail when a key was
  // not written.
  auto pos = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
  EXPECT_EQ(pos("Owners"), pos("Age") + 1);
  EXPECT_EQ(pos("Dupes"), pos("Owners") + 1);
  EXPECT_EQ(pos("CloudOnly"), pos("Dupes") + 1);
  EXPECT_EQ(doc["Owners"][0]["SID"], "1000");
  EXPECT_EQ(keysOf(doc["Dupes"]), (std::vector<std::string>{"Groups", "Wasted", "Files", "Checked", "Skipped"}));
  EXPECT_TRUE(doc["Dupes"]["Groups"].is_null());
  EXPECT_EQ(doc["Dupes"]["Wasted"], 0);

  auto d = std::make_shared<DupResult>();
  // One group of two files of 1048576 bytes each: one copy could go, hence the same figure in
  // Wasted.
  d->Groups = {{1 << 20, {"/data/a", "/data/b & c"}}};
  d->Wasted = 1 << 20;
  d->Files = 2;
  d->Checked = 5;
  d->Skipped = 1;
  r.Dupes = d;
  r.Owners.clear();
  doc = ordered_json::parse(summaryJSON(r));
  EXPECT_FALSE(doc.contains("Owners"));
  // Both sides are parsed, so layout and the escaped & make no difference, but ordered_json still
  // compares the order of the keys: Size has to come before Files.
  EXPECT_EQ(doc["Dupes"]["Groups"], ordered_json::parse(R"([{"Size":1048576,"Files":["/data/a","/data/b & c"]}])"));
  EXPECT_EQ(doc["Dupes"]["Checked"], 5);
  EXPECT_EQ(doc["Dupes"]["Skipped"], 1);
}

TEST(JsonSummary, EverySubfolderListed) {
  Result r;
  r.Root = r.nodes.make("/wide", nullptr, nullptr);
  // Sizes grow with the index, the reverse of the order finish() makes: d9999 comes first and d0,
  // with size 0, last. A list cut off at some limit would fail the count below.
  for (int i = 0; i < 10000; ++i) {
    Node* n = r.nodes.make("d" + std::to_string(i), r.Root, nullptr);
    n->OwnSize = i;
    r.Root->Children.push_back(n);
  }
  r.Root->finish();
  auto doc = json::parse(summaryJSON(r));
  ASSERT_EQ(doc["TopFolders"].size(), 10000u);
  EXPECT_EQ(doc["TopFolders"][0]["Name"], "d9999");
  EXPECT_EQ(doc["TopFolders"][9999]["Size"], 0);
  EXPECT_EQ(doc["Folders"], 10000);
}

TEST(JsonSummary, Elapsed) {
  // The value is rounded to whole milliseconds before the units are picked: 999'500'000 ns becomes
  // 1000 ms and reads "1s", not "1000ms". Hours are the largest unit, so 90061 seconds start with
  // 25h, and zero minutes or seconds are kept after a larger unit, as in 1h0m0s.
  struct {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {499'999ns, "0s"},
      {500'000ns, "1ms"},  // halves round away from zero
      {850ms, "850ms"},
      {999'499'999ns, "999ms"},
      {999'500'000ns, "1s"},
      {3s, "3s"},
      {12300ms, "12.3s"},
      {1'000'500'000ns, "1.001s"},
      {62500ms, "1m2.5s"},
      {125123ms, "2m5.123s"},
      {60s, "1m0s"},
      {3607s, "1h0m7s"},
      {3600s, "1h0m0s"},
      {90061001ms, "25h1m1.001s"},
      {-1500ms, "-1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtElapsed(c.d), c.want) << c.d.count();
}

TEST(JsonSummary, ScannedTime) {
  // The zone strings are POSIX rules, where the sign tells what to add to local time to reach UTC:
  // IST-5:30 is therefore +05:30, and 08:00 UTC reads 13:30. The row at -1.5 seconds has to round
  // down to second 58 and keep .5; cutting towards zero would give 59.
  struct {
    const char* tz;
    std::chrono::system_clock::time_point t;
    const char* want;
  } cases[] = {
      {"UTC0", at(1800000000), "2027-01-15T08:00:00Z"},
      {"UTC0", at(1800000000, 123456789), "2027-01-15T08:00:00.123456789Z"},
      {"UTC0", at(1800000000, 500000000), "2027-01-15T08:00:00.5Z"},
      {"UTC0", at(1800000000, 1000), "2027-01-15T08:00:00.000001Z"},
      {"UTC0", at(-2, 500000000), "1969-12-31T23:59:58.5Z"},
      {"IST-5:30", at(1800000000), "2027-01-15T13:30:00+05:30"},
      {"NST3:30", at(1800000000, 10), "2027-01-15T04:30:00.00000001-03:30"},
  };
  for (const auto& c : cases) {
    ScopedTZ tz(c.tz);
    // The skip leaves the whole test, so the rows after a zone that cannot be set are not run
    // either.
    if (!tz.applies()) GTEST_SKIP() << ScopedTZ::kFixed << ": " << c.tz;
    EXPECT_EQ(rfc3339(c.t), c.want) << c.tz;
  }
}

TEST(JsonSummary, StringEscaping) {
  struct {
    std::string in;
    std::string want;  // the literal, quotes included
  } cases[] = {
      {"plain /path", R"("plain /path")"},
      {"a&b", R"("a\u0026b")"},
      {"<b>", R"("\u003cb\u003e")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", "\"\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xAA", "\"\\u2028|\\u2029|\xE2\x80\xAA\""},
      {"bad\xFF\xFE", R"("bad\ufffd\ufffd")"},
      {"\x80", R"("\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},               // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},      // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xE2\x82", R"("\ufffd\ufffd")"},               // cut short at the end
      {"\xE2\x82x", R"("\ufffd\ufffdx")"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD stays as it is
  };
  for (const auto& c : cases) {
    // appendJSONString adds to the end of its target, so each case needs a fresh string.
    std::string out;
    appendJSONString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
    // Any parser reads it back; invalid bytes come back as U+FFFD.
    EXPECT_TRUE(json::accept(out)) << out;
  }
  std::string out;
  appendJSONString(out, "x\xFFy&\xE2\x80\xA8");
  // Escaped characters come back as they were, but a replaced byte is lost: 0xFF returns as the
  // three bytes of U+FFFD.
  EXPECT_EQ(json::parse(out).get<std::string>(), "x\xEF\xBF\xBDy&\xE2\x80\xA8");
}

TEST(JsonSummary, ReadsBackWithSameValues) {
  Result r;
  r.RootPath = "/odd <root> & \"more\"";
  r.Root = r.nodes.make(r.RootPath, nullptr, nullptr);
  Node* c = r.nodes.make("a,b\n\xC3\xA9", r.Root, nullptr);
  c->OwnSize = int64_t{1} << 62;
  c->OwnFiles = 1;
  r.Root->Children.push_back(c);
  r.Root->finish();
  r.FastScan = true;
  // The largest int64 has no exact double, so a writer or reader going through floating point
  // would change it. Modified is negative, for a time before 1970.
  r.Top = {{"/odd/\xE2\x80\xA8", std::numeric_limits<int64_t>::max(), 0, -5}};
  r.Errors = {{"/odd/\\x", "in use by another program"}};
  // The count stands apart from the list: 900 errors with one listed is a valid result, and the
  // count must not be taken from the list's length.
  r.ErrorCount = 900;
  auto doc = json::parse(summaryJSON(r));
  EXPECT_EQ(doc["RootPath"], r.RootPath);
  EXPECT_EQ(doc["TopFolders"][0]["Name"], c->Name);
  EXPECT_EQ(doc["TopFolders"][0]["Size"].get<int64_t>(), int64_t{1} << 62);
  EXPECT_EQ(doc["Top"][0]["Path"], r.Top[0].Path);
  EXPECT_EQ(doc["Top"][0]["Size"].get<int64_t>(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(doc["Top"][0]["Modified"].get<int64_t>(), -5);
  EXPECT_EQ(doc["Errors"][0]["Path"], "/odd/\\x");
  EXPECT_EQ(doc["ErrorCount"], 900);
  EXPECT_EQ(doc["FastScan"], true);
}

TEST(JsonSummary, WriteFile) {
  kstest::TempDir tmp;
  ASSERT_FALSE(tmp.root().empty());
  const std::string dir = tmp.root();
  Result r;
  buildTree(r);
  ASSERT_TRUE(writeJSON(dir + "/s.json", r).has_value());
  // Binary mode keeps line ends as they are on disk, so the comparison sees the bytes that were
  // written.
  std::ifstream in(dir + "/s.json", std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text, summaryJSON(r));
  EXPECT_EQ(text.front(), '{');  // no byte-order mark
  EXPECT_EQ(text.back(), '}');   // no final line break

  // The folder "none" does not exist and writeJSON does not create it; the message names the step,
  // the path and the reason.
  auto bad = writeJSON(dir + "/none/s.json", r);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().msg, "open " + dir + "/none/s.json: no such file or directory");
}

}  // namespace
}  // namespace ks
