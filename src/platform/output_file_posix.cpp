#include "platform/output_file.h"
#include "platform/output_temps.h"

#include "platform/errno_text_posix.h"
#include "platform/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

namespace ks::fs {
namespace {

using temps::Temporaries;
using temps::forget;
using temps::tempName;
using temps::removeTemp;
using temps::temporaries;

Error fileError(const char* op, const std::string& path, int e) {
  return Error(fmt::format("{} {}: {}", op, path, reason(e)), e);
}

// Creates a new, listed temporary file beside `dest` and names it in
// `name`; -1 when none can be made.
int createTemp(const std::string& dest, std::string& name) {
  std::mt19937_64 rng{std::random_device{}()};
  Temporaries& t = temporaries();
  std::lock_guard lock(t.mu);
  if (t.abandoned) return -1;
  for (int attempt = 0;; ++attempt) {
    name = tempName(dest, rng);
    // Never an existing file, never through a link planted under that name.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      t.live.push_back(name);
      return fd;
    }
    if (errno != EEXIST || attempt == 20) {
      name.clear();
      return -1;
    }
  }
}

}  // namespace

Expected<OutputFile> OutputFile::open(const std::string& path) {
  OutputFile f;
  f.path_ = path;
  f.dest_ = path;
  // Writing the target itself: the open creates or truncates it, or says
  // why it cannot.
  auto plain = [&]() -> Expected<OutputFile> {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return fail(fileError("open", path, errno));
    f.fd_.reset(fd);
    return std::move(f);
  };

  // A path ending in a separator names a folder; the open says why not.
  if (path.empty() || path.back() == '/') return plain();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    // A dangling link is left to the open, which creates the file it names;
    // so is a path that cannot even be looked at, for the open's reason.
    struct stat lst{};
    if (errno != ENOENT || ::lstat(path.c_str(), &lst) == 0) return plain();
    // A new file. Where no temporary can be made beside it, the open
    // creates it directly if it may, or fails with the reason.
    int fd = createTemp(path, f.temp_);
    if (fd < 0) return plain();
    f.fd_.reset(fd);
    return f;
  }
  // A folder, a device, a pipe: only the target itself can be written.
  if (!S_ISREG(st.st_mode)) return plain();

  // An existing file; behind a link, the file it names is replaced.
  struct stat lst{};
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return plain();
    f.dest_ = real.get();
  }
  // Opening the file for writing checks that it may be replaced, exactly as
  // writing it would, without changing it; the descriptor stays for writing
  // in place. Non-blocking, in case a pipe has just taken the file's place.
  Fd target(::open(f.dest_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!target.ok()) return fail(fileError("open", path, errno));
  if (::fstat(target.get(), &st) != 0) return fail(fileError("open", path, errno));
  if (!S_ISREG(st.st_mode)) return plain();
  if (int fl = ::fcntl(target.get(), F_GETFL); fl >= 0) ::fcntl(target.get(), F_SETFL, fl & ~O_NONBLOCK);

  // A rename gives the name a new file: the file's other names would keep
  // the old content, and a file of another user would become ours. Those
  // are rewritten in place, as is a file beside which no temporary can be
  // made (a folder the user may not write holding a file the user may).
  const bool sameFileNeeded = st.st_nlink > 1 || st.st_uid != ::geteuid();
  if (!sameFileNeeded) {
    if (int fd = createTemp(f.dest_, f.temp_); fd >= 0) {
      // The new file keeps who may read and write the old one; failing to
      // copy that is not worth losing the report over.
      [[maybe_unused]] int rc = ::fchmod(fd, st.st_mode & 07777);
      f.fd_.reset(fd);
      return f;
    }
  }
  if (::ftruncate(target.get(), 0) != 0) return fail(fileError("open", path, errno));
  f.fd_ = std::move(target);
  return f;
}

Expected<void> OutputFile::write(std::string_view bytes) {
  if (!fd_.ok()) return fail(fmt::format("write {}: file already closed", path_));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fileError("write", path_, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Expected<void> OutputFile::commit() {
  if (!fd_.ok()) return fail(fmt::format("write {}: file already closed", path_));
  if (const int e = fd_.close()) {
    discard();
    return fail(fileError("close", path_, e));
  }
  if (temp_.empty()) return {};
  Temporaries& t = temporaries();
  std::lock_guard lock(t.mu);
  // An abandoned temporary is already gone, and the target must stay.
  const int e = t.abandoned ? EINTR : ::rename(temp_.c_str(), dest_.c_str()) == 0 ? 0 : errno;
  if (e != 0 && !t.abandoned) removeTemp(temp_);
  forget(t, temp_);
  temp_.clear();
  if (e != 0) return fail(fileError("replace", path_, e));
  return {};
}

void temps::removeTemp(const std::string& name) { ::unlink(name.c_str()); }

}  // namespace ks::fs
