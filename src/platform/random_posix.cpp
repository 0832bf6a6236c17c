#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/errno_text_posix.h"

namespace ks {

Expected<void> systemRandom(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // Blocks only until the kernel's pool is first seeded, early in boot.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fs::sysError(errno).wrap("cannot get random bytes"));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace ks
