// Windows implementation of opening files for the duplicate search: shared
// reading, a sequential-scan hint, and the last-access time frozen for the
// handle (SetFileTime with -1), so hashing leaves no trace on the files.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "platform/dir_record_windows.h"
#include "platform/errno_text_windows.h"
#include "platform/file_read.h"
#include "platform/long_path_windows.h"

namespace ks::fs {
namespace {

std::unexpected<Error> winFail(const char* what, const std::string& path, DWORD code) {
  Error e = winError(code);
  return fail(fmt::format("cannot {} {}: {}", what, path, e.msg), e.code);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openFile(const std::wstring& path, DWORD access, bool reparsePoint) {
  const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | (reparsePoint ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  return ::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

// Opens for reading, with the right to freeze the access time where the
// process has it; without, for reading alone.
Fd openReading(const std::wstring& path, bool reparsePoint, bool& withTimes) {
  withTimes = true;
  Fd h(openFile(path, GENERIC_READ | FILE_WRITE_ATTRIBUTES, reparsePoint));
  if (!h.ok() && ::GetLastError() == ERROR_ACCESS_DENIED) {
    withTimes = false;
    h.reset(openFile(path, GENERIC_READ, reparsePoint));
  }
  return h;
}

}  // namespace

Expected<size_t> HashFile::read(std::span<std::byte> buf) {
  auto n = KS_TRY(readAt(buf, pos_));
  pos_ += static_cast<int64_t>(n);
  return n;
}

Expected<size_t> HashFile::readAt(std::span<std::byte> buf, int64_t offset) {
  if (offset < 0) return winFail("read", path_, ERROR_NEGATIVE_SEEK);
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  // One call reads at most 4 GiB - 1; readFull asks again for the rest.
  const DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 0xFFFF0000u));
  DWORD got = 0;
  if (!::ReadFile(fd_.get(), buf.data(), want, &got, &ov)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF) return size_t{0};
    return winFail("read", path_, code);
  }
  return static_cast<size_t>(got);
}

bool HashFile::keepsAccessTime() const { return keepsAtime_; }

Expected<HashFile> openForHash(const std::string& path, const std::optional<FileIdentity>& listed) {
  const std::wstring wpath = longPathW(path);
  // The reparse point itself is opened first, so that a link is seen as a
  // link and never followed.
  bool withTimes = false;
  Fd h = openReading(wpath, true, withTimes);
  if (!h.ok()) return winFail("open", path, ::GetLastError());

  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag))
    return winFail("open", path, ::GetLastError());
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return fail(fmt::format("cannot open {}: not a regular file", path));
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!::GetFileInformationByHandle(h.get(), &bh)) return winFail("open", path, ::GetLastError());
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (tag.ReparseTag & win::kTagNameSurrogate)
      return fail(fmt::format("cannot open {}: a symbolic link", path), ELOOP);
    // Any other reparse point (a compressed or deduplicated file) is read
    // through its filter, which only an open without the flag engages; it
    // must still be the file just looked at.
    Fd again = openReading(wpath, false, withTimes);
    if (!again.ok()) return winFail("open", path, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION bh2{};
    if (!::GetFileInformationByHandle(again.get(), &bh2) || bh2.nFileIndexHigh != bh.nFileIndexHigh ||
        bh2.nFileIndexLow != bh.nFileIndexLow || bh2.dwVolumeSerialNumber != bh.dwVolumeSerialNumber)
      return fail(fmt::format("cannot open {}: not the file that was listed (replaced since?)", path), ENOENT);
    h = std::move(again);
  }
  if (listed) {
    // The upper 16 bits of an NTFS file reference are its sequence number.
    constexpr uint64_t kRecord = 0xFFFFFFFFFFFFull;
    const uint64_t id = (uint64_t{bh.nFileIndexHigh} << 32) | bh.nFileIndexLow;
    const bool same = listed->dev != 0 ? listed->dev == bh.dwVolumeSerialNumber && listed->ino == id
                                       : (listed->ino & kRecord) == (id & kRecord);
    if (!same) return fail(fmt::format("cannot open {}: not the file that was listed (replaced since?)", path), ENOENT);
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.get(), &size)) return winFail("open", path, ::GetLastError());

  HashFile f(std::move(h), size.QuadPart, path);
  // -1 in both halves tells the file system to leave the last-access time
  // alone for the reads through this handle.
  if (withTimes) {
    FILETIME keep{0xFFFFFFFF, 0xFFFFFFFF};
    f.keepsAtime_ = ::SetFileTime(f.fd_.get(), nullptr, &keep, nullptr) != 0;
  }
  return f;
}

}  // namespace ks::fs
