// The cost floor of the Windows walk: lists a folder tree through exactly
// the system calls KestruneScan.exe makes when it walks one (with its
// default options), on as many threads, and does nothing else. Run under
// Wine, it measures what Wine itself charges for that tree; the scan cannot
// be much faster than this, and what it takes beyond it is its own work.
//
// The calls, as src/platform/fs_windows.cpp makes them:
//   root:        CreateFileW (backup semantics, listing and attribute rights)
//   each folder: NtCreateFile of its name relative to its parent's handle
//                (the parent stays open for it), then
//                GetFileInformationByHandleEx(FileAttributeTagInfo) to refuse
//                a link in its place;
//                GetFileInformationByHandle (the volume's serial number);
//                GetFileInformationByHandleEx(FileIdBothDirectoryInfo) into a
//                64 KiB buffer until ERROR_NO_MORE_FILES
//   each file whose listed allocation is not its size on disk (sparse,
//   compressed by the overlay filter, or listed with none although it has
//   data): GetFinalPathNameByHandleW of its folder (once per folder) and
//   GetCompressedFileSizeW of its path.
// The walk shares one stack of folders between the threads, last in first
// out, as the scanner's does.
//
// Build: x86_64-w64-mingw32-g++ -O2 -std=c++20 -static -municode -o wine_probe.exe wine_probe.cpp
// Usage: wine_probe.exe ROOT [-threads N] [-no-alloc]
//   -threads N  walker threads (default: the scanner's, 2 x processors
//               clamped to 4..32)
//   -no-alloc   leave out the size-on-disk queries, to see what they cost
// Prints one line, "files=N bytes=B alloc=A folders=F links=L asked=Q
// errors=E", so that the work cannot be optimised away and the totals can
// be checked against the scan's: every name of a file counts (the scan
// counts a file with several names once and the other names apart), and
// "asked" is the number of size-on-disk queries.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kTagNameSurrogate = 0x20000000;
constexpr DWORD kTagWof = 0x80000017;
constexpr DWORD kCloudOnly = FILE_ATTRIBUTE_OFFLINE | 0x40000 /*recall on open*/ | 0x400000 /*recall on data access*/;

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
NtCreateFileFn ntCreateFile = nullptr;

// A folder opened as the scanner opens a subfolder: by one name relative to
// its parent, never through a link.
HANDLE openChild(HANDLE parent, const std::wstring& name) {
  UNICODE_STRING us{};
  us.Buffer = const_cast<wchar_t*>(name.data());
  us.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa{};
  oa.Length = sizeof oa;
  oa.RootDirectory = parent;
  oa.ObjectName = &us;
  oa.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  // FILE_OPEN; FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT |
  // FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT.
  const NTSTATUS st = ntCreateFile(&h, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &oa, &io, nullptr, 0,
                                   kShareAll, 1, 0x1 | 0x20 | 0x4000 | 0x200000, nullptr, 0);
  if (st < 0) return INVALID_HANDLE_VALUE;
  // The scanner's check that no link took the folder's place.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      ((tag.ReparseTag & kTagNameSurrogate) || tag.ReparseTag == 0)) {
    ::CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

struct Work {
  std::shared_ptr<Handle> parent;  // null for the root
  std::wstring name;               // the root's whole path
};

struct Totals {
  int64_t files = 0, bytes = 0, alloc = 0, folders = 0, links = 0, asked = 0, errors = 0;
};

class Walk {
 public:
  explicit Walk(bool askAlloc) : askAlloc_(askAlloc) {}

  Totals run(const std::wstring& root, int threads) {
    stack_.push_back({nullptr, root});
    pending_ = 1;
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back([this] { worker(); });
    for (auto& t : pool) t.join();
    return sum_;
  }

 private:
  void worker() {
    // Each thread owns its buffer, as each walker thread does.
    auto buf = std::make_unique<DWORD64[]>(65536 / sizeof(DWORD64));
    Totals mine;
    std::vector<Work> found;
    for (;;) {
      Work item;
      {
        std::unique_lock lock(mu_);
        cond_.wait(lock, [&] { return !stack_.empty() || pending_ == 0; });
        if (stack_.empty()) break;
        item = std::move(stack_.back());
        stack_.pop_back();
      }
      found.clear();
      readFolder(item, buf.get(), mine, found);
      std::lock_guard lock(mu_);
      for (auto& f : found) stack_.push_back(std::move(f));
      pending_ += static_cast<int64_t>(found.size()) - 1;
      if (!found.empty() || pending_ == 0) cond_.notify_all();
    }
    std::lock_guard lock(mu_);
    sum_.files += mine.files;
    sum_.bytes += mine.bytes;
    sum_.alloc += mine.alloc;
    sum_.folders += mine.folders;
    sum_.links += mine.links;
    sum_.asked += mine.asked;
    sum_.errors += mine.errors;
  }

  void readFolder(const Work& item, DWORD64* buf, Totals& t, std::vector<Work>& found) {
    auto dir = std::make_shared<Handle>(
        item.parent ? openChild(item.parent->h, item.name)
                    : ::CreateFileW(item.name.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir->ok()) {
      ++t.errors;
      return;
    }
    ++t.folders;
    BY_HANDLE_FILE_INFORMATION bh{};
    ::GetFileInformationByHandle(dir->h, &bh);  // the scanner's volume number of every entry
    std::wstring where;                         // the folder's path, asked for once when needed
    for (;;) {
      if (!::GetFileInformationByHandleEx(dir->h, FileIdBothDirectoryInfo, buf, 65536)) {
        if (::GetLastError() != ERROR_NO_MORE_FILES) ++t.errors;
        return;
      }
      for (auto* p = reinterpret_cast<const char*>(buf);;) {
        const auto* r = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(p);
        const std::wstring_view name(r->FileName, r->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") entry(*r, name, dir, where, t, found);
        if (r->NextEntryOffset == 0) break;
        p += r->NextEntryOffset;
      }
    }
  }

  // One listed entry, classified by the scanner's rules.
  void entry(const FILE_ID_BOTH_DIR_INFO& r, std::wstring_view name, const std::shared_ptr<Handle>& dir,
             std::wstring& where, Totals& t, std::vector<Work>& found) {
    const DWORD attrs = r.FileAttributes;
    const bool isDir = attrs & FILE_ATTRIBUTE_DIRECTORY;
    const bool isReparse = attrs & FILE_ATTRIBUTE_REPARSE_POINT;
    const DWORD tag = isReparse ? r.EaSize : 0;  // the reparse tag, for reparse points
    // Wine shows a Unix link to a folder as a folder reparse point with tag 0.
    const bool isLink = isReparse && ((tag & kTagNameSurrogate) || (isDir && tag == 0));
    if (isLink) {
      ++t.links;
      return;
    }
    if (isDir) {
      if (!(attrs & 0x40000)) found.push_back({dir, std::wstring(name)});  // a cloud folder is not entered
      return;
    }
    const int64_t size = r.EndOfFile.QuadPart;
    int64_t alloc = r.AllocationSize.QuadPart;
    const bool cloud = attrs & kCloudOnly;
    const bool realAlloc =
        !cloud && ((attrs & FILE_ATTRIBUTE_SPARSE_FILE) || (isReparse && tag == kTagWof) || (alloc == 0 && size > 0));
    if (realAlloc && askAlloc_) {
      if (where.empty()) where = folderPath(dir->h);
      if (!where.empty()) {
        DWORD high = 0;
        ::SetLastError(0);
        const DWORD low = ::GetCompressedFileSizeW((where + std::wstring(name)).c_str(), &high);
        if (low != INVALID_FILE_SIZE || ::GetLastError() == NO_ERROR)
          alloc = static_cast<int64_t>((uint64_t{high} << 32) | low);
        ++t.asked;
      }
    }
    ++t.files;
    t.bytes += size;
    t.alloc += alloc;
  }

  // The folder's path with a separator at the end, as the scanner asks it.
  static std::wstring folderPath(HANDLE h) {
    std::wstring buf(512, L'\0');
    for (;;) {
      DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
      if (n == 0) return {};
      if (n < buf.size()) {
        buf.resize(n);
        break;
      }
      buf.resize(n + 1);
    }
    if (buf.back() != L'\\') buf += L'\\';
    return buf;
  }

  const bool askAlloc_;
  std::mutex mu_;
  std::condition_variable cond_;
  std::vector<Work> stack_;
  int64_t pending_ = 0;
  Totals sum_;
};

// The scanner's default: 2 x the processors this process may run on,
// at least 4, at most 32.
int defaultThreads() {
  DWORD_PTR mine = 0, all = 0;
  int n = 1;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &mine, &all) && mine != 0)
    n = std::popcount(static_cast<uint64_t>(mine));
  return std::clamp(2 * n, 4, 32);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring root;
  int threads = defaultThreads();
  bool askAlloc = true, bad = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a == L"-threads" && i + 1 < argc)
      threads = std::max(1, _wtoi(argv[++i]));
    else if (a == L"-no-alloc")
      askAlloc = false;
    else if (root.empty() && !a.empty() && a[0] != L'-')
      root = a;
    else
      bad = true;
  }
  if (root.empty() || bad) {
    std::fputs("usage: wine_probe.exe ROOT [-threads N] [-no-alloc]\n", stderr);
    return 2;
  }
  // The scanner opens "C:\..." as "\\?\C:\...".
  for (auto& c : root)
    if (c == L'/') c = L'\\';
  if (root.size() >= 2 && root[1] == L':' && !root.starts_with(L"\\\\")) root = L"\\\\?\\" + root;
  ntCreateFile = reinterpret_cast<NtCreateFileFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
  if (!ntCreateFile) {
    std::fputs("wine_probe: no NtCreateFile\n", stderr);
    return 1;
  }
  const Totals t = Walk(askAlloc).run(root, threads);
  std::printf("files=%lld bytes=%lld alloc=%lld folders=%lld links=%lld asked=%lld errors=%lld\n",
              static_cast<long long>(t.files), static_cast<long long>(t.bytes), static_cast<long long>(t.alloc),
              static_cast<long long>(t.folders), static_cast<long long>(t.links), static_cast<long long>(t.asked),
              static_cast<long long>(t.errors));
  return t.errors == 0 ? 0 : 1;
}
