// Linux implementation of the saved-scan store's file access: every call
// inside the store is relative to an open folder (openat, mkdirat,
// unlinkat, renameat) and carries O_NOFOLLOW or AT_SYMLINK_NOFOLLOW, so a
// link planted in the store never takes a write, a read or a deletion
// anywhere else.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "platform/errno_text_posix.h"
#include "platform/fd.h"
#include "platform/store.h"
#include "util/paths.h"

namespace ks::fs {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

Error sysErr(const char* what, const std::string& path, int e) {
  return Error(fmt::format("cannot {} {}: {}", what, path, reason(e)), e);
}

// O_NOFOLLOW reports a link as ELOOP; say what is there instead.
Error openErr(const char* what, const std::string& path, int e) {
  if (e == ELOOP) return Error(fmt::format("cannot {} {}: a symbolic link", what, path), e);
  return sysErr(what, path, e);
}

// A name the store may use: one entry of the folder itself.
bool plainName(std::string_view n) {
  return !n.empty() && n != "." && n != ".." && n.find(kSep) == std::string_view::npos &&
         n.find('\0') == std::string_view::npos;
}

std::unexpected<Error> badName(const std::string& dir, std::string_view name) {
  return fail(fmt::format("cannot use {} in {}: not a plain name", name, dir));
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
constexpr mode_t kPrivateDir = 0700;

// Opens (with `create`, first makes) the folder `name` in `at`. A folder
// made here gets exactly the private mode, whatever the umask says.
Expected<int> openChild(int at, const std::string& name, const std::string& path, bool create) {
  bool made = false;
  if (create) {
    if (::mkdirat(at, name.c_str(), kPrivateDir) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return fail(sysErr("create", path, errno));
    }
  }
  int fd = ::openat(at, name.c_str(), kDirFlags);
  if (fd < 0) {
    int e = errno;
    // With O_DIRECTORY a link is refused as "not a directory"; say which.
    struct stat st{};
    if (e == ENOTDIR && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) e = ELOOP;
    return fail(openErr("open", path, e));
  }
  if (made) ::fchmod(fd, kPrivateDir);
  return fd;
}

StoreKind kindOf(mode_t m) {
  if (S_ISREG(m)) return StoreKind::File;
  if (S_ISDIR(m)) return StoreKind::Dir;
  if (S_ISLNK(m)) return StoreKind::Link;
  return StoreKind::Other;
}

// Lists the folder open as `fd` without moving that descriptor's position:
// the listing reads through a second descriptor of its own.
Expected<std::vector<StoreEntry>> listAt(int fd, const std::string& path) {
  Fd own(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own.ok()) return fail(sysErr("list", path, errno));
  std::unique_ptr<DIR, DirCloser> d(::fdopendir(own.get()));
  if (!d) return fail(sysErr("list", path, errno));
  own.release();  // the DIR owns it now
  std::vector<StoreEntry> out;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) return fail(sysErr("list", path, errno));
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    StoreKind kind = StoreKind::Other;
    switch (e->d_type) {
      case DT_REG: kind = StoreKind::File; break;
      case DT_DIR: kind = StoreKind::Dir; break;
      case DT_LNK: kind = StoreKind::Link; break;
      case DT_UNKNOWN: {
        // Some file systems do not say; ask, without following a link.
        struct stat st{};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        kind = kindOf(st.st_mode);
        break;
      }
      default: break;
    }
    out.push_back({std::string(name), kind});
  }
  return out;
}

// A name for the temporary file beside `name`: hidden, unlikely to collide
// and short enough for the file system's name limit.
std::string tempName(std::string_view name, std::mt19937_64& rng) {
  return fmt::format(".{}.{:012x}.tmp", name.substr(0, 200), rng() & 0xffffffffffffULL);
}

}  // namespace

Expected<StoreDir> StoreDir::openRoot(const std::string& path, bool create) {
  const std::string clean = cleanPath(path);
  if (clean.empty() || clean.front() != kSep || clean == "/")
    return fail(fmt::format("cannot use {} for saved scans: not an absolute folder below /", path));
  // The folders above the store are the user's: opened as usual, links and
  // all. Only the ones missing are made, privately.
  Fd at(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at.ok()) return fail(sysErr("open", "/", errno));
  size_t pos = 1;
  for (;;) {
    const size_t end = clean.find(kSep, pos);
    const std::string name = clean.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    const std::string sofar = clean.substr(0, end);
    if (end == std::string::npos) {
      auto fd = KS_TRY(openChild(at.get(), name, sofar, create));
      return StoreDir(Fd(fd), clean);
    }
    if (create && ::mkdirat(at.get(), name.c_str(), kPrivateDir) != 0 && errno != EEXIST)
      return fail(sysErr("create", sofar, errno));
    Fd next(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (!next.ok()) return fail(sysErr("open", sofar, errno));
    at.reset(next.release());
    pos = end + 1;
  }
}

Expected<StoreDir> StoreDir::openDir(std::string_view name, bool create) const {
  if (!plainName(name)) return badName(path_, name);
  const std::string n(name);
  const std::string p = joinName(path_, n);
  auto fd = KS_TRY(openChild(fd_.get(), n, p, create));
  return StoreDir(Fd(fd), p);
}

Expected<std::vector<StoreEntry>> StoreDir::list() const { return listAt(fd_.get(), path_); }

Expected<std::string> StoreDir::readFile(std::string_view name, size_t limit) const {
  if (!plainName(name)) return badName(path_, name);
  const std::string n(name);
  const std::string p = joinName(path_, n);
  // O_NONBLOCK keeps a pipe in the file's place from blocking the open;
  // O_NOCTTY keeps a terminal there from becoming ours.
  Fd fd(::openat(fd_.get(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) return fail(openErr("open", p, errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(sysErr("open", p, errno));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("cannot open {}: not a regular file", p));
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit) return fail(sysErr("read", p, EFBIG));
  std::string out(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < out.size()) {
    ssize_t r = ::read(fd.get(), out.data() + got, out.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(sysErr("read", p, errno));
    if (r == 0) break;  // shrank since the stat
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

Expected<void> StoreDir::writeFile(std::string_view name, std::string_view bytes) const {
  if (!plainName(name)) return badName(path_, name);
  const std::string n(name);
  const std::string p = joinName(path_, n);
  std::mt19937_64 rng{std::random_device{}()};
  std::string temp;
  Fd fd;
  for (int attempt = 0;; ++attempt) {
    temp = tempName(n, rng);
    // O_EXCL with O_NOFOLLOW: never an existing file, never through a link.
    fd.reset(::openat(fd_.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.ok()) break;
    if (errno != EEXIST || attempt == 20) return fail(sysErr("create", p, errno));
  }
  auto drop = [&](const char* what, int e) {
    fd.reset();
    ::unlinkat(fd_.get(), temp.c_str(), 0);
    return fail(sysErr(what, p, e));
  };
  while (!bytes.empty()) {
    ssize_t w = ::write(fd.get(), bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return drop("write", errno);
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  if (int e = fd.close()) return drop("write", e);
  // rename replaces the name itself: a link there goes, its target stays.
  if (::renameat(fd_.get(), temp.c_str(), fd_.get(), n.c_str()) != 0) return drop("replace", errno);
  return {};
}

Expected<void> StoreDir::removeFile(std::string_view name) const {
  if (!plainName(name)) return badName(path_, name);
  const std::string n(name);
  if (::unlinkat(fd_.get(), n.c_str(), 0) != 0) return fail(sysErr("remove", joinName(path_, n), errno));
  return {};
}

Expected<void> removeStore(const std::string& path) {
  const std::string clean = cleanPath(path);
  if (clean.empty() || clean.front() != kSep || clean == "/")
    return fail(fmt::format("cannot remove {}: not an absolute folder below /", path));
  const size_t cut = clean.rfind(kSep);
  const std::string parentPath = cut == 0 ? "/" : clean.substr(0, cut);
  const std::string last = clean.substr(cut + 1);

  // The folder above the store is the user's, opened as usual.
  Fd parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (!parent.ok()) {
    if (errno == ENOENT) return {};
    return fail(sysErr("remove", clean, errno));
  }
  struct stat st{};
  if (::fstatat(parent.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(sysErr("remove", clean, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    // A link (or anything else) in the store's place goes itself.
    if (::unlinkat(parent.get(), last.c_str(), 0) != 0 && errno != ENOENT) return fail(sysErr("remove", clean, errno));
    return {};
  }

  // Depth first, one open folder at a time: each folder's entries are read
  // once, files and links removed at once, subfolders entered one by one.
  // Going back up opens ".." of the folder just emptied and checks that it
  // is the folder we came from (by device and inode), so a folder moved
  // elsewhere meanwhile stops the removal instead of leading it outside.
  struct Level {
    std::string name;  // in the folder above
    dev_t dev;
    ino_t ino;
    size_t pathLen;                 // length of this folder's path in `at`
    std::vector<std::string> dirs;  // subfolders still to enter
    size_t next = 0;
  };
  std::vector<Level> levels;
  std::optional<Error> first;
  std::string at = clean;  // the open folder's path, for messages
  auto pathNow = [&](std::string_view leaf) { return leaf.empty() ? at : joinName(at, leaf); };
  auto note = [&](const char* what, std::string_view leaf, int e) {
    if (!first) first = sysErr(what, pathNow(leaf), e);
  };

  Fd cur(::openat(parent.get(), last.c_str(), kDirFlags));
  if (!cur.ok()) return fail(openErr("remove", clean, errno));
  // Reads the folder open as `cur`, removes what is not a folder and keeps
  // the subfolders for later.
  auto enter = [&](std::string name) -> bool {
    struct stat here{};
    if (::fstat(cur.get(), &here) != 0) {
      note("remove", "", errno);
      return false;
    }
    if (!levels.empty()) {
      if (at.back() != kSep) at += kSep;
      at += name;
    }
    levels.push_back({std::move(name), here.st_dev, here.st_ino, at.size(), {}, 0});
    auto entries = listAt(cur.get(), at);
    if (!entries) {
      if (!first) first = entries.error();
      return true;
    }
    for (StoreEntry& e : *entries) {
      if (e.kind == StoreKind::Dir) {
        levels.back().dirs.push_back(std::move(e.name));
      } else if (::unlinkat(cur.get(), e.name.c_str(), 0) != 0 && errno != ENOENT) {
        note("remove", e.name, errno);
      }
    }
    return true;
  };
  if (!enter(last)) return fail(*first);

  for (;;) {
    Level& l = levels.back();
    if (l.next < l.dirs.size()) {
      const std::string& name = l.dirs[l.next++];
      Fd child(::openat(cur.get(), name.c_str(), kDirFlags));
      if (!child.ok()) {
        const int e = errno;
        // Swapped for a link or a file since the listing: removed as such.
        if (e == ELOOP || e == ENOTDIR) {
          if (::unlinkat(cur.get(), name.c_str(), 0) != 0 && errno != ENOENT) note("remove", name, errno);
        } else if (e != ENOENT) {
          note("remove", name, e);
        }
        continue;
      }
      cur.reset(child.release());
      if (!enter(name)) break;
      continue;
    }
    if (levels.size() == 1) break;
    // Everything below this folder is handled: back to the one above.
    Fd up(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat above{};
    const Level& p = levels[levels.size() - 2];
    if (!up.ok() || ::fstat(up.get(), &above) != 0 || above.st_dev != p.dev || above.st_ino != p.ino) {
      if (!first) first = Error(fmt::format("cannot remove {}: moved while it was removed", pathNow("")));
      return fail(*first);
    }
    const std::string name = std::move(l.name);
    levels.pop_back();
    at.resize(levels.back().pathLen);
    cur.reset(up.release());
    if (::unlinkat(cur.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) note("remove", name, errno);
  }
  cur.reset();
  if (::unlinkat(parent.get(), last.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    if (!first) first = sysErr("remove", clean, errno);
  }
  if (first) return fail(*first);
  return {};
}

}  // namespace ks::fs
