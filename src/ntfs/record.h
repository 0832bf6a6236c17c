// Parsing of one NTFS file record into what the tree builder needs, and the
// filing of parsed records: base records into the table-wide record array,
// extension records into a part list that mergeParts joins to their base
// records once all records are read. Pure: no OS call, bytes in, values out.
// Threads: parseRecord/storeRecord run in several parser workers at once;
// each worker owns its scratch parsedRec, extra-name list and part list, and
// writes only the record-array elements of the records it was handed (every
// record number belongs to one chunk, so to one worker). The live counters
// are atomics. mergeParts runs on one thread after the workers have ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ntfs/layout.h"

namespace ks {

// File attribute bits that the builder tests.
inline constexpr std::uint32_t fileAttrSystem = 0x00000004;
inline constexpr std::uint32_t fileAttrReparsePoint = 0x00000400;
inline constexpr std::uint32_t fileAttrOffline = 0x00001000;
inline constexpr std::uint32_t fileAttrRecallOnDataAccess = 0x00400000;

// The parent number given to a name whose parent reference does not fit the
// 32 bits of `parent` (a record number of 2^32-1 or more). No table holds
// that record (at most 2^32-1 records), so the reference never holds.
inline constexpr std::uint32_t noParent = 0xFFFFFFFF;

// The largest stream size or allocation taken from a record: 2^53 bytes, the
// most that NTFS can hold in one file (2^32 clusters of 2 MiB). A $DATA
// extent with a negative or larger value is damaged and ignored, so that the
// builder's sums cannot be driven negative or overflowed by one record.
inline constexpr std::int64_t maxStreamBytes = std::int64_t{1} << 53;

// A symbolic link made through ntfs-3g is an ordinary file with the system
// attribute whose unnamed data is these 8 bytes followed by the target in
// UTF-16; ntfs-3g shows such a file as a link when its data is longer than
// the mark and at most the mark plus 4096 UTF-16 units long.
inline constexpr std::uint8_t intxLinkMark[8] = {'I', 'n', 't', 'x', 'L', 'N', 'K', 1};
inline constexpr std::int64_t intxLinkMaxBytes = 8 + 2 * 4096;

// One name of a file or folder.
struct mftName {
  std::uint32_t rec = 0;     // record that bears the name (0 inside a parsedRec)
  std::uint32_t parent = 0;  // record number of the parent folder
  std::uint16_t pseq = 0;    // sequence number the parent reference expects
  std::string name;          // UTF-8
  friend bool operator==(const mftName&, const mftName&) = default;
};

// The result of parsing one record. A worker reuses one for every record.
struct parsedRec {
  bool used = false;        // in use and intact
  bool dir = false;         // a folder
  std::uint64_t base = 0;   // base record number (0 in a base record)
  std::uint16_t seq = 0;    // the record's sequence number
  std::uint32_t attrs = 0;  // file attributes ($STANDARD_INFORMATION)
  std::int64_t mtime = 0;   // 100 ns units since 1601-01-01 UTC; 0 if absent
  std::vector<mftName> names;  // in attribute order; DOS-only names left out
  bool data = false;        // an unnamed $DATA stream was found
  std::int64_t size = 0;    // its logical size
  std::int64_t alloc = 0;   // its allocation
  std::int64_t wof = 0;     // allocation of "WofCompressedData"
  std::uint32_t tag = 0;    // reparse tag; 0 if none
  bool intxLink = false;    // resident data of a link's size that starts with intxLinkMark
  std::int64_t dataLcn = -1;  // data of a link's size outside the record: its first cluster
};

// The primary name of a record in the record array, in 16 bytes where a
// std::string takes 32: up to 15 bytes in place, a longer name on the heap.
// The array of a large table, written page by page, then takes a fifth fewer
// pages. Holds bytes, UTF-8 for names that came from a record.
class recName {
 public:
  recName() noexcept = default;
  // NOLINTBEGIN(google-explicit-constructor): a name is its text
  recName(std::string_view s) { set(s); }
  recName(const std::string& s) { set(s); }
  recName(const char* s) { set(s); }
  // NOLINTEND(google-explicit-constructor)
  recName(const recName& o) { set(o.view()); }
  recName(recName&& o) noexcept { take(o); }
  recName& operator=(const recName& o) {
    if (this != &o) *this = o.view();
    return *this;
  }
  recName& operator=(recName&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  recName& operator=(std::string_view s) {
    release();
    set(s);
    return *this;
  }
  recName& operator=(const std::string& s) { return *this = std::string_view(s); }
  recName& operator=(const char* s) { return *this = std::string_view(s); }
  ~recName() { release(); }

  std::string_view view() const noexcept {
    if (b_[kTag] != kOnHeap) return {reinterpret_cast<const char*>(b_), b_[kTag]};
    const char* p = nullptr;
    std::uint32_t n = 0;
    std::memcpy(&p, b_, sizeof p);
    std::memcpy(&n, b_ + 8, sizeof n);
    return {p, n};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
  bool empty() const noexcept { return b_[kTag] == 0; }
  std::size_t size() const noexcept { return view().size(); }
  friend bool operator==(const recName& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  static constexpr std::size_t kInPlace = 15;  // bytes [0, 15); byte 15 holds the length
  static constexpr std::size_t kTag = 15;
  static constexpr unsigned char kOnHeap = 0xFF;  // bytes [0, 8) a pointer, [8, 12) the length
  // On an empty name.
  void set(std::string_view s) {
    if (s.size() > kInPlace) return setOnHeap(s);
    std::memcpy(b_, s.data(), s.size());
    b_[kTag] = static_cast<unsigned char>(s.size());
  }
  void setOnHeap(std::string_view s);
  void take(recName& o) noexcept {
    std::memcpy(b_, o.b_, sizeof b_);
    o.b_[kTag] = 0;
  }
  void release() noexcept {
    if (b_[kTag] == kOnHeap) freeHeap();
    b_[kTag] = 0;
  }
  void freeHeap() noexcept;
  alignas(8) unsigned char b_[16] = {};
};
std::ostream& operator<<(std::ostream& os, const recName& n);

// One element of the record array (one per record of the table, indexed by
// record number, all starting zeroed = not in use). 64 bytes.
struct mftRec {
  recName name;              // primary name; empty if none
  std::uint32_t parent = 0;  // parent folder of the primary name
  std::uint16_t pseq = 0;    // expected sequence number of that parent
  std::uint16_t seq = 0;     // the record's own sequence number
  std::uint32_t attrs = 0;   // file attributes
  std::uint32_t tag = 0;     // reparse tag
  bool used = false;         // an intact base record in use
  bool dir = false;          // a folder
  bool data = false;         // size known from an unnamed $DATA stream
  bool intxLink = false;     // a symbolic link made through ntfs-3g (a file)
  std::int64_t mtime = 0;    // 100 ns units since 1601
  std::int64_t size = 0;     // logical size
  std::int64_t alloc = 0;    // allocated size, WOF stream included
};

// What an extension record contributes to its base record.
struct mftPart {
  std::uint32_t base = 0;
  std::vector<mftName> names;
  bool data = false;
  std::int64_t size = 0;
  std::int64_t alloc = 0;
  std::int64_t wof = 0;
  std::uint32_t tag = 0;
  bool intxLink = false;      // its data is a link's (see parsedRec)
  std::int64_t dataLcn = -1;  // data of a link's size outside the record: its first cluster
};

// A small system file whose data lies outside its record: whether it is a
// link made through ntfs-3g shows only in the first bytes of cluster `lcn`,
// which the reader of the volume checks once the table is read.
struct linkProbe {
  std::uint32_t rec = 0;
  std::int64_t lcn = 0;
  friend bool operator==(const linkProbe&, const linkProbe&) = default;
};

// The base records a parser worker has filed since it last passed them on
// to the live counters: folders, files and the files' sizes. Plain numbers:
// an atomic addition for every record cost more than parsing it.
struct liveCounts {
  std::int64_t files = 0;
  std::int64_t dirs = 0;
  std::int64_t bytes = 0;
};

// What a parser worker gathers besides the record array.
struct storeOut {
  std::vector<mftName> extra;
  std::vector<mftPart> parts;
  std::vector<linkProbe> probes;
  std::vector<std::uint32_t> folders;  // the folders' base records filed, in the order filed
  liveCounts counted;
};

// The scanner's live counters, which the parser workers raise while reading.
struct liveCounters {
  std::atomic<std::int64_t>& files;
  std::atomic<std::int64_t>& dirs;
  std::atomic<std::int64_t>& bytes;
  // Adds what a worker counted and clears it for the worker's next records.
  void take(liveCounts& c) {
    files.fetch_add(std::exchange(c.files, 0), std::memory_order_relaxed);
    dirs.fetch_add(std::exchange(c.dirs, 0), std::memory_order_relaxed);
    bytes.fetch_add(std::exchange(c.bytes, 0), std::memory_order_relaxed);
  }
};

// UTF-16LE bytes (an odd last byte is dropped) to UTF-8; ends at the first
// 0 unit; unpaired surrogates become U+FFFD. appendUtf16 writes straight
// into out without a temporary.
std::string utf16Bytes(byteView b);
void appendUtf16(byteView b, std::string& out);

// Parses one record (fixed up in place) into out, reusing out's name
// storage. True if the record is at least 48 bytes, signed "FILE", in use
// and passes fixup; false leaves out cleared (used == false).
bool parseRecord(byteSpan rec, parsedRec& out);

// Parses record `index` (its position in the table) and files it: a base
// record fills recs[index] (first name primary, further names to out.extra
// with rec = index) and is counted in out.counted; a small system file that can
// only be told from a link by its data outside the record adds a probe; an
// extension record whose base lies below `tableRecords` (the table's record
// count, which may be more than the array holds yet) becomes a part.
// Rejected records, indexes past the array and bases past the table leave
// nothing behind. A system file (not a folder) whose resident data is a
// link's is marked intxLink.
void storeRecord(byteSpan rec, std::uint64_t index, std::span<mftRec> recs, std::uint64_t tableRecords,
                 parsedRec& scratch, storeOut& out);
// The same for a table of exactly recs.size() records, without probes,
// raising the counters.
void storeRecord(byteSpan rec, std::uint64_t index, std::span<mftRec> recs, parsedRec& scratch,
                 std::vector<mftName>& extra, std::vector<mftPart>& parts, liveCounters& counters);

// Joins the parts to their base records (in the order given) and returns
// the extra-name list extended by the parts' remaining names. A base record
// that is a system file (not a folder) and takes its data from a part is
// marked intxLink when that data is a link's, and gets a probe when the
// data lies outside the record (ntfs-3g keeps a long link's data in an
// extension record).
std::vector<mftName> mergeParts(std::span<mftRec> recs, std::vector<mftName> extra, std::vector<mftPart> parts,
                                std::vector<linkProbe>& probes);
// The same without probes.
std::vector<mftName> mergeParts(std::span<mftRec> recs, std::vector<mftName> extra,
                                std::vector<mftPart> parts);

}  // namespace ks
