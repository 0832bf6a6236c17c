#include "platform/thread_clock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace ks {
namespace {

// The calling thread's schedstat, opened at its first reading (again at the
// next while that fails) and closed when the thread ends: each reading is
// then one pread, a tenth of what open, read and close cost together.
class schedStat {
 public:
  schedStat() = default;
  ~schedStat() {
    if (fd_ >= 0) ::close(fd_);
  }
  schedStat(const schedStat&) = delete;
  schedStat& operator=(const schedStat&) = delete;
  int fd() {
    if (fd_ < 0) fd_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    return fd_;
  }

 private:
  int fd_ = -1;
};

}  // namespace

threadTimes ownThreadTimes() {
  threadTimes t;
  // The CPU clock, not schedstat's run time: that one lags by up to a
  // scheduler tick while the thread runs.
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0)
    t.cpu = static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  // "run wait slices": nanoseconds on a processor, nanoseconds ready on a
  // run queue, and the count of times it ran.
  thread_local schedStat stat;
  if (const int fd = stat.fd(); fd >= 0) {
    char buf[96];
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    long long run = 0, wait = 0;
    if (n > 0) {
      buf[n] = '\0';
      if (std::sscanf(buf, "%lld %lld", &run, &wait) == 2) t.ready = wait;
    }
  }
  return t;
}

}  // namespace ks
