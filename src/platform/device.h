// Raw, read-only access to the bytes of a volume: a block device or an image
// file. The device owns its descriptor and closes it when destroyed; it is
// move-only. Reads are positioned (no shared file position), so one device
// may be read from several threads at once, though the file-table reader
// reads it from one thread at a time. Nothing here ever writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "platform/fd.h"
#include "util/error.h"

namespace ks::fs {

class Device {
 public:
  Device() = default;

  // Opens `path` read-only. Fails with "cannot open <path>: <reason>".
  static Expected<Device> open(const std::string& path);

  // Fills `buf` from byte `offset` of the volume, continuing short reads.
  // Reaching the end of the volume first fails with "unexpected end of
  // volume"; a system error is returned with its errno.
  Expected<void> readAt(std::span<uint8_t> buf, int64_t offset) const;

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
