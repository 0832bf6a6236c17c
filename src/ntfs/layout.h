// NTFS on-disk layout, pure: little-endian readers, the update-sequence
// fix-up of a file record, the attribute walk, resident values, run lists
// (mapping pairs), the checks that turn the MFT's runs into the file-table
// map, the read plan over the in-use bitmap, and the cut of a stream read
// into volume pieces. No OS call: everything works on byte buffers that the
// caller owns. Every read is bounds-checked against the buffer it is given;
// hostile bytes are skipped or rejected, never read past.
// Stateless functions; any thread, on buffers not shared while they run
// (fixup writes into its buffer).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "util/error.h"

namespace ks {

using byteView = std::span<const std::uint8_t>;
using byteSpan = std::span<std::uint8_t>;

// ---- record and attribute layout --------------------------------------

// Attribute types the reader looks at.
inline constexpr std::uint32_t attrStandardInfo = 0x10;
inline constexpr std::uint32_t attrAttributeList = 0x20;
inline constexpr std::uint32_t attrFileName = 0x30;
inline constexpr std::uint32_t attrData = 0x80;
inline constexpr std::uint32_t attrBitmap = 0xB0;
inline constexpr std::uint32_t attrReparsePoint = 0xC0;
inline constexpr std::uint32_t attrEnd = 0xFFFFFFFF;

// File record header flags (u16 at 22).
inline constexpr std::uint16_t recInUse = 0x0001;
inline constexpr std::uint16_t recDirectory = 0x0002;

// Bytes of file record header that the reader reads (up to the u32 at 44).
inline constexpr std::size_t recHeaderSize = 48;

// The low 48 bits of a file reference: the record number.
inline constexpr std::uint64_t recNumberMask = 0xFFFFFFFFFFFFULL;

// Unsigned little-endian integers of 2, 4 and 8 bytes at off. A field that
// does not lie wholly inside b reads as 0: callers check lengths first, this
// is the last guard against reading outside the buffer.
// Inline: the parser reads a few dozen fields of every record of the table.
namespace layout_detail {
// True when [off, off+len) lies inside a buffer of size size.
constexpr bool fits(std::size_t size, std::uint64_t off, std::uint64_t len) noexcept {
  return off <= size && len <= size - off;
}
template <class T>
inline T leAt(byteView b, std::size_t off) noexcept {
  if (!fits(b.size(), off, sizeof(T))) return 0;
  T v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, b.data() + off, sizeof(T));
  } else {
    for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | b[off + i]);
  }
  return v;
}
}  // namespace layout_detail
inline std::uint16_t le16(byteView b, std::size_t off) noexcept { return layout_detail::leAt<std::uint16_t>(b, off); }
inline std::uint32_t le32(byteView b, std::size_t off) noexcept { return layout_detail::leAt<std::uint32_t>(b, off); }
inline std::uint64_t le64(byteView b, std::size_t off) noexcept { return layout_detail::leAt<std::uint64_t>(b, off); }

// The update sequence check with a fixed 512-byte stride. Restores stride
// ends that hold the update sequence number; a stride end that already holds
// its saved value counts as restored. False (damaged) when the count is 0,
// the array runs past the record, the record is too short to hold the array
// fields, or a stride end holds neither value. May write into rec even when
// it reports damage (strides before the damaged one are restored).
bool fixup(byteSpan rec) noexcept;

// Calls cb(type, attribute bytes) for each attribute in record order, up to
// the end marker, the bytes in use, or the first malformed header (length
// below 16 or past the bytes in use). The callback never gets bytes past an
// attribute's own length. A record too short for its header yields nothing.
// Inline, with the callback, like the field readers: it runs for every
// record of the table.
template <class Callback>
inline void walkAttrs(byteView rec, Callback&& cb) {
  if (rec.size() < 28) return;  // header too short to hold the two fields
  const std::uint64_t used = std::min<std::uint64_t>(rec.size(), le32(rec, 24));
  std::uint64_t off = le16(rec, 20);
  while (off + 16 <= used) {
    const std::uint32_t type = le32(rec, off);
    if (type == attrEnd) return;
    const std::uint64_t len = le32(rec, off + 4);
    if (len < 16 || off + len > used) return;
    cb(type, rec.subspan(off, len));
    off += len;  // len >= 16: the walk always advances, so it ends
  }
}

// The value of a resident attribute; none when the attribute is shorter than
// 24 bytes or the value lies (partly) past the attribute's length.
inline std::optional<byteView> resident(byteView attr) noexcept {
  if (attr.size() < 24) return std::nullopt;
  const std::uint64_t len = le32(attr, 16);
  const std::uint64_t off = le16(attr, 20);
  if (!layout_detail::fits(attr.size(), off, len)) return std::nullopt;
  return attr.subspan(off, len);
}

// Common attribute header fields, bounds-checked like le16.
inline bool attrNonResident(byteView a) noexcept { return a.size() > 8 && a[8] != 0; }
inline std::uint8_t attrNameLen(byteView a) noexcept { return a.size() > 9 ? a[9] : 0; }

// ---- run lists --------------------------------------------------------

// One run of a stream: clusters [vcn, vcn+n) of the stream lie at lcn on the
// volume; lcn -1 is a sparse run that reads as zeros.
struct mftRun {
  std::int64_t vcn = 0;
  std::int64_t lcn = 0;
  std::int64_t n = 0;
  friend bool operator==(const mftRun&, const mftRun&) = default;
};

// 1 to 8 bytes as a little-endian unsigned number / signed number
// sign-extended from its top bit. More than 8 bytes: only the first 8 count.
// No bytes: 0.
std::uint64_t leUint(byteView b) noexcept;
std::int64_t leInt(byteView b) noexcept;

// Decodes a run list (mapping pairs) starting at the given first VCN.
// "bad run list" for a header with a length field size of 0 or above 8 or an
// offset field size above 8, a pair that runs past the bytes, and values no
// volume holds: a run length of 0 or not a positive int64, a cluster
// position below 0, or a VCN or position that overflows int64.
Expected<std::vector<mftRun>> decodeRuns(byteView bytes, std::int64_t vcn);

// The first run of a run list, checked as decodeRuns checks it, without
// decoding the rest; none for an empty list or a bad first pair.
std::optional<mftRun> firstRun(byteView bytes, std::int64_t vcn) noexcept;

// Runs of a record's unnamed $DATA and the record numbers of the extension
// records that its resident $ATTRIBUTE_LIST names for $DATA (sorted, unique,
// the record's own number left out).
struct dataRunsOut {
  std::vector<mftRun> runs;
  std::vector<std::uint64_t> ext;
};
// Errors: "MFT attribute list not supported", "MFT data is not where
// expected", "bad run list". The first error recorded wins.
Expected<dataRunsOut> dataRuns(byteView rec);

// One candidate source of the MFT's in-use bitmap, from an unnamed $BITMAP
// attribute of record 0, in record order. Resident: `value` is the bitmap
// (possibly empty). Non-resident: the first extent (VCN 0), its decoded runs
// and its real size, already checked to lie in 1..2^30 bytes; the volume
// reads ceil(size/cluster)*cluster bytes through `runs` and keeps the first
// `size`. The volume takes the first candidate that yields a bitmap.
struct bitmapSource {
  bool isResident = false;
  std::vector<std::uint8_t> value;
  std::vector<mftRun> runs;
  std::int64_t size = 0;
};
std::vector<bitmapSource> bitmapSources(byteView rec0);

// ---- the file-table map -----------------------------------------------

// Sorts the MFT's runs by vcn and checks them: contiguous from VCN 0 ("gap in
// the MFT map") and covering at least `valid` bytes ("MFT map shorter than
// the MFT"). cluster must be positive. Returns the sorted map.
Expected<std::vector<mftRun>> checkMap(std::vector<mftRun> runs, std::int64_t cluster,
                                       std::int64_t valid);

// The number of records the MFT claims (valid / recSize), checked against
// the volume that holds it, before anything is sized by the claim: the
// table cannot hold more records than the volume has room for (volumeBytes
// / recSize), no run of its map may be longer than the volume's clusters
// (volumeBytes / cluster), and every run on the disk must end inside them.
// Errors begin "the file table is damaged: " and say which claim fails;
// cluster and recSize must be positive.
Expected<std::int64_t> tableRecords(std::span<const mftRun> map, std::int64_t cluster, std::int64_t recSize,
                                    std::int64_t valid, std::int64_t volumeBytes);

// Index of the run of a sorted, contiguous map that holds cluster c, or none.
std::optional<std::size_t> findRun(std::span<const mftRun> runs, std::int64_t c) noexcept;

// One piece of a stream read: len bytes at volume offset volOff, or zeros
// when volOff is -1 (a sparse run).
struct streamPiece {
  std::int64_t volOff = 0;
  std::int64_t len = 0;
  friend bool operator==(const streamPiece&, const streamPiece&) = default;
};
// Cuts a read of len bytes at stream offset off into volume pieces.
// "read past the MFT map" when the range reaches beyond the last run (or an
// offset overflows int64); off and len must not be negative.
Expected<std::vector<streamPiece>> streamPieces(std::span<const mftRun> runs, std::int64_t cluster,
                                                std::int64_t off, std::int64_t len);

// ---- the read plan ----------------------------------------------------

// One range of records to read: [first, end).
struct mftSpan {
  std::int64_t first = 0;
  std::int64_t end = 0;
  friend bool operator==(const mftSpan&, const mftSpan&) = default;
};

// Record r is in use when bit r%8 of byte r/8 is set; records past the end
// of the bitmap are free.
bool bitmapInUse(byteView bitmap, std::int64_t r) noexcept;

// The spans of records to read: with no bitmap, [0, n); else spans around
// the in-use records that bridge gaps of fewer than `gap` free records and
// are widened to whole clusters of `per` records (values below 1 count as 1).
std::vector<mftSpan> readPlan(const std::optional<std::vector<std::uint8_t>>& bitmap, std::int64_t n,
                              std::int64_t gap, std::int64_t per);

// The read requests of a plan: each span below `n` records cut into blocks
// of at most `blockBytes` / recSize records (at least one record), in plan
// order, as record ranges. Blocks start at the span's first record and then
// every whole block from there, so a span that starts on a cluster boundary
// gives blocks that all start on one when blockBytes is a multiple of the
// cluster (and so of the sector), and every block but a span's last holds
// exactly blockBytes. Blocks never overlap and never reach past n; empty or
// reversed spans, negative starts and spans past n are cut or dropped.
std::vector<mftSpan> readBlocks(std::span<const mftSpan> plan, std::int64_t n, std::int64_t recSize,
                                std::int64_t blockBytes);

}  // namespace ks
