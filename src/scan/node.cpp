#include "scan/node.h"

#include <algorithm>

#include "util/paths.h"
#include "util/saturate.h"

namespace ks {

std::string Node::Path() const {
  if (!Parent) return Name;
  std::vector<const Node*> chain;
  size_t len = 0;
  for (const Node* n = this; n; n = n->Parent) {
    chain.push_back(n);
    len += n->Name.size() + 1;
  }
  std::string p;
  p.reserve(len);
  p = chain.back()->Name;
  for (size_t i = chain.size() - 1; i-- > 0;) {
    if (p.empty() || p.back() != kSep) p.push_back(kSep);
    p.append(chain[i]->Name);
  }
  return p;
}

void Node::finish() {
  // Post-order without recursion: a node is summed once all its children are.
  struct Frame {
    Node* n;
    size_t next;
  };
  std::vector<Frame> stack;
  auto open = [&](Node* n) {
    n->Size = n->OwnSize;
    n->Alloc = n->OwnAlloc;
    n->Files = n->OwnFiles;
    n->Dirs = 0;
    stack.push_back({n, 0});
  };
  // Newest starts as the own files' newest time and is only ever raised by
  // the children, so a second call leaves it as it is.
  open(this);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.n->Children.size()) {
      Node* c = f.n->Children[f.next++];
      open(c);
      continue;
    }
    Node* n = f.n;
    stack.pop_back();
    std::ranges::sort(n->Children, [](const Node* a, const Node* b) {
      if (a->Size != b->Size) return a->Size > b->Size;
      return a->Name < b->Name;
    });
    if (!stack.empty()) {
      Node* p = stack.back().n;
      satAdd(p->Size, n->Size);
      satAdd(p->Alloc, n->Alloc);
      p->Files += n->Files;
      p->Dirs += n->Dirs + 1;
      p->Newest = std::max(p->Newest, n->Newest);
    }
  }
}

Node* NodeArena::make(std::string_view name, Node* parent, Node* group) {
  if (used_ == kChunk) {
    chunks_.push_back(std::make_unique<Node[]>(kChunk));
    used_ = 0;
  }
  Node* n = &chunks_.back()[used_++];
  ++count_;
  n->Name.assign(name);
  n->Parent = parent;
  n->group = group;
  return n;
}

void NodeArena::absorb(NodeArena& other) {
  // Full chunks first would keep ours dense, but nodes never move, so the
  // order of chunks does not matter; only new nodes need a free slot.
  for (auto& c : other.chunks_) chunks_.push_back(std::move(c));
  count_ += other.count_;
  used_ = kChunk;  // start a fresh chunk for any later node
  other.chunks_.clear();
  other.used_ = kChunk;
  other.count_ = 0;
}

}  // namespace ks
