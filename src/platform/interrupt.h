// The command line's signals. While an InterruptGuard lives, SIGINT, SIGTERM
// and SIGHUP are blocked in every thread started after it and read by a
// watcher thread of its own:
// - SIGINT (Ctrl+C) asks the scan to stop; further interrupts are absorbed.
//   Once endOnInterrupt() has been called (the reports are being written),
//   an interrupt instead ends the process at once: the temporary files of
//   unfinished output files are removed, so every report not yet saved stays
//   as it was, the note goes to standard error and the exit code is 1.
// - SIGTERM and SIGHUP remove those temporary files, then end the process
//   as the signal would have; `lastWords`, when given, runs first on the
//   watcher thread (the command line clears its status line there).
// The destructor wakes the watcher, ends it and restores the previous signal
// mask. Create and destroy it on the same thread, before the scan's threads
// are started.
//
// On Windows the console's control events take the signals' places: Ctrl+C
// and Ctrl+Break act as SIGINT, closing the console, logging off and
// shutting down as SIGTERM. The system calls the handler on a thread of its
// own, so no watcher is needed.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/fd.h"

namespace ks {

class InterruptGuard {
 public:
  explicit InterruptGuard(std::stop_source source, std::function<void()> lastWords = {});
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // From now on an interrupt ends the process with `note` (one line, its
  // line end included) and exit code 1. Returns whether an interrupt came
  // before this call (and so only asked the scan to stop).
  bool endOnInterrupt(std::string note);

 private:
#ifdef _WIN32
  // The console control handler, which finds the guard through a pointer
  // of the process's own (one guard at a time).
  static int __stdcall onControl(unsigned long type);
  // Whether the event was handled; false lets the system's handler end the
  // process.
  bool control(unsigned long type);
#else
  void onSignal(int sig);
#endif

  std::stop_source source_;
  std::function<void()> lastWords_;
#ifndef _WIN32
  sigset_t old_{};
  fs::Fd sigFd_;   // delivers the signals as readable events
  fs::Fd wakeFd_;  // written by the destructor to end the watcher
#endif
  std::mutex mu_;    // guards the three below, shared with the watcher
  bool interrupted_ = false;
  bool ending_ = false;
  std::string note_;
#ifndef _WIN32
  std::jthread watcher_;
#endif
};

// Lets writes to a closed pipe or socket fail with an error instead of
// ending the process (SIGPIPE is ignored for good): a reader that goes away
// early, as `| head` does, must not stop the reports from being written.
void ignoreBrokenPipe();

#ifdef _WIN32
namespace interrupt_detail {
// For tests: gives the process a console of its own and types Ctrl+C into
// it, so that the event reaches this process alone. False (nothing sent)
// when standard output is a terminal, whose other programs must not be
// disturbed, or when no console can be had.
bool interruptSelf();
}  // namespace interrupt_detail
#endif

}  // namespace ks
