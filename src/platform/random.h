// Random bytes from the system's own generator, fit for secrets (the
// loopback shell's per-run access token): getrandom on Linux,
// BCryptGenRandom on Windows. Any thread; no state of its own.
#pragma once

#include <cstdint>
#include <span>

#include "util/error.h"

namespace ks {

// Fills `out` entirely, or fails ("cannot get random bytes: …") without a
// weaker fallback: a guessable secret is worse than none.
Expected<void> systemRandom(std::span<uint8_t> out);

}  // namespace ks
