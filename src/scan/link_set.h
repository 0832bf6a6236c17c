// The hard-link set: counts a file with several names once, always in the
// same folder whatever order the walker threads meet its names in. The first
// name met is counted at once; when a later name lies in a folder whose
// lower-cased path sorts first, a move of the file's sizes is recorded and
// applied after the walk. The file's modification time is kept with its
// owner and goes to the folder that owns it last, also after the walk: the
// newest time of a folder is a maximum and could not be taken back from the
// folder that met the file first.
//
// Any walker thread may call add() at any time (64 shards, each with its own
// lock; the moves lock is taken only after the shard lock is released).
// apply() runs on the scan's thread after every walker has ended.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "scan/node.h"

namespace ks {

class linkSet {
 public:
  // True when this name is to be counted in folder `n`; false when the file
  // is already counted elsewhere. A file is identified by device and inode.
  // The caller counts the file's sizes in `n` when true, but never raises
  // any folder's Newest by `mtime`: apply() does that for the last owner.
  bool add(uint64_t dev, uint64_t ino, Node* n, int64_t size, int64_t alloc, int64_t mtime);
  // Applies the recorded moves to the folders' own-file fields, raises each
  // file's final owner's Newest by the file's time, then forgets the moves.
  void apply();
  // Whether a's path sorts before b's, compared lower-cased.
  static bool pathLess(const Node* a, const Node* b);

 private:
  struct Key {
    uint64_t dev;
    uint64_t ino;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      return std::hash<uint64_t>{}(k.ino * 0x9E3779B97F4A7C15ull ^ k.dev);
    }
  };
  struct Owner {
    Node* n;
    int64_t mtime;
  };
  struct alignas(64) Shard {
    std::mutex mu;
    std::unordered_map<Key, Owner, KeyHash> owner;
  };
  struct Move {
    Node* from;
    Node* to;
    int64_t size;
    int64_t alloc;
  };

  std::array<Shard, 64> shards_;
  std::mutex movesMu_;
  std::vector<Move> moves_;
};

}  // namespace ks
