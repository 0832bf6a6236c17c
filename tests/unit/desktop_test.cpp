// Desktop actions: the drive list from mount tables and device trees built
// in a temporary folder, the mount table parser, showing a path in the file
// manager (against a file manager on a private session bus) and the root
// relaunch through stand-in pkexec scripts. All of it is the Linux desktop;
// the Windows one is tested with the Windows platform files.
#ifndef _WIN32
#include "../common/temp_dir.h"
#include "platform/desktop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/mount_table.h"

// POSIX leaves it to the program to declare this variable. It stands outside the namespaces,
// because inside ks it would name a different variable.
extern char** environ;

namespace ks {
namespace {

namespace stdfs = std::filesystem;
using desktop_detail::DriveLookup;
using desktop_detail::Space;

using kstest::TempDir;


// Creates missing parent folders and replaces an old file. The mode is set explicitly, so it does
// not depend on the umask; the stream is closed by then, so the text is complete before a script
// can be run.
void writeFile(const stdfs::path& p, const std::string& text, bool executable = false) {
  stdfs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(p.c_str(), executable ? 0755 : 0644);
}

// A missing file gives an empty string, so a comparison fails on content and not with an
// exception.
std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A newline at the end of the text does not add an empty last line, and empty text gives an empty
// list.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Sets, unsets and afterwards restores environment variables.
class EnvGuard {
 public:
  // An empty optional means the variable did not exist and has to be removed again. That differs
  // from a variable set to an empty string, which is put back as such.
  ~EnvGuard() {
    for (auto& [name, old] : saved_) {
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }
  // Only the first call for a name stores anything. After set("A", "1") and set("A", "2") the
  // destructor still gives back the value from before the first call.
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* v = std::getenv(name.c_str());
    // Copies the text at once, because a later setenv or unsetenv may invalidate the pointer that
    // getenv returned.
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// ---- the mount table ----

TEST(DesktopMountTable, ParsesFieldsOfEachLine) {
  struct Case {
    const char* what;
    std::string line;
    // In "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard" the third field is majMin, the
    // fourth fsRoot and the fifth point. Type and source follow the lone dash, whose position
    // shifts with the number of optional fields before it.
    std::string point, fsType, source, fsRoot, majMin;
    bool readOnly;
  };
  // A row is read-only if either option list, before or after the dash, holds "ro" as a whole
  // option; errors=remount-ro does not count. Blanks and tabs inside a field arrive as octal
  // escapes, so \040 becomes a space and \011 a tab.
  const Case cases[] = {
      {"plain", "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard", "/", "ext4", "/dev/vda", "/", "254:0", false},
      {"optional fields before the dash",
       "40 27 8:17 / /media/u/STICK rw,nosuid shared:12 master:3 - vfat /dev/sdb1 rw,fmask=0022", "/media/u/STICK",
       "vfat", "/dev/sdb1", "/", "8:17", false},
      {"escaped blanks in point, root and source",
       "41 27 8:33 /my\\040dir /mnt/a\\040b\\011c rw - ext4 /dev/disk\\040x rw", "/mnt/a b\tc", "ext4", "/dev/disk x",
       "/my dir", "8:33", false},
      {"read-only mount", "42 27 7:3 / /snap/core/1 ro,nodev - squashfs /dev/loop3 ro", "/snap/core/1", "squashfs",
       "/dev/loop3", "/", "7:3", true},
      {"read-only file system, writable mount options",
       "43 27 8:49 / /mnt/d rw,relatime - ext4 /dev/sdd rw,errors=remount-ro,ro", "/mnt/d", "ext4", "/dev/sdd", "/",
       "8:49", true},
      {"\"ro\" only inside another option", "44 27 8:50 / /mnt/e rw - ext4 /dev/sde errors=remount-ro", "/mnt/e",
       "ext4", "/dev/sde", "/", "8:50", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rows = fs::parseMountInfo(c.line + "\n");
    // One line must give exactly one row; the test stops here otherwise, since rows[0] might not
    // exist.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].point, c.point);
    EXPECT_EQ(rows[0].fsType, c.fsType);
    EXPECT_EQ(rows[0].source, c.source);
    EXPECT_EQ(rows[0].fsRoot, c.fsRoot);
    EXPECT_EQ(rows[0].majMin, c.majMin);
    EXPECT_EQ(rows[0].readOnly, c.readOnly);
  }
}

TEST(DesktopMountTable, SkipsMalformedLinesAndKeepsOrder) {
  // Only the first and the last line are complete. A bad line is dropped without ending the parse,
  // and the last one counts although no newline follows it.
  const std::string text =
      "1 0 8:1 / /a rw - ext4 /dev/sda1 rw\n"
      "garbage\n"
      "2 1 8:2 / /b rw shared:1\n"            // no dash
      "3 1 8:3 / /c rw - ext4\n"              // dash without source
      "\n"
      "4 1 8:4 / /d rw - xfs /dev/sda4 rw";  // no final newline
  auto rows = fs::parseMountInfo(text);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].point, "/a");
  EXPECT_EQ(rows[1].point, "/d");
  EXPECT_EQ(rows[1].fsType, "xfs");
}

TEST(DesktopMountTable, NetworkTypes) {
  // Names are matched precisely: nfs4 is a network type, but nfsd, which merely begins like nfs,
  // is not, and neither is plain fuse without a known network program after the dot.
  for (const char* t : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p", "ceph", "glusterfs"})
    EXPECT_TRUE(fs::isNetworkType(t)) << t;
  for (const char* t : {"ext4", "tmpfs", "fuseblk", "fuse", "btrfs", "nfsd", ""})
    EXPECT_FALSE(fs::isNetworkType(t)) << t;
  // Served by a program on this machine: the walk starts with few threads.
  for (const char* t : {"fuse", "fuseblk", "fuse.slowfs", "fuse.ntfs-3g"}) EXPECT_TRUE(fs::isUserSpaceType(t)) << t;
  // fuse.sshfs also runs through a program on this machine, but it counts as network and not as
  // user space. fusectl and ntfs3 only resemble names from the list above.
  for (const char* t : {"fuse.sshfs", "ext4", "fusectl", "ntfs3", ""}) EXPECT_FALSE(fs::isUserSpaceType(t)) << t;
}

// ---- drives ----

TEST(DesktopDrives, DecodesLabelEscapes) {
  // A backslash is doubled in the source, so the first input is the ten-byte-longer-looking but
  // plain text My\x20Disk, with a backslash, an x and two digits. An escape that is cut short or
  // not hexadecimal is left as it stands.
  const std::pair<std::string, std::string> cases[] = {
      {"My\\x20Disk", "My Disk"},
      {"a\\x2fb", "a/b"},
      {"\\x41\\x42", "AB"},
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 is kept as it is
      {"end\\x2", "end\\x2"},          // cut short
      {"bad\\xZZ", "bad\\xZZ"},        // not hexadecimal
      {"\\\\x20", "\\ "},              // a lone backslash before an escape
  };
  for (auto& [in, want] : cases) EXPECT_EQ(desktop_detail::decodeLabel(in), want) << in;
}

// A device tree like /sys: each disk under devices/…/block/<disk>, its
// partitions inside it, class/block/<name> and dev/block/<major:minor>
// linking to them.
class SysTree {
 public:
  explicit SysTree(const stdfs::path& root) : root_(root) {}
  // The removable file exists only in the folder of the disk, so the answer for a partition has to
  // be found one level above it. Call this before partition(), which relies on the class/block
  // folder made here.
  void disk(const std::string& name, bool removable) {
    writeFile(root_ / "devices/pci0/block" / name / "removable", removable ? "1\n" : "0\n");
    stdfs::create_directories(root_ / "class/block");
    // The target is relative to class/block, so two steps up lead to the root of the tree, as with
    // the links below.
    stdfs::create_symlink("../../devices/pci0/block/" + name, root_ / "class/block" / name);
  }
  void partition(const std::string& disk, const std::string& name, const std::string& majMin) {
    writeFile(root_ / "devices/pci0/block" / disk / name / "partition", "1\n");
    stdfs::create_symlink("../../devices/pci0/block/" + disk + "/" + name, root_ / "class/block" / name);
    number(disk + "/" + name, majMin);
  }
  // Called directly for a disk that holds a file system without partitions; partition() calls it
  // with disk/name for the rest.
  void number(const std::string& rel, const std::string& majMin) {
    stdfs::create_directories(root_ / "dev/block");
    stdfs::create_symlink("../../devices/pci0/block/" + rel, root_ / "dev/block" / majMin);
  }

 private:
  stdfs::path root_;
};

// Feeds one mount table with many kinds of mounts through drivesFrom, with made-up device folders
// and sizes, so the result does not depend on the machine.
TEST(DesktopDrives, OffersRealFileSystemsOnce) {
  TempDir tmp;
  SysTree sys(tmp.path("sys"));
  sys.disk("sda", false);
  sys.partition("sda", "sda2", "8:2");
  sys.disk("sdb", true);
  sys.partition("sdb", "sdb1", "8:17");
  sys.disk("sdc", false);
  sys.partition("sdc", "sdc1", "8:33");
  sys.disk("sdd", true);  // a whole disk holding a file system, no partitions
  sys.number("sdd", "8:48");
  sys.disk("sde", false);
  sys.partition("sde", "sde1", "8:65");
  const stdfs::path labels = tmp.path("by-label");
  stdfs::create_directories(labels);
  // The targets do not exist in the temporary folder. The links serve only to connect a label, the
  // link's name, with a device name such as sdb1, the last part of the target.
  stdfs::create_symlink("../../sdb1", labels / "STICK");
  stdfs::create_symlink("../../sdc1", labels / "My\\x20Disk");
  stdfs::create_symlink("../../sde1", labels / "Pool");

  // Most rows have to be left out: kernel file systems, everything under /run, snap images, loop
  // devices, the DVD and the read-only tmpfs. Device 8:33 is mounted twice and offered once, and
  // /srv/data shows a folder of device 8:2, which / already covers.
  const std::string text =
      "21 27 0:20 / /proc rw - proc proc rw\n"
      "22 27 0:21 / /sys rw - sysfs sysfs rw\n"
      "23 27 0:6 / /dev rw - devtmpfs devtmpfs rw\n"
      "24 23 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
      "25 22 0:24 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
      "26 22 0:25 / /sys/firmware/efi/efivars rw - efivarfs efivarfs rw\n"
      "27 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
      "28 27 0:26 / /run rw - tmpfs tmpfs rw\n"
      "29 28 0:27 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "30 29 0:28 / /run/user/1000/doc rw - fuse.portal portal rw\n"
      "31 29 0:29 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
      "32 27 0:30 / /tmp rw - tmpfs tmpfs rw\n"
      "33 27 0:31 / /home/u/scratch rw - ramfs none rw\n"
      "34 27 0:32 / /mnt/ro-tmp ro - tmpfs tmpfs ro\n"
      "35 27 7:3 / /snap/core22/1 ro - squashfs /dev/loop3 ro\n"
      "36 27 7:5 / /media/u/image ro - ext4 /dev/loop5 ro\n"
      "37 27 8:17 / /media/u/STICK rw - vfat /dev/sdb1 rw\n"
      "38 27 8:33 / /media/u/My\\040Disk rw - ext4 /dev/sdc1 rw\n"
      "39 27 8:33 / /mnt/the-same-disk-again rw - ext4 /dev/sdc1 rw\n"
      "40 27 8:2 /home/u/data /srv/data rw - ext4 /dev/sda2 rw\n"
      "41 27 0:40 /@ /pool rw - btrfs /dev/sde1 rw\n"
      "42 27 0:40 /@home /pool-home rw - btrfs /dev/sde1 rw\n"
      "43 27 0:40 /@home/u/music /srv/music rw - btrfs /dev/sde1 rw\n"
      "44 27 0:41 / /mnt/nas rw - nfs4 server:/export rw\n"
      "45 27 0:42 / /mnt/remote rw - fuse.sshfs u@host: rw\n"
      "46 27 0:43 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
      "47 27 8:48 / /mnt/hidden rw - ext4 /dev/sdd rw\n"
      "48 27 8:48 / /mnt/hidden rw - ext4 /dev/sdd rw\n"
      "49 27 8:64 / /mnt/twice rw - ext4 /dev/sde rw\n"
      "50 27 0:44 / /mnt/twice rw - tmpfs tmpfs rw\n"
      "51 27 11:0 / /media/u/DVD ro - iso9660 /dev/sr0 ro\n"
      "52 27 0:45 / /mnt/gone rw - ext4 /dev/sdz1 rw\n"
      "53 27 0:46 / /mnt/empty rw - ext4 /dev/sdy1 rw\n"
      "54 27 0:47 / /misc rw - autofs systemd-1 rw\n"
      "55 27 0:48 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw\n";

  // Collects the mounts whose size was asked for with the network flag, to compare with the two
  // network mounts at the end.
  std::set<std::string> askedAsNetwork;
  DriveLookup lookup;
  lookup.sysDir = tmp.path("sys");
  lookup.labelDir = labels.string();
  // Stands in for asking the system about free space. No answer, as for /mnt/gone, and a total of
  // zero, as for /mnt/empty, both keep a mount off the list.
  lookup.space = [&](const std::string& point, bool network) -> std::optional<Space> {
    if (network) askedAsNetwork.insert(point);
    if (point == "/mnt/gone") return std::nullopt;
    if (point == "/mnt/empty") return Space{0, 0};
    if (point == "/") return Space{500'000, 120'000};
    return Space{1000, 400};
  };
  auto list = desktop_detail::drivesFrom(text, lookup);

  struct Want {
    std::string path, type, label;
  };
  // Sorted by path. Of the btrfs rows /@ and /@home are offered separately, while /@home/u/music
  // lies inside the second and is not. Their number 0:40 has no link in dev/block, so the label
  // Pool can be found only through the source /dev/sde1. On /mnt/twice the later tmpfs covers the
  // ext4 below it, which makes it a RAM disk.
  const std::vector<Want> want = {
      {"/", "Local", ""},
      {"/home/u/scratch", "RAM disk", ""},
      {"/media/u/My Disk", "Local", "My Disk"},
      {"/media/u/STICK", "Removable", "STICK"},
      {"/mnt/hidden", "Removable", ""},
      {"/mnt/nas", "Network", ""},
      {"/mnt/remote", "Network", ""},
      {"/mnt/twice", "RAM disk", ""},
      {"/pool", "Local", "Pool"},
      {"/pool-home", "Local", "Pool"},
      {"/tmp", "RAM disk", ""},
  };
  std::vector<std::string> got;
  for (auto& d : list) got.push_back(d.Path);
  std::vector<std::string> wantPaths;
  for (auto& w : want) wantPaths.push_back(w.path);
  // Has to stop the test on a difference, because the loop below uses one index for both lists.
  ASSERT_EQ(got, wantPaths);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(list[i].Type, want[i].type);
    EXPECT_EQ(list[i].Label, want[i].label);
  }
  EXPECT_EQ(list[0].Total, 500'000);
  EXPECT_EQ(list[0].Free, 120'000);
  // Equality also proves the reverse: no local mount was asked about as a network one.
  EXPECT_EQ(askedAsNetwork, (std::set<std::string>{"/mnt/nas", "/mnt/remote"}));
}

TEST(DesktopDrives, OverlayIsOfferedOnlyAsTheRoot) {
  // A container or a live system runs on an overlay root.
  const std::string text =
      "1 0 0:50 / / rw - overlay overlay rw,lowerdir=/a,upperdir=/b\n"
      "2 1 0:51 / /var/lib/docker/overlay2/y/merged rw - overlay overlay rw\n";
  DriveLookup lookup;
  // Any mount gets a usable size here, so the second overlay can be missing only because of its
  // type and place, not for lack of space.
  lookup.space = [](const std::string&, bool) { return std::optional<Space>(Space{10, 5}); };
  auto list = desktop_detail::drivesFrom(text, lookup);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Path, "/");
  EXPECT_EQ(list[0].Type, "Local");
}

// Runs against the real mount table, so it checks only rules that hold on any machine that has an
// ordinary root: sizes in range, paths in order and no kernel folders.
TEST(DesktopDrives, ThisMachineListsItsRoot) {
  auto list = drives();
  bool root = false;
  // Starts empty, which sorts before any path. The strict comparison then catches a wrong order as
  // well as a path listed twice.
  std::string prev;
  for (auto& d : list) {
    SCOPED_TRACE(d.Path);
    EXPECT_GT(d.Total, 0);
    EXPECT_GE(d.Free, 0);
    EXPECT_LE(d.Free, d.Total);
    EXPECT_LT(prev, d.Path);  // sorted, each once
    prev = d.Path;
    // The slash is added before the prefix test, so that a mount such as /devices would not be
    // taken for part of /dev.
    for (const char* sys : {"/proc", "/sys", "/dev"})
      EXPECT_FALSE(d.Path == sys || d.Path.starts_with(std::string(sys) + "/"));
    if (d.Path == "/") root = true;
  }
  EXPECT_TRUE(root);
}

// ---- file manager ----

// A folder for GIO's application lists with nothing in it, so that no test
// ever starts a real file manager. GIO reads these variables once per
// process, so every test that reaches GIO sets the same ones.
void isolateApplications(EnvGuard& env) {
  static const TempDir empty;  // lives as long as the process
  // Applications are looked up in both the user's and the system's folders, so all four variables
  // have to point at the empty one.
  for (const char* v : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
    env.set(v, empty.root());
  // Keeps GIO to its built-in local file access, without the desktop's virtual file system and its
  // services.
  env.set("GIO_USE_VFS", "local");
  env.unset("DISPLAY");
  env.unset("WAYLAND_DISPLAY");
}

TEST(DesktopFileManager, RefusesUnusualPathsBeforeAnything) {
  TempDir tmp;
  // Even an existing file with such a name is refused.
  writeFile(tmp.path("say \"hi\".txt"), "x");
  const std::string cases[] = {
      "\"",
      "/tmp/a\"b",
      tmp.path("say \"hi\".txt"),
      "/tmp/line\nbreak",
      "/tmp/carriage\rreturn",
      "\r\n",
  };
  // Both ways of opening must refuse. Some of these paths do not exist, so "unusual path" instead
  // of "not found" shows that the characters are checked before the file is looked up.
  for (const std::string& p : cases) {
    for (bool select : {true, false}) {
      auto r = openInFileManager(p, select);
      ASSERT_FALSE(r.has_value()) << p;
      EXPECT_EQ(r.error().msg, "unusual path") << p;
    }
  }
}

TEST(DesktopFileManager, MissingPathIsReported) {
  TempDir tmp;
  const std::string missing = tmp.path("gone.txt");
  // The check for existence has to come before any contact with a file manager; this test sets up
  // neither a bus nor an isolated environment.
  for (bool select : {true, false}) {
    auto r = openInFileManager(missing, select);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().msg, "cannot show " + missing + ": not found (deleted during the scan?)");
  }
}

TEST(DesktopFileManager, WithoutSessionBusFailsWithReason) {
  EnvGuard env;
  isolateApplications(env);
  env.unset("DBUS_SESSION_BUS_ADDRESS");
  // Without an address variable GIO would still look for a bus socket in this folder, so both have
  // to go.
  env.unset("XDG_RUNTIME_DIR");
  TempDir tmp;
  writeFile(tmp.path("f.txt"), "x");
  // A file to be selected and a folder to be opened take different routes; each must end in an
  // error with a reason.
  const std::pair<std::string, bool> cases[] = {{tmp.path("f.txt"), true}, {tmp.root(), false}};
  for (auto& [path, select] : cases) {
    auto r = openInFileManager(path, select);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_TRUE(r.error().msg.starts_with("cannot open the file manager: ")) << r.error().msg;
    // Something must follow the fixed prefix, so that the user learns why it failed.
    EXPECT_GT(r.error().msg.size(), std::string_view("cannot open the file manager: ").size());
  }
}

// A file manager on a private session bus that records what it is asked
// to show. Its calls are answered on a thread of its own.
class FakeFileManager {
 public:
  struct Call {
    std::vector<std::string> uris;
    std::string startupId;
  };

  // Returns only once the object is registered and the name is owned, so a test can send its
  // request at once. An empty string from the thread means success, any other is the reason.
  explicit FakeFileManager(const std::string& address) {
    std::promise<std::string> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] { run(address, ready); });
    std::string err = started.get();
    if (!err.empty()) {
      // A constructor that throws gets no destructor call, and destroying a std::thread that is
      // still joinable ends the program, so the thread is joined first.
      join();
      throw std::runtime_error("fake file manager: " + err);
    }
  }
  ~FakeFileManager() { join(); }

  // Returns a copy made under the lock, because the other thread may add a call at any time.
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void join() {
    if (!thread_.joinable()) return;
    // After a failed start there is no loop and run() ends by itself, so joining is enough.
    // Otherwise the loop has to be told to stop, or the join would wait forever.
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }

  // Runs on the fake's own thread, called by the main loop in run(); self is the object given at
  // registration.
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* fm = static_cast<FakeFileManager*>(self);
    if (g_strcmp0(method, "ShowItems") == 0) {
      gchar** uris = nullptr;
      const gchar* startup = nullptr;
      // The format gives uris as a newly allocated array, which g_strfreev releases below, while
      // startup points into params and must be copied before they go.
      g_variant_get(params, "(^as&s)", &uris, &startup);
      Call c;
      for (gchar** u = uris; u && *u; ++u) c.uris.emplace_back(*u);
      c.startupId = startup;
      g_strfreev(uris);
      std::lock_guard lock(fm->mu_);
      fm->calls_.push_back(std::move(c));
    }
    // The reply goes out after the call has been recorded, so a caller that waited for it finds
    // its request in calls(). The null value stands for a reply without content.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  void run(const std::string& address, std::promise<std::string>& ready) {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers calls to the context that is the thread's default at registration. Pushing a
    // private one makes onCall run on this thread's loop and not on the default context of the
    // process.
    g_main_context_push_thread_default(ctx);
    GError* err = nullptr;
    // Opens a connection of its own instead of the shared session connection, so the fake and the
    // code under test talk over the bus like two separate programs.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    GDBusNodeInfo* node = nullptr;
    guint reg = 0;
    std::string problem;
    if (conn) {
      node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.FileManager1'>"
          "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
          "</interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so whoever sees the name on the bus
      // finds something behind it that can answer.
      reg = g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                              this, nullptr, &err);
      if (reg) {
        GVariant* owned = g_dbus_connection_call_sync(
            conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
        guint32 answer = 0;
        if (owned) {
          g_variant_get(owned, "(u)", &answer);
          g_variant_unref(owned);
        }
        // Answer 1 means that this connection now owns the name. A failed call leaves 0 here and
        // sets err, whose more precise message then replaces this one.
        if (answer != 1) problem = "could not own the name";
      }
    }
    if (err) {
      problem = err->message;
      g_error_free(err);
    }
    // Written before set_value, so the constructor's thread sees the final pointer once the future
    // delivers. With a problem no loop is made and the code below goes straight to the cleanup.
    if (problem.empty()) loop_ = g_main_loop_new(ctx, FALSE);
    ready.set_value(problem);
    if (loop_) g_main_loop_run(loop_);
    // Undoes only the steps that succeeded, in roughly the reverse order, and on the thread that
    // made them.
    if (reg) g_dbus_connection_unregister_object(conn, reg);
    if (node) g_dbus_node_info_unref(node);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    if (loop_) g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::vector<Call> calls_;
};

// A private session bus for one test, run by a dbus-daemon of its own with
// no services to start; the environment points at it.
class PrivateBus {
 public:
  // Starts the daemon and waits for its address. Any failure leaves the address empty and the
  // environment as it was, so each test asserts the address before going on.
  explicit PrivateBus(EnvGuard& env) {
    writeFile(dir_.path("bus.conf"),
              "<busconfig><type>session</type><listen>unix:tmpdir=" + dir_.root() +
                  "</listen><policy context='default'><allow send_destination='*' eavesdrop='true'/>"
                  "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>\n");
    int out[2];
    // Close-on-exec keeps the daemon from inheriting the pipe ends; only the copy made as its
    // standard output stays open there. With the parent's write end closed as well, the read loop
    // gets an end of file if the daemon exits without printing.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string conf = "--config-file=" + dir_.path("bus.conf");
    const char* argv[] = {"dbus-daemon", conf.c_str(), "--print-address=1", "--nofork", nullptr};
    // A zero pid_ marks a daemon that never started: the read loop is skipped and the destructor
    // has nothing to stop.
    if (::posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The daemon prints its address once it listens, or exits.
    char c;
    while (pid_ && ::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    if (!address_.empty()) env.set("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  ~PrivateBus() {
    // Also guards the kill: a pid of 0 would send the signal to the whole process group, the test
    // itself included.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& address() const { return address_; }

 private:
  // Members are destroyed after the destructor's body, so the folder with the socket goes only
  // when the daemon has ended.
  TempDir dir_;
  pid_t pid_ = 0;
  std::string address_;
};

bool haveDbusDaemon() { return ::access("/usr/bin/dbus-daemon", X_OK) == 0; }

TEST(DesktopFileManager, AsksTheFileManagerToSelectTheFile) {
  if (!haveDbusDaemon()) GTEST_SKIP() << "dbus-daemon is not installed";
  EnvGuard env;
  isolateApplications(env);
  PrivateBus bus(env);
  ASSERT_FALSE(bus.address().empty());
  // Declared after the bus and the guard, so it is destroyed first: it leaves the bus while the
  // daemon still runs, and the environment is restored last.
  FakeFileManager fm(bus.address());

  TempDir tmp;
  // Characters that a URI must escape, and a non-ASCII name.
  const std::string name = "a b#c%d?\xc3\xa9.txt";
  writeFile(tmp.path(name), "x");
  auto r = openInFileManager(tmp.path(name), true);
  ASSERT_TRUE(r.has_value()) << r.error().msg;

  auto calls = fm.calls();
  ASSERT_EQ(calls.size(), 1u);
  // Blank becomes %20, # becomes %23, % becomes %25, ? becomes %3F and the two bytes of the
  // accented letter %C3%A9. Without the escapes, # and ? would end the path and %d would look like
  // a broken escape.
  EXPECT_EQ(calls[0].uris, std::vector<std::string>{"file://" + tmp.root() + "/a%20b%23c%25d%3F%C3%A9.txt"});
  EXPECT_EQ(calls[0].startupId, "");
}

TEST(DesktopFileManager, RelativePathIsShownAsAbsolute) {
  if (!haveDbusDaemon()) GTEST_SKIP() << "dbus-daemon is not installed";
  EnvGuard env;
  isolateApplications(env);
  PrivateBus bus(env);
  ASSERT_FALSE(bus.address().empty());
  FakeFileManager fm(bus.address());

  TempDir tmp;
  writeFile(tmp.path("f.txt"), "x");
  const stdfs::path before = stdfs::current_path();
  // The working directory belongs to the whole process, so it is changed for this one call and put
  // back before the first ASSERT, which could leave the test early.
  stdfs::current_path(tmp.root());
  auto r = openInFileManager("f.txt", true);
  stdfs::current_path(before);
  ASSERT_TRUE(r.has_value()) << r.error().msg;
  auto calls = fm.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The file manager has its own working directory and could not resolve a relative name, so the
  // path must be made absolute before it is sent.
  EXPECT_EQ(calls[0].uris, std::vector<std::string>{"file://" + tmp.root() + "/f.txt"});
}

TEST(DesktopFileManager, BusWithoutFileManagerFallsBackAndReportsWhy) {
  if (!haveDbusDaemon()) GTEST_SKIP() << "dbus-daemon is not installed";
  EnvGuard env;
  isolateApplications(env);
  PrivateBus bus(env);
  ASSERT_FALSE(bus.address().empty());
  TempDir tmp;
  writeFile(tmp.path("f.txt"), "x");
  // ShowItems finds no one; opening the folder finds no application in the
  // emptied application lists.
  auto r = openInFileManager(tmp.path("f.txt"), true);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().msg.starts_with("cannot open the file manager: ")) << r.error().msg;
}

// ---- relaunch as root ----

class DesktopRelaunch : public ::testing::Test {
 protected:
  // A stand-in for pkexec running `body` as a shell script.
  std::string fakePkexec(const std::string& body) {
    // Each call overwrites the same script, so a test can go through several behaviours one after
    // the other.
    const stdfs::path p = tmp_.path("pkexec");
    writeFile(p, "#!/bin/sh\n" + body + "\n", true);
    return p.string();
  }
  desktop_detail::RelaunchSetup setup(const std::string& pkexec) {
    desktop_detail::RelaunchSetup s;
    s.pkexec = pkexec;
    // A harmless program that succeeds at once; tests that look at the started program put their
    // own here.
    s.program = "/bin/true";
    s.maxWait = std::chrono::minutes(2);  // only a broken test gets there
    return s;
  }
  // Waits until `p` exists, which a script of the test creates last.
  static bool appears(const stdfs::path& p) {
    // Polls 1200 times with 50 ms between, about a minute in all, and then gives up so that a
    // broken test ends.
    for (int i = 0; i < 1200; ++i) {
      if (stdfs::exists(p)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  TempDir tmp_;
};

TEST_F(DesktopRelaunch, OutcomesOfPkexec) {
  struct Case {
    const char* what;
    std::string body;  // empty: no pkexec there
    std::string want;
  };
  // Exit codes 126 and 127 both become the plain refusal message. Any other failure keeps its
  // number, and a shell that kills itself is reported by signal, not by exit code.
  const Case cases[] = {
      {"dialog dismissed", "exit 126", std::string(kNoPermission)},
      {"authentication failed", "exit 127", std::string(kNoPermission)},
      {"other failure", "exit 3", "cannot run as root: pkexec failed (exit 3)"},
      {"killed", "kill -KILL $$", "cannot run as root: pkexec stopped by signal 9"},
      {"not installed", "", "cannot run as root: pkexec is not installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = c.body.empty() ? tmp_.path("no-such-pkexec") : fakePkexec(c.body);
    auto r = desktop_detail::relaunchElevated(setup(path));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().msg, c.want);
  }
}

TEST_F(DesktopRelaunch, NonExecutablePkexecCountsAsMissing) {
  // The script would succeed if it were run, so the error shows that the missing execute
  // permission was noticed.
  std::string path = fakePkexec("exit 0");
  ::chmod(path.c_str(), 0644);
  auto r = desktop_detail::relaunchElevated(setup(path));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().msg, "cannot run as root: pkexec is not installed");
}

TEST_F(DesktopRelaunch, StartsTheProgramWithTheDisplayAndNoArguments) {
  const stdfs::path dir = tmp_.root();
  // Like pkexec: the program runs with an empty environment.
  std::string pkexec = fakePkexec("printf '%s\\n' \"$@\" > '" + (dir / "pkexec-args").string() +
                                  "'\nexec env -i \"$@\"");
  // The program stays up until the test lets it go, so it is seen running.
  const stdfs::path program = dir / "ks-fake-app";
  // Notes its argument count and environment first and only then waits, so both files are complete
  // once done exists. Its exit code 5 comes after the relaunch has been judged and must not turn
  // it into a failure.
  writeFile(program,
            "#!/bin/sh\n"
            "echo $# > '" + (dir / "argc").string() + "'\n"
            "env > '" + (dir / "env").string() + "'\n"
            "while [ ! -e '" + (dir / "release").string() + "' ]; do sleep 0.05; done\n"
            "touch '" + (dir / "done").string() + "'\n"
            "exit 5\n",
            true);
  EnvGuard env;
  env.set("DISPLAY", ":42");
  env.set("XAUTHORITY", (dir / "xauth").string());
  env.unset("WAYLAND_DISPLAY");
  env.set("XDG_RUNTIME_DIR", dir.string());

  auto s = setup(pkexec);
  s.program = program.string();
  auto r = desktop_detail::relaunchElevated(s);
  // Comes before the ASSERT, so that the script stops waiting even when the relaunch failed and
  // the test ends there.
  writeFile(dir / "release", "");
  ASSERT_TRUE(r.has_value()) << r.error().msg;
  ASSERT_TRUE(appears(dir / "done"));

  // The variables travel as arguments to env, since pkexec does not pass the environment on.
  // WAYLAND_DISPLAY is unset and so does not appear, not even with an empty value.
  EXPECT_EQ(lines(readFile(dir / "pkexec-args")),
            (std::vector<std::string>{"/usr/bin/env", "DISPLAY=:42", "XAUTHORITY=" + (dir / "xauth").string(),
                                      "XDG_RUNTIME_DIR=" + dir.string(), program.string()}));
  EXPECT_EQ(readFile(dir / "argc"), "0\n");
  auto seen = lines(readFile(dir / "env"));
  // Single entries are searched for instead of comparing the whole list, because the shell may add
  // variables of its own.
  EXPECT_NE(std::ranges::find(seen, "DISPLAY=:42"), seen.end());
  EXPECT_EQ(std::ranges::find_if(seen, [](auto& l) { return l.starts_with("WAYLAND_DISPLAY="); }), seen.end());
}

TEST_F(DesktopRelaunch, WithoutDisplayRunsTheProgramDirectly) {
  const stdfs::path dir = tmp_.root();
  std::string pkexec = fakePkexec("printf '%s\\n' \"$@\" > '" + (dir / "pkexec-args").string() + "'\nexec \"$@\"");
  EnvGuard env;
  for (const char* v : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) env.unset(v);
  auto s = setup(pkexec);
  s.program = "/bin/true";  // exits 0 at once: it ran
  // The program ends at once with 0, which has to count as a successful start, although it is no
  // longer running.
  auto r = desktop_detail::relaunchElevated(s);
  ASSERT_TRUE(r.has_value()) << r.error().msg;
  // With no variable to hand over, env is not put in front and the program is the only argument.
  EXPECT_EQ(lines(readFile(dir / "pkexec-args")), std::vector<std::string>{"/bin/true"});
}

TEST_F(DesktopRelaunch, GivesUpWhenPkexecNeverAnswers) {
  const stdfs::path release = tmp_.path("release");
  const stdfs::path done = tmp_.path("done");
  std::string pkexec = fakePkexec("while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done\ntouch '" +
                                  done.string() + "'\nexit 126");
  auto s = setup(pkexec);
  // Far shorter than the script's wait, which ends only when the test creates the release file, so
  // the limit is always reached first.
  s.maxWait = std::chrono::milliseconds(100);
  auto r = desktop_detail::relaunchElevated(s);
  // Lets the script go on before anything is asserted. Waiting for done then makes sure that it
  // has finished with the temporary folder before the folder is removed; its exit code 126 comes
  // too late to change the result.
  writeFile(release, "");
  ASSERT_TRUE(appears(done));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().msg, "cannot run as root: no answer from pkexec");
}

}  // namespace
}  // namespace ks

#endif  // _WIN32
