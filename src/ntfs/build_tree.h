// Tree construction from the file table: turns the record array of a whole
// NTFS volume (after mergeParts) into the folder tree under the scan's root,
// counting every file of the scanned folder into the scan's tally the way
// the directory walker does (scan/tally.h: own totals of its folder,
// statistics, largest files, duplicate candidates, cloud-only files), a file
// with several names under the name the walk would keep it by
// (keepsBefore), and counting links and the other names of such files.
// Ownership: reads the record array, takes the extra-name list by value;
// nodes are made in the scan's arena (`tableScan::nodes`).
// Threads: runs on the scan's thread alone, after every parser worker has
// ended; it counts into the tally, whose counters are atomics and whose
// merges take the tally's own lock. Pure otherwise: no OS call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <span>
#include <vector>

#include "ntfs/record.h"
#include "scan/result.h"
#include "util/error.h"

namespace ks {

// First record number that can hold a user's file or folder: records 0 to 15
// are the volume's own system files.
inline constexpr std::uint32_t firstUserRecord = 16;

// Bit 29 of a reparse tag: the name-surrogate bit of junctions and links.
inline constexpr std::uint32_t reparseTagNameSurrogate = 0x20000000;
// A cloud files placeholder's reparse tag, with bits 12 to 15 cleared.
inline constexpr std::uint32_t reparseTagCloud = 0x9000001A;

// NTFS time (100 ns units since 1601-01-01 UTC) to Unix seconds; 0 for 0 or
// a negative time.
std::int64_t filetimeToUnix(std::int64_t ft);

// A junction, symbolic link or other name surrogate: never followed.
bool isLinkRecord(const mftRec& r);

// Contents stored only in the cloud (offline, recall on access, or a cloud
// placeholder that holds no clusters but has a size).
bool isCloudOnly(const mftRec& r);

// True when `name` can stand as one part of a path: not empty, not "." or
// "..", and free of path separators and NUL. Records whose names fail are
// treated as having no such name (their files and folders do not appear).
bool usableName(std::string_view name);

// Whether the link at a full path (below the scanned folder's path) leads to
// a folder when followed.
using linkTest = std::function<bool(const std::string& path)>;

// Builds the tree under `t.root` from `recs` (indexed by record number),
// the extra names of all records and the scanned folder's record number.
// Folders named in `t.mounts` (other file systems mounted there) are shown
// with Skipped "mount" and nothing below them counted; so are folders that
// `t.exclude` leaves out, with Skipped "excluded", tested from the root down,
// and names of files it leaves out are not counted. A link made through
// ntfs-3g counts as a link, once per name; a name that `linkToFolder` says
// leads to a folder is also shown as a folder with Skipped "link" (none:
// every such link counts as a link to a file).
// Folders are classified by walking their parent chains iteratively, so any
// depth of nesting and any parent cycle is safe; every record number taken
// from the array is checked against its size. On success the tally's
// counters `files`, `dirs`, `bytes` hold the tree's totals and the root is
// finished.
// Fails, before touching anything, with "scanned folder not found in the
// file table" when `rootRec` is past the array or not an in-use folder.
// The files are counted on `threads` threads (0: fileThreads of the
// processors this process may use), each over its own range of records;
// the result is the same whatever the count. `folders`, when given, lists
// every folder's base record in record order (the reader collects them as
// it files them), so that finding the folders needs no pass over every
// record.
Expected<void> buildFromMFT(tableScan& t, std::span<const mftRec> recs, std::vector<mftName> extra,
                            std::uint32_t rootRec, const linkTest& linkToFolder = {}, int threads = 0,
                            const std::vector<std::uint32_t>* folders = nullptr);

// Threads for counting the files of a table of `records` records with
// `folders` folders in the tree: one per 16,384 records, at most one per
// processor and 16, and no more than keep the threads' per-folder totals
// within 64 MiB; at least 1.
int fileThreads(std::size_t records, std::size_t folders, int processors);

}  // namespace ks
