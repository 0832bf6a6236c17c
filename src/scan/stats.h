// File accounting: what a scan learns about counted files besides their
// folders (extension, category, age band, owner), and the size-ranked order
// shared by every list of the scan engine.
//
// An `acc` belongs to one thread and takes no lock; the scanner merges the
// per-thread accumulators into its totals under its own lock. `fillLists`
// runs once, after every thread has ended.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ks {

struct AgeBucket {
  std::string Label;
  int64_t Files = 0;
  int64_t Size = 0;
  int64_t Alloc = 0;
};

inline constexpr int kAgeBands = 5;
using AgeBands = std::array<AgeBucket, kAgeBands>;

// Labels of the five age bands, in band order.
extern const std::array<const char*, kAgeBands> kAgeLabels;

struct ExtStat {
  std::string Ext;       // statistics key: ".jpg", "pagefile.sys", or empty
  std::string Category;  // set by fillLists
  int64_t Files = 0;
  int64_t Size = 0;
  int64_t Alloc = 0;
  int64_t Largest = 0;
  AgeBands age{};        // internal, never serialised
};

struct CatStat {
  std::string Category;
  int64_t Files = 0;
  int64_t Size = 0;
  int64_t Alloc = 0;
  int64_t Largest = 0;
  int64_t AverageSize() const { return Files == 0 ? 0 : Size / Files; }
};

struct CatAge {
  std::string Category;
  AgeBands Age{};
};

struct OwnerStat {
  std::string Owner;
  std::string SID;
  int64_t Files = 0;
  int64_t Size = 0;
  int64_t Alloc = 0;
};

// Age band of a file: whole days since `modified`, relative to `now` (both
// Unix seconds). Future times land in band 0, a missing time (0) in band 4.
int ageIndex(int64_t modified, int64_t now);

// -1 when a > b, 1 when a < b; equal sizes compare s and t byte-wise.
int bySizeThen(int64_t a, int64_t b, std::string_view s, std::string_view t);

// One accumulator; see the header comment for threading.
struct acc {
  std::unordered_map<std::string, ExtStat> ext;
  AgeBands age{};
  std::unordered_map<std::string, OwnerStat> owners;  // keyed by SID text

  void addFile(std::string_view name, int64_t size, int64_t alloc, int64_t modified, int64_t now);
  void addOwner(const std::string& sid, int64_t size, int64_t alloc);
  void merge(const acc& other);
};

// The sorted lists a finished scan reports, built from the merged totals.
struct StatLists {
  std::vector<ExtStat> Exts;
  std::vector<CatStat> Categories;
  AgeBands Age{};
  std::vector<ks::CatAge> CatAge;  // qualified: the member shares the type's name
  std::vector<OwnerStat> Owners;
};

// Builds the lists. `nameOwner` turns an owner SID into the owner's name;
// when `owners` is false the owner list stays empty.
StatLists fillLists(const acc& totals, bool owners,
                    const std::function<std::string(const std::string&)>& nameOwner);

}  // namespace ks
