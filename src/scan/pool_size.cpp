#include "scan/pool_size.h"

#include <algorithm>

namespace ks {

namespace {

poolState judge(poolState s, std::span<const workerTime> times, int64_t wall, int64_t done);

}  // namespace

poolState nextPool(poolState s, std::span<const workerTime> times, int64_t wall, int64_t done) {
  const int before = s.workers;
  poolState next = judge(s, times, wall, done);
  if (next.workers != before) next.skip = kSkipAfterChange;
  return next;
}

namespace {

poolState judge(poolState s, std::span<const workerTime> times, int64_t wall, int64_t done) {
  if (s.settled || wall <= 0 || s.workers <= 0) return s;
  if (s.skip > 0) {
    --s.skip;
    return s;
  }
  double cpu = 0, ready = 0, sampled = 0, busy = 0;
  bool readyKnown = !times.empty();
  for (const workerTime& t : times) {
    cpu += static_cast<double>(std::max<int64_t>(t.cpu, 0));
    if (t.ready < 0) readyKnown = false;
    ready += static_cast<double>(std::max<int64_t>(t.ready, 0));
    sampled += static_cast<double>(std::max<int64_t>(t.sampled, 0));
    busy += static_cast<double>(std::max<int64_t>(t.busy, 0));
  }
  // Mostly idle: out of folders to read (the start and the end of a walk, a
  // narrow tree), or queued for the shared stack. Says nothing of the disk.
  if (busy < kMinBusy * s.workers * static_cast<double>(wall) || sampled <= 0) return s;
  const double rate = static_cast<double>(std::max<int64_t>(done, 0)) / static_cast<double>(wall);

  // After halving: fewer threads that got about as much done as the best
  // count so far (within kMaxLoss; the best rate is kept, so that steps
  // cannot add up to a loss) are kept, and fewer still are tried; else back
  // to the count before, for good.
  if (s.down) {
    const bool asWell = rate * kMaxLoss >= s.rate;
    if (asWell && s.workers > kMinWorkers) {
      s.before = s.workers;
      s.rate = std::max(s.rate, rate);
      s.workers = std::max(kMinWorkers, (s.workers + 1) / 2);
    } else {
      if (!asWell) s.workers = s.before;
      s.settled = true;
    }
    return s;
  }
  // Running, or ready to: more threads would only take turns on the
  // processors.
  const double running = readyKnown ? cpu + ready : cpu;
  const double could =
      readyKnown ? sampled : sampled * std::min(1.0, static_cast<double>(std::max(s.processors, 1)) / s.workers);
  if (running >= kRunningBelow * could) return s;

  // Still waiting after a growth: unless the growth paid off, go back to the
  // count before (the threads added only wait longer) and keep it. A growth
  // short of twofold (up to the cap) need pay off only in proportion.
  const double grown = s.before > 0 ? static_cast<double>(s.workers) / s.before : 2.0;
  if (s.before > 0 && rate < s.rate * (1 + (kMinGain - 1) * (grown - 1))) {
    if (!s.paid && s.before > kFewWorkers) {
      // The first growth did not pay: the file system may only queue more
      // threads, and fewer may do better. Try half the count before (whose
      // rate is known). From kFewWorkers or fewer, half as many did worse
      // on every file system measured (ntfs-3g: 2 threads a fifth slower
      // than 4), so that count is kept.
      s.down = true;
      s.workers = std::max(kMinWorkers, (s.before + 1) / 2);
      return s;
    }
    s.workers = s.before;
    s.settled = true;
    return s;
  }
  if (s.workers >= s.cap) return s;
  if (s.before > 0) s.paid = true;
  s.before = s.workers;
  s.rate = rate;
  s.workers = std::min(s.cap, s.workers * 2);
  return s;
}

}  // namespace

}  // namespace ks
