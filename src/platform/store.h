// The saved-scan store's one way to the file system. A StoreDir is an open
// folder of the store; every folder and file inside it is reached from that
// folder one plain name at a time, and no symbolic link is ever followed: a
// link met where a folder or a file of the store should be is left alone
// and treated as absent (opening it fails with "a symbolic link"), so
// nothing the store writes, reads or deletes can lie outside it. The folders
// above the store (the user's state folder) are opened as usual.
//
// A StoreDir owns its folder's descriptor; it is move-only and is used by
// one thread at a time. Different StoreDirs, even of the same folder, may be
// used on different threads at once. Names given to it are single entries:
// no separator, not "." or "..".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "util/error.h"

namespace ks::fs {

enum class StoreKind : uint8_t {
  File,   // a regular file
  Dir,    // a folder
  Link,   // a symbolic link, whatever it points to
  Other,  // a pipe, socket or device
};

struct StoreEntry {
  std::string name;
  StoreKind kind = StoreKind::File;
};

class StoreDir {
 public:
  StoreDir() = default;

  // Opens the store folder at the absolute `path`. With `create`, missing
  // folders on the way are made; the ones made here are private (owner
  // only), as is the store folder when made now. The store folder itself is
  // not followed when it is a link.
  static Expected<StoreDir> openRoot(const std::string& path, bool create);

  // Opens the folder `name` inside this one; with `create` it is made
  // (private) when missing.
  Expected<StoreDir> openDir(std::string_view name, bool create) const;

  // The entries of this folder, "." and ".." left out, each with its own
  // kind (a link is a link, never what it points to).
  Expected<std::vector<StoreEntry>> list() const;

  // The content of the regular file `name`. Anything else in its place (a
  // link, a folder, a pipe) is refused without blocking; so is a file
  // larger than `limit` bytes.
  Expected<std::string> readFile(std::string_view name, size_t limit) const;

  // Makes `bytes` the content of the file `name` (private): written to a
  // hidden temporary file in this folder, then renamed over the name, so the
  // file appears whole or not at all. A link in its place is replaced by the
  // file, never written through.
  Expected<void> writeFile(std::string_view name, std::string_view bytes) const;

  // Removes the file or link `name` (a link itself, never what it points to).
  Expected<void> removeFile(std::string_view name) const;

  // The folder's path, for messages.
  const std::string& path() const { return path_; }

 private:
  StoreDir(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  Fd fd_;
  std::string path_;
};

// Removes the store folder at the absolute `path` with everything in it. No
// link is followed: a link in the store's place, or anywhere inside, is
// removed as a link. A missing store is not an error. Any depth is fine: no
// recursion, and at most a few descriptors open at once. The first failure
// is returned; the removal goes on past it where it can.
Expected<void> removeStore(const std::string& path);

}  // namespace ks::fs
