// One NTFS volume opened for raw, read-only reading of its file table: the
// geometry from the boot sector, the run list of the master file table (MFT)
// from its own record 0, single file records read through that run list, the
// file-table map with the in-use bitmap, and positioned reads of volume or
// stream bytes. The fast scan opens one, is its only owner and drops it when
// it ends (the device closes with it); move-only. Used by one thread at a
// time (record and mftMap while the map is built, then one reading thread);
// the reads keep no shared position, so this is a rule of use, not a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ntfs/layout.h"
#include "platform/device.h"
#include "util/error.h"

namespace ks {

// Geometry taken from an NTFS boot sector.
struct ntfsGeometry {
  std::int64_t sector = 0;    // bytes per sector
  std::int64_t cluster = 0;   // bytes per cluster
  std::int64_t recSize = 0;   // bytes per file record
  std::int64_t startLcn = 0;  // first cluster of the MFT
  std::int64_t volumeBytes = 0;  // the volume's size as the boot sector gives it
};

// Parses the first 512 bytes of a volume (pure). Errors: "no NTFS boot
// sector" (no "NTFS    " OEM id or no 0x55AA end mark: callers wrap it as
// "not an NTFS volume: …") and "unexpected NTFS volume data" (sector,
// cluster or record size out of range, an MFT position past any volume).
Expected<ntfsGeometry> parseBootSector(byteView boot);

// The MFT's file-table map and its in-use bitmap (none: read every record).
struct mftMapOut {
  std::vector<mftRun> runs;
  std::optional<std::vector<std::uint8_t>> bitmap;
};

class ntfsVolume {
 public:
  // Opens the volume device (or image file) read-only and reads the boot
  // sector, record 0 and the extension records that hold the rest of the
  // MFT's run list. Errors: those of opening, unchanged; "not an NTFS
  // volume: <reason>" when no NTFS boot sector can be read; "unexpected NTFS
  // volume data" for a geometry out of range or an MFT without a positive
  // valid length; the errors of reading and checking record 0, unchanged;
  // those of tableRecords ("the file table is damaged: …") when the table
  // claims more than the volume (as the boot sector gives its size) holds.
  static Expected<ntfsVolume> open(const std::string& device);

  std::int64_t cluster = 0;   // bytes per cluster
  std::int64_t recSize = 0;   // bytes per file record (512..65536)
  std::int64_t valid = 0;     // valid data length of the MFT; records = valid / recSize
  std::int64_t startLcn = 0;  // first cluster of the MFT, from the boot sector
  std::int64_t sector = 0;    // bytes per sector
  std::int64_t volumeBytes = 0;  // the volume's size; every run of the MFT lies inside it
  // The MFT's unnamed $DATA runs, sorted by vcn, contiguous from 0 and
  // covering `valid` bytes; records are read through them.
  std::vector<mftRun> runs;

  // Number of records in the MFT: valid / recSize.
  std::int64_t records() const { return valid / recSize; }

  // Record n, fixed up, recSize bytes. Errors: "file record N not in use"
  // (past the valid length, never written, or its in-use flag clear), "damaged
  // file record" (a "BAAD" or foreign signature, a failed fix-up, or a record
  // that names another number as its own), the errors of reading.
  Expected<std::vector<std::uint8_t>> record(std::uint64_t n) const;

  // Fills buf from volume byte `off`: "unexpected end of volume" when the
  // volume ends first.
  Expected<void> readAt(byteSpan buf, std::int64_t off) const;

  // Fills buf from byte `off` of the stream that `streamRuns` (sorted,
  // contiguous) describes: sparse runs read as zeros without touching the
  // volume; "read past the MFT map" beyond the last run.
  Expected<void> readStream(std::span<const mftRun> streamRuns, std::int64_t off, byteSpan buf) const;

  // The file-table map, rebuilt from record 0 and its extension records, and
  // the in-use bitmap from record 0's $BITMAP (absent when none can be
  // read). Errors: those of record, dataRuns and checkMap.
  Expected<mftMapOut> mftMap() const;

  // The in-use bitmap from the first usable unnamed $BITMAP of record 0, or
  // none; failing reads give none. Only the bytes that cover the table's
  // records are read, whatever size the attribute claims.
  std::optional<std::vector<std::uint8_t>> readBitmap(byteView rec0) const;

  // Closes the device early; the destructor does it otherwise.
  void close() { dev_ = fs::Device(); }

 private:
  fs::Device dev_;
};

// The same as ntfsVolume::open.
inline Expected<ntfsVolume> openNTFS(const std::string& device) { return ntfsVolume::open(device); }

// Checks a raw record read for number n and fixes it up in place. Pure; the
// errors of ntfsVolume::record.
Expected<void> checkRecord(byteSpan rec, std::uint64_t n);

}  // namespace ks
