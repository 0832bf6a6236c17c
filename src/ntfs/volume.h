// One NTFS volume opened for raw, read-only reading of its file table. The
// geometry and single file records come from the file system itself where
// it answers its control codes (Windows, a mounted NTFS volume); elsewhere
// (Linux, Wine, image files) from the boot sector, and records are read
// through the run list of the master file table (MFT) that its own record 0
// gives. Which of the two serves is settled once, when the volume opens.
// Also: the file-table map with the in-use bitmap, and positioned reads of
// volume or stream bytes, always raw. The fast scan opens one, is its only
// owner and drops it when it ends (the device closes with it); move-only.
// record and mftMap are used by one thread at a time, while the map is
// built; then readAt and readStream are called by every parser worker at
// once: the reads keep no shared position and change nothing in the volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ntfs/layout.h"
#include "platform/device.h"
#include "util/error.h"

namespace ks {

// Geometry of an NTFS volume, from its boot sector or from the file system.
struct ntfsGeometry {
  std::int64_t sector = 0;       // bytes per sector
  std::int64_t cluster = 0;      // bytes per cluster
  std::int64_t recSize = 0;      // bytes per file record
  std::int64_t startLcn = 0;     // first cluster of the MFT
  std::int64_t volumeBytes = 0;  // the volume's size (from the file system: its clusters)
  std::int64_t valid = 0;        // the MFT's valid data length; only the file system gives it
};

// Parses the first 512 bytes of a volume (pure). Errors: "no NTFS boot
// sector" (no "NTFS    " OEM id or no 0x55AA end mark: callers wrap it as
// "not an NTFS volume: …") and "unexpected NTFS volume data" (sector,
// cluster or record size out of range, an MFT position past any volume).
Expected<ntfsGeometry> parseBootSector(byteView boot);

// Parses what the file system answers to kNtfsVolumeData (an
// NTFS_VOLUME_DATA_BUFFER, of which `out` holds the bytes it wrote; pure).
// "unexpected NTFS volume data" for fewer bytes than the fields read, a
// cluster that is not a power of two from the sector size to 2 MiB, a record
// size outside 512..65536, a valid length not positive, no clusters, or an
// MFT that starts outside them.
Expected<ntfsGeometry> parseVolumeData(byteView out);

// The record that the file system returned for record n in answer to
// kNtfsFileRecord (an NTFS_FILE_RECORD_OUTPUT_BUFFER, of which `out` holds
// the bytes it wrote): the FileRecordLength bytes after the header, still to
// be checked (pure). "file record N not in use" when it returned another
// record (it gives the nearest in-use one below a free record); "short file
// record" for a length beyond recSize or beyond the bytes written.
Expected<byteView> parseFileRecordOutput(byteView out, std::uint64_t n, std::int64_t recSize);

// The MFT's file-table map and its in-use bitmap (none: read every record).
struct mftMapOut {
  std::vector<mftRun> runs;
  std::optional<std::vector<std::uint8_t>> bitmap;
};

// Sends one control code with its input bytes to the file system that holds
// the device and returns the count of bytes written into the output:
// fs::Device::control for real volumes; tests answer in its place.
using volumeControl =
    std::function<Expected<std::size_t>(const fs::Device&, std::uint32_t code, byteView in, byteSpan out)>;

class ntfsVolume {
 public:
  // Opens the volume device (or image file) read-only and takes its
  // geometry from the file system (kNtfsVolumeData) or, where that is
  // refused, from the boot sector; then reads record 0 and the extension
  // records that hold the rest of the MFT's run list, from the file system
  // (kNtfsFileRecord) where it hands out record 0, else raw. Errors: those
  // of opening, unchanged; "not an NTFS volume: <reason>" when neither the
  // file system answers nor an NTFS boot sector can be read; "unexpected
  // NTFS volume data" for a geometry out of range or an MFT without a
  // positive valid length; the errors of reading and checking record 0,
  // unchanged; those of tableRecords ("the file table is damaged: …") when
  // the table claims more than the volume holds.
  static Expected<ntfsVolume> open(const std::string& device);
  // The same, asking the file system through `ask`.
  static Expected<ntfsVolume> open(const std::string& device, volumeControl ask);

  std::int64_t cluster = 0;   // bytes per cluster
  std::int64_t recSize = 0;   // bytes per file record (512..65536)
  std::int64_t valid = 0;     // valid data length of the MFT; records = valid / recSize
  std::int64_t startLcn = 0;  // first cluster of the MFT
  std::int64_t sector = 0;    // bytes per sector
  std::int64_t volumeBytes = 0;  // the volume's size; every run of the MFT lies inside it
  // The MFT's unnamed $DATA runs, sorted by vcn, contiguous from 0 and
  // covering `valid` bytes; records are read through them.
  std::vector<mftRun> runs;

  // Number of records in the MFT: valid / recSize.
  std::int64_t records() const { return valid / recSize; }

  // Whether single records come from the file system rather than raw.
  bool recordsFromFileSystem() const { return fsRecords_; }

  // Record n, fixed up: recSize bytes read raw, or as many as the file
  // system hands out (at most recSize). Errors: "file record N not in use"
  // (past the valid length, never written, its in-use flag clear, or
  // another record returned by the file system), "short file record",
  // "damaged file record" (a "BAAD" or foreign signature, a failed fix-up,
  // or a record that names another number as its own), the errors of
  // reading or of the file system, unchanged.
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
  // Record n through the file system, or raw through `map`.
  Expected<std::vector<std::uint8_t>> readRecord(std::uint64_t n, std::span<const mftRun> map) const;
  // The file system's answer for record n: its output bytes, unparsed.
  Expected<std::vector<std::uint8_t>> askRecord(std::uint64_t n) const;

  fs::Device dev_;
  volumeControl ask_;
  bool fsRecords_ = false;
};

// The same as ntfsVolume::open.
inline Expected<ntfsVolume> openNTFS(const std::string& device) { return ntfsVolume::open(device); }

// Checks a raw record read for number n and fixes it up in place. Pure; the
// errors of ntfsVolume::record.
Expected<void> checkRecord(byteSpan rec, std::uint64_t n);

}  // namespace ks
