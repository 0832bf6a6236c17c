// Files with several names (hard links): the rule that picks the one name
// that keeps such a file, and the set in which the walk settles them.
//
// The rule (keepsBefore) is a strict order on the names of one file, so the
// name it puts first is the same whatever order the names are met in; the
// walk (through linkSet) and the file-table reader (which meets all names of
// a file at once) both use it, and so keep a file in the same folder under
// the same name.
//
// linkSet: any walker thread may call add() at any time (64 shards, each
// with its own lock). forEach() runs on the scan's thread after every
// walker has ended.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "scan/node.h"

namespace ks {

// A file as a listing or a file record shows it.
struct fileFacts {
  int64_t size = 0;
  int64_t alloc = 0;
  int64_t mtime = 0;    // Unix seconds; 0 when unknown
  uint64_t fileID = 0;  // with dev, names the file whatever name it is met under
  uint64_t dev = 0;
  bool cloud = false;   // its contents are only in the cloud
  std::string_view owner{};  // the owner's key; empty when owners are not counted
};

// Whether the name `aName` in folder `a` keeps a file before the name
// `bName` in folder `b`: within one folder the name that sorts first by
// bytes; otherwise the folder whose path sorts first lower-cased, then,
// between folders whose paths differ only in case, as it is, then the name.
// `pathsOf(folder)` gives the folder's path lower-cased and as it is (a
// pair), and is asked only when the folders differ. `Folder` is whatever
// the caller tells folders apart by: a node, or a number.
template <class Folder, class PathsOf>
bool keepsBefore(Folder a, std::string_view aName, Folder b, std::string_view bName, PathsOf&& pathsOf) {
  if (a != b) {
    const auto [lowerA, pathA] = pathsOf(a);
    const auto [lowerB, pathB] = pathsOf(b);
    if (const int c = std::string_view(lowerA).compare(lowerB); c != 0) return c < 0;
    if (const int c = std::string_view(pathA).compare(pathB); c != 0) return c < 0;
  }
  return aName < bName;
}

class linkSet {
 public:
  // Records a name of a file with several names, met in folder `n`; the
  // file is identified by `f.dev` and `f.fileID`, its facts are taken from
  // the first name met. True for that first name, false for every later
  // one. The file is counted by no one here: forEach() hands it over once,
  // with the name that keeps it.
  bool add(Node* n, std::string_view name, const fileFacts& f);

  // Calls fn(folder, name, facts) once per file, with the name that keeps
  // it by keepsBefore.
  template <class Fn>
  void forEach(Fn&& fn) const {
    // Every walker has ended: the shards are read without their locks.
    for (const Shard& s : shards_) {
      for (const auto& [key, o] : s.owner) {
        fileFacts f = o.facts;
        f.owner = o.ownerKey;
        fn(o.n, std::string_view(o.name), f);
      }
    }
  }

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
    std::string name;
    fileFacts facts;       // its owner key is ownerKey's
    std::string ownerKey;  // kept here: the facts only refer to it
  };
  struct alignas(64) Shard {
    std::mutex mu;
    std::unordered_map<Key, Owner, KeyHash> owner;
  };

  std::array<Shard, 64> shards_;
};

}  // namespace ks
