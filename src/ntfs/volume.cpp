// NTFS volume access. On Windows the file system itself reports the
// volume's geometry and hands out single file records; where it does not
// answer (Linux, Wine, an image file) the same facts come from the boot
// sector and the MFT's own record 0, and records are read through the MFT's
// run list. The table itself is always read raw.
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

// Fields of NTFS_VOLUME_DATA_BUFFER (offsets in bytes).
constexpr std::size_t kTotalClustersAt = 16;
constexpr std::size_t kBytesPerSectorAt = 40;
constexpr std::size_t kBytesPerClusterAt = 44;
constexpr std::size_t kBytesPerRecordAt = 48;
constexpr std::size_t kMftValidLengthAt = 56;
constexpr std::size_t kMftStartLcnAt = 64;
constexpr std::size_t kVolumeDataFieldsEnd = 72;
// The whole buffer is 96 bytes; room to spare costs nothing.
constexpr std::size_t kVolumeDataBuffer = 128;
// NTFS_FILE_RECORD_OUTPUT_BUFFER: the reference (u64), the record's length
// (u32), then the record.
constexpr std::size_t kFileRecordHeader = 12;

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

Expected<ntfsGeometry> parseVolumeData(byteView out) {
  if (out.size() < kVolumeDataFieldsEnd) return fail(badVolumeData());
  ntfsGeometry g;
  g.sector = le32(out, kBytesPerSectorAt);
  g.cluster = le32(out, kBytesPerClusterAt);
  g.recSize = le32(out, kBytesPerRecordAt);
  g.valid = static_cast<std::int64_t>(le64(out, kMftValidLengthAt));
  g.startLcn = static_cast<std::int64_t>(le64(out, kMftStartLcnAt));
  const auto total = static_cast<std::int64_t>(le64(out, kTotalClustersAt));
  // The same ranges as a boot sector's; the sector size only widens reads.
  if (!isPow2(g.sector) || g.sector < 256 || g.sector > 4096 || !isPow2(g.cluster) || g.cluster < g.sector ||
      g.cluster > kMaxCluster)
    return fail(badVolumeData());
  if (g.recSize < 512 || g.recSize > 65536 || g.valid <= 0) return fail(badVolumeData());
  // Every run of the MFT names clusters below the volume's count of them.
  if (total <= 0 || total > std::numeric_limits<std::int64_t>::max() / g.cluster) return fail(badVolumeData());
  g.volumeBytes = total * g.cluster;
  if (g.startLcn < 0 || g.startLcn >= total) return fail(badVolumeData());
  return g;
}

Expected<byteView> parseFileRecordOutput(byteView out, std::uint64_t n, std::int64_t recSize) {
  if (out.size() < kFileRecordHeader) return fail("short file record");
  // The file system answers a free record with the nearest in-use one
  // below it: the number asked for is the one to name.
  if ((le64(out, 0) & recNumberMask) != (n & recNumberMask)) return fail(fmt::format("file record {} not in use", n));
  const std::uint64_t len = le32(out, 8);
  if (recSize < 0 || len > static_cast<std::uint64_t>(recSize) || len > out.size() - kFileRecordHeader)
    return fail("short file record");
  return out.subspan(kFileRecordHeader, static_cast<std::size_t>(len));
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

namespace {

// A record that the file system handed out, checked as a raw one is. It
// may come with its fix-ups already undone: the stride ends then hold their
// saved values, which fixup takes as restored.
Expected<std::vector<std::uint8_t>> fromFileSystem(byteView out, std::uint64_t n, std::int64_t recSize) {
  const auto got = KS_TRY(parseFileRecordOutput(out, n, recSize));
  std::vector<std::uint8_t> rec(got.begin(), got.end());
  KS_TRY(checkRecord(rec, n));
  return rec;
}

}  // namespace

Expected<ntfsVolume> ntfsVolume::open(const std::string& device) {
  return open(device, [](const fs::Device& d, std::uint32_t code, byteView in, byteSpan out) {
    return d.control(code, in, out);
  });
}

Expected<ntfsVolume> ntfsVolume::open(const std::string& device, volumeControl ask) {
  ntfsVolume v;
  v.dev_ = KS_TRY(fs::Device::open(device));
  v.ask_ = std::move(ask);

  // The file system's own account where it gives one: its valid length is
  // the live one, which record 0 on the disk may trail while the volume is
  // written. Any refusal (no NTFS driver, Wine, an image file) leaves the
  // boot sector to tell, which also decides whether this is NTFS at all.
  std::vector<std::uint8_t> data(kVolumeDataBuffer);
  const Expected<std::size_t> got =
      v.ask_ ? v.ask_(v.dev_, fs::kNtfsVolumeData, {}, data) : fail("operation not supported");
  ntfsGeometry geo;
  if (got) {
    geo = KS_TRY(parseVolumeData(byteView(data).first(std::min(*got, data.size()))));
  } else {
    std::vector<std::uint8_t> boot(kBootSize);
    if (auto r = v.dev_.readAt(boot, 0); !r) return fail(r.error().wrap("not an NTFS volume"));
    auto parsed = parseBootSector(boot);
    if (!parsed) {
      if (parsed.error().msg == "no NTFS boot sector") return fail(parsed.error().wrap("not an NTFS volume"));
      return fail(parsed.error());
    }
    geo = *parsed;
  }
  v.sector = geo.sector;
  v.cluster = geo.cluster;
  v.recSize = geo.recSize;
  v.startLcn = geo.startLcn;
  // The volume's size bounds what the table may claim. The device may hold
  // less (an image cut short): reads past its end fail then, and the
  // record array grows only with what was read.
  v.volumeBytes = geo.volumeBytes;
  v.dev_.alignReads(static_cast<std::uint32_t>(v.sector));

  // Record 0 describes the MFT itself. A file system that reported the
  // geometry is asked for it once: if it hands it out, every record comes
  // from it; if not, none does. Read raw, record 0 lies at the MFT's first
  // cluster, so it is read from there before any run list is known.
  std::vector<std::uint8_t> rec0;
  if (got) {
    if (auto out = v.askRecord(0)) {
      v.fsRecords_ = true;
      rec0 = KS_TRY(fromFileSystem(*out, 0, v.recSize));
    }
  }
  if (!v.fsRecords_) {
    rec0.resize(static_cast<std::size_t>(v.recSize));
    KS_TRY(v.dev_.readAt(rec0, v.startLcn * v.cluster));
    KS_TRY(checkRecord(rec0, 0));
  }
  v.valid = got ? geo.valid : mftValidLength(rec0);
  if (v.valid <= 0) return fail(badVolumeData());

  auto first = dataRuns(rec0);
  if (!first) return fail(first.error());
  std::vector<mftRun> all = std::move(first->runs);
  std::ranges::sort(all, {}, &mftRun::vcn);
  // A very fragmented MFT keeps the rest of its run list in extension
  // records, which lie in the part that record 0 already maps.
  for (std::uint64_t e : first->ext) {
    auto rec = KS_TRY(v.readRecord(e, all));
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

Expected<std::vector<std::uint8_t>> ntfsVolume::record(std::uint64_t n) const { return readRecord(n, runs); }

Expected<std::vector<std::uint8_t>> ntfsVolume::readRecord(std::uint64_t n, std::span<const mftRun> map) const {
  // n below the record count keeps n × recSize below `valid`: no overflow.
  if (recSize <= 0 || n >= static_cast<std::uint64_t>(records()))
    return fail(fmt::format("file record {} not in use", n));
  if (fsRecords_) return fromFileSystem(KS_TRY(askRecord(n)), n, recSize);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(recSize));
  KS_TRY(readStream(map, static_cast<std::int64_t>(n) * recSize, rec));
  KS_TRY(checkRecord(rec, n));
  return rec;
}

Expected<std::vector<std::uint8_t>> ntfsVolume::askRecord(std::uint64_t n) const {
  std::uint8_t ref[8];
  for (int i = 0; i < 8; ++i) ref[i] = static_cast<std::uint8_t>(n >> (8 * i));
  // Room for the header as the system declares it (16 bytes with its
  // padding) and a whole record; the answer's length field says how much
  // of it holds the record.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(recSize) + 16);
  const auto got = KS_TRY(ask_(dev_, fs::kNtfsFileRecord, ref, out));
  out.resize(std::min(got, out.size()));
  return out;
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
