// Linux implementation of the file-system seam.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/errno_text_posix.h"
#include "platform/fd.h"
#include "platform/fs.h"
#include "platform/mount_table.h"
#include "util/paths.h"

namespace ks::fs {
namespace {

// The record layout of getdents64; the name follows the fixed part.
struct linuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// Paths below this length are opened in one call; longer ones are opened
// piece by piece, each piece relative to the folder the previous one reached.
constexpr size_t kPiece = PATH_MAX - 256;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // a folder passed through

// Calls fn(piece, last) for consecutive pieces of `rel`, each shorter than
// kPiece and cut at a separator, while fn returns true. False with
// ENAMETOOLONG when a single name is too long to cut.
template <class F>
bool eachPiece(const std::string& rel, F&& fn) {
  size_t pos = 0;
  while (pos < rel.size()) {
    size_t end = rel.size();
    if (end - pos >= kPiece) {
      end = rel.rfind(kSep, pos + kPiece);
      if (end == std::string::npos || end <= pos) {
        errno = ENAMETOOLONG;
        return false;
      }
    }
    std::string piece = rel.substr(pos, end - pos);
    if (piece.empty()) piece = "/";
    if (!fn(piece, end == rel.size())) return false;
    pos = end + 1;
  }
  return true;
}

// Opens the absolute `path` from the current folder. Links on the way are
// followed (they lead to the scanned root, which the user named); the last
// component only with `follow`.
int openPath(const std::string& path, bool follow) {
  const int flags = kDirFlags | (follow ? 0 : O_NOFOLLOW);
  if (path.size() < kPiece) return ::openat(AT_FDCWD, path.c_str(), flags);
  Fd cur;
  bool ok = eachPiece(path, [&](const std::string& piece, bool last) {
    cur.reset(::openat(cur.ok() ? cur.get() : AT_FDCWD, piece.c_str(), last ? flags : kPassFlags));
    return cur.ok();
  });
  return ok ? cur.release() : -1;
}

// Whether the kernel has openat2 (Linux 5.6 and later); cleared at the first
// call that finds it missing.
std::atomic<bool> haveOpenat2{true};

// Opens `rel` (names joined by separators, shorter than PATH_MAX) below the
// folder `at`, following no symbolic link anywhere on the way.
int openBelowPiece(int at, const std::string& rel, int flags) {
  if (rel.find(kSep) == std::string::npos) return ::openat(at, rel.c_str(), flags | O_NOFOLLOW);
  if (haveOpenat2.load(std::memory_order_relaxed)) {
    struct open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, at, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // A kernel without it says ENOSYS; a sandbox that filters system calls
    // may say EPERM. Either way the names are then opened one at a time.
    if (errno != ENOSYS && errno != EPERM) return -1;
    if (errno == ENOSYS) haveOpenat2.store(false, std::memory_order_relaxed);
  }
  Fd cur;
  size_t pos = 0;
  for (;;) {
    size_t end = rel.find(kSep, pos);
    const bool last = end == std::string::npos;
    if (last) end = rel.size();
    const std::string name = rel.substr(pos, end - pos);
    cur.reset(::openat(cur.ok() ? cur.get() : at, name.c_str(), (last ? flags : kPassFlags) | O_NOFOLLOW));
    if (!cur.ok() || last) return cur.release();
    pos = end + 1;
  }
}

// openBelowPiece for a `rel` of any length.
int openBelow(int at, const std::string& rel, int flags) {
  if (rel.size() < kPiece) return openBelowPiece(at, rel, flags);
  Fd cur;
  bool ok = eachPiece(rel, [&](const std::string& piece, bool last) {
    cur.reset(openBelowPiece(cur.ok() ? cur.get() : at, piece, last ? flags : kPassFlags));
    return cur.ok();
  });
  return ok ? cur.release() : -1;
}

Kind kindOfMode(unsigned mode) {
  if (S_ISREG(mode)) return Kind::File;
  if (S_ISDIR(mode)) return Kind::Dir;
  if (S_ISLNK(mode)) return Kind::LinkToFile;
  return Kind::Other;
}

bool isUnder(const std::string& p, const std::string& root) {
  if (root == "/") return p.size() > 1 && p[0] == kSep;
  return p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == kSep;
}

bool hasNtfsBootSector(const std::string& device) {
  Fd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.ok()) return false;
  char b[11] = {};
  return ::pread(fd.get(), b, sizeof b, 0) == static_cast<ssize_t>(sizeof b) &&
         std::memcmp(b + 3, "NTFS    ", 8) == 0;
}

// File systems without hard links: every name is a file of its own.
constexpr std::string_view kNoLinkTypes[] = {"vfat", "msdos", "exfat", "iso9660", "udf"};

}  // namespace

Expected<Folder> openFolder(const std::string& path, bool follow, const Folder* base, size_t baseLen) {
  int fd = -1;
  if (base) {
    size_t from = baseLen;
    while (from < path.size() && path[from] == kSep) ++from;
    if (baseLen > path.size() || from == path.size()) return fail(sysError(EINVAL));
    fd = openBelow(base->fd(), path.substr(from), kDirFlags);
  } else {
    fd = openPath(path, follow);
  }
  if (fd < 0) return fail(sysError(errno));
  return Folder(Fd(fd));
}

namespace {

class systemSource final : public FolderSource {
 public:
  Expected<Folder> open(const std::string& path, bool follow, const Folder* base, size_t baseLen) const override {
    return openFolder(path, follow, base, baseLen);
  }
  Expected<void> list(const Folder& dir, DirBuf& buf, FunctionRef<void(const Entry&)> cb) const override {
    return listFolder(dir, buf, cb);
  }
};

}  // namespace

const FolderSource& systemFolders() {
  static const systemSource source;
  return source;
}

int64_t spareDescriptors() {
  struct rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 256;
  constexpr int64_t kPlenty = int64_t{1} << 30;
  if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= static_cast<rlim_t>(kPlenty)) return kPlenty;
  const auto limit = static_cast<int64_t>(rl.rlim_cur);
  // Those open are the entries of /proc/self/fd, less the one that lists it.
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return limit / 2;  // unknown: assume half are taken
  int64_t open = -1;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++open;
  ::closedir(d);
  return std::max<int64_t>(limit - open, 0);
}

void makeRoomForDescriptors(int64_t more) {
  struct rlimit rl{};
  if (more <= 0 || ::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  const int fd = ::open("/", O_PATH | O_CLOEXEC);
  if (fd < 0) return;
  // Descriptors are handed out lowest first, so those the walk opens lie
  // below this one: asking for a copy at or above it grows the table.
  int64_t highest = static_cast<int64_t>(fd) + more;
  if (rl.rlim_cur != RLIM_INFINITY) highest = std::min(highest, static_cast<int64_t>(rl.rlim_cur) - 1);
  highest = std::min<int64_t>(highest, std::numeric_limits<int>::max());
  if (highest > fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(highest));
    if (copy >= 0) ::close(copy);
  }
  ::close(fd);
}

Expected<void> listFolder(const Folder& dir, DirBuf& buf, FunctionRef<void(const Entry&)> cb) {
  Entry e;
  int firstErr = 0;
  constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_BLOCKS | STATX_MTIME |
                             STATX_INO | STATX_NLINK | STATX_UID;
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir.fd(), buf.data, sizeof buf.data);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      firstErr = errno;
      break;
    }
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<const linuxDirent64*>(buf.data + off);
      off += d->d_reclen;
      const char* nm = d->d_name;
      if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
      e = Entry{};
      e.name = nm;
      if (d->d_type == DT_DIR) {
        // Folders need no stat: their own facts come when they are read.
        e.kind = Kind::Dir;
        e.fileID = d->d_ino;
        cb(e);
        continue;
      }
      struct statx sx;
      if (::statx(dir.fd(), nm, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, kMask, &sx) != 0) {
        if (errno != ENOENT && firstErr == 0) firstErr = errno;  // vanished entries are fine
        continue;
      }
      e.kind = kindOfMode(sx.stx_mode);
      if (e.kind == Kind::LinkToFile) {
        struct stat target;
        if (::fstatat(dir.fd(), nm, &target, 0) == 0 && S_ISDIR(target.st_mode)) e.kind = Kind::LinkToDir;
      }
      e.size = static_cast<int64_t>(sx.stx_size);
      e.alloc = static_cast<int64_t>(sx.stx_blocks) * 512;
      e.mtime = sx.stx_mtime.tv_sec;
      e.fileID = sx.stx_ino;
      e.dev = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
      e.nlink = sx.stx_nlink;
      e.uid = sx.stx_uid;
      cb(e);
    }
  }
  if (firstErr != 0) return fail(sysError(firstErr));
  return {};
}

MountsBelow mountsUnder(const std::string& root, bool cross) {
  MountPick pick = pickMounts(readMounts(), root, cross);
  MountsBelow out;
  for (const std::string& p : pick.skipped) out.skipped.insert(cleanPath(p));
  for (const std::string& p : pick.entered) out.entered.insert(cleanPath(p));
  return out;
}

VolumeFacts volumeInfo(const std::string& root) {
  VolumeFacts v;
  auto real = realPath(root);
  std::string where = real ? *real : root;
  const MountRow* best = nullptr;
  auto rows = readMounts();
  for (auto& m : rows) {
    bool holds = m.point == where || isUnder(where, m.point);
    // The last mount on a point hides the earlier ones, so ">=" keeps it.
    if (holds && (!best || m.point.size() >= best->point.size())) best = &m;
  }
  if (!best) return v;
  const std::string& t = best->fsType;
  if (isNetworkType(t)) {
    v.fileSystem = "network";
    return v;
  }
  v.fileSystem = t;
  v.inUserSpace = isUserSpaceType(t);
  // ntfs-3g mounts a block device as "fuseblk" and an image file as "fuse";
  // either way the source's boot sector tells.
  if (t == "ntfs" || t == "ntfs3" || ((t == "fuseblk" || t == "fuse") && hasNtfsBootSector(best->source)))
    v.fileSystem = "NTFS";
  v.hardLinkCheck = std::ranges::find(kNoLinkTypes, t) == std::end(kNoLinkTypes);
  return v;
}

Expected<VolumeDevice> volumeDevice(const std::string& root) {
  auto real = KS_TRY(realPath(root));
  const MountRow* best = nullptr;
  auto rows = readMounts();
  for (auto& m : rows) {
    bool holds = m.point == real || isUnder(real, m.point);
    // The last mount on a point hides the earlier ones, so ">=" keeps it.
    if (holds && (!best || m.point.size() >= best->point.size())) best = &m;
  }
  if (!best) return fail(fmt::format("no mount holds {}", real));

  VolumeDevice v;
  v.isVolumeRoot = best->point == real && best->fsRoot == "/";
  // ntfs-3g names the image file it was given (or the loop device that
  // mount set up); block-device mounts name the device. Either is read as
  // it is. Only an absolute path is trusted: a relative source was relative
  // to a folder we do not know.
  struct stat st;
  const std::string& src = best->source;
  if (!src.empty() && src[0] == kSep && ::stat(src.c_str(), &st) == 0 &&
      (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
    v.device = src;
    return v;
  }
  // A source such as "/dev/root" that does not exist here: the device
  // number still leads to the block device.
  std::string byNumber = "/dev/block/" + best->majMin;
  if (best->majMin.rfind("0:", 0) != 0 && ::stat(byNumber.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    v.device = byNumber;
    return v;
  }
  return fail(fmt::format("no device behind {}", best->point));
}

Expected<uint64_t> fileRecordOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(sysError(errno));
  // The upper 16 bits of an NTFS file reference are its sequence number.
  return static_cast<uint64_t>(st.st_ino) & 0xFFFFFFFFFFFFull;
}

bool leadsToFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool elevated() { return ::geteuid() == 0; }

Expected<std::string> absolutePath(std::string_view p) {
  if (!p.empty() && p.front() == kSep) return cleanPath(p);
  std::string cwd(PATH_MAX, '\0');
  if (!::getcwd(cwd.data(), cwd.size())) return fail(sysError(errno));
  cwd.resize(std::strlen(cwd.c_str()));
  return joinPath(cwd, p);
}

Expected<std::string> realPath(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return fail(sysError(errno));
  return std::string(buf);
}

bool isNonFolder(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string accountName(uint32_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(4096);
  for (;;) {
    int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    break;
  }
  if (found && found->pw_name && *found->pw_name) return found->pw_name;
  return std::to_string(uid);
}

std::string ownerKey(const Entry& e, const std::string& /*dir*/) { return std::to_string(e.uid); }

std::string ownerName(const std::string& key) {
  // The key is the numeric user id.
  char* end = nullptr;
  const unsigned long uid = std::strtoul(key.c_str(), &end, 10);
  if (key.empty() || *end != '\0') return key;
  return accountName(static_cast<uint32_t>(uid));
}

int processorCount() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace ks::fs
