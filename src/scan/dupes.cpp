#include "scan/dupes.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/file_read.h"
#include "util/hash64.h"
#include "util/saturate.h"
#include "util/text.h"

namespace ks {
namespace {

constexpr size_t kPiece = 1048576;  // whole-content hashing read size
constexpr size_t kWorkers = 4;
constexpr std::chrono::milliseconds kReportEvery{200};

Expected<fs::HashFile> openListed(const dupCand& c) {
  // Only the file that was listed is read, never one that took its place.
  auto f = fs::openForHash(c.path, fs::FileIdentity{c.dev, c.fileID});
  if (!f) return fail(f.error());
  // Checked on the open file: a file that grew or shrank since the scan
  // would otherwise be read as it is now and grouped under its old size.
  KS_TRY(f->expectSize(c.size));
  return f;
}

Expected<hashed> hashBody(const std::stop_token& stop, const dupCand& c, bool full, size_t headBytes,
                          std::atomic<int64_t>& done, int64_t& counted, hashScratch& scratch) {
  const std::span<std::byte> buf = scratch.get(std::max(kPiece, headBytes));
  auto f = KS_TRY(openListed(c));
  Hash64 h;
  int64_t bytes = 0;
  auto feed = [&](size_t n) {
    h.update(buf.first(n));
    bytes += static_cast<int64_t>(n);
  };
  const auto head = static_cast<int64_t>(headBytes);

  if (!full) {
    auto first = f.readFull(buf.first(headBytes));
    if (!first) return fail(first.error());
    if (*first == 0) return fail(fmt::format("{} is empty", c.path));
    feed(*first);
    if (c.size > 2 * head) {
      // Short at the end only if the file shrank after the open; the
      // comparison then fails on its length.
      auto tail = f.readFullAt(buf.first(headBytes), c.size - head);
      if (!tail) return fail(tail.error());
      feed(*tail);
    } else {
      if (c.size > head) {
        // The rest, asking one byte beyond the expected end so that a file
        // that grew is noticed without reading all that was added.
        for (;;) {
          const size_t want = static_cast<size_t>(std::max<int64_t>(c.size - bytes, 0)) + 1;
          auto n = f.read(buf.first(std::min(want, buf.size())));
          if (!n) return fail(n.error());
          if (*n == 0) break;
          feed(*n);
          if (bytes > c.size) break;
        }
      }
      if (bytes != c.size)
        return fail(fmt::format("{} changed size since the scan ({} bytes, read {})", c.path, c.size, bytes));
    }
  } else {
    const std::span<std::byte> piece = buf.first(kPiece);
    for (;;) {
      if (stop.stop_requested()) return fail("cancelled");
      auto n = f.readFull(piece);
      if (!n) return fail(n.error());
      feed(*n);
      // Progress counts a file's bytes up to its expected size, never more.
      const int64_t add = std::min(static_cast<int64_t>(*n), c.size - counted);
      if (add > 0) {
        counted += add;
        satAdd(done, add);
      }
      // Past the expected size the result is a failure anyway: stop reading.
      if (bytes > c.size || *n < piece.size()) break;
    }
    if (bytes != c.size)
      return fail(fmt::format("{} changed size since the scan ({} bytes, read {})", c.path, c.size, bytes));
  }
  return hashed{h.value(), bytes};
}

Expected<hashed> hashCounted(const std::stop_token& stop, const dupCand& c, bool full, size_t headBytes,
                             std::atomic<int64_t>& done, hashScratch& scratch) {
  int64_t counted = 0;
  auto r = hashBody(stop, c, full, headBytes, done, counted, scratch);
  // A file that drops out of a whole-content read still counts as done in
  // full, as files that drop out earlier do; otherwise the last report
  // would fall short of the total whenever a file fails.
  if (!r && full && counted < c.size) satAdd(done, c.size - counted);
  return r;
}

// A candidate opened for the comparison.
class fileReader final : public contentReader {
 public:
  explicit fileReader(fs::HashFile f) : f_(std::move(f)) {}
  Expected<size_t> readAt(std::span<std::byte> buf, int64_t offset) override { return f_.readFullAt(buf, offset); }

 private:
  fs::HashFile f_;
};

// One task of the reading pool, over candidates given by their index.
struct task {
  enum class kind {
    compare,   // files of one size, few enough to compare side by side
    headTail,  // one file: hash of its head and tail
    whole,     // one file: hash of its whole content
    confirm,   // files whose whole-content hashes agree, too many to compare at once
  };
  kind what;
  std::vector<size_t> files;
  size_t part = 0;  // hash tasks: the set of files their hashes split
};

struct taskResult {
  std::optional<uint64_t> hash;           // hash tasks that succeeded
  std::vector<std::vector<size_t>> same;  // compare and confirm: sets of equal content
};

// The outcome of comparing some files side by side, in candidate indexes.
struct compared {
  std::vector<std::vector<size_t>> same;
  std::vector<size_t> failed;
};

// The state that the workers of one search share.
class searchState {
 public:
  searchState(const dupProgress& fn, std::stop_token stop, const dupTuning& t)
      : tuning(t), fn_(fn), stop_(std::move(stop)) {}

  const dupTuning& tuning;
  std::vector<dupCand> kept;     // the files with a same-size partner
  std::vector<int64_t> counted;  // bytes of each that progress has counted
  std::atomic<int64_t> done{0};
  std::atomic<int64_t> skipped{0};
  int64_t total = 0;

  const std::stop_token& stop() const { return stop_; }

  // Sends (done, total) when forced, or when the last report is at least
  // 200 ms old. The compare-exchange lets one worker of several that see an
  // old time send the report, instead of all of them at once.
  void report(bool force) {
    if (!fn_) return;
    const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (force) {
      last_.store(now);
    } else {
      int64_t prev = last_.load();
      if (now - prev < std::chrono::nanoseconds(kReportEvery).count()) return;
      if (!last_.compare_exchange_strong(prev, now)) return;
    }
    fn_(done.load(), total);
  }

  // Counts bytes read of file i, up to its size. Only the task that holds
  // the file touches its count.
  void count(size_t i, size_t n) {
    const int64_t add = std::min(static_cast<int64_t>(n), kept[i].size - counted[i]);
    if (add <= 0) return;
    counted[i] += add;
    satAdd(done, add);
  }
  // File i is decided (unique, grouped or failed): the rest of its size is done.
  void settle(size_t i) { count(i, static_cast<size_t>(kept[i].size)); }

  hashScratch& scratch(size_t w) { return scratch_[w]; }

 private:
  const dupProgress& fn_;
  std::stop_token stop_;
  std::atomic<int64_t> last_{0};
  hashScratch scratch_[kWorkers];  // one per worker, kept across all tasks
};

// Opens the files and compares them side by side. Files that cannot be
// opened as listed, or read to their end, count in `skipped`.
compared compareFiles(const std::vector<size_t>& files, searchState& sh, size_t w) {
  compared out;
  std::vector<fileReader> open;
  std::vector<size_t> who;
  open.reserve(files.size());
  for (size_t i : files) {
    auto f = openListed(sh.kept[i]);
    if (!f) {
      sh.skipped.fetch_add(1);
      out.failed.push_back(i);
      continue;
    }
    open.emplace_back(std::move(*f));
    who.push_back(i);
  }
  if (who.size() < 2) return out;
  std::vector<contentReader*> readers;
  for (fileReader& r : open) readers.push_back(&r);
  const pieceLimits& lim = sh.tuning.pieces;
  const std::span<std::byte> buf = sh.scratch(w).get(who.size() * pieceBytes(lim, who.size()));
  splitOutcome r = splitByContent(readers, sh.kept[who.front()].size, lim, buf, sh.stop(), [&](size_t j, size_t n) {
    sh.count(who[j], n);
    sh.report(false);
  });
  sh.skipped.fetch_add(static_cast<int64_t>(r.failed.size()));
  for (size_t j : r.failed) out.failed.push_back(who[j]);
  for (const auto& set : r.same) {
    auto& s = out.same.emplace_back();
    for (size_t j : set) s.push_back(who[j]);
  }
  return out;
}

// Files whose whole-content hashes agree, more than can be compared at
// once: each is compared with one of them (the representative) in batches;
// those equal to it form its group, the others start over among themselves.
// A hash collision costs a round more, never a wrong group.
std::vector<std::vector<size_t>> confirmFiles(std::vector<size_t> pending, searchState& sh, size_t w) {
  std::vector<std::vector<size_t>> found;
  const size_t others = std::max<size_t>(sh.tuning.together, 2) - 1;
  while (pending.size() >= 2 && !sh.stop().stop_requested()) {
    const size_t rep = pending.front();
    std::vector<size_t> equal{rep}, differ;
    bool repOut = false;
    size_t b = 1;
    while (b < pending.size() && !repOut) {
      const size_t e = std::min(pending.size(), b + others);
      std::vector<size_t> batch{rep};
      batch.insert(batch.end(), pending.begin() + static_cast<ptrdiff_t>(b), pending.begin() + static_cast<ptrdiff_t>(e));
      b = e;
      compared c = compareFiles(batch, sh, w);
      repOut = std::ranges::find(c.failed, rep) != c.failed.end();
      const std::vector<size_t>* withRep = nullptr;
      for (const auto& s : c.same)
        if (s.front() == rep) withRep = &s;
      for (size_t i : batch) {
        if (i == rep || std::ranges::find(c.failed, i) != c.failed.end()) continue;
        if (withRep != nullptr && std::ranges::find(*withRep, i) != withRep->end())
          equal.push_back(i);
        else
          differ.push_back(i);
      }
    }
    if (repOut) {
      // Its group is undecided: those found equal to it go round again.
      differ.insert(differ.begin(), equal.begin() + 1, equal.end());
      differ.insert(differ.end(), pending.begin() + static_cast<ptrdiff_t>(b), pending.end());
    } else if (equal.size() >= 2) {
      found.push_back(std::move(equal));
    }
    pending = std::move(differ);
  }
  return found;
}

// Runs every task on the pool, the ones that may read most first, so that a
// long task does not start last while the other workers idle.
std::vector<taskResult> runTasks(const std::vector<task>& tasks, searchState& sh) {
  std::vector<taskResult> results(tasks.size());
  if (tasks.empty()) return results;
  auto cost = [&](const task& t) {
    const int64_t size = sh.kept[t.files.front()].size;
    if (t.what == task::kind::headTail) return std::min<int64_t>(size, 2 * static_cast<int64_t>(sh.tuning.pieces.head));
    return satMul(size, static_cast<int64_t>(t.files.size()));
  };
  std::vector<size_t> order(tasks.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::ranges::stable_sort(order, [&](size_t a, size_t b) { return cost(tasks[a]) > cost(tasks[b]); });

  std::atomic<size_t> next{0};
  {
    std::vector<std::jthread> pool;
    const size_t n = std::min(kWorkers, tasks.size());
    for (size_t w = 0; w < n; ++w) {
      pool.emplace_back([&, w] {
        for (size_t k; (k = next.fetch_add(1)) < order.size();) {
          // Once cancelled, drain the list without reading anything.
          if (sh.stop().stop_requested()) continue;
          const task& t = tasks[order[k]];
          taskResult& out = results[order[k]];
          switch (t.what) {
            case task::kind::headTail:
            case task::kind::whole: {
              const size_t i = t.files.front();
              auto r = hashCounted(sh.stop(), sh.kept[i], t.what == task::kind::whole, sh.tuning.pieces.head,
                                   sh.done, sh.scratch(w));
              if (t.what == task::kind::whole) sh.counted[i] = sh.kept[i].size;  // counted by hashCounted
              if (!r) {
                sh.skipped.fetch_add(1);
                continue;
              }
              out.hash = sh.tuning.hashHook ? sh.tuning.hashHook(r->digest) : r->digest;
              break;
            }
            case task::kind::compare:
              out.same = compareFiles(t.files, sh, w).same;
              break;
            case task::kind::confirm:
              out.same = confirmFiles(t.files, sh, w);
              break;
          }
          sh.report(false);
        }
      });
    }
  }  // joined here
  return results;
}

// Sets of files that hash tasks found with equal hashes, per set they split
// (runs of two or more, in candidate order); files alone with their hash,
// or that failed, are decided.
std::vector<std::vector<size_t>> hashRuns(const std::vector<task>& tasks, const std::vector<taskResult>& results,
                                          searchState& sh) {
  std::vector<std::tuple<size_t, uint64_t, size_t>> keyed;  // (part, hash, file)
  for (size_t k = 0; k < tasks.size(); ++k) {
    if (tasks[k].what != task::kind::headTail && tasks[k].what != task::kind::whole) continue;
    const size_t i = tasks[k].files.front();
    if (results[k].hash)
      keyed.emplace_back(tasks[k].part, *results[k].hash, i);
    else
      sh.settle(i);
  }
  std::ranges::sort(keyed);
  std::vector<std::vector<size_t>> runs;
  for (size_t a = 0; a < keyed.size();) {
    size_t b = a + 1;
    while (b < keyed.size() && std::get<0>(keyed[b]) == std::get<0>(keyed[a]) &&
           std::get<1>(keyed[b]) == std::get<1>(keyed[a]))
      ++b;
    if (b - a == 1) {
      sh.settle(std::get<2>(keyed[a]));
    } else {
      auto& run = runs.emplace_back();
      for (size_t k = a; k < b; ++k) run.push_back(std::get<2>(keyed[k]));
    }
    a = b;
  }
  return runs;
}

// Takes the sets that compare and confirm tasks found, and decides their files.
void collectSets(const std::vector<task>& tasks, std::vector<taskResult>& results, searchState& sh,
                 std::vector<std::vector<size_t>>& finals) {
  for (size_t k = 0; k < tasks.size(); ++k) {
    if (tasks[k].what != task::kind::compare && tasks[k].what != task::kind::confirm) continue;
    for (size_t i : tasks[k].files) sh.settle(i);
    for (auto& s : results[k].same) finals.push_back(std::move(s));
  }
}

}  // namespace

std::span<std::byte> hashScratch::get(size_t bytes) {
  if (size_ < bytes) {
    buf_ = std::make_unique_for_overwrite<std::byte[]>(bytes);
    size_ = bytes;
  }
  return {buf_.get(), size_};
}

Expected<hashed> hashFile(const std::stop_token& stop, const dupCand& c, bool full, std::atomic<int64_t>& done,
                          hashScratch& scratch) {
  return hashCounted(stop, c, full, pieceLimits{}.head, done, scratch);
}

DupResult assembleGroups(std::vector<DupGroup> groups) {
  DupResult res;
  for (DupGroup& g : groups) {
    // Equal lower-cased forms (names that differ only in case) keep a fixed
    // order by the path itself.
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(g.Files.size());
    for (std::string& p : g.Files) keyed.emplace_back(lowerUtf8(p), std::move(p));
    std::ranges::sort(keyed);
    g.Files.clear();
    for (auto& kp : keyed) g.Files.push_back(std::move(kp.second));
    satAdd(res.Wasted, g.Wasted());
    res.Files += static_cast<int64_t>(g.Files.size());
  }
  std::ranges::stable_sort(groups, [](const DupGroup& a, const DupGroup& b) {
    if (a.Wasted() != b.Wasted()) return a.Wasted() > b.Wasted();
    return a.Files.front() < b.Files.front();
  });
  res.Groups = std::move(groups);
  return res;
}

std::vector<dupCand> uniqueByID(std::vector<dupCand> cands) {
  struct idKey {
    uint64_t dev, id;
    bool operator==(const idKey&) const = default;
  };
  struct idHash {
    size_t operator()(const idKey& k) const { return std::hash<uint64_t>{}(k.id * 0x9E3779B97F4A7C15ULL ^ k.dev); }
  };
  std::vector<dupCand> out;
  out.reserve(cands.size());
  std::unordered_map<idKey, size_t, idHash> seen;
  seen.reserve(cands.size());
  for (dupCand& c : cands) {
    auto [it, fresh] = seen.try_emplace(idKey{c.dev, c.fileID}, out.size());
    if (fresh) {
      out.push_back(std::move(c));
    } else if (dupCand& kept = out[it->second]; lowerUtf8(c.path) < lowerUtf8(kept.path)) {
      kept = std::move(c);
    }
  }
  return out;
}

DupResult findDuplicates(std::stop_token stop, std::vector<dupCand> cands, bool merge, const dupProgress& progress,
                         const dupTuning& tuning) {
  searchState sh(progress, std::move(stop), tuning);
  const size_t together = std::max<size_t>(tuning.together, 2);

  // Size groups; with `merge`, one name per file. Only groups that still
  // have two files are kept: nothing else is ever read. The stable sort keeps
  // the walk's order within a size, which uniqueByID's first-seen rule uses.
  std::ranges::stable_sort(cands, {}, &dupCand::size);
  std::vector<std::pair<size_t, size_t>> sizes;  // [first, last) in sh.kept
  for (size_t i = 0; i < cands.size();) {
    size_t j = i + 1;
    while (j < cands.size() && cands[j].size == cands[i].size) ++j;
    std::vector<dupCand> group(std::make_move_iterator(cands.begin() + static_cast<ptrdiff_t>(i)),
                               std::make_move_iterator(cands.begin() + static_cast<ptrdiff_t>(j)));
    if (merge) group = uniqueByID(std::move(group));
    if (group.size() >= 2) {
      satAdd(sh.total, satMul(group.front().size, static_cast<int64_t>(group.size())));
      sizes.emplace_back(sh.kept.size(), sh.kept.size() + group.size());
      std::ranges::move(group, std::back_inserter(sh.kept));
    }
    i = j;
  }
  cands = {};
  sh.counted.assign(sh.kept.size(), 0);
  const auto checked = static_cast<int64_t>(sh.kept.size());

  sh.report(true);

  // Few files of one size are compared at once; of many, each one's head and
  // tail is hashed first.
  std::vector<std::vector<size_t>> finals;
  std::vector<task> first;
  for (size_t p = 0; p < sizes.size(); ++p) {
    const auto [a, b] = sizes[p];
    if (b - a <= together) {
      task& t = first.emplace_back(task{task::kind::compare, {}, p});
      for (size_t i = a; i < b; ++i) t.files.push_back(i);
    } else {
      for (size_t i = a; i < b; ++i) first.push_back({task::kind::headTail, {i}, p});
    }
  }
  std::vector<taskResult> done1 = runTasks(first, sh);
  collectSets(first, done1, sh, finals);

  // Files whose head and tail hash alike: compared, or when still too many,
  // hashed whole.
  std::vector<task> second;
  size_t parts = 0;
  for (auto& run : hashRuns(first, done1, sh)) {
    if (run.size() <= together) {
      second.push_back({task::kind::compare, std::move(run), 0});
    } else {
      for (size_t i : run) second.push_back({task::kind::whole, {i}, parts});
      ++parts;
    }
  }
  std::vector<taskResult> done2 = runTasks(second, sh);
  collectSets(second, done2, sh, finals);

  // Files whose whole contents hash alike: every byte is still compared.
  std::vector<task> third;
  for (auto& run : hashRuns(second, done2, sh))
    third.push_back({run.size() <= together ? task::kind::compare : task::kind::confirm, std::move(run), 0});
  std::vector<taskResult> done3 = runTasks(third, sh);
  collectSets(third, done3, sh, finals);

  sh.report(true);

  std::vector<DupGroup> groups;
  groups.reserve(finals.size());
  for (const auto& files : finals) {
    DupGroup& g = groups.emplace_back();
    g.Size = sh.kept[files.front()].size;
    for (size_t i : files) g.Files.push_back(sh.kept[i].path);
  }
  DupResult res = assembleGroups(std::move(groups));
  res.Checked = checked;
  res.Skipped = sh.skipped.load();
  return res;
}

}  // namespace ks
