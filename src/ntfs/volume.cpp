// Raw NTFS volume access. On Windows the file system itself reports the
// volume's geometry and hands out single file records; on Linux the same
// facts come from the boot sector and the MFT's own record 0, and records
// are read through the MFT's run list.
#include "ntfs/volume.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace ks {
namespace {

constexpr std::int64_t kBootSize = 512;
// NTFS clusters are at most 2 MiB. The cap also keeps every product of the
// geometry far from int64 overflow, whatever a damaged boot sector holds.
constexpr std::int64_t kMaxCluster = std::int64_t{1} << 21;

bool isPow2(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

Error badVolumeData() { return Error("unexpected NTFS volume data"); }

// The MFT's valid data length: the initialized size of the first extent
// (VCN 0) of its unnamed $DATA attribute, which alone carries the sizes.
std::int64_t mftValidLength(byteView rec0) {
  std::int64_t valid = 0;
  bool found = false;
  walkAttrs(rec0, [&](std::uint32_t type, byteView a) {
    if (found || type != attrData || attrNameLen(a) != 0 || !attrNonResident(a) || a.size() < 64) return;
    if (le64(a, 16) != 0) return;
    found = true;
    valid = static_cast<std::int64_t>(le64(a, 56));
  });
  return valid;
}

}  // namespace

Expected<ntfsGeometry> parseBootSector(byteView boot) {
  if (boot.size() < static_cast<std::size_t>(kBootSize) || std::memcmp(boot.data() + 3, "NTFS    ", 8) != 0 ||
      boot[510] != 0x55 || boot[511] != 0xAA)
    return fail("no NTFS boot sector");
  ntfsGeometry g;
  g.sector = le16(boot, 11);
  if (!isPow2(g.sector) || g.sector < 256 || g.sector > 4096) return fail(badVolumeData());

  // Sectors per cluster: 1..128 as they are; above 128 the byte is a
  // negative power of two (0xF4 = 2^12 sectors), as Windows writes it for
  // clusters above 64 KiB.
  const unsigned spc = boot[13];
  std::int64_t sectors = 0;
  if (spc <= 0x80) {
    sectors = spc;
  } else {
    const unsigned shift = 256 - spc;
    if (shift > 20) return fail(badVolumeData());
    sectors = std::int64_t{1} << shift;
  }
  if (!isPow2(sectors)) return fail(badVolumeData());
  g.cluster = g.sector * sectors;
  if (g.cluster > kMaxCluster) return fail(badVolumeData());

  // Clusters per file record: positive is a count of clusters, negative
  // means 2^-value bytes (1 KiB records on 4 KiB clusters are 0xF6).
  const auto cpr = static_cast<std::int8_t>(boot[64]);
  if (cpr > 0) {
    g.recSize = cpr * g.cluster;
  } else if (cpr < 0 && -cpr < 31) {
    g.recSize = std::int64_t{1} << -cpr;
  }
  if (g.recSize < 512 || g.recSize > 65536) return fail(badVolumeData());

  // The MFT must start inside the volume the boot sector describes.
  const std::uint64_t lcn = le64(boot, 48);
  const std::uint64_t totalSectors = le64(boot, 40);
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (lcn > limit / static_cast<std::uint64_t>(g.cluster) ||
      totalSectors > limit / static_cast<std::uint64_t>(g.sector))
    return fail(badVolumeData());
  g.startLcn = static_cast<std::int64_t>(lcn);
  g.volumeBytes = static_cast<std::int64_t>(totalSectors) * g.sector;
  if (g.startLcn * g.cluster >= g.volumeBytes) return fail(badVolumeData());
  return g;
}

Expected<void> checkRecord(byteSpan rec, std::uint64_t n) {
  if (rec.size() < recHeaderSize) return fail("short file record");
  static constexpr std::uint8_t kNever[4] = {0, 0, 0, 0};
  const bool isFile = std::memcmp(rec.data(), "FILE", 4) == 0;
  // A record the file system never wrote is zeros: free, not damaged.
  if (std::memcmp(rec.data(), kNever, 4) == 0 || (isFile && (le16(rec, 22) & recInUse) == 0))
    return fail(fmt::format("file record {} not in use", n));
  // "BAAD" marks a record that failed its check when the file system read
  // it; anything else is not a file record at all.
  if (!isFile || !fixup(rec)) return fail("damaged file record");
  // Records of NTFS 3.1 carry their own number (the update sequence array
  // then starts at 48 or later); one that names another record means the
  // map led to the wrong place.
  if (le16(rec, 4) >= recHeaderSize && le32(rec, 44) != static_cast<std::uint32_t>(n))
    return fail("damaged file record");
  return {};
}

Expected<ntfsVolume> ntfsVolume::open(const std::string& device) {
  auto dev = KS_TRY(fs::Device::open(device));

  std::vector<std::uint8_t> boot(kBootSize);
  if (auto r = dev.readAt(boot, 0); !r) return fail(r.error().wrap("not an NTFS volume"));
  auto geo = parseBootSector(boot);
  if (!geo) {
    if (geo.error().msg == "no NTFS boot sector") return fail(geo.error().wrap("not an NTFS volume"));
    return fail(geo.error());
  }

  ntfsVolume v;
  v.dev_ = std::move(dev);
  v.sector = geo->sector;
  v.cluster = geo->cluster;
  v.recSize = geo->recSize;
  v.startLcn = geo->startLcn;
  // The size the boot sector gives bounds what the table may claim. The
  // device may hold less (an image cut short): reads past its end fail
  // then, and the record array grows only with what was read.
  v.volumeBytes = geo->volumeBytes;

  // Record 0 describes the MFT itself and always lies at its first cluster,
  // so it is read from there before any run list is known.
  std::vector<std::uint8_t> rec0(static_cast<std::size_t>(v.recSize));
  KS_TRY(v.dev_.readAt(rec0, v.startLcn * v.cluster));
  KS_TRY(checkRecord(rec0, 0));
  v.valid = mftValidLength(rec0);
  if (v.valid <= 0) return fail(badVolumeData());

  auto first = dataRuns(rec0);
  if (!first) return fail(first.error());
  std::vector<mftRun> all = std::move(first->runs);
  std::ranges::sort(all, {}, &mftRun::vcn);
  // A very fragmented MFT keeps the rest of its run list in extension
  // records, which lie in the part that record 0 already maps.
  for (std::uint64_t e : first->ext) {
    if (e >= static_cast<std::uint64_t>(v.valid / v.recSize))
      return fail(fmt::format("file record {} not in use", e));
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(v.recSize));
    KS_TRY(v.readStream(all, static_cast<std::int64_t>(e) * v.recSize, rec));
    KS_TRY(checkRecord(rec, e));
    auto more = dataRuns(rec);
    if (!more) return fail(more.error());
    all.insert(all.end(), more->runs.begin(), more->runs.end());
    std::ranges::sort(all, {}, &mftRun::vcn);
  }
  auto map = checkMap(std::move(all), v.cluster, v.valid);
  if (!map) return fail(map.error());
  // Before anything is sized by the table's claim.
  KS_TRY(tableRecords(*map, v.cluster, v.recSize, v.valid, v.volumeBytes));
  v.runs = std::move(*map);
  return v;
}

Expected<std::vector<std::uint8_t>> ntfsVolume::record(std::uint64_t n) const {
  // n below the record count keeps n × recSize below `valid`: no overflow.
  if (recSize <= 0 || n >= static_cast<std::uint64_t>(records()))
    return fail(fmt::format("file record {} not in use", n));
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(recSize));
  KS_TRY(readStream(runs, static_cast<std::int64_t>(n) * recSize, rec));
  KS_TRY(checkRecord(rec, n));
  return rec;
}

Expected<void> ntfsVolume::readAt(byteSpan buf, std::int64_t off) const { return dev_.readAt(buf, off); }

Expected<void> ntfsVolume::readStream(std::span<const mftRun> streamRuns, std::int64_t off, byteSpan buf) const {
  auto pieces = KS_TRY(streamPieces(streamRuns, cluster, off, static_cast<std::int64_t>(buf.size())));
  std::size_t at = 0;
  for (const streamPiece& p : pieces) {
    auto part = buf.subspan(at, static_cast<std::size_t>(p.len));
    if (p.volOff < 0) {
      std::ranges::fill(part, std::uint8_t{0});
    } else if (auto r = dev_.readAt(part, p.volOff); !r) {
      return fail(r.error());
    }
    at += part.size();
  }
  return {};
}

std::optional<std::vector<std::uint8_t>> ntfsVolume::readBitmap(byteView rec0) const {
  for (bitmapSource& s : bitmapSources(rec0)) {
    if (s.isResident) return std::move(s.value);
    // The read plan looks at one bit per record of the table, so no more
    // is read than covers them, whatever the attribute claims. Whole
    // clusters are read; the bitmap is the first `size` of those bytes.
    const std::int64_t size = std::min(s.size, (records() + 7) / 8);
    const std::int64_t bytes = (size + cluster - 1) / cluster * cluster;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(bytes));
    if (!readStream(s.runs, 0, buf)) continue;
    buf.resize(static_cast<std::size_t>(size));
    return buf;
  }
  return std::nullopt;
}

Expected<mftMapOut> ntfsVolume::mftMap() const {
  // The run list was gathered and checked when the volume was opened (the
  // records could not be read without it); record 0 is read again for the
  // bitmap, through that list.
  auto rec0 = record(0);
  if (!rec0) return fail(rec0.error());
  return mftMapOut{runs, readBitmap(*rec0)};
}

}  // namespace ks
