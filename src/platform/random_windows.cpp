#include "platform/random.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // libstdc++ for mingw defines it already
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>

#include <algorithm>

#include <fmt/format.h>

namespace ks {

Expected<void> systemRandom(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // ULONG lengths: a larger buffer is filled in parts.
    const ULONG part = static_cast<ULONG>(std::min<size_t>(out.size() - done, 1u << 30));
    const NTSTATUS st = ::BCryptGenRandom(nullptr, out.data() + done, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return fail(fmt::format("cannot get random bytes: status 0x{:08x}", static_cast<uint32_t>(st)));
    done += part;
  }
  return {};
}

}  // namespace ks
