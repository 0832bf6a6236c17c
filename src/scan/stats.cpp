/*
 * Keeps running sums of counted files and turns them into ranked lists. For each file, addFile
 * updates one extension entry and two sets of age bands, the overall one and that extension's own.
 * Owners are counted by a separate call, addOwner. merge folds one accumulator into another key by
 * key, and fillLists reads the merged sums without changing them. Categories are not tracked
 * during counting: fillLists derives them from the extension entries.
 */
#include "scan/stats.h"

#include <algorithm>
#include <utility>

#include "scan/categories.h"
#include "util/saturate.h"

namespace ks {

const std::array<const char*, kAgeBands> kAgeLabels = {
    "Under 30 days", "30 to 90 days", "90 days to 1 year", "1 to 5 years", "Over 5 years",
};

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Exclusive upper limit of each band in whole days; the last band has none.
constexpr std::array<int64_t, kAgeBands - 1> kAgeLimitDays = {30, 90, 365, 1825};

void addTo(AgeBucket& b, int64_t files, int64_t size, int64_t alloc) {
  b.Files += files;
  satAdd(b.Size, size);
  satAdd(b.Alloc, alloc);
}

void addBands(AgeBands& to, const AgeBands& from) {
  for (int i = 0; i < kAgeBands; ++i) addTo(to[i], from[i].Files, from[i].Size, from[i].Alloc);
}

// Counting and merging leave Label empty; only the bands fillLists reports in Age and CatAge get
// their text here.
void labelBands(AgeBands& bands) {
  for (int i = 0; i < kAgeBands; ++i) bands[i].Label = kAgeLabels[i];
}

}  // namespace

int ageIndex(int64_t modified, int64_t now) {
  if (modified == 0) return kAgeBands - 1;  // no time known
  int64_t diff = 0;
  // The subtraction overflows only when the two times lie extremely far apart, so their order
  // alone decides: far future gives band 0, far past the last band.
  if (__builtin_sub_overflow(now, modified, &diff)) return modified > now ? 0 : kAgeBands - 1;
  int64_t days = diff / kSecondsPerDay;  // toward zero; the future gives days <= 0
  // Limits are exclusive: 2,591,999 seconds is 29 whole days and gives band 0, while 2,592,000 is
  // 30 days and gives band 1.
  for (int i = 0; i < kAgeBands - 1; ++i)
    if (days < kAgeLimitDays[i]) return i;
  return kAgeBands - 1;
}

int bySizeThen(int64_t a, int64_t b, std::string_view s, std::string_view t) {
  if (a != b) return a > b ? -1 : 1;
  int c = s.compare(t);  // char_traits<char> compares as unsigned bytes
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The returned reference stays valid when the map rehashes, which lets recent_ hold pointers to
// entries.
ExtStat& acc::entry(const std::string& key) {
  auto [it, inserted] = ext.try_emplace(key);  // the key copied only when it is new
  if (inserted) it->second.Ext = it->first;
  return it->second;
}

void acc::addFile(std::string_view name, int64_t size, int64_t alloc, int64_t modified,
                  int64_t now) {
  // Most keys are packed and found among the recent ones; the rest are built
  // (at most 12 bytes, within the small-string buffer, so not on the heap)
  // and looked up in the map.
  ExtStat* found = nullptr;
  if (packedKey k; packStatKey(name, k)) {
    found = recent_.find(k);
    if (!found) {
      found = &entry(k.text());
      // This replaces whatever key held the slot. The displaced key loses nothing, since its entry
      // stays in the map and its next file finds it there.
      recent_.keep(k, found);
    }
  } else {
    found = &entry(statKey(name));
  }
  ExtStat& e = *found;
  e.Files += 1;
  satAdd(e.Size, size);
  satAdd(e.Alloc, alloc);
  e.Largest = std::max(e.Largest, size);
  int i = ageIndex(modified, now);
  addTo(age[i], 1, size, alloc);
  addTo(e.age[i], 1, size, alloc);
}

void acc::addOwner(const std::string& sid, int64_t size, int64_t alloc) {
  auto [it, inserted] = owners.try_emplace(sid);
  OwnerStat& o = it->second;
  if (inserted) o.SID = sid;
  o.Files += 1;
  satAdd(o.Size, size);
  satAdd(o.Alloc, alloc);
}

void acc::merge(const acc& other) {
  for (const auto& [key, from] : other.ext) {
    ExtStat& e = entry(key);
    e.Files += from.Files;
    satAdd(e.Size, from.Size);
    satAdd(e.Alloc, from.Alloc);
    // The largest file is a maximum, not a sum: merging 5 and 8 gives 8.
    e.Largest = std::max(e.Largest, from.Largest);
    addBands(e.age, from.age);
  }
  addBands(age, other.age);
  for (const auto& [sid, from] : other.owners) {
    auto [it, inserted] = owners.try_emplace(sid);
    OwnerStat& o = it->second;
    if (inserted) o.SID = sid;
    o.Files += from.Files;
    satAdd(o.Size, from.Size);
    satAdd(o.Alloc, from.Alloc);
  }
}

StatLists fillLists(const acc& totals, bool owners,
                    const std::function<std::string(const std::string&)>& nameOwner) {
  StatLists out;

  out.Exts.reserve(totals.ext.size());
  for (const auto& [key, e] : totals.ext) {
    out.Exts.push_back(e);
    out.Exts.back().Category = Category(e.Ext);
  }
  // Extension keys are unique, so breaking size ties by key gives one fixed order, whatever order
  // the hash map yielded.
  std::sort(out.Exts.begin(), out.Exts.end(), [](const ExtStat& a, const ExtStat& b) {
    return bySizeThen(a.Size, b.Size, a.Ext, b.Ext) < 0;
  });

  // Per category: its totals and the sum of its extensions' age bands.
  std::unordered_map<std::string, std::pair<CatStat, AgeBands>> cats;
  for (const ExtStat& e : out.Exts) {
    auto& [c, bands] = cats[e.Category];
    c.Files += e.Files;
    satAdd(c.Size, e.Size);
    satAdd(c.Alloc, e.Alloc);
    c.Largest = std::max(c.Largest, e.Largest);
    addBands(bands, e.age);
  }
  out.Categories.reserve(cats.size());
  for (auto& [name, entry] : cats) {
    out.Categories.push_back(entry.first);
    out.Categories.back().Category = name;
  }
  std::sort(out.Categories.begin(), out.Categories.end(), [](const CatStat& a, const CatStat& b) {
    return bySizeThen(a.Size, b.Size, a.Category, b.Category) < 0;
  });
  out.CatAge.reserve(out.Categories.size());
  // Walking the sorted categories gives CatAge the same row order as Categories.
  for (const CatStat& c : out.Categories) {
    CatAge& row = out.CatAge.emplace_back();
    row.Category = c.Category;
    // Each category occurs once in the list, so its bands can be moved out of the map.
    row.Age = std::move(cats[c.Category].second);
    labelBands(row.Age);
  }

  out.Age = totals.age;
  labelBands(out.Age);

  if (owners) {
    out.Owners.reserve(totals.owners.size());
    for (const auto& [sid, o] : totals.owners) {
      out.Owners.push_back(o);
      // Without a nameOwner callback the SID stands in as the name. Names are set before the sort
      // because it breaks size ties by them.
      out.Owners.back().Owner = nameOwner ? nameOwner(o.SID) : o.SID;
    }
    std::sort(out.Owners.begin(), out.Owners.end(), [](const OwnerStat& a, const OwnerStat& b) {
      return bySizeThen(a.Size, b.Size, a.Owner, b.Owner) < 0;
    });
  }
  return out;
}

}  // namespace ks
