// Windows implementation of the owned handle: CloseHandle.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/fd.h"

namespace ks::fs {

void Fd::closeFd(Native fd) noexcept { ::CloseHandle(fd); }

int Fd::close() noexcept {
  if (!ok()) return 0;
  return ::CloseHandle(release()) ? 0 : static_cast<int>(::GetLastError());
}

}  // namespace ks::fs
