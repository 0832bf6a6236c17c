// Duplicate files: candidates collected by the walker, and the groups of
// identical content that the duplicate finder reports. A DupResult is built
// once and then read-only.
//
// findDuplicates runs on the caller's thread and starts its own four reading
// workers, which it joins before returning; the progress function is called
// from the caller's thread and from the workers, possibly from two at once.
// hashFile may run on any thread, each with its own hashScratch.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "scan/same_content.h"
#include "util/error.h"
#include "util/saturate.h"

namespace ks {

// One candidate: one name of a file large enough to take part.
struct dupCand {
  std::string path;     // full path, as shown to the user
  int64_t size = 0;     // logical size at scan time
  uint64_t fileID = 0;  // inode number (from the file table: the NTFS file reference)
  uint64_t dev = 0;     // device of the inode: (dev, fileID) names one file; 0 from the file table
};

struct DupGroup {
  int64_t Size = 0;                // size of each file
  std::vector<std::string> Files;  // at least two paths
  int64_t Wasted() const { return satMul(Size, static_cast<int64_t>(Files.size() > 0 ? Files.size() - 1 : 0)); }
};

struct DupResult {
  std::vector<DupGroup> Groups;
  int64_t Wasted = 0;   // sum over the groups
  int64_t Files = 0;    // files in all groups
  int64_t Checked = 0;  // files that entered the head-and-tail stage
  int64_t Skipped = 0;  // files that could not be read as listed (each counted once)
};

// Receives (bytes done, bytes in total) of the candidate files to read.
using dupProgress = std::function<void(int64_t done, int64_t total)>;

// How the search reads. The defaults are the program's; tests shrink the
// pieces to reach every path with small files, and may replace the hash.
struct dupTuning {
  pieceLimits pieces;   // head and tail, pieces of the middle, buffer per worker
  size_t together = 16;  // most files compared side by side; more of one size are hashed first
  // When set, every hash value passes through it (a test forcing collisions).
  std::function<uint64_t(uint64_t)> hashHook;
};

// Groups the candidates into sets of files with identical content, every
// byte compared. Files are grouped by size; files of one size, up to
// `together` of them, are read side by side and compared piece by piece:
// head, tail, then the middle, each file only until it differs from every
// other. More files of one size are first told apart by a fast hash of head
// and tail, then, where those match and are still too many, by a hash of the
// whole content; every set a hash leaves is compared byte by byte before it
// is a group. With `merge`, names of one file (same device and inode) count
// as one file and are never reported as copies of each other. Only files with
// a same-size partner are read. Cancellation through `stop` makes the
// workers stop reading; the result is then incomplete. Groups come largest
// waste first; paths within a group ignore case.
DupResult findDuplicates(std::stop_token stop, std::vector<dupCand> cands, bool merge,
                         const dupProgress& progress = {}, const dupTuning& tuning = {});

// Of candidates of one size, keeps one per file (device and inode), in
// first-seen order; of several names of one file, the one whose lower-cased
// path sorts first.
std::vector<dupCand> uniqueByID(std::vector<dupCand> cands);

// The search's last step: orders each group's paths by their lower-cased
// form, orders the groups by waste, largest first, then by first path (case
// counts), and sums the totals. `Checked` and `Skipped` are left 0.
DupResult assembleGroups(std::vector<DupGroup> groups);

// One reading worker's buffer, allocated on first use, grown when a
// comparison of many files needs more, and kept for every later file.
class hashScratch {
 public:
  // At least `bytes` bytes.
  std::span<std::byte> get(size_t bytes);

 private:
  std::unique_ptr<std::byte[]> buf_;
  size_t size_ = 0;
};

struct hashed {
  uint64_t digest = 0;  // the fast hash (util/hash64.h): equal for equal bytes, nothing more
  int64_t bytes = 0;    // bytes hashed
};

// The fast hash of a candidate's first and last 64 KiB (`full` false: the
// whole file when it is at most 128 KiB), or of its whole content (`full`
// true), read in 1 MiB pieces, each added to `done`. A file whose length is
// no longer the candidate's size fails, and so does a name that now leads to
// another file than the one listed (nothing of that file is read); a failed
// whole-content read still adds the rest of the file's size to `done`, so
// that done reaches the total.
Expected<hashed> hashFile(const std::stop_token& stop, const dupCand& c, bool full, std::atomic<int64_t>& done,
                          hashScratch& scratch);

}  // namespace ks
