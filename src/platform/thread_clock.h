// What the walk measures of its own threads to size its pool: the processor
// time the calling thread has used and, where the system tells it, the time
// it stood ready to run while other threads had the processors (Linux:
// /proc/thread-self/schedstat, else the thread's CPU clock; Windows:
// GetThreadTimes, which advances in steps of the system's clock tick and
// tells no ready time). Also a debug switch read from the environment.
// Any thread; on Linux a thread that asks keeps one file open until it ends.
#pragma once

#include <cstdint>

namespace ks {

struct threadTimes {
  int64_t cpu = 0;     // user plus system time so far, in nanoseconds
  int64_t ready = -1;  // time spent waiting for a processor so far; -1: unknown
};

// The calling thread's times; zeros when the system cannot tell.
threadTimes ownThreadTimes();

// Whether the environment variable `name` is set to something other than
// "" or "0": switches for lines meant for benchmarks, never for users.
bool debugFlag(const char* name);

}  // namespace ks
