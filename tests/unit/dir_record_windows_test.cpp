// The Windows listing's records as the walker sees them, on records built
// by hand: links, junctions, cloud placeholders and files whose size on
// disk must be asked for, none of which Wine can make.
#ifdef _WIN32

#include "platform/dir_record_windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ks::fs::win {
namespace {

struct RecordShape {
  std::wstring name;
  uint32_t attrs = 0x20;  // FILE_ATTRIBUTE_ARCHIVE: a plain file
  uint32_t tag = 0;       // EaSize, the reparse tag for reparse points
  int64_t size = 0;
  int64_t alloc = 0;
  int64_t lastWrite = 0;
  uint64_t id = 0;
};

template <class T>
void put(std::string& b, size_t off, T v) {
  std::memcpy(b.data() + off, &v, sizeof v);
}

// The records laid out as GetFileInformationByHandleEx lays them out: each
// on an 8-byte boundary, chained by NextEntryOffset, the last one 0.
std::string listing(const std::vector<RecordShape>& shapes) {
  std::string b;
  for (size_t i = 0; i < shapes.size(); ++i) {
    const RecordShape& s = shapes[i];
    const size_t start = b.size();
    const size_t len = (kOffName + s.name.size() * 2 + 7) / 8 * 8;
    b.resize(start + len, '\0');
    std::string rec(len, '\0');
    put<uint32_t>(rec, kOffNext, i + 1 < shapes.size() ? static_cast<uint32_t>(len) : 0);
    put<int64_t>(rec, kOffLastWrite, s.lastWrite);
    put<int64_t>(rec, kOffEndOfFile, s.size);
    put<int64_t>(rec, kOffAllocation, s.alloc);
    put<uint32_t>(rec, kOffAttributes, s.attrs);
    put<uint32_t>(rec, kOffNameLength, static_cast<uint32_t>(s.name.size() * 2));
    put<uint32_t>(rec, kOffEaSize, s.tag);
    put<uint64_t>(rec, kOffFileId, s.id);
    std::memcpy(rec.data() + kOffName, s.name.data(), s.name.size() * 2);
    b.replace(start, len, rec);
  }
  return b;
}

struct Seen {
  std::string name;
  Entry e;  // its name is cleared: it viewed the listing's reused string
  bool realAlloc;
};

// Every record of the listing, as listFolder walks them.
std::vector<Seen> readAll(const std::string& b) {
  std::vector<Seen> out;
  std::string name;
  Entry e;
  for (size_t off = 0; off < b.size();) {
    const Record r = readRecord(std::string_view(b).substr(off), 7, name, e);
    if (!r.skip) {
      EXPECT_EQ(e.name, name);
      out.push_back({name, e, r.needsRealAlloc});
      out.back().e.name = {};
    }
    if (r.next == 0) break;
    off += r.next;
  }
  return out;
}

constexpr uint32_t kDir = kAttrDirectory;
constexpr uint32_t kSymlinkTag = 0xA000000C;
constexpr uint32_t kJunctionTag = 0xA0000003;
constexpr uint32_t kCloudTag = 0x9000001A;

TEST(ListingRecords, EachKindOfEntry) {
  struct Case {
    RecordShape shape;
    Kind kind;
    bool cloud;
    bool realAlloc;
  } cases[] = {
      {{L"plain.txt", 0x20, 0, 100, 4096}, Kind::File, false, false},
      {{L"folder", kDir}, Kind::Dir, false, false},
      {{L"symlinked folder", kDir | kAttrReparse, kSymlinkTag}, Kind::LinkToDir, false, false},
      {{L"junction", kDir | kAttrReparse, kJunctionTag}, Kind::LinkToDir, false, false},
      // Wine's view of a Unix folder link: a reparse point with no tag.
      {{L"X11", kDir | kAttrReparse, 0}, Kind::LinkToDir, false, false},
      {{L"file link", 0x20 | kAttrReparse, kSymlinkTag, 0, 0}, Kind::LinkToFile, false, false},
      // A cloud folder recalled when opened is not entered; one without
      // that attribute is an ordinary folder.
      {{L"cloud folder", kDir | kAttrReparse | kAttrRecallOnOpen, kCloudTag}, Kind::Dir, true, false},
      {{L"synced folder", kDir | kAttrReparse, kCloudTag}, Kind::Dir, false, false},
      // Cloud-only files: never asked for their size on disk.
      {{L"offline.doc", 0x20 | kAttrOffline, 0, 5000, 0}, Kind::File, true, false},
      {{L"recall.doc", 0x20 | kAttrReparse | kAttrRecallOnDataAccess | kAttrSparse, kCloudTag, 5000, 0}, Kind::File,
       true, false},
      // Files whose listed allocation is not their size on disk.
      {{L"sparse.img", 0x20 | kAttrSparse, 0, 1 << 20, 1 << 20}, Kind::File, false, true},
      {{L"compressed.exe", 0x20 | kAttrReparse, kTagWof, 9000, 12288}, Kind::File, false, true},
      {{L"unallocated", 0x20, 0, 10, 0}, Kind::File, false, true},
      {{L"empty", 0x20, 0, 0, 0}, Kind::File, false, false},
  };
  std::vector<RecordShape> shapes;
  for (const Case& c : cases) shapes.push_back(c.shape);
  const auto seen = readAll(listing(shapes));
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(seen[i].e.kind, c.kind) << seen[i].name;
    EXPECT_EQ(seen[i].e.cloud, c.cloud) << seen[i].name;
    EXPECT_EQ(seen[i].realAlloc, c.realAlloc) << seen[i].name;
  }
}

TEST(ListingRecords, FieldsNamesAndTheDotEntries) {
  const auto seen = readAll(listing({
      {L"."},
      {L"..", kDir},
      {L"caf\u00E9 \U0001F600.txt", 0x20, 0, 1234, 4096, 133'000'000'000'000'000LL, 0x0005'0000'0000'002AULL},
      {L"old", 0x20, 0, 1, 8, 0, 9},
  }));
  ASSERT_EQ(seen.size(), 2u);
  const Entry& e = seen[0].e;
  EXPECT_EQ(seen[0].name, "caf\xC3\xA9 \xF0\x9F\x98\x80.txt");
  EXPECT_EQ(e.size, 1234);
  EXPECT_EQ(e.alloc, 4096);
  EXPECT_EQ(e.mtime, 133'000'000'000'000'000LL / 10'000'000 - 11'644'473'600LL);
  EXPECT_EQ(e.fileID, 0x0005'0000'0000'002AULL);
  EXPECT_EQ(e.dev, 7u);
  EXPECT_EQ(e.nlink, kLinksUnknown);  // the walker must treat it as possibly shared
  EXPECT_EQ(seen[1].e.mtime, 0);       // a LastWriteTime of 0 is unknown, not 1601
}

TEST(ListingRecords, ARecordLongerThanTheBufferIsSkipped) {
  std::string b = listing({{L"cut short"}});
  b.resize(kOffName + 4);  // the name claims more bytes than remain
  std::string name;
  Entry e;
  EXPECT_TRUE(readRecord(b, 0, name, e).skip);
  EXPECT_TRUE(readRecord(std::string_view(b).substr(0, 20), 0, name, e).skip);
}

TEST(ListingRecords, FiletimeToUnix) {
  EXPECT_EQ(filetimeToUnix(0), 0);
  EXPECT_EQ(filetimeToUnix(-5), 0);
  EXPECT_EQ(filetimeToUnix(116'444'736'000'000'000LL), 0);  // 1970-01-01
  EXPECT_EQ(filetimeToUnix(116'444'736'000'000'000LL + 15'000'000), 1);  // whole seconds, rounded down
  EXPECT_EQ(filetimeToUnix(1), -11'644'473'600LL);  // before 1970 stays negative
}

}  // namespace
}  // namespace ks::fs::win

#endif  // _WIN32
