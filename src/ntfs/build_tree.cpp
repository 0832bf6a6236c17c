#include "ntfs/build_tree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/fs.h"
#include "scan/dupes.h"
#include "scan/exclude.h"
#include "scan/link_set.h"
#include "scan/stats.h"
#include "scan/tally.h"
#include "util/paths.h"
#include "util/text.h"

namespace ks {

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDiff = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;

// Classification of a folder record while building. A mount folder is one
// that another file system is mounted on: shown, like a link, as a folder
// that is not entered.
// An excluded folder is shown the same way, and nothing below it counted.
enum class state : std::uint8_t {
  unclassified = 0,
  inside = 1,
  link = 2,
  outside = 3,
  inProgress = 4,
  mount = 5,
  excluded = 6
};

// One name of a file inside the scanned tree, with the folder that holds it.
struct link {
  std::uint32_t slot;  // the folder's slot (see builder::slot_)
  std::string_view name;
};

// Record number -> slot, for the folders that have one: a table of its own,
// sized by the folders. An array by record number would take a page fault
// for nearly every folder of a large table, whose folders lie far apart in
// it (4 KiB of slots cover only 1,024 records).
class slotTable {
 public:
  static constexpr std::uint32_t none = 0xFFFFFFFF;
  explicit slotTable(std::size_t expected) { cells_.assign(std::bit_ceil(std::max<std::size_t>(2 * expected, 16)), 0); }
  // rec is below 2^32 - 1, as every record number of the builder is.
  void put(std::uint32_t rec, std::uint32_t slot) {
    if (2 * (count_ + 1) > cells_.size()) grow();
    for (std::size_t i = start(rec);; i = (i + 1) & (cells_.size() - 1)) {
      if (cells_[i] == 0 || key(cells_[i]) == rec) {
        count_ += cells_[i] == 0;
        cells_[i] = (std::uint64_t{rec} + 1) << 32 | slot;
        return;
      }
    }
  }
  std::uint32_t get(std::uint32_t rec) const {
    for (std::size_t i = start(rec);; i = (i + 1) & (cells_.size() - 1)) {
      if (cells_[i] == 0) return none;
      if (key(cells_[i]) == rec) return static_cast<std::uint32_t>(cells_[i]);
    }
  }

 private:
  static std::uint32_t key(std::uint64_t cell) { return static_cast<std::uint32_t>((cell >> 32) - 1); }
  std::size_t start(std::uint32_t rec) const {
    return static_cast<std::size_t>((std::uint64_t{rec} * 0x9E3779B97F4A7C15) >> 32) & (cells_.size() - 1);
  }
  void grow() {
    std::vector<std::uint64_t> old(2 * cells_.size(), 0);
    old.swap(cells_);
    count_ = 0;
    for (std::uint64_t c : old)
      if (c != 0) put(key(c), static_cast<std::uint32_t>(c));
  }
  std::vector<std::uint64_t> cells_;  // (record + 1) << 32 | slot; 0 is empty
  std::size_t count_ = 0;
};

class builder {
 public:
  builder(tableScan& t, std::span<const mftRec> recs, std::uint32_t rootRec, const linkTest& linkToFolder,
          const std::vector<std::uint32_t>* folderRecs)
      : t_(t), recs_(recs), rootRec_(rootRec), linkToFolder_(linkToFolder), folderRecs_(folderRecs),
        states_(zeroed<state>(recs.size())), slot_(folderRecs ? folderRecs->size() + 1 : 1024) {}

  void run(std::vector<mftName> extra, int threads);

 private:
  // The parent reference holds: the parent lies in the table, is an in-use
  // folder and carries the sequence number the reference expects.
  bool holds(std::uint32_t parent, std::uint16_t pseq) const {
    if (parent >= recs_.size()) return false;
    const mftRec& p = recs_[parent];
    return p.used && p.dir && p.seq == pseq;
  }
  state classify(std::uint32_t j);
  bool markMounts(const std::vector<std::uint32_t>& found);
  bool markExcluded(const std::vector<std::uint32_t>& found);
  void folders();
  void setGroups();
  void files(std::vector<mftName>& extra, int threads);
  struct filePass;
  void countRange(std::uint32_t from, std::uint32_t to, std::span<const mftName> extra, filePass& out);
  // The folders a thread last found slots for: most files follow others of
  // the same few folders.
  struct lastSlot {
    struct seen {
      std::uint32_t rec = noParent;
      std::uint32_t slot = slotTable::none;
    };
    std::array<seen, 8> recent{};
    seen& at(std::uint32_t rec) { return recent[(rec * 0x9E3779B1u) >> 29]; }
  };
  void gatherLinks(std::uint32_t j, std::span<const mftName> names, std::vector<link>& links, lastSlot& last) const;
  // Folder paths, built when first asked for and kept in `cache`.
  using pathCache = std::unordered_map<std::uint32_t, std::string>;
  const std::string& pathOf(std::uint32_t slot, pathCache& cache);
  const std::string& lowerPathOf(std::uint32_t slot, pathCache& cache, pathCache& plain);
  // Whether the name `name` in the folder of `slot` is left out; the
  // folder's place below the root is made when first needed and kept in
  // `places` (by slot), its path in `paths`.
  using placeCache = std::vector<std::unique_ptr<exclusions::place>>;
  bool excluded(std::uint32_t slot, std::string_view name, bool folder, placeCache& places, pathCache& paths) {
    static const exclusions::place nowhere;  // for patterns of names only
    if (!t_.exclude->byPath()) return t_.exclude->excludes(name, nowhere, folder);
    if (places.size() <= slot) places.resize(folders_.size());
    auto& p = places[slot];
    if (!p) {
      p = std::make_unique<exclusions::place>();
      t_.exclude->prepare(*p, std::string_view(pathOf(slot, paths)).substr(t_.root->Name.size()));
    }
    return t_.exclude->excludes(name, *p, folder);
  }

  tableScan& t_;
  std::span<const mftRec> recs_;
  std::uint32_t rootRec_;
  const linkTest& linkToFolder_;
  const std::vector<std::uint32_t>* folderRecs_;  // every folder's record, when the reader listed them
  // One per record, but only folders' and their parents' are ever touched:
  // the states start as zeros the system gives on first touch (unclassified).
  // Filling them for every record cost 0.9 ms for 500,000.
  struct freeing {
    void operator()(void* p) const { std::free(p); }
  };
  template <class T>
  static std::unique_ptr<T[], freeing> zeroed(std::size_t n) {
    void* p = std::calloc(std::max<std::size_t>(n, 1), sizeof(T));
    if (!p) throw std::bad_alloc();
    return std::unique_ptr<T[], freeing>(static_cast<T*>(p));
  }
  std::unique_ptr<state[], freeing> states_;
  // Folders with a node (the scanned one, inside and link folders) get a
  // dense slot number: 4 bytes per record instead of a pointer, and the
  // path caches become plain arrays instead of hash maps.
  static constexpr std::uint32_t noSlot = slotTable::none;
  slotTable slot_;  // record number -> slot; set for folders with a node
  std::vector<Node*> folders_;       // slot -> node
  std::vector<std::uint32_t> up_;  // scratch: the chain walked by classify
};

// The own totals of one folder from the files of one range.
struct folderTotals {
  std::int64_t files = 0, size = 0, alloc = 0, newest = 0;
};

// What counting one range of file records gathers, to be joined in range
// order. Paths are built only for folders that a counted file of the range
// needs them for (candidates, largest files, hard-link ties), then reused.
// A file of a range that may enter the largest files: one that beat the
// range's own floor when it came. The largest files of the whole table are
// among them, and offering them to the list in record order, range after
// range, keeps the same files as offering every file in record order does
// (the list keeps the first of equal sizes).
struct topOffer {
  std::uint32_t slot;
  std::string_view name;
  std::int64_t size, alloc, mtime;
};

// The floor of a largest-files list of `n` entries over the files offered
// so far, sizes only: as topFiles decides, a file enters when it is larger.
class sizeFloor {
 public:
  explicit sizeFloor(int n) : n_(n > 0 ? static_cast<std::size_t>(n) : 0) {}
  bool beats(std::int64_t size) const { return n_ > 0 && size > floor_; }
  void add(std::int64_t size) {
    if (h_.size() < n_) {
      h_.push_back(size);
      std::ranges::push_heap(h_, std::greater<>{});
      if (h_.size() == n_) floor_ = h_.front();
      return;
    }
    std::ranges::pop_heap(h_, std::greater<>{});
    h_.back() = size;
    std::ranges::push_heap(h_, std::greater<>{});
    floor_ = h_.front();
  }

 private:
  std::size_t n_;
  std::int64_t floor_ = 0;
  std::vector<std::int64_t> h_;  // min-heap
};

struct builder::filePass {
  explicit filePass(int topN) : top(topN) {}
  acc local;
  sizeFloor top;
  std::vector<topOffer> offers;
  std::vector<dupCand> cands;
  std::vector<folderTotals> folders;      // by slot
  std::vector<std::uint32_t> ntfs3gLinks;  // records of links made through ntfs-3g, settled on one thread
  std::int64_t links = 0;
  pathCache paths, lowerPaths;
  placeCache places;
};

state builder::classify(std::uint32_t j) {
  // Walk up the parent chain without recursion: a volume can nest folders
  // far deeper than a thread's stack allows. Records on the way are marked
  // in progress, so meeting one again means a cycle; the states are then
  // assigned on the way back down.
  up_.clear();
  state res = state::outside;
  std::uint32_t cur = j;
  for (;;) {
    const state s = states_[cur];
    if (s != state::unclassified) {
      res = s == state::inProgress ? state::outside : s;
      break;
    }
    const mftRec& r = recs_[cur];
    if (cur < firstUserRecord || !usableName(r.name) || r.parent == cur || !holds(r.parent, r.pseq)) {
      states_[cur] = state::outside;
      res = state::outside;
      break;
    }
    states_[cur] = state::inProgress;
    up_.push_back(cur);
    cur = r.parent;  // holds() checked it against the array's size
  }
  for (auto it = up_.rbegin(); it != up_.rend(); ++it) {
    if (res != state::inside) {
      res = state::outside;
    } else {
      res = isLinkRecord(recs_[*it]) ? state::link : state::inside;
    }
    states_[*it] = res;
  }
  return res;
}

bool builder::markMounts(const std::vector<std::uint32_t>& found) {
  // The folders inside, sorted by (parent, name): each step of a mount
  // point's path below the root is then one search.
  std::vector<std::uint32_t> inside;
  for (std::uint32_t j : found)
    if (states_[j] == state::inside) inside.push_back(j);
  auto key = [&](std::uint32_t j) { return std::pair<std::uint32_t, std::string_view>(recs_[j].parent, recs_[j].name); };
  std::ranges::sort(inside, {}, key);
  // Mount points are named the way the walk names folders: the root path
  // as given, then the names below it.
  const std::string& root = t_.root->Name;
  const std::string prefix = !root.empty() && root.back() == kSep ? root : root + kSep;
  bool any = false;
  for (const std::string& m : *t_.mounts) {
    if (m.size() <= prefix.size() || !m.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(m).substr(prefix.size());
    std::uint32_t cur = rootRec_;
    while (cur != noSlot && !rest.empty()) {
      const auto cut = rest.find(kSep);
      const std::string_view part = rest.substr(0, cut);
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      auto it = std::ranges::lower_bound(inside, std::pair<std::uint32_t, std::string_view>(cur, part), {}, key);
      cur = it != inside.end() && key(*it) == std::pair<std::uint32_t, std::string_view>(cur, part) ? *it : noSlot;
    }
    if (cur != noSlot && cur != rootRec_) {
      states_[cur] = state::mount;
      any = true;
    }
  }
  return any;
}

bool builder::markExcluded(const std::vector<std::uint32_t>& found) {
  // The folders shown, by parent; visited from the root down with their
  // paths below the root, each tested before anything below it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> byParent;  // (parent, record)
  for (std::uint32_t j : found)
    if (states_[j] != state::outside) byParent.emplace_back(recs_[j].parent, j);
  std::ranges::sort(byParent);
  struct visit {
    std::uint32_t rec;
    std::string below;  // its path below the root
  };
  std::vector<visit> stack{{rootRec_, std::string()}};
  bool any = false;
  while (!stack.empty()) {
    visit v = std::move(stack.back());
    stack.pop_back();
    auto it = std::ranges::lower_bound(byParent, std::pair<std::uint32_t, std::uint32_t>(v.rec, 0));
    for (; it != byParent.end() && it->first == v.rec; ++it) {
      const std::uint32_t j = it->second;
      const std::string_view name = recs_[j].name;
      if (t_.exclude->excludes(name, v.below, true)) {
        states_[j] = state::excluded;  // shown as left out, not as a link or mount
        any = true;
      } else if (states_[j] == state::inside) {
        std::string below = v.below;
        below.push_back(kSep);
        below += name;
        stack.push_back({j, std::move(below)});
      }
    }
  }
  return any;
}

void builder::folders() {
  states_[rootRec_] = state::inside;
  slot_.put(rootRec_, 0);
  folders_.push_back(t_.root);
  std::vector<std::uint32_t> made;
  auto consider = [&](std::uint32_t j) {
    const mftRec& r = recs_[j];
    if (!r.used || !r.dir || j == rootRec_) return;
    if (classify(j) != state::outside) made.push_back(j);
  };
  if (folderRecs_) {
    for (std::uint32_t j : *folderRecs_)
      if (j < recs_.size()) consider(j);
  } else {
    for (std::uint32_t j = 0; j < recs_.size(); ++j) consider(j);
  }
  // Another file system mounted on a folder hides what the volume holds
  // there, as the walk sees it: the folder is shown but not entered. The
  // folders found are classified again, now stopping at mount folders.
  const bool mounts = t_.mounts && !t_.mounts->empty() && markMounts(made);
  // Folders left out are marked in the same way, from the root down.
  const bool leftOut = t_.exclude && !t_.exclude->empty() && markExcluded(made);
  if (mounts || leftOut) {
    for (std::uint32_t j : made)
      if (states_[j] != state::mount && states_[j] != state::excluded) states_[j] = state::unclassified;
    std::erase_if(made, [&](std::uint32_t j) { return classify(j) == state::outside; });
  }
  std::int64_t links = 0;
  for (std::uint32_t j : made) {
    // Parents are linked in a second pass: a folder's record may come
    // before its parent's.
    Node* n = t_.nodes.make(recs_[j].name, nullptr, nullptr);
    if (states_[j] == state::link) {
      n->Skipped = "link";
      ++links;
    } else if (states_[j] == state::mount) {
      n->Skipped = "mount";  // another file system: never entered
    } else if (states_[j] == state::excluded) {
      n->Skipped = "excluded";
    }
    slot_.put(j, static_cast<std::uint32_t>(folders_.size()));
    folders_.push_back(n);
  }
  for (std::uint32_t j : made) {
    Node* n = folders_[slot_.get(j)];
    Node* p = folders_[slot_.get(recs_[j].parent)];  // inside, so its parent has a node
    n->Parent = p;
    p->Children.push_back(n);
  }
  if (links) t_.counts.links.fetch_add(links, std::memory_order_relaxed);
  setGroups();
}

void builder::setGroups() {
  // A top-level folder is its own group; every folder below inherits its
  // parent's. Parents are visited before children, with an explicit stack.
  std::vector<Node*> stack;
  for (Node* c : t_.root->Children) {
    c->group = c;
    stack.push_back(c);
  }
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    for (Node* c : n->Children) {
      c->group = n->group;
      stack.push_back(c);
    }
  }
}

const std::string& builder::pathOf(std::uint32_t slot, pathCache& cache) {
  auto [it, made] = cache.try_emplace(slot);
  if (made) it->second = folders_[slot]->Path();
  return it->second;
}

const std::string& builder::lowerPathOf(std::uint32_t slot, pathCache& cache, pathCache& plain) {
  auto [it, made] = cache.try_emplace(slot);
  if (made) it->second = lowerUtf8(pathOf(slot, plain));
  return it->second;
}

void builder::gatherLinks(std::uint32_t j, std::span<const mftName> names, std::vector<link>& links,
                          lastSlot& last) const {
  const mftRec& r = recs_[j];
  auto insideSlot = [&](std::uint32_t parent, std::uint16_t pseq) -> std::uint32_t {
    if (!holds(parent, pseq) || states_[parent] != state::inside) return noSlot;
    auto& seen = last.at(parent);
    if (seen.rec != parent) seen = {parent, slot_.get(parent)};
    return seen.slot;
  };
  links.clear();
  if (auto sl = insideSlot(r.parent, r.pseq); sl != noSlot && usableName(r.name)) links.push_back({sl, r.name});
  for (const mftName& e : names) {
    const std::uint32_t sl = insideSlot(e.parent, e.pseq);
    if (sl == noSlot || !usableName(e.name)) continue;
    const bool seen = std::ranges::any_of(links, [&](const link& l) { return l.slot == sl && l.name == e.name; });
    if (!seen) links.push_back({sl, e.name});
  }
}

// The further names of record j: a run of the names sorted by record.
static std::span<const mftName> namesOf(std::span<const mftName> extra, std::size_t& cursor, std::uint32_t j) {
  while (cursor < extra.size() && extra[cursor].rec < j) ++cursor;
  std::size_t end = cursor;
  while (end < extra.size() && extra[end].rec == j) ++end;
  return extra.subspan(cursor, end - cursor);
}

void builder::countRange(std::uint32_t from, std::uint32_t to, std::span<const mftName> extra, filePass& out) {
  tally& counts = t_.counts;
  out.folders.assign(folders_.size(), {});
  std::size_t cursor = static_cast<std::size_t>(
      std::ranges::lower_bound(extra, from, {}, &mftName::rec) - extra.begin());
  std::vector<link> links;
  lastSlot last;
  // Folders are told apart by slot here; their paths come from the caches.
  auto pathsOf = [&](std::uint32_t slot) {
    return std::pair<std::string_view, std::string_view>(lowerPathOf(slot, out.lowerPaths, out.paths),
                                                         pathOf(slot, out.paths));
  };

  for (std::uint32_t j = from; j < to; ++j) {
    const mftRec& r = recs_[j];
    if (!r.used || r.dir || r.name.empty()) continue;
    gatherLinks(j, namesOf(extra, cursor, j), links, last);
    // Names left out are not counted (a link's, in files(), only once it
    // is known whether it leads to a folder).
    if (t_.exclude && !r.intxLink)
      std::erase_if(links, [&](const link& l) { return excluded(l.slot, l.name, false, out.places, out.paths); });
    if (links.empty()) continue;  // outside, below a folder link or under broken parents, or left out
    if (r.intxLink) {
      // A link made through ntfs-3g: it may become a folder child, which
      // only one thread may add (see files).
      out.ntfs3gLinks.push_back(j);
      continue;
    }
    if (isLinkRecord(r)) {
      out.links += static_cast<std::int64_t>(links.size());
      continue;
    }

    // Hand-built or damaged arrays may carry negative values; count them as 0.
    // The file reference number names the file whatever name it is met
    // under; the duplicate finder merges the names of one file by it.
    const fileFacts f{.size = std::max<std::int64_t>(r.size, 0),
                      .alloc = std::max<std::int64_t>(r.alloc, 0),
                      .mtime = filetimeToUnix(r.mtime),
                      .fileID = (std::uint64_t{r.seq} << 48) | j,
                      .cloud = isCloudOnly(r)};
    for (const link& l : links)
      counts.candidate(out.cands, l.name, f, [&]() -> const std::string& { return pathOf(l.slot, out.paths); });

    // All names of the file are known at once: the one that keeps it is
    // the first by the rule the walk settles hard links by.
    const link* win = &links.front();
    if (links.size() > 1) {
      for (const link& l : links)
        if (keepsBefore(l.slot, l.name, win->slot, win->name, pathsOf)) win = &l;
      counts.otherNames(static_cast<std::int64_t>(links.size() - 1), f.size);
    }
    // The folder's own totals as tally::count adds them, added to the
    // folder once every range is counted.
    folderTotals& ft = out.folders[win->slot];
    ft.files += 1;
    satAdd(ft.size, f.size);
    satAdd(ft.alloc, f.alloc);
    ft.newest = std::max(ft.newest, f.mtime);
    counts.countStats(out.local, win->name, f);
    if (out.top.beats(f.size)) {
      out.top.add(f.size);
      out.offers.push_back({win->slot, win->name, f.size, f.alloc, f.mtime});
    }
  }
}

void builder::files(std::vector<mftName>& extra, int threads) {
  // Sorted once by record; each range then finds its records' names with
  // one cursor. Stable, so a record's own names keep their order.
  std::ranges::stable_sort(extra, {}, &mftName::rec);

  // The file records are cut into one range per thread; every range is
  // counted on its own (statistics, largest files, candidates, its own
  // totals per folder) and the ranges are joined in order, so the result
  // is the one a single pass gives, candidates in the same order.
  const auto first = static_cast<std::uint32_t>(std::min<std::size_t>(firstUserRecord, recs_.size()));
  const auto last = static_cast<std::uint32_t>(recs_.size());
  if (threads <= 0) threads = fileThreads(recs_.size(), folders_.size(), fs::processorCount());
  threads = std::max(1, std::min<int>(threads, static_cast<int>(std::max<std::uint32_t>(last - first, 1))));
  std::vector<filePass> passes;
  passes.reserve(static_cast<std::size_t>(threads));
  for (int k = 0; k < threads; ++k) passes.emplace_back(t_.counts.top().limit());
  const std::uint64_t span = last - first;
  auto bound = [&](int k) {
    return static_cast<std::uint32_t>(first + span * static_cast<std::uint64_t>(k) / static_cast<std::uint64_t>(threads));
  };
  {
    std::vector<std::jthread> pool;
    for (int k = 1; k < threads; ++k)
      pool.emplace_back([&, k] { countRange(bound(k), bound(k + 1), extra, passes[static_cast<std::size_t>(k)]); });
    countRange(bound(0), bound(1), extra, passes[0]);
  }  // joins

  tally& counts = t_.counts;
  std::int64_t nLinks = 0;
  std::vector<dupCand> cands;
  for (filePass& p : passes) {
    for (std::size_t slot = 0; slot < p.folders.size(); ++slot) {
      const folderTotals& ft = p.folders[slot];
      if (ft.files == 0) continue;
      Node* n = folders_[slot];
      n->OwnFiles += ft.files;
      satAdd(n->OwnSize, ft.size);
      satAdd(n->OwnAlloc, ft.alloc);
      n->Newest = std::max(n->Newest, ft.newest);
    }
    nLinks += p.links;
    counts.merge(p.local);
    if (cands.empty()) {
      cands = std::move(p.cands);
    } else {
      std::ranges::move(p.cands, std::back_inserter(cands));
    }
  }

  pathCache paths;
  topFiles& top = counts.top();
  for (const filePass& p : passes)
    for (const topOffer& o : p.offers)
      if (top.candidate(o.size)) top.add(joinName(pathOf(o.slot, paths), o.name), o.size, o.alloc, o.mtime);

  // Links made through ntfs-3g, in record order. The walk follows each name
  // of such a link to decide: a link to a folder is a folder child it does
  // not enter, a link to anything else (or to nothing) only a link. The
  // target may be relative, absolute, lead through other links or off the
  // volume, so the same test is asked of the mounted volume, name by name;
  // without it every such link counts as a link to a file.
  std::vector<link> links;
  lastSlot lastFolder;
  placeCache places;
  std::size_t cursor = 0;
  for (filePass& p : passes) {
    for (std::uint32_t j : p.ntfs3gLinks) {
      gatherLinks(j, namesOf(extra, cursor, j), links, lastFolder);
      for (const link& l : links) {
        const bool toFolder = linkToFolder_ && linkToFolder_(joinName(pathOf(l.slot, paths), l.name));
        const bool out = t_.exclude && excluded(l.slot, l.name, toFolder, places, paths);
        if (!out) ++nLinks;
        if (!toFolder) continue;
        Node* parent = folders_[l.slot];
        Node* c = t_.nodes.make(l.name, parent, parent == t_.root ? nullptr : parent->group);
        if (parent == t_.root) c->group = c;
        c->Skipped = out ? "excluded" : "link";
        parent->Children.push_back(c);
      }
    }
  }

  if (nLinks) counts.links.fetch_add(nLinks, std::memory_order_relaxed);
  if (!cands.empty()) counts.addCands(std::move(cands));
}

void builder::run(std::vector<mftName> extra, int threads) {
  folders();
  files(extra, threads);
  t_.root->finish();
  t_.counts.files.store(t_.root->Files, std::memory_order_relaxed);
  t_.counts.dirs.store(t_.root->Dirs + 1, std::memory_order_relaxed);  // the scanned folder counts itself
  t_.counts.bytes.store(t_.root->Size, std::memory_order_relaxed);
}

}  // namespace

std::int64_t filetimeToUnix(std::int64_t ft) {
  if (ft <= 0) return 0;
  return ft / kTicksPerSecond - kEpochDiff;
}

bool isLinkRecord(const mftRec& r) {
  return (r.attrs & fileAttrReparsePoint) != 0 && (r.tag & reparseTagNameSurrogate) != 0;
}

bool isCloudOnly(const mftRec& r) {
  if ((r.attrs & (fileAttrRecallOnDataAccess | fileAttrOffline)) != 0) return true;
  return (r.tag & ~std::uint32_t{0xF000}) == reparseTagCloud && r.alloc == 0 && r.size > 0;
}

bool usableName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::ranges::none_of(name, [](char c) { return isSep(c) || c == '\0'; });
}

int fileThreads(std::size_t records, std::size_t folders, int processors) {
  constexpr std::size_t perThread = 16384;                  // records worth a thread of their own
  constexpr std::size_t budget = std::size_t{64} << 20;     // bytes of folder totals, all threads
  std::size_t t = std::min<std::size_t>({static_cast<std::size_t>(std::max(processors, 1)), 16, records / perThread});
  const std::size_t perFolders = std::max<std::size_t>(folders, 1) * sizeof(folderTotals);
  t = std::min(t, budget / perFolders);
  return static_cast<int>(std::max<std::size_t>(t, 1));
}

Expected<void> buildFromMFT(tableScan& t, std::span<const mftRec> recs, std::vector<mftName> extra,
                            std::uint32_t rootRec, const linkTest& linkToFolder, int threads,
                            const std::vector<std::uint32_t>* folders) {
  if (rootRec >= recs.size() || !recs[rootRec].used || !recs[rootRec].dir)
    return fail("scanned folder not found in the file table");
  builder b(t, recs, rootRec, linkToFolder, folders);
  b.run(std::move(extra), threads);
  return {};
}

}  // namespace ks
