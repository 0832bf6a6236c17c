// File record parsing. The attribute rules take each value through the
// bounds-checked helpers of layout.h; a value too short for a field that a
// rule reads makes the rule skip that attribute, never read past it.
#include "ntfs/record.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "util/text.h"

namespace ks {

namespace {

// Saturating sum of two non-negative sizes: hostile records must not be
// able to wrap a total (signed overflow is undefined behaviour besides).
std::int64_t addSize(std::int64_t a, std::int64_t b) {
  std::int64_t s = 0;
  return __builtin_add_overflow(a, b, &s) ? std::numeric_limits<std::int64_t>::max() : s;
}

bool sane(std::int64_t v) { return v >= 0 && v <= maxStreamBytes; }

constexpr char16_t wofName[] = u"WofCompressedData";
constexpr std::size_t wofLen = 17;

// The UTF-16 name of an attribute equals "WofCompressedData" exactly
// (units compared one by one, so case and any trailing unit count).
bool isWof(byteView name) {
  if (name.size() != 2 * wofLen) return false;
  for (std::size_t i = 0; i < wofLen; ++i)
    if (le16(name, 2 * i) != static_cast<std::uint16_t>(wofName[i])) return false;
  return true;
}

void onStandardInfo(byteView a, parsedRec& out) {
  const auto v = resident(a);
  if (!v || v->size() < 36) return;
  out.mtime = static_cast<std::int64_t>(le64(*v, 8));
  out.attrs = le32(*v, 32);
}

void onFileName(byteView a, parsedRec& out) {
  const auto v = resident(a);
  if (!v || v->size() < 66) return;
  const std::size_t len = (*v)[64];
  const std::uint8_t space = (*v)[65];
  if (space == 2) return;  // DOS 8.3 alias: the long name is elsewhere
  if (v->size() < 66 + 2 * len) return;
  const std::uint64_t ref = le64(*v, 0);
  const std::uint64_t parentNum = ref & recNumberMask;
  mftName& nm = out.names.emplace_back();  // filled in place
  // Keeping only the low 32 bits of a larger number would point the name
  // at an unrelated folder; such a reference can never hold.
  nm.parent = parentNum >= noParent ? noParent : static_cast<std::uint32_t>(parentNum);
  nm.pseq = static_cast<std::uint16_t>(ref >> 48);
  appendUtf16(v->subspan(66, 2 * len), nm.name);
}

void onData(byteView a, parsedRec& out) {
  const std::size_t nameLen = attrNameLen(a);
  byteView name;
  if (nameLen != 0) {
    const std::size_t nameOff = le16(a, 10);
    if (a.size() < nameOff + 2 * nameLen) return;
    name = a.subspan(nameOff, 2 * nameLen);
  }
  const bool wof = nameLen != 0 && isWof(name);
  if (nameLen != 0 && !wof) return;  // an alternate data stream: not counted
  std::int64_t size = 0, alloc = 0;
  bool link = false;
  std::int64_t lcn = -1;
  // Only data of a link's size can be one (see intxLinkMark).
  auto linkSized = [](std::int64_t n) { return n > 8 && n <= intxLinkMaxBytes; };
  if (attrNonResident(a)) {
    if (a.size() < 64 || le64(a, 16) != 0) return;  // only the first extent counts
    alloc = static_cast<std::int64_t>(le64(a, 40));
    if ((le16(a, 12) & 0x8001) != 0 && a.size() >= 72) alloc = static_cast<std::int64_t>(le64(a, 64));
    size = static_cast<std::int64_t>(le64(a, 48));
    if (!sane(size) || !sane(alloc)) return;
    if (!wof && linkSized(size)) {
      const std::size_t runOff = le16(a, 32);
      if (runOff <= a.size())
        if (auto r = firstRun(a.subspan(runOff), 0); r && r->lcn >= 0) lcn = r->lcn;
    }
  } else {
    const auto v = resident(a);
    if (!v) return;
    size = static_cast<std::int64_t>(v->size());
    alloc = (size + 7) / 8 * 8;
    link = linkSized(size) && std::equal(std::begin(intxLinkMark), std::end(intxLinkMark), v->begin());
  }
  if (wof) {
    out.wof = alloc;
  } else {
    out.data = true;
    out.size = size;
    out.alloc = alloc;
    out.intxLink = link;
    out.dataLcn = lcn;
  }
}

void onReparse(byteView a, parsedRec& out) {
  const auto v = resident(a);
  if (!v || v->size() < 4) return;
  out.tag = le32(*v, 0);
}

}  // namespace

// A large table's array takes a page for every 64 records.
static_assert(sizeof(mftRec) == 64);

void recName::setOnHeap(std::string_view s) {
  if (s.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("name too long");
  char* p = new char[s.size()];
  std::memcpy(p, s.data(), s.size());
  const auto n = static_cast<std::uint32_t>(s.size());
  std::memcpy(b_, &p, sizeof p);
  std::memcpy(b_ + 8, &n, sizeof n);
  b_[kTag] = kOnHeap;
}

void recName::freeHeap() noexcept {
  char* p = nullptr;
  std::memcpy(&p, b_, sizeof p);
  delete[] p;
}

std::ostream& operator<<(std::ostream& os, const recName& n) { return os << n.view(); }

void appendUtf16(byteView b, std::string& out) {
  const std::size_t units = b.size() / 2;
  // Most names are plain ASCII: narrowed unit by unit into room made once,
  // up to the first unit that is not.
  const std::size_t at = out.size();
  out.resize(at + units);
  char* to = out.data() + at;
  std::size_t i = 0;
  for (; i < units; ++i) {
    const unsigned u = b[2 * i] | (unsigned{b[2 * i + 1]} << 8);
    if (u == 0 || u >= 0x80) break;
    to[i] = static_cast<char>(u);
  }
  out.resize(at + i);
  for (; i < units; ++i) {
    std::uint32_t u = le16(b, 2 * i);
    if (u == 0) break;
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      const std::uint32_t lo = i + 1 < units ? le16(b, 2 * (i + 1)) : 0;
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
      u = 0xFFFD;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    appendUtf8(out, u);
  }
}

std::string utf16Bytes(byteView b) {
  std::string s;
  appendUtf16(b, s);
  return s;
}

bool parseRecord(byteSpan rec, parsedRec& out) {
  out.used = out.dir = out.data = out.intxLink = false;
  out.dataLcn = -1;
  out.base = 0;
  out.seq = 0;
  out.attrs = out.tag = 0;
  out.mtime = out.size = out.alloc = out.wof = 0;
  out.names.clear();  // keeps the vector's storage for the next record

  if (rec.size() < recHeaderSize) return false;
  if (rec[0] != 'F' || rec[1] != 'I' || rec[2] != 'L' || rec[3] != 'E') return false;
  const std::uint16_t flags = le16(rec, 22);
  if ((flags & recInUse) == 0) return false;
  if (!fixup(rec)) return false;

  out.used = true;
  out.dir = (flags & recDirectory) != 0;
  out.seq = le16(rec, 16);
  out.base = le64(rec, 32) & recNumberMask;
  walkAttrs(rec, [&](std::uint32_t type, byteView a) {
    switch (type) {
      case attrStandardInfo: onStandardInfo(a, out); break;
      case attrFileName: onFileName(a, out); break;
      case attrData: onData(a, out); break;
      case attrReparsePoint: onReparse(a, out); break;
      default: break;
    }
  });
  return true;
}

void storeRecord(byteSpan rec, std::uint64_t index, std::span<mftRec> recs, std::uint64_t tableRecords,
                 parsedRec& scratch, storeOut& out) {
  if (index >= recs.size()) return;
  if (!parseRecord(rec, scratch)) return;
  if (scratch.base == 0 || scratch.base == index) {
    mftRec& r = recs[index];
    r.used = true;
    r.dir = scratch.dir;
    r.seq = scratch.seq;
    r.attrs = scratch.attrs;
    r.mtime = scratch.mtime;
    r.tag = scratch.tag;
    r.data = scratch.data;
    r.size = scratch.size;
    r.alloc = addSize(scratch.alloc, scratch.wof);
    // ntfs-3g shows a folder as a folder whatever it holds, and a file
    // without the system attribute as a file.
    const bool linkCandidate = !r.dir && (r.attrs & fileAttrSystem) != 0;
    r.intxLink = linkCandidate && scratch.intxLink;
    if (linkCandidate && !scratch.intxLink && scratch.dataLcn >= 0)
      out.probes.push_back({static_cast<std::uint32_t>(index), scratch.dataLcn});
    if (!scratch.names.empty()) {
      // The scratch record's names are dropped with the next record: the
      // first one goes into the array.
      mftName& first = scratch.names.front();
      r.name = first.name;
      r.parent = first.parent;
      r.pseq = first.pseq;
      for (std::size_t i = 1; i < scratch.names.size(); ++i) {
        out.extra.push_back(scratch.names[i]);
        out.extra.back().rec = static_cast<std::uint32_t>(index);  // index < recs.size() <= 2^32-1
      }
    }
    if (r.dir) {
      out.counted.dirs += 1;
      out.folders.push_back(static_cast<std::uint32_t>(index));  // index < recs.size() <= 2^32-1
    } else {
      out.counted.files += 1;
      out.counted.bytes = addSize(out.counted.bytes, r.size);
    }
    return;
  }
  // The record numbers of the builder are 32 bits wide.
  if (scratch.base >= std::min<std::uint64_t>(tableRecords, noParent)) return;
  out.parts.push_back({static_cast<std::uint32_t>(scratch.base), scratch.names, scratch.data, scratch.size,
                       scratch.alloc, scratch.wof, scratch.tag, scratch.intxLink, scratch.dataLcn});
}

void storeRecord(byteSpan rec, std::uint64_t index, std::span<mftRec> recs, parsedRec& scratch,
                 std::vector<mftName>& extra, std::vector<mftPart>& parts, liveCounters& counters) {
  storeOut out{std::move(extra), std::move(parts), {}, {}, {}};
  storeRecord(rec, index, recs, recs.size(), scratch, out);
  extra = std::move(out.extra);
  parts = std::move(out.parts);
  counters.take(out.counted);
}

std::vector<mftName> mergeParts(std::span<mftRec> recs, std::vector<mftName> extra, std::vector<mftPart> parts) {
  std::vector<linkProbe> probes;
  return mergeParts(recs, std::move(extra), std::move(parts), probes);
}

std::vector<mftName> mergeParts(std::span<mftRec> recs, std::vector<mftName> extra, std::vector<mftPart> parts,
                                std::vector<linkProbe>& probes) {
  for (mftPart& p : parts) {
    if (p.base >= recs.size()) continue;
    mftRec& b = recs[p.base];
    if (!b.used) continue;
    std::size_t from = 0;
    if (b.name.empty() && !p.names.empty()) {
      b.name = p.names.front().name;
      b.parent = p.names.front().parent;
      b.pseq = p.names.front().pseq;
      from = 1;
    }
    for (std::size_t i = from; i < p.names.size(); ++i) {
      p.names[i].rec = p.base;
      extra.push_back(std::move(p.names[i]));
    }
    if (p.data && !b.data) {
      b.data = true;
      b.size = p.size;
      b.alloc = addSize(b.alloc, p.alloc);
      // The same test as storeRecord's for data in the base record.
      if (!b.dir && (b.attrs & fileAttrSystem) != 0) {
        b.intxLink = p.intxLink;
        if (!p.intxLink && p.dataLcn >= 0) probes.push_back({p.base, p.dataLcn});
      }
    }
    b.alloc = addSize(b.alloc, p.wof);
    if (p.tag != 0 && b.tag == 0) b.tag = p.tag;
  }
  return extra;
}

}  // namespace ks
