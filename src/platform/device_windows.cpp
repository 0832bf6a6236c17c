// Windows implementation of raw volume reading: CreateFileW on the volume
// ("\\.\C:", "\\?\Volume{...}") or an image file, and positioned ReadFile.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/device.h"
#include "platform/errno_text_windows.h"
#include "platform/long_path_windows.h"
#include "platform/wide.h"

namespace ks::fs {
namespace {

bool isVolumePath(std::string_view p) {
  return p.starts_with("\\\\.\\") || p.starts_with("\\\\?\\Volume") || p.starts_with("\\\\?\\GLOBALROOT");
}

// The volume's sector size; 512, the smallest there is, when the volume
// does not say.
uint32_t sectorSize(HANDLE h) {
  DISK_GEOMETRY g{};
  DWORD got = 0;
  if (::DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &got, nullptr) &&
      g.BytesPerSector >= 512 && (g.BytesPerSector & (g.BytesPerSector - 1)) == 0)
    return g.BytesPerSector;
  return 512;
}

// One positioned read of whole sectors; short only at the end.
Expected<size_t> readOnce(HANDLE h, uint8_t* buf, size_t len, int64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(len, 1u << 30));
  if (!::ReadFile(h, buf, want, &got, &ov)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF) return size_t{0};
    return fail(winError(code));
  }
  return static_cast<size_t>(got);
}

}  // namespace

device_detail::SectorWindow device_detail::sectorWindow(uint64_t offset, uint64_t size, uint32_t sector) {
  const uint64_t s = sector == 0 ? 1 : sector;
  const uint64_t start = offset / s * s;
  if (size == 0) return {start, 0};  // nothing to read, not a sector
  const uint64_t end = (offset + size + s - 1) / s * s;
  return {start, end - start};
}

Expected<Device> Device::open(const std::string& path) {
  const std::wstring w = isVolumePath(path) ? widen(path) : longPathW(path);
  // Others keep writing the volume while it is read: shared for both.
  Fd h(::CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_RANDOM_ACCESS, nullptr));
  if (!h.ok()) return fail(lastError().wrap("cannot open " + path));
  Device d(std::move(h), path);
  if (isVolumePath(path)) d.sector_ = sectorSize(d.fd_.get());
  return d;
}

Expected<void> Device::readAt(std::span<uint8_t> buf, int64_t offset) const {
  if (!fd_.ok()) return fail("volume not open", EBADF);
  if (offset < 0) return fail(winError(ERROR_NEGATIVE_SEEK));
  const auto [start, length] = device_detail::sectorWindow(static_cast<uint64_t>(offset), buf.size(), sector_);
  const bool aligned = start == static_cast<uint64_t>(offset) && length == buf.size();
  // An unaligned request reads the sectors around it into a buffer of its
  // own and copies the part asked for.
  std::vector<uint8_t> bounce;
  uint8_t* dst = buf.data();
  size_t len = buf.size();
  if (!aligned) {
    bounce.resize(length);
    dst = bounce.data();
    len = bounce.size();
  }
  size_t done = 0;
  while (done < len) {
    auto n = KS_TRY(readOnce(fd_.get(), dst + done, len - done, static_cast<int64_t>(start + done)));
    if (n == 0) {
      // The sectors past the end of an image file are not needed when the
      // part asked for was read.
      if (!aligned && start + done >= static_cast<uint64_t>(offset) + buf.size()) break;
      return fail("unexpected end of volume");
    }
    done += n;
  }
  if (!aligned) std::memcpy(buf.data(), bounce.data() + (static_cast<uint64_t>(offset) - start), buf.size());
  return {};
}

static_assert(kNtfsVolumeData == FSCTL_GET_NTFS_VOLUME_DATA);
static_assert(kNtfsFileRecord == FSCTL_GET_NTFS_FILE_RECORD);

Expected<size_t> Device::control(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output) const {
  if (!fd_.ok()) return fail("volume not open", EBADF);
  // An image file lies on some other volume, whose file system would
  // answer for itself: only a volume device is asked.
  if (!isVolumePath(path_) || input.size() > MAXDWORD || output.size() > MAXDWORD)
    return fail(winError(ERROR_NOT_SUPPORTED));
  DWORD got = 0;
  // The handle is synchronous: the call returns when the answer is in.
  if (!::DeviceIoControl(fd_.get(), code, const_cast<uint8_t*>(input.data()), static_cast<DWORD>(input.size()),
                         output.data(), static_cast<DWORD>(output.size()), &got, nullptr))
    return fail(lastError());
  return std::min<size_t>(got, output.size());
}

void Device::alignReads(uint32_t bytes) {
  // Only a volume handle insists on whole sectors; an image file reads at
  // any offset. A sector larger than 64 KiB exists on no disk.
  if (!isVolumePath(path_) || bytes > (1u << 16) || (bytes & (bytes - 1)) != 0) return;
  sector_ = std::max(sector_, bytes);
}

}  // namespace ks::fs
