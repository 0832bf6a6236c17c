// Windows error codes in the program's words.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/errno_text_windows.h"
#include "platform/wide.h"

namespace ks::fs {
namespace {

// Turns Windows error codes into the program's own text and errno values through one constant
// table of code, errno and wording. The lookup scans that table; the text function tries the
// lookup first and asks the system only for codes it lacks, and the error builder joins that text
// to the errno. The two functions for the last error read the calling thread's error code and pass
// it on, so they have to run before another system call replaces it.
struct Row {
  uint32_t code;
  KnownWinError known;
};

// The codes the program meets on files, folders, volumes and processes,
// worded as the Linux build words the same trouble, so that messages and
// tests read alike on both systems.
constexpr Row kTable[] = {
    {ERROR_FILE_NOT_FOUND, {ENOENT, "no such file or directory"}},
    {ERROR_PATH_NOT_FOUND, {ENOENT, "no such file or directory"}},
    {ERROR_TOO_MANY_OPEN_FILES, {EMFILE, "too many open files"}},
    {ERROR_ACCESS_DENIED, {EACCES, "permission denied"}},
    {ERROR_INVALID_HANDLE, {EBADF, "bad file descriptor"}},
    {ERROR_NOT_ENOUGH_MEMORY, {ENOMEM, "cannot allocate memory"}},
    {ERROR_OUTOFMEMORY, {ENOMEM, "cannot allocate memory"}},
    {ERROR_INVALID_DRIVE, {ENOENT, "no such drive"}},
    {ERROR_NOT_SAME_DEVICE, {EXDEV, "invalid cross-device link"}},
    {ERROR_NO_MORE_FILES, {ENOENT, "no more files"}},
    {ERROR_WRITE_PROTECT, {EROFS, "read-only file system"}},
    {ERROR_NOT_READY, {EIO, "drive not ready"}},
    {ERROR_CRC, {EIO, "input/output error"}},
    {ERROR_SEEK, {EIO, "input/output error"}},
    {ERROR_READ_FAULT, {EIO, "input/output error"}},
    {ERROR_WRITE_FAULT, {EIO, "input/output error"}},
    {ERROR_IO_DEVICE, {EIO, "input/output error"}},
    {ERROR_SHARING_VIOLATION, {EBUSY, "in use by another program"}},
    {ERROR_LOCK_VIOLATION, {EBUSY, "locked by another program"}},
    {ERROR_HANDLE_EOF, {0, "end of file"}},
    {ERROR_HANDLE_DISK_FULL, {ENOSPC, "no space left on device"}},
    {ERROR_DISK_FULL, {ENOSPC, "no space left on device"}},
    {ERROR_NOT_SUPPORTED, {ENOTSUP, "operation not supported"}},
    {ERROR_BAD_NETPATH, {ENOENT, "network path not found"}},
    {ERROR_BAD_NET_NAME, {ENOENT, "network name not found"}},
    {ERROR_NETNAME_DELETED, {EIO, "network name no longer available"}},
    {ERROR_FILE_EXISTS, {EEXIST, "file exists"}},
    {ERROR_ALREADY_EXISTS, {EEXIST, "file exists"}},
    {ERROR_INVALID_PARAMETER, {EINVAL, "invalid argument"}},
    {ERROR_BROKEN_PIPE, {EPIPE, "broken pipe"}},
    {ERROR_NO_DATA, {EPIPE, "broken pipe"}},
    {ERROR_INVALID_NAME, {ENOENT, "invalid file name"}},
    {ERROR_MOD_NOT_FOUND, {ENOENT, "module not found"}},
    {ERROR_PROC_NOT_FOUND, {ENOENT, "symbol not found"}},
    {ERROR_NEGATIVE_SEEK, {EINVAL, "invalid argument"}},
    {ERROR_DIR_NOT_EMPTY, {ENOTEMPTY, "directory not empty"}},
    {ERROR_BAD_PATHNAME, {ENOENT, "no such file or directory"}},
    {ERROR_BAD_EXE_FORMAT, {ENOEXEC, "exec format error"}},
    {ERROR_FILENAME_EXCED_RANGE, {ENAMETOOLONG, "file name too long"}},
    {ERROR_DIRECTORY, {ENOTDIR, "not a directory"}},
    {ERROR_OPERATION_ABORTED, {EINTR, "operation aborted"}},
    {ERROR_UNRECOGNIZED_VOLUME, {EINVAL, "unrecognised volume"}},
    {ERROR_FILE_INVALID, {ENOENT, "no such file or directory"}},
    {ERROR_NOT_FOUND, {ENOENT, "not found"}},
    {ERROR_NO_ASSOCIATION, {ENOENT, "no program is set to open it"}},
    {ERROR_CANCELLED, {ECANCELED, "cancelled by the user"}},
    {ERROR_PRIVILEGE_NOT_HELD, {EPERM, "operation not permitted"}},
    {ERROR_FILE_CORRUPT, {EIO, "file or folder corrupt"}},
    {ERROR_DISK_CORRUPT, {EIO, "disk corrupt"}},
    {ERROR_COMMITMENT_LIMIT, {ENOMEM, "cannot allocate memory"}},
    {ERROR_CANT_ACCESS_FILE, {EACCES, "permission denied"}},
    {ERROR_CANT_RESOLVE_FILENAME, {ELOOP, "too many levels of symbolic links"}},
    {ERROR_NOT_A_REPARSE_POINT, {EINVAL, "not a reparse point"}},
    {740 /* ERROR_ELEVATION_REQUIRED */, {EACCES, "permission denied"}},
};

}  // namespace

// The text in the result views a string literal of the table, so it stays valid after the copy is
// returned.
std::optional<KnownWinError> knownWinError(uint32_t code) {
  // A linear scan in which the first matching row wins, so the rows need no order; a second row
  // for the same code would never be reached.
  for (const Row& r : kTable)
    if (r.code == code) return r.known;
  return std::nullopt;
}

std::string winReason(uint32_t code) {
  if (auto k = knownWinError(code)) return std::string(k->text);
  wchar_t* buf = nullptr;
  // With the allocate flag the system makes the buffer and writes its address into buf, hence the
  // cast of a pointer to a pointer. Inserts such as %1 stay as they are, because no arguments are
  // passed for them.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string s;
  if (n > 0 && buf) s = narrow(std::wstring_view(buf, n));
  // The buffer came from the system's local heap, so LocalFree must release it; s already holds
  // its own copy of the text.
  if (buf) ::LocalFree(buf);
  // The system's texts are sentences ("The device is not ready.\r\n").
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  // Reached with nothing left when the system has no message for the code: 99999 without one gives
  // "system error 99999".
  if (s.empty()) return fmt::format("system error {}", code);
  // Only a capital followed by something other than a capital is lowered: "The device" becomes
  // "the device", while a word starting "DNS" is kept.
  if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] + ('a' - 'A'));
  return s;
}

Error winError(uint32_t code) {
  auto k = knownWinError(code);
  // An errno of 0 does not prove the code is missing from the table: ERROR_HANDLE_EOF is listed
  // with 0 too.
  return Error(winReason(code), k ? k->errnoCode : 0);
}

Error lastError() { return winError(::GetLastError()); }

Error lastFileError(std::string_view op, std::string_view path) {
  // Saved before the message is built, since formatting may allocate memory and so change the
  // thread's last error.
  const DWORD code = ::GetLastError();
  return winError(code).wrap(fmt::format("{} {}", op, path));
}

}  // namespace ks::fs
