#include "ntfs/build_tree.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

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

class builder {
 public:
  builder(tableScan& t, std::span<const mftRec> recs, std::uint32_t rootRec, const linkTest& linkToFolder)
      : t_(t), recs_(recs), rootRec_(rootRec), linkToFolder_(linkToFolder), states_(recs.size(), state::unclassified),
        slot_(recs.size(), noSlot) {}

  void run(std::vector<mftName> extra);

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
  // Whether the name `name` in the folder of `slot` is left out.
  bool excluded(std::uint32_t slot, std::string_view name, bool folder) {
    static const exclusions::place nowhere;  // for patterns of names only
    if (!t_.exclude->byPath()) return t_.exclude->excludes(name, nowhere, folder);
    if (places_.size() <= slot) places_.resize(folders_.size());
    auto& p = places_[slot];
    if (!p) {
      p = std::make_unique<exclusions::place>();
      t_.exclude->prepare(*p, std::string_view(pathOf(slot)).substr(t_.root->Name.size()));
    }
    return t_.exclude->excludes(name, *p, folder);
  }
  void folders();
  void setGroups();
  void files(std::vector<mftName>& extra);
  const std::string& pathOf(std::uint32_t slot);
  const std::string& lowerPathOf(std::uint32_t slot);

  tableScan& t_;
  std::span<const mftRec> recs_;
  std::uint32_t rootRec_;
  const linkTest& linkToFolder_;
  std::vector<state> states_;
  // Folders with a node (the scanned one, inside and link folders) get a
  // dense slot number: 4 bytes per record instead of a pointer, and the
  // path caches become plain arrays instead of hash maps.
  static constexpr std::uint32_t noSlot = 0xFFFFFFFF;
  std::vector<std::uint32_t> slot_;  // record number -> slot
  std::vector<Node*> folders_;       // slot -> node
  std::vector<std::uint32_t> up_;  // scratch: the chain walked by classify
  // Paths are built only for folders that a counted file needs them for
  // (candidates, largest files, hard-link ties), then reused; empty means not
  // built yet (a path never is: the root's name is the whole root path).
  std::vector<std::string> paths_;       // by slot
  std::vector<std::string> lowerPaths_;  // by slot
  std::vector<std::unique_ptr<exclusions::place>> places_;  // by slot, made when first needed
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
      const std::string& name = recs_[j].name;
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
  slot_[rootRec_] = 0;
  folders_.push_back(t_.root);
  std::vector<std::uint32_t> made;
  for (std::uint32_t j = 0; j < recs_.size(); ++j) {
    const mftRec& r = recs_[j];
    if (!r.used || !r.dir || j == rootRec_) continue;
    if (classify(j) != state::outside) made.push_back(j);
  }
  // Another file system mounted on a folder hides what the volume holds
  // there, as the walk sees it: the folder is shown but not entered. The
  // folders found are classified again, now stopping at mount folders.
  const bool mounts = t_.mounts && !t_.mounts->empty() && markMounts(made);
  // Folders left out are marked in the same way, from the root down.
  const bool excluded = t_.exclude && !t_.exclude->empty() && markExcluded(made);
  if (mounts || excluded) {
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
    slot_[j] = static_cast<std::uint32_t>(folders_.size());
    folders_.push_back(n);
  }
  for (std::uint32_t j : made) {
    Node* n = folders_[slot_[j]];
    Node* p = folders_[slot_[recs_[j].parent]];  // inside, so its parent has a node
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

const std::string& builder::pathOf(std::uint32_t slot) {
  std::string& p = paths_[slot];
  if (p.empty()) p = folders_[slot]->Path();
  return p;
}

const std::string& builder::lowerPathOf(std::uint32_t slot) {
  std::string& p = lowerPaths_[slot];
  if (p.empty()) p = lowerUtf8(pathOf(slot));
  return p;
}

void builder::files(std::vector<mftName>& extra) {
  // Sorted once by record; the files are then visited in ascending order,
  // so one cursor finds each record's names without a search. Stable, so a
  // record's own names keep their order.
  std::ranges::stable_sort(extra, {}, &mftName::rec);
  size_t cursor = 0;

  tally& counts = t_.counts;
  acc local;
  std::vector<dupCand> cands;
  std::vector<link> links;
  std::int64_t nLinks = 0;
  // Folders are told apart by slot here; their paths come from the caches.
  auto pathsOf = [this](std::uint32_t slot) {
    return std::pair<std::string_view, std::string_view>(lowerPathOf(slot), pathOf(slot));
  };

  paths_.resize(folders_.size());
  lowerPaths_.resize(folders_.size());
  auto insideSlot = [&](std::uint32_t parent, std::uint16_t pseq) -> std::uint32_t {
    if (!holds(parent, pseq) || states_[parent] != state::inside) return noSlot;
    return slot_[parent];
  };

  for (std::uint32_t j = firstUserRecord; j < recs_.size(); ++j) {
    const mftRec& r = recs_[j];
    while (cursor < extra.size() && extra[cursor].rec < j) ++cursor;
    if (!r.used || r.dir || r.name.empty()) continue;

    links.clear();
    if (auto sl = insideSlot(r.parent, r.pseq); sl != noSlot && usableName(r.name)) links.push_back({sl, r.name});
    for (size_t k = cursor; k < extra.size() && extra[k].rec == j; ++k) {
      const mftName& e = extra[k];
      const std::uint32_t sl = insideSlot(e.parent, e.pseq);
      if (sl == noSlot || !usableName(e.name)) continue;
      const bool seen = std::ranges::any_of(links, [&](const link& l) { return l.slot == sl && l.name == e.name; });
      if (!seen) links.push_back({sl, e.name});
    }
    // Names left out are not counted (a link's, below, only once it is
    // known whether it leads to a folder).
    if (t_.exclude && !r.intxLink)
      std::erase_if(links, [&](const link& l) { return excluded(l.slot, l.name, false); });
    if (links.empty()) continue;  // outside, below a folder link or under broken parents, or left out
    if (r.intxLink) {
      // A link made through ntfs-3g. The walk follows each name of it to
      // decide: a link to a folder is a folder child it does not enter, a
      // link to anything else (or to nothing) only a link. The target may
      // be relative, absolute, lead through other links or off the volume,
      // so the same test is asked of the mounted volume, name by name;
      // without it every such link counts as a link to a file.
      for (const link& l : links) {
        const bool toFolder = linkToFolder_ && linkToFolder_(joinName(pathOf(l.slot), l.name));
        const bool out = t_.exclude && excluded(l.slot, l.name, toFolder);
        if (!out) ++nLinks;
        if (!toFolder) continue;
        Node* p = folders_[l.slot];
        Node* c = t_.nodes.make(l.name, p, p == t_.root ? nullptr : p->group);
        if (p == t_.root) c->group = c;
        c->Skipped = out ? "excluded" : "link";
        p->Children.push_back(c);
      }
      continue;
    }
    if (isLinkRecord(r)) {
      nLinks += static_cast<std::int64_t>(links.size());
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
      counts.candidate(cands, l.name, f, [&]() -> const std::string& { return pathOf(l.slot); });

    // All names of the file are known at once: the one that keeps it is
    // the first by the rule the walk settles hard links by.
    const link* win = &links.front();
    if (links.size() > 1) {
      for (const link& l : links)
        if (keepsBefore(l.slot, l.name, win->slot, win->name, pathsOf)) win = &l;
      counts.otherNames(static_cast<std::int64_t>(links.size() - 1), f.size);
    }
    counts.count(local, folders_[win->slot], win->name, f, [&]() -> const std::string& { return pathOf(win->slot); });
  }

  if (nLinks) counts.links.fetch_add(nLinks, std::memory_order_relaxed);
  counts.merge(local);
  if (!cands.empty()) counts.addCands(std::move(cands));
}

void builder::run(std::vector<mftName> extra) {
  folders();
  files(extra);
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

Expected<void> buildFromMFT(tableScan& t, std::span<const mftRec> recs, std::vector<mftName> extra,
                            std::uint32_t rootRec, const linkTest& linkToFolder) {
  if (rootRec >= recs.size() || !recs[rootRec].used || !recs[rootRec].dir)
    return fail("scanned folder not found in the file table");
  builder b(t, recs, rootRec, linkToFolder);
  b.run(std::move(extra));
  return {};
}

}  // namespace ks
