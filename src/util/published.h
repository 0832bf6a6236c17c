// A value that one thread publishes and others read: a pointer swap under a
// mutex held for nanoseconds. std::atomic<std::shared_ptr> would do the same
// with an internal lock that thread checkers cannot see.
// Any thread may call store() and load() at any time.
#pragma once

#include <memory>
#include <mutex>

namespace ks {

template <class T>
class published {
 public:
  void store(std::shared_ptr<const T> v) {
    std::lock_guard lock(mu_);
    v_.swap(v);
  }
  std::shared_ptr<const T> load() const {
    std::lock_guard lock(mu_);
    return v_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const T> v_;
};

}  // namespace ks
