#include "scan/top_files.h"

#include <algorithm>

namespace ks {
namespace {

// Heap order for a min-heap on Size: the smallest entry sits at the front.
bool largerFirst(const FileInfo& a, const FileInfo& b) { return a.Size > b.Size; }

}  // namespace

// No room is set aside for all `n` up front: `-top` may ask for up to a
// billion, and a scan meets far fewer files than that. The heap grows as
// files enter (doubling, so the copies cost little over the whole scan).
topFiles::topFiles(int n) : n_(n > 0 ? n : 0) {}

size_t topFiles::capacity() const {
  std::lock_guard lock(mu_);
  return h_.capacity();
}

void topFiles::add(std::string_view path, int64_t size, int64_t alloc, int64_t modified) {
  std::lock_guard lock(mu_);
  // Until the heap is full the floor is 0, so this only turns away empty
  // files; once full, the floor is the smallest entry, and a file no larger
  // than that stays out.
  if (n_ == 0 || size <= floor_.load(std::memory_order_relaxed)) return;
  if (h_.size() < static_cast<size_t>(n_)) {
    h_.push_back(FileInfo{std::string(path), size, alloc, modified});
    std::push_heap(h_.begin(), h_.end(), largerFirst);
  } else {
    std::pop_heap(h_.begin(), h_.end(), largerFirst);  // smallest to the back
    FileInfo& slot = h_.back();
    slot.Path.assign(path);  // reuses the evicted entry's buffer
    slot.Size = size;
    slot.Alloc = alloc;
    slot.Modified = modified;
    std::push_heap(h_.begin(), h_.end(), largerFirst);
  }
  if (h_.size() == static_cast<size_t>(n_)) floor_.store(h_.front().Size, std::memory_order_relaxed);
}

std::vector<FileInfo> topFiles::sorted() const {
  std::vector<FileInfo> out;
  {
    std::lock_guard lock(mu_);
    out = h_;
  }
  std::sort(out.begin(), out.end(), [](const FileInfo& a, const FileInfo& b) {
    if (a.Size != b.Size) return a.Size > b.Size;
    return a.Path < b.Path;
  });
  return out;
}

}  // namespace ks
