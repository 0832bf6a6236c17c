// The scan driver and the directory walker.
//
// Walker threads share one LIFO stack of folders. A thread takes the last
// folder, lists it, creates nodes for its subfolders and pushes them; the
// count of folders queued or being read (`pending`) tells when the walk is
// over. Each thread keeps its own listing buffer, accumulator and node arena,
// so the per-file path takes no lock except for rare cases (a file that may
// enter the largest-files list, a file with several names).
//
// The walk never leaves the root: a folder is opened relative to its
// parent's open descriptor, by its name, never through its path again, so a
// parent swapped for a link since it was listed cannot lead elsewhere. A
// folder with subfolders therefore stays open until the last of them has
// been opened. How many stay open at once is capped by the process's limit
// on open files; past the cap a subfolder opens relative to the nearest
// ancestor that is still open, through names only, still refusing links.
//
// The walk starts as many threads as it needs for folders already in
// memory and, while they wait on the disk rather than compute, starts more
// (scan/pool_size.h): the scan's own thread measures them meanwhile.
#include "scan/scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/thread_clock.h"
#include "scan/dupes.h"
#include "scan/exclude.h"
#include "scan/pool_size.h"
#include "scan/tally.h"
#include "util/paths.h"
#include "util/published.h"
#include "util/saturate.h"

namespace ks {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxErrors = 500;

// How often the pool of walker threads is looked at, and how often each
// walker tells its times: often enough to grow the pool early in a walk of
// a few seconds, seldom enough that the times are not mostly noise.
constexpr auto kPoolEvery = std::chrono::milliseconds(50);
constexpr auto kTimesEvery = std::chrono::milliseconds(5);

// Folders held open at most, whatever the limit on open files: far more
// than a walk needs (about one per level of the folders being read), and
// held descriptors cost kernel memory.
constexpr int64_t kMaxHeld = 1024;
// Descriptors left for the rest of the program (report files, hashing
// threads, a window) before half of what remains goes to the walk.
constexpr int64_t kSpareForOthers = 32;
// Descriptors each walker has open besides the held folders.
constexpr int64_t kPerWalker = 2;

// Folders below the root that one walker opened and has open, each counted
// from before its open is tried until after it has closed (held folders close
// in any thread, hence the atomic additions), and those closed so far: a
// folder that found no free descriptor may find one later only while a
// folder of the walk is open, or if one closed after its last try.
struct openFolders {
  std::atomic<int64_t> open{0}, closed{0};
};

// One folder's place in a walker's openFolders, taken before its open is
// tried; declared before the folder, so that its close is told after it.
class countedOpen {
 public:
  countedOpen() = default;
  explicit countedOpen(openFolders& of) : of_(&of) { of.open.fetch_add(1); }
  countedOpen(countedOpen&& o) noexcept : of_(std::exchange(o.of_, nullptr)) {}
  countedOpen& operator=(countedOpen&& o) noexcept {
    std::swap(of_, o.of_);  // what this held is told by `o`
    return *this;
  }
  ~countedOpen() {
    // Closed first, then no longer open: whoever reads every `open` and then
    // every `closed` sees the close of each folder it did not count as open.
    if (!of_) return;
    of_->closed.fetch_add(1);
    of_->open.fetch_sub(1);
  }
  // The open failed: nothing to close.
  void failed() {
    if (of_) std::exchange(of_, nullptr)->open.fetch_sub(1);
  }

 private:
  openFolders* of_ = nullptr;
};

// A folder kept open after its listing for its subfolders, which open
// relative to it; it closes when the last work item below it lets go.
struct heldFolder {
  countedOpen opened;  // none for the root
  fs::Folder dir;
  size_t pathLen = 0;                     // length of the folder's path
  std::atomic<int64_t>* count = nullptr;  // the scanner's count of held folders; none for the root
  heldFolder(size_t len, std::atomic<int64_t>* c) : pathLen(len), count(c) {}
  heldFolder(const heldFolder&) = delete;
  heldFolder& operator=(const heldFolder&) = delete;
  ~heldFolder() {
    if (count) count->fetch_sub(1, std::memory_order_relaxed);
  }
};

// The root's listing, made before the scan starts so that a root that
// cannot be read fails it at once, and kept for the walk's first read,
// which would otherwise list the root again (kRootEntriesKept).
struct rootListing {
  fs::Folder dir;
  std::vector<fs::Entry> entries;  // their names point into `names`
  std::deque<std::string> names;   // never moved as it grows
  bool whole = true;               // false: too many to keep, the walk lists it again
};

struct work {
  Node* n;
  std::string path;
  std::shared_ptr<const heldFolder> base;  // the nearest open folder above; none for the root
  int64_t putBackAt = -1;                  // folders closed when it was last put back for want of descriptors
};

// Folders a walker counts into its top-level folder's live totals before it
// adds them there (see walkerState::live).
constexpr int kLiveEvery = 32;

// Per walker thread: what it owns while it runs, on cache lines of its own
// (a walker writes its state for every folder, and the walkers' states are
// made one after another).
struct alignas(64) walkerState {
  fs::DirBuf buf;
  acc stats;
  NodeArena nodes;
  std::vector<work> found;
  int index = 0;  // in the order started: those past the pool's count wait
  // The files and bytes read for one top-level folder's live totals and not
  // added there yet: the walkers of one large folder would all contend for
  // its line at the end of every folder. Added when the walker moves to
  // another top-level folder, after kLiveEvery folders, and before it waits.
  struct {
    Node* at = nullptr;
    int64_t files = 0, bytes = 0;
    int folders = 0;
  } live;
  void addLive() {
    if (live.at) {
      live.at->liveFiles.fetch_add(live.files, std::memory_order_relaxed);
      satAdd(live.at->liveSize, live.bytes);
    }
    live = {};
  }
  // Told while the pool is sized, in nanoseconds so far: over one folder
  // read every kTimesEvery, on a processor, ready for one (-1: unknown) and
  // the wall time; and the wall time spent reading all folders.
  std::atomic<int64_t> cpu{0};
  std::atomic<int64_t> ready{0};
  std::atomic<int64_t> sampled{0};
  std::atomic<int64_t> busy{0};
};

class scanner {
 public:
  scanner(std::stop_token stop, const Options& opts, Clock::time_point started, int64_t now,
          bool dedupe, exclusions excl, std::unique_ptr<rootListing> listed)
      : ctx_(std::move(stop)), opts_(opts), started_(started), dedupe_(dedupe), excl_(std::move(excl)),
        tally_(opts_, now), rootListed_(std::move(listed)),
        walkers_(static_cast<size_t>(std::max(opts_.Workers, opts_.MostWorkers))),
        readSoFar_(std::make_unique<readSoFar[]>(walkers_)) {}

  Expected<void> run(Result& r, const std::string& root);

 private:
  void walk(Result& r);
  void worker(walkerState& w);
  bool readDir(work& item, walkerState& w);
  bool tryHold();
  void summedUp(Node* n);
  void raiseBySeveralNames();
  std::function<void()> startProgress(Clock::time_point started);
  Progress snapshot(Clock::time_point started);
  Progress counts(Clock::time_point started) const;  // the counters only
  std::vector<LiveFolder> live() const;
  void fill(Result& r);
  void findDupes(Result& r);
  bool useMFT(const Result& r) const;
  Expected<void> readTable(Result& r, const std::string& root);

  std::stop_token ctx_;
  Options opts_;
  Clock::time_point started_;
  bool dedupe_;
  exclusions excl_;  // what is left out
  size_t rootLen_ = 0;  // length of the root's path: what follows it is the path below the root
  tally tally_;  // every file of the walk or of the file table is counted here
  std::unique_ptr<rootListing> rootListed_;  // until the walk reads the root
  // What each walker has read so far, for progress and the pool, in
  // counters only it writes (but for the close of a held folder it opened):
  // added to shared ones, every folder's end was a write to a line all
  // processors contend for. The file-table reader counts into the tally's.
  struct alignas(64) readSoFar {
    std::atomic<int64_t> files{0}, bytes{0}, dirs{0};
    openFolders opened;  // the folders it opened, for tries without descriptors
  };
  struct readTotals {
    int64_t files = 0, bytes = 0, dirs = 0;
  };
  readTotals totalRead() const;
  size_t walkers_;                          // walkers that may start
  std::unique_ptr<readSoFar[]> readSoFar_;  // one for each
  Node* root_ = nullptr;
  published<std::vector<Node*>> groups_;
  std::unordered_set<std::string> mounts_;   // other file systems below the root, not entered
  std::unordered_set<std::string> entered_;  // and those entered (with Options::Cross)

  bool timed_ = false;  // whether walkers tell their times (set before they start)
  std::shared_ptr<const heldFolder> rootHeld_;  // set while the root is read, before any other

  // The stack and what its lock guards, on cache lines of their own: every
  // walker writes them for every folder, and what the walkers only read
  // must not move with them.
  alignas(64) std::mutex mu_;
  std::condition_variable cond_;
  std::condition_variable done_;  // the walk is over (pending_ is 0)
  std::condition_variable turn_;  // for walkers past the pool's count: it grew, or the walk is over
  std::atomic<int> active_{0};    // walker threads that take folders; the others wait (set under mu_)
  std::vector<work> stack_;
  std::vector<work> later_;  // to retry once nothing else is being read
  int64_t pending_ = 0;

  alignas(64) std::atomic<int64_t> held_{0};  // folders below the root held open for their subfolders
  std::atomic<int64_t> cap_{0};               // most of them held at once

  alignas(64) std::atomic<int64_t> errCount_{0};

  std::mutex errMu_;
  std::vector<ScanError> errors_;
  std::vector<NodeArena> arenas_;  // gathered from the walker threads
};

Expected<void> scanner::run(Result& r, const std::string& root) {
  // Mount points come from the real path of the root; map them back onto the
  // path as typed, which is how the walker names folders.
  auto real = fs::realPath(root);
  std::string realRoot = real ? *real : root;
  // Only a root ends with a separator ("/", "C:\\"): it is left out of the
  // prefixes so that the mount point's own separator joins the two.
  auto base = [](std::string_view p) { return !p.empty() && p.back() == kSep ? p.substr(0, p.size() - 1) : p; };
  const fs::MountsBelow below = fs::mountsUnder(realRoot, opts_.Cross);
  for (auto [from, to] : {std::pair{&below.skipped, &mounts_}, std::pair{&below.entered, &entered_}})
    for (const std::string& mp : *from) to->insert(std::string(base(root)) + mp.substr(base(realRoot).size()));
  // Another file system may have files with several names of its own,
  // whatever the root's file system is: they are told apart by device.
  if (!entered_.empty()) dedupe_ = true;
  rootLen_ = root.size();

  root_ = r.nodes.make(root, nullptr, nullptr);
  stack_.push_back({root_, root, nullptr});
  pending_ = 1;
  // Half of what the process may still open, after room for the rest of the
  // program and, per walker, the folder being read and the file its times
  // are read from.
  cap_ = std::clamp<int64_t>(
      (fs::spareDescriptors() - kSpareForOthers - kPerWalker * std::max(opts_.Workers, opts_.MostWorkers)) / 2, 0,
      kMaxHeld);

  auto stopProgress = startProgress(started_);
  if (useMFT(r)) {
    auto read = readTable(r, root);
    if (read) {
      r.FastScan = true;
    } else if (opts_.Method == MethodMFT) {
      stopProgress();
      return fail(read.error().wrap(fmt::format("cannot read the file table of {}", root)));
    } else {
      // Fall back to the walk, silently, with the live counters reset.
      tally_.files = 0;
      tally_.dirs = 0;
      tally_.bytes = 0;
    }
  }
  if (r.FastScan) {
    tally_.settle();
    root_->finish();
  } else {
    walk(r);
    // The walk summed every folder; the files with several names are
    // counted only now, into the folder of the name that keeps each, and
    // so into every folder above it, whose places among their siblings may
    // change.
    raiseBySeveralNames();
  }
  stopProgress();
  r.Root = root_;
  if (opts_.Duplicates && !ctx_.stop_requested()) findDupes(r);
  tally_.takeCands();  // not searched: no longer needed
  r.Elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started_);
  r.Cancelled = ctx_.stop_requested();
  fill(r);
  return {};
}

bool scanner::useMFT(const Result& r) const {
  switch (opts_.Method) {
    case MethodWalk:
      return false;
    case MethodMFT:
      return true;
    default:
      // Whether the root is the volume's root folder the reader checks
      // itself; it fails otherwise and the walk takes over.
      // The file table holds one volume's folders: other file systems to
      // enter need the walk.
      return opts_.readTable && r.Elevated && r.FileSystem == "NTFS" && r.HardLinkCheck && !opts_.Owners &&
             entered_.empty();
  }
}

Expected<void> scanner::readTable(Result& r, const std::string& root) {
  if (!opts_.readTable) return fail("this build has no file-table reader");
  // The file table cannot enter another file system: every mount is shown
  // as one.
  std::unordered_set<std::string> all = mounts_;
  all.insert(entered_.begin(), entered_.end());
  tableScan t{.stop = ctx_,
              .opts = opts_,
              .root = root_,
              .nodes = r.nodes,
              .counts = tally_,
              .mounts = &all,
              .exclude = excl_.empty() ? nullptr : &excl_};
  return opts_.readTable(root, t);
}

// Starts the walker threads and, while more may start, measures them every
// kPoolEvery and starts more (or lets some wait) as nextPool says; then
// waits for the walk to end.
void scanner::walk(Result& r) {
  // The first interval is left unjudged like any after a change: the walk
  // has few folders yet, so its rate would make any growth look like a gain.
  poolState pool{.workers = opts_.Workers,
                 .cap = std::max(opts_.Workers, opts_.MostWorkers),
                 .processors = fs::processorCount(),
                 .skip = kSkipAfterChange};
  std::vector<std::unique_ptr<walkerState>> states;
  std::vector<std::jthread> threads;
  states.reserve(static_cast<size_t>(pool.cap));
  threads.reserve(static_cast<size_t>(pool.cap));
  // Threads past the first ones that cannot be had leave the pool as it
  // is: the walk goes on with those it has.
  const int first = pool.workers;
  // (Those started before a first one that cannot be had finish the walk,
  // and the scan then fails.)
  auto setActive = [&](int n) {
    {
      std::lock_guard lock(mu_);
      active_.store(n, std::memory_order_relaxed);
    }
    turn_.notify_all();  // those waiting for their turn
  };
  auto startUpTo = [&](int n) {
    setActive(n);
    while (static_cast<int>(states.size()) < n) {
      states.push_back(std::make_unique<walkerState>());
      states.back()->index = static_cast<int>(states.size()) - 1;
      try {
        threads.emplace_back([this, st = states.back().get()] { worker(*st); });
      } catch (const std::system_error&) {
        states.pop_back();
        if (static_cast<int>(states.size()) < first) throw;
        pool.workers = static_cast<int>(states.size());
        pool.settled = true;
        setActive(pool.workers);
        return;
      }
    }
  };
  // Lines for benchmarks: the counts the pool went through, and the
  // measures it was judged by each time.
  const bool debug = debugFlag("KS_DEBUG_WALK"), debugTimes = debugFlag("KS_DEBUG_WALK_TIMES");
  std::string counts = std::to_string(pool.workers);
  timed_ = pool.cap > pool.workers;
  startUpTo(pool.workers);
  if (timed_) {
    // Measured since the pool was last judged: intervals are added up until
    // there are enough folders to judge by (judgeNow).
    std::vector<workerTime> seen, times;
    auto last = Clock::now();
    int64_t doneBefore = 0, foldersBefore = 0;
    std::unique_lock lock(mu_);
    while (!pool.settled && !done_.wait_for(lock, kPoolEvery, [this] { return pending_ == 0; })) {
      lock.unlock();
      const auto now = Clock::now();
      const readTotals read = totalRead();
      const int64_t folders = read.dirs;
      if (!judgeNow(pool, folders - foldersBefore)) {
        lock.lock();
        continue;
      }
      seen.resize(states.size());
      times.clear();
      for (size_t i = 0; i < states.size() && static_cast<int>(i) < pool.workers; ++i) {
        const walkerState& st = *states[i];
        const workerTime total{st.cpu.load(std::memory_order_relaxed), st.ready.load(std::memory_order_relaxed),
                               st.sampled.load(std::memory_order_relaxed), st.busy.load(std::memory_order_relaxed)};
        times.push_back({total.cpu - seen[i].cpu, total.ready < 0 ? -1 : total.ready - seen[i].ready,
                         total.sampled - seen[i].sampled, total.busy - seen[i].busy});
        seen[i] = total;
      }
      const int before = pool.workers;
      const int64_t done = read.files + folders;
      const int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count();
      if (debugTimes) {
        workerTime sum;
        for (const workerTime& t : times) {
          sum.cpu += t.cpu;
          sum.ready += std::max<int64_t>(t.ready, 0);
          sum.sampled += t.sampled;
          sum.busy += t.busy;
        }
        const double sampled = static_cast<double>(std::max<int64_t>(sum.sampled, 1));
        fmt::print(stderr, "walk: {} threads: cpu {:.2f} ready {:.2f} of sampled, busy {:.2f} of wall, {:.0f} entries/ms\n",
                   pool.workers, static_cast<double>(sum.cpu) / sampled, static_cast<double>(sum.ready) / sampled,
                   static_cast<double>(sum.busy) / static_cast<double>(wall) / pool.workers,
                   static_cast<double>(done - doneBefore) / static_cast<double>(wall) * 1e6);
      }
      pool = nextPool(pool, times, wall, done - doneBefore);
      doneBefore = done;
      foldersBefore = folders;
      last = now;
      if (pool.workers != before) {
        counts += fmt::format(" -> {}", pool.workers);
        startUpTo(pool.workers);
      }
      lock.lock();
    }
  }
  threads.clear();  // joins
  rootHeld_.reset();
  for (auto& s : states) r.nodes.absorb(s->nodes);
  if (debug)
    fmt::print(stderr, "walk: walker threads {} (of at most {}; {} started)\n", counts, pool.cap, states.size());
}

void scanner::worker(walkerState& w) {
  const bool timed = timed_;
  auto told = Clock::now();
  for (;;) {
    work item;
    {
      std::unique_lock lock(mu_);
      for (;;) {
        // Past the pool's count, a walker waits until the pool grows again
        // or the walk ends.
        const bool waits = w.index >= active_.load(std::memory_order_relaxed);
        if (!waits && !stack_.empty()) break;
        // Folders put back for want of descriptors wait until nothing else
        // is being read, when the most descriptors are free.
        if (!waits && !later_.empty() && pending_ == static_cast<int64_t>(later_.size())) {
          stack_.swap(later_);
          break;
        }
        w.addLive();  // nothing to read for now: what it has read shows
        if (pending_ == 0) {
          lock.unlock();
          tally_.merge(w.stats);
          return;
        }
        // Not woken by every folder pushed: a crowd of them would only
        // queue for the lock.
        (waits ? turn_ : cond_).wait(lock);
      }
      item = std::move(stack_.back());
      stack_.pop_back();
    }
    w.found.clear();
    // Now and then one folder is measured in full: the system's times of
    // the thread cost more to ask for than the clock.
    const auto began = timed ? Clock::now() : Clock::time_point{};
    const bool sample = timed && began - told >= kTimesEvery;
    const threadTimes t0 = sample ? ownThreadTimes() : threadTimes{};
    const bool again = readDir(item, w);
    if (timed) {
      const auto ended = Clock::now();
      const int64_t took = std::chrono::duration_cast<std::chrono::nanoseconds>(ended - began).count();
      w.busy.store(w.busy.load(std::memory_order_relaxed) + took, std::memory_order_relaxed);
      if (sample) {
        told = ended;
        const threadTimes t1 = ownThreadTimes();
        w.cpu.store(w.cpu.load(std::memory_order_relaxed) + (t1.cpu - t0.cpu), std::memory_order_relaxed);
        const int64_t ready = w.ready.load(std::memory_order_relaxed);
        w.ready.store(ready < 0 || t0.ready < 0 || t1.ready < 0 ? -1 : ready + (t1.ready - t0.ready),
                      std::memory_order_relaxed);
        w.sampled.store(w.sampled.load(std::memory_order_relaxed) + took, std::memory_order_relaxed);
      }
    }
    Node* const read = again ? nullptr : item.n;
    // Counted before any subfolder can be read, and so be summed.
    if (read) read->waiting.store(static_cast<int64_t>(w.found.size()) + 1, std::memory_order_relaxed);
    // The others are woken once the lock is let go, so that they do not
    // wake only to wait for it.
    const size_t pushed = w.found.size();
    bool ended = false, wake = false;
    {
      std::lock_guard lock(mu_);
      for (auto& f : w.found) stack_.push_back(std::move(f));
      if (again) {
        // Retried through names from the root, so that the folder it came
        // from need not stay open for it.
        item.base = rootHeld_;
        later_.push_back(std::move(item));
      }
      pending_ += static_cast<int64_t>(pushed) - (again ? 0 : 1);
      ended = pending_ == 0;
      wake = pushed > 0 || ended || (!later_.empty() && pending_ == static_cast<int64_t>(later_.size()));
    }
    if (ended) {
      done_.notify_all();
      turn_.notify_all();
    }
    if (wake) cond_.notify_all();
    if (read) summedUp(read);
  }
}

// The folder's own read, or one of its subfolders, is done: the last of
// these sums it (its files are in, and every subfolder is summed), and its
// parent then has one fewer to wait for. So the tree's totals are made as
// the walk goes, each folder by a thread that has just had it in hand,
// rather than in one pass over every folder once it ends.
void scanner::summedUp(Node* n) {
  while (n->waiting.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    n->sumChildren();
    if (!n->Parent) return;  // the root
    n = n->Parent;
  }
}

// Each file with several names raises the folder that keeps it and every
// folder above; every folder above a raised one orders its children again
// once all are raised (`waiting`, 0 for every folder once walked, marks
// those). The folders were written by other processors during the walk, so
// each step up is a wait for memory: the climbs of several files go in
// turns, a step each, and the next folder of each is fetched ahead, so
// that the waits overlap.
void scanner::raiseBySeveralNames() {
  std::vector<std::pair<Node*, fileFacts>> files;
  tally_.settle([&files](Node* n, const fileFacts& f) { files.emplace_back(n, f); });
  struct climb {
    Node* at = nullptr;
    const fileFacts* f = nullptr;
    bool first = true;    // `at` keeps the file: nothing below it was raised
    bool marking = true;  // past a folder already marked, every one above is too
  };
  constexpr size_t kClimbs = 8;
  std::array<climb, kClimbs> climbs;
  std::vector<Node*> reorder;
  size_t next = 0, going = 0;
  do {
    going = 0;
    for (climb& c : climbs) {
      if (!c.at) {
        if (next == files.size()) continue;
        c = {.at = files[next].first, .f = &files[next].second};
        ++next;
      }
      Node* a = c.at;
      satAdd(a->Size, c.f->size);
      satAdd(a->Alloc, c.f->alloc);
      a->Files += 1;
      a->Newest = std::max(a->Newest, c.f->mtime);
      if (!c.first && c.marking) {
        c.marking = a->waiting.exchange(-1, std::memory_order_relaxed) != -1;
        if (c.marking) reorder.push_back(a);
      }
      c.first = false;
      c.at = a->Parent;
      if (c.at) __builtin_prefetch(c.at, 1);
      ++going;
    }
  } while (going > 0);
  // The same for the folders to order: a few ahead, the folder, then its
  // list of children, then the children themselves are fetched.
  for (size_t i = 0; i < reorder.size(); ++i) {
    if (i + 4 < reorder.size()) __builtin_prefetch(reorder[i + 4]);
    if (i + 2 < reorder.size()) __builtin_prefetch(reorder[i + 2]->Children.data());
    if (i + 1 < reorder.size())
      for (const Node* c : reorder[i + 1]->Children) __builtin_prefetch(c);
    reorder[i]->orderChildren();
    reorder[i]->waiting.store(0, std::memory_order_relaxed);
  }
}

bool scanner::tryHold() {
  if (held_.fetch_add(1, std::memory_order_relaxed) < cap_.load(std::memory_order_relaxed)) return true;
  held_.fetch_sub(1, std::memory_order_relaxed);
  return false;
}

// Returns true when the folder could not be opened for want of descriptors:
// it is then untouched, to be read again, relative to the root, once the rest
// of the stack is done and the folders held open above it have closed. It is
// put back while a folder of the walk is open or one closed since its last
// try (that frees a descriptor); otherwise the descriptors are all taken
// elsewhere, and the failure is recorded as the folder's error.
bool scanner::readDir(work& item, walkerState& w) {
  Node* n = item.n;
  const std::string& path = item.path;
  if (ctx_.stop_requested()) {
    n->Skipped = "cancelled";
    return false;
  }
  if (opts_.Progress) tally_.setCurrent(path);

  const bool isRoot = n == root_;
  const heldFolder* base = item.base.get();
  // The root's listing from before the scan, when it was kept whole.
  std::unique_ptr<rootListing> listing = isRoot && rootListed_ && rootListed_->whole ? std::move(rootListed_) : nullptr;
  readSoFar& own = readSoFar_[static_cast<size_t>(w.index)];
  // A folder below the root counts as open from before it is tried (another
  // walker's failed open may be for want of the descriptor this one gets)
  // until it has closed: here, after `dir`, or when it is held, there.
  countedOpen counted = isRoot ? countedOpen{} : countedOpen(own.opened);
  auto dir = listing ? Expected<fs::Folder>(std::move(listing->dir))
                     : opts_.folders->open(path, /*follow=*/isRoot, base ? &base->dir : nullptr, base ? base->pathLen : 0);
  if (!dir) counted.failed();
  if (!dir && fs::outOfDescriptors(dir.error())) {
    int64_t open = 0, closed = 0;
    for (size_t i = 0; i < walkers_; ++i) open += readSoFar_[i].opened.open.load();
    for (size_t i = 0; i < walkers_; ++i) closed += readSoFar_[i].opened.closed.load();
    if (open > 0 || item.putBackAt != closed) {
      cap_.store(0, std::memory_order_relaxed);  // from now on, hold nothing more open
      item.putBackAt = closed;
      return true;
    }
  }

  Node* group = isRoot ? nullptr : n->group;
  int64_t nFiles = 0, nBytes = 0;
  std::vector<dupCand> cands;  // this folder's duplicate candidates

  // Subfolders open relative to this folder, which stays open for them
  // (decided at the first subfolder: the root always, others while under the
  // cap), or else relative to the folder this one was opened from.
  std::shared_ptr<heldFolder> mine;
  bool holdDecided = false;
  std::string uid;  // the owner key of the file at hand, when owners are counted

  // Where this folder lies below the root, for patterns of paths.
  exclusions::place where;
  if (excl_.byPath()) excl_.prepare(where, std::string_view(path).substr(std::min(rootLen_, path.size())));
  auto step = [&](const fs::Entry& e) {
    if (!excl_.empty() && excl_.excludes(e.name, where, e.kind == fs::Kind::Dir || e.kind == fs::Kind::LinkToDir)) {
      // Left out: a folder is shown but never opened; anything else is not
      // counted at all.
      if (e.kind == fs::Kind::Dir || e.kind == fs::Kind::LinkToDir) {
        Node* c = w.nodes.make(e.name, n, nullptr);
        c->group = isRoot ? c : group;
        c->Skipped = "excluded";
        n->Children.push_back(c);
      }
      return;
    }
    switch (e.kind) {
      case fs::Kind::Dir:
      case fs::Kind::LinkToDir: {
        Node* c = w.nodes.make(e.name, n, nullptr);
        c->group = isRoot ? c : group;
        n->Children.push_back(c);
        if (e.kind == fs::Kind::LinkToDir) {
          c->Skipped = "link";
          tally_.links.fetch_add(1, std::memory_order_relaxed);
          return;
        }
        if (e.cloud) {
          c->Skipped = "cloud";  // entering it would fetch its contents
          return;
        }
        std::string childPath = joinName(path, e.name);
        if (!mounts_.empty() && mounts_.contains(childPath)) {
          c->Skipped = "mount";  // another file system: never entered
          return;
        }
        if (!holdDecided) {
          holdDecided = true;
          if (isRoot) {
            mine = std::make_shared<heldFolder>(path.size(), nullptr);  // always, and not counted
            rootHeld_ = mine;
          } else if (tryHold()) {
            mine = std::make_shared<heldFolder>(path.size(), &held_);
          }
        }
        w.found.push_back({c, std::move(childPath), mine ? mine : item.base});
        return;
      }
      case fs::Kind::LinkToFile:
        tally_.links.fetch_add(1, std::memory_order_relaxed);
        return;
      case fs::Kind::Other:
        return;  // devices, pipes and sockets hold no data
      case fs::Kind::File:
        break;
    }
    fileFacts f{.size = e.size, .alloc = e.alloc, .mtime = e.mtime, .fileID = e.fileID, .dev = e.dev, .cloud = e.cloud};
    if (opts_.Owners) {
      uid = fs::ownerKey(e, path);
      f.owner = uid;
    }
    auto dirPath = [&]() -> const std::string& { return path; };
    // Every name of a file is a candidate, before the hard-link test: the
    // duplicate finder itself merges the names of one file.
    tally_.candidate(cands, e.name, f, dirPath);
    // Hard links: only a file with several names can be met twice. Such a
    // file is counted after the walk, under the name that keeps it
    // (tally_.settle()); progress shows it at its first name met.
    if (dedupe_ && e.nlink > 1) {
      if (!tally_.severalNames(n, e.name, f)) return;
    } else {
      tally_.count(w.stats, n, e.name, f, dirPath);
    }
    nFiles += 1;
    satAdd(nBytes, e.size);
  };
  Expected<void> listed;
  if (listing) {
    for (const fs::Entry& e : listing->entries) step(e);
    listing.reset();
  } else if (dir) {
    listed = opts_.folders->list(*dir, w.buf, step);
  } else {
    listed = fail(dir.error());
  }
  // The subfolders' work items reach the stack only after this returns.
  if (mine) {
    mine->dir = std::move(*dir);
    mine->opened = std::move(counted);  // its close is told when it closes
  }

  if (!cands.empty()) tally_.addCands(std::move(cands));
  own.files.store(own.files.load(std::memory_order_relaxed) + nFiles, std::memory_order_relaxed);
  int64_t bytes = own.bytes.load(std::memory_order_relaxed);
  satAdd(bytes, nBytes);
  own.bytes.store(bytes, std::memory_order_relaxed);
  own.dirs.store(own.dirs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  Node* live = isRoot ? n : group;
  if (live != w.live.at || w.live.folders == kLiveEvery) w.addLive();
  w.live.at = live;
  w.live.files += nFiles;
  satAdd(w.live.bytes, nBytes);
  w.live.folders += 1;
  if (isRoot) groups_.store(std::make_shared<const std::vector<Node*>>(n->Children));

  if (!listed) {
    n->Skipped = fs::friendlyErr(listed.error());
    errCount_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(errMu_);
    if (errors_.size() < kMaxErrors) errors_.push_back({path, n->Skipped});
  }
  return false;
}

std::function<void()> scanner::startProgress(Clock::time_point started) {
  if (!opts_.Progress) return [] {};
  struct ticker {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::jthread thread;
  };
  auto t = std::make_shared<ticker>();
  t->thread = std::jthread([this, t, started] {
    auto next = Clock::now() + opts_.ProgressEvery;
    std::unique_lock lock(t->mu);
    for (;;) {
      if (t->cv.wait_until(lock, next, [&] { return t->stop; })) return;
      lock.unlock();
      opts_.Progress(snapshot(started));
      lock.lock();
      // Like a ticker, skip the ticks a slow callback missed.
      auto now = Clock::now();
      do next += opts_.ProgressEvery;
      while (next <= now);
    }
  });
  return [this, t, started] {
    {
      std::lock_guard lock(t->mu);
      t->stop = true;
    }
    t->cv.notify_all();
    t->thread.join();  // no tick report can follow the final one
    Progress p = snapshot(started);
    p.Current.clear();
    opts_.Progress(p);
  };
}

scanner::readTotals scanner::totalRead() const {
  readTotals t{tally_.files.load(std::memory_order_relaxed), tally_.bytes.load(std::memory_order_relaxed),
               tally_.dirs.load(std::memory_order_relaxed)};
  for (size_t i = 0; i < walkers_; ++i) {
    t.files += readSoFar_[i].files.load(std::memory_order_relaxed);
    satAdd(t.bytes, readSoFar_[i].bytes.load(std::memory_order_relaxed));
    t.dirs += readSoFar_[i].dirs.load(std::memory_order_relaxed);
  }
  return t;
}

Progress scanner::counts(Clock::time_point started) const {
  Progress p;
  const readTotals read = totalRead();
  p.Files = read.files;
  p.Dirs = read.dirs;
  p.Bytes = read.bytes;
  p.Errors = errCount_.load(std::memory_order_relaxed);
  p.Elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
  return p;
}

Progress scanner::snapshot(Clock::time_point started) {
  Progress p = counts(started);
  if (auto cur = tally_.current()) p.Current = *cur;
  p.Live = live();
  return p;
}

std::vector<LiveFolder> scanner::live() const {
  std::vector<LiveFolder> out;
  auto groups = groups_.load();
  if (!groups) return out;
  if (int64_t f = root_->liveFiles.load(std::memory_order_relaxed); f > 0)
    out.push_back({"", root_->liveSize.load(std::memory_order_relaxed), f});
  for (const Node* g : *groups)
    out.push_back({g->Name, g->liveSize.load(std::memory_order_relaxed),
                   g->liveFiles.load(std::memory_order_relaxed)});
  std::ranges::sort(out, [](const LiveFolder& a, const LiveFolder& b) {
    return bySizeThen(a.Size, b.Size, a.Name, b.Name) < 0;
  });
  return out;
}

void scanner::findDupes(Result& r) {
  dupProgress report;
  if (opts_.Progress) {
    report = [this](int64_t done, int64_t total) {
      Progress p = counts(started_);
      p.Phase = "duplicates";
      p.HashDone = done;
      p.HashTotal = total;
      opts_.Progress(p);
    };
  }
  auto found = findDuplicates(ctx_, tally_.takeCands(), dedupe_, report);
  // A search cut short is incomplete: no groups rather than wrong ones.
  if (!ctx_.stop_requested()) r.Dupes = std::make_shared<const DupResult>(std::move(found));
}

void scanner::fill(Result& r) {
  r.Top = tally_.top().sorted();
  // Each owner is named once, whatever its number of files.
  StatLists lists = fillLists(tally_.stats(), opts_.Owners, [](const std::string& key) { return fs::ownerName(key); });
  r.Exts = std::move(lists.Exts);
  r.Categories = std::move(lists.Categories);
  r.Age = lists.Age;
  r.CatAge = std::move(lists.CatAge);
  r.Owners = std::move(lists.Owners);
  r.HardLinks = tally_.hardLinks();
  r.CloudOnly = tally_.cloudOnly();
  r.Links = tally_.links.load();
  r.Errors = std::move(errors_);
  r.ErrorCount = errCount_.load();
}

}  // namespace

int defaultWorkers(int processors) { return std::clamp(2 * processors, 4, 32); }

Expected<std::string> normalizeRoot(std::string_view root) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!root.empty() && isSpace(root.front())) root.remove_prefix(1);
  while (!root.empty() && isSpace(root.back())) root.remove_suffix(1);
  if (root.empty()) return fail("no folder given");
  return fs::absolutePath(root);
}

void PrepareForWalks() { fs::makeRoomForDescriptors(kMaxHeld + kPerWalker * kMaxWorkers + kSpareForOthers); }

Expected<Result> Scan(std::stop_token stop, std::string_view rootIn, Options opts) {
  // A count of walkers given is kept to; else the walk sizes its pool.
  if (opts.MostWorkers <= 0) opts.MostWorkers = opts.Workers > 0 ? opts.Workers : kMaxWorkers;
  auto norm = KS_TRY(normalizeRoot(rootIn));
  const std::string& root = norm;
  auto excl = KS_TRY(exclusions::make(opts.Exclude, root));

  const bool sized = opts.Workers <= 0;
  if (sized) opts.Workers = defaultWorkers(fs::processorCount());
  if (opts.TopN == 0) opts.TopN = 100;
  if (opts.TopN < 0) opts.TopN = 0;
  if (opts.ProgressEvery <= std::chrono::nanoseconds::zero()) opts.ProgressEvery = std::chrono::milliseconds(250);
  if (opts.DupMinSize <= 0) opts.DupMinSize = 1048576;
  if (!opts.folders) opts.folders = &fs::systemFolders();

  // Probe: the root must be listable before anything else happens; its
  // listing is kept for the walk.
  auto listed = std::make_unique<rootListing>();
  {
    auto buf = std::make_unique<fs::DirBuf>();
    auto dir = opts.folders->open(root, /*follow=*/true);
    auto keep = [&l = *listed](const fs::Entry& e) {
      if (!l.whole) return;
      if (l.entries.size() == kRootEntriesKept) {
        l.whole = false;
        l.entries = {};
        l.names = {};
        return;
      }
      fs::Entry& kept = l.entries.emplace_back(e);
      kept.name = l.names.emplace_back(e.name);
    };
    Expected<void> probe = dir ? opts.folders->list(*dir, *buf, keep) : fail(dir.error());
    if (probe && dir) listed->dir = std::move(*dir);
    if (!probe) {
      // A root that is not there was never seen by this scan: the usual
      // guess that it went during the scan would mislead.
      const int code = probe.error().code;
      std::string why = fs::isNonFolder(root)                ? "not a folder"
                        : code == ENOENT || code == ENOTDIR ? "not found"
                                                            : fs::friendlyErr(probe.error());
      return fail(fmt::format("cannot read {}: {}", root, why), probe.error().code);
    }
  }

  Result r;
  r.RootPath = root;
  r.Started = std::chrono::system_clock::now();
  auto t0 = Clock::now();
  r.Elevated = fs::elevated();
  auto vol = fs::volumeInfo(root);
  r.FileSystem = vol.fileSystem;
  r.HardLinkCheck = vol.hardLinkCheck;
  // A file system in user space often answers one request at a time
  // (ntfs-3g does), so more walkers only queue there; the pool starts small
  // and grows for those that answer many at once.
  if (sized && vol.inUserSpace) opts.Workers = std::min(opts.Workers, kFewWorkers);

  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(r.Started.time_since_epoch()).count();
  r.Exclude = opts.Exclude;
  r.Cross = opts.Cross;
  // The scanner holds locks and atomics, so it lives on the heap, not moved.
  auto s = std::make_unique<scanner>(stop, opts, t0, now, r.HardLinkCheck, std::move(excl), std::move(listed));
  KS_TRY(s->run(r, root));
  return r;
}

}  // namespace ks
