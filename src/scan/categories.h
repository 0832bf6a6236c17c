// File categories: the statistics key of a file name (its lower-cased
// extension, or the whole name for the Windows page and hibernation files)
// and the category that key belongs to.
//
// The category table is built once, on first use (thread-safe static
// initialisation), and only read afterwards; every function here is pure and
// may be called from any thread.
#pragma once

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
