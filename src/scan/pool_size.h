// How many walker threads a walk runs. It starts with as many as a walk of
// folders already in memory needs (defaultWorkers; kFewWorkers on a file
// system served by a program, which often answers one request at a time)
// and adds more while those running wait rather than compute: when they
// spend most of the time they read folders neither on a processor nor ready
// for one, as when the folders come from a cold disk or a slow file system,
// more requests in flight get more done. It stops adding at the cap, or as soon as more threads no
// longer raise the work done per second markedly, and then goes back to the
// count before. When the first growth did not pay and the count was more
// than a few, it tries fewer (a file system that serves one request at a
// time, like ntfs-3g, only queues more, and may serve fewer faster): it
// halves the count from there while fewer get about as much done as the
// best count so far, down to kMinWorkers, and keeps the last count that did.
// Threads that find no folder to read are no sign of a slow disk: the walk
// is then short of folders, not of threads.
#pragma once

#include <cstdint>
#include <span>

namespace ks {

// Walker threads at most, whatever the processor count, and at least once
// fewer are tried.
inline constexpr int kMaxWorkers = 64;
inline constexpr int kMinWorkers = 2;
// Where the walk starts on a file system served by a program (FUSE).
inline constexpr int kFewWorkers = 4;

// One walker's times over one interval of the walk, in nanoseconds. The
// first three are measured around some of the folders it read (a sample:
// asking the system costs more than the clock), `busy` around all of them.
struct workerTime {
  int64_t cpu = 0;      // on a processor
  int64_t ready = 0;    // ready to run while others had the processors; negative: unknown
  int64_t sampled = 0;  // wall time of the folders those two were measured over
  int64_t busy = 0;     // wall time spent reading folders (not waiting for one, nor for the others)
};

struct poolState {
  int workers = 0;     // threads that read folders
  int cap = 0;         // never more than this
  int processors = 1;  // to judge by when the ready time is unknown
  int before = 0;      // the count before the last change; 0: none yet
  double rate = 0;     // work done per second at `before`: entries counted per nanosecond
  bool paid = false;   // a growth was kept
  bool down = false;   // trying fewer threads
  int skip = 0;        // intervals left to pass unjudged after a change
  bool settled = false;  // no more changes for this walk
};

// The share of their busy time below which walkers count as waiting (on the
// disk, the network, a file system in user space): the time they ran or
// stood ready to run. Without ready times, the share of a processor each
// busy walker could have had at most stands for what they could have run.
inline constexpr double kRunningBelow = 0.4;
// Intervals passed unjudged after each change: threads just started, or
// just told to wait, leave the one that follows half one count, half the
// other (requests in flight take their time to drain).
inline constexpr int kSkipAfterChange = 1;
// The share of the interval the walkers must have spent reading folders for
// their times to tell anything.
inline constexpr double kMinBusy = 0.25;
// A twofold growth must raise the work done per second this much to be kept
// (and followed by another, while the walkers still wait), a smaller one in
// proportion; else it is taken back.
inline constexpr double kMinGain = 1.15;
// Fewer threads are kept while they get at least the best work done per
// second so far divided by this.
inline constexpr double kMaxLoss = 1.10;

// A rate over few folders says little: counts come in whole folders, and
// on a slow file system one folder may take a walker several intervals. The
// pool is judged once the walkers have read this many folders each since it
// was last judged, the intervals between added up.
inline constexpr int kJudgeFolders = 4;

// Whether the pool is judged now, `folders` read since it last was: at
// once when the interval is to be passed over after a change (its measures
// then start afresh), else once there are kJudgeFolders per walker.
inline bool judgeNow(const poolState& s, int64_t folders) {
  return s.skip > 0 || folders >= static_cast<int64_t>(kJudgeFolders) * s.workers;
}

// The pool after one interval of `wall` nanoseconds in which the walkers
// measured `times` (one entry per thread that ran in it) and counted `done`
// files and folders. Grows the count twofold, up to the cap, when the
// walkers were busy for at least kMinBusy of the interval and waiting as
// said above, and the growth before (if any) paid off.
poolState nextPool(poolState s, std::span<const workerTime> times, int64_t wall, int64_t done);

}  // namespace ks
