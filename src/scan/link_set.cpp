#include "scan/link_set.h"

#include <utility>

#include "util/text.h"

namespace ks {

bool linkSet::add(Node* n, std::string_view name, const fileFacts& f) {
  Shard& s = shards_[f.fileID % shards_.size()];
  std::lock_guard lock(s.mu);
  const Key key{f.dev, f.fileID};
  const auto it = s.owner.find(key);
  if (it == s.owner.end()) {
    s.owner.emplace(key, Owner{n, std::string(name), f, std::string(f.owner)});
    return true;
  }
  Owner& o = it->second;
  // Two names are rarely compared (only names of one file), so the folders'
  // paths are built for each comparison rather than kept.
  auto pathsOf = [](const Node* folder) {
    std::string path = folder->Path();
    std::string lower = lowerUtf8(path);
    return std::pair{std::move(lower), std::move(path)};
  };
  if (keepsBefore<const Node*>(n, name, o.n, o.name, pathsOf)) {
    o.n = n;
    o.name.assign(name);
  }
  return false;
}

}  // namespace ks
