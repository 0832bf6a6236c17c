// Windows desktop actions: the drive letters for the start view, Explorer
// for showing a path, the "runas" verb for administrator rights, the
// default browser and the clipboard.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "platform/desktop.h"
#include "platform/errno_text_windows.h"
#include "platform/fd.h"
#include "platform/fs.h"
#include "platform/long_path_windows.h"
#include "platform/user_dirs.h"
#include "platform/wide.h"

namespace ks {
namespace desktop_detail {

std::string_view driveTypeText(unsigned type) {
  switch (type) {
    case DRIVE_REMOVABLE: return "Removable";
    case DRIVE_FIXED: return "Local";
    case DRIVE_REMOTE: return "Network";
    case DRIVE_RAMDISK: return "RAM disk";
    default: return {};
  }
}

std::string explorerCommand(std::string_view program, std::string_view path, bool select) {
  return fmt::format("\"{}\" {}\"{}\"", program, select ? "/select," : "", path);
}

}  // namespace desktop_detail

namespace {

using namespace std::chrono_literals;

struct Space {
  int64_t total = 0;
  int64_t free = 0;
};

std::optional<Space> diskSpace(const std::wstring& root) {
  ULARGE_INTEGER avail{}, total{}, free{};
  if (!::GetDiskFreeSpaceExW(root.c_str(), &avail, &total, &free)) return std::nullopt;
  return Space{static_cast<int64_t>(total.QuadPart), static_cast<int64_t>(free.QuadPart)};
}

// A network drive whose server is gone can keep the call waiting for a
// long time: it runs on a thread of its own, and after two seconds the
// drive is left out while the thread finishes whenever the system answers.
std::optional<Space> spaceWithin(const std::wstring& root, bool network) {
  if (!network) return diskSpace(root);
  auto task = std::make_shared<std::packaged_task<std::optional<Space>()>>([root] { return diskSpace(root); });
  auto answer = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (answer.wait_for(2s) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

std::string windowsFolder() {
  if (auto v = fs::envVar("WINDIR"); v && !v->empty()) return *v;
  wchar_t buf[MAX_PATH + 1] = {};
  const UINT n = ::GetWindowsDirectoryW(buf, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? fs::narrow(buf) : std::string("C:\\Windows");
}

std::string exePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return fs::narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::vector<Drive> drives() {
  std::vector<Drive> out;
  const DWORD mask = ::GetLogicalDrives();
  for (int bit = 0; bit < 26; ++bit) {
    if ((mask & (DWORD{1} << bit)) == 0) continue;
    const std::wstring root = {static_cast<wchar_t>(L'A' + bit), L':', L'\\'};
    const UINT type = ::GetDriveTypeW(root.c_str());
    const std::string_view text = desktop_detail::driveTypeText(type);
    if (text.empty()) continue;
    auto space = spaceWithin(root, type == DRIVE_REMOTE);
    if (!space) continue;  // no media, or a share that does not answer
    Drive d;
    d.Path = fs::narrow(root);
    d.Type = std::string(text);
    d.Total = space->total;
    d.Free = space->free;
    wchar_t label[MAX_PATH + 1] = {};
    if (::GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
      d.Label = fs::narrow(label);
    out.push_back(std::move(d));
  }
  return out;
}

Expected<void> openInFileManager(std::string_view path, bool select) {
  // The path goes into a command line in quotes: a quote or a line break in
  // it could end the argument and start another.
  if (path.find_first_of("\"\r\n") != std::string_view::npos) return fail("unusual path");
  if (path.empty()) return fail("cannot show an empty path");
  auto abs = fs::absolutePath(path);
  if (!abs) return fail(abs.error().wrap(fmt::format("cannot show {}", path)));
  if (::GetFileAttributesW(fs::longPathW(*abs).c_str()) == INVALID_FILE_ATTRIBUTES) {
    const Error e = fs::lastError();
    return fail(fmt::format("cannot show {}: {}", *abs, fs::friendlyErr(e)), e.code);
  }
  const std::string program = windowsFolder() + "\\explorer.exe";
  std::wstring cmd = fs::widen(desktop_detail::explorerCommand(program, *abs, select));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return fail(fs::lastError().wrap("cannot open the file manager"));
  // Not waited for: Explorer lives on its own.
  fs::Fd process(pi.hProcess);
  fs::Fd thread(pi.hThread);
  return {};
}

Expected<void> relaunchElevated() {
  const std::string program = exePath();
  if (program.empty()) return fail(fs::lastError().wrap("cannot run as administrator: cannot find this program"));
  const std::wstring file = fs::widen(program);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The call returns once the new process runs (or the prompt was
  // declined); no dialog of the shell's own on failure, the page says it.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_CANCELLED) return fail(std::string(kNoPermission));
    return fail(fs::winError(code).wrap("cannot run as administrator"));
  }
  fs::Fd process(info.hProcess);
  return {};
}

Expected<void> openAddress(std::string_view address) {
  const std::wstring w = fs::widen(address);
  const auto r = reinterpret_cast<intptr_t>(::ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values above 32 mean success; the others are the shell's error codes,
  // which for these cases equal the system's.
  if (r <= 32) return fail(fs::winError(static_cast<uint32_t>(r == 0 ? ERROR_NOT_ENOUGH_MEMORY : r)).wrap("cannot open " + std::string(address)));
  return {};
}

// Windows always has a desktop for the program's own session.
bool hasDisplay() { return true; }

Expected<void> copyText(std::string_view text) {
  const std::wstring w = fs::widen(text);
  const size_t bytes = (w.size() + 1) * sizeof(wchar_t);
  HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!mem) return fail(fs::lastError().wrap("cannot copy"));
  void* p = ::GlobalLock(mem);
  if (!p) {
    const Error e = fs::lastError();
    ::GlobalFree(mem);
    return fail(e.wrap("cannot copy"));
  }
  std::memcpy(p, w.c_str(), bytes);
  ::GlobalUnlock(mem);
  if (!::OpenClipboard(nullptr)) {
    const Error e = fs::lastError();
    ::GlobalFree(mem);
    return fail(e.wrap("cannot copy"));
  }
  ::EmptyClipboard();
  // On success the clipboard owns the memory; otherwise it is still ours.
  const bool placed = ::SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
  const Error e = placed ? Error() : fs::lastError();
  ::CloseClipboard();
  if (!placed) {
    ::GlobalFree(mem);
    return fail(e.wrap("cannot copy"));
  }
  return {};
}

}  // namespace ks
