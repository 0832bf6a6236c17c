// Turns the terminal's interrupt (Ctrl+C) into a stop request for the scan.
// While an InterruptGuard lives, SIGINT is blocked in every thread started
// after it and read by a watcher thread of its own, so further interrupts are
// absorbed; the destructor wakes the watcher, ends it and restores the
// previous signal mask. Create and destroy it on the same thread, before the
// scan's threads are started.
#pragma once

#include <signal.h>

#include <stop_token>
#include <thread>

namespace ks {

class InterruptGuard {
 public:
  explicit InterruptGuard(std::stop_source source);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  sigset_t old_{};
  int sigFd_ = -1;   // delivers SIGINT as a readable event
  int wakeFd_ = -1;  // written by the destructor to end the watcher
  std::jthread watcher_;
};

}  // namespace ks
