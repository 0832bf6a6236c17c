// An in-memory folder tree behind the walker's listing seam
// (fs::FolderSource), for what real trees cannot show on demand: a listing
// that fails part-way, entries that vanish between the listing and their
// stat, a folder replaced while the walk reads it, a stop at a chosen
// folder. It keeps the contracts of fs::openFolder and fs::listFolder:
// folders are opened relative to the open folder given as base, never
// through a symbolic link; folders are listed without a stat of their own.
//
// Paths are absolute and lie below the tree's root, which should exist
// nowhere on disk. The walker's threads may call it at once; the tree may be
// changed (by the test's hooks) while a walk runs. A removed entry is
// detached from its folder but lives on, so a folder open before its removal
// still lists and opens below it, as an open descriptor would.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/errno_text_posix.h"
#include "platform/fs.h"
#include "util/paths.h"

namespace kstest {

class FakeTree final : public ks::fs::FolderSource {
 public:
  // `root` is written the POSIX way; on Windows it lies on drive C:, so that
  // the scan takes it as the absolute path it is.
  explicit FakeTree(std::string root) : root_(native(std::move(root))) { nodes_.push_back(std::make_unique<item>()); }

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return rel.empty() ? root_ : root_ + ks::kSep + native(rel); }

  // Building; folders on the way are made.
  void file(const std::string& rel, int64_t size, int64_t mtime = 0) {
    std::lock_guard lock(mu_);
    item& f = make(rel, ks::fs::Kind::File);
    f.size = size;
    f.mtime = mtime;
  }
  void dir(const std::string& rel) {
    std::lock_guard lock(mu_);
    make(rel, ks::fs::Kind::Dir);
  }
  // A symbolic link, to a folder or not; never followed.
  void link(const std::string& rel, bool toFolder) {
    std::lock_guard lock(mu_);
    make(rel, toFolder ? ks::fs::Kind::LinkToDir : ks::fs::Kind::LinkToFile);
  }
  // Marks a file or folder as a cloud placeholder whose contents are not on
  // this machine (as a Windows listing reports it).
  void cloud(const std::string& rel) {
    std::lock_guard lock(mu_);
    nodes_[find(rel)]->cloud = true;
  }
  // Takes the entry out of its folder (as a rename elsewhere would).
  void remove(const std::string& rel) {
    std::lock_guard lock(mu_);
    const size_t n = find(rel);
    std::erase(nodes_[nodes_[n]->parent]->children, n);
  }

  // Faults, by path relative to the root.
  // The folder's listing stops with `err` before its entry number `at`
  // (0-based, in the order the entries were made).
  void failListing(const std::string& rel, size_t at, int err) {
    std::lock_guard lock(mu_);
    nodes_[find(rel)]->listFault = std::pair{at, err};
  }
  // The entry is listed, but its stat fails with `err`.
  void failStat(const std::string& rel, int err) {
    std::lock_guard lock(mu_);
    nodes_[find(rel)]->statErr = err;
  }
  // The entry is listed, then gone: a file by the time it is looked at
  // (its stat finds nothing), a folder by the time it is opened.
  void vanish(const std::string& rel) {
    std::lock_guard lock(mu_);
    nodes_[find(rel)]->vanishes = true;
  }
  // The next `times` opens of the folder (-1: every one) fail with `err`.
  void failOpen(const std::string& rel, int err, int times = 1) {
    std::lock_guard lock(mu_);
    nodes_[find(rel)]->openFault = std::pair{times, err};
  }
  // Runs `fn` whenever a listing of the folder at `rel` has delivered its
  // entries, before it returns to the walker (the scan's first check of
  // the root lists the root too).
  void afterListing(const std::string& rel, std::function<void()> fn) {
    std::lock_guard lock(mu_);
    nodes_[find(rel)]->afterListing = std::move(fn);
  }

  // What the walk asked for, by path as asked.
  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const handle& h : handles_) out.push_back(h.path);
    return out;
  }
  // Paths opened without a base folder.
  std::vector<std::string> openedWithoutBase() const {
    std::lock_guard lock(mu_);
    return unbased_;
  }
  std::map<std::string, int> listings() const {
    std::lock_guard lock(mu_);
    return listings_;
  }

  ks::Expected<ks::fs::Folder> open(const std::string& path, bool /*follow*/, const ks::fs::Folder* base,
                                    size_t baseLen) const override {
    std::lock_guard lock(mu_);
    size_t at = 0;
    std::string rel;
    if (base) {
      if (base->key() == 0 || base->key() > handles_.size() || baseLen > path.size()) return sysFail(EINVAL);
      at = handles_[base->key() - 1].node;
      rel = path.substr(baseLen);
    } else {
      if (path.compare(0, root_.size(), root_) != 0 || (path.size() > root_.size() && !ks::isSep(path[root_.size()])))
        return sysFail(ENOENT);
      rel = path.substr(root_.size());
      unbased_.push_back(path);
    }
    while (!rel.empty() && ks::isSep(rel.front())) rel.erase(0, 1);
    if (base && rel.empty()) return sysFail(EINVAL);
    for (size_t pos = 0; pos < rel.size();) {
      size_t end = nextSep(rel, pos);
      if (end == std::string::npos) end = rel.size();
      const std::string name = rel.substr(pos, end - pos);
      std::optional<size_t> next;
      for (size_t c : nodes_[at]->children)
        if (nodes_[c]->name == name) next = c;
      if (!next) return sysFail(ENOENT);
      const ks::fs::Kind k = nodes_[*next]->kind;
      if (k == ks::fs::Kind::LinkToDir || k == ks::fs::Kind::LinkToFile) return sysFail(ELOOP);
      if (k != ks::fs::Kind::Dir) return sysFail(ENOTDIR);
      at = *next;
      pos = end + 1;
    }
    if (auto& f = nodes_[at]->openFault; f && f->first != 0) {
      if (f->first > 0) --f->first;
      return sysFail(f->second);
    }
    handles_.push_back({at, path});
    return ks::fs::Folder::keyed(handles_.size());
  }

  ks::Expected<void> list(const ks::fs::Folder& dir, ks::fs::DirBuf& /*buf*/,
                          ks::FunctionRef<void(const ks::fs::Entry&)> cb) const override {
    // Copied under the lock, delivered without it: the callback may take
    // its time, and the hooks change the tree.
    std::vector<item> entries;
    std::optional<std::pair<size_t, int>> fault;
    std::function<void()> hook;
    size_t self = 0;
    std::string path;
    {
      std::lock_guard lock(mu_);
      if (dir.key() == 0 || dir.key() > handles_.size()) return sysFail(EBADF);
      self = handles_[dir.key() - 1].node;
      path = handles_[dir.key() - 1].path;
      for (size_t c : nodes_[self]->children) entries.push_back(copyOf(*nodes_[c]));
      fault = nodes_[self]->listFault;
      hook = nodes_[self]->afterListing;
      ++listings_[path];
    }
    int err = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (fault && fault->first == i) {
        err = fault->second;
        break;
      }
      const item& n = entries[i];
      ks::fs::Entry e;
      e.name = n.name;
      e.kind = n.kind;
      e.fileID = n.ino;
      e.cloud = n.cloud;
      if (n.kind != ks::fs::Kind::Dir) {
        // What the stat of the entry finds.
        if (n.vanishes || n.statErr == ENOENT) continue;
        if (n.statErr != 0) {
          if (err == 0) err = n.statErr;
          continue;
        }
        e.size = n.size;
        e.alloc = (n.size + 4095) / 4096 * 4096;
        e.mtime = n.mtime;
        e.dev = 1;
      }
      cb(e);
    }
    {
      // Folders that vanish go once they have been listed.
      std::lock_guard lock(mu_);
      std::erase_if(nodes_[self]->children, [&](size_t c) {
        return nodes_[c]->kind == ks::fs::Kind::Dir && nodes_[c]->vanishes;
      });
    }
    if (hook) hook();
    if (err != 0) return sysFail(err);
    return {};
  }

 private:
  static std::string native(std::string p) {
#ifdef _WIN32
    for (char& c : p)
      if (c == '/') c = ks::kSep;
    if (!p.empty() && p.front() == ks::kSep) p.insert(0, "C:");
#endif
    return p;
  }
  static size_t nextSep(const std::string& s, size_t pos) {
    while (pos < s.size() && !ks::isSep(s[pos])) ++pos;
    return pos == s.size() ? std::string::npos : pos;
  }

  struct item {
    std::string name;
    ks::fs::Kind kind = ks::fs::Kind::Dir;
    int64_t size = 0;
    int64_t mtime = 0;
    uint64_t ino = 0;
    size_t parent = 0;
    std::vector<size_t> children;  // in the order they were made
    std::optional<std::pair<size_t, int>> listFault;
    std::optional<std::pair<int, int>> openFault;  // times left, errno
    int statErr = 0;
    bool vanishes = false;
    bool cloud = false;
    std::function<void()> afterListing;
  };
  struct handle {
    size_t node;
    std::string path;
  };

  // The error as the platform layer words it.
  static std::unexpected<ks::Error> sysFail(int e) {
#ifdef _WIN32
    // The Windows C runtime has no text for ELOOP; the Windows platform
    // reports a link it will not follow in these words.
    if (e == ELOOP) return ks::fail(ks::Error("too many levels of symbolic links", e));
#endif
    return ks::fail(ks::fs::sysError(e));
  }

  static item copyOf(const item& n) {
    item c;
    c.name = n.name;
    c.kind = n.kind;
    c.size = n.size;
    c.mtime = n.mtime;
    c.ino = n.ino;
    c.statErr = n.statErr;
    c.vanishes = n.vanishes;
    c.cloud = n.cloud;
    return c;
  }

  // The node at `rel` in the tree as it is now; the root for "".
  size_t find(const std::string& rel) const {
    size_t at = 0;
    for (size_t pos = 0; pos < rel.size();) {
      size_t end = nextSep(rel, pos);
      if (end == std::string::npos) end = rel.size();
      const std::string name = rel.substr(pos, end - pos);
      size_t next = 0;
      for (size_t c : nodes_[at]->children)
        if (nodes_[c]->name == name) next = c;
      if (next == 0) throw std::logic_error("no " + rel + " in the fake tree");
      at = next;
      pos = end + 1;
    }
    return at;
  }

  item& make(const std::string& rel, ks::fs::Kind kind) {
    size_t at = 0;
    for (size_t pos = 0; pos < rel.size();) {
      size_t end = nextSep(rel, pos);
      if (end == std::string::npos) end = rel.size();
      const bool last = end == rel.size();
      const std::string name = rel.substr(pos, end - pos);
      size_t next = 0;
      for (size_t c : nodes_[at]->children)
        if (nodes_[c]->name == name) next = c;
      if (next == 0) {
        auto n = std::make_unique<item>();
        n->name = name;
        n->kind = last ? kind : ks::fs::Kind::Dir;
        n->ino = 1000 + nodes_.size();
        n->parent = at;
        next = nodes_.size();
        nodes_.push_back(std::move(n));
        nodes_[at]->children.push_back(next);
      }
      at = next;
      pos = end + 1;
    }
    return *nodes_[at];
  }

  std::string root_;
  mutable std::mutex mu_;
  mutable std::vector<std::unique_ptr<item>> nodes_;  // [0] is the root
  mutable std::vector<handle> handles_;               // a Folder's key is its index + 1
  mutable std::vector<std::string> unbased_;
  mutable std::map<std::string, int> listings_;
};

}  // namespace kstest
