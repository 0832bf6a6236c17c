// NTFS layout helpers on byte buffers: integer readers, fix-up, the attribute
// walk, resident values, run lists, the file-table map, stream pieces and the
// read plan and its blocks. Hostile inputs sit in exact-size buffers, so that the sanitizer
// build catches any read past them.
#include "ntfs/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "ntfs_bytes.h"

namespace ks {
namespace {

using ntfstest::bytes;
using ntfstest::put16;
using ntfstest::put32;
using ntfstest::put64;

// A record of `size` bytes with the update sequence array at 48 (count
// strides + 1 entries), attributes from 56, bytes in use = size. `protect`
// writes the update sequence number over every stride end, as on disk.
struct recBuilder {
  bytes b;
  // Where the next attribute goes. Both attr() and end() advance it, so the order of the calls is
  // the order on disk.
  std::size_t off = 56;
  // The update sequence array must end before the attributes at 56, which leaves room for four
  // entries. The default 1024 bytes need 1024 / 512 + 1 = 3 entries, bytes 48 to 53. From 2048
  // bytes on, the array would run into the first attribute.
  explicit recBuilder(std::size_t size = 1024, std::uint16_t flags = 1) : b(size, 0) {
    b[0] = 'F', b[1] = 'I', b[2] = 'L', b[3] = 'E';
    put16(b, 4, 48);
    put16(b, 6, static_cast<std::uint16_t>(size / 512 + 1));
    put16(b, 20, 56);
    put16(b, 22, flags);
    put32(b, 24, static_cast<std::uint32_t>(size));
  }
  // Copies without growing the buffer, so the caller must keep the sum of the attributes within
  // `size`. Sizes from the two attribute helpers below are multiples of 8, which keeps the next
  // attribute aligned.
  recBuilder& attr(const bytes& a) {
    std::copy(a.begin(), a.end(), b.begin() + off);
    off += a.size();
    return *this;
  }
  // Writes the four-byte marker but moves on by 8, so a later attr() lands behind the marker. The
  // walk test uses this to plant an attribute that must stay unseen.
  recBuilder& end() {
    put32(b, off, attrEnd);
    off += 8;
    return *this;
  }
  // Works on a copy, so `b` keeps the plain content. The two bytes at a stride end must be saved
  // in the array before the sequence number overwrites them: in a 1024-byte record, bytes 510 and
  // 511 go to 50 and 51, bytes 1022 and 1023 to 52 and 53.
  bytes protect(std::uint16_t usn = 0x0A0B) {
    bytes r = b;
    put16(r, 48, usn);
    for (std::size_t i = 1; i * 512 <= r.size(); ++i) {
      r[48 + 2 * i] = r[i * 512 - 2];
      r[48 + 2 * i + 1] = r[i * 512 - 1];
      put16(r, i * 512 - 2, usn);
    }
    return r;
  }
};

// The value follows a 24-byte header and the length is rounded up to a multiple of 8: a 48-byte
// value gives 72, a 70-byte value gives 94, rounded to 96. `nameLen` sets the length byte alone;
// no name is stored, which is enough to make the attribute count as named.
bytes residentAttr(std::uint32_t type, const bytes& value, std::uint8_t nameLen = 0) {
  std::size_t len = (24 + value.size() + 7) / 8 * 8;
  bytes a(len, 0);
  put32(a, 0, type);
  put32(a, 4, static_cast<std::uint32_t>(len));
  a[9] = nameLen;
  put32(a, 16, static_cast<std::uint32_t>(value.size()));
  put16(a, 20, 24);
  std::copy(value.begin(), value.end(), a.begin() + 24);
  return a;
}

// The run list follows a 64-byte header, and the field at 32 points to it. `vcn` is the first
// cluster of the stream that this extent maps, `real` the stream's size in bytes. Padding up to a
// multiple of 8 is zero, so a short list is followed by bytes that read as an end header.
bytes nonResidentAttr(std::uint32_t type, std::int64_t vcn, const bytes& runs, std::int64_t real = 0) {
  std::size_t len = (64 + runs.size() + 7) / 8 * 8;
  bytes a(len, 0);
  put32(a, 0, type);
  put32(a, 4, static_cast<std::uint32_t>(len));
  a[8] = 1;
  put64(a, 16, static_cast<std::uint64_t>(vcn));
  put16(a, 32, 64);
  put64(a, 48, static_cast<std::uint64_t>(real));
  std::copy(runs.begin(), runs.end(), a.begin() + 64);
  return a;
}

// ---- integers -----------------------------------------------------------

TEST(NtfsIntegers, LittleEndianReadersStayInsideTheBuffer) {
  // Nine bytes, so that an 8-byte read at offset 1 ends exactly at the last byte, while one at
  // offset 2 needs a byte that is not there. A read that does not fit yields 0, not a partial
  // value.
  const bytes b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  EXPECT_EQ(le16(b, 0), 0x0201);
  EXPECT_EQ(le32(b, 1), 0x05040302u);
  EXPECT_EQ(le64(b, 1), 0x0908070605040302ull);
  EXPECT_EQ(le16(b, 8), 0);  // one byte left: outside
  EXPECT_EQ(le32(b, 6), 0u);
  EXPECT_EQ(le64(b, 2), 0u);
  // SIZE_MAX + 2 wraps to 1, so a check written as offset + width <= size would let this offset
  // through.
  EXPECT_EQ(le16(b, SIZE_MAX), 0);  // offset that would wrap
  EXPECT_EQ(le64(byteView{}, 0), 0u);
}

TEST(NtfsIntegers, UnsignedAndSignExtendedFields) {
  struct row {
    bytes in;
    std::uint64_t u;
    std::int64_t s;
  };
  // The sign comes from the top bit of the last byte present, not from a fixed width: 00 80 is
  // -32768 when signed, while the extra zero byte in 34 12 00 keeps that value positive.
  const row rows[] = {
      {{}, 0, 0},
      {{0x7F}, 0x7F, 127},
      {{0xFF}, 0xFF, -1},
      {{0x00, 0x80}, 0x8000, -32768},
      {{0x34, 0x12, 0x00}, 0x1234, 0x1234},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0x7FFFFFFFFFFFFFFFull, INT64_MAX},
      {{0, 0, 0, 0, 0, 0, 0, 0x80}, 0x8000000000000000ull, INT64_MIN},
      {{1, 0, 0, 0, 0, 0, 0, 0, 0xFF}, 1, 1},  // a ninth byte is not read
  };
  for (const row& r : rows) {
    EXPECT_EQ(leUint(r.in), r.u);
    EXPECT_EQ(leInt(r.in), r.s);
  }
}

// ---- fixup --------------------------------------------------------------

TEST(NtfsFixup, RestoresProtectedStrideEnds) {
  recBuilder rb;
  rb.b[510] = 0x11, rb.b[511] = 0x22, rb.b[1022] = 0x33, rb.b[1023] = 0x44;
  bytes r = rb.protect();
  // Makes sure protect() really replaced the stride end (0x0B is the low byte of 0x0A0B);
  // otherwise the checks below would pass even if fixup() did nothing.
  ASSERT_EQ(r[510], 0x0B);
  ASSERT_TRUE(fixup(r));
  EXPECT_EQ(r[510], 0x11);
  EXPECT_EQ(r[511], 0x22);
  EXPECT_EQ(r[1022], 0x33);
  EXPECT_EQ(r[1023], 0x44);
}

TEST(NtfsFixup, AlreadyRestoredRecordPassesUnchanged) {
  recBuilder rb;
  rb.b[510] = 0x11, rb.b[1022] = 0x33;
  bytes r = rb.protect();
  ASSERT_TRUE(fixup(r));
  const bytes once = r;
  // The stride ends now hold the saved values instead of the sequence number. The second call has
  // to accept a stride end that equals its array entry, and must leave it alone.
  EXPECT_TRUE(fixup(r));
  EXPECT_EQ(r, once);
}

TEST(NtfsFixup, DamagedRecords) {
  struct row {
    const char* what;
    void (*spoil)(bytes&);
  };
  // The record has three array entries. Writing 0x99 at 1022 makes the last stride end 0x0A99,
  // which is neither the sequence number 0x0A0B nor the saved 0. An array at 1020 would need 6
  // bytes and end at 1026, two past the record.
  const row rows[] = {
      {"stride end holds neither value", [](bytes& r) { r[1022] = 0x99; }},
      {"count 0", [](bytes& r) { put16(r, 6, 0); }},
      {"array past the end", [](bytes& r) { put16(r, 4, 1020); }},
      {"array offset far past", [](bytes& r) { put16(r, 4, 0xFFFF); }},
      {"count far past", [](bytes& r) { put16(r, 6, 0xFFFF); }},
  };
  for (const row& c : rows) {
    recBuilder rb;
    bytes r = rb.protect();
    c.spoil(r);
    EXPECT_FALSE(fixup(r)) << c.what;
  }
  // The count field occupies bytes 6 and 7, so a buffer of fewer than 8 bytes cannot even hold the
  // header fields that fixup() needs.
  for (std::size_t n : {0, 1, 4, 7}) {
    bytes tiny(n, 0);
    EXPECT_FALSE(fixup(tiny)) << n;
  }
}

TEST(NtfsFixup, ExaminesOnlyCountedStridesInsideTheRecord) {
  // count-1 strides examined, and only those that end inside the record.
  struct row {
    std::size_t size;
    std::uint16_t count;
    std::size_t examined;
  };
  // Count 9 on 1024 bytes is accepted: the array ends at 48 + 18 = 66, inside the record, and the
  // six strides that do not exist are skipped. With 600 bytes the second stride would end at 1024,
  // so one is examined. Count 2 on 1024 bytes leaves the second stride end as it was.
  const row rows[] = {{1024, 3, 2}, {4096, 9, 8}, {1024, 2, 1}, {1024, 9, 2}, {600, 3, 1}, {512, 2, 1}};
  for (const row& c : rows) {
    bytes r(c.size, 0);
    put16(r, 4, 48);
    put16(r, 6, c.count);
    put16(r, 48, 0x0A0B);
    for (std::size_t i = 1; i * 512 <= c.size; ++i) put16(r, i * 512 - 2, 0x0A0B);
    // Each entry gets its own value, so a stride restored from the wrong entry shows up as a
    // mismatch.
    for (std::size_t i = 1; i < c.count; ++i) put16(r, 48 + 2 * i, static_cast<std::uint16_t>(0x100 + i));
    ASSERT_TRUE(fixup(r)) << c.size << "/" << c.count;
    for (std::size_t i = 1; i * 512 <= c.size; ++i) {
      // A stride that was not examined must still hold the sequence number.
      const std::uint16_t want = i <= c.examined ? static_cast<std::uint16_t>(0x100 + i) : 0x0A0B;
      EXPECT_EQ(le16(r, i * 512 - 2), want) << c.size << "/" << c.count << " stride " << i;
    }
  }
}

// ---- walkAttrs and resident ---------------------------------------------

std::vector<std::pair<std::uint32_t, std::size_t>> walk(byteView rec) {
  std::vector<std::pair<std::uint32_t, std::size_t>> seen;
  // Checks on each visit that the attribute view lies within the record, so the tests that call
  // this helper cover the bounds as well as the count. The size recorded is the attribute's full
  // length, header and padding included.
  walkAttrs(rec, [&](std::uint32_t t, byteView a) {
    EXPECT_GE(a.data(), rec.data());
    EXPECT_LE(a.data() + a.size(), rec.data() + rec.size());
    seen.push_back({t, a.size()});
  });
  return seen;
}

TEST(NtfsWalkAttrs, VisitsAttributesInOrderUpToTheEndMarker) {
  recBuilder rb;
  rb.attr(residentAttr(0x10, bytes(48))).attr(residentAttr(0x30, bytes(70))).end();
  rb.attr(residentAttr(0x80, bytes(8)));  // after the end marker: not seen
  const auto seen = walk(rb.b);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<std::uint32_t, std::size_t>{0x10, 72}));
  EXPECT_EQ(seen[1], (std::pair<std::uint32_t, std::size_t>{0x30, 96}));
}

TEST(NtfsWalkAttrs, StopsAtMalformedHeaders) {
  struct row {
    const char* what;
    void (*spoil)(bytes&);  // the first attribute is at 56 (72 bytes), the second at 128
    std::size_t seen;
  };
  // The second attribute is 96 bytes long and ends at 224, where the end marker stands. With 150
  // bytes in use the first one (ending at 128) still fits and the second does not. The huge length
  // is chosen to wrap: 56 + 0xFFFFFFF8 is 48 in 32 bits, which would look like a valid end.
  const row rows[] = {
      {"length below 16", [](bytes& r) { put32(r, 128 + 4, 15); }, 1},
      {"length 0", [](bytes& r) { put32(r, 128 + 4, 0); }, 1},
      {"length past bytes in use", [](bytes& r) { put32(r, 24, 150); }, 1},
      {"huge length", [](bytes& r) { put32(r, 56 + 4, 0xFFFFFFF8); }, 0},
      {"bytes in use beyond the record is cut", [](bytes& r) { put32(r, 24, 0xFFFFFFFF); }, 2},
      {"first attribute past the record", [](bytes& r) { put16(r, 20, 0xFFF0); }, 0},
      {"first attribute at the last 15 bytes", [](bytes& r) { put16(r, 20, 1024 - 15); }, 0},
      {"bytes in use 0", [](bytes& r) { put32(r, 24, 0); }, 0},
  };
  for (const row& c : rows) {
    recBuilder rb;
    rb.attr(residentAttr(0x10, bytes(48))).attr(residentAttr(0x30, bytes(70))).end();
    c.spoil(rb.b);
    EXPECT_EQ(walk(rb.b).size(), c.seen) << c.what;
  }
  // No end marker, attributes up to the very last byte: all seen, nothing past.
  bytes exact(56 + 72, 0);
  put16(exact, 20, 56);
  // Claims far more bytes in use than the 128 that exist, so the size of the buffer itself has to
  // stop the walk.
  put32(exact, 24, 0xFFFF);
  const bytes a = residentAttr(0x10, bytes(48));
  std::copy(a.begin(), a.end(), exact.begin() + 56);
  EXPECT_EQ(walk(exact).size(), 1u);
  // The bytes-in-use field takes bytes 24 to 27, so 27 bytes is the longest buffer that cannot
  // hold it.
  for (std::size_t n : {0, 20, 27}) EXPECT_TRUE(walk(bytes(n, 0)).empty()) << n;
}

TEST(NtfsResident, ValueMustLieInsideTheAttribute) {
  bytes a = residentAttr(0x80, {1, 2, 3, 4, 5});
  auto v = resident(a);
  ASSERT_TRUE(v);
  EXPECT_EQ(bytes(v->begin(), v->end()), (bytes{1, 2, 3, 4, 5}));

  struct row {
    const char* what;
    std::uint32_t len;
    std::uint16_t off;
    bool ok;
  };
  // Five value bytes make an attribute of 24 + 5 = 29, rounded to 32. From offset 24, 8 bytes fit
  // and 9 do not. An empty value may start at 32, the very end, but not at 33. The huge length
  // would wrap to 23 if added to 24 in 32 bits.
  const row rows[] = {
      {"value to the last byte", 8, 24, true},      {"one byte past", 9, 24, false},
      {"empty at the end", 0, 32, true},            {"offset past the end", 0, 33, false},
      {"huge length", 0xFFFFFFFF, 24, false},       {"huge offset", 1, 0xFFFF, false},
  };
  for (const row& c : rows) {
    // Both fields are rewritten for each row, so sharing `a` carries nothing over from the row
    // before.
    put32(a, 16, c.len);
    put16(a, 20, c.off);
    EXPECT_EQ(resident(a).has_value(), c.ok) << c.what;
  }
  EXPECT_FALSE(resident(bytes(23, 0)));
}

// ---- run lists ------------------------------------------------------------

TEST(NtfsRuns, DecodesMappingPairs) {
  struct row {
    const char* what;
    bytes in;
    std::int64_t vcn;
    std::vector<mftRun> want;
  };
  // The low half of a header byte is the size of the length field, the high half the size of the
  // offset field. Offsets are signed and relative to the previous position: 0x21 gives 16 clusters
  // at 256, then 0x11 gives 8 at 256 + 0x20 = 288. Without an offset field the run is sparse,
  // shown as -1, and leaves the position unchanged, so the 5 after it counts from 0. Stream
  // clusters add up from the given start: 7, then 7 + 4 = 11.
  const row rows[] = {
      {"empty", {}, 0, {}},
      {"end header", {0x00, 0x11, 0x05, 0x10}, 0, {}},
      {"two runs", {0x21, 0x10, 0x00, 0x01, 0x11, 0x08, 0x20, 0x00}, 0, {{0, 256, 16}, {16, 288, 8}}},
      {"sparse run", {0x01, 0x04, 0x11, 0x02, 0x05, 0x00}, 7, {{7, -1, 4}, {11, 5, 2}}},
      {"negative offset", {0x11, 0x01, 0x64, 0x11, 0x01, 0xFF, 0x00}, 0, {{0, 100, 1}, {1, 99, 1}}},
      {"no end header", {0x11, 0x03, 0x0A}, 100, {{100, 10, 3}}},
      {"8-byte fields", {0x88, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 0, {{0, 2, 1}}},
  };
  for (const row& c : rows) {
    auto r = decodeRuns(c.in, c.vcn);
    ASSERT_TRUE(r) << c.what << ": " << r.error().msg;
    EXPECT_EQ(*r, c.want) << c.what;
  }
}

TEST(NtfsRuns, RejectsBadAndAbsurdLists) {
  struct row {
    const char* what;
    bytes in;
    std::int64_t vcn;
  };
  // The offset-size-9 row carries all 11 bytes its header asks for, so the size itself must be
  // refused, not a lack of data. The drifting row goes to 5 and then to 5 - 16 = -11. In the last
  // row the first run alone overflows: start 2 plus a length of INT64_MAX.
  const row rows[] = {
      {"length size 9", {0x09}, 0},
      {"length size 0", {0x90}, 0},
      {"length size 0, offset 1", {0x10}, 0},
      {"offset size 9", {0x91, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0},
      {"pair past the end", {0x21, 0x10, 0x00}, 0},
      {"header alone", {0x11}, 0},
      {"length 0", {0x11, 0x00, 0x05}, 0},
      {"negative length", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
      {"position before cluster 0", {0x11, 0x01, 0xFF}, 0},
      {"position drifts below 0", {0x11, 0x01, 0x05, 0x11, 0x01, 0xF0}, 0},
      {"position overflow",
       {0x81, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x81, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0x7F},
       0},
      {"vcn overflow", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x01}, 2},
  };
  for (const row& c : rows) {
    // An exact-size copy: the sanitizer build catches any read past it.
    const bytes in = c.in;
    auto r = decodeRuns(in, c.vcn);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().msg, "bad run list") << c.what;
  }
}

// ---- dataRuns and bitmapSources -----------------------------------------

bytes attrList(std::vector<std::tuple<std::uint32_t, std::uint8_t, std::uint64_t>> entries) {
  bytes v;
  for (auto [type, nameLen, ref] : entries) {
    // Entries have a fixed 32 bytes, without a name even when a name length is set. The reference
    // at 16 holds the record number in its low 48 bits and a sequence number in the top 16, so (7
    // << 48) | 40 means record 40.
    bytes e(32, 0);
    put32(e, 0, type);
    put16(e, 4, 32);
    e[6] = nameLen;
    put64(e, 16, ref);
    v.insert(v.end(), e.begin(), e.end());
  }
  return v;
}

TEST(NtfsDataRuns, RunsAndExtensionRecords) {
  recBuilder rb;
  // The record's own number. List entries that refer to record 0 point back here, so they must not
  // come out as extensions.
  put32(rb.b, 44, 0);
  rb.attr(residentAttr(0x20, attrList({{0x10, 0, 0},
                                       {0x80, 0, 0},                       // record 0 itself
                                       {0x80, 0, (7ull << 48) | 40},       // extension 40
                                       {0x80, 0, 30},                      // extension 30
                                       {0x80, 0, 40},                      // 40 again
                                       {0x80, 4, 50},                      // named $DATA
                                       {0xB0, 0, 60}})))                   // $BITMAP
      .attr(nonResidentAttr(0x80, 0, {0x21, 0x10, 0x00, 0x01, 0x00}, 16384))
      .attr(nonResidentAttr(0x80, 16, {0x11, 0x04, 0x20, 0x00}))
      .end();
  auto r = dataRuns(rb.b);
  ASSERT_TRUE(r) << r.error().msg;
  // The second $DATA attribute starts its own run list: its offset 0x20 is cluster 32, not 256 +
  // 32. Its place in the stream, 16, comes from its header.
  EXPECT_EQ(r->runs, (std::vector<mftRun>{{0, 256, 16}, {16, 32, 4}}));
  // Sorted and without duplicates: 40 is listed twice, once with a sequence number, and before 30.
  // Entries that are named or not of type 0x80 add nothing.
  EXPECT_EQ(r->ext, (std::vector<std::uint64_t>{30, 40}));
}

TEST(NtfsDataRuns, Failures) {
  struct row {
    const char* what;
    bytes attr;
    const char* msg;  // nullptr: no error
  };
  bytes named = nonResidentAttr(0x20, 0, {0x11, 1, 1, 0});
  named[9] = 2;  // a named attribute list: not the one that counts
  bytes runOffPast = nonResidentAttr(0x80, 0, {0x11, 1, 1, 0});
  put16(runOffPast, 32, 0xFFFF);
  // Cut to 56 bytes, with the length field to match, so the attribute is well formed for the walk
  // but shorter than the 64-byte non-resident header.
  bytes shortData = nonResidentAttr(0x80, 0, {});
  put32(shortData, 4, 56);
  shortData.resize(56);
  bytes badEntries = residentAttr(0x20, attrList({{0x80, 0, 9}}));
  put16(badEntries, 24 + 4, 0xFFFF);  // entry longer than the value
  // The last three rows must be passed over without an error of their own. A run list offset
  // outside the attribute gives no runs, and a list entry that is too long ends the reading of the
  // list.
  const row rows[] = {
      {"non-resident attribute list", nonResidentAttr(0x20, 0, {0x11, 1, 1, 0}), "MFT attribute list not supported"},
      {"resident data", residentAttr(0x80, bytes(16)), "MFT data is not where expected"},
      {"short data", shortData, "MFT data is not where expected"},
      {"bad runs", nonResidentAttr(0x80, 0, {0x09, 0, 0, 0}), "bad run list"},
      {"named attributes are ignored", named, nullptr},
      {"run list offset past the attribute", runOffPast, nullptr},
      {"entry longer than the list", badEntries, nullptr},
  };
  for (const row& c : rows) {
    recBuilder rb;
    // The resident $DATA added here is an error in itself. It shows that dataRuns() reports the
    // first error, and for rows without one it proves that the walk went on past the attribute
    // under test.
    rb.attr(c.attr).attr(residentAttr(0x80, bytes(8))).end();  // a second error is not the one reported
    auto r = dataRuns(rb.b);
    if (c.msg == nullptr) {
      // The resident $DATA after it is then the first error.
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().msg, "MFT data is not where expected") << c.what;
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().msg, c.msg) << c.what;
  }
}

TEST(NtfsBitmapSources, FirstUsableUnnamedBitmapsInOrder) {
  bytes named = residentAttr(0xB0, {0xFF}, 3);
  // Maps the stream from cluster 5 on, so it is a continuation and cannot serve as the start of a
  // bitmap.
  bytes laterExtent = nonResidentAttr(0xB0, 5, {0x11, 1, 9, 0}, 8);
  // One byte over the accepted size of 1 << 30; `good` below sits exactly on that limit.
  bytes tooBig = nonResidentAttr(0xB0, 0, {0x11, 1, 9, 0}, (1ll << 30) + 1);
  bytes zero = nonResidentAttr(0xB0, 0, {0x11, 1, 9, 0}, 0);
  bytes badRuns = nonResidentAttr(0xB0, 0, {0x90}, 8);
  bytes good = nonResidentAttr(0xB0, 0, {0x11, 2, 9, 0}, 1 << 30);
  bytes res = residentAttr(0xB0, {0x81, 0x01});
  recBuilder rb;
  rb.attr(named).attr(laterExtent).attr(tooBig).attr(zero).attr(badRuns).attr(good).attr(res).end();
  // Unusable candidates are skipped without failing the call. What remains keeps the order of the
  // record, so the non-resident one comes first, and a resident source carries its bytes while a
  // non-resident one carries size and runs.
  auto s = bitmapSources(rb.b);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_FALSE(s[0].isResident);
  EXPECT_EQ(s[0].size, 1 << 30);
  EXPECT_EQ(s[0].runs, (std::vector<mftRun>{{0, 9, 2}}));
  EXPECT_TRUE(s[1].isResident);
  EXPECT_EQ(s[1].value, (bytes{0x81, 0x01}));
}

// ---- map, stream pieces ------------------------------------------------

TEST(NtfsMap, SortsAndChecksCoverage) {
  // Given out of order on purpose. After sorting, the runs join up as 0 to 100, 100 to 150 and 150
  // to 200, exactly the 200 clusters asked for; the sparse run counts as coverage.
  auto m = checkMap({{150, 10, 50}, {0, 500, 100}, {100, -1, 50}}, 4096, 200 * 4096);
  ASSERT_TRUE(m) << m.error().msg;
  EXPECT_EQ(*m, (std::vector<mftRun>{{0, 500, 100}, {100, -1, 50}, {150, 10, 50}}));

  struct row {
    const char* what;
    std::vector<mftRun> runs;
    std::int64_t valid;
    const char* msg;
  };
  // Most rows ask for a single byte, which a first run from 0 would cover, so the error must come
  // from the shape of the list and not from its length. The check therefore has to go through the
  // whole list even after enough bytes are covered.
  const row rows[] = {
      {"gap", {{0, 1, 100}, {150, 1, 50}}, 1, "gap in the MFT map"},
      {"overlap", {{0, 1, 100}, {50, 1, 50}}, 1, "gap in the MFT map"},
      {"not from 0", {{1, 1, 100}}, 1, "gap in the MFT map"},
      {"zero-length run", {{0, 1, 0}, {0, 1, 10}}, 1, "gap in the MFT map"},
      {"one cluster short", {{0, 1, 10}}, 11 * 4096, "MFT map shorter than the MFT"},
      {"no runs", {}, 1, "MFT map shorter than the MFT"},
      {"vcn overflow", {{0, 1, INT64_MAX}, {INT64_MAX, 1, 5}}, 1, "gap in the MFT map"},
  };
  for (const row& c : rows) {
    auto r = checkMap(c.runs, 4096, c.valid);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().msg, c.msg) << c.what;
  }
  EXPECT_TRUE(checkMap({{0, 1, 10}}, 4096, 10 * 4096));  // ends exactly at the valid length
  EXPECT_TRUE(checkMap({{0, 1, INT64_MAX / 2}}, 4096, INT64_MAX));  // product past int64 covers all
}

TEST(NtfsMap, FirstRunAloneMatchesTheWholeList) {
  const bytes lists[] = {{0x21, 0x10, 0x00, 0x01, 0x11, 0x08, 0x20, 0x00},
                         {0x01, 0x04, 0x11, 0x02, 0x05, 0x00},
                         {0x11, 0x03, 0x0A}};
  for (const bytes& l : lists) {
    // A start other than 0 shows that firstRun() applies it as decodeRuns() does: the sparse list
    // gives {3, -1, 4}.
    auto all = decodeRuns(l, 3);
    ASSERT_TRUE(all && !all->empty());
    EXPECT_EQ(firstRun(l, 3), all->front());
  }
  // A bad first pair is no run, whatever follows; a bad later one does not matter.
  EXPECT_EQ(firstRun(bytes{}, 0), std::nullopt);
  EXPECT_EQ(firstRun(bytes{0x00, 0x11, 0x01, 0x01}, 0), std::nullopt);
  EXPECT_EQ(firstRun(bytes{0x10, 0x01}, 0), std::nullopt);           // no length field
  EXPECT_EQ(firstRun(bytes{0x11, 0x01}, 0), std::nullopt);           // cut short
  EXPECT_EQ(firstRun(bytes{0x11, 0x01, 0xFF}, 0), std::nullopt);     // before cluster 0
  EXPECT_EQ(firstRun(bytes{0x11, 0x02, 0x07, 0x09}, 0), (mftRun{0, 7, 2}));
}

// A table cannot claim more than the volume that holds it: the record
// count, run lengths and run positions are bounded by the volume's size
// before anything is sized by them.
TEST(NtfsMap, TableClaimBoundedByTheVolume) {
  constexpr std::int64_t vol = 64 << 20;  // 16384 clusters of 4 KiB, 65536 records of 1 KiB
  using runs = std::vector<mftRun>;
  // 64 clusters of 4 KiB are 256 KiB, which is 256 records of 1 KiB. The result is the record
  // count taken from the valid length.
  auto ok = tableRecords(runs{{0, 4096, 64}}, 4096, 1024, 256 * 1024, vol);
  ASSERT_TRUE(ok) << ok.error().msg;
  EXPECT_EQ(*ok, 256);
  EXPECT_TRUE(tableRecords(runs{{0, 0, 16384}}, 4096, 1024, vol, vol));  // the whole volume, exactly
  EXPECT_TRUE(tableRecords(runs{{0, 4096, 1}, {1, -1, 100}}, 4096, 1024, 4096, vol));  // sparse inside

  struct row {
    const char* what;
    std::vector<mftRun> map;
    std::int64_t valid, volume;
    const char* msg;
  };
  // The order of the checks shows in the messages. In the first row the run is too long as well,
  // but the record count is reported; in the third the run also ends past the volume, but its
  // length is reported. Sparse runs have no position, so their length is what gets bounded.
  // INT64_MAX - 4 plus 4 just fits in 64 bits, so that row tests the comparison, not an overflow.
  const row rows[] = {
      {"64 GiB claimed on 64 MiB", {{0, 4096, std::int64_t{1} << 24}}, std::int64_t{64} << 30, vol,
       "the file table is damaged: it claims 67108864 records, but the volume has room for 65536"},
      {"one record too many", {{0, 0, 16384}}, vol + 1024, vol,
       "the file table is damaged: it claims 65537 records, but the volume has room for 65536"},
      {"run longer than the volume", {{0, 4096, 16385}}, 1024, vol,
       "the file table is damaged: a run of 16385 clusters is longer than the volume (16384 clusters)"},
      {"sparse run longer than the volume", {{0, 4096, 1}, {1, -1, INT64_MAX - 1}}, 1024, vol,
       "the file table is damaged: a run of 9223372036854775806 clusters is longer than the volume (16384 clusters)"},
      {"run past the end", {{0, 16380, 8}}, 1024, vol,
       "the file table is damaged: its map reaches past the end of the volume (cluster 16380 + 8 of 16384)"},
      {"run far past the end", {{0, INT64_MAX - 4, 4}}, 1024, vol,
       "the file table is damaged: its map reaches past the end of the volume (cluster 9223372036854775803 + 4 of "
       "16384)"},
      {"negative length", {{0, 1, 1}}, -1, vol, "the file table is damaged: it claims a negative length"},
      {"volume of no size", {{0, 1, 1}}, 1024, 0,
       "the file table is damaged: it claims 1 records, but the volume has room for 0"},
  };
  for (const row& c : rows) {
    auto r = tableRecords(c.map, 4096, 1024, c.valid, c.volume);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().msg, c.msg) << c.what;
  }
}

TEST(NtfsMap, StreamPieces) {
  // With clusters of 1024 bytes, stream clusters 0 and 1 lie at 10 and 11, cluster 2 is sparse, 3
  // lies at 12 and 4 to 7 at 100 to 103. The stream is 8 clusters or 8192 bytes long.
  const std::vector<mftRun> runs = {{0, 10, 2}, {2, -1, 1}, {3, 12, 1}, {4, 100, 4}};
  struct row {
    const char* what;
    std::int64_t off, len;
    std::vector<streamPiece> want;
  };
  // Pieces are byte positions on disk with lengths, in stream order; -1 stands for a sparse part.
  // Offset 1024 starts in the second cluster of the first run, hence 11 * 1024. Disk clusters 11
  // and 12 touch, but the sparse cluster between them in the stream keeps their pieces apart. A
  // read of no bytes gives no pieces.
  const row rows[] = {
      {"inside one run", 100, 200, {{10 * 1024 + 100, 200}}},
      {"across a sparse run, joining neighbours on disk", 1024, 3 * 1024,
       {{11 * 1024, 1024}, {-1, 1024}, {12 * 1024, 1024}}},
      {"first two runs end to end", 0, 2048, {{10 * 1024, 2048}}},
      {"run 2 and 3 are neighbours on disk too", 3 * 1024, 2048, {{12 * 1024, 1024}, {100 * 1024, 1024}}},
      {"to the last byte", 7 * 1024, 1024, {{103 * 1024, 1024}}},
      {"nothing", 5000, 0, {}},
  };
  for (const row& c : rows) {
    auto p = streamPieces(runs, 1024, c.off, c.len);
    ASSERT_TRUE(p) << c.what << ": " << p.error().msg;
    EXPECT_EQ(*p, c.want) << c.what;
  }
  // The first pair ends at 8193, one byte past the stream, and the second starts right at its end.
  // INT64_MAX + 1 would overflow if the end were computed before the check.
  for (auto [off, len] : {std::pair<std::int64_t, std::int64_t>{7 * 1024, 1025}, {8 * 1024, 1}, {-1, 1}, {0, -1},
                          {INT64_MAX, 1}}) {
    auto p = streamPieces(runs, 1024, off, len);
    ASSERT_FALSE(p) << off << "+" << len;
    EXPECT_EQ(p.error().msg, "read past the MFT map");
  }
  // Hostile positions that overflow once multiplied by the cluster size.
  const std::vector<mftRun> huge = {{0, INT64_MAX / 2, 4}};
  EXPECT_FALSE(streamPieces(huge, 4096, 0, 10));
  EXPECT_FALSE(streamPieces(runs, 0, 0, 10));
  EXPECT_FALSE(findRun(runs, 8));
  EXPECT_FALSE(findRun(runs, -1));
  // The result is an index into the list, not a cluster: stream cluster 5 falls in the fourth run,
  // which covers 4 to 7.
  EXPECT_EQ(findRun(runs, 5), 3u);
}

// ---- read plan -----------------------------------------------------------

TEST(NtfsReadPlan, Spans) {
  // Record r is bit r % 8 of byte r / 8, lowest bit first. The size is rounded up to whole bytes,
  // so 302 records take 38 bytes.
  auto bits = [](std::int64_t n, std::vector<std::int64_t> used) {
    bytes b(static_cast<std::size_t>((n + 7) / 8), 0);
    for (auto r : used) b[r / 8] |= 1 << (r % 8);
    return std::optional<bytes>(b);
  };
  struct row {
    const char* what;
    std::optional<bytes> bitmap;
    std::int64_t n, per;
    std::vector<mftSpan> want;
  };
  // Spans are half open. No bitmap means that nothing is known, so all records are read; an empty
  // one means none are in use. Record 5 with 4 records per cluster widens to {4, 8}, and record 9
  // to {8, 12}, cut to 10. Records beyond the bitmap count as free, so the row with 10^12 records
  // must not cost a step per record.
  const row rows[] = {
      {"no bitmap", std::nullopt, 1000, 4, {{0, 1000}}},
      {"empty bitmap", bytes{}, 1000, 4, {}},
      {"gap of 22 bridged", bytes{0x01, 0x00, 0x80}, 24, 1, {{0, 24}}},
      {"300 free records split", bits(302, {0, 301}), 302, 1, {{0, 1}, {301, 302}}},
      {"255 free bridged", bits(300, {0, 256}), 300, 1, {{0, 257}}},
      {"256 free split", bits(300, {0, 257}), 300, 1, {{0, 1}, {257, 258}}},
      {"record 5 in a cluster of 4", bits(16, {5}), 16, 4, {{4, 8}}},
      {"cluster end cut at n", bits(10, {9}), 10, 4, {{8, 10}}},
      {"per 0 counts as 1", bits(16, {5}), 16, 0, {{5, 6}}},
      {"per beyond n", bits(16, {5}), 16, INT64_MAX, {{0, 16}}},
      {"bitmap longer than n", bytes{0x00, 0xFF}, 8, 1, {}},
      {"bitmap shorter than n", bytes{0x80}, 1'000'000'000'000, 1, {{7, 8}}},
      {"n 0", bytes{0xFF}, 0, 1, {}},
      {"no bitmap, n 0", std::nullopt, 0, 1, {}},
  };
  // 256 is the number of free records from which a gap splits the plan: records 0 and 256 have 255
  // between them and stay in one span, 0 and 257 have 256 and do not.
  for (const row& c : rows) EXPECT_EQ(readPlan(c.bitmap, c.n, 256, c.per), c.want) << c.what;
}

TEST(NtfsReadPlan, EveryInUseRecordIsPlannedAndSpansAreOrdered) {
  // A fixed seed gives the same sequence on every run, so a failing round number can be
  // reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::int64_t n = rng() % 5000;
    const std::int64_t per = 1 + rng() % 8;
    // Up to 699 bytes cover 5592 records while n stays below 5000, so the bitmap may be shorter or
    // longer than the table. `density` is in thousandths, and at 0 the bitmap is all free.
    bytes b(static_cast<std::size_t>(rng() % 700), 0);
    const unsigned density = rng() % 40;
    for (auto& x : b)
      for (int i = 0; i < 8; ++i)
        if (rng() % 1000 < density) x |= 1 << i;
    const auto plan = readPlan(b, n, 256, per);
    // -1 lets the first span start at 0. The strict comparison also forbids spans that merely
    // touch, since those should have been one span.
    std::int64_t prev = -1;
    for (const mftSpan& s : plan) {
      EXPECT_LT(prev, s.first);
      EXPECT_LT(s.first, s.end);
      EXPECT_EQ(s.first % per, 0);
      EXPECT_TRUE(s.end == n || s.end % per == 0);
      EXPECT_LE(s.end, n);
      prev = s.end;
    }
    // Records and spans both ascend, so `k` moves forward and never back. A span that ends at or
    // before r cannot hold a later record either.
    std::size_t k = 0;
    for (std::int64_t r = 0; r < n; ++r) {
      if (!bitmapInUse(b, r)) continue;
      while (k < plan.size() && plan[k].end <= r) ++k;
      // Has to stop the test here, because the next line reads plan[k].
      ASSERT_LT(k, plan.size()) << "record " << r << " round " << round;
      EXPECT_GE(r, plan[k].first) << "record " << r << " round " << round;
    }
  }
}

// The plan worked out one record at a time, as the definition reads.
std::vector<mftSpan> planRecordByRecord(const bytes& bm, std::int64_t n, std::int64_t gap, std::int64_t per) {
  std::vector<mftSpan> plan;
  if (n <= 0) return plan;
  per = std::clamp<std::int64_t>(per, 1, n);
  const std::int64_t limit = std::min<std::int64_t>(n, static_cast<std::int64_t>(bm.size()) * 8);
  for (std::int64_t r = 0; r < limit;) {
    if (!bitmapInUse(bm, r)) {
      ++r;
      continue;
    }
    std::int64_t last = r, freeRun = 0;
    for (std::int64_t j = r + 1; j < n && freeRun < gap; ++j) {
      if (bitmapInUse(bm, j)) {
        last = j;
        freeRun = 0;
      } else {
        ++freeRun;
      }
    }
    const std::int64_t start = r / per * per, end = std::min(n, (last / per + 1) * per);
    if (!plan.empty() && plan.back().end >= start)
      plan.back().end = end;
    else
      plan.push_back({start, end});
    r = end;
  }
  return plan;
}

// Long runs in use, long free stretches and scattered records, across the
// bitmap's words and its end, with gaps small and large.
TEST(NtfsReadPlan, SameAsRecordByRecord) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    const std::int64_t n = rng() % 3000;
    const std::int64_t per = 1 + rng() % 8;
    bytes b(static_cast<std::size_t>(rng() % 450), 0);
    for (std::size_t i = 0; i < b.size();) {
      const std::size_t len = 1 + rng() % 40;
      const unsigned kind = rng() % 4;
      for (std::size_t k = 0; k < len && i < b.size(); ++k, ++i)
        b[i] = kind == 0 ? 0x00 : kind == 1 ? 0xFF : kind == 2 ? static_cast<std::uint8_t>(rng()) : (rng() % 20 ? 0 : 0x10);
    }
    for (const std::int64_t gap : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, std::int64_t{3}, std::int64_t{64},
                                   std::int64_t{256}, INT64_MAX}) {
      ASSERT_EQ(readPlan(b, n, gap, per), planRecordByRecord(b, n, gap, per))
          << "round " << round << " gap " << gap << " per " << per << " n " << n;
    }
  }
}

// ---- read blocks ---------------------------------------------------------

TEST(NtfsReadBlocks, SpansCutIntoBlocks) {
  struct row {
    const char* what;
    std::vector<mftSpan> plan;
    std::int64_t n, recSize, blockBytes;
    std::vector<mftSpan> want;
  };
  const row rows[] = {
      {"one span, whole blocks", {{0, 12}}, 12, 1024, 4096, {{0, 4}, {4, 8}, {8, 12}}},
      {"last block of a span shorter", {{0, 10}}, 10, 1024, 4096, {{0, 4}, {4, 8}, {8, 10}}},
      {"blocks restart at each span", {{0, 6}, {8, 13}}, 16, 1024, 4096, {{0, 4}, {4, 6}, {8, 12}, {12, 13}}},
      {"a span shorter than a block", {{4, 6}}, 16, 1024, 4096, {{4, 6}}},
      {"cut at n", {{0, 100}}, 5, 1024, 4096, {{0, 4}, {4, 5}}},
      {"span past n dropped", {{0, 2}, {6, 9}}, 5, 1024, 4096, {{0, 2}}},
      {"block smaller than a record: one record each", {{0, 3}}, 3, 4096, 1024, {{0, 1}, {1, 2}, {2, 3}}},
      {"block not a record multiple: rounded down", {{0, 5}}, 5, 1024, 2500, {{0, 2}, {2, 4}, {4, 5}}},
      {"overlapping spans: nothing read twice", {{0, 6}, {4, 10}}, 16, 1024, 4096, {{0, 4}, {4, 6}, {6, 10}}},
      {"span inside an earlier one dropped", {{0, 8}, {2, 5}}, 16, 1024, 4096, {{0, 4}, {4, 8}}},
      {"negative start cut", {{-3, 2}}, 16, 1024, 4096, {{0, 2}}},
      {"empty and reversed spans dropped", {{3, 3}, {7, 5}}, 16, 1024, 4096, {}},
      {"empty plan", {}, 16, 1024, 4096, {}},
      {"n 0", {{0, 4}}, 0, 1024, 4096, {}},
      {"record size 0", {{0, 4}}, 16, 0, 4096, {}},
  };
  for (const row& c : rows) EXPECT_EQ(readBlocks(c.plan, c.n, c.recSize, c.blockBytes), c.want) << c.what;
}

// The blocks of real plans: in order, disjoint, exactly the plan's records,
// and on a sector boundary wherever the plan's spans start on a cluster one
// (which the reads of a volume device need).
TEST(NtfsReadBlocks, CoverThePlanOnSectorBoundaries) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    const std::int64_t recSize = std::int64_t{512} << (rng() % 4);   // 512 .. 4096
    const std::int64_t cluster = std::int64_t{512} << (rng() % 8);   // 512 .. 64 KiB
    const std::int64_t sector = std::min<std::int64_t>(cluster, 4096);
    const std::int64_t blockBytes = std::int64_t{4096} << (rng() % 8);  // 4 KiB .. 512 KiB
    const std::int64_t n = rng() % 20000;
    bytes b(static_cast<std::size_t>((n + 7) / 8), 0);
    const unsigned density = rng() % 40;
    for (auto& x : b)
      for (int i = 0; i < 8; ++i)
        if (rng() % 1000 < density) x |= 1 << i;
    const auto plan = readPlan(b, n, 256, std::max<std::int64_t>(cluster / recSize, 1));
    const auto blocks = readBlocks(plan, n, recSize, blockBytes);
    std::int64_t planned = 0, inBlocks = 0, prev = 0;
    for (const mftSpan& s : plan) planned += s.end - s.first;
    for (const mftSpan& k : blocks) {
      SCOPED_TRACE(testing::Message() << "round " << round << " block " << k.first << ".." << k.end);
      EXPECT_LE(prev, k.first);
      EXPECT_LT(k.first, k.end);
      EXPECT_LE((k.end - k.first) * recSize, std::max(blockBytes, recSize));
      EXPECT_EQ(k.first * recSize % sector, 0);
      EXPECT_TRUE(k.end == n || k.end * recSize % sector == 0);
      const bool inPlan = std::ranges::any_of(plan, [&](const mftSpan& s) { return s.first <= k.first && k.end <= s.end; });
      EXPECT_TRUE(inPlan);
      inBlocks += k.end - k.first;
      prev = k.end;
    }
    EXPECT_EQ(inBlocks, planned) << "round " << round;
  }
}

}  // namespace
}  // namespace ks
