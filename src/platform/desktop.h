// Desktop actions that reach outside a scan: the drives for the start view,
// showing a path in the file manager, and relaunching the program with root
// rights. None of these touch a scan result; all may be called from any
// thread (each call keeps its own state).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace ks {

// One mounted file system offered as a place to scan.
struct Drive {
  std::string Path;   // the mount point
  std::string Label;  // the volume label; empty when there is none
  std::string Type;   // "Local", "Removable", "Network" or "RAM disk"
  int64_t Total = 0;  // bytes
  int64_t Free = 0;   // free bytes (all of them, not only the user's share)
};

// The mounted real file systems, in mount point order: no pseudo file
// systems, no snap or other loop images mounted read-only, each file system
// once however often it is bind-mounted. A mount that cannot be queried is
// left out; never fails.
std::vector<Drive> drives();

// Shows `path` in the file manager: with `select`, its folder opens with the
// entry selected; without, the folder itself opens. Never goes through a
// shell. A path holding a double quote, CR or LF fails with "unusual path"
// before anything is started. Returns at once.
Expected<void> openInFileManager(std::string_view path, bool select);

// Starts this program again with root rights (through pkexec), without the
// current arguments. Succeeds once the new instance runs; the caller then
// quits. A refused or dismissed authentication fails with kNoPermission.
Expected<void> relaunchElevated();

// The refusal text of relaunchElevated.
inline constexpr std::string_view kNoPermission = "did not get permission to run as root";

}  // namespace ks
