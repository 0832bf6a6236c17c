#include "scan/dupes.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/file_read.h"
#include "platform/sha256.h"
#include "util/saturate.h"
#include "util/text.h"

namespace ks {
namespace {

constexpr size_t kHead = 65536;            // head and tail pieces
constexpr int64_t kSmall = 131072;         // up to here head and tail are the whole file
constexpr size_t kPiece = 1048576;         // whole-content read size
constexpr size_t kWorkers = 4;
constexpr std::chrono::milliseconds kReportEvery{200};

// One hashing task: a candidate, and whether its whole content is wanted.
struct job {
  const dupCand* c;
  bool full;
};

// The state that the workers of one search share.
class searchState {
 public:
  searchState(const dupProgress& fn, std::stop_token stop) : fn_(fn), stop_(std::move(stop)) {}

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

  hashScratch& scratch(size_t w) { return scratch_[w]; }

 private:
  const dupProgress& fn_;
  std::stop_token stop_;
  std::atomic<int64_t> last_{0};
  hashScratch scratch_[kWorkers];  // one per worker, kept across both stages
};

// Hashes every job with the pool; returns one digest per job, empty where
// hashing failed or was skipped after cancellation.
std::vector<std::string> hashAll(const std::vector<job>& jobs, searchState& sh) {
  std::vector<std::string> digests(jobs.size());
  if (jobs.empty()) return digests;
  // Workers take the next index one at a time, in list order.
  std::atomic<size_t> next{0};
  {
    std::vector<std::jthread> pool;
    const size_t n = std::min(kWorkers, jobs.size());
    for (size_t w = 0; w < n; ++w) {
      pool.emplace_back([&, w] {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
          // Once cancelled, drain the list without reading anything.
          if (sh.stop().stop_requested()) continue;
          auto r = hashFile(sh.stop(), *jobs[i].c, jobs[i].full, sh.done, sh.scratch(w));
          if (!r) {
            sh.skipped.fetch_add(1);
            continue;
          }
          digests[i] = std::move(r->digest);
          sh.report(false);
        }
      });
    }
  }  // joined here
  return digests;
}

// Job indexes with a digest, ordered by key (size, digest) so that equal
// keys lie next to each other. Jobs without digest go to `failed`.
std::vector<size_t> byKey(const std::vector<job>& jobs, const std::vector<std::string>& digests,
                          std::vector<size_t>* failed) {
  std::vector<size_t> idx;
  idx.reserve(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!digests[i].empty())
      idx.push_back(i);
    else if (failed != nullptr)
      failed->push_back(i);
  }
  std::ranges::stable_sort(idx, [&](size_t a, size_t b) {
    return std::tie(jobs[a].c->size, digests[a]) < std::tie(jobs[b].c->size, digests[b]);
  });
  return idx;
}

// Calls fn(first, last) for each run of equal keys in `idx`.
template <class F>
void eachRun(const std::vector<job>& jobs, const std::vector<std::string>& digests,
             const std::vector<size_t>& idx, F&& fn) {
  for (size_t i = 0; i < idx.size();) {
    size_t j = i + 1;
    while (j < idx.size() && jobs[idx[j]].c->size == jobs[idx[i]].c->size && digests[idx[j]] == digests[idx[i]])
      ++j;
    fn(i, j);
    i = j;
  }
}

}  // namespace

hashScratch::hashScratch() = default;
hashScratch::~hashScratch() = default;
hashScratch::hashScratch(hashScratch&&) noexcept = default;
hashScratch& hashScratch::operator=(hashScratch&&) noexcept = default;

// Gives hashFile the scratch's parts, allocating them on first use.
struct hashAccess {
  static Expected<std::pair<Sha256*, std::span<std::byte>>> get(hashScratch& s) {
    if (!s.ctx_) s.ctx_ = std::make_unique<Sha256>(KS_TRY(Sha256::create()));
    if (!s.buf_) s.buf_ = std::make_unique_for_overwrite<std::byte[]>(kPiece);
    return std::pair{s.ctx_.get(), std::span<std::byte>(s.buf_.get(), kPiece)};
  }
};

namespace {

Expected<hashed> hashBody(const std::stop_token& stop, const dupCand& c, bool full, std::atomic<int64_t>& done,
                          int64_t& counted, hashScratch& scratch) {
  auto parts = KS_TRY(hashAccess::get(scratch));
  auto [ctx, buf] = parts;

  // Only the file that was listed is read, never one that took its place.
  auto f = fs::openForHash(c.path, fs::FileIdentity{c.dev, c.fileID});
  if (!f) return fail(f.error());
  // Checked on the open file: a file that grew or shrank since the scan
  // would otherwise be digested as it is now and grouped under its old size.
  KS_TRY(f->expectSize(c.size));
  KS_TRY(ctx->restart());

  int64_t bytes = 0;
  auto feed = [&](size_t n) { ctx->update(buf.first(n)); bytes += static_cast<int64_t>(n); };

  if (!full) {
    auto head = f->readFull(buf.first(kHead));
    if (!head) return fail(head.error());
    if (*head == 0) return fail(fmt::format("{} is empty", c.path));
    feed(*head);
    if (c.size > kSmall) {
      // Short at the end only if the file shrank after the open; the whole-
      // content stage then fails on its length.
      auto tail = f->readFullAt(buf.first(kHead), c.size - static_cast<int64_t>(kHead));
      if (!tail) return fail(tail.error());
      feed(*tail);
    } else {
      if (c.size > static_cast<int64_t>(kHead)) {
        // The rest, asking one byte beyond the expected end so that a file
        // that grew is noticed without reading all that was added.
        for (;;) {
          const size_t want = static_cast<size_t>(std::max<int64_t>(c.size - bytes, 0)) + 1;
          auto n = f->read(buf.first(std::min(want, buf.size())));
          if (!n) return fail(n.error());
          if (*n == 0) break;
          feed(*n);
          if (bytes > c.size) break;
        }
      }
      // These digests stand for the whole file, so its length must be exact.
      if (bytes != c.size)
        return fail(fmt::format("{} changed size since the scan ({} bytes, read {})", c.path, c.size, bytes));
    }
  } else {
    for (;;) {
      if (stop.stop_requested()) return fail("cancelled");
      auto n = f->readFull(buf);
      if (!n) return fail(n.error());
      feed(*n);
      // Progress counts a file's bytes up to its expected size, never more.
      const int64_t add = std::min(static_cast<int64_t>(*n), c.size - counted);
      if (add > 0) {
        counted += add;
        satAdd(done, add);
      }
      // Past the expected size the result is a failure anyway: stop reading.
      if (bytes > c.size || *n < buf.size()) break;
    }
    if (bytes != c.size)
      return fail(fmt::format("{} changed size since the scan ({} bytes, read {})", c.path, c.size, bytes));
  }

  const Sha256Digest md = KS_TRY(ctx->finish());
  return hashed{hexDigest(md), bytes};
}

}  // namespace

Expected<hashed> hashFile(const std::stop_token& stop, const dupCand& c, bool full, std::atomic<int64_t>& done,
                          hashScratch& scratch) {
  int64_t counted = 0;
  auto r = hashBody(stop, c, full, done, counted, scratch);
  // A file that drops out of the whole-content stage still counts as done in
  // full, as files that drop out of the first stage do; otherwise the last
  // report would fall short of the total whenever a file fails.
  if (!r && full && counted < c.size) satAdd(done, c.size - counted);
  return r;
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

DupResult findDuplicates(std::stop_token stop, std::vector<dupCand> cands, bool merge, const dupProgress& progress) {
  searchState sh(progress, std::move(stop));

  // Size groups; with `merge`, one name per file. Only groups that still
  // have two files are kept: nothing else is ever read. The stable sort keeps
  // the walk's order within a size, which uniqueByID's first-seen rule uses.
  std::ranges::stable_sort(cands, {}, &dupCand::size);
  std::vector<dupCand> kept;
  for (size_t i = 0; i < cands.size();) {
    size_t j = i + 1;
    while (j < cands.size() && cands[j].size == cands[i].size) ++j;
    std::vector<dupCand> group(std::make_move_iterator(cands.begin() + static_cast<ptrdiff_t>(i)),
                               std::make_move_iterator(cands.begin() + static_cast<ptrdiff_t>(j)));
    if (merge) group = uniqueByID(std::move(group));
    if (group.size() >= 2) {
      satAdd(sh.total, satMul(group.front().size, static_cast<int64_t>(group.size())));
      std::ranges::move(group, std::back_inserter(kept));
    }
    i = j;
  }
  cands = {};

  sh.report(true);

  // Head and tail of every file that has a same-size partner.
  std::vector<job> heads;
  heads.reserve(kept.size());
  for (const dupCand& c : kept) heads.push_back({&c, false});
  const auto checked = static_cast<int64_t>(heads.size());
  const std::vector<std::string> headDigests = hashAll(heads, sh);

  // Files that failed, or whose head and tail match no other, are done
  // with; up to 128 KiB a match covered the whole file and is final; larger
  // matches go on to the whole content.
  std::vector<std::vector<const dupCand*>> finals;
  std::vector<size_t> failed;
  const std::vector<size_t> headIdx = byKey(heads, headDigests, &failed);
  for (size_t i : failed) satAdd(sh.done, heads[i].c->size);
  std::vector<job> fulls;
  eachRun(heads, headDigests, headIdx, [&](size_t a, size_t b) {
    const int64_t size = heads[headIdx[a]].c->size;
    const auto n = static_cast<int64_t>(b - a);
    if (n == 1) {
      satAdd(sh.done, size);
    } else if (size <= kSmall) {
      satAdd(sh.done, satMul(size, n));
      auto& g = finals.emplace_back();
      for (size_t k = a; k < b; ++k) g.push_back(heads[headIdx[k]].c);
    } else {
      for (size_t k = a; k < b; ++k) fulls.push_back({heads[headIdx[k]].c, true});
    }
  });

  // Whole content.
  const std::vector<std::string> fullDigests = hashAll(fulls, sh);
  const std::vector<size_t> fullIdx = byKey(fulls, fullDigests, nullptr);
  eachRun(fulls, fullDigests, fullIdx, [&](size_t a, size_t b) {
    if (b - a < 2) return;
    auto& g = finals.emplace_back();
    for (size_t k = a; k < b; ++k) g.push_back(fulls[fullIdx[k]].c);
  });

  sh.report(true);

  std::vector<DupGroup> groups;
  groups.reserve(finals.size());
  for (const auto& files : finals) {
    DupGroup& g = groups.emplace_back();
    g.Size = files.front()->size;
    for (const dupCand* c : files) g.Files.push_back(c->path);
  }
  DupResult res = assembleGroups(std::move(groups));
  res.Checked = checked;
  res.Skipped = sh.skipped.load();
  return res;
}

}  // namespace ks
