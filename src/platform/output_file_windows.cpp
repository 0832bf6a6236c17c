// Windows implementation of the report file: a temporary file made beside
// the target (CREATE_NEW, never an existing one), flushed, then moved over
// the target with MoveFileExW, which replaces a file that exists, unlike
// the C library's rename.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/errno_text_windows.h"
#include "platform/fd.h"
#include "platform/long_path_windows.h"
#include "platform/output_file.h"
#include "platform/output_temps.h"
#include "platform/wide.h"

namespace ks::fs {
namespace {

using temps::Temporaries;
using temps::forget;
using temps::tempName;
using temps::removeTemp;
using temps::temporaries;


Error fileError(const char* op, const std::string& path, DWORD code) {
  Error e = winError(code);
  return Error(fmt::format("{} {}: {}", op, path, e.msg), e.code);
}

Error errnoError(const char* op, const std::string& path, int e) {
  return Error(fmt::format("{} {}: {}", op, path, reason(e)), e);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Creates a new, listed temporary beside `dest`, named in `name`; an empty
// handle when none can be made.
Fd createTemp(const std::string& dest, std::string& name) {
  std::mt19937_64 rng{std::random_device{}()};
  Temporaries& t = temporaries();
  std::lock_guard lock(t.mu);
  if (t.abandoned) return Fd();
  for (int attempt = 0;; ++attempt) {
    name = tempName(dest, rng);
    // Shared for deletion, so that abandonOutputFiles can remove it while
    // it is still being written.
    Fd h(::CreateFileW(longPathW(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.ok()) {
      t.live.push_back(name);
      return h;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 20) {
      name.clear();
      return Fd();
    }
  }
}

// The final path of an open file, short form.
std::string finalPath(HANDLE h) {
  std::wstring buf(512, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return shortForm(narrow(buf));
    }
    buf.resize(n + 1);
  }
}

}  // namespace

Expected<OutputFile> OutputFile::open(const std::string& path) {
  OutputFile f;
  f.path_ = path;
  f.dest_ = path;
  const std::wstring wpath = longPathW(path);
  // Writing the target itself: created, or emptied when it is a file.
  auto plain = [&]() -> Expected<OutputFile> {
    Fd h(::CreateFileW(wpath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr));
    if (!h.ok()) return fail(fileError("open", path, ::GetLastError()));
    if (::GetFileType(h.get()) == FILE_TYPE_DISK && !::SetEndOfFile(h.get()))
      return fail(fileError("open", path, ::GetLastError()));
    f.fd_ = std::move(h);
    return std::move(f);
  };

  if (path.empty() || path.back() == '/' || path.back() == '\\') return plain();
  const DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) return plain();  // the open says why
    Fd h = createTemp(path, f.temp_);
    if (!h.ok()) return plain();
    f.fd_ = std::move(h);
    return f;
  }
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return fail(errnoError("open", path, EISDIR));

  // An existing file (or device); behind a link, the file it names is the
  // one replaced. Opening it for writing checks that it may be replaced,
  // without changing it; the handle stays for writing in place.
  Fd target(::CreateFileW(wpath.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!target.ok()) return fail(fileError("open", path, ::GetLastError()));
  if (::GetFileType(target.get()) != FILE_TYPE_DISK) {
    f.fd_ = std::move(target);  // a console, a pipe, NUL: written as it is
    return f;
  }
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    std::string real = finalPath(target.get());
    if (!real.empty()) f.dest_ = std::move(real);
  }
  // A file with other names keeps one content under all of them only if
  // it is rewritten in place; so is a file beside which no temporary can
  // be made.
  BY_HANDLE_FILE_INFORMATION bh{};
  const bool sameFileNeeded = ::GetFileInformationByHandle(target.get(), &bh) && bh.nNumberOfLinks > 1;
  if (!sameFileNeeded) {
    if (Fd h = createTemp(f.dest_, f.temp_); h.ok()) {
      f.fd_ = std::move(h);
      return f;
    }
  }
  if (!::SetEndOfFile(target.get())) return fail(fileError("open", path, ::GetLastError()));
  f.fd_ = std::move(target);
  return f;
}

Expected<void> OutputFile::write(std::string_view bytes) {
  if (!fd_.ok()) return fail(fmt::format("write {}: file already closed", path_));
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    if (!::WriteFile(fd_.get(), bytes.data(), want, &done, nullptr))
      return fail(fileError("write", path_, ::GetLastError()));
    if (done == 0) return fail(fileError("write", path_, ERROR_WRITE_FAULT));
    bytes.remove_prefix(done);
  }
  return {};
}

Expected<void> OutputFile::commit() {
  if (!fd_.ok()) return fail(fmt::format("write {}: file already closed", path_));
  // The bytes reach the disk before the name moves to them: a crash leaves
  // the old report or the new one, never an empty file under the name.
  if (!temp_.empty() && !::FlushFileBuffers(fd_.get())) {
    const DWORD code = ::GetLastError();
    discard();
    return fail(fileError("write", path_, code));
  }
  if (const int code = fd_.close()) {
    discard();
    return fail(fileError("close", path_, static_cast<DWORD>(code)));
  }
  if (temp_.empty()) return {};
  Temporaries& t = temporaries();
  std::lock_guard lock(t.mu);
  DWORD code = 0;
  if (t.abandoned) {
    code = ERROR_OPERATION_ABORTED;  // already removed; the target must stay
  } else if (!::MoveFileExW(longPathW(temp_).c_str(), longPathW(dest_).c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    code = ::GetLastError();
    removeTemp(temp_);
  }
  forget(t, temp_);
  temp_.clear();
  if (code != 0) return fail(fileError("replace", path_, code));
  return {};
}

// A temporary still open by its writer cannot be deleted at once on
// Windows; marked for deletion, it goes when that handle closes.
void temps::removeTemp(const std::string& name) { ::DeleteFileW(longPathW(name).c_str()); }

}  // namespace ks::fs
