#include "platform/interrupt.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

namespace ks {

InterruptGuard::InterruptGuard(std::stop_source source) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
  sigFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (sigFd_ < 0 || wakeFd_ < 0) return;  // interrupts stay blocked: absorbed
  watcher_ = std::jthread([this, source]() mutable {
    pollfd fds[2] = {{sigFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) continue;  // EINTR
      if (fds[1].revents) return;
      if (fds[0].revents) {
        signalfd_siginfo info;
        if (::read(sigFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) source.request_stop();
      }
    }
  });
}

InterruptGuard::~InterruptGuard() {
  if (watcher_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    watcher_.join();
  }
  // An interrupt that came after the watcher's last read is still pending;
  // take it so that restoring the mask does not end the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  const timespec none{0, 0};
  while (sigtimedwait(&set, nullptr, &none) == SIGINT) {
  }
  if (sigFd_ >= 0) ::close(sigFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace ks
