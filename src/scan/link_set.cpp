#include "scan/link_set.h"

#include "util/text.h"

namespace ks {

bool linkSet::add(uint64_t dev, uint64_t ino, Node* n, int64_t size, int64_t alloc) {
  Shard& s = shards_[ino % shards_.size()];
  Node* prev;
  {
    std::lock_guard lock(s.mu);
    auto [it, inserted] = s.owner.try_emplace(Key{dev, ino}, n);
    if (inserted) return true;
    prev = it->second;
    if (prev == n || !pathLess(n, prev)) return false;
    it->second = n;
  }
  std::lock_guard lock(movesMu_);
  moves_.push_back({prev, n, size, alloc});
  return false;
}

void linkSet::apply() {
  // The moves of one file form a chain (each starts where the previous one
  // ended), so applying them in order leaves the file in its last owner.
  for (const Move& m : moves_) {
    m.from->OwnSize -= m.size;
    m.from->OwnAlloc -= m.alloc;
    m.from->OwnFiles -= 1;
    m.to->OwnSize += m.size;
    m.to->OwnAlloc += m.alloc;
    m.to->OwnFiles += 1;
  }
  moves_.clear();
}

bool linkSet::pathLess(const Node* a, const Node* b) {
  return lowerUtf8(a->Path()) < lowerUtf8(b->Path());
}

}  // namespace ks
