// Raw, read-only access to the bytes of a volume: a block device or an image
// file; on Windows also the control codes that a volume's file system
// answers (the NTFS reader asks them first). The device owns its descriptor
// and closes it when destroyed; it is move-only. Reads are positioned (no
// shared file position), so one device may be read from several threads at
// once, though the file-table reader reads it from one thread at a time.
// Nothing here ever writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "platform/fd.h"
#include "util/error.h"

namespace ks::fs {

// The control codes of NTFS that the file-table reader sends (the values
// of FSCTL_GET_NTFS_VOLUME_DATA and FSCTL_GET_NTFS_FILE_RECORD).
inline constexpr uint32_t kNtfsVolumeData = 0x00090064;
inline constexpr uint32_t kNtfsFileRecord = 0x00090068;

class Device {
 public:
  Device() = default;

  // Opens `path` read-only. Fails with "cannot open <path>: <reason>".
  static Expected<Device> open(const std::string& path);

  // Fills `buf` from byte `offset` of the volume, continuing short reads.
  // Reaching the end of the volume first fails with "unexpected end of
  // volume"; a system error is returned with its errno.
  Expected<void> readAt(std::span<uint8_t> buf, int64_t offset) const;

  // Sends control code `code` with `input` to the file system that holds
  // the volume and returns the count of bytes it wrote into `output`. Only
  // a volume device on Windows can answer; elsewhere, and for an image
  // file, it fails with "operation not supported" (ENOTSUP) without asking.
  // A refusal of the system is returned with its errno.
  Expected<size_t> control(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output) const;

  // Makes reads whole sectors of `bytes` (a power of two) where the volume
  // needs whole sectors and the size is larger than the one known so far;
  // anything else changes nothing. Call before the device is shared.
  void alignReads(uint32_t bytes);

  bool isOpen() const { return fd_.ok(); }
  const std::string& path() const { return path_; }

 private:
  Device(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  Fd fd_;
  std::string path_;
#ifdef _WIN32
  // A volume handle reads only whole sectors at sector offsets (Windows
  // refuses the rest, Wine does not): readAt widens other requests to the
  // sectors around them. 1 for an image file.
  uint32_t sector_ = 1;
#endif
};

#ifdef _WIN32
namespace device_detail {
// The whole sectors around `size` bytes at `offset`: what a volume handle
// is asked for in their place. Pure.
struct SectorWindow {
  uint64_t start = 0;  // a multiple of the sector size, at or before offset
  uint64_t length = 0; // a multiple of the sector size, covering the bytes
};
SectorWindow sectorWindow(uint64_t offset, uint64_t size, uint32_t sector);
}  // namespace device_detail
#endif

}  // namespace ks::fs
