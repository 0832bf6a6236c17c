// Windows implementation of the saved-scan store's file access. Windows
// opens by full path, so the store's promise (no link inside it is ever
// followed) is kept by opening every folder and file of the store as the
// reparse point itself (FILE_FLAG_OPEN_REPARSE_POINT) and refusing it when
// it is a link, and by removing links as links.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "platform/dir_record_windows.h"
#include "platform/errno_text_windows.h"
#include "platform/fd.h"
#include "platform/long_path_windows.h"
#include "platform/store.h"
#include "platform/wide.h"

namespace ks::fs {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error sysErr(const char* what, const std::string& path, DWORD code) {
  Error e = winError(code);
  return Error(fmt::format("cannot {} {}: {}", what, path, e.msg), e.code);
}

Error linkErr(const char* what, const std::string& path) {
  return Error(fmt::format("cannot {} {}: a symbolic link", what, path), ELOOP);
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || (out.back() != '\\' && out.back() != '/')) out.push_back('\\');
  out.append(name);
  return out;
}

// A name the store may use: one entry of the folder itself, and no
// colon, which would name a stream of a file instead.
bool plainName(std::string_view n) {
  return !n.empty() && n != "." && n != ".." && n.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

std::unexpected<Error> badName(const std::string& dir, std::string_view name) {
  return fail(fmt::format("cannot use {} in {}: not a plain name", name, dir));
}

// Whether reparse attributes and tag mean a link: a name surrogate, or the
// tagless folder reparse point by which Wine shows a Unix link.
bool isLink(DWORD attrs, DWORD tag) {
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return (tag & win::kTagNameSurrogate) != 0 || ((attrs & FILE_ATTRIBUTE_DIRECTORY) && tag == 0);
}

// Opens the folder at `path` as itself, never through a link.
Expected<Fd> openFolderNoLink(const std::string& path) {
  Fd h(::CreateFileW(longPathW(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.ok()) return fail(sysErr("open", path, ::GetLastError()));
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &info, sizeof info))
    return fail(sysErr("open", path, ::GetLastError()));
  if (isLink(info.FileAttributes, info.ReparseTag)) return fail(linkErr("open", path));
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(sysErr("open", path, ERROR_DIRECTORY));
  return h;
}

// Makes the folder `path` unless it exists.
Expected<void> makeFolder(const std::string& path) {
  if (::CreateDirectoryW(longPathW(path).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) return {};
  return fail(sysErr("create", path, ::GetLastError()));
}

StoreKind kindOf(DWORD attrs, DWORD tag) {
  if (isLink(attrs, tag)) return StoreKind::Link;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return StoreKind::Dir;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return StoreKind::Other;
  return StoreKind::File;
}

struct FindCloser {
  void operator()(HANDLE h) const { ::FindClose(h); }
};

Expected<std::vector<StoreEntry>> listPath(const std::string& path) {
  WIN32_FIND_DATAW fd{};
  HANDLE raw = ::FindFirstFileExW(longPathW(join(path, "*")).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                  nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<StoreEntry> out;
  if (raw == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return out;  // not even "." (a drive root)
    return fail(sysErr("list", path, ::GetLastError()));
  }
  std::unique_ptr<void, FindCloser> find(raw);
  do {
    const std::wstring_view name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    // For a reparse point, the tag is in dwReserved0.
    out.push_back({narrow(name), kindOf(fd.dwFileAttributes, fd.dwReserved0)});
  } while (::FindNextFileW(raw, &fd));
  if (::GetLastError() != ERROR_NO_MORE_FILES) return fail(sysErr("list", path, ::GetLastError()));
  return out;
}

std::string tempName(std::string_view name, std::mt19937_64& rng) {
  return fmt::format(".{}.{:012x}.tmp", name.substr(0, 200), rng() & 0xffffffffffffULL);
}

// Removes a file or a link, whatever it points to, as itself. A read-only
// file is made writable first, as removing it on Linux needs no more than
// the folder's permission.
bool removeEntry(const std::string& path, bool folderLink) {
  const std::wstring w = longPathW(path);
  if (folderLink) return ::RemoveDirectoryW(w.c_str()) != 0;
  if (::DeleteFileW(w.c_str())) return true;
  if (::GetLastError() != ERROR_ACCESS_DENIED) return false;
  const DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_READONLY) == 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  ::SetFileAttributesW(w.c_str(), attrs & ~DWORD{FILE_ATTRIBUTE_READONLY});
  return ::DeleteFileW(w.c_str()) != 0;
}

bool absoluteBelowRoot(const std::string& p) {
  const bool drive = p.size() > 3 && p[1] == ':' && p[2] == '\\';
  const bool unc = p.starts_with("\\\\") && p.size() > 2;
  return drive || unc;
}

// The path cleaned for the store: backslashes, no doubled or trailing one.
std::string storePath(std::string_view in) {
  std::string p = longPath(in);
  p = shortForm(p);
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i > 1 && !out.empty() && out.back() == '\\') continue;
    out.push_back(p[i]);
  }
  while (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

}  // namespace

Expected<StoreDir> StoreDir::openRoot(const std::string& path, bool create) {
  const std::string clean = storePath(path);
  if (!absoluteBelowRoot(clean))
    return fail(fmt::format("cannot use {} for saved scans: not an absolute folder below a drive's root", path));
  if (create) {
    // The folders above the store are the user's; only the missing ones are
    // made. Inside the user's profile they inherit its owner-only rules.
    size_t pos = clean.starts_with("\\\\") ? clean.find('\\', clean.find('\\', 2) + 1) : 3;
    while (pos != std::string::npos && pos < clean.size()) {
      const size_t end = clean.find('\\', pos + 1);
      if (end == std::string::npos) break;
      KS_TRY(makeFolder(clean.substr(0, end)));
      pos = end;
    }
    KS_TRY(makeFolder(clean));
  }
  auto h = KS_TRY(openFolderNoLink(clean));
  return StoreDir(std::move(h), clean);
}

Expected<StoreDir> StoreDir::openDir(std::string_view name, bool create) const {
  if (!plainName(name)) return badName(path_, name);
  const std::string p = join(path_, name);
  if (create) KS_TRY(makeFolder(p));
  auto h = KS_TRY(openFolderNoLink(p));
  return StoreDir(std::move(h), p);
}

Expected<std::vector<StoreEntry>> StoreDir::list() const { return listPath(path_); }

Expected<std::string> StoreDir::readFile(std::string_view name, size_t limit) const {
  if (!plainName(name)) return badName(path_, name);
  const std::string p = join(path_, name);
  Fd h(::CreateFileW(longPathW(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h.ok()) {
    const DWORD code = ::GetLastError();
    // A folder cannot be opened as a file; say so as the Linux side does.
    const DWORD attrs = ::GetFileAttributesW(longPathW(p).c_str());
    if (code == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
      return fail(isLink(attrs, 0) ? linkErr("open", p) : Error(fmt::format("cannot open {}: not a regular file", p)));
    return fail(sysErr("open", p, code));
  }
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &info, sizeof info))
    return fail(sysErr("open", p, ::GetLastError()));
  if (isLink(info.FileAttributes, info.ReparseTag)) return fail(linkErr("open", p));
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return fail(fmt::format("cannot open {}: not a regular file", p));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.get(), &size)) return fail(sysErr("read", p, ::GetLastError()));
  if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > limit)
    return fail(Error(fmt::format("cannot read {}: {}", p, reason(EFBIG)), EFBIG));
  std::string out(static_cast<size_t>(size.QuadPart), '\0');
  size_t got = 0;
  while (got < out.size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - got, 1u << 30));
    if (!::ReadFile(h.get(), out.data() + got, want, &n, nullptr)) return fail(sysErr("read", p, ::GetLastError()));
    if (n == 0) break;  // shrank since the size was read
    got += n;
  }
  out.resize(got);
  return out;
}

Expected<void> StoreDir::writeFile(std::string_view name, std::string_view bytes) const {
  if (!plainName(name)) return badName(path_, name);
  const std::string p = join(path_, name);
  std::mt19937_64 rng{std::random_device{}()};
  std::string temp;
  Fd h;
  for (int attempt = 0;; ++attempt) {
    temp = join(path_, tempName(name, rng));
    h.reset(::CreateFileW(longPathW(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
    if (h.ok()) break;
    if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 20) return fail(sysErr("create", p, ::GetLastError()));
  }
  auto drop = [&](const char* what, DWORD code) {
    h.reset();
    ::DeleteFileW(longPathW(temp).c_str());
    return fail(sysErr(what, p, code));
  };
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(h.get(), bytes.data(), want, &n, nullptr)) return drop("write", ::GetLastError());
    bytes.remove_prefix(n);
  }
  if (int code = h.close()) return drop("write", static_cast<DWORD>(code));
  // The move replaces the name itself: a link there goes, its target stays.
  if (!::MoveFileExW(longPathW(temp).c_str(), longPathW(p).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return drop("replace", ::GetLastError());
  return {};
}

Expected<void> StoreDir::removeFile(std::string_view name) const {
  if (!plainName(name)) return badName(path_, name);
  const std::string p = join(path_, name);
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!::GetFileAttributesExW(longPathW(p).c_str(), GetFileExInfoStandard, &a))
    return fail(sysErr("remove", p, ::GetLastError()));
  // A folder link is removed with the folder call, which takes the link
  // and never what it points to; a real folder is not a file to remove.
  const bool dir = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool reparse = (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (dir && !reparse) return fail(Error(fmt::format("cannot remove {}: {}", p, reason(EISDIR)), EISDIR));
  if (!removeEntry(p, dir)) return fail(sysErr("remove", p, ::GetLastError()));
  return {};
}

Expected<void> removeStore(const std::string& path) {
  const std::string clean = storePath(path);
  if (!absoluteBelowRoot(clean)) return fail(fmt::format("cannot remove {}: not an absolute folder below a drive's root", path));
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!::GetFileAttributesExW(longPathW(clean).c_str(), GetFileExInfoStandard, &a)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return fail(sysErr("remove", clean, code));
  }
  const bool dir = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!dir || (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A link (or a file) in the store's place goes itself.
    if (!removeEntry(clean, dir) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
      return fail(sysErr("remove", clean, ::GetLastError()));
    return {};
  }

  // Depth first without recursion: each folder is listed once, its files
  // and links removed at once, its subfolders entered one by one; a folder
  // is removed when everything below it is handled. Links are never
  // entered: the listing says what each entry is.
  struct Level {
    std::string path;
    std::vector<std::string> dirs;
    size_t next = 0;
  };
  std::optional<Error> first;
  auto note = [&](const std::string& p) {
    if (!first) first = sysErr("remove", p, ::GetLastError());
  };
  std::vector<Level> levels;
  auto enter = [&](std::string p) {
    // Swapped for a link since its folder was listed: removed as a link,
    // never listed through.
    const DWORD attrs = ::GetFileAttributesW(longPathW(p).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
      if (!removeEntry(p, (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)) note(p);
      return;
    }
    Level l{std::move(p), {}, 0};
    auto entries = listPath(l.path);
    if (!entries) {
      if (!first) first = entries.error();
    } else {
      for (StoreEntry& e : *entries) {
        const std::string child = join(l.path, e.name);
        if (e.kind == StoreKind::Dir) {
          l.dirs.push_back(child);
        } else if (!removeEntry(child, false)) {
          // A folder link needs the folder call.
          if (!(e.kind == StoreKind::Link && removeEntry(child, true)) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
            note(child);
        }
      }
    }
    levels.push_back(std::move(l));
  };
  enter(clean);
  while (!levels.empty()) {
    Level& l = levels.back();
    if (l.next < l.dirs.size()) {
      std::string child = l.dirs[l.next++];
      enter(std::move(child));
      continue;
    }
    if (!::RemoveDirectoryW(longPathW(l.path).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) note(l.path);
    levels.pop_back();
  }
  if (first) return fail(*first);
  return {};
}

}  // namespace ks::fs
