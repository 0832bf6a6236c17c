#include "platform/interrupt.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/output_file.h"

namespace ks {
namespace {

// The signals the guard takes over. One the process was started ignoring
// (SIGHUP under nohup, SIGINT for a background job) stays ignored: blocked,
// it would be kept pending instead of dropped, and read as if it had come.
sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now{};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
  return set;
}

// Ends the process as `sig` would have: with no handler of its own, the
// default action (termination) applies once the signal is let through.
[[noreturn]] void endBySignal(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached
}

}  // namespace

InterruptGuard::InterruptGuard(std::stop_source source, std::function<void()> lastWords)
    : source_(std::move(source)), lastWords_(std::move(lastWords)) {
  const sigset_t set = watchedSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  sigFd_.reset(::signalfd(-1, &set, SFD_CLOEXEC));
  wakeFd_.reset(::eventfd(0, EFD_CLOEXEC));
  if (!sigFd_.ok() || !wakeFd_.ok()) {
    // Without a watcher, termination keeps its default; interrupts stay
    // blocked, that is absorbed, and the scan runs to its end.
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    sigset_t intr;
    sigemptyset(&intr);
    if (sigismember(&set, SIGINT)) sigaddset(&intr, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &intr, nullptr);
    return;
  }
  auto watch = [this] {
    pollfd fds[2] = {{sigFd_.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) continue;  // EINTR
      if (fds[1].revents) return;
      if (fds[0].revents) {
        signalfd_siginfo info;
        if (::read(sigFd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
          onSignal(static_cast<int>(info.ssi_signo));
      }
    }
  };
  try {
    watcher_ = std::jthread(watch);
  } catch (...) {
    // No thread to spare (the process is out of memory): leave the signals
    // as they were and let the caller report it.
    sigFd_.reset();
    wakeFd_.reset();
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    throw;
  }
}

void InterruptGuard::onSignal(int sig) {
  if (sig == SIGINT) {
    std::unique_lock lock(mu_);
    if (!ending_) {
      interrupted_ = true;
      lock.unlock();
      source_.request_stop();
      return;
    }
    // The lock is kept: the note cannot change while the process ends.
    fs::abandonOutputFiles();
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, note_.data(), note_.size());
    ::_exit(1);
  }
  if (lastWords_) lastWords_();
  fs::abandonOutputFiles();
  endBySignal(sig);
}

bool InterruptGuard::endOnInterrupt(std::string note) {
  std::lock_guard lock(mu_);
  note_ = std::move(note);
  ending_ = true;
  return interrupted_;
}

InterruptGuard::~InterruptGuard() {
  if (watcher_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_.get(), &one, sizeof one);
    watcher_.join();
  }
  // An interrupt that came after the watcher's last read (or with no
  // watcher) is still pending; take it so that restoring the mask does not
  // end the process. A pending SIGTERM or SIGHUP does end it, as it should:
  // by now every output file is saved or gone.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  const timespec none{0, 0};
  while (::sigtimedwait(&set, nullptr, &none) == SIGINT) {
  }
  sigFd_.reset();
  wakeFd_.reset();
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace ks
