// Hand-built scan results for tests: folders made from paths below a root,
// with files counted into them as a scan would.
#pragma once

#include <cstdint>
#include <string_view>

#include "scan/result.h"

namespace ks {

class Tree {
 public:
  // Extra allocation per file, so that Alloc differs from Size.
  static constexpr int64_t kBlock = 4096;

  explicit Tree(std::string_view rootPath) {
    r.RootPath = rootPath;
    r.Root = r.nodes.make(rootPath, nullptr, nullptr);
  }

  // Adds `files` files of `size` bytes in total to the folder `rel` below the
  // root ("" for the root itself), making missing folders on the way.
  Node* add(std::string_view rel, int64_t size, int64_t files = 1) {
    Node* n = r.Root;
    while (!rel.empty()) {
      size_t cut = rel.find('/');
      std::string_view part = rel.substr(0, cut);
      rel = cut == std::string_view::npos ? std::string_view{} : rel.substr(cut + 1);
      Node* next = nullptr;
      for (Node* c : n->Children)
        if (c->Name == part) next = c;
      if (!next) {
        next = r.nodes.make(part, n, n == r.Root ? nullptr : n->group);
        if (n == r.Root) next->group = next;
        n->Children.push_back(next);
      }
      n = next;
    }
    n->OwnSize += size;
    n->OwnAlloc += size + files * kBlock;
    n->OwnFiles += files;
    return n;
  }

  const Result& done() {
    r.Root->finish();
    return r;
  }

  Result r;
};

}  // namespace ks
