// Sums of sizes that stop at the largest int64 instead of wrapping. A file
// system may hold files as long as 2^63 - 1 bytes (sparse files, damaged or
// hostile file tables), so two of them already overflow a plain sum, and
// signed overflow is undefined. Every total of sizes in the program goes
// through these: a saturated total means "at least this much", never a
// wrapped negative or small number. Pure functions; any thread (the atomic
// overload may be called by many threads at once).
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace ks {

// sum += v, held at the int64 limits.
inline void satAdd(int64_t& sum, int64_t v) {
  if (__builtin_add_overflow(sum, v, &sum))
    sum = v < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// The same on a counter that other threads add to at the same time. A
// compare-and-swap loop, since fetch_add would wrap; the loop only repeats
// when another thread added in between.
inline void satAdd(std::atomic<int64_t>& sum, int64_t v) {
  if (v == 0) return;
  int64_t cur = sum.load(std::memory_order_relaxed);
  int64_t next;
  do {
    next = cur;
    satAdd(next, v);
  } while (!sum.compare_exchange_weak(cur, next, std::memory_order_relaxed));
}

// a × b (a size times a count), held at the int64 limits.
inline int64_t satMul(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r))
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return r;
}

}  // namespace ks
