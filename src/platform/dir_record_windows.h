// The Windows listing's records turned into the walker's entries: the pure
// half of listing a folder, apart from the system calls so that every kind
// of entry (links, junctions, cloud placeholders, sparse and compressed
// files) can be checked on records built by hand. No Windows header needed.
#pragma once

#ifdef _WIN32

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace ks::fs::win {

// FILE_ATTRIBUTE_* and reparse tag values the conversion looks at.
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrSparse = 0x200;
inline constexpr uint32_t kAttrReparse = 0x400;
inline constexpr uint32_t kAttrOffline = 0x1000;
inline constexpr uint32_t kAttrRecallOnOpen = 0x40000;
inline constexpr uint32_t kAttrRecallOnDataAccess = 0x400000;
inline constexpr uint32_t kCloudOnlyMask = kAttrOffline | kAttrRecallOnOpen | kAttrRecallOnDataAccess;
inline constexpr uint32_t kTagNameSurrogate = 0x20000000;  // symbolic links, junctions, mount points
inline constexpr uint32_t kTagWof = 0x80000017;            // compressed by the overlay filter

// Where the fields of a FILE_ID_BOTH_DIR_INFO record lie (bytes).
inline constexpr size_t kOffNext = 0;
inline constexpr size_t kOffLastWrite = 24;
inline constexpr size_t kOffEndOfFile = 40;
inline constexpr size_t kOffAllocation = 48;
inline constexpr size_t kOffAttributes = 56;
inline constexpr size_t kOffNameLength = 60;
inline constexpr size_t kOffEaSize = 64;  // the reparse tag, for reparse points
inline constexpr size_t kOffFileId = 96;
inline constexpr size_t kOffName = 104;

// FILETIME (100 ns since 1601) to Unix seconds; 0 for 0 and before.
int64_t filetimeToUnix(int64_t ft);

// What one record says, before the walker sees it.
struct Record {
  bool skip = false;            // "." or "..", or a record too short to read
  bool needsRealAlloc = false;  // the listed allocation is not the size on disk
  uint32_t next = 0;            // offset of the next record; 0 for the last
};

// Reads the record at the start of `bytes` (the rest of the listing buffer)
// into `e`, its name decoded into `name` (which `e.name` then views). `dev`
// is the volume's number, the same for every entry of a folder.
Record readRecord(std::string_view bytes, uint64_t dev, std::string& name, Entry& e);

}  // namespace ks::fs::win

#endif  // _WIN32
