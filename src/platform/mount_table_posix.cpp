// Reading and parsing the kernel's mount table.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/mount_table.h"

namespace ks::fs {
namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Whether the comma-separated option list holds "ro".
bool hasReadOnly(std::string_view opts) {
  // Whole items are compared, so "rw,errors=remount-ro" does not count as read-only while
  // "ro,noatime" does. Without a further comma, substr(0, npos) yields the last item and the loop
  // ends.
  while (!opts.empty()) {
    size_t comma = opts.find(',');
    if (opts.substr(0, comma) == "ro") return true;
    if (comma == std::string_view::npos) break;
    opts.remove_prefix(comma + 1);
  }
  return false;
}

// Matched by exact comparison, so a type known both with and without the "fuse." prefix needs both
// spellings here.
constexpr std::string_view kNetworkTypes[] = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p",
    "fuse.sshfs", "sshfs", "davfs", "fuse.davfs2", "fuse.rclone", "fuse.s3fs", "lustre",
    "fuse.glusterfs", "fuse.ceph"};

constexpr std::string_view kPseudoTypes[] = {
    "proc", "sysfs", "cgroup", "cgroup2", "devtmpfs", "devpts", "securityfs", "debugfs", "tracefs", "pstore",
    "bpf", "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs", "binfmt_misc", "efivarfs", "nsfs",
    "rpc_pipefs", "selinuxfs", "smackfs", "nfsd", "usbfs", "binder", "fuse.lxcfs", "fuse.portal",
    "fuse.gvfsd-fuse"};

// Whether `p` lies strictly below `dir`; both clean and absolute.
bool below(std::string_view p, std::string_view dir) {
  // The root already ends in a slash, so the general test would look for the separator one
  // character too late.
  if (dir == "/") return p.size() > 1 && p[0] == '/';
  // The slash after the prefix is what keeps "/data2" from counting as below "/data".
  return p.size() > dir.size() && p.starts_with(dir) && p[dir.size()] == '/';
}
bool atOrBelow(std::string_view p, std::string_view dir) { return p == dir || below(p, dir); }

}  // namespace

std::string unescapeMount(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash not followed by three octal digits is copied as it stands. For "\040" the sum is
    // 0*64 + 4*8 + 0 = 32, a space.
    if (s[i] == '\\' && i + 3 < s.size() && isOctal(s[i + 1]) && isOctal(s[i + 2]) && isOctal(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<MountRow> parseMountInfo(std::string_view text) {
  std::vector<MountRow> rows;
  std::vector<std::string_view> f;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline takes all the remaining text, which ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);

    // id parent major:minor root point options [optional fields] - type source super-options
    // Fields never hold raw blanks: the kernel escapes them.
    f.clear();
    size_t pos = 0;
    while (pos < line.size()) {
      size_t start = line.find_first_not_of(" \t", pos);
      if (start == std::string_view::npos) break;
      size_t end = line.find_first_of(" \t", start);
      if (end == std::string_view::npos) end = line.size();
      f.push_back(line.substr(start, end - start));
      pos = end;
    }
    // Six fixed fields and the "-" must be there before f.begin() + 6 may be formed.
    if (f.size() < 7) continue;
    // The search starts after the fixed fields because the number of optional fields varies from
    // line to line. The separator needs a type and a source behind it; when it is missing the
    // distance is 0, and the line is skipped as well.
    auto dash = std::find(f.begin() + 6, f.end(), "-");
    if (std::distance(dash, f.end()) < 3) continue;
    MountRow r;
    r.point = unescapeMount(f[4]);
    r.fsType = std::string(*(dash + 1));
    r.source = unescapeMount(*(dash + 2));
    r.fsRoot = unescapeMount(f[3]);
    r.majMin = std::string(f[2]);
    // Either list can make the mount read-only: f[5] belongs to this mount, the super-options to
    // the whole file system. The latter may be absent, hence the check against the end.
    r.readOnly = hasReadOnly(f[5]) || (dash + 3 != f.end() && hasReadOnly(*(dash + 3)));
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string readMountInfoText() {
  // Streamed until the end, since files under /proc do not report a usable size beforehand.
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<MountRow> readMounts() { return parseMountInfo(readMountInfoText()); }

bool isNetworkType(std::string_view fsType) {
  return std::ranges::find(kNetworkTypes, fsType) != std::end(kNetworkTypes);
}

bool isUserSpaceType(std::string_view fsType) {
  // The network check comes first because types such as "fuse.sshfs" also begin with "fuse.".
  return !isNetworkType(fsType) && (fsType == "fuse" || fsType == "fuseblk" || fsType.starts_with("fuse."));
}

bool isPseudoType(std::string_view fsType) {
  return std::ranges::find(kPseudoTypes, fsType) != std::end(kPseudoTypes);
}

MountPick pickMounts(const std::vector<MountRow>& rows, const std::string& realRoot, bool cross) {
  // The mount that shows each point: the last one made there.
  std::vector<const MountRow*> shown;
  const MountRow* rootMount = nullptr;
  for (const MountRow& m : rows) {
    // The longest point that holds realRoot is the mount it lives on: for "/home/u", "/home" wins
    // over "/". With >=, a later row on the same point replaces the earlier one.
    if (atOrBelow(realRoot, m.point) && (!rootMount || m.point.size() >= rootMount->point.size())) rootMount = &m;
    if (!below(m.point, realRoot)) continue;
    std::erase_if(shown, [&](const MountRow* o) { return o->point == m.point; });
    shown.push_back(&m);
  }
  // Parents before the mounts below them: a path sorts after its prefixes.
  std::ranges::sort(shown, {}, &MountRow::point);

  MountPick out;
  // The folders of file systems the scan shows: device and folder within it.
  std::vector<std::pair<std::string, std::string>> seen;
  if (rootMount) {
    std::string folder = rootMount->fsRoot;
    // Translates realRoot into a folder of its file system. With "/home" showing "/@home", the
    // root "/home/u" becomes "/@home/u". A mount at "/" cuts nothing off, so the rest keeps its
    // leading slash, and an fsRoot of "/" is not prepended, which would give "//u".
    if (rootMount->point != realRoot) {
      std::string_view rest = std::string_view(realRoot).substr(rootMount->point == "/" ? 0 : rootMount->point.size());
      folder = folder == "/" ? std::string(rest) : folder + std::string(rest);
    }
    seen.emplace_back(rootMount->majMin, std::move(folder));
  }
  for (const MountRow* m : shown) {
    bool enter = cross && !isPseudoType(m->fsType) && !isNetworkType(m->fsType);
    // Below a mount that is not entered, nothing is reached anyway.
    for (const std::string& s : out.skipped)
      if (below(m->point, s)) enter = false;
    // Overlap counts in both directions: with "/u" of a device seen, neither "/u/pics" nor "/" of
    // that device is entered, but its sibling "/v" is.
    for (const auto& [dev, folder] : seen)
      if (enter && dev == m->majMin && (atOrBelow(m->fsRoot, folder) || atOrBelow(folder, m->fsRoot))) enter = false;
    if (enter) {
      // Only entered mounts are recorded, so a skipped one does not keep another mount of the same
      // device out. This also makes the outcome depend on the sorted order: of two overlapping
      // mounts, the first is entered.
      seen.emplace_back(m->majMin, m->fsRoot);
      out.entered.push_back(m->point);
    } else {
      out.skipped.push_back(m->point);
    }
  }
  return out;
}

}  // namespace ks::fs
