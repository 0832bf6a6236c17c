// The kernel's mount table (/proc/self/mountinfo) as rows, shared by the
// file-system seam (mount points below a root, volume facts) and the drive
// list. Internal to src/platform. Pure parsing apart from readMounts; safe
// to call from any thread. On Windows the rows are the drives (one per
// drive letter); there is no table text to parse there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ks::fs {

// One line of the mount table, escapes decoded.
struct MountRow {
  std::string point;         // where it is mounted
  std::string fsType;        // "ext4", "tmpfs", "fuse.sshfs", ...
  std::string source;        // the device, image or remote share; "none" and the like for pseudo file systems
  std::string fsRoot = "/";  // folder of the file system mounted there ("/" unless a bind mount)
  std::string majMin;        // device number "major:minor"
  bool readOnly = false;     // mounted read-only (per mount or for the whole file system)
};

#ifndef _WIN32
// Decodes the octal escapes (\040 for a space) of the mount table.
std::string unescapeMount(std::string_view s);

// The rows of mountinfo text, in table order (a later mount on the same
// point hides the earlier ones). Malformed lines are skipped.
std::vector<MountRow> parseMountInfo(std::string_view text);

// The text of this process's mount table; empty when it cannot be read.
std::string readMountInfoText();
#endif

// The rows of this process's mount table; empty when it cannot be read.
// On Windows, one row per drive letter with a root folder: the point is
// "C:\", the source the drive's device ("\\.\C:"), the type the file
// system's name ("NTFS"), or "network" for a network drive; majMin holds
// the volume serial number in hexadecimal.
std::vector<MountRow> readMounts();

// Whether file systems of `fsType` live on another machine.
bool isNetworkType(std::string_view fsType);

}  // namespace ks::fs
