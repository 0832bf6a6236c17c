// Linux implementation of raw volume reading: open(2) and pread(2).
#include "platform/device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errno_text_posix.h"

namespace ks::fs {

Expected<Device> Device::open(const std::string& path) {
  // O_NOCTTY: a path naming a terminal must not become ours. No O_DIRECT:
  // the callers' offsets are sector multiples, but image files and FUSE
  // sources do not all accept it, and the page cache is harmless here.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(sysError(errno).wrap("cannot open " + path));
  return Device(Fd(fd), path);
}

Expected<void> Device::readAt(std::span<uint8_t> buf, int64_t offset) const {
  if (!fd_.ok()) return fail("volume not open", EBADF);
  if (offset < 0) return fail(sysError(EINVAL));
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pread(fd_.get(), buf.data() + done, buf.size() - done, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError(errno));
    }
    if (n == 0) return fail("unexpected end of volume");
    done += static_cast<size_t>(n);
    offset += n;
  }
  return {};
}

// Linux file systems have no such codes: the volume's own bytes tell
// everything (the boot sector and the MFT's record 0).
Expected<size_t> Device::control(uint32_t, std::span<const uint8_t>, std::span<uint8_t>) const {
  return fail(sysError(ENOTSUP));
}

// pread takes any offset and length from a block device or image file.
void Device::alignReads(uint32_t) {}

}  // namespace ks::fs
