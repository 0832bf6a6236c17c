// Linux desktop actions: the drive list from the mount table, the file
// manager through D-Bus and GIO, and the root relaunch through pkexec.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <gio/gio.h>

#include "platform/desktop.h"
#include "platform/errno_text_posix.h"
#include "platform/fs.h"
#include "platform/mount_table.h"
#include "platform/user_dirs.h"

extern char** environ;

namespace ks {
namespace desktop_detail {
namespace {

using namespace std::chrono_literals;

// ---- drives ----

// File systems that hold no files of the user's: the kernel's views of
// itself, containers' plumbing, images of installed software. CD and DVD
// file systems are left out like CD-ROM drives are.
constexpr std::string_view kPseudoTypes[] = {
    "proc",       "sysfs",       "devpts",     "devtmpfs",        "mqueue",      "debugfs",
    "tracefs",    "securityfs",  "pstore",     "bpf",             "configfs",    "fusectl",
    "hugetlbfs",  "autofs",      "binfmt_misc", "squashfs",       "nsfs",        "efivarfs",
    "rpc_pipefs", "selinuxfs",   "nfsd",       "devfs",           "usbfs",       "fuse.gvfsd-fuse",
    "fuse.portal", "fuse.lxcfs", "fuse.snapfuse", "iso9660",      "udf",         "overlay"};

// Folders of the system itself; nothing mounted there is a place to scan.
constexpr std::string_view kSystemDirs[] = {"/proc", "/sys", "/dev"};

bool atOrUnder(std::string_view p, std::string_view dir) {
  if (dir == "/") return !p.empty() && p[0] == '/';
  return p.starts_with(dir) && (p.size() == dir.size() || p[dir.size()] == '/');
}

bool isRamType(std::string_view t) { return t == "tmpfs" || t == "ramfs"; }

// Whether a mount is a place a user would scan. The root of a container or
// a live system is an overlay: that one is offered, other overlays are
// containers' layers. A RAM file system is offered where a user stores
// files (/tmp, a folder of their own), not where the system keeps its
// runtime state (/run, /dev/shm) or when it is read-only.
bool offered(const fs::MountRow& m) {
  const std::string& t = m.fsType;
  if (t == "overlay") return m.point == "/";
  if (t.starts_with("cgroup") || std::ranges::find(kPseudoTypes, t) != std::end(kPseudoTypes)) return false;
  for (auto d : kSystemDirs)
    if (atOrUnder(m.point, d)) return false;
  // Snap packages and other read-only loop images are software, not data.
  if (atOrUnder(m.point, "/snap") || atOrUnder(m.point, "/var/lib/snapd")) return false;
  if (m.readOnly && m.source.starts_with("/dev/loop")) return false;
  if (isRamType(t)) return !m.readOnly && !atOrUnder(m.point, "/run");
  return true;
}

std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string readLink(const std::string& p) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The kernel's name of the block device behind a mount ("sda1", "nvme0n1p2",
// "dm-0"), or empty. The device number leads there through sysfs; file
// systems that report an anonymous number (btrfs) still name their device.
std::string kernelName(const fs::MountRow& m, const std::string& sysDir) {
  if (!m.majMin.empty() && !m.majMin.starts_with("0:")) {
    std::string target = readLink(sysDir + "/dev/block/" + m.majMin);
    if (!target.empty()) return baseName(target);
  }
  if (m.source.starts_with("/dev/")) {
    std::error_code ec;
    auto real = std::filesystem::canonical(m.source, ec);
    return baseName(ec ? m.source : real.string());
  }
  return {};
}

// Whether the disk holding the block device `name` has removable media.
// A partition's disk is the folder above it in sysfs.
bool removable(const std::string& name, const std::string& sysDir) {
  std::error_code ec;
  auto dev = std::filesystem::canonical(sysDir + "/class/block/" + name, ec);
  if (ec) return false;
  auto disk = std::filesystem::exists(dev / "partition", ec) ? dev.parent_path() : dev;
  std::ifstream in(disk / "removable");
  char c = 0;
  return in.get(c) && c == '1';
}

// The label of the block device `name`: the by-label link that leads to it.
std::string labelOf(const std::string& name, const std::string& labelDir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(labelDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (baseName(readLink(it->path().string())) == name) return decodeLabel(it->path().filename().string());
  }
  return {};
}

std::optional<Space> statSpace(const std::string& point) {
  struct stat st;
  if (::stat(point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  struct statvfs v;
  if (::statvfs(point.c_str(), &v) != 0) return std::nullopt;
  return Space{static_cast<int64_t>(v.f_blocks) * static_cast<int64_t>(v.f_frsize),
               static_cast<int64_t>(v.f_bfree) * static_cast<int64_t>(v.f_frsize)};
}

// A share whose server is gone can block statvfs for minutes. Such a query
// runs on a thread of its own; after a short wait the share is left out and
// the thread finishes on its own whenever the system answers.
std::optional<Space> systemSpace(const std::string& point, bool network) {
  if (!network) return statSpace(point);
  auto task = std::make_shared<std::packaged_task<std::optional<Space>()>>([point] { return statSpace(point); });
  auto answer = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (answer.wait_for(2s) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string decodeLabel(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hexValue(name[i + 2]) >= 0 &&
        hexValue(name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hexValue(name[i + 2]) * 16 + hexValue(name[i + 3])));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

std::vector<Drive> drivesFrom(std::string_view text, const DriveLookup& lookup) {
  auto rows = fs::parseMountInfo(text);
  // A later mount on the same point hides the earlier ones.
  std::vector<const fs::MountRow*> visible;
  for (size_t i = 0; i < rows.size(); ++i) {
    bool hidden = std::any_of(rows.begin() + static_cast<ptrdiff_t>(i) + 1, rows.end(),
                              [&](const fs::MountRow& later) { return later.point == rows[i].point; });
    if (!hidden && offered(rows[i])) visible.push_back(&rows[i]);
  }

  // Each file system once: a mount showing a folder inside what another
  // mount of the same device shows is a bind mount of a part of it. Of two
  // mounts showing the same folder, the shorter mount point stays. Btrfs
  // subvolumes share a device number but show sibling folders (/@, /@home),
  // so each of them stays.
  auto preferred = [](const fs::MountRow& a, const fs::MountRow& b) {
    return a.point.size() != b.point.size() ? a.point.size() < b.point.size() : a.point < b.point;
  };
  std::vector<const fs::MountRow*> kept;
  for (const fs::MountRow* m : visible) {
    bool covered = std::ranges::any_of(visible, [&](const fs::MountRow* o) {
      if (o == m || o->majMin != m->majMin || !atOrUnder(m->fsRoot, o->fsRoot)) return false;
      return o->fsRoot != m->fsRoot || preferred(*o, *m);
    });
    if (!covered) kept.push_back(m);
  }

  std::vector<Drive> out;
  for (const fs::MountRow* m : kept) {
    bool network = fs::isNetworkType(m->fsType);
    auto space = lookup.space(m->point, network);
    if (!space || space->total <= 0) continue;
    Drive d;
    d.Path = m->point;
    d.Total = space->total;
    d.Free = space->free;
    if (network) {
      d.Type = "Network";
    } else if (isRamType(m->fsType)) {
      d.Type = "RAM disk";
    } else {
      std::string dev = kernelName(*m, lookup.sysDir);
      d.Type = !dev.empty() && removable(dev, lookup.sysDir) ? "Removable" : "Local";
      if (!dev.empty()) d.Label = labelOf(dev, lookup.labelDir);
    }
    out.push_back(std::move(d));
  }
  std::ranges::sort(out, {}, &Drive::Path);
  return out;
}

namespace {

// ---- file manager ----

// GIO's calls, loaded at the first desktop action: only the window's runs
// make one, and loading GIO and the libraries it needs at the start cost
// every run 1.1 ms, the command line's included. dlsym finds the GLib and
// GObject calls through GIO, which depends on both.
struct gioCalls {
  decltype(&g_free) free = nullptr;
  decltype(&g_error_free) errorFree = nullptr;
  decltype(&g_object_unref) objectUnref = nullptr;
  decltype(&g_variant_new) variantNew = nullptr;
  decltype(&g_variant_unref) variantUnref = nullptr;
  decltype(&g_filename_to_uri) filenameToUri = nullptr;
  decltype(&g_app_info_launch_default_for_uri) launchDefault = nullptr;
  decltype(&g_dbus_address_get_for_bus_sync) busAddress = nullptr;
  decltype(&g_dbus_connection_new_for_address_sync) connect = nullptr;
  decltype(&g_dbus_connection_call_sync) call = nullptr;
  decltype(&g_dbus_connection_close_sync) close = nullptr;
};

Expected<gioCalls> loadGio() {
  auto lib = fs::loadLibrary("libgio-2.0.so.0");
  if (!lib) return fail(lib.error().wrap("cannot load GIO"));
  gioCalls c;
  std::string why;
  if (!fs::librarySymbol(*lib, "g_free", c.free, why) ||
      !fs::librarySymbol(*lib, "g_error_free", c.errorFree, why) ||
      !fs::librarySymbol(*lib, "g_object_unref", c.objectUnref, why) ||
      !fs::librarySymbol(*lib, "g_variant_new", c.variantNew, why) ||
      !fs::librarySymbol(*lib, "g_variant_unref", c.variantUnref, why) ||
      !fs::librarySymbol(*lib, "g_filename_to_uri", c.filenameToUri, why) ||
      !fs::librarySymbol(*lib, "g_app_info_launch_default_for_uri", c.launchDefault, why) ||
      !fs::librarySymbol(*lib, "g_dbus_address_get_for_bus_sync", c.busAddress, why) ||
      !fs::librarySymbol(*lib, "g_dbus_connection_new_for_address_sync", c.connect, why) ||
      !fs::librarySymbol(*lib, "g_dbus_connection_call_sync", c.call, why) ||
      !fs::librarySymbol(*lib, "g_dbus_connection_close_sync", c.close, why))
    return fail("cannot load GIO: " + why);
  return c;
}

// Loaded once, by whichever thread asks first.
const Expected<gioCalls>& gio() {
  static const Expected<gioCalls> calls = loadGio();
  return calls;
}

struct GFreeDeleter {
  void operator()(void* p) const { gio()->free(p); }  // only GIO's text, so GIO is loaded
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

std::string takeMessage(GError* err) {
  std::string msg = err && err->message ? err->message : "unknown error";
  if (err) gio()->errorFree(err);
  return msg;
}

// Asks the file manager of the session to show `uri` selected in its
// folder (org.freedesktop.FileManager1, implemented by the common file
// managers). Its own connection each time: the shared session connection
// of GIO would end the process when the bus goes away, and a fresh one
// follows the current environment.
Expected<void> showItem(const char* uri) {
  if (!gio()) return fail(gio().error());
  const gioCalls& g = *gio();
  GError* err = nullptr;
  GText address(g.busAddress(G_BUS_TYPE_SESSION, nullptr, &err));
  if (!address) return fail(takeMessage(err));
  GDBusConnection* conn =
      g.connect(address.get(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &err);
  if (!conn) return fail(takeMessage(err));
  const gchar* uris[] = {uri, nullptr};
  // A file manager that is started for the call needs a moment; one that
  // hangs must not hold the caller for long.
  constexpr int kTimeoutMs = 4000;
  GVariant* reply = g.call(conn, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g.variantNew("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &err);
  Expected<void> result;
  if (reply)
    g.variantUnref(reply);
  else
    result = fail(takeMessage(err));
  g.close(conn, nullptr, nullptr);
  g.objectUnref(conn);
  return result;
}

// Opens `uri` with the user's default application for it.
Expected<void> openDefault(const char* uri) {
  if (!gio()) return fail(gio().error());
  GError* err = nullptr;
  if (!gio()->launchDefault(uri, nullptr, &err)) return fail(takeMessage(err));
  return {};
}

Expected<GText> fileUri(const std::string& path) {
  if (!gio()) return fail(gio().error());
  GError* err = nullptr;
  GText uri(gio()->filenameToUri(path.c_str(), nullptr, &err));
  if (!uri) return fail(takeMessage(err));
  return uri;
}

// ---- relaunch ----

std::string exePath() {
  std::string p = readLink("/proc/self/exe");
  // The running file was replaced (an update): start the new one.
  constexpr std::string_view kDeleted = " (deleted)";
  if (p.ends_with(kDeleted)) p.resize(p.size() - kDeleted.size());
  return p;
}

// The command name of a process ("comm"): the first 15 bytes of the file
// name it last executed. It stays readable when the process runs as root,
// where its executable link does not.
std::string commOf(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/comm", pid));
  std::string s;
  std::getline(in, s);
  return s;
}

// Collects the exit of a child that runs on after relaunch returns, so that
// it does not linger as a zombie.
void reapLater(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

Expected<void> relaunchElevated(const RelaunchSetup& setup) {
  std::string program = setup.program.empty() ? exePath() : setup.program;
  if (program.empty()) return fail(fmt::format("cannot run as root: cannot find this program: {}", fs::systemText(errno)), errno);
  if (::access(setup.pkexec.c_str(), X_OK) != 0) return fail("cannot run as root: pkexec is not installed");

  // pkexec starts the program with a clean environment; the window needs
  // the display to appear on, handed over as arguments of env.
  std::vector<std::string> vars;
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(name);
    if (v && *v) vars.push_back(fmt::format("{}={}", name, v));
  }
  // Without XAUTHORITY, X clients read ~/.Xauthority, which for root is
  // another file.
  const char* display = std::getenv("DISPLAY");
  const char* home = std::getenv("HOME");
  if (display && *display && !std::getenv("XAUTHORITY") && home && *home) {
    std::string xauth = fmt::format("{}/.Xauthority", home);
    if (::access(xauth.c_str(), R_OK) == 0) vars.push_back("XAUTHORITY=" + xauth);
  }
  std::vector<std::string> args{setup.pkexec};
  if (!vars.empty()) {
    // env would take a program path holding '=' for one more variable.
    if (program.find('=') != std::string::npos) return fail("cannot run as root: unusual program path");
    args.push_back("/usr/bin/env");
    args.insert(args.end(), vars.begin(), vars.end());
  }
  args.push_back(program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child starts with default signal handling whatever this process set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, setup.pkexec.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(fmt::format("cannot run as root: cannot start pkexec: {}", fs::systemText(rc)), rc);

  // While the user answers the password prompt the child is pkexec. It then
  // either exits (126: dismissed or not allowed, 127: authentication failed
  // or no way to ask) or becomes the program, whose name then shows as the
  // child's command name.
  const std::string want = baseName(program).substr(0, 15);
  const auto deadline = std::chrono::steady_clock::now() + setup.maxWait;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFSIGNALED(status)) return fail(fmt::format("cannot run as root: pkexec stopped by signal {}", WTERMSIG(status)));
      int code = WEXITSTATUS(status);
      if (code == 126 || code == 127) return fail(std::string(kNoPermission));
      // pkexec exits with the program's own code; 0 means it ran and ended.
      if (code == 0) return {};
      return fail(fmt::format("cannot run as root: pkexec failed (exit {})", code));
    }
    if (r < 0 && errno != EINTR) {
      // Someone else collected the child (SIGCHLD ignored): its outcome is
      // unknown.
      return fail(fmt::format("cannot run as root: lost track of pkexec: {}", fs::systemText(errno)), errno);
    }
    if (commOf(pid) == want) {
      reapLater(pid);
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      reapLater(pid);
      return fail("cannot run as root: no answer from pkexec");
    }
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace desktop_detail

std::vector<Drive> drives() {
  desktop_detail::DriveLookup lookup;
  lookup.space = desktop_detail::systemSpace;
  return desktop_detail::drivesFrom(fs::readMountInfoText(), lookup);
}

Expected<void> openInFileManager(std::string_view path, bool select) {
  if (path.find_first_of("\"\r\n") != std::string_view::npos) return fail("unusual path");
  if (path.empty()) return fail("cannot show an empty path");
  auto abs = fs::absolutePath(path);
  if (!abs) return fail(abs.error().wrap(fmt::format("cannot show {}", path)));
  struct stat st;
  if (::stat(abs->c_str(), &st) != 0) {
    int e = errno;
    return fail(fmt::format("cannot show {}: {}", *abs, fs::friendlyErr(Error(fs::systemText(e), e))), e);
  }
  auto uri = desktop_detail::fileUri(*abs);
  if (!uri) return fail(uri.error().wrap(fmt::format("cannot show {}", *abs)));

  if (select) {
    if (desktop_detail::showItem(uri->get())) return {};
    // No file manager answers on the session bus: open the folder instead.
    size_t slash = abs->rfind('/');
    std::string folder = slash == 0 ? "/" : abs->substr(0, slash);
    auto folderUri = desktop_detail::fileUri(folder);
    if (!folderUri) return fail(folderUri.error().wrap("cannot open the file manager"));
    auto opened = desktop_detail::openDefault(folderUri->get());
    if (!opened) return fail(opened.error().wrap("cannot open the file manager"));
    return {};
  }
  auto opened = desktop_detail::openDefault(uri->get());
  if (!opened) return fail(opened.error().wrap("cannot open the file manager"));
  return {};
}

Expected<void> relaunchElevated() { return desktop_detail::relaunchElevated(desktop_detail::RelaunchSetup{}); }

Expected<void> openAddress(std::string_view address) {
  const std::string a(address);
  auto opened = desktop_detail::openDefault(a.c_str());
  if (!opened) return fail(opened.error().wrap("cannot open " + a));
  return {};
}

Expected<void> copyText(std::string_view) {
  return fail("the clipboard cannot be reached from here: select the text and copy it");
}

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

}  // namespace ks
