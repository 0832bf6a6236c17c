// An owned file descriptor (a HANDLE on Windows), for the platform layer's
// own use: closed once, when its owner goes away or takes another.
// Move-only: a moved-from Fd is empty and closes nothing. One owner, used by
// one thread at a time.
#pragma once

#include <utility>

namespace ks::fs {

class Fd {
 public:
#ifdef _WIN32
  // A HANDLE, without <windows.h>. Empty is null; INVALID_HANDLE_VALUE,
  // which some calls return on failure instead, counts as empty too.
  using Native = void*;
  static constexpr Native kNone = nullptr;
#else
  using Native = int;
  static constexpr Native kNone = -1;
#endif

  Fd() = default;
  explicit Fd(Native fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  // Closes the descriptor held, if any, and takes `fd`.
  void reset(Native fd = kNone) noexcept {
    if (ok()) closeFd(fd_);
    fd_ = fd;
  }
  // Closes now, for a caller that must know whether the data reached the
  // file: 0, or the error close(2) gave (errno; on Windows, the system's
  // error code of CloseHandle). Empty afterwards either way.
  [[nodiscard]] int close() noexcept;

  Native get() const { return fd_; }
#ifdef _WIN32
  bool ok() const { return fd_ != nullptr && reinterpret_cast<long long>(fd_) != -1; }
#else
  bool ok() const { return fd_ >= 0; }
#endif
  Native release() { return std::exchange(fd_, kNone); }

 private:
  // close(2) or CloseHandle, apart so that this header needs no system header.
  static void closeFd(Native fd) noexcept;

  Native fd_ = kNone;
};

}  // namespace ks::fs
