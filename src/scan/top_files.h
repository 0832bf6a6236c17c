// The largest-files collector: a bounded min-heap behind one lock, with a
// lock-free floor so that walker threads reject small files without locking.
// Any thread may call candidate() and add(); sorted() is called once, after
// every thread that adds has ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

struct FileInfo {
  std::string Path;
  int64_t Size = 0;
  int64_t Alloc = 0;
  int64_t Modified = 0;
};

class topFiles {
 public:
  explicit topFiles(int n);  // capacity; 0 keeps no list

  // True when a list is kept and `size` beats the current floor. No lock.
  bool candidate(int64_t size) const {
    return n_ > 0 && size > floor_.load(std::memory_order_relaxed);
  }
  void add(std::string_view path, int64_t size, int64_t alloc, int64_t modified);
  // A copy of the entries, largest first; equal sizes by path, byte order.
  std::vector<FileInfo> sorted() const;
  // Entries the list has room for now. It grows as files enter, so a large
  // capacity costs nothing until that many files are met.
  size_t capacity() const;
  // The most entries the list keeps.
  int limit() const { return n_; }

 private:
  int n_;
  std::atomic<int64_t> floor_{0};
  mutable std::mutex mu_;
  std::vector<FileInfo> h_;  // binary min-heap on Size
};

}  // namespace ks
