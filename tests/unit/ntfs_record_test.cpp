// Parsing of file records and the filing of base and extension records:
// names and namespaces, $DATA sizes (resident, non-resident, compressed,
// WOF), reparse tags, storeRecord and mergeParts, and damaged or hostile
// records that must be rejected or skipped without reading past them.
#include "../common/temp_dir.h"
#include "ntfs/record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ntfs_bytes.h"

namespace ks {
namespace {

using ntfstest::bytes;
using ntfstest::put16;
using ntfstest::put32;
using ntfstest::put64;
// Splits each UTF-16 unit into two bytes, low byte first, as NTFS stores names. U+20AC becomes AC
// 20. Surrogate pairs need no special case, because the input already holds them as two units.
bytes u16(std::u16string_view s) {
  bytes b;
  for (char16_t c : s) b.push_back(c & 0xFF), b.push_back(c >> 8);
  return b;
}

// One attribute: header (with optional UTF-16 name right after it) and a
// resident value or the non-resident size fields.
struct attrSpec {
  // The default type 0x80 is $DATA, so a spec that sets no type describes file contents.
  std::uint32_t type = 0x80;
  bool nonResident = false;
  std::u16string name;
  bytes value;             // resident
  // A start VCN other than 0 marks a later extent of a stream. The parser takes sizes from the
  // extent at VCN 0, so tests set this to build an attribute that must add nothing.
  std::int64_t vcn = 0;    // non-resident
  std::int64_t alloc = 0, real = 0, comp = 0;
  std::uint16_t flags = 0;
  // The 72-byte form has room for the compressed size at offset 64. The 64-byte form ends just
  // before it, and makeAttr then leaves `comp` out.
  std::size_t headerLen = 72;  // non-resident header length (64 or 72)
};

// Lays out header, name, then value or run list, with the value offset and the total length
// rounded up to 8. A resident value of 5 bytes gives offset 24 and length 32. A 72-byte header
// with the 17-unit name "WofCompressedData" gives (72 + 34 + 7) / 8 * 8 = 112. Non-resident
// attributes come out without a run list, so a test that needs one must append it and patch the
// length.
bytes makeAttr(const attrSpec& s) {
  const bytes nm = u16(s.name);
  const std::size_t head = s.nonResident ? s.headerLen : 24;
  const std::size_t nameOff = head;
  const std::size_t valOff = (nameOff + nm.size() + 7) / 8 * 8;
  const std::size_t len = (valOff + (s.nonResident ? 0 : s.value.size()) + 7) / 8 * 8;
  bytes a(len, 0);
  put32(a, 0, s.type);
  put32(a, 4, static_cast<std::uint32_t>(len));
  a[8] = s.nonResident ? 1 : 0;
  // The name length is counted in UTF-16 units, not bytes, and has one byte to itself, so a name
  // can have at most 255 units.
  a[9] = static_cast<std::uint8_t>(s.name.size());
  put16(a, 10, static_cast<std::uint16_t>(nameOff));
  put16(a, 12, s.flags);
  std::copy(nm.begin(), nm.end(), a.begin() + nameOff);
  if (s.nonResident) {
    put64(a, 16, static_cast<std::uint64_t>(s.vcn));
    // The run list offset equals the attribute's length here, as no runs follow. Tests that append
    // runs to an unnamed attribute put them at exactly this offset.
    put16(a, 32, static_cast<std::uint16_t>(valOff));
    put64(a, 40, static_cast<std::uint64_t>(s.alloc));
    put64(a, 48, static_cast<std::uint64_t>(s.real));
    put64(a, 56, static_cast<std::uint64_t>(s.real));
    // With a 64-byte header these eight bytes belong to the name, or lie past the end of the
    // buffer when there is no name, so the field must not be written.
    if (head >= 72) put64(a, 64, static_cast<std::uint64_t>(s.comp));
  } else {
    put32(a, 16, static_cast<std::uint32_t>(s.value.size()));
    put16(a, 20, static_cast<std::uint16_t>(valOff));
    std::copy(s.value.begin(), s.value.end(), a.begin() + valOff);
  }
  return a;
}

// Designated initialisers would leave fields out (and -Wextra warns), so the
// tests build attributes through these two.
bytes resAttr(std::uint32_t type, bytes value, std::u16string name = u"") {
  attrSpec s;
  s.type = type;
  s.value = std::move(value);
  s.name = std::move(name);
  return makeAttr(s);
}
// The default arguments describe a plain unnamed $DATA attribute. `head` picks the 64- or 72-byte
// header, and `type` lets a test build a non-resident attribute of a kind that the parser expects
// to be resident.
bytes nrData(std::int64_t vcn, std::int64_t alloc, std::int64_t real, std::int64_t comp = 0, std::uint16_t flags = 0,
             std::size_t head = 72, std::u16string name = u"", std::uint32_t type = 0x80) {
  attrSpec s;
  s.type = type;
  s.nonResident = true;
  s.name = std::move(name);
  s.vcn = vcn;
  s.alloc = alloc;
  s.real = real;
  s.comp = comp;
  s.flags = flags;
  s.headerLen = head;
  return makeAttr(s);
}

// Puts the modification time at offset 8 and the attribute bits at 32. `len` can be cut to build a
// value that is too short; the two guards then keep the writes inside the buffer. At 35 bytes the
// time is present but the attribute bits are not.
bytes stdInfo(std::int64_t mtime, std::uint32_t attrs, std::size_t len = 72) {
  bytes v(len, 0);
  if (len >= 16) put64(v, 8, static_cast<std::uint64_t>(mtime));
  if (len >= 36) put32(v, 32, attrs);
  return resAttr(0x10, v);
}

// The value has a fixed part of 66 bytes: parent reference at 0, name length in units at 64,
// namespace at 65. The name follows. Inside the finished attribute these offsets move up by the
// 24-byte resident header, which is why a test patches the length at 24 + 64.
bytes fileName(std::u16string_view name, std::uint64_t parentRef, std::uint8_t space = 1) {
  bytes v(66, 0);
  put64(v, 0, parentRef);
  v[64] = static_cast<std::uint8_t>(name.size());
  v[65] = space;
  const bytes n = u16(name);
  v.insert(v.end(), n.begin(), n.end());
  return resAttr(0x30, v);
}

bytes residentData(std::size_t n, std::u16string name = u"") {
  return resAttr(0x80, bytes(n, 0xAB), std::move(name));
}

bytes reparse(std::uint32_t tag) {
  bytes v(8, 0);
  put32(v, 0, tag);
  return resAttr(0xC0, v);
}

// Packs a file reference: record number in the low 48 bits, sequence number in the high 16. ref(5,
// 5) is 0x0005000000000005. The number is not masked, so a value above 48 bits would spill into
// the sequence.
constexpr std::uint64_t ref(std::uint64_t rec, std::uint16_t seq) { return (std::uint64_t{seq} << 48) | rec; }

// A protected (as on disk) 1024-byte record with the given attributes.
bytes makeRecord(const std::vector<bytes>& attrs, std::uint16_t flags = 1, std::uint64_t base = 0,
                 std::uint16_t seq = 3, std::size_t size = 1024) {
  // The layout is a header up to 48, the update sequence array from 48, and the attributes from
  // 56. At 1024 bytes the array has 1024 / 512 + 1 = 3 words and fills bytes 48 to 53, clear of
  // the first attribute.
  bytes b(size, 0);
  b[0] = 'F', b[1] = 'I', b[2] = 'L', b[3] = 'E';
  put16(b, 4, 48);
  put16(b, 6, static_cast<std::uint16_t>(size / 512 + 1));
  put16(b, 16, seq);
  put16(b, 20, 56);
  put16(b, 22, flags);
  put64(b, 32, base);
  std::size_t off = 56;
  for (const bytes& a : attrs) {
    // Eight bytes are kept for the end marker and the word after it. The last two bytes of the
    // record stay free as well, because the second stride ends there.
    EXPECT_LE(off + a.size() + 8, size - 2) << "test record too small";
    std::copy(a.begin(), a.end(), b.begin() + off);
    off += a.size();
  }
  put32(b, off, 0xFFFFFFFF);
  // The used size counts the end marker and its padding, so a record without attributes reports 56
  // + 8 = 64 bytes.
  put32(b, 24, static_cast<std::uint32_t>(off + 8));
  const std::uint16_t usn = 0x0102;
  put16(b, 48, usn);
  // Applies the on-disk protection: the last two bytes of each 512-byte stride move into the array
  // and the sequence number takes their place. For 1024 bytes, 510 and 511 go to 50 and 51, and
  // 1022 and 1023 go to 52 and 53. This has to come after all other writes, or a later write could
  // destroy the sequence number at a stride end and the record would be rejected.
  for (std::size_t i = 1; i * 512 <= size; ++i) {
    b[48 + 2 * i] = b[i * 512 - 2];
    b[48 + 2 * i + 1] = b[i * 512 - 1];
    put16(b, i * 512 - 2, usn);
  }
  return b;
}

// Takes the record by value, so a temporary from makeRecord can be passed where parseRecord is
// given a mutable buffer. The parsed result comes back even when parsing fails; callers that care
// pass `ok`.
parsedRec parse(bytes rec, bool* ok = nullptr) {
  parsedRec p;
  const bool r = parseRecord(rec, p);
  if (ok) *ok = r;
  return p;
}

// ---- utf16Bytes -----------------------------------------------------------

TEST(NtfsNames, Utf16ToUtf8) {
  struct row {
    const char* what;
    bytes in;
    std::string want;
  };
  // EF BF BD is U+FFFD, the replacement for a surrogate without its partner; the unit after it
  // must still be decoded. Strings with a 0 unit get an explicit length, since the literal alone
  // would stop there. Some expected strings are split in two because a hex escape would otherwise
  // swallow a following "A" or "c" as another digit.
  const row rows[] = {
      {"ascii", u16(u"a.txt"), "a.txt"},
      {"empty", {}, ""},
      {"ends at a 0 unit", u16(std::u16string(u"ab\0cd", 5)), "ab"},
      {"two and three bytes", u16(u"\u00e9\u20ac"), "\xC3\xA9\xE2\x82\xAC"},
      {"surrogate pair", u16(u"\U0001F600"), "\xF0\x9F\x98\x80"},
      {"lone high surrogate at the end", {0x00, 0xD8}, "\xEF\xBF\xBD"},
      {"high surrogate then letter", {0x00, 0xD8, 0x41, 0x00}, "\xEF\xBF\xBD" "A"},
      {"lone low surrogate", {0x00, 0xDC, 0x41, 0x00}, "\xEF\xBF\xBD" "A"},
      {"odd last byte dropped", {0x41, 0x00, 0x42}, "A"},
      {"ASCII, then not", u16(u"ab\u00e9c\u00e9"), "ab\xC3\xA9" "c\xC3\xA9"},
      {"ASCII up to a 0 unit after others", u16(std::u16string(u"\u00e9a\0b", 4)), "\xC3\xA9" "a"},
  };
  for (const row& c : rows) EXPECT_EQ(utf16Bytes(c.in), c.want) << c.what;
  // appendUtf16 must add to what the string already holds, which lets a path be built up piece by
  // piece.
  std::string out = "kept/";
  appendUtf16(u16(u"name"), out);
  EXPECT_EQ(out, "kept/name");
}

TEST(NtfsNames, RecordNamesInPlaceAndOnTheHeap) {
  // Lengths 15 and 16 stand on either side of the change in storage, and 765 is 255 units at three
  // UTF-8 bytes each, the longest name a record can yield.
  const std::string fifteen(15, 'a'), sixteen(16, 'b'), longest(765, 'c');
  // The explicit length keeps the zero byte, so copying or comparing that stopped at a terminator
  // would show up as a mismatch.
  const std::string withZero("a\0b", 3);
  for (const std::string& text : {std::string(), std::string("x"), fifteen, sixteen, longest, withZero}) {
    SCOPED_TRACE(text.size());
    recName n = text;
    EXPECT_EQ(n, text);
    EXPECT_EQ(n.size(), text.size());
    EXPECT_EQ(n.empty(), text.empty());
    recName copy = n;
    recName moved = std::move(n);
    EXPECT_EQ(copy, text);
    EXPECT_EQ(moved, text);
    EXPECT_TRUE(n.empty());  // NOLINT(bugprone-use-after-move): a moved-from name is empty
    // Every way of assigning, over names of either kind.
    for (const std::string& before : {std::string("short"), sixteen}) {
      // Starting from both a short and a 16-byte name makes the assignments cross between the
      // storage kinds in both directions, where an old buffer has to be released or a new one
      // obtained.
      recName a = before, b = before, c = before;
      a = copy;
      b = recName(text);
      c = text;
      EXPECT_EQ(a, text);
      EXPECT_EQ(b, text);
      EXPECT_EQ(c, text);
    }
    // Going through a reference makes source and target the same object. An assignment that
    // released its buffer before copying would lose the text here.
    recName& self = copy;
    copy = self;
    EXPECT_EQ(copy, text);
  }
}

// ---- parseRecord: header ---------------------------------------------------

TEST(NtfsParse, HeaderFields) {
  bool ok = false;
  // Flags 0x0003 combine the in-use bit 0x0001 with the directory bit 0x0002. The record's own
  // sequence 42 differs from the 9 in its base reference, so mixing up the two would fail.
  auto p = parse(makeRecord({fileName(u"x", ref(5, 5))}, 0x0003, ref(77, 9), 42), &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(p.used);
  EXPECT_TRUE(p.dir);
  EXPECT_EQ(p.seq, 42);
  EXPECT_EQ(p.base, 77u);  // sequence bits of the base reference dropped
}

TEST(NtfsParse, RejectedRecords) {
  struct row {
    const char* what;
    void (*spoil)(bytes&);
  };
  // Each row breaks one thing in an otherwise valid record, so the rejection can be put down to
  // that field. Offset 1022 is the end of the second stride, an array starting at 1023 has one
  // byte left for its three words, and 47 bytes is one short of the fixed header.
  const row rows[] = {
      {"no signature", [](bytes& r) { r[0] = 'B'; }},
      {"not in use", [](bytes& r) { put16(r, 22, 0x0002); }},
      {"stride end damaged", [](bytes& r) { put16(r, 1022, 0x7777); }},
      {"update sequence count 0", [](bytes& r) { put16(r, 6, 0); }},
      {"update sequence array past the end", [](bytes& r) { put16(r, 4, 1023); }},
      {"shorter than 48 bytes", [](bytes& r) { r.resize(47); }},
  };
  for (const row& c : rows) {
    bytes r = makeRecord({stdInfo(5, 6), fileName(u"x", ref(5, 5)), residentData(3)});
    c.spoil(r);
    parsedRec p;
    // The output is filled with leftovers first: a rejected record must clear them too, or a
    // caller that reuses the struct would see the previous file's names and size.
    p.names.push_back({1, 2, 3, "stale"});
    p.size = 99;
    EXPECT_FALSE(parseRecord(r, p)) << c.what;
    EXPECT_FALSE(p.used) << c.what;
    EXPECT_TRUE(p.names.empty()) << c.what;
    EXPECT_EQ(p.size, 0) << c.what;
  }
}

TEST(NtfsParse, ScratchRecordIsClearedBetweenRecords) {
  parsedRec p;
  bytes a = makeRecord({stdInfo(5, 6), fileName(u"x", ref(5, 5)), residentData(3), reparse(0xA000000C)}, 3, 9);
  ASSERT_TRUE(parseRecord(a, p));
  // A valid record with no attributes sets none of these fields itself, so anything that is not at
  // its default below must have leaked from the first record.
  bytes b = makeRecord({});
  ASSERT_TRUE(parseRecord(b, p));
  EXPECT_FALSE(p.dir);
  EXPECT_EQ(p.base, 0u);
  EXPECT_EQ(p.mtime, 0);
  EXPECT_EQ(p.attrs, 0u);
  EXPECT_TRUE(p.names.empty());
  EXPECT_FALSE(p.data);
  EXPECT_EQ(p.size, 0);
  EXPECT_EQ(p.alloc, 0);
  EXPECT_EQ(p.tag, 0u);
}

// ---- attributes --------------------------------------------------------------

TEST(NtfsParse, StandardInformationAndReparseTag) {
  auto p = parse(makeRecord({stdInfo(132000000000000000, 0x420), reparse(0xA000000C)}));
  EXPECT_EQ(p.mtime, 132000000000000000);
  EXPECT_EQ(p.attrs, 0x420u);
  EXPECT_EQ(p.tag, 0xA000000Cu);
  // A value shorter than 36 bytes is skipped; a later one overwrites.
  p = parse(makeRecord({stdInfo(7, 1, 35)}));
  // stdInfo wrote the time at bytes 8 to 15 even at this length, so a 0 here shows that a short
  // value is dropped as a whole and not field by field.
  EXPECT_EQ(p.mtime, 0);
  EXPECT_EQ(p.attrs, 0u);
  p = parse(makeRecord({stdInfo(7, 1), stdInfo(8, 2), reparse(1), reparse(2)}));
  EXPECT_EQ(p.mtime, 8);
  EXPECT_EQ(p.attrs, 2u);
  EXPECT_EQ(p.tag, 2u);
  // Three bytes cannot hold the 32-bit tag, so the attribute is passed over and the tag stays 0.
  bytes shortTag = resAttr(0xC0, {1, 2, 3});
  EXPECT_EQ(parse(makeRecord({shortTag})).tag, 0u);
}

TEST(NtfsParse, NamesAndNamespaces) {
  struct row {
    const char* what;
    std::vector<bytes> attrs;
    std::vector<mftName> want;
  };
  // Offset 16 of a resident attribute is its value length. The bytes of the name are still there,
  // but the stated length rules them out.
  bytes shortName = fileName(u"abc", ref(5, 1));
  put32(shortName, 16, 65);  // value one byte short of the fixed part
  bytes lenPast = fileName(u"abc", ref(5, 1));
  lenPast[24 + 64] = 4;  // says 4 units, holds 3
  // An expected name reads record number, parent number, parent sequence, text. The record number
  // is 0 because parsing does not know it; storeRecord fills it in. A parent that does not fit
  // must become noParent: cut to 32 bits, 0x100000005 would turn into 5, the root folder.
  // 0xFFFFFFFF maps to noParent as well, which leaves 0xFFFFFFFE as the largest usable number.
  const row rows[] = {
      {"Win32 and DOS: Win32 kept",
       {fileName(u"Long Name.txt", ref(30, 2), 1), fileName(u"LONGNA~1.TXT", ref(30, 2), 2)},
       {{0, 30, 2, "Long Name.txt"}}},
      {"Win32-and-DOS kept", {fileName(u"a.txt", ref(5, 5), 3)}, {{0, 5, 5, "a.txt"}}},
      {"POSIX kept", {fileName(u"A.txt", ref(5, 5), 0)}, {{0, 5, 5, "A.txt"}}},
      {"two links in order",
       {fileName(u"one", ref(40, 1)), fileName(u"two", ref(41, 7))},
       {{0, 40, 1, "one"}, {0, 41, 7, "two"}}},
      {"value shorter than 66 bytes", {shortName}, {}},
      {"name longer than the value", {lenPast}, {}},
      {"parent past 32 bits never holds", {fileName(u"x", ref(0x100000005, 1))}, {{0, noParent, 1, "x"}}},
      {"parent 2^32-1", {fileName(u"x", ref(0xFFFFFFFF, 1))}, {{0, noParent, 1, "x"}}},
      {"parent 2^32-2 kept", {fileName(u"x", ref(0xFFFFFFFE, 1))}, {{0, 0xFFFFFFFE, 1, "x"}}},
      {"empty name", {fileName(u"", ref(5, 1))}, {{0, 5, 1, ""}}},
      {"non-resident name ignored", {nrData(0, 0, 0, 0, 0, 72, u"", 0x30)}, {}},
  };
  for (const row& c : rows) {
    bool ok = false;
    auto p = parse(makeRecord(c.attrs), &ok);
    // Bad attributes cost only themselves: the record is still accepted, with whatever names could
    // be read.
    ASSERT_TRUE(ok) << c.what;
    EXPECT_EQ(p.names, c.want) << c.what;
  }
}

TEST(NtfsParse, DataSizes) {
  struct row {
    const char* what;
    std::vector<bytes> attrs;
    bool data;
    std::int64_t size, alloc, wof;
  };
  // Shortens the rows below and fixes the type at $DATA.
  const auto nr = [](std::int64_t vcn, std::int64_t alloc, std::int64_t real, std::int64_t comp = 0,
                     std::uint16_t flags = 0, std::size_t head = 72, std::u16string name = u"") {
    return nrData(vcn, alloc, real, comp, flags, head, std::move(name));
  };
  // Resident data counts as its length rounded up to 8, so 5 gives 8 and 17 gives 24. Compressed
  // or sparse streams report the field at offset 64 as allocated, but with a 64-byte header that
  // field does not exist and the plain allocation of 65536 stands. The WOF stream gives its
  // allocation to `wof` and leaves the size alone. An impossible size drops the whole attribute,
  // so `data` stays false.
  const row rows[] = {
      {"resident 5 bytes", {residentData(5)}, true, 5, 8, 0},
      {"resident 0 bytes", {residentData(0)}, true, 0, 0, 0},
      {"resident 16 bytes", {residentData(16)}, true, 16, 16, 0},
      {"non-resident", {nr(0, 8192, 5000)}, true, 5000, 8192, 0},
      {"compressed, 72-byte header", {nr(0, 65536, 60000, 4096, 0x0001)}, true, 60000, 4096, 0},
      {"sparse, 72-byte header", {nr(0, 65536, 60000, 0, 0x8000)}, true, 60000, 0, 0},
      {"compressed, 64-byte header", {nr(0, 65536, 60000, 4096, 0x0001, 64)}, true, 60000, 65536, 0},
      {"later extent ignored", {nr(1000, 8192, 5000)}, false, 0, 0, 0},
      {"WOF stream", {nr(0, 0, 0), nr(0, 12288, 30000, 0, 0, 72, u"WofCompressedData")}, true, 0, 0, 12288},
      {"WOF name in other case is an alternate stream",
       {nr(0, 4096, 10), nr(0, 12288, 30000, 0, 0, 72, u"wofcompresseddata")}, true, 10, 4096, 0},
      {"alternate stream ignored", {residentData(100, u"Zone.Identifier"), residentData(3)}, true, 3, 8, 0},
      {"only an alternate stream", {residentData(100, u"x")}, false, 0, 0, 0},
      {"later unnamed stream overwrites", {residentData(3), residentData(17)}, true, 17, 24, 0},
      {"negative size ignored", {nr(0, 4096, -1)}, false, 0, 0, 0},
      {"negative allocation ignored", {nr(0, -4096, 1)}, false, 0, 0, 0},
      {"absurd compressed size ignored", {nr(0, 4096, 1, INT64_MAX, 0x0001)}, false, 0, 0, 0},
      {"largest NTFS file kept", {nr(0, maxStreamBytes, maxStreamBytes)}, true, maxStreamBytes, maxStreamBytes, 0},
  };
  for (const row& c : rows) {
    bool ok = false;
    auto p = parse(makeRecord(c.attrs), &ok);
    ASSERT_TRUE(ok) << c.what;
    EXPECT_EQ(p.data, c.data) << c.what;
    EXPECT_EQ(p.size, c.size) << c.what;
    EXPECT_EQ(p.alloc, c.alloc) << c.what;
    EXPECT_EQ(p.wof, c.wof) << c.what;
  }
}

TEST(NtfsParse, DamagedDataAttributesAreSkipped) {
  struct row {
    const char* what;
    void (*spoil)(bytes&);  // applied to the attribute bytes
  };
  // The undamaged attribute is 32 bytes long with its 5-byte value at 24. The first row overstates
  // the value length at offset 16, the second the value offset at 20.
  const row rows[] = {
      {"resident value past the attribute", [](bytes& a) { put32(a, 16, 0x7FFFFFFF); }},
      {"resident value offset past", [](bytes& a) { put16(a, 20, 0xFFFF); }},
  };
  for (const row& c : rows) {
    bytes a = residentData(5);
    c.spoil(a);
    bool ok = false;
    auto p = parse(makeRecord({a}), &ok);
    ASSERT_TRUE(ok) << c.what;
    EXPECT_FALSE(p.data) << c.what;
  }
  // A "WofCompressedData" name that does not lie inside its attribute.
  for (auto spoil : {+[](bytes& a) { put16(a, 10, 0xFFF0); }, +[](bytes& a) { put16(a, 10, 60); },
                     +[](bytes& a) { a[9] = 200; }}) {
    // This attribute is 112 bytes long with its 34-byte name at 72. Offset 0xFFF0 is far outside,
    // offset 60 starts within the header and so reads size fields as text, and 200 units would
    // need 400 bytes.
    bytes w = nrData(0, 4096, 0, 0, 0, 72, u"WofCompressedData");
    // Checks the undamaged attribute first, so that the 0 after the damage cannot come from an
    // attribute that was never recognised.
    ASSERT_EQ(parse(makeRecord({w})).wof, 4096);
    spoil(w);
    EXPECT_EQ(parse(makeRecord({w})).wof, 0);
  }
  // A non-resident $DATA shorter than 64 bytes: attribute too short, skipped.
  bytes shortNr = nrData(0, 4096, 1, 0, 0, 64);
  // Both the length field and the buffer shrink to 56, so the walk still lands on the end marker.
  // 56 is a multiple of 8, which leaves the minimum size as the reason to skip it.
  put32(shortNr, 4, 56);
  shortNr.resize(56);
  EXPECT_FALSE(parse(makeRecord({shortNr})).data);
}

// ---- storeRecord and mergeParts ---------------------------------------------

struct NtfsStore : ::testing::Test {
  std::vector<mftRec> recs = std::vector<mftRec>(100);
  parsedRec scratch;
  std::vector<mftName> extra;
  std::vector<mftPart> parts;
  std::atomic<std::int64_t> files{0}, dirs{0}, liveBytes{0};
  liveCounters counters{files, dirs, liveBytes};
  void store(bytes rec, std::uint64_t index) { storeRecord(rec, index, recs, scratch, extra, parts, counters); }
};

TEST_F(NtfsStore, BaseRecordFillsItsElement) {
  store(makeRecord({stdInfo(1000, 0x20), fileName(u"one", ref(40, 1)), fileName(u"two", ref(41, 7)),
                    nrData(0, 8192, 5000),
                    nrData(0, 4096, 0, 0, 0, 72, u"WofCompressedData"),
                    reparse(0x80000017)},
                   1, 0, 9),
        60);
  // The first name and its parent go into the element itself. Further names go to `extra`, tagged
  // with record number 60. The WOF allocation is added to that of the unnamed stream, while the
  // size stays that of the unnamed stream.
  const mftRec& r = recs[60];
  EXPECT_TRUE(r.used);
  EXPECT_FALSE(r.dir);
  EXPECT_EQ(r.seq, 9);
  EXPECT_EQ(r.name, "one");
  EXPECT_EQ(r.parent, 40u);
  EXPECT_EQ(r.pseq, 1);
  EXPECT_EQ(r.mtime, 1000);
  EXPECT_EQ(r.attrs, 0x20u);
  EXPECT_EQ(r.tag, 0x80000017u);
  EXPECT_TRUE(r.data);
  EXPECT_EQ(r.size, 5000);
  EXPECT_EQ(r.alloc, 8192 + 4096);
  EXPECT_EQ(extra, (std::vector<mftName>{{60, 41, 7, "two"}}));
  EXPECT_TRUE(parts.empty());
  EXPECT_EQ(files.load(), 1);
  EXPECT_EQ(liveBytes.load(), 5000);
  EXPECT_EQ(dirs.load(), 0);

  // A base reference equal to the record's own number is a base record too.
  store(makeRecord({fileName(u"d", ref(5, 5))}, 3, ref(61, 1)), 61);
  // The base reference carries sequence 1 while the record has 3, so the match rests on the record
  // number alone.
  EXPECT_TRUE(recs[61].used);
  EXPECT_TRUE(recs[61].dir);
  EXPECT_EQ(dirs.load(), 1);
}

TEST_F(NtfsStore, RecordsThatLeaveNothingBehind) {
  bytes bad = makeRecord({fileName(u"x", ref(5, 5))});
  bad[0] = 0;
  store(bad, 10);
  store(makeRecord({fileName(u"x", ref(5, 5))}), 100);  // index past the array
  // The largest index catches a bounds check that adds to the index first: UINT64_MAX + 1 wraps to
  // 0 and would pass.
  store(makeRecord({fileName(u"x", ref(5, 5))}), UINT64_MAX);
  store(makeRecord({fileName(u"x", ref(5, 5))}, 1, 100), 11);  // base past the table
  // This is the largest number that a 48-bit reference can hold, well past 32 bits, so the base
  // must be checked against the table before it is narrowed.
  store(makeRecord({fileName(u"x", ref(5, 5))}, 1, ref(0xFFFFFFFFFFFF, 1)), 12);
  for (const mftRec& r : recs) EXPECT_FALSE(r.used);
  EXPECT_TRUE(extra.empty());
  EXPECT_TRUE(parts.empty());
  EXPECT_EQ(files.load() + dirs.load(), 0);
}

TEST_F(NtfsStore, ExtensionRecordBecomesAPartAndJoinsItsBase) {
  store(makeRecord({stdInfo(5, 6)}), 50);  // base without a name or $DATA
  store(makeRecord({fileName(u"only", ref(30, 2)), fileName(u"second", ref(31, 3)),
                    nrData(1000, 1, 1)},
                   1, ref(50, 1)),
        70);
  store(makeRecord({nrData(0, 65536, 60000),
                    nrData(0, 4096, 0, 0, 0, 72, u"WofCompressedData"),
                    reparse(0x9000101A)},
                   1, ref(50, 1)),
        71);
  store(makeRecord({fileName(u"lost", ref(30, 2))}, 1, ref(52, 1)), 72);  // base 52 not in use
  // The part for base 52 is kept at this stage. Storing cannot rule the base out, because its
  // record might still come later; mergeParts makes that decision once the table is filled.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].base, 50u);
  EXPECT_FALSE(parts[0].data);  // the VCN-1000 extent adds nothing
  EXPECT_FALSE(recs[70].used);
  EXPECT_EQ(files.load(), 1);  // only the base record counts

  // The base has no name, so the first name from its parts becomes its own and the second is
  // returned as an extra link under number 50. Data, WOF allocation and tag come from the other
  // part: 65536 + 4096 bytes allocated.
  auto names = mergeParts(recs, extra, parts);
  const mftRec& b = recs[50];
  EXPECT_EQ(b.name, "only");
  EXPECT_EQ(b.parent, 30u);
  EXPECT_EQ(b.pseq, 2);
  EXPECT_TRUE(b.data);
  EXPECT_EQ(b.size, 60000);
  EXPECT_EQ(b.alloc, 65536 + 4096);
  EXPECT_EQ(b.tag, 0x9000101Au);
  EXPECT_EQ(names, (std::vector<mftName>{{50, 31, 3, "second"}}));
  EXPECT_FALSE(recs[52].used);
}

// Links made through ntfs-3g: a system file whose data starts with the
// mark is a link when its data lies in the record, and a probe for the
// reader of the volume when it lies outside; anything else stays a file.
TEST_F(NtfsStore, LinksMadeThroughNtfs3g) {
  // The mark is eight bytes, seven letters and a 1. The target follows as UTF-16, which for ASCII
  // text means a zero after each letter.
  bytes link = {'I', 'n', 't', 'x', 'L', 'N', 'K', 1};
  for (char c : std::string("../docs/report.pdf")) link.push_back(static_cast<std::uint8_t>(c)), link.push_back(0);
  bytes bare(link.begin(), link.begin() + 8);  // the mark without a target
  bytes other = link;
  other[3] = 'X';
  attrSpec outside;  // 1208 bytes in one cluster at 0x40
  outside.nonResident = true;
  outside.alloc = 4096;
  outside.real = 8 + 2 * 600;
  bytes nr = makeAttr(outside);
  // A run list of one entry: 0x11 says one byte of length and one byte of cluster offset, then
  // length 1, cluster 0x40, and a 0 that ends the list.
  const bytes runs = {0x11, 0x01, 0x40, 0x00};
  constexpr std::size_t runOff = 72;  // after the 72-byte header of an unnamed attribute
  // makeAttr left no room for runs, so the attribute grows from 72 to 80 bytes. The length field
  // has to follow, or the runs would lie outside the attribute.
  nr.resize(runOff + 8, 0);
  put32(nr, 4, static_cast<std::uint32_t>(nr.size()));
  put16(nr, 32, static_cast<std::uint16_t>(runOff));
  std::copy(runs.begin(), runs.end(), nr.begin() + runOff);
  bytes nrLongest = nr, nrLarge = nr;  // the longest target ntfs-3g reads, and one byte more
  // Offset 48 is the real size. These two stand directly on either side of the limit: the first
  // must still yield a probe, the second must not.
  put64(nrLongest, 48, static_cast<std::uint64_t>(intxLinkMaxBytes));
  put64(nrLarge, 48, static_cast<std::uint64_t>(intxLinkMaxBytes + 1));

  // Attribute bits 0x24 include the system bit 0x04 and 0x20 does not; record flags 3 make a
  // folder. A probe holds the record number and the cluster where the data starts, here record 20
  // and 0x40.
  const struct {
    const char* what;
    std::vector<bytes> attrs;
    std::uint16_t flags;
    bool link;
    std::vector<linkProbe> probes;
  } cases[] = {
      {"resident link", {stdInfo(1, 0x24), fileName(u"l", ref(5, 5)), resAttr(0x80, link)}, 1, true, {}},
      {"no system attribute", {stdInfo(1, 0x20), fileName(u"l", ref(5, 5)), resAttr(0x80, link)}, 1, false, {}},
      {"a folder", {stdInfo(1, 0x24), fileName(u"l", ref(5, 5)), resAttr(0x80, link)}, 3, false, {}},
      {"other mark", {stdInfo(1, 0x24), fileName(u"l", ref(5, 5)), resAttr(0x80, other)}, 1, false, {}},
      {"mark only", {stdInfo(1, 0x24), fileName(u"l", ref(5, 5)), resAttr(0x80, bare)}, 1, false, {}},
      {"named stream", {stdInfo(1, 0x24), resAttr(0x80, link, u"s")}, 1, false, {}},
      {"data outside", {stdInfo(1, 0x24), fileName(u"l", ref(5, 5)), nr}, 1, false, {{20, 0x40}}},
      {"outside, no system attribute", {stdInfo(1, 0x20), nr}, 1, false, {}},
      {"outside, longest", {stdInfo(1, 0x24), nrLongest}, 1, false, {{20, 0x40}}},
      {"outside, too large", {stdInfo(1, 0x24), nrLarge}, 1, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh table and a fresh `out` for each case keep a link mark or a probe from one row from
    // satisfying the next.
    recs.assign(100, mftRec{});
    storeOut out;
    bytes rec = makeRecord(c.attrs, c.flags);
    // This form takes the table size as a separate argument and gathers names, parts and probes in
    // one storeOut.
    storeRecord(rec, 20, recs, recs.size(), scratch, out);
    ASSERT_TRUE(recs[20].used);
    EXPECT_EQ(recs[20].intxLink, c.link);
    EXPECT_EQ(out.probes, c.probes);
  }
}

// ntfs-3g keeps a long link's data in an extension record: the base takes
// the link mark, or a probe, from the part that brings its data.
TEST_F(NtfsStore, LinkDataInAnExtensionRecord) {
  bytes link = {'I', 'n', 't', 'x', 'L', 'N', 'K', 1, 'a', 0};
  attrSpec outside;
  outside.nonResident = true;
  outside.alloc = 4096;
  outside.real = 8 + 2 * 600;
  bytes nr = makeAttr(outside);
  // The run list starts at 72, the offset makeAttr already wrote, so only the length needs
  // patching. The zero that resize puts at byte 75 ends the list.
  nr.resize(80, 0);
  put32(nr, 4, 80);
  nr[72] = 0x11, nr[73] = 0x01, nr[74] = 0x40;  // one cluster at 0x40
  storeOut out;
  for (const auto& [index, attrs] : std::vector<std::pair<std::uint64_t, std::vector<bytes>>>{
           {30, {stdInfo(1, 0x24), fileName(u"long", ref(5, 5))}},
           {31, {resAttr(0x80, link)}},  // base 30
           {40, {stdInfo(1, 0x24), fileName(u"longer", ref(5, 5))}},
           {41, {nr}},  // base 40
           {50, {stdInfo(1, 0x20), fileName(u"plain", ref(5, 5))}},
           {51, {nr}}}) {  // base 50, not a system file
    // Numbers ending in 0 are base records; the others point to the number just before them, so 31
    // belongs to 30.
    bytes rec = makeRecord(attrs, 1, index % 10 ? ref(index - 1, 1) : 0);
    storeRecord(rec, index, recs, recs.size(), scratch, out);
  }
  // No probe can exist yet: the data sits in the extension records, while the system bit that
  // makes it a possible link sits in their bases.
  EXPECT_TRUE(out.probes.empty());
  std::vector<linkProbe> probes;
  mergeParts(recs, out.extra, out.parts, probes);
  EXPECT_TRUE(recs[30].intxLink);
  EXPECT_FALSE(recs[40].intxLink);
  EXPECT_FALSE(recs[50].intxLink);
  // The probe names base 40, not extension 41 that held the runs. Base 50 has the same data but no
  // system bit, so it gives none.
  EXPECT_EQ(probes, (std::vector<linkProbe>{{40, 0x40}}));
}

// While the record array grows, an extension record may come before its
// base has room: it is kept when its base lies inside the whole table.
TEST_F(NtfsStore, PartsKeptForBasesInsideTheTable) {
  // The array has room for 10 records while the table is said to have 100, so base 50 is beyond
  // the array but still valid. Base 100 is the first number outside the table.
  std::vector<mftRec> few(10);
  storeOut out;
  for (std::uint64_t base : {50, 100}) {  // inside the table of 100 records, and just past it
    bytes rec = makeRecord({fileName(u"ext", ref(30, 2))}, 1, ref(base, 1));
    storeRecord(rec, 3, few, 100, scratch, out);
  }
  ASSERT_EQ(out.parts.size(), 1u);
  EXPECT_EQ(out.parts[0].base, 50u);
}

TEST(NtfsMergeParts, BaseKeepsWhatItHas) {
  std::vector<mftRec> recs(4);
  recs[1].name = "own";
  recs[1].parent = recs[1].pseq = 5;
  recs[1].used = recs[1].data = true;
  recs[1].tag = 7;
  recs[1].size = 10;
  recs[1].alloc = 16;
  // The fields are base, names, whether data was found, size, allocation, WOF allocation and tag.
  // The last part adds INT64_MAX to an allocation that is already at least 16, so a plain sum
  // would overflow; the result must stop at INT64_MAX.
  std::vector<mftPart> parts = {
      {1, {{0, 6, 6, "more"}}, true, 99, 100, 8, 9},
      {2, {{0, 6, 6, "x"}}, true, 1, 1, 0, 0},  // base not in use
      {3000, {{0, 6, 6, "y"}}, false, 0, 0, 0, 0},  // base past the array
      {1, {}, false, 0, 0, INT64_MAX, 0},  // saturates, no overflow
  };
  // The existing extra names go in and come back at the front, followed by those from the parts.
  // As record 1 has a name of its own, "more" becomes a further link to it.
  auto names = mergeParts(recs, {{1, 2, 3, "kept"}}, parts);
  EXPECT_EQ(names, (std::vector<mftName>{{1, 2, 3, "kept"}, {1, 6, 6, "more"}}));
  EXPECT_EQ(recs[1].name, "own");
  EXPECT_EQ(recs[1].size, 10);
  EXPECT_EQ(recs[1].tag, 7u);
  EXPECT_EQ(recs[1].alloc, INT64_MAX);
  EXPECT_FALSE(recs[2].used);
  // A base that is not in use takes nothing, so the part offering the name "x" leaves the element
  // untouched.
  EXPECT_TRUE(recs[2].name.empty());
}

// ---- hostile records -----------------------------------------------------------

// Random damage to valid records, in exact-size buffers: parsing must never
// read outside them (the sanitizer build proves it) and whatever it accepts
// must keep its values in range.
TEST(NtfsParse, MutatedRecordsStayInBounds) {
  // The seed holds each kind of attribute the parser reads, so that random edits can reach all of
  // those paths.
  const bytes seedRec = makeRecord(
      {stdInfo(1000, 0x20), fileName(u"name.txt", ref(40, 1)), fileName(u"NAME~1.TXT", ref(40, 1), 2),
       nrData(0, 8192, 5000),
       nrData(0, 4096, 0, 0, 0, 72, u"WofCompressedData"), reparse(7)},
      1, 0, 3, 1024);
  // A fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(12345);
  parsedRec p;
  std::vector<mftRec> recs(64);
  std::vector<mftName> extra;
  std::vector<mftPart> parts;
  std::atomic<std::int64_t> f{0}, d{0}, b{0};
  liveCounters counters{f, d, b};
  for (int round = 0; round < 20000; ++round) {
    // Starting again from the intact record keeps the damage small. Edits that piled up over the
    // rounds would soon leave just records rejected at the header.
    bytes r = seedRec;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % r.size();
      switch (rng() % 4) {
        case 0: r[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: r[at] = 0xFF; break;
        case 2: r[at] = 0; break;
        // The new length lies between 0 and the present one, so a record can shrink but not grow.
        default: r.resize(rng() % (r.size() + 1)); break;  // truncation
      }
      // An empty buffer would make the next `rng() % r.size()` divide by zero.
      if (r.empty()) break;
    }
    // Either outcome is fine for a damaged record. Only an accepted one has values to check.
    if (parseRecord(r, p)) {
      EXPECT_GE(p.size, 0);
      EXPECT_LE(p.size, maxStreamBytes);
      EXPECT_GE(p.alloc, 0);
      EXPECT_GE(p.wof, 0);
      // The length byte allows 255 units and one unit gives at most three UTF-8 bytes. A surrogate
      // pair needs four bytes for its two units, which stays below that.
      for (const mftName& n : p.names) EXPECT_LE(n.name.size(), 255u * 3);
    }
    // Runs for rejected records as well. With 64 elements, indexes 64 to 79 also exercise the path
    // for a record past the array.
    storeRecord(r, rng() % 80, recs, p, extra, parts, counters);
  }
  extra = mergeParts(recs, std::move(extra), std::move(parts));
  // Many rounds leave parts for the same bases, so this also checks that the added allocations do
  // not wrap to a negative number.
  for (const mftRec& r : recs) EXPECT_GE(r.alloc, 0);
}

// ---- a real file table ----------------------------------------------------------

// The parsers against a table that mkntfs wrote and ntfscp filled, read from
// the image file as the volume code would: boot sector, record 0, its run
// list, then the whole table through the map. This checks the layout
// knowledge itself, which the hand-built records above cannot.
class NtfsImage : public ::testing::Test {
 protected:
  // Must be declared before `dir`, which is initialised from it.
  kstest::TempDir tmp;
  std::filesystem::path dir = tmp.root();
  std::filesystem::path image;

  void SetUp() override {
    if (std::system("command -v mkntfs >/dev/null 2>&1 && command -v ntfscp >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "mkntfs and ntfscp (ntfs-3g) are not installed";
    ASSERT_FALSE(dir.empty());
    image = dir / "t.img";
    {
      // The inner block closes both streams before ntfscp runs; otherwise the end of big.bin could
      // still be in a buffer and missing from the image.
      std::ofstream(dir / "hello.txt") << "hello";
      std::ofstream big(dir / "big.bin", std::ios::binary);
      // 100000 bytes cannot fit in a 1024-byte record, so this file is certain to be non-resident,
      // while the five bytes of hello.txt can stay in theirs.
      for (int i = 0; i < 100000; ++i) big.put(static_cast<char>(i * 7));
    }
    // resize_file needs an existing file, so an empty one is created first and then extended to 8
    // MiB.
    std::ofstream(image, std::ios::binary).close();
    std::filesystem::resize_file(image, 8 << 20);
    const std::string q = " >/dev/null 2>&1";
    const std::string img = "'" + image.string() + "'";
    // -F is needed because the image is a regular file and not a block device.
    ASSERT_EQ(std::system(("mkntfs -F -f -q -L t " + img + q).c_str()), 0);
    ASSERT_EQ(std::system(("ntfscp -f " + img + " '" + (dir / "hello.txt").string() + "' /hello.txt" + q).c_str()), 0);
    ASSERT_EQ(
        std::system(("ntfscp -f " + img + " '" + (dir / "big.bin").string() + "' '/big file.bin'" + q).c_str()), 0);
  }
  // A short read records a failure but does not stop the test: the bytes that were not read stay
  // zero in the returned buffer.
  bytes readImage(std::int64_t off, std::int64_t len) {
    std::ifstream f(image, std::ios::binary);
    bytes b(static_cast<std::size_t>(len));
    f.seekg(off);
    f.read(reinterpret_cast<char*>(b.data()), len);
    EXPECT_TRUE(f) << "read " << len << " at " << off;
    return b;
  }
  // Turns a byte range of a stream into pieces of the volume and joins them in order. A piece with
  // a negative volume offset is a hole and reads as zeros. If the range cannot be mapped, the
  // failure is recorded and the result is empty, which the caller's size check then catches.
  bytes readStream(const std::vector<mftRun>& runs, std::int64_t cluster, std::int64_t off, std::int64_t len) {
    auto pieces = streamPieces(runs, cluster, off, len);
    EXPECT_TRUE(pieces) << pieces.error().msg;
    bytes out;
    if (!pieces) return out;
    for (const streamPiece& p : *pieces) {
      bytes part = p.volOff < 0 ? bytes(static_cast<std::size_t>(p.len), 0) : readImage(p.volOff, p.len);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }
};

TEST_F(NtfsImage, TableReadThroughTheParsers) {
  const bytes boot = readImage(0, 512);
  ASSERT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), "NTFS    ");
  // Bytes per sector times sectors per cluster; 512 * 8 gives 4096, for example.
  const std::int64_t cluster = std::int64_t{le16(boot, 11)} * boot[13];
  const auto perRec = static_cast<std::int8_t>(boot[64]);
  // The byte is signed. A positive value counts clusters per record, a negative one is a power of
  // two: 0xF6 is -10, and 1 << 10 gives 1024. Read as unsigned it would mean 246 clusters.
  const std::int64_t recSize = perRec < 0 ? std::int64_t{1} << -perRec : perRec * cluster;
  const auto mftLcn = static_cast<std::int64_t>(le64(boot, 48));
  ASSERT_GT(cluster, 0);
  ASSERT_EQ(recSize, 1024);

  // Record 0 describes the file table itself, so its run list is the way to all other records.
  bytes rec0 = readImage(mftLcn * cluster, recSize);
  ASSERT_TRUE(fixup(rec0));
  parsedRec p0;
  ASSERT_TRUE(parseRecord(rec0, p0));
  ASSERT_TRUE(p0.data);
  auto dr = dataRuns(rec0);
  ASSERT_TRUE(dr) << dr.error().msg;
  // With no extents held in other records, the runs found here cover the whole table and can be
  // checked against its size.
  EXPECT_TRUE(dr->ext.empty());
  auto map = checkMap(dr->runs, cluster, p0.size);
  ASSERT_TRUE(map) << map.error().msg;

  // The in-use bitmap, resident or through its own runs.
  const auto sources = bitmapSources(rec0);
  ASSERT_FALSE(sources.empty());
  // The read is rounded up to whole clusters, so a bitmap of 40 bytes on 4096-byte clusters reads
  // 4096. The resize below cuts it back to its real size, so padding is not taken for bits.
  bytes bitmap = sources[0].isResident
                     ? sources[0].value
                     : readStream(sources[0].runs, cluster, 0, (sources[0].size + cluster - 1) / cluster * cluster);
  if (!sources[0].isResident) bitmap.resize(static_cast<std::size_t>(sources[0].size));

  const std::int64_t n = p0.size / recSize;
  bytes table = readStream(*map, cluster, 0, n * recSize);
  ASSERT_EQ(static_cast<std::int64_t>(table.size()), n * recSize);
  std::vector<mftRec> recs(static_cast<std::size_t>(n));
  parsedRec scratch;
  std::vector<mftName> extra;
  std::vector<mftPart> parts;
  std::atomic<std::int64_t> files{0}, dirs{0}, liveBytes{0};
  liveCounters counters{files, dirs, liveBytes};
  // The index passed in is the record's position in the table. Names, parts and the base check all
  // depend on it.
  for (std::int64_t i = 0; i < n; ++i)
    storeRecord(byteSpan(table.data() + i * recSize, static_cast<std::size_t>(recSize)), static_cast<std::uint64_t>(i),
                recs, scratch, extra, parts, counters);
  extra = mergeParts(recs, std::move(extra), std::move(parts));

  // Records 0, 5 and 6 have fixed roles in NTFS. The root folder is its own parent, so its parent
  // reference must carry its own sequence number.
  EXPECT_EQ(recs[0].name, "$MFT");
  EXPECT_EQ(recs[0].size, p0.size);
  EXPECT_EQ(recs[5].name, ".");
  EXPECT_TRUE(recs[5].dir);
  EXPECT_EQ(recs[5].parent, 5u);
  EXPECT_EQ(recs[5].pseq, recs[5].seq);
  EXPECT_EQ(recs[6].name, "$Bitmap");

  const mftRec* hello = nullptr;
  const mftRec* big = nullptr;
  // The first 16 records are set aside for the file system's own files. The pointers taken here
  // stay valid because `recs` is not resized again.
  for (std::size_t i = 16; i < recs.size(); ++i) {
    if (!recs[i].used) continue;
    if (recs[i].name == "hello.txt") hello = &recs[i];
    if (recs[i].name == "big file.bin") big = &recs[i];
  }
  ASSERT_NE(hello, nullptr);
  EXPECT_FALSE(hello->dir);
  EXPECT_EQ(hello->parent, 5u);
  EXPECT_EQ(hello->pseq, recs[5].seq);
  EXPECT_TRUE(hello->data);
  EXPECT_EQ(hello->size, 5);
  EXPECT_EQ(hello->alloc, 8);  // resident: rounded to 8 bytes
  // NTFS counts time in units of 100 ns from 1601, and this number is the start of 1970 on that
  // scale.
  EXPECT_GT(hello->mtime, 116444736000000000);  // after 1970
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->size, 100000);
  // With 4096-byte clusters, 100000 bytes need 25 of them, which makes 102400.
  EXPECT_EQ(big->alloc, (100000 + cluster - 1) / cluster * cluster);

  // Every record in use lies in the read plan, and the plan is no larger
  // than the table.
  const auto plan = readPlan(bitmap, n, 256, std::max<std::int64_t>(1, cluster / recSize));
  for (std::int64_t i = 0; i < n; ++i) {
    if (!recs[static_cast<std::size_t>(i)].used) continue;
    EXPECT_TRUE(bitmapInUse(bitmap, i)) << i;
    bool planned = false;
    // Spans are half-open: `end` is the first record no longer covered.
    for (const mftSpan& s : plan) planned = planned || (s.first <= i && i < s.end);
    EXPECT_TRUE(planned) << i;
  }
  // Extension records are neither counted nor marked as used, so the two totals must agree.
  EXPECT_EQ(dirs.load() + files.load(), std::count_if(recs.begin(), recs.end(), [](const mftRec& r) { return r.used; }));
}

}  // namespace
}  // namespace ks
