// The operating system's side of saving a report or a saved scan: where the
// bytes go and how they replace what was there.
//
// The normal way is all or nothing: the bytes go to a hidden temporary file
// beside the target, which commit() renames over it, so until then the old
// file stays whole. Where a rename would not give the same file back, the
// target is written in place instead (truncated, then written): when no
// temporary file can be made beside it (a folder the user may not write, a
// file the user may), when it has other names (hard links a rename would
// cut off), and when it belongs to another user (a rename would make it
// ours). Targets that are not regular files (a terminal, a pipe, a device)
// are always written in place.
//
// An OutputFile is move-only and belongs to one thread; different files may
// be written on different threads at once. abandonOutputFiles() may be
// called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/fd.h"
#include "util/error.h"

namespace ks::fs {

class OutputFile {
 public:
  // Opens the output for `path`; a symbolic link is followed to the file it
  // names, which is what gets replaced. An existing target that may not be
  // written (read-only, a folder) fails here, as does a missing folder:
  // "open PATH: reason".
  static Expected<OutputFile> open(const std::string& path);

  OutputFile() = default;
  OutputFile(OutputFile&& o) noexcept;
  OutputFile& operator=(OutputFile&& o) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }

  // Writes all of `bytes` ("write PATH: reason").
  Expected<void> write(std::string_view bytes);
  // Closes the file and, for a temporary, renames it over the target
  // ("close PATH: reason", "replace PATH: reason"). On failure the
  // temporary is removed and the target is as it was.
  Expected<void> commit();
  // Closes without committing; a temporary is removed, the target stays as
  // it was (a target written in place keeps what was written).
  void discard();

  // Whether the target itself is being written.
  bool inPlace() const { return temp_.empty(); }

 private:
  Fd fd_;
  std::string path_;  // as the caller gave it, for messages
  std::string dest_;  // what the temporary replaces (a link's target)
  std::string temp_;  // empty when writing in place
};

// For a process about to end on a signal: removes the temporary file of
// every OutputFile not yet committed or discarded, and makes every later
// open and commit fail, so that nothing half-written is left behind and no
// target is replaced from now on.
void abandonOutputFiles();

}  // namespace ks::fs
