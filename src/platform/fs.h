// The file-system seam: the only place that asks the operating system about
// folders, files, volumes and the process. Everything above it sees neutral
// records. All functions are safe to call from any thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "util/error.h"
#include "util/function_ref.h"

namespace ks::fs {

enum class Kind : uint8_t {
  File,        // a regular file
  Dir,         // a folder
  LinkToFile,  // a symbolic link whose target is not a folder (or is missing)
  LinkToDir,   // a symbolic link to a folder
  Other,       // device, pipe or socket: holds no data, never counted
};

// One listed directory entry. `listFolder` reuses one Entry for every entry of a
// folder, so a callback must copy what it keeps. For folders only `name` and
// `kind` are filled (folders need no stat of their own).
struct Entry {
  std::string_view name;
  Kind kind = Kind::File;
  int64_t size = 0;    // logical length
  int64_t alloc = 0;   // allocated bytes (blocks × 512)
  int64_t mtime = 0;   // Unix seconds, 0 when unknown
  uint64_t fileID = 0; // inode number (on Windows the file reference)
  uint64_t dev = 0;    // device of the inode, as the system numbers it (st_dev; the volume serial number on Windows)
  uint32_t nlink = 1;  // number of names of the file, or kLinksUnknown
  uint32_t uid = 0;    // owner
  // Its contents are held elsewhere (a cloud placeholder not on this
  // machine): a file is counted with its listed sizes but never read; a
  // folder is not entered. Never set on Linux.
  bool cloud = false;
};

// The number of names of a file whose listing does not tell (a Windows
// folder listing): it may have several, so the walker treats it as one
// that has.
inline constexpr uint32_t kLinksUnknown = UINT32_MAX;

// Size of the listing buffer each walker thread owns.
inline constexpr size_t kDirBufSize = 65536;

struct DirBuf {
  alignas(8) char data[kDirBufSize];
};

// An open folder; owns its descriptor, which closes with it. Move-only.
// Folders below it can be opened relative to it (`openFolder`), so that what
// was listed in it is what is opened, whatever happens to the path above.
// Several threads may open relative to one Folder at once; listing it is for
// one thread.
class Folder {
 public:
  Folder() = default;
  explicit Folder(Fd fd) : fd_(std::move(fd)) {}  // for the platform layer
  Folder(Folder&& o) noexcept : fd_(std::move(o.fd_)), key_(std::exchange(o.key_, 0)) {}
  Folder& operator=(Folder&& o) noexcept {
    fd_ = std::move(o.fd_);
    key_ = std::exchange(o.key_, 0);
    return *this;
  }
  // A folder of a FolderSource that holds no descriptor (an in-memory tree
  // in tests), known to that source by `key`, which is not 0.
  static Folder keyed(uint64_t key) {
    Folder f;
    f.key_ = key;
    return f;
  }
  bool isOpen() const { return fd_.ok() || key_ != 0; }
  Fd::Native fd() const { return fd_.get(); }  // for the platform layer
  uint64_t key() const { return key_; }

 private:
  Fd fd_;
  uint64_t key_ = 0;
};

// Opens the folder at `path` for listing.
//
// Without `base`, `path` (absolute) is opened as given; its last component
// may be a symbolic link only with `follow` (the scanned root may be one).
//
// With `base`, an open folder whose path is the first `baseLen` characters of
// `path`, only the rest is resolved, below `base`, and no symbolic link is
// followed on the way: a folder that was swapped for a link since it was
// listed makes the open fail ("too many levels of symbolic links") instead of
// leading elsewhere. One name is one open; several are resolved by the kernel
// in one call where it can refuse links on the way (openat2), else one name
// at a time.
Expected<Folder> openFolder(const std::string& path, bool follow, const Folder* base = nullptr, size_t baseLen = 0);

// Lists an open folder: large batched reads into `buf`, and a stat of each
// non-folder entry relative to the folder's descriptor. "." and ".." are
// skipped. Entries that vanish between the read and the stat are left out. On
// a failure part-way, the entries delivered so far stay delivered and the
// error is returned. Lists the folder once: it is not rewound.
Expected<void> listFolder(const Folder& dir, DirBuf& buf, FunctionRef<void(const Entry&)> cb);

// Where the walker gets its folders from: openFolder and listFolder behind
// one interface, so that a walk can run over an in-memory tree in tests.
// One call opens a folder and one lists it, never one per entry, so the
// indirection costs nothing next to the listing. Implementations keep the
// contracts of those two functions and may be called from many threads at
// once.
class FolderSource {
 public:
  virtual ~FolderSource() = default;
  virtual Expected<Folder> open(const std::string& path, bool follow, const Folder* base = nullptr,
                                size_t baseLen = 0) const = 0;
  virtual Expected<void> list(const Folder& dir, DirBuf& buf, FunctionRef<void(const Entry&)> cb) const = 0;
};

// The system's folders: openFolder and listFolder themselves. Lives as long
// as the process.
const FolderSource& systemFolders();

// Opens `path` (`follow` as for openFolder) and lists it, both from `from`.
Expected<void> listDir(const std::string& path, DirBuf& buf, FunctionRef<void(const Entry&)> cb, bool follow = false,
                       const FolderSource& from = systemFolders());

// Whether an open failed because the process (or the system) has no
// descriptor left.
bool outOfDescriptors(const Error& e);

// How many more files the process may open now: its limit on open files less
// those already open. Very large when there is no limit.
int64_t spareDescriptors();

// Grows the process's table of open files now, if need be, so that `more`
// files beyond those open fit in it (no further than the limit on open
// files allows). Linux grows the table as files are opened, and each growth
// while several threads share it waits until no thread can still be reading
// the old one, with every thread that opens a file meanwhile; grown while
// the process has one thread, it grows at once. Windows: nothing to do.
void makeRoomForDescriptors(int64_t more);

// Mount points strictly below `root` (clean, absolute, links resolved),
// read once from the mount table: those the walker does not enter, and,
// with `cross`, those it enters (other local file systems that show no
// folder the scan shows already; pseudo and network file systems are never
// entered). On Windows a volume mounted in a folder is a reparse point the
// listing shows as a link: both sets are empty.
struct MountsBelow {
  std::unordered_set<std::string> skipped;
  std::unordered_set<std::string> entered;
};
MountsBelow mountsUnder(const std::string& root, bool cross);

struct VolumeFacts {
  std::string fileSystem;      // "ext4", "btrfs", "NTFS", "network", or empty
  bool hardLinkCheck = false;  // a file with several names is counted once
  bool inUserSpace = false;    // served by a program (FUSE) rather than the kernel
};
// Facts of the mount that holds `root`.
VolumeFacts volumeInfo(const std::string& root);

// The device behind the mount that holds `root`, for raw reading: the
// mount's source when it is a block device or an image file (a FUSE mount
// of an image names the file or a loop device), else the block device of the
// mount's device number. `isVolumeRoot` says that `root` is the top folder of
// the file system itself: its mount point, and the mount is not a bind mount
// of a folder inside it.
struct VolumeDevice {
  std::string device;
  bool isVolumeRoot = false;
};
Expected<VolumeDevice> volumeDevice(const std::string& root);

// The file-table record number of the folder or file at `path` (links
// followed): its inode number without the upper 16 bits, which on NTFS
// (ntfs-3g, ntfs3) is the MFT record number; 5 for a volume's root folder.
Expected<uint64_t> fileRecordOf(const std::string& path);

// Whether `path`, followed through any links, names a folder: the test by
// which listDir tells a link to a folder from a link to a file (false for a
// dangling link or any error).
bool leadsToFolder(const std::string& path);

// Whether the process reads every folder regardless of its access rules.
bool elevated();

// The absolute form of `p` against the current folder (not resolving links).
Expected<std::string> absolutePath(std::string_view p);

// The path with every symbolic link resolved.
Expected<std::string> realPath(const std::string& p);

// Whether `p` exists and is something other than a folder (following links).
bool isNonFolder(const std::string& p);

// Short reason for a failed folder: "access denied",
// "not found (deleted during the scan?)", "in use by another program", or
// the system's own text.
std::string friendlyErr(const Error& e);

// The user name of `uid`, or the number as text when it has none.
std::string accountName(uint32_t uid);

// The owner key of the listed file `e` in the folder `dir`: on Linux the
// user id as text, from the listing; on Windows the owner's SID text, asked
// of the file (a listing gives none).
std::string ownerKey(const Entry& e, const std::string& dir);

// The name shown for an owner key: the account's name, or the key itself
// when it names no account.
std::string ownerName(const std::string& key);

#ifdef _WIN32
// Windows owners are security identifiers, which a listing does not give:
// the owner of the file at `path` as SID text ("S-1-5-21-..."), or
// "(unknown)" when it cannot be read. One query per file.
std::string ownerSID(const std::string& path);

// The account of SID text ("DOMAIN\user"), or the text itself when it
// names no account.
std::string sidAccountName(const std::string& sid);
#endif

// Logical processors available to this process.
int processorCount();

}  // namespace ks::fs
