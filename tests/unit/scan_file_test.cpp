// Saved scans: a result written and read back gives the same reports byte
// for byte, and damaged, truncated or hostile files are refused with their
// reason.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "../common/fake_tree.h"
#include "../common/temp_dir.h"
#include "cli/cli.h"
#include "report/csv.h"
#include "report/html.h"
#include "report/json.h"
#include "report/scan_file.h"
#include "result_tree.h"
#include "scan/dupes.h"
#include "scan/scan.h"
#include "util/paths.h"

#include <sstream>

namespace ks {
namespace {

// gzip of `text`, fed to zlib in `times` copies (a bomb without building it).
std::string gz(std::string_view text, std::string_view tail = {}, std::string_view repeated = {}, size_t times = 0) {
  // Zeroed fields leave zalloc and zfree null, which makes zlib use its own allocator, so they
  // must be clear before deflateInit2.
  z_stream zs{};
  // Window bits 15 give the 32 KiB window; adding 16 makes zlib write a gzip header and trailer
  // instead of its own wrapper. gunzip passes the same sum.
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  char buf[1 << 16];
  // Runs one piece through the open stream. A full output buffer (avail_out at 0) may mean more is
  // waiting, so the loop goes on until a call leaves room. If the output ends exactly at the
  // buffer's end, one more round adds nothing.
  const auto feed = [&](std::string_view in, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  // One gzip stream is built from three parts in order: text, the copies of repeated, then tail.
  // Z_NO_FLUSH keeps the stream open between them.
  feed(text, Z_NO_FLUSH);
  // The same string is fed again each time, so memory holds one copy of it and the packed output,
  // however large the unpacked text would be.
  for (size_t i = 0; i < times; ++i) feed(repeated, Z_NO_FLUSH);
  // Runs even for an empty tail: Z_FINISH is what ends the stream and writes the trailer, so it
  // has to be the last piece.
  feed(tail, Z_FINISH);
  deflateEnd(&zs);
  return out;
}

// Unpacks a whole gzip stream held in memory, one 64 KiB buffer at a time. The loop ends at the
// first code other than Z_OK, which is Z_STREAM_END for a complete stream, and what was unpacked
// up to then is returned.
std::string gunzip(std::string_view in) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return out;
}

// Collects the pieces encodeScan hands to its sink into one string, the bytes a saved file would
// hold. A failure marks the test as failed but does not end it.
std::string encoded(const Result& r) {
  std::string out;
  auto done = encodeScan(r, [&](std::string_view piece) { out.append(piece); });
  EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().msg);
  return out;
}

// Everything a person or a script sees of a result: every report, the
// summary, and the facts and folders no report shows in full.
std::string everything(const Result& r) {
  std::string all;
  const auto add = [&](std::string_view s) { all.append(s); };
  for (std::string_view table : kCSVTables) {
    all += "\n== ";
    all += table;
    all += "\n";
    // The heading above is written even for a table checkCSV turns down, and a table given by only
    // one of two results makes their texts differ.
    if (checkCSV(r, table)) {
      EXPECT_TRUE(renderCSV(r, table, add).has_value());
    }
  }
  all += "\n== summary\n" + summaryJSON(r);
  all += "\n== html\n";
  // A fixed moment, so that two calls build the report data for the same time. With the clock's
  // time, equal results could give different pages.
  const auto noon = std::chrono::sys_days(std::chrono::year(2026) / 6 / 1) + std::chrono::hours(12);
  EXPECT_TRUE(renderHTML(buildReportData(r, noon), add).has_value());
  std::ostringstream cli;
  cliSummary(cli, r);
  all += "\n== cli\n" + cli.str();
  all += fmt::format("\n== facts\n{} {} {} {} {} {} {} {} {} [{}]\n", r.FileSystem,
                     r.Started.time_since_epoch().count(), r.Elapsed.count(), r.HardLinkCheck, r.FastScan,
                     r.Elevated, r.Cancelled, r.ErrorCount, r.Cross, fmt::join(r.Exclude, "|"));
  // An explicit stack instead of recursion, so a deep tree cannot exhaust the call stack. The last
  // child pushed is visited first, and the order of Children shapes the text, so a loaded tree
  // must keep that order too.
  std::vector<const Node*> stack{r.Root};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    // Pointers differ between a scanned and a loaded tree, so the parent is written only as
    // present or not, and the group by its name.
    all += fmt::format("{}|{}|{} {} {} {} {} {} {} {} {}|{}\n", n->Path(), n->Skipped, n->OwnSize, n->OwnAlloc,
                       n->OwnFiles, n->Size, n->Alloc, n->Files, n->Dirs, n->Newest, n->Parent != nullptr,
                       n->group ? n->group->Name : "");
    for (const Node* c : n->Children) stack.push_back(c);
  }
  for (const CatAge& c : r.CatAge)
    for (const AgeBucket& b : c.Age) all += fmt::format("{} {} {} {} {}\n", c.Category, b.Label, b.Files, b.Size, b.Alloc);
  for (const ExtStat& e : r.Exts) all += fmt::format("{} {} {}\n", e.Ext, e.Category, e.Largest);
  return all;
}

// Builds a scan with something in nearly every part of a result, then compares it with its copy
// read back from memory and from disk. The comparison is on the text of everything(), so a field
// that text does not show is not covered by it.
TEST(SavedScan, RoundTripKeepsEveryReportByteForByte) {
  kstest::FakeTree t("/data");
  t.file("top.txt", 10, 1'700'000'000);
  t.file("a/photo.jpg", 4'000'000, 1'600'000'000);
  t.file("a/copy.jpg", 4'000'000, 1'600'000'000);
  t.file("a/sub/deep/x.iso", 7'000'000, 1'000'000'000);
  t.file("tags <&\">/notes.md", 300, -86400);  // before 1970
  // The bytes 0xFF and 0xFE never occur in valid UTF-8, so this name cannot stand in JSON text as
  // it is and still has to come back unchanged.
  t.file("bytes \xff\xfe/old.log", 5, 1'200'000'000);
  t.file("closed/secret", 1);
  t.failListing("closed", 0, EACCES);
  t.file("half/one", 1);
  t.file("half/two", 2);
  t.failListing("half", 1, EIO);
  t.file("cloudy/remote.bin", 1'000'000);
  t.cloud("cloudy");
  t.link("link-dir", true);
  t.link("link-file", false);
  t.file("node_modules/left-out.js", 50);
  Options o;
  o.Method = MethodWalk;
  o.folders = &t;
  o.Owners = true;
  o.TopN = 5;
  o.Exclude = {"node_modules", "*.tmp"};
  // The options are moved into the scan, so o is not used after this call.
  auto scanned = Scan({}, t.root(), std::move(o));
  ASSERT_TRUE(scanned.has_value()) << scanned.error().msg;
  Result& r = *scanned;
  // The fake tree has no contents to hash: the duplicates are given.
  DupResult d = assembleGroups({DupGroup{4'000'000, {t.path("a/photo.jpg"), t.path("a/copy.jpg")}}});
  // From here to Cross, the values are set by hand to something other than zero or false. A member
  // dropped on the way would come back as its default and show in the comparison.
  d.Checked = 3;
  d.Skipped = 1;
  r.Dupes = std::make_shared<DupResult>(std::move(d));
  r.Elapsed = std::chrono::milliseconds(1234);
  r.HardLinks = {2, 600};
  r.Cross = true;
  // The two folders whose listing fails must have left their errors, and both patterns must still
  // be there. Otherwise the comparison below could pass on empty lists.
  ASSERT_GE(r.ErrorCount, 2);
  ASSERT_EQ(r.Exclude.size(), 2u);

  const std::string file = encoded(r);
  auto back = decodeScan(file);
  ASSERT_TRUE(back.has_value()) << back.error().msg;
  EXPECT_EQ(everything(*back), everything(r));
  // Written again, the loaded scan gives the same file.
  EXPECT_EQ(encoded(*back), file);

  // And through the file, as -save and -load do.
  kstest::TempDir dir;
  const std::string path = dir.path("s.ksc.gz");
  ASSERT_TRUE(saveScan(path, r).has_value());
  auto loaded = loadScan(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().msg;
  EXPECT_EQ(everything(*loaded), everything(r));
}

TEST(SavedScan, ACancelledScanWithoutDuplicatesOrOwnersComesBackSo) {
  Tree t("/r");
  t.add("a", 100, 2);
  t.add("b", 5);
  t.r.Cancelled = true;
  t.r.FileSystem = "tmpfs";
  t.done();
  auto back = decodeScan(encoded(t.r));
  ASSERT_TRUE(back.has_value()) << back.error().msg;
  EXPECT_TRUE(back->Cancelled);
  // A null pointer, not an empty DupResult: a scan that never looked for duplicates stays distinct
  // from one that looked and found none.
  EXPECT_EQ(back->Dupes, nullptr);
  EXPECT_TRUE(back->Owners.empty());
  EXPECT_EQ(everything(*back), everything(t.r));
}

// The writer applies the reader's depth limit itself, so a scan that could not be loaded again is
// refused while saving. The path has one d to begin with and 4096 more from the loop, 4097 levels
// below the root.
TEST(SavedScan, WriterRefusesATreeDeeperThanTheReaderTakes) {
  Tree t("/r");
  std::string rel = "d";
  for (int i = 1; i <= kScanMaxDepth; ++i) rel += "/d";  // one level more than allowed
  t.add(rel, 1);
  t.done();
  // The sink drops its pieces, as only the outcome matters here.
  auto done = encodeScan(t.r, [](std::string_view) {});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().msg, "folders nest deeper than a saved scan holds (4096 levels)");
}

// The text of a small valid saved scan: the scanned folder /r with a/b
// and c, two duplicates of 10 bytes.
std::string validText() {
  // The damage cases search this text for exact pieces, so a change here must be carried over to
  // them. The tree has four folders (/r, a, a/b, c), hence FolderCount 4, and its files add up to
  // 1 + 10 + 10 = 21 bytes.
  Tree t("/r");
  t.add("", 1);
  t.add("a/b", 10);
  t.add("c", 10);
  // Called after the last add, because done() finishes the tree from its root and the reader
  // checks each folder's totals against its files and subfolders.
  t.done();
  t.r.Dupes = std::make_shared<DupResult>(assembleGroups({DupGroup{10, {"/r/a/b/x", "/r/c/y"}}}));
  return gunzip(encoded(t.r));
}

// Changes the first match only. A piece that is not found fails the test, since the case would
// otherwise try the undamaged text, and the guard below keeps replace from throwing on npos.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " not in " << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A document whose Folders chain is `levels` deep below the scanned folder.
std::string chainText(int levels) {
  std::string text = validText();
  // Keeps the valid start of the document and drops everything from FolderCount on, which is then
  // written by hand.
  text = text.substr(0, text.find("\"FolderCount\":"));
  // The count is levels + 1 because the scanned folder has a row of its own, with parent -1. Its
  // row gives levels as the number of folders below it.
  std::string doc = text + fmt::format("\"FolderCount\":{},\"CloudOnly\":[0,0],\"HardLinks\":[0,0],\"Links\":0,"
                                       "\"ErrorCount\":0,\"Errors\":[],\"Top\":[],\"Exts\":[],\"Categories\":[],"
                                       "\"Age\":[\"\",0,0,0,\"\",0,0,0,\"\",0,0,0,\"\",0,0,0,\"\",0,0,0],\"CatAge\":[],\"Owners\":[],"
                                       "\"Dupes\":null,\"DupGroups\":[],\"Folders\":[[-1,\"/r\",0,0,0,0,0,0,{},0,\"\"]",
                                       levels + 1, levels);
  // Row i names row i - 1 as its parent and has levels - i folders below it. For 3 levels the rows
  // count 3, 2, 1 and 0, so the totals add up and depth is the only thing that can be refused.
  for (int i = 1; i <= levels; ++i) doc += fmt::format(",[{},\"d\",0,0,0,0,0,0,{},0,\"\"]", i - 1, levels - i);
  return doc + "]}\n";
}

TEST(SavedScan, DamagedFilesAreRefusedWithTheirReason) {
  const std::string text = validText();
  const std::string file = gz(text);
  // The undamaged file has to load first. If it did not, the cases below could be refused for a
  // reason that has nothing to do with their damage.
  ASSERT_TRUE(decodeScan(file).has_value()) << decodeScan(file).error().msg << "\n" << text;
  // Ends just before Errors, so a case can go on with an opened list, a long value or a long gap
  // of its own.
  const std::string header = text.substr(0, text.find("\"Errors\":"));
  std::string flipped = file;
  // The exclusive or with a nonzero value is sure to change the byte. Which check notices it
  // depends on where it falls, so the case expects only the start of the message.
  flipped[flipped.size() / 2] ^= 0x55;

  struct damage {
    const char* name;
    std::string bytes;
    std::string error;  // the whole message, or its start when it ends in "…"
  };
  // Folder rows count from 0, the scanned folder, so a is row 1 and a parent of 3 comes after it.
  // Raising the root's own size from 1 to 2 makes its parts add up to 22 against a stored 21. The
  // long value and the long gap are 64 pieces of 64 KiB, 4 MiB against a limit of 1 MiB.
  const damage cases[] = {
      {"empty", "", "not a saved scan"},
      {"garbage", "hello, world", "not a saved scan"},
      {"one byte", "\x1f", "not a saved scan"},
      {"other gzip'd JSON", gz(R"({"Tool":"Kestrune Scan","Version":"1.0.0","Root":"/r"})"), "not a saved scan"},
      {"gzip'd text", gz("just some words\n"), "not a saved scan"},
      {"gzip'd array", gz("[1,2,3]"), "not a saved scan"},
      {"wrong version", gz(replaced(text, "\"Version\":1,", "\"Version\":2,")),
       "damaged saved scan: format version 2, where this program reads version 1"},
      {"no version", gz(replaced(text, "\"Version\":1,", "")), "damaged saved scan: no format version"},
      {"truncated", file.substr(0, file.size() / 2), "damaged saved scan: the file is cut short"},
      {"truncated trailer", file.substr(0, file.size() - 3), "damaged saved scan: the file is cut short"},
      {"cut JSON", gz(text.substr(0, text.size() / 2)), "damaged saved scan: bad JSON…"},
      {"flipped byte", flipped, "damaged saved scan: …"},
      {"bytes after the end", file + "x", "damaged saved scan: data after the end of the compressed stream"},
      {"two documents", gz(text + text), "damaged saved scan: bad JSON…"},
      {"unknown member", gz(replaced(text, "\"Root\":", "\"Extra\":1,\"Root\":")),
       "damaged saved scan: \"Extra\" where Root belongs"},
      {"member at the end", gz(replaced(text, "]]}", "]],\"More\":1}")),
       "damaged saved scan: an unknown member \"More\""},
      {"wrong type", gz(replaced(text, "\"Links\":0", "\"Links\":\"0\"")), "damaged saved scan: Links has the wrong type"},
      {"float", gz(replaced(text, "\"Links\":0", "\"Links\":0.5")), "damaged saved scan: Links has the wrong type"},
      {"huge number", gz(replaced(text, "\"Links\":0", "\"Links\":18446744073709551615")),
       "damaged saved scan: Links has the wrong type"},
      {"object inside", gz(replaced(text, "\"Top\":[", "\"Top\":[{},")),
       "damaged saved scan: Top has the wrong type"},
      {"deep nesting", gz(header + "\"Errors\":[[" + std::string(200'000, '[')),
       "damaged saved scan: values nest deeper than the format allows"},
      {"short row", gz(replaced(text, "\"CloudOnly\":[0,0]", "\"CloudOnly\":[0]")),
       "damaged saved scan: a row of CloudOnly is not as the format has it"},
      {"negative size", gz(replaced(text, "[0,\"a\",0,0,0,10,", "[0,\"a\",0,0,0,-10,")),
       "damaged saved scan: folder row 1 is not as the format has it"},
      {"totals do not add up", gz(replaced(text, "[-1,\"/r\",1,", "[-1,\"/r\",2,")),
       "damaged saved scan: the totals of folder row 0 are not the sums of its files and subfolders"},
      {"parent after the folder", gz(replaced(text, "[0,\"a\",", "[3,\"a\",")),
       "damaged saved scan: folder row 1 names a parent that does not come before it"},
      {"two roots", gz(replaced(text, "[0,\"a\",", "[-1,\"a\",")),
       "damaged saved scan: folder row 1 names a parent that does not come before it"},
      {"name with a separator", gz(replaced(text, "[0,\"a\",", "[0,\"x/y\",")),
       "damaged saved scan: folder row 1 has a name no folder can have"},
      {"name ..", gz(replaced(text, "[0,\"a\",", "[0,\"..\",")),
       "damaged saved scan: folder row 1 has a name no folder can have"},
      {"bad hexadecimal", gz(replaced(text, "[0,\"a\",", "[0,\"\\u0000zz\",")),
       "damaged saved scan: folder row 1 is not as the format has it"},
      {"more folders than counted", gz(replaced(text, "\"FolderCount\":4", "\"FolderCount\":3")),
       "damaged saved scan: more folders than FolderCount says"},
      {"fewer folders than counted", gz(replaced(text, "\"FolderCount\":4", "\"FolderCount\":5")),
       "damaged saved scan: fewer folders than FolderCount says"},
      {"no folders", gz(replaced(text, "\"FolderCount\":4", "\"FolderCount\":0")),
       "damaged saved scan: FolderCount 0 is out of range"},
      {"duplicate totals", gz(replaced(text, "\"Dupes\":[10,2,", "\"Dupes\":[99,2,")),
       "damaged saved scan: the duplicate totals are not the sums of their groups"},
      {"groups without a search", gz(replaced(text, "\"Dupes\":[10,2,0,0]", "\"Dupes\":null")),
       "damaged saved scan: duplicate groups without a duplicate search"},
      {"a group of one", gz(replaced(text, ",\"/r/c/y\"]", "]")),
       "damaged saved scan: duplicate group 0 is not as the format has it"},
      {"more errors than counted", gz(replaced(text, "\"Errors\":[]", "\"Errors\":[[\"/r/x\",\"access denied\"]]")),
       "damaged saved scan: more errors listed than ErrorCount"},
      {"folders nest too deep", gz(chainText(kScanMaxDepth + 1)),
       "damaged saved scan: folders nest deeper than a saved scan holds (4096 levels)"},
      {"a long value", gz(header + "\"Errors\":[[\"", "", std::string(1 << 16, 'a'), 64),
       "damaged saved scan: more than 1024 KiB of text without a value"},
      {"a long gap", gz(header + "\"Errors\":", "", std::string(1 << 16, ' '), 64),
       "damaged saved scan: more than 1024 KiB of text without a value"},
  };
  for (const damage& c : cases) {
    auto r = decodeScan(c.bytes);
    // Ends the whole test if a damaged file loads, because there would be no error to read below.
    ASSERT_FALSE(r.has_value()) << c.name;
    if (c.error.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so three are cut off before the start is
      // compared.
      EXPECT_TRUE(r.error().msg.starts_with(c.error.substr(0, c.error.size() - 3))) << c.name << ": " << r.error().msg;
    } else {
      EXPECT_EQ(r.error().msg, c.error) << c.name;
    }
  }
  // The deepest tree the format allows still reads.
  auto deepest = decodeScan(gz(chainText(kScanMaxDepth)));
  EXPECT_TRUE(deepest.has_value()) << deepest.error().msg;
}

TEST(SavedScan, AGzipBombStopsLongBeforeItsEnd) {
  // Rows that pack five hundred to one: 500 MB of them, unpacked.
  const std::string text = validText();
  // Opens the Top list and leaves it open, so the rows that follow are well formed and only their
  // amount can be refused.
  const std::string header = text.substr(0, text.find("\"Top\":")) + "\"Top\":[";
  std::string rows;
  // A row is 15 bytes, so the block is 4096 * 15 = 61,440 bytes. Fed 8192 times, it comes to
  // 503,316,480.
  for (int i = 0; i < 4096; ++i) rows += "[\"/r/x\",1,1,1],";
  const std::string bomb = gz(header, "]", rows, 8192);
  // Makes sure the input is a bomb at all: under 2 MiB packed for some 500 MB of text.
  ASSERT_LT(bomb.size(), size_t{2} << 20);
  size_t fed = 0;
  // Hands out the packed bytes as a file would and counts them in fed, which shows how far the
  // reader got. At the end of the data n is 0, which tells the reader there is no more.
  auto r = readScan(
      [&](std::span<char> buf) -> Expected<size_t> {
        const size_t n = std::min(buf.size(), bomb.size() - fed);
        std::copy_n(bomb.data() + fed, n, buf.data());
        fed += n;
        return n;
      },
      static_cast<int64_t>(bomb.size()));
  ASSERT_FALSE(r.has_value());
  // Only the start is compared, as the limit named after it goes by the packed size.
  EXPECT_TRUE(r.error().msg.starts_with("damaged saved scan: it unpacks to more than ")) << r.error().msg;
  // It stops when the text outgrows what a scan of its packed size holds,
  // long before the end.
  EXPECT_LT(fed, bomb.size() / 2);
}

// The message has to begin with the path that was asked for; the reason after it is left open. For
// a folder only the refusal is checked, not its wording.
TEST(SavedScan, LoadNamesTheFileAndRefusesWhatIsNoFile) {
  kstest::TempDir dir;
  const std::string missing = dir.path("none.ksc.gz");
  auto r = loadScan(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().msg.starts_with("cannot load " + missing + ": ")) << r.error().msg;
  auto folder = loadScan(dir.root());
  EXPECT_FALSE(folder.has_value());
}

}  // namespace
}  // namespace ks
