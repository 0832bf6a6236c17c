// Windows: Edge found through its App Paths registration or its usual
// install folder and started with CreateProcessW; the default browser
// through the shell's "open" when Edge is missing.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/browser.h"
#include "platform/desktop.h"
#include "platform/errno_text_windows.h"
#include "platform/fd.h"
#include "platform/user_dirs.h"
#include "platform/wide.h"

namespace ks {
namespace {

constexpr wchar_t kEdgeAppPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// The default value of Edge's App Paths key under `root`, from either
// registry view (a 64-bit program sees the 64-bit one unless told); empty
// when it is not registered there.
std::string registeredEdge(HKEY root) {
  for (DWORD view : {DWORD{RRF_SUBKEY_WOW6464KEY}, DWORD{RRF_SUBKEY_WOW6432KEY}}) {
    DWORD bytes = 0;
    const DWORD flags = RRF_RT_REG_SZ | view;
    if (::RegGetValueW(root, kEdgeAppPath, nullptr, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes == 0)
      continue;
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (::RegGetValueW(root, kEdgeAppPath, nullptr, flags, nullptr, value.data(), &bytes) != ERROR_SUCCESS) continue;
    value.resize(wcsnlen(value.c_str(), value.size()));
    if (!value.empty()) return fs::narrow(value);
  }
  return {};
}

bool isFile(const std::string& path) {
  const DWORD a = ::GetFileAttributesW(fs::widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string findEdge() {
  const auto candidates = browser_detail::edgeCandidates(
      registeredEdge(HKEY_CURRENT_USER), registeredEdge(HKEY_LOCAL_MACHINE),
      fs::envVar("ProgramFiles(x86)").value_or(""), fs::envVar("ProgramFiles").value_or(""));
  for (const auto& c : candidates)
    if (isFile(c)) return c;
  return {};
}

}  // namespace

Expected<void> openAppWindow(std::string_view url, std::string_view profileFolder) {
  const std::string edge = findEdge();
  if (edge.empty()) return openAddress(url);
  const std::wstring program = fs::widen(edge);
  std::wstring cmd = fs::widen(
      browser_detail::commandLine(edge, browser_detail::appWindowArguments(url, profileFolder)));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    const Error e = fs::lastError();
    // A broken Edge install still leaves the default browser.
    if (openAddress(url)) return {};
    return fail(e.wrap("cannot start " + edge));
  }
  // Not waited for: the window lives on its own, and the page's event
  // stream tells when it closes.
  fs::Fd process(pi.hProcess);
  fs::Fd thread(pi.hThread);
  return {};
}

}  // namespace ks
