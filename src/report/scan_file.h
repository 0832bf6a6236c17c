// Whole scans saved to a file and read back (`-save FILE`, `-load FILE`):
// everything a Result holds that the summary, the reports and the window
// show, as one gzip-compressed JSON document with a format name and version.
//
// The document is one object, compact, its members in this order:
//   Format "Kestrune Scan saved scan", Version 1, Program (the writer's
//   version), Root, FileSystem, Started and Elapsed (nanoseconds),
//   HardLinkCheck, FastScan, Elevated, Cancelled, FolderCount, CloudOnly and
//   HardLinks ([files, size]), Links, ErrorCount, then the tables (arrays of
//   rows, each row an array of values): Errors [path, error], Top [path,
//   size, alloc, modified], Exts [ext, category, files, size, alloc,
//   largest], Categories [category, files, size, alloc, largest], Age (one
//   row: label, files, size, alloc of each band), CatAge [category, then
//   label, files, size, alloc of each band], Owners [owner, key, files, size, alloc],
//   Dupes (null, or one row: wasted, files, checked, skipped), DupGroups
//   [size, path, path, …], and last Folders: every folder in pre-order,
//   [parent row (-1 for the scanned folder), name, own size, own alloc, own
//   files, size, alloc, files, folders below, newest, skipped].
// Text that is not valid UTF-8 (names on Linux are bytes) is written as a
// NUL character followed by its bytes in hexadecimal, so that it comes back
// byte for byte; no name or path can hold a NUL itself.
//
// Writing streams: the JSON goes through zlib in small pieces into the
// output file, which appears whole or not at all (platform/output_file.h).
// Reading streams too, and trusts nothing: every member is checked for its
// type and range, every folder's totals are summed again from its own files
// and its subfolders, and the reader's memory and work are bounded by the
// limits below, so a damaged, truncated or hostile file is an error
// ("not a saved scan", "damaged saved scan: …"), never a crash.
//
// Pure functions apart from the file; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "scan/result.h"
#include "util/error.h"
#include "util/function_ref.h"

namespace ks {

inline constexpr std::string_view kScanFormat = "Kestrune Scan saved scan";
inline constexpr int64_t kScanFormatVersion = 1;
// The name a saved scan is offered under ends so.
inline constexpr std::string_view kScanFileSuffix = ".ksc.gz";

// Limits of what the reader accepts (the writer refuses a result that
// breaks one, so that whatever it saves it can read back):
// folders nested deeper than this below the scanned folder...
inline constexpr int kScanMaxDepth = 4096;
// ...more folders than this...
inline constexpr int64_t kScanMaxFolders = int64_t{1} << 28;
// ...a folder's own files above this, so that no sum can overflow...
inline constexpr int64_t kScanMaxOwnFiles = int64_t{1} << 32;
// ...any one value (a string with its quotes, escapes included) longer than
// this in the unpacked text...
inline constexpr size_t kScanMaxToken = size_t{1} << 20;
// ...and unpacked text longer than this many times the packed bytes, or
// the fixed floor and ceiling around it. JSON of a scan packs to a tenth or
// so; a gzip bomb packs a thousand to one.
inline constexpr int64_t kScanMaxRatio = 200;
inline constexpr int64_t kScanMinUnpacked = int64_t{16} << 20;
inline constexpr int64_t kScanMaxUnpacked = int64_t{32} << 30;

// Writes `r` as a saved scan, piece by piece: each piece of the gzip file
// goes to `out` as soon as it is made. Fails (before anything is written)
// on a result without a folder tree or one deeper than kScanMaxDepth.
Expected<void> encodeScan(const Result& r, FunctionRef<void(std::string_view)> out);

// Saves `r` at `path`: written to a temporary beside it and renamed into
// place, like the reports ("could not save" messages name the cause).
Expected<void> saveScan(const std::string& path, const Result& r);

// Reads a saved scan whose packed bytes come from `read` (which fills the
// span it is given and returns how many bytes it put there, 0 at the end).
// `packedSize` is the whole file's length, which bounds the unpacked text
// (kScanMaxRatio); -1 when unknown (the ceiling alone applies). The result
// is finished: folders ordered and totals summed as after a scan.
Expected<Result> readScan(FunctionRef<Expected<size_t>(std::span<char>)> read, int64_t packedSize);

// The same for bytes in memory.
Expected<Result> decodeScan(std::string_view gz);

// Loads the saved scan at `path` ("cannot load PATH: not a saved scan").
// A symbolic link is followed; anything but a regular file is refused.
Expected<Result> loadScan(const std::string& path);

}  // namespace ks
