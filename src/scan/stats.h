// File accounting: what a scan learns about counted files besides their
// folders (extension, category, age band, owner), and the size-ranked order
// shared by every list of the scan engine.
//
// An `acc` belongs to one thread and takes no lock; the scanner merges the
// per-thread accumulators into its totals under its own lock. `fillLists`
// runs once, after every thread has ended.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scan/categories.h"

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

// The entries of the keys an accumulator met last, found by the packed key
// without building the key as a string or hashing it (most files of a
// folder share a few extensions). The entries are elements of the
// accumulator's map, which never moves them and never loses one; a copy or
// a move of the accumulator starts with an empty cache.
class recentKeys {
 public:
  recentKeys() = default;
  recentKeys(const recentKeys&) noexcept {}
  recentKeys& operator=(const recentKeys&) noexcept {
    slots_ = {};
    return *this;
  }

  ExtStat* find(const packedKey& k) const {
    const slot& s = slots_[index(k)];
    return s.entry && s.key == k ? s.entry : nullptr;
  }
  void keep(const packedKey& k, ExtStat* e) { slots_[index(k)] = {k, e}; }

 private:
  struct slot {
    packedKey key;
    ExtStat* entry = nullptr;
  };
  static constexpr int kBits = 6;
  static std::size_t index(const packedKey& k) {
    return static_cast<std::size_t>(((k.lo ^ (k.hi * 0x9E3779B97F4A7C15)) * 0xC2B2AE3D27D4EB4F) >> (64 - kBits));
  }
  std::array<slot, std::size_t{1} << kBits> slots_{};
};

// One accumulator; see the header comment for threading.
struct acc {
  std::unordered_map<std::string, ExtStat> ext;  // only ever grows (see recentKeys)
  AgeBands age{};
  std::unordered_map<std::string, OwnerStat> owners;  // keyed by SID text

  void addFile(std::string_view name, int64_t size, int64_t alloc, int64_t modified, int64_t now);
  void addOwner(const std::string& sid, int64_t size, int64_t alloc);
  void merge(const acc& other);

 private:
  ExtStat& entry(const std::string& key);
  recentKeys recent_;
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
