// Desktop actions that reach outside a scan: the drives for the start view,
// showing a path in the file manager, and relaunching the program with root
// rights. None of these touch a scan result; all may be called from any
// thread (each call keeps its own state).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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
// once however often it is bind-mounted. A RAM file system is listed where
// files are kept (/tmp), not under /run or /dev. A mount that cannot be
// queried, or has no size, is left out; a network share that does not
// answer within two seconds too. Never fails.
std::vector<Drive> drives();

// Shows `path` in the file manager: with `select`, its folder opens with the
// entry selected; without, the folder itself opens. Never goes through a
// shell. A path holding a double quote, CR or LF fails with "unusual path"
// before anything is started. Files are shown through the session's
// org.freedesktop.FileManager1 service, else their folder opens with the
// default application for folders. Returns at once (a file manager that
// does not answer is given a few seconds); errors read "cannot open the
// file manager: <reason>" or "cannot show <path>: not found …".
Expected<void> openInFileManager(std::string_view path, bool select);

// Starts this program again with root rights (through pkexec), without the
// current arguments but with the display variables. Blocks while the user
// answers the password prompt (so not for the window's own thread);
// succeeds once the new instance runs, and the caller then quits. A refused or dismissed authentication fails with
// kNoPermission; a missing pkexec with "cannot run as root: pkexec is not
// installed".
Expected<void> relaunchElevated();

// Opens `address` (a web address) with the default browser: the shell's
// "open" on Windows, the desktop's default handler (GIO) on Linux. Returns
// once the browser has been started; fails with "cannot open <address>: …".
Expected<void> openAddress(std::string_view address);

// Whether a desktop is there to show a browser on: always on Windows; on
// Linux when DISPLAY or WAYLAND_DISPLAY names one (an SSH session to a
// server usually has neither).
bool hasDisplay();

// Puts `text` on the clipboard as Unicode text. On Windows only: Linux's
// window has its toolkit's clipboard, and a page in a browser its own.
Expected<void> copyText(std::string_view text);

// The refusal text of relaunchElevated.
#ifdef _WIN32
inline constexpr std::string_view kNoPermission = "Windows did not get permission to run as administrator";
#else
inline constexpr std::string_view kNoPermission = "did not get permission to run as root";
#endif

#ifdef _WIN32
// On Windows: drives() lists the drive letters (fixed, removable, network
// and RAM drives with media; each network drive given two seconds to
// answer), openInFileManager starts Explorer (%WINDIR%\explorer.exe, with
// "/select," for a file), relaunchElevated asks for administrator rights
// through the "runas" verb and returns once the new instance has started.


namespace desktop_detail {

// The drive type text for a GetDriveTypeW result; empty for the drives
// that are not offered (CD-ROM, unknown, no root folder).
std::string_view driveTypeText(unsigned type);

// Explorer's command line for showing `path` (UTF-8): the program quoted,
// then the path quoted, after "/select," when it is to be selected.
std::string explorerCommand(std::string_view program, std::string_view path, bool select);

}  // namespace desktop_detail
#else
// The pieces behind the calls above, with the system's places as
// parameters so that tests can hand in their own. Not for other callers.
namespace desktop_detail {

// Size of a mounted file system.
struct Space {
  int64_t total = 0;  // bytes
  int64_t free = 0;   // free bytes, all of them
};

// Where drivesFrom looks things up.
struct DriveLookup {
  std::string labelDir = "/dev/disk/by-label";  // links named by label to the devices
  std::string sysDir = "/sys";                   // the kernel's device tree
  // The size of the file system mounted at a point; nullopt when it cannot
  // be asked (or the point is not a folder).
  std::function<std::optional<Space>(const std::string& point, bool network)> space;
};

// The drive list of mountinfo `text`, sorted by mount point.
std::vector<Drive> drivesFrom(std::string_view text, const DriveLookup& lookup);

// Decodes the "\x20"-style escapes of a /dev/disk/by-label link name.
std::string decodeLabel(std::string_view name);

// What relaunch runs and how long it waits.
struct RelaunchSetup {
  std::string pkexec = "/usr/bin/pkexec";
  std::string program;  // empty: this process's executable
  // How long to wait for pkexec to either start the program or give up.
  // The user may take a while to type a password.
  std::chrono::milliseconds maxWait = std::chrono::minutes(10);
};
Expected<void> relaunchElevated(const RelaunchSetup& setup);

}  // namespace desktop_detail
#endif

}  // namespace ks
