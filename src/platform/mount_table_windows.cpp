// The drives as mount-table rows: GetLogicalDrives, GetDriveTypeW and
// GetVolumeInformationW.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fmt/format.h>

#include "platform/mount_table.h"
#include "platform/wide.h"

namespace ks::fs {

std::vector<MountRow> readMounts() {
  std::vector<MountRow> rows;
  const DWORD mask = ::GetLogicalDrives();
  for (int bit = 0; bit < 26; ++bit) {
    // Bit 0 stands for A, so a mask of binary 1100 gives C and D.
    if ((mask & (DWORD{1} << bit)) == 0) continue;
    const char letter = static_cast<char>('A' + bit);
    // The trailing backslash is required: GetVolumeInformationW expects the root folder, not just
    // "C:".
    const std::wstring root = {static_cast<wchar_t>(L'A' + bit), L':', L'\\'};
    const UINT type = ::GetDriveTypeW(root.c_str());
    if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN) continue;
    MountRow r;
    r.point = fmt::format("{}:\\", letter);
    r.source = fmt::format("\\\\.\\{}:", letter);
    wchar_t fsName[MAX_PATH + 1] = {};
    DWORD serial = 0, flags = 0;
    // A drive without media answers nothing; its row says only what it is.
    if (::GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, &flags, fsName, MAX_PATH + 1)) {
      r.fsType = narrow(fsName);
      // Padded to eight digits, so a serial of 0x1A2B becomes "00001a2b".
      r.majMin = fmt::format("{:08x}", serial);
      r.readOnly = (flags & FILE_READ_ONLY_VOLUME) != 0;
    }
    // Set after the volume query so that it replaces the name the remote side reports, such as
    // "NTFS", and also marks a network drive that did not answer.
    if (type == DRIVE_REMOTE) r.fsType = "network";
    rows.push_back(std::move(r));
  }
  return rows;
}

// Matches the marker readMounts sets; the file system's own name would not tell a remote drive
// from a local one.
bool isNetworkType(std::string_view fsType) { return fsType == "network"; }

bool isUserSpaceType(std::string_view) { return false; }

}  // namespace ks::fs
