// Mounts made for one test, undone whatever happens to it (innermost
// first). Linux only: mounting needs root, which the callers check.
#pragma once

#ifndef _WIN32
#include <sys/mount.h>

#include <string>
#include <vector>

namespace kstest {

struct Mounts {
  std::vector<std::string> points;
  // Mounts `source` on `point`; false, with nothing to undo, when the
  // system refuses.
  bool add(const char* source, const std::string& point, const char* type, unsigned long flags = 0,
           const char* data = nullptr) {
    if (::mount(source, point.c_str(), type, flags, data) != 0) return false;
    points.push_back(point);
    return true;
  }
  Mounts() = default;
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;
  ~Mounts() {
    for (auto it = points.rbegin(); it != points.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
};

}  // namespace kstest
#endif
