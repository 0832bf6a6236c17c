// Saved scans: small gzip-compressed summaries of finished scans, kept per
// scanned folder under a store folder (`snapBase`), and the data the
// comparison of the current scan with an earlier one reads.
//
// The functions that touch the store take its folder as a parameter, so
// tests and the App choose where it lives (the App passes snapBase()). They
// reach it only through platform/store.h: inside the store no symbolic link
// is followed, and a link where a folder or a saved scan should be is left
// alone and treated as absent. A `snapshot` is a plain value: once loaded it
// is never changed and may be read by several threads. The functions keep
// no state of their own and may be called from any thread; saving, pruning
// and forgetting on the same store at once behave like concurrent file
// operations (a file being pruned while another thread loads it may fail to
// load, never crash).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scan/result.h"
#include "util/error.h"

namespace ks {

// Limits of one saved scan: folders smaller than this below the scanned
// folder are left out with everything below them...
inline constexpr int64_t kSnapMinSize = 1 << 20;
// ...no folder deeper than this is recorded (the scanned folder is depth 0)...
inline constexpr int kSnapMaxDepth = 8;
// ...and no more folders than this, the scanned folder's own entry included.
inline constexpr size_t kSnapMaxFolders = 50'000;
// Saved scans kept per scanned folder; older ones are pruned on save.
inline constexpr size_t kSnapKeep = 20;
// A saved file that unpacks to more than this is refused as damaged. The
// writer stays far below it (an entry is some tens of bytes).
inline constexpr size_t kSnapMaxJSON = 256u << 20;

// Lookup by std::string_view without building a std::string.
struct snapKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One saved scan, as written and as read back.
struct snapshot {
  std::string Tool;     // "Kestrune Scan"
  std::string Version;  // the writing program's version
  std::string Root;     // the scanned folder as the scan normalised it
  std::chrono::system_clock::time_point Time{};  // the scan's start
  int64_t Size = 0;
  int64_t Alloc = 0;
  int64_t Files = 0;
  int64_t Dirs = 0;
  // relKey → {Size, Alloc, Files}
  std::unordered_map<std::string, std::array<int64_t, 3>, snapKeyHash, std::equal_to<>> Folders;
};

// One entry while a snapshot is built.
struct item {
  std::string key;
  std::array<int64_t, 3> v{};  // Size, Alloc, Files
};

// One saved scan as the page sees it.
struct SnapInfo {
  std::string ID;    // the file name
  std::string When;  // local start time, "5 Mar 2025 14:07"
  int64_t Size = 0;
  int64_t Alloc = 0;
  int64_t Files = 0;
};

// What a comparison knows about one folder of the current scan.
struct prevEntry {
  bool HasPrev = false;
  int64_t PrevSize = 0;
  int64_t PrevAlloc = 0;
};

// The default store folder: $XDG_STATE_HOME (when set to an absolute path,
// else $HOME/.local/state) followed by "kestrune-scan/scans"; on Windows
// %LOCALAPPDATA% (else the user's local application data folder) followed
// by "Kestrune Scan\Scans". Empty when no folder is known; the store
// functions then fail.
std::string snapBase();

// The key of the folder at `path` inside the scan of `root`: `root` removed
// from the start, then every separator at either end. The scanned folder's
// own key is "". Paths are compared as they are on Linux (case-sensitive);
// a Windows build lower-cases both first.
std::string relKey(std::string_view root, std::string_view path);

// The folder that holds the saved scans of the scanned folder `root`: `base`
// followed by the first 6 bytes (12 lower-case hex digits) of the SHA-256 of
// the cleaned path. "/data" and "/data/" share one folder.
std::string snapDir(std::string_view base, std::string_view root);

// The file name (and ID) of a scan started at `started`, in local time:
// "20250305-140709.json.gz".
std::string snapID(std::chrono::system_clock::time_point started);

// The summary of `result` that saveSnapshot writes: the scanned folder and,
// in a depth-first walk, every folder of at least kSnapMinSize down to depth
// kSnapMaxDepth, cut to the kSnapMaxFolders largest (the scanned folder
// always kept). No recursion: any tree depth is fine.
snapshot makeSnapshot(const Result& result);

// The comparison data of a whole result (a saved scan opened to compare
// with): every folder, none left out. No recursion.
snapshot wholeSnapshot(const Result& result);

// Whether two scanned folders are the same folder, as the store keys them
// (clean paths; case-insensitive on Windows).
bool sameFolder(std::string_view a, std::string_view b);

// The bytes of a saved-scan file: gzip of the compact JSON object (keys Tool,
// Version, Root, Time, Size, Alloc, Files, Dirs, Folders in this order; the
// folder keys in ascending byte order) followed by a line feed.
Expected<std::string> encodeSnapshot(const snapshot& s);

// Reads the bytes of a saved-scan file. Damaged, truncated or oddly shaped
// data gives an error, never a crash.
Expected<snapshot> decodeSnapshot(std::string_view gz);

// Writes the saved scan of `result` into snapDir(base, result.RootPath),
// creating the folders as needed (private to the user), and prunes that
// folder to the newest kSnapKeep. Returns the ID. The file appears whole or
// not at all (written beside it and renamed); a file of the same name, or a
// link in its place, is replaced. When the scan's folder is a link, nothing
// is written and the error says so.
Expected<std::string> saveSnapshot(const std::string& base, const Result& result);

// The saved-scan file names of the scanned folder `root`: regular files in
// snapDir(base, root) whose names end in ".json.gz", in ascending byte order
// (oldest first). Links are left out.
Expected<std::vector<std::string>> listSnapIDs(const std::string& base, std::string_view root);

// Whether `id` is a name the store could have written: ends in ".json.gz",
// has a name before that, and holds no separator ('/', '\', ':'), no NUL and
// no "..".
bool validSnapID(std::string_view id);

// Loads saved scan `id` of the scanned folder `root`. An `id` that
// validSnapID refuses fails with "bad saved scan name" before any file is
// touched. Symbolic links and anything but regular files are not read. A
// saved time that the program's clock cannot hold marks the file as damaged.
Expected<snapshot> loadSnapshot(const std::string& base, std::string_view root, std::string_view id);

// The local start time as the page shows it: "5 Mar 2025 14:07".
std::string snapWhen(std::chrono::system_clock::time_point t);

// The page's record of a loaded saved scan.
SnapInfo snapInfo(const snapshot& s, std::string id);

// The saved scans of `root`, newest first, for `Snapshots`: `ownID` (the
// saved scan of the current result itself) is left out, and so is every
// file that cannot be read. A store that cannot be listed gives an empty list.
std::vector<SnapInfo> listSnapshots(const std::string& base, std::string_view root, std::string_view ownID);

// The comparison data of the folder at `path` in the current scan of `root`.
prevEntry prevOf(const snapshot& prev, std::string_view root, std::string_view path);
// The same for folder `n` of `result`; with no comparison (`prev` null) the
// folder has no earlier sizes.
prevEntry prevOf(const snapshot* prev, const Result& result, const Node& n);

// Deletes the store folder `base` with everything in it (the saved scans of
// every scanned folder). Symbolic links inside are removed, never followed;
// a `base` that is itself a link is removed as a link. A missing store is
// not an error; an empty or relative `base` is refused.
Expected<void> forgetScans(const std::string& base);

}  // namespace ks
