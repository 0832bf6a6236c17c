// Linux implementation of opening files for the duplicate search.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/errno_text_posix.h"
#include "platform/file_read.h"

namespace ks::fs {
namespace {

std::unexpected<Error> sysFail(const char* what, const std::string& path, int e) {
  return fail(fmt::format("cannot {} {}: {}", what, path, reason(e)), e);
}

// O_NONBLOCK keeps the open itself from blocking when a pipe has taken the
// file's place since the scan; O_NOCTTY keeps a terminal there from becoming
// ours. Both are dropped or moot once the file is known to be regular.
constexpr int kBaseFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;

}  // namespace

Expected<size_t> HashFile::read(std::span<std::byte> buf) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return sysFail("read", path_, errno);
  }
}

Expected<size_t> HashFile::readAt(std::span<std::byte> buf, int64_t offset) {
  for (;;) {
    ssize_t n = ::pread(fd_.get(), buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return sysFail("read", path_, errno);
  }
}

bool HashFile::keepsAccessTime() const {
  int fl = ::fcntl(fd_.get(), F_GETFL);
  return fl >= 0 && (fl & O_NOATIME) != 0;
}

Expected<HashFile> openForHash(const std::string& path, const std::optional<FileIdentity>& listed) {
  // O_NOATIME is what the process may ask for only on files it owns (or with
  // CAP_FOWNER); elsewhere the kernel answers EPERM and the file is opened
  // plainly, so it can still be read, at the cost of its access time.
  int fd = ::open(path.c_str(), kBaseFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), kBaseFlags);
  if (fd < 0) {
    // O_NOFOLLOW reports a symbolic link as ELOOP; say what happened.
    if (errno == ELOOP) return fail(fmt::format("cannot open {}: a symbolic link", path), ELOOP);
    return sysFail("open", path, errno);
  }
  HashFile f(Fd(fd), 0, path);

  struct stat st{};
  if (::fstat(fd, &st) != 0) return sysFail("open", path, errno);
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("cannot open {}: not a regular file", path));
  if (listed) {
    // The upper 16 bits of an NTFS file reference are its sequence number.
    constexpr uint64_t kRecord = 0xFFFFFFFFFFFFull;
    const auto ino = static_cast<uint64_t>(st.st_ino);
    const bool same = listed->dev != 0 ? listed->dev == static_cast<uint64_t>(st.st_dev) && listed->ino == ino
                                       : (listed->ino & kRecord) == (ino & kRecord);
    if (!same) return fail(fmt::format("cannot open {}: not the file that was listed (replaced since?)", path), ENOENT);
  }
  f.size_ = static_cast<int64_t>(st.st_size);

  // Back to blocking reads (moot for regular files, but say what we mean).
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  // A hint only: the search reads each file front to back once.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return f;
}

}  // namespace ks::fs
