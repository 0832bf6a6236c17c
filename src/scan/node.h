// The folder tree of one scan. Only folders are nodes; files are counted into
// the folder that holds them. A `NodeArena` owns the nodes: they never move
// once made, so `Parent`, `Children` and `group` are plain pointers, and a
// tree of any depth is freed without recursion.
//
// While the walker runs, a folder's own fields and `Children` are written only
// by the one thread that reads that folder, and its totals (and the order of
// `Children`) by the one that completes it once that read and every
// subfolder's are done (`waiting`); `Name` and `Parent` never change after
// creation, so `Path()` may be called from any thread. The live totals are
// atomics. Once the scan is over the tree is read-only and any thread may
// read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

struct Node {
  std::string Name;  // the folder's name; for the root the whole root path
  Node* Parent = nullptr;
  std::vector<Node*> Children;

  int64_t OwnSize = 0;   // files directly in this folder counted here
  int64_t OwnAlloc = 0;
  int64_t OwnFiles = 0;
  int64_t Size = 0;      // whole subtree, set by finish
  int64_t Alloc = 0;
  int64_t Files = 0;
  int64_t Dirs = 0;      // folders below this one, this one not counted
  int64_t Newest = 0;    // newest modification time below, 0 when none
  std::string Skipped;   // why the entries are missing; empty when read

  Node* group = nullptr;  // the top-level folder this one lies in
  std::atomic<int64_t> liveSize{0};   // root and top-level folders only
  std::atomic<int64_t> liveFiles{0};
  // While walked: the subfolders not summed yet, and 1 until this folder's
  // own files are in.
  std::atomic<int64_t> waiting{0};

  // The full path: the root's name joined with every name below it.
  std::string Path() const;

  // Computes the totals of the whole subtree and orders every Children list
  // by Size, largest first, then by Name in byte order. Uses an explicit
  // stack, so the depth of the tree does not matter. Idempotent.
  void finish();
  // This folder's totals from its own files and its children's totals,
  // which must be final; then orders the children as finish() does.
  void sumChildren();
  // Orders the children as finish() does, by the totals they have.
  void orderChildren();
};

// Owns nodes in fixed chunks. One arena per thread while a scan runs; the
// scan then gathers them into the result's arena. Not thread-safe.
class NodeArena {
 public:
  Node* make(std::string_view name, Node* parent, Node* group);
  // Takes over every node of `other`, which is left empty.
  void absorb(NodeArena& other);
  size_t size() const { return count_; }

 private:
  static constexpr size_t kChunk = 256;
  std::vector<std::unique_ptr<Node[]>> chunks_;
  size_t used_ = kChunk;  // nodes used in the last chunk
  size_t count_ = 0;
};

}  // namespace ks
