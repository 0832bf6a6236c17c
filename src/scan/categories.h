// File categories: the statistics key of a file name (its lower-cased
// extension, or the whole name for the Windows page and hibernation files)
// and the category that key belongs to.
//
// The category table is built once, on first use (thread-safe static
// initialisation), and only read afterwards; every function here is pure and
// may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ks {

// Lower-cased extension of a file name, dot included (".jpg"), or empty when
// the name has no usable one: no dot, a leading dot only (".gitignore"), a
// trailing dot, more than 12 bytes, or a space in it.
std::string extOf(std::string_view name);

// The key a file is counted under: extOf(name), except that pagefile.sys,
// hiberfil.sys and swapfile.sys (any case) are keyed by their whole
// lower-cased name.
std::string statKey(std::string_view name);

// A statistics key in two words: its bytes from the lowest byte of `lo` up,
// zero-padded, and its length in the highest byte of `hi`. Equal words,
// equal keys. Only keys of at most 12 bytes fit, which every key is.
struct packedKey {
  std::uint64_t lo = 0, hi = 0;
  friend bool operator==(const packedKey&, const packedKey&) = default;
  std::string text() const;
};

// statKey(name), packed, for the names whose key follows from their bytes
// alone: no extension, or one of ASCII bytes, dot included at most 12, that
// is not ".sys" (which may need the whole name). False for any other name,
// whose key statKey gives. For counting files by key without building the
// key as a string first.
bool packStatKey(std::string_view name, packedKey& out);

// Category of a statistics key: "No extension" for the empty key, the
// table's category for a known key, "Other" for the rest. The reference stays
// valid for the life of the program.
const std::string& Category(std::string_view ext);

// One row of the category table: key, category name.
using CategoryEntry = std::pair<std::string, std::string>;

// The whole table in its fixed order: categories in report order, each
// category's keys together.
const std::vector<CategoryEntry>& categoryTable();

// The category names in table order, each once.
const std::vector<std::string>& categoryNames();

}  // namespace ks
