// NTFS layout helpers. Every offset that comes from disk is compared with
// the length of the buffer it indexes before it is used, in 64-bit (or
// checked) arithmetic so that no sum of hostile fields can wrap around.
#include "ntfs/layout.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

namespace ks {

namespace {

using layout_detail::fits;

std::uint64_t leN(byteView b, std::size_t off, std::size_t n) noexcept {
  if (!fits(b.size(), off, n)) return 0;
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | b[off + i];
  return v;
}

}  // namespace

bool fixup(byteSpan rec) noexcept {
  // The two header fields must themselves be readable.
  if (rec.size() < 8) return false;
  const std::uint64_t off = le16(rec, 4);
  const std::uint64_t count = le16(rec, 6);
  if (count == 0 || !fits(rec.size(), off, 2 * count)) return false;
  const std::uint16_t usn = le16(rec, off);
  // The stride is 512 bytes whatever the sector size: Windows hands out
  // records with a 512-byte update sequence stride on every sector size.
  for (std::uint64_t i = 1; i < count && i * 512 <= rec.size(); ++i) {
    const std::size_t end = i * 512 - 2;
    const std::uint16_t v = le16(rec, end);
    const std::uint16_t saved = le16(rec, off + 2 * i);
    if (v == usn) {
      rec[end] = static_cast<std::uint8_t>(saved & 0xFF);
      rec[end + 1] = static_cast<std::uint8_t>(saved >> 8);
    } else if (v != saved) {
      return false;
    }
  }
  return true;
}

std::uint64_t leUint(byteView b) noexcept {
  const std::size_t n = std::min<std::size_t>(b.size(), 8);
  return leN(b, 0, n);
}

std::int64_t leInt(byteView b) noexcept {
  const std::size_t n = std::min<std::size_t>(b.size(), 8);
  if (n == 0) return 0;
  std::uint64_t v = leN(b, 0, n);
  if (n < 8 && (b[n - 1] & 0x80) != 0) v |= ~std::uint64_t{0} << (8 * n);  // sign-extend
  return static_cast<std::int64_t>(v);
}

namespace {

// One pair of a run list at bytes[i]: its run (from the running position
// `p` and VCN `vcn`, which it advances) and its length in bytes; 0 for the
// end mark, -1 for a pair that decodeRuns rejects.
std::ptrdiff_t decodePair(byteView bytes, std::size_t i, std::int64_t& p, std::int64_t& vcn, mftRun& out) noexcept {
  const std::uint8_t h = bytes[i];
  if (h == 0) return 0;
  const std::size_t L = h & 0x0F, O = h >> 4;
  if (L == 0 || L > 8 || O > 8) return -1;
  if (bytes.size() - i < 1 + L + O) return -1;
  const std::uint64_t len = leUint(bytes.subspan(i + 1, L));
  // A length of 0, or one that is negative as an int64, describes no
  // cluster on any volume; taking it would break the map's arithmetic.
  if (len == 0 || len > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return -1;
  const auto n = static_cast<std::int64_t>(len);
  std::int64_t lcn = -1;
  if (O > 0) {
    if (__builtin_add_overflow(p, leInt(bytes.subspan(i + 1 + L, O)), &p)) return -1;
    // A real run cannot start before cluster 0; -1 would also pass for sparse.
    if (p < 0) return -1;
    lcn = p;
  }
  out = {vcn, lcn, n};
  if (__builtin_add_overflow(vcn, n, &vcn)) return -1;
  return static_cast<std::ptrdiff_t>(1 + L + O);
}

}  // namespace

Expected<std::vector<mftRun>> decodeRuns(byteView bytes, std::int64_t vcn) {
  std::vector<mftRun> runs;
  std::int64_t p = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    mftRun r;
    const std::ptrdiff_t used = decodePair(bytes, i, p, vcn, r);
    if (used == 0) break;
    if (used < 0) return fail("bad run list");
    runs.push_back(r);
    i += static_cast<std::size_t>(used);
  }
  return runs;
}

std::optional<mftRun> firstRun(byteView bytes, std::int64_t vcn) noexcept {
  if (bytes.empty()) return std::nullopt;
  std::int64_t p = 0;
  mftRun r;
  if (decodePair(bytes, 0, p, vcn, r) <= 0) return std::nullopt;
  return r;
}

Expected<dataRunsOut> dataRuns(byteView rec) {
  dataRunsOut out;
  std::optional<Error> err;
  const std::uint64_t own = le32(rec, 44);
  walkAttrs(rec, [&](std::uint32_t type, byteView a) {
    if (err || attrNameLen(a) != 0) return;
    if (type == attrAttributeList) {
      if (attrNonResident(a)) {
        err = Error("MFT attribute list not supported");
        return;
      }
      const auto v = resident(a);
      if (!v) return;
      byteView rest = *v;
      while (rest.size() >= 26) {
        const std::size_t len = le16(rest, 4);
        if (len < 26 || len > rest.size()) break;
        if (le32(rest, 0) == attrData && rest[6] == 0) {
          const std::uint64_t num = le64(rest, 16) & recNumberMask;
          if (num != own) out.ext.push_back(num);
        }
        rest = rest.subspan(len);
      }
    } else if (type == attrData) {
      if (!attrNonResident(a) || a.size() < 64) {
        err = Error("MFT data is not where expected");
        return;
      }
      const std::size_t runOff = le16(a, 32);
      // A run list offset past the attribute leaves an empty list.
      const byteView list = runOff <= a.size() ? a.subspan(runOff) : byteView{};
      auto runs = decodeRuns(list, static_cast<std::int64_t>(le64(a, 16)));
      if (!runs) {
        err = runs.error();
        return;
      }
      out.runs.insert(out.runs.end(), runs->begin(), runs->end());
    }
  });
  if (err) return fail(*err);
  std::ranges::sort(out.ext);
  out.ext.erase(std::unique(out.ext.begin(), out.ext.end()), out.ext.end());
  return out;
}

std::vector<bitmapSource> bitmapSources(byteView rec0) {
  std::vector<bitmapSource> out;
  walkAttrs(rec0, [&](std::uint32_t type, byteView a) {
    if (type != attrBitmap || attrNameLen(a) != 0) return;
    if (!attrNonResident(a)) {
      if (auto v = resident(a)) out.push_back({true, {v->begin(), v->end()}, {}, 0});
      return;
    }
    if (a.size() < 64 || le64(a, 16) != 0) return;
    const std::size_t runOff = le16(a, 32);
    const byteView list = runOff <= a.size() ? a.subspan(runOff) : byteView{};
    auto runs = decodeRuns(list, 0);
    if (!runs) return;
    const auto size = static_cast<std::int64_t>(le64(a, 48));
    if (size < 1 || size > (std::int64_t{1} << 30)) return;
    out.push_back({false, {}, std::move(*runs), size});
  });
  return out;
}

Expected<std::vector<mftRun>> checkMap(std::vector<mftRun> runs, std::int64_t cluster, std::int64_t valid) {
  std::ranges::sort(runs, {}, &mftRun::vcn);
  std::int64_t expect = 0;
  for (const mftRun& r : runs) {
    if (r.vcn != expect || r.n <= 0) return fail("gap in the MFT map");
    if (__builtin_add_overflow(expect, r.n, &expect)) return fail("gap in the MFT map");
  }
  std::int64_t covered = 0;
  // A product too large for int64 covers any valid length there can be.
  if (cluster > 0 && !__builtin_mul_overflow(expect, cluster, &covered) && covered < valid)
    return fail("MFT map shorter than the MFT");
  return runs;
}

Expected<std::int64_t> tableRecords(std::span<const mftRun> map, std::int64_t cluster, std::int64_t recSize,
                                    std::int64_t valid, std::int64_t volumeBytes) {
  const std::string damaged = "the file table is damaged: ";
  if (cluster <= 0 || recSize <= 0) return fail(damaged + "unexpected cluster or record size");
  if (valid < 0) return fail(damaged + "it claims a negative length");
  const std::int64_t room = std::max<std::int64_t>(volumeBytes, 0) / recSize;
  const std::int64_t clusters = std::max<std::int64_t>(volumeBytes, 0) / cluster;
  const std::int64_t records = valid / recSize;
  if (records > room)
    return fail(damaged + "it claims " + std::to_string(records) + " records, but the volume has room for " +
                std::to_string(room));
  for (const mftRun& r : map) {
    // Sparse runs hold no clusters, but the table's map still cannot
    // describe more of it than the volume could ever hold.
    if (r.n > clusters)
      return fail(damaged + "a run of " + std::to_string(r.n) + " clusters is longer than the volume (" +
                  std::to_string(clusters) + " clusters)");
    if (r.lcn >= 0 && (r.lcn >= clusters || r.n > clusters - r.lcn))
      return fail(damaged + "its map reaches past the end of the volume (cluster " + std::to_string(r.lcn) +
                  " + " + std::to_string(r.n) + " of " + std::to_string(clusters) + ")");
  }
  return records;
}

std::optional<std::size_t> findRun(std::span<const mftRun> runs, std::int64_t c) noexcept {
  // First run whose vcn is above c; the one before it is the candidate.
  auto it = std::ranges::upper_bound(runs, c, {}, &mftRun::vcn);
  if (it == runs.begin()) return std::nullopt;
  --it;
  if (c - it->vcn >= it->n) return std::nullopt;  // vcn <= c, so no overflow
  return static_cast<std::size_t>(it - runs.begin());
}

Expected<std::vector<streamPiece>> streamPieces(std::span<const mftRun> runs, std::int64_t cluster,
                                                std::int64_t off, std::int64_t len) {
  std::vector<streamPiece> out;
  if (cluster <= 0 || off < 0 || len < 0) return fail("read past the MFT map");
  while (len > 0) {
    const auto i = findRun(runs, off / cluster);
    if (!i) return fail("read past the MFT map");
    const mftRun& r = runs[*i];
    std::int64_t runEnd = 0, shift = 0, vol = -1;
    // Offsets of hostile runs can exceed int64 once multiplied by the
    // cluster size; such a run cannot be read.
    if (__builtin_add_overflow(r.vcn, r.n, &runEnd) || __builtin_mul_overflow(runEnd, cluster, &runEnd))
      return fail("read past the MFT map");
    const std::int64_t take = std::min(len, runEnd - off);
    if (r.lcn >= 0) {
      if (__builtin_mul_overflow(r.lcn - r.vcn, cluster, &shift) || __builtin_add_overflow(off, shift, &vol) ||
          vol < 0)
        return fail("read past the MFT map");
    }
    if (!out.empty() && out.back().volOff >= 0 && vol >= 0 && out.back().volOff + out.back().len == vol)
      out.back().len += take;  // neighbouring runs on disk: one read
    else if (!out.empty() && out.back().volOff < 0 && vol < 0)
      out.back().len += take;
    else
      out.push_back({vol, take});
    off += take;
    len -= take;
  }
  return out;
}

bool bitmapInUse(byteView bitmap, std::int64_t r) noexcept {
  if (r < 0) return false;
  const auto byte = static_cast<std::uint64_t>(r) / 8;
  return byte < bitmap.size() && (bitmap[byte] >> (r % 8) & 1) != 0;
}

namespace {

// The first record in [r, end) whose bit is `used`, or end: up to 64 bits
// at a time, so that a table's long runs of records in use (and long free
// stretches) cost a step per 64 records. Bits past the bitmap are free.
std::int64_t nextRecord(byteView bm, std::int64_t r, std::int64_t end, bool used) noexcept {
  const auto bits = static_cast<std::int64_t>(std::min<std::uint64_t>(bm.size(), INT64_MAX / 8) * 8);
  while (r < end) {
    if (r >= bits) return used ? end : r;
    const auto byte = static_cast<std::size_t>(r / 8);
    const std::size_t take = std::min<std::size_t>(8, bm.size() - byte);
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < take; ++i) w |= std::uint64_t{bm[byte + i]} << (8 * i);
    const auto skip = static_cast<int>(r % 8);
    const int valid = static_cast<int>(8 * take) - skip;
    w >>= skip;
    if (!used) w = ~w;
    if (valid < 64) w &= (std::uint64_t{1} << valid) - 1;
    if (w != 0) return std::min(end, r + std::countr_zero(w));
    r += valid;
  }
  return end;
}

}  // namespace

std::vector<mftSpan> readPlan(const std::optional<std::vector<std::uint8_t>>& bitmap, std::int64_t n,
                              std::int64_t gap, std::int64_t per) {
  std::vector<mftSpan> plan;
  if (n <= 0) return plan;
  if (!bitmap) return {{0, n}};
  // per above n changes nothing (every record is in the first cluster) and
  // keeps the cluster arithmetic below from overflowing.
  per = std::clamp<std::int64_t>(per, 1, n);
  const byteView bm(*bitmap);
  // Records past the bitmap are free: nothing there to plan.
  const std::int64_t limit =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(bm.size()) * 8);
  std::int64_t r = nextRecord(bm, 0, limit, true);
  while (r < limit) {
    const std::int64_t start = r / per * per;
    // The span runs on past free stretches shorter than `gap`.
    std::int64_t last = r;
    for (;;) {
      const std::int64_t freeAt = nextRecord(bm, last + 1, n, false);
      last = freeAt - 1;
      if (freeAt >= n || gap <= 0) break;
      const std::int64_t bridge = freeAt > n - gap ? n : freeAt + gap;
      const std::int64_t next = nextRecord(bm, freeAt, bridge, true);
      if (next >= bridge) break;
      last = next;
    }
    std::int64_t end = 0;
    if (__builtin_mul_overflow(last / per + 1, per, &end) || end > n) end = n;
    if (!plan.empty() && plan.back().end >= start)
      plan.back().end = end;
    else
      plan.push_back({start, end});
    r = end < limit ? nextRecord(bm, end, limit, true) : limit;
  }
  return plan;
}

std::vector<mftSpan> readBlocks(std::span<const mftSpan> plan, std::int64_t n, std::int64_t recSize,
                                std::int64_t blockBytes) {
  std::vector<mftSpan> blocks;
  if (n <= 0 || recSize <= 0) return blocks;
  const std::int64_t per = std::max<std::int64_t>(blockBytes / recSize, 1);
  std::int64_t done = 0;  // every record below this has a block: spans never overlap
  for (const mftSpan& s : plan) {
    const std::int64_t first = std::max({s.first, std::int64_t{0}, done});
    const std::int64_t end = std::min(s.end, n);
    for (std::int64_t c = first; c < end; c += std::min(per, end - c)) blocks.push_back({c, c + std::min(per, end - c)});
    done = std::max(done, end);
  }
  return blocks;
}

}  // namespace ks
