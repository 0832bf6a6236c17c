// An owned file descriptor, for the platform layer's own use: closed once,
// when its owner goes away or takes another. Move-only: a moved-from Fd is
// empty and closes nothing. One owner, used by one thread at a time.
#pragma once

#include <utility>

namespace ks::fs {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  // Closes the descriptor held, if any, and takes `fd`.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) closeFd(fd_);
    fd_ = fd;
  }
  // Closes now, for a caller that must know whether the data reached the
  // file: 0, or the errno close(2) gave. Empty afterwards either way.
  [[nodiscard]] int close() noexcept;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  // close(2), apart so that this header needs no system header.
  static void closeFd(int fd) noexcept;

  int fd_ = -1;
};

}  // namespace ks::fs
