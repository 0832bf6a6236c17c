// What a scan is asked to do (Options), what it reports while it runs
// (Progress) and what it produced (Result). A Result is built by one scan and
// never changed afterwards; it owns its folder tree and may be read from any
// thread without locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "scan/node.h"
#include "scan/stats.h"
#include "scan/top_files.h"
#include "util/error.h"

namespace ks::fs {
class FolderSource;
}

namespace ks {

struct DupResult;  // duplicate groups, filled by the duplicate finder

struct Count {
  int64_t Files = 0;
  int64_t Size = 0;
};

struct ScanError {
  std::string Path;
  std::string Err;  // the same text as the folder's Skipped
};

struct LiveFolder {
  std::string Name;  // empty for the files directly in the root
  int64_t Size = 0;
  int64_t Files = 0;
};

struct Progress {
  int64_t Files = 0;
  int64_t Dirs = 0;
  int64_t Bytes = 0;
  int64_t Errors = 0;
  std::string Current;  // folder being read or a phase text
  std::chrono::nanoseconds Elapsed{0};
  std::string Phase;    // empty while the tree is built; "duplicates" after
  int64_t HashDone = 0;
  int64_t HashTotal = 0;
  std::vector<LiveFolder> Live;
};

enum Method : int { MethodAuto = 0, MethodWalk = 1, MethodMFT = 2 };

class tally;       // what a scan counts into (scan/tally.h)
class exclusions;  // what a scan leaves out (scan/exclude.h)

// What a reader of a volume's file table gets from the scan: where to build
// the tree and what to count into. The reader runs on the scan's thread and
// may start threads of its own, which must have ended when it returns. It
// must change nothing but the tally's live counters `files`, `dirs` and
// `bytes` and its current text before it can no longer fail: on failure the
// scan resets those and walks the folders instead (or fails, when the file
// table was asked for). On success it has built the whole tree under `root`
// (nodes made in `nodes`) and counted every file into `counts`.
struct tableScan {
  std::stop_token stop;
  const struct Options& opts;
  Node* root;
  NodeArena& nodes;
  tally& counts;
  // Other file systems mounted below the root, by full path as the walk
  // names folders (none or empty: no such mount). The tree shows each as a
  // folder with Skipped "mount" and counts nothing below it.
  const std::unordered_set<std::string>* mounts = nullptr;
  // Folders and files the scan leaves out (scan/exclude.h); none or empty:
  // none. An excluded folder is shown with Skipped "excluded" and counts
  // nothing below it; an excluded file or name of a file is not counted.
  const exclusions* exclude = nullptr;
};

// Reads the file table of the volume whose root folder is `root` into `t`;
// an error when it cannot (not NTFS, not the volume's root, no access…).
using tableReader = std::function<Expected<void>(const std::string& root, tableScan& t)>;

// Zero or negative values select the defaults, which Scan fills in.
struct Options {
  ks::Method Method = MethodAuto;
  int Workers = 0;          // walker threads to start; 0: 2 × processors, at least 4, at most 32
  // Walker threads at most: more start while those running wait on the
  // disk (scan/pool_size.h). 0: Workers when given, else kMaxWorkers.
  int MostWorkers = 0;
  int TopN = 0;             // 0: 100; negative: no list
  bool Owners = false;
  bool Duplicates = false;
  int64_t DupMinSize = 0;   // 0: 1 MiB
  // Called from threads other than the caller's, possibly from two at once
  // during the duplicate search; none disables reporting.
  std::function<void(const ks::Progress&)> Progress;
  std::chrono::nanoseconds ProgressEvery{0};  // 0: 250 ms
  // The fast path for NTFS volumes, supplied by the program (the scan engine
  // does not know the file-table reader); none means always walk.
  tableReader readTable;
  // Where the walk lists folders; none: the system's (fs::systemFolders).
  // Tests give an in-memory tree. Must outlive the scan.
  const fs::FolderSource* folders = nullptr;
  // Shell patterns of folders and files to leave out (scan/exclude.h): a
  // folder matched is shown with Skipped "excluded" and never opened, a
  // file matched is counted nowhere. Bad patterns make Scan fail.
  std::vector<std::string> Exclude;
  // Enter other file systems mounted below the root, except pseudo and
  // network ones and mounts that show folders the scan already counts
  // (fs::mountsUnder). Without it every one is a folder with Skipped
  // "mount". The fast scan reads one volume: with mounts to enter, the
  // automatic method walks.
  bool Cross = false;
  // The process ends once it has used the result (the command line): what
  // the scan needed only while it ran (the file table's records) is left
  // for the system to take back with the rest, at once, instead of being
  // freed record by record.
  bool EndsWithProcess = false;
};

struct Result {
  Node* Root = nullptr;
  std::string RootPath;
  std::string FileSystem;
  bool HardLinkCheck = false;
  bool FastScan = false;
  bool Elevated = false;
  bool Cancelled = false;
  std::chrono::system_clock::time_point Started{};
  std::chrono::nanoseconds Elapsed{0};
  std::vector<FileInfo> Top;
  std::vector<ExtStat> Exts;
  std::vector<CatStat> Categories;
  AgeBands Age{};
  std::vector<ks::CatAge> CatAge;
  std::vector<OwnerStat> Owners;
  std::shared_ptr<const DupResult> Dupes;  // none unless asked for and finished
  Count CloudOnly;
  Count HardLinks;
  int64_t Links = 0;
  std::vector<ScanError> Errors;  // at most 500
  int64_t ErrorCount = 0;         // without the cap
  std::vector<std::string> Exclude;  // the patterns the scan left out, as given
  bool Cross = false;                // asked to enter other file systems below the root

  NodeArena nodes;  // owns every node of the tree
};

}  // namespace ks
