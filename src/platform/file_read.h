// Opening a file to read its contents for the duplicate search. The handle
// owns its descriptor and closes it on every way out; it is move-only and is
// used by one thread at a time. Different handles may be used on different
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/fd.h"
#include "util/error.h"

namespace ks::fs {

// Which file a name stood for when it was listed: device and inode as the
// walker records them. A device of 0 marks an NTFS file reference read from
// the volume's file table; the mounted volume shows its record number (the
// low 48 bits) as the inode.
struct FileIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
};

class HashFile {
 public:
  HashFile() = default;

  // Reads at the current position; 0 at the end of the file.
  Expected<size_t> read(std::span<std::byte> buf);
  // Reads at `offset` without moving the position; 0 at the end of the file.
  Expected<size_t> readAt(std::span<std::byte> buf, int64_t offset);
  // Fills `buf` with as many reads as it takes, stopping early only at the
  // end of the file; returns the number of bytes read.
  Expected<size_t> readFull(std::span<std::byte> buf);
  Expected<size_t> readFullAt(std::span<std::byte> buf, int64_t offset);

  // Length of the file when it was opened.
  int64_t size() const { return size_; }
  // Fails unless the file's length when opened is `expected`.
  Expected<void> expectSize(int64_t expected) const;
  // Whether reads through this handle leave the last-access time alone.
  bool keepsAccessTime() const;

 private:
  friend Expected<HashFile> openForHash(const std::string& path, const std::optional<FileIdentity>& listed);
  HashFile(Fd fd, int64_t size, std::string path) : fd_(std::move(fd)), size_(size), path_(std::move(path)) {}

  Fd fd_;
  int64_t size_ = 0;
  std::string path_;  // for error messages
#ifdef _WIN32
  // Every read names its offset, so readAt cannot disturb read's position,
  // which is kept here.
  int64_t pos_ = 0;
  bool keepsAtime_ = false;  // the last-access time is frozen for this handle
#endif
};

// Opens the regular file at `path` read-only for sequential reading. A
// symbolic link at `path` is never followed, and anything but a regular file
// (a pipe or device that took the file's place) is refused without blocking.
// Where the process may (it owns the file, or is privileged), the file is
// opened so that reading leaves its last-access time unchanged.
// With `listed`, the opened file must be that file, or it is refused before
// anything is read: a folder on the way that was swapped for a link since the
// listing leads to another file, which is never read in its place.
Expected<HashFile> openForHash(const std::string& path, const std::optional<FileIdentity>& listed = std::nullopt);

}  // namespace ks::fs
