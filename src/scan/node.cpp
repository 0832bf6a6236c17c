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
  std::vector<Frame> stack{{this, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.n->Children.size()) {
      Node* c = f.n->Children[f.next++];
      stack.push_back({c, 0});
      continue;
    }
    f.n->sumChildren();
    stack.pop_back();
  }
}

void Node::sumChildren() {
  Size = OwnSize;
  Alloc = OwnAlloc;
  Files = OwnFiles;
  Dirs = 0;
  // Newest starts as the own files' newest time and is only ever raised by
  // the children, so summing again leaves it as it is.
  for (const Node* c : Children) {
    satAdd(Size, c->Size);
    satAdd(Alloc, c->Alloc);
    Files += c->Files;
    Dirs += c->Dirs + 1;
    Newest = std::max(Newest, c->Newest);
  }
  orderChildren();
}

void Node::orderChildren() {
  std::ranges::sort(Children, [](const Node* a, const Node* b) {
    if (a->Size != b->Size) return a->Size > b->Size;
    return a->Name < b->Name;
  });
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
