// Windows implementation of the command line's interrupts: a console
// control handler (SetConsoleCtrlHandler). Ctrl+C and Ctrl+Break ask the
// scan to stop, or end the process once the reports are being written;
// closing the console, logging off and shutting down remove the unfinished
// report files and let the system end the process.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdlib>

#include "platform/interrupt.h"
#include "platform/output_file.h"

namespace ks {
namespace {

// The guard in force, and the lock that keeps the handler from using it
// while it is being destroyed.
std::mutex current_mu;
InterruptGuard* current = nullptr;

}  // namespace

int __stdcall InterruptGuard::onControl(unsigned long type) {
  std::lock_guard lock(current_mu);
  if (!current) return FALSE;
  return current->control(type) ? TRUE : FALSE;
}

bool InterruptGuard::control(unsigned long type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    std::unique_lock lock(mu_);
    if (!ending_) {
      interrupted_ = true;
      lock.unlock();
      source_.request_stop();
      return true;
    }
    // The lock is kept: the note cannot change while the process ends.
    fs::abandonOutputFiles();
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), note_.data(), static_cast<DWORD>(note_.size()), &written, nullptr);
    ::_exit(1);
  }
  // The console goes away, or the session ends: nothing half-written stays,
  // and the system's own handler ends the process. Nothing is written to a
  // console that is going away.
  fs::abandonOutputFiles();
  return false;
}

InterruptGuard::InterruptGuard(std::stop_source source, std::function<void()> lastWords)
    : source_(std::move(source)), lastWords_(std::move(lastWords)) {
  {
    std::lock_guard lock(current_mu);
    current = this;
  }
  // Without a console the handler is never called; nothing to undo then.
  ::SetConsoleCtrlHandler(&InterruptGuard::onControl, TRUE);
}

bool InterruptGuard::endOnInterrupt(std::string note) {
  std::lock_guard lock(mu_);
  note_ = std::move(note);
  ending_ = true;
  return interrupted_;
}

InterruptGuard::~InterruptGuard() {
  ::SetConsoleCtrlHandler(&InterruptGuard::onControl, FALSE);
  // A handler already running holds the lock; once it is ours, none uses
  // this guard any more.
  std::lock_guard lock(current_mu);
  if (current == this) current = nullptr;
}

bool interrupt_detail::interruptSelf() {
  if (::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR) return false;
  ::FreeConsole();
  if (!::AllocConsole()) return false;
  return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
}

// Windows has no SIGPIPE: a write to a closed pipe already fails with an
// error (ERROR_NO_DATA) instead of ending the process.
void ignoreBrokenPipe() {}

}  // namespace ks
