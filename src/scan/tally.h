// The tally of one scan: what the walk and the file-table reader count into
// as they go, and the one way both count a file into its folder, so that the
// two ways of scanning agree by construction. A counted file raises its
// folder's own totals and newest time, the statistics, the largest files and
// the cloud-only totals (count); every name of it may be a duplicate
// candidate (candidate); of a file with several names (hard links) one name
// keeps it, chosen by keepsBefore (link_set.h), and the others are counted
// apart (otherNames). The walk meets such names one at a time on many
// threads and hands them to severalNames(); settle() counts each of those
// files once every walker has ended. The file-table reader meets all names
// of a file at once and picks the keeping name itself, by the same rule.
//
// Ownership: the scanner owns the tally; it refers to the scan's Options,
// which must outlive it. Threads: the counters are atomics, the largest-files
// list and the hard-link set lock themselves, and merge() and addCands() take
// the tally's lock, so any counting thread may call any of these at once.
// count() and candidate() write the folder and the accumulator they are
// given, which belong to the calling thread. settle() and the final readers
// (stats, takeCands) run on the scan's thread after every counting thread
// has ended.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "scan/dupes.h"
#include "scan/link_set.h"
#include "scan/node.h"
#include "scan/result.h"
#include "scan/stats.h"
#include "scan/top_files.h"
#include "util/paths.h"
#include "util/published.h"
#include "util/saturate.h"

namespace ks {

class tally {
 public:
  // `now` (Unix seconds) is the scan's start, for the age bands.
  tally(const Options& opts, int64_t now);
  tally(const tally&) = delete;
  tally& operator=(const tally&) = delete;

  // Live counters for progress reports: files and bytes counted so far, and
  // folders read (the fast scan's readers raise them as records arrive and
  // set the exact totals at the end).
  std::atomic<int64_t> files{0};
  std::atomic<int64_t> dirs{0};
  std::atomic<int64_t> bytes{0};
  // Links met (symbolic links, junctions), each name once.
  std::atomic<int64_t> links{0};
  // Further names of files with several names, and their sizes (otherNames).
  std::atomic<int64_t> hlFiles{0}, hlSize{0};
  // Files whose contents are only in the cloud, and their sizes (count).
  std::atomic<int64_t> cloudFiles{0}, cloudSize{0};

  // The folder or phase being read, for progress reports.
  void setCurrent(std::string_view s) { current_.store(std::make_shared<const std::string>(s)); }
  std::shared_ptr<const std::string> current() const { return current_.load(); }

  // One name of a file, `name` in the folder whose path `dirPath()` gives
  // (asked only when needed): a duplicate candidate when duplicates are
  // searched, the file is large enough and its contents are on the disk.
  template <class DirPath>
  void candidate(std::vector<dupCand>& cands, std::string_view name, const fileFacts& f, DirPath&& dirPath) const {
    if (opts_.Duplicates && f.size >= opts_.DupMinSize && !f.cloud)
      cands.push_back({joinName(dirPath(), name), f.size, f.fileID, f.dev});
  }

  // Counts the file under `name` into folder `n` (whose path `dirPath()`
  // gives) and into `stats`.
  template <class DirPath>
  void count(acc& stats, Node* n, std::string_view name, const fileFacts& f, DirPath&& dirPath) {
    n->OwnFiles += 1;
    satAdd(n->OwnSize, f.size);
    satAdd(n->OwnAlloc, f.alloc);
    n->Newest = std::max(n->Newest, f.mtime);
    countFile(stats, name, f, dirPath);
  }

  // count() without the folder's own totals: for a caller that counts the
  // files of one folder on several threads and adds them to the folder
  // itself afterwards, on one (the fast scan's tree builder).
  template <class DirPath>
  void countFile(acc& stats, std::string_view name, const fileFacts& f, DirPath&& dirPath) {
    countStats(stats, name, f);
    if (top_.candidate(f.size)) top_.add(joinName(dirPath(), name), f.size, f.alloc, f.mtime);
  }
  // countFile without the largest files: for a caller that offers its files
  // to top() itself, in an order of its own.
  void countStats(acc& stats, std::string_view name, const fileFacts& f) {
    if (f.cloud) {
      cloudFiles.fetch_add(1, std::memory_order_relaxed);
      satAdd(cloudSize, f.size);
    }
    stats.addFile(name, f.size, f.alloc, f.mtime, now_);
    if (!f.owner.empty()) stats.addOwner(std::string(f.owner), f.size, f.alloc);
  }

  // `names` further names of a counted file of `size` bytes.
  void otherNames(int64_t names, int64_t size) {
    hlFiles.fetch_add(names, std::memory_order_relaxed);
    satAdd(hlSize, satMul(size, names));
  }

  // A name of a file with several names, met by the walk in folder `n`.
  // True for the first name of the file met (which progress may show at
  // once); every later one is counted as another name. The file itself is
  // counted by settle().
  bool severalNames(Node* n, std::string_view name, const fileFacts& f) {
    if (ids_.add(n, name, f)) return true;
    otherNames(1, f.size);
    return false;
  }

  // Counts every file given to severalNames() under the name that keeps it,
  // and tells `counted` (if set) of each, with the folder it went into.
  void settle(const std::function<void(Node*, const fileFacts&)>& counted = {});

  // Gathers a thread's statistics, or its duplicate candidates.
  void merge(const acc& stats);
  void addCands(std::vector<dupCand>&& cands);

  // The totals, once every counting thread has ended.
  topFiles& top() { return top_; }
  const acc& stats() const { return stats_; }
  std::vector<dupCand> takeCands() { return std::move(cands_); }
  Count hardLinks() const { return {hlFiles.load(), hlSize.load()}; }
  Count cloudOnly() const { return {cloudFiles.load(), cloudSize.load()}; }

 private:
  const Options& opts_;
  int64_t now_;
  topFiles top_;
  linkSet ids_;
  published<std::string> current_;

  std::mutex mu_;  // guards stats_ and cands_
  acc stats_;
  std::vector<dupCand> cands_;
};

}  // namespace ks
