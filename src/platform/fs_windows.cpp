// Windows implementation of the file-system seam: folders are opened with
// CreateFileW (backup semantics, so the backup privilege applies) and read
// in 64 KiB batches with GetFileInformationByHandleEx; the records become
// entries in dir_record_windows.cpp.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/dir_record_windows.h"
#include "platform/errno_text_windows.h"
#include "platform/fd.h"
#include "platform/fs.h"
#include "platform/long_path_windows.h"
#include "platform/wide.h"
#include "util/paths.h"

namespace ks::fs {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `path` (UTF-8, any length) for reading its attributes, a folder as
// well as a file; `follow` decides whether a link at the end is followed.
Fd openAny(const std::string& path, bool follow, DWORD access = FILE_READ_ATTRIBUTES) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return Fd(::CreateFileW(longPathW(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

// A folder that is a link: a name surrogate (symbolic link, junction, mount
// point), or Wine's tagless reparse point for a link on the Unix side.
bool isLinkFolder(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return false;
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return (info.ReparseTag & win::kTagNameSurrogate) != 0 || info.ReparseTag == 0;
}

uint64_t volumeSerial(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION bh{};
  return ::GetFileInformationByHandle(h, &bh) ? bh.dwVolumeSerialNumber : 0;
}

// The size on disk the file system reports; `listed` when it cannot be had.
int64_t realAlloc(const std::string& path, int64_t listed) {
  DWORD high = 0;
  ::SetLastError(0);
  const DWORD low = ::GetCompressedFileSizeW(longPathW(path).c_str(), &high);
  if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return listed;
  return static_cast<int64_t>((uint64_t{high} << 32) | low);
}

// The volume path ("C:\", "C:\mnt\vol\") that holds `root`, or empty.
std::wstring volumePathOf(const std::string& root) {
  wchar_t buf[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(longPathW(root).c_str(), buf, MAX_PATH + 1)) return {};
  // Asked with the long form, the answer may carry it too ("\\?\C:\").
  return widen(shortForm(narrow(buf)));
}

// A path reduced for comparing: "\\?\" and "\\.\" off, one trailing
// backslash off, lower-cased for the ASCII letters.
std::string reduced(std::string p) {
  if (p.starts_with("\\\\?\\")) p.erase(0, 4);
  if (p.starts_with("\\\\.\\")) p.erase(0, 4);
  if (!p.empty() && p.back() == '\\') p.pop_back();
  for (char& c : p)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return p;
}

// Asks once for the backup privilege, which lets folder handles opened with
// backup semantics list folders whose rules would refuse the user. Held for
// the rest of the process.
bool backupPrivilegeAndElevation() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return false;
  Fd token(raw);
  LUID luid{};
  if (!::LookupPrivilegeValueW(nullptr, L"SeBackupPrivilege", &luid)) return false;
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid = luid;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!::AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof tp, nullptr, nullptr)) return false;
  TOKEN_ELEVATION elev{};
  DWORD got = 0;
  if (!::GetTokenInformation(token.get(), TokenElevation, &elev, sizeof elev, &got)) return false;
  return elev.TokenIsElevated != 0;
}

// NtCreateFile and its error translation, from ntdll (always loaded);
// looked up once.
struct NtCalls {
  using CreateFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                    ULONG, ULONG, ULONG, PVOID, ULONG);
  using ToDosFn = ULONG(NTAPI*)(NTSTATUS);
  CreateFn create = nullptr;
  ToDosFn toDos = nullptr;
};

const NtCalls& ntCalls() {
  static const NtCalls calls = [] {
    NtCalls c;
    if (HMODULE nt = ::GetModuleHandleW(L"ntdll.dll")) {
      c.create = reinterpret_cast<NtCalls::CreateFn>(reinterpret_cast<void*>(::GetProcAddress(nt, "NtCreateFile")));
      c.toDos = reinterpret_cast<NtCalls::ToDosFn>(reinterpret_cast<void*>(::GetProcAddress(nt, "RtlNtStatusToDosError")));
    }
    if (!c.create || !c.toDos) c = NtCalls{};
    return c;
  }();
  return calls;
}

// Opens the folder `name` (one name, UTF-16) inside the open folder `at`,
// as itself: a link in its place is refused with "too many levels of
// symbolic links", never followed. Sets the last error on failure.
Fd openChildFolder(HANDLE at, std::wstring_view name) {
  const NtCalls& nt = ntCalls();
  UNICODE_STRING us{};
  us.Buffer = const_cast<wchar_t*>(name.data());
  us.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa{};
  oa.Length = sizeof oa;
  oa.RootDirectory = at;
  oa.ObjectName = &us;
  oa.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  constexpr ULONG kOpen = 1;                 // FILE_OPEN
  constexpr ULONG kDirectory = 0x1;          // FILE_DIRECTORY_FILE
  constexpr ULONG kSync = 0x20;              // FILE_SYNCHRONOUS_IO_NONALERT
  constexpr ULONG kBackup = 0x4000;          // FILE_OPEN_FOR_BACKUP_INTENT
  constexpr ULONG kReparsePoint = 0x200000;  // FILE_OPEN_REPARSE_POINT
  const NTSTATUS st = nt.create(&h, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &oa, &io, nullptr, 0,
                                kShareAll, kOpen, kDirectory | kSync | kBackup | kReparsePoint, nullptr, 0);
  if (st < 0) {
    ::SetLastError(nt.toDos(st));
    return Fd();
  }
  Fd out(h);
  if (isLinkFolder(out.get())) {
    ::SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return Fd();
  }
  return out;
}

}  // namespace

Expected<Folder> openFolder(const std::string& path, bool follow, const Folder* base, size_t baseLen) {
  if (base) {
    size_t from = baseLen;
    while (from < path.size() && (path[from] == '\\' || path[from] == '/')) ++from;
    if (baseLen > path.size() || from == path.size()) return fail(winError(ERROR_INVALID_PARAMETER));
    if (ntCalls().create) {
      // One name at a time, each relative to the folder before it and
      // opened as itself: a folder swapped for a link since it was listed
      // stops the open instead of leading elsewhere.
      const std::wstring rest = widen(std::string_view(path).substr(from));
      Fd cur;
      size_t pos = 0;
      while (pos < rest.size()) {
        size_t end = rest.find_first_of(L"\\/", pos);
        if (end == std::wstring::npos) end = rest.size();
        if (end > pos) {
          Fd next = openChildFolder(cur.ok() ? cur.get() : base->fd(), std::wstring_view(rest).substr(pos, end - pos));
          if (!next.ok()) return fail(lastError());
          cur = std::move(next);
        }
        pos = end + 1;
      }
      return Folder(std::move(cur));
    }
    // Without NtCreateFile the full path is opened; the last name is still
    // refused when it is a link.
    follow = false;
  }
  Fd h(::CreateFileW(longPathW(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                     nullptr));
  if (!h.ok()) return fail(lastError());
  if (base && isLinkFolder(h.get())) return fail(winError(ERROR_CANT_RESOLVE_FILENAME));
  return Folder(std::move(h));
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

// The path of an open folder, for the few entries whose size on disk must
// be asked by name.
std::string folderPath(HANDLE h) {
  std::wstring buf(512, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    buf.resize(n + 1);
  }
}

}  // namespace

const FolderSource& systemFolders() {
  static const systemSource source;
  return source;
}

// A process may hold millions of handles; the walker's cap never binds.
int64_t spareDescriptors() { return int64_t{1} << 30; }

void makeRoomForDescriptors(int64_t) {}  // handles have no such table

Expected<void> listFolder(const Folder& dir, DirBuf& buf, FunctionRef<void(const Entry&)> cb) {
  HANDLE h = dir.fd();
  const uint64_t dev = volumeSerial(h);
  std::string name;
  std::string where;  // the folder's path, asked for only when needed
  Entry e;
  for (;;) {
    if (!::GetFileInformationByHandleEx(h, FileIdBothDirectoryInfo, buf.data, sizeof buf.data)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NO_MORE_FILES) return {};
      return fail(winError(code));
    }
    for (size_t off = 0; off < sizeof buf.data;) {
      const std::string_view rest(buf.data + off, sizeof buf.data - off);
      const win::Record r = win::readRecord(rest, dev, name, e);
      if (!r.skip) {
        if (r.needsRealAlloc) {
          if (where.empty()) {
            where = folderPath(h);
            // A drive's root ends in its separator already.
            if (!where.empty() && where.back() != '\\') where += '\\';
          }
          if (!where.empty()) e.alloc = realAlloc(where + name, e.alloc);
        }
        cb(e);
      }
      if (r.next == 0) break;
      off += r.next;
    }
  }
}

MountsBelow mountsUnder(const std::string&, bool) {
  // Volumes mounted in folders are reparse points the listing already
  // treats as links; there is nothing more to keep out.
  return {};
}

VolumeFacts volumeInfo(const std::string& root) {
  VolumeFacts v;
  const std::wstring vol = volumePathOf(root);
  if (vol.empty()) return v;
  if (::GetDriveTypeW(vol.c_str()) == DRIVE_REMOTE) {
    v.fileSystem = "network";
    return v;
  }
  wchar_t fsName[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationW(vol.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fsName, MAX_PATH + 1)) return v;
  v.fileSystem = narrow(fsName);
  // Of the local file systems only NTFS gives a file several names.
  v.hardLinkCheck = v.fileSystem == "NTFS";
  return v;
}

Expected<VolumeDevice> volumeDevice(const std::string& root) {
  const std::wstring vol = volumePathOf(root);
  if (vol.empty()) return fail(lastError().wrap("cannot find the volume of " + root));
  VolumeDevice v;
  wchar_t name[64] = {};
  if (::GetVolumeNameForVolumeMountPointW(vol.c_str(), name, 64)) {
    v.device = narrow(name);
    if (!v.device.empty() && v.device.back() == '\\') v.device.pop_back();
  } else if (vol.size() == 3 && vol[1] == L':') {
    // Without a volume name (Wine has none) a drive letter's own device
    // serves: "\\.\C:".
    v.device = "\\\\.\\" + narrow(vol.substr(0, 2));
  } else {
    return fail(lastError().wrap("no device behind " + shortForm(narrow(vol))));
  }
  v.isVolumeRoot = reduced(root) == reduced(narrow(vol));
  return v;
}

Expected<uint64_t> fileRecordOf(const std::string& path) {
  Fd h = openAny(path, true);
  if (!h.ok()) return fail(lastError());
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!::GetFileInformationByHandle(h.get(), &bh)) return fail(lastError());
  // The upper 16 bits of an NTFS file reference are its sequence number.
  return ((uint64_t{bh.nFileIndexHigh} << 32) | bh.nFileIndexLow) & 0xFFFFFFFFFFFFull;
}

bool leadsToFolder(const std::string& path) {
  Fd h = openAny(path, true);
  BY_HANDLE_FILE_INFORMATION bh{};
  return h.ok() && ::GetFileInformationByHandle(h.get(), &bh) && (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool elevated() {
  static const bool yes = backupPrivilegeAndElevation();
  return yes;
}

Expected<std::string> absolutePath(std::string_view p) {
  std::string in(p);
  // A bare drive letter means that drive's root, not its current folder.
  if (in.size() == 2 && in[1] == ':') in += '\\';
  const std::wstring w = widen(in);
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFullPathNameW(w.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0) return fail(lastError());
    if (n < out.size()) {
      out.resize(n);
      break;
    }
    out.resize(n + 1);
  }
  std::string s = shortForm(narrow(out));
  // No trailing separator but after a drive root ("C:\") or a share root.
  while (s.size() > 3 && s.back() == '\\' && !(s.starts_with("\\\\") && std::ranges::count(s, '\\') <= 4))
    s.pop_back();
  return s;
}

Expected<std::string> realPath(const std::string& p) {
  Fd h = openAny(p, true);
  if (!h.ok()) return fail(lastError());
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return fail(lastError());
    if (n < buf.size()) {
      buf.resize(n);
      return shortForm(narrow(buf));
    }
    buf.resize(n + 1);
  }
}

bool isNonFolder(const std::string& p) {
  Fd h = openAny(p, true);
  BY_HANDLE_FILE_INFORMATION bh{};
  return h.ok() && ::GetFileInformationByHandle(h.get(), &bh) && !(bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Windows names owners by SID (ownerSID, sidAccountName); a number has no
// account to name.
std::string accountName(uint32_t uid) { return std::to_string(uid); }

std::string ownerSID(const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring w = longPathW(path);
  if (::GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &sd) != ERROR_SUCCESS)
    return "(unknown)";
  std::string out = "(unknown)";
  wchar_t* text = nullptr;
  if (owner && ::ConvertSidToStringSidW(owner, &text)) {
    out = narrow(text);
    ::LocalFree(text);
  }
  ::LocalFree(sd);
  return out;
}

std::string sidAccountName(const std::string& sid) {
  PSID bin = nullptr;
  if (!::ConvertStringSidToSidW(widen(sid).c_str(), &bin)) return sid;
  wchar_t name[256] = {}, domain[256] = {};
  DWORD nameLen = 256, domainLen = 256;
  SID_NAME_USE use{};
  const bool found = ::LookupAccountSidW(nullptr, bin, name, &nameLen, domain, &domainLen, &use);
  ::LocalFree(bin);
  if (!found || name[0] == 0) return sid;
  if (domain[0] == 0) return narrow(name);
  return narrow(domain) + "\\" + narrow(name);
}

// A Windows listing carries no owner: the file's security descriptor is
// asked for its SID, one query per file.
std::string ownerKey(const Entry& e, const std::string& dir) { return ownerSID(joinName(dir, e.name)); }

std::string ownerName(const std::string& key) { return sidAccountName(key); }

int processorCount() {
  DWORD_PTR mine = 0, all = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &mine, &all) && mine != 0)
    return std::popcount(static_cast<uint64_t>(mine));
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace ks::fs
