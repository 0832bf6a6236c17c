#include "scan/link_set.h"

#include <algorithm>

#include "util/saturate.h"
#include "util/text.h"

namespace ks {

bool linkSet::add(uint64_t dev, uint64_t ino, Node* n, int64_t size, int64_t alloc, int64_t mtime) {
  Shard& s = shards_[ino % shards_.size()];
  Node* prev;
  {
    std::lock_guard lock(s.mu);
    auto [it, inserted] = s.owner.try_emplace(Key{dev, ino}, Owner{n, mtime});
    if (inserted) return true;
    prev = it->second.n;
    if (prev == n || !pathLess(n, prev)) return false;
    it->second.n = n;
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
    satAdd(m.to->OwnSize, m.size);
    satAdd(m.to->OwnAlloc, m.alloc);
    m.to->OwnFiles += 1;
  }
  moves_.clear();
  // Every walker has ended: the shards are read without their locks.
  for (Shard& s : shards_)
    for (const auto& [key, o] : s.owner) o.n->Newest = std::max(o.n->Newest, o.mtime);
}

bool linkSet::pathLess(const Node* a, const Node* b) {
  return lowerUtf8(a->Path()) < lowerUtf8(b->Path());
}

}  // namespace ks
