#include "scan/categories.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <unordered_map>

#include "util/text.h"

namespace ks {
namespace {

// Longest key extOf gives; with the dot, ".crdownload" is 11 bytes.
constexpr size_t kMaxExtBytes = 12;
// Unicode lower-casing shrinks a code point at most from 3 bytes to 1 (the
// Kelvin sign becomes "k"), so a longer raw extension can never qualify.
constexpr size_t kMaxRawExtBytes = kMaxExtBytes * 3;

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
// ASCII.
bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Lower-cases ASCII text in place. For keys (at most 12 bytes) the string
// fits the small-string buffer, so this costs no heap allocation.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

std::string lowerText(std::string_view s) { return isAscii(s) ? lowerAscii(s) : lowerUtf8(s); }

// Together with std::equal_to<>, the is_transparent mark lets the index be searched with a
// string_view without building a std::string. It relies on a string and a view of the same text
// having equal hashes, which the standard library guarantees.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Group {
  const char* name;
  std::initializer_list<const char*> keys;
};

// Categories in report order; each key belongs to exactly one category.
const Group kGroups[] = {
    {"Videos",
     {".mp4", ".mkv", ".avi", ".mov", ".wmv", ".m4v", ".mpg", ".mpeg", ".webm", ".flv", ".m2ts",
      ".mts", ".3gp", ".vob"}},
    {"Images",
     {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tif", ".tiff", ".heic", ".heif", ".webp", ".raw",
      ".cr2", ".cr3", ".nef", ".arw", ".dng", ".psd", ".svg", ".ico"}},
    {"Audio", {".mp3", ".wav", ".flac", ".aac", ".m4a", ".wma", ".ogg", ".opus", ".aiff"}},
    {"Documents",
     {".pdf", ".doc", ".docx", ".xls", ".xlsx", ".xlsm", ".ppt", ".pptx", ".odt", ".ods", ".odp",
      ".rtf", ".txt", ".csv", ".vsd", ".vsdx", ".one", ".pub", ".dwg", ".dxf"}},
    {"Email (PST, OST)", {".pst", ".ost", ".msg", ".eml", ".mbox", ".nsf"}},
    {"Archives",
     {".zip", ".rar", ".7z", ".tar", ".gz", ".tgz", ".bz2", ".xz", ".zst", ".cab", ".lz", ".lzma"}},
    {"Disk images (ISO, VHD)",
     {".iso", ".img", ".vhd", ".vhdx", ".avhd", ".avhdx", ".vmdk", ".vdi", ".qcow2", ".wim", ".esd",
      ".swm", ".dmg"}},
    {"Databases",
     {".mdf", ".ldf", ".ndf", ".sqlite", ".sqlite3", ".db", ".accdb", ".mdb", ".edb", ".frm",
      ".ibd", ".sdf", ".dbf", ".qbw"}},
    {"Backup files",
     {".bak", ".bkf", ".tib", ".tibx", ".vbk", ".vib", ".vrb", ".spf", ".spi", ".old", ".backup",
      ".bck", ".gho", ".v2i"}},
    {"Logs", {".log", ".etl", ".evtx", ".trc", ".blf"}},
    {"Temporary files",
     {".tmp", ".temp", ".dmp", ".mdmp", ".chk", ".crdownload", ".part", ".partial", ".~tmp"}},
    {"Windows page & hibernation files", {"pagefile.sys", "hiberfil.sys", "swapfile.sys"}},
    {"Programs",
     {".exe", ".dll", ".msi", ".msp", ".sys", ".msix", ".appx", ".jar", ".ocx", ".cpl", ".mui",
      ".pak"}},
};

struct Table {
  std::vector<CategoryEntry> rows;
  std::vector<std::string> names;
  std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> index;  // key -> row

  Table() {
    for (const Group& g : kGroups) {
      names.emplace_back(g.name);
      for (const char* key : g.keys) {
        // Taken before the row is added, so rows.size() is the position the row will get: ".mp4"
        // is 0 and ".jpg", after 14 video keys, is 14. Positions stay valid while rows grows,
        // which pointers would not. emplace keeps the first entry, so a key listed twice would
        // stay in its first category but still add a second row.
        index.emplace(key, rows.size());
        rows.emplace_back(key, g.name);
      }
    }
  }
};

const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

std::string extOf(std::string_view name) {
  // The last dot decides, so "archive.tar.gz" gives ".gz".
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string_view raw = name.substr(dot);
  if (raw.size() > kMaxRawExtBytes || raw.find(' ') != std::string_view::npos) return {};
  // ASCII text keeps its length when lower-cased, so the limit can be applied at once.
  if (isAscii(raw)) return raw.size() > kMaxExtBytes ? std::string() : lowerAscii(raw);
  // Other text is measured after lower-casing: a dot and four Kelvin signs take 13 bytes raw but
  // become ".kkkk", 5 bytes, and are accepted.
  std::string ext = lowerUtf8(raw);
  if (ext.size() > kMaxExtBytes) return {};
  return ext;
}

std::string statKey(std::string_view name) {
  std::string key = extOf(name);
  // Only .sys files pay for lower-casing the whole name.
  if (key == ".sys" && name.size() <= kMaxRawExtBytes) {
    std::string whole = lowerText(name);
    // The index also holds plain extensions, but a name that gets here ends in ".sys" with text
    // before it, so only the three page and hibernation names can match. "driver.sys" falls
    // through and keeps the key ".sys".
    if (table().index.contains(whole)) return whole;
  }
  return key;
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Whether any byte of x is c.
bool hasByte(std::uint64_t x, unsigned char c) {
  const std::uint64_t v = x ^ (kOnes * c);
  return ((v - kOnes) & ~v & kHighBits) != 0;
}

// 'A' to 'Z' lower-cased in every byte of x, whose bytes are all ASCII:
// a byte's high bit is set by adding (0x80 - 'A') when it is 'A' or more and
// by adding (0x7F - 'Z') when it is past 'Z'; no sum carries into the next
// byte.
std::uint64_t lowerWord(std::uint64_t x) {
  const std::uint64_t atLeastA = x + kOnes * (0x80 - 'A');
  const std::uint64_t pastZ = x + kOnes * (0x7F - 'Z');
  return x | ((atLeastA & ~pastZ & kHighBits) >> 2);
}

// Eight bytes from p, the first in the lowest byte.
std::uint64_t load8(const char* p) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

}  // namespace

std::string packedKey::text() const {
  char b[16];
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<char>(lo >> (8 * i));
    b[8 + i] = static_cast<char>(hi >> (8 * i));
  }
  return std::string(b, static_cast<unsigned char>(b[15]));
}

bool packStatKey(std::string_view name, packedKey& out) {
  out = {};
  const size_t n = name.size();
  // A key's dot lies in the name's last 12 bytes.
  size_t dot = std::string_view::npos;
  for (size_t i = n, from = n > kMaxExtBytes ? n - kMaxExtBytes : 0; i-- > from;) {
    if (name[i] == '.') {
      dot = i;
      break;
    }
  }
  if (dot == std::string_view::npos) {
    // A dot further back makes an extension too long to pack; none at all,
    // the empty key.
    if (n <= kMaxExtBytes) return true;
    const size_t earlier = name.rfind('.', n - kMaxExtBytes - 1);
    return earlier == std::string_view::npos || earlier == 0;
  }
  if (dot == 0 || dot + 1 == n) return true;  // the empty key
  const size_t len = n - dot;
  std::uint64_t lo = 0, hi = 0;
  if (n >= 8) {
    // Whole words, none reaching past the name: its last eight bytes, and
    // for a longer extension its first eight.
    const std::uint64_t tail = load8(name.data() + n - 8);
    if (len <= 8) {
      lo = tail >> (8 * (8 - len));
    } else {
      lo = load8(name.data() + dot);
      hi = tail >> (8 * (16 - len));
    }
  } else {
    for (size_t i = 0; i < len; ++i) lo |= std::uint64_t{static_cast<unsigned char>(name[dot + i])} << (8 * i);
  }
  if (((lo | hi) & kHighBits) != 0) return false;  // not ASCII
  if (hasByte(lo, ' ') || hasByte(hi, ' ')) return true;  // a space: no extension
  lo = lowerWord(lo);
  hi = lowerWord(hi);
  constexpr std::uint64_t kSys = 0x7379732E;  // ".sys"
  if (len == 4 && lo == kSys) return false;
  out = {lo, hi | (std::uint64_t{len} << 56)};
  return true;
}

const std::string& Category(std::string_view ext) {
  static const std::string kNone = "No extension";
  static const std::string kOther = "Other";
  if (ext.empty()) return kNone;
  const Table& t = table();
  auto it = t.index.find(ext);
  // Both outcomes refer to strings with static lifetime, and the table is constant once built, so
  // the reference cannot be left dangling by later calls.
  return it == t.index.end() ? kOther : t.rows[it->second].second;
}

const std::vector<CategoryEntry>& categoryTable() { return table().rows; }

const std::vector<std::string>& categoryNames() { return table().names; }

}  // namespace ks
