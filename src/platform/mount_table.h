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
// Whether a program serves them (FUSE) rather than the kernel, on this
// machine: not the network ones.
bool isUserSpaceType(std::string_view fsType);

#ifndef _WIN32
// Whether file systems of `fsType` hold no files of their own: the kernel's
// views of itself (proc, sysfs, cgroup, devpts, …) and the automounter's
// triggers.
bool isPseudoType(std::string_view fsType);

// The mounts strictly below `realRoot` (a path with its links resolved) in
// the table `rows`, by mount point: all of them never entered, or with
// `cross` those that are entered and those that are not. A later mount on a
// point hides the earlier ones. With `cross` a mount is entered unless it is
// a pseudo or network file system, or it shows a folder of a file system
// that the scan already shows (the same device, and the one folder holds
// the other): a bind mount of a folder inside the scan, or of one that
// holds it, would count the same files twice. Mounts are judged from the
// root down, the root's own mount first.
struct MountPick {
  std::vector<std::string> skipped;
  std::vector<std::string> entered;
};
MountPick pickMounts(const std::vector<MountRow>& rows, const std::string& realRoot, bool cross);
#endif

}  // namespace ks::fs
