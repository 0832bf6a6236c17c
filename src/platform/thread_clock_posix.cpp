#include "platform/thread_clock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace ks {

threadTimes ownThreadTimes() {
  threadTimes t;
  // The CPU clock, not schedstat's run time: that one lags by up to a
  // scheduler tick while the thread runs.
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0)
    t.cpu = static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  // "run wait slices": nanoseconds on a processor, nanoseconds ready on a
  // run queue, and the count of times it ran.
  const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[96];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    long long run = 0, wait = 0;
    if (n > 0) {
      buf[n] = '\0';
      if (std::sscanf(buf, "%lld %lld", &run, &wait) == 2) t.ready = wait;
    }
  }
  return t;
}

}  // namespace ks
