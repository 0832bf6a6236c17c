#include "platform/interrupt.h"

#include <cerrno>
#include <ctime>

namespace ks {

InterruptGuard::InterruptGuard(std::stop_source source) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
  watcher_ = std::jthread([set, source](std::stop_token done) mutable {
    // Wake up now and then to notice that the guard is going away.
    const timespec tick{0, 50'000'000};
    while (!done.stop_requested()) {
      if (sigtimedwait(&set, nullptr, &tick) == SIGINT) source.request_stop();
    }
  });
}

InterruptGuard::~InterruptGuard() {
  watcher_.request_stop();
  watcher_.join();
  // An interrupt that arrived after the watcher's last look stays pending;
  // take it so that restoring the mask does not end the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  const timespec none{0, 0};
  while (sigtimedwait(&set, nullptr, &none) == SIGINT) {
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace ks
