// Linux implementation of the owned descriptor: close(2).
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"

namespace ks::fs {

void Fd::closeFd(int fd) noexcept {
  // Not retried on EINTR: on Linux the descriptor is gone either way, and a
  // second close could close a descriptor another thread has just opened.
  ::close(fd);
}

int Fd::close() noexcept {
  if (fd_ < 0) return 0;
  return ::close(release()) == 0 ? 0 : errno;
}

}  // namespace ks::fs
