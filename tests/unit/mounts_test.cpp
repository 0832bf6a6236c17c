// Which mounts below a scanned folder the walk enters: none without -cross;
// with it, local file systems that show nothing the scan shows already.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mount_table.h"

namespace ks::fs {
namespace {

// A mount table of a desktop with a server's share, a USB stick, a tmpfs and
// bind mounts: the one of the disk's /srv/data below the root, the root's
// own folder again, the whole disk, and a folder of the tmpfs.
constexpr const char* kTable =
    "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
    "23 22 0:21 / /proc rw - proc proc rw\n"
    "30 22 8:1 /home /home/u/again rw - ext4 /dev/sda1 rw\n"
    "31 22 0:40 / /home/u/t rw - tmpfs tmpfs rw\n"
    "32 22 8:1 /srv/data /home/u/data rw - ext4 /dev/sda1 rw\n"
    "33 22 0:50 / /home/u/nas rw - nfs4 srv:/export rw\n"
    "34 22 8:17 / /home/u/stick rw - vfat /dev/sdb1 rw\n"
    "35 34 0:60 / /home/u/stick/p rw - proc proc rw\n"
    "36 22 0:40 /x /home/u/t-again rw - tmpfs tmpfs rw\n"
    "37 22 8:1 / /home/u/disk rw - ext4 /dev/sda1 rw\n"
    "38 22 0:70 / /home/u/nas/inner rw - tmpfs tmpfs rw\n"
    "39 22 0:71 / /home/u/cg rw - cgroup2 cgroup2 rw\n"
    "40 22 0:72 / /home/u/later rw - tmpfs tmpfs rw\n"
    "41 22 0:73 / /home/u/later rw - sysfs sysfs rw\n"  // hides the tmpfs below it
    "42 22 0:74 / /elsewhere rw - tmpfs tmpfs rw\n";

TEST(MountsBelowRoot, WithoutCrossNoneIsEntered) {
  MountPick p = pickMounts(parseMountInfo(kTable), "/home/u", false);
  EXPECT_TRUE(p.entered.empty());
  EXPECT_EQ(p.skipped.size(), 11u);
}

TEST(MountsBelowRoot, CrossEntersLocalFileSystemsThatShowNothingTwice) {
  MountPick p = pickMounts(parseMountInfo(kTable), "/home/u", true);
  EXPECT_EQ(p.entered, (std::vector<std::string>{"/home/u/data", "/home/u/stick", "/home/u/t"}));
  EXPECT_EQ(p.skipped, (std::vector<std::string>{
                           "/home/u/again",      // holds the root's own folder
                           "/home/u/cg",         // pseudo
                           "/home/u/disk",       // the whole disk the root lies on
                           "/home/u/later",      // the sysfs made last on that point
                           "/home/u/nas",        // network
                           "/home/u/nas/inner",  // below a mount not entered
                           "/home/u/stick/p",    // pseudo inside one entered
                           "/home/u/t-again",    // a folder of the tmpfs entered already
                       }));
}

TEST(MountsBelowRoot, TheRootsOwnMountIsTheOneThatHoldsIt) {
  // Scanning the bind mount itself: its folder of the disk is /srv/data, so
  // the disk's own mount point of /srv/data elsewhere does not matter, but
  // a bind of the disk's / below it would count the same files again.
  const std::string table =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "32 22 8:1 /srv/data /mnt/d rw - ext4 /dev/sda1 rw\n"
      "33 32 8:1 /srv/other /mnt/d/o rw - ext4 /dev/sda1 rw\n"
      "34 32 8:1 /srv/data/sub /mnt/d/s rw - ext4 /dev/sda1 rw\n";
  MountPick p = pickMounts(parseMountInfo(table), "/mnt/d", true);
  EXPECT_EQ(p.entered, (std::vector<std::string>{"/mnt/d/o"}));
  EXPECT_EQ(p.skipped, (std::vector<std::string>{"/mnt/d/s"}));
}

TEST(MountsBelowRoot, PseudoTypes) {
  for (const char* t : {"proc", "sysfs", "cgroup", "cgroup2", "devtmpfs", "devpts", "securityfs", "debugfs",
                        "tracefs", "pstore", "bpf", "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs",
                        "binfmt_misc", "efivarfs"})
    EXPECT_TRUE(isPseudoType(t)) << t;
  for (const char* t : {"ext4", "tmpfs", "btrfs", "vfat", "squashfs", "overlay", "fuseblk", ""})
    EXPECT_FALSE(isPseudoType(t)) << t;
}

}  // namespace
}  // namespace ks::fs
#endif  // _WIN32
