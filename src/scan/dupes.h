// Duplicate files: candidates collected by the walker, and the groups of
// identical content that the duplicate finder reports. A DupResult is built
// once and then read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ks {

// One candidate: one name of a file large enough to take part.
struct dupCand {
  std::string path;     // full path, as shown to the user
  int64_t size = 0;     // logical size at scan time
  uint64_t fileID = 0;  // inode number
  uint64_t dev = 0;     // device of the inode: (dev, fileID) names one file
};

struct DupGroup {
  int64_t Size = 0;                // size of each file
  std::vector<std::string> Files;  // at least two paths
  int64_t Wasted() const { return Size * static_cast<int64_t>(Files.size() > 0 ? Files.size() - 1 : 0); }
};

struct DupResult {
  std::vector<DupGroup> Groups;
  int64_t Wasted = 0;   // sum over the groups
  int64_t Files = 0;    // files in all groups
  int64_t Checked = 0;  // files that entered the head-and-tail stage
  int64_t Skipped = 0;  // hashing attempts that failed
};

}  // namespace ks
