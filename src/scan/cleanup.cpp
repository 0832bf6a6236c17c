#include "scan/cleanup.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <utility>

#include "scan/categories.h"
#include "scan/dupes.h"
#include "util/paths.h"
#include "util/saturate.h"
#include "util/text.h"

namespace ks {
namespace {

// The Windows places are written as Windows paths, so that they read like the
// places users know; they are matched with the platform separator, which lets
// them find a Windows drive mounted on Linux (/mnt/c/Windows/Temp).
std::string withSep(std::string_view windowsPath) {
  std::string out(windowsPath);
  std::ranges::replace(out, '\\', kSep);
  return out;
}

// A match that accepts a path ending with any of `endings` and ignores the name.
cleanupMatch suffix(std::initializer_list<std::string_view> endings) {
  std::vector<std::string> ends;
  for (std::string_view e : endings) ends.push_back(withSep(e));
  return [ends = std::move(ends)](std::string_view path, std::string_view, size_t) {
    return std::ranges::any_of(ends, [&](const std::string& e) { return path.ends_with(e); });
  };
}

// Two Windows rules are anchored at a drive root: Windows.old directly below
// it, the Downloads folder three levels below it. On Windows the drive root is
// the start of every path. On Linux a Windows drive is mounted somewhere
// (/mnt/c, /media/me/OS), and the scan never crosses into another file
// system, so the drive's root is the scanned root or lies above it; where
// exactly cannot be read from the paths. So a folder `levels` below a drive
// root is one whose ancestor `levels` up is the scanned root or above it, and
// the rule's own test runs on the part of the path below that ancestor. This
// keeps D:\Backup\Windows.old out on a scan of the drive, and still claims
// the scanned root itself when the user scans C:\Users\ann\Downloads.
//
// Returns the last `levels` parts of `path`, each with its leading separator,
// or nothing when the folder lies deeper or the path is too short.
std::optional<std::string_view> belowDriveRoot(std::string_view path, size_t depth, size_t levels) {
  if (depth > levels) return std::nullopt;
  size_t cut = path.size();
  for (size_t i = 0; i < levels; ++i) {
    if (cut == 0) return std::nullopt;
    cut = path.rfind(kSep, cut - 1);
    if (cut == std::string_view::npos) return std::nullopt;
  }
  return path.substr(cut);
}

// A Linux place in a home folder: /home/<user><tail> or /root<tail>, where
// `tail` starts with a separator.
bool inHome(std::string_view path, std::string_view tail) {
  if (!path.ends_with(tail)) return false;
  std::string_view home = path.substr(0, path.size() - tail.size());
  if (home == "/root") return true;
  constexpr std::string_view kHomes = "/home/";
  if (!home.starts_with(kHomes)) return false;
  std::string_view user = home.substr(kHomes.size());
  return !user.empty() && user.find('/') == std::string_view::npos;
}

// A match for fixed places of the running Linux system. These are whole
// absolute paths, not endings: the steps that free them (apt-get clean,
// journalctl --vacuum-size, snap remove…) act only on this system's own
// folders, not on a copy of /var inside a backup or a container image.
cleanupMatch places(std::initializer_list<std::string_view> absolute,
                    std::initializer_list<std::string_view> homeTails = {}) {
  std::vector<std::string> abs(absolute.begin(), absolute.end());
  std::vector<std::string> tails(homeTails.begin(), homeTails.end());
  return [abs = std::move(abs), tails = std::move(tails)](std::string_view path, std::string_view,
                                                          size_t) {
    return std::ranges::any_of(abs, [&](const std::string& p) { return path == p; }) ||
           std::ranges::any_of(tails, [&](const std::string& t) { return inHome(path, t); });
  };
}

std::vector<cleanupRule> buildRules() {
  std::vector<cleanupRule> rules;
  auto add = [&](const char* id, const char* title, const char* why, const char* how,
                 cleanupMatch match) {
    rules.push_back({id, title, why, how, std::move(match)});
  };

  add("recycle", "Recycle Bin", "Deleted files still take space until the Recycle Bin is emptied.",
      "Right-click the Recycle Bin on the desktop and choose Empty Recycle Bin.",
      [](std::string_view, std::string_view name, size_t) { return name == "$recycle.bin"; });
  add("winupdate", "Windows Update downloads", "Update files Windows has already installed.",
      "Settings › System › Storage › Temporary files › Windows Update Cleanup "
      "(or Disk Cleanup › Clean up system files).",
      suffix({"\\windows\\softwaredistribution\\download"}));
  add("temp", "Temporary files", "Files programs left behind in temp folders.",
      "Settings › System › Storage › Temporary files, or turn on Storage Sense.",
      suffix({"\\windows\\temp", "\\appdata\\local\\temp"}));
  add("dumps", "Crash dumps and error reports", "Memory dumps and reports saved after crashes.",
      "Disk Cleanup › Clean up system files › System error memory dump files and Windows error "
      "reports.",
      suffix({"\\windows\\minidump", "\\windows\\livekernelreports",
              "\\programdata\\microsoft\\windows\\wer"}));
  add("delivery", "Delivery Optimization files", "Update pieces kept to share with other PCs.",
      "Disk Cleanup › Clean up system files › Delivery Optimization Files.",
      suffix({"\\softwaredistribution\\deliveryoptimization",
              "\\microsoft\\windows\\deliveryoptimization\\cache"}));
  add("windowsold", "Previous Windows installation",
      "A copy of the old Windows kept after an upgrade.",
      "Settings › System › Storage › Temporary files › Previous Windows installation(s).",
      [](std::string_view path, std::string_view name, size_t depth) {
        return name == "windows.old" && belowDriveRoot(path, depth, 1).has_value();
      });
  add("caches", "Browser and app caches",
      "Copies of web pages and app data that are rebuilt when needed.",
      "Clear browsing data in each browser. Apps rebuild their caches on their own.",
      [appdata = withSep("\\appdata\\")](std::string_view path, std::string_view name, size_t) {
        // The name first: it is cheap, and the search of the whole path then
        // runs only for the few folders with one of these names.
        return (name == "cache" || name == "cache2" || name == "code cache" ||
                name == "gpucache") &&
               path.find(appdata) != std::string_view::npos;
      });
  add("downloads", "Downloads folders", "Installers and files downloaded once and often forgotten.",
      "Open the Downloads folder, sort by size and remove what you no longer need.",
      [users = withSep("\\users\\")](std::string_view path, std::string_view name, size_t depth) {
        if (name != "downloads") return false;
        auto below = belowDriveRoot(path, depth, 3);
        return below && below->find(users) != std::string_view::npos;
      });

  // The Linux places come after the eight Windows rules. The two sets never
  // accept the same folder: the Linux rules name whole absolute paths of this
  // system, none of which ends like a Windows place or carries one of their
  // names. Where one place lies inside another (a Wine prefix's Temp in the
  // trash, a cache inside /tmp), the walk meets the outer folder first and
  // claims it whatever the order. So the order only settles suggestions of
  // equal size, and putting the Linux rules last leaves the Windows table and
  // its order exactly as they are. Among themselves they follow the Windows
  // order: the bin, package downloads, temporary files, crash dumps, then the
  // rest.
  add("trash", "Trash", "Deleted files still take space until the trash is emptied.",
      "Empty the trash in the file manager, or run trash-empty.",
      places({}, {"/.local/share/trash"}));
  add("apt", "Downloaded packages", "Package files APT keeps after installing them.",
      "Run sudo apt-get clean (or sudo apt-get autoclean to keep the current versions); "
      "sudo apt autoremove removes packages that nothing needs any more.",
      places({"/var/cache/apt/archives"}));
  add("tmp", "Temporary folders", "Files programs left behind in /tmp and /var/tmp.",
      "They are removed at restart or by systemd-tmpfiles; delete old files you recognise.",
      places({"/tmp", "/var/tmp"}));
  add("coredumps", "Core dumps", "Memory images saved after programs crashed.",
      "List them with coredumpctl list and delete the files you no longer need; MaxUse= and "
      "KeepFree= in coredump.conf limit them.",
      places({"/var/lib/systemd/coredump"}));
  add("journal", "System journal", "Old log entries that the systemd journal keeps.",
      "Check with journalctl --disk-usage, then run sudo journalctl --vacuum-size=200M "
      "(or --vacuum-time=); SystemMaxUse= in journald.conf caps it.",
      places({"/var/log/journal"}));
  add("snaps", "Old snap revisions", "Earlier versions of snap packages kept after updates.",
      "List them with snap list --all, then run sudo snap remove NAME --revision=N for each "
      "disabled one.",
      places({"/var/lib/snapd/snaps"}));
  add("flatpak", "Unused Flatpak runtimes", "Runtimes that no installed app uses any more.",
      "Run flatpak uninstall --unused.", places({"/var/lib/flatpak"}, {"/.local/share/flatpak"}));
  add("appcache", "App caches and thumbnails",
      "Copies of app data and thumbnails that are rebuilt when needed.",
      "Close the apps and delete what you no longer need in ~/.cache. Apps rebuild their caches "
      "on their own.",
      places({}, {"/.cache"}));
  return rules;
}

// Orders by Size, largest first, keeping the given order between equal sizes.
template <class T, class SizeOf>
void bySize(std::vector<T>& v, SizeOf sizeOf) {
  std::ranges::stable_sort(v, [&](const T& a, const T& b) { return sizeOf(a) > sizeOf(b); });
}

// The extension of a file path for the old-files examples: from the last dot
// to the end, lower-cased, with no limit on length or content; empty when the
// dot is missing, last, or not at least the second character of the name.
std::string pathExt(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == path.size()) return {};
  size_t sep = path.rfind(kSep);
  if (sep != std::string_view::npos && dot < sep + 2) return {};
  if (sep == std::string_view::npos && dot == 0) return {};
  return lowerUtf8(path.substr(dot));
}

constexpr std::array<std::string_view, 3> kOldCategories = {"Disk images (ISO, VHD)", "Archives",
                                                            "Backup files"};
bool isOldCategory(std::string_view c) {
  return std::ranges::find(kOldCategories, c) != kOldCategories.end();
}

// Age bands 3 and 4: "1 to 5 years" and "Over 5 years".
constexpr int kFirstOldBand = 3;

constexpr int64_t kYearSeconds = int64_t{365} * 24 * 60 * 60;

Suggestion fromRule(const cleanupRule& rule) {
  Suggestion s;
  s.ID = rule.ID;
  s.Title = rule.Title;
  s.Why = rule.Why;
  s.How = rule.How;
  return s;
}

// Walks the tree and fills one suggestion, with examples, per rule that claimed
// folders. An explicit stack: the tree may be many thousands of levels deep.
// The lower-cased path is kept in one buffer and extended part by part, so a
// deep tree costs no full path per folder.
void applyRules(const Node* root, const std::vector<cleanupRule>& rules,
                std::vector<std::optional<Suggestion>>& made) {
  std::vector<std::vector<const Node*>> claimed(rules.size());
  struct Frame {
    const Node* n;
    size_t next;     // index of the next child to visit
    size_t pathLen;  // length of this folder's path in `path`
  };
  std::vector<Frame> stack;
  std::string path = lowerUtf8(root->Name);

  auto visit = [&](const Node* n, std::string_view name, size_t depth) {
    for (size_t i = 0; i < rules.size(); ++i) {
      if (!rules[i].match(path, name, depth)) continue;
      if (!made[i]) made[i] = fromRule(rules[i]);
      satAdd(made[i]->Size, n->Size);
      satAdd(made[i]->Alloc, n->Alloc);
      made[i]->Files += n->Files;
      claimed[i].push_back(n);
      return;  // claimed: nothing below it is visited
    }
    stack.push_back({n, 0, path.size()});
  };

  // The root's stored name is the whole root path; the rules want its last part.
  size_t sep = path.rfind(kSep);
  std::string rootName = sep == std::string::npos ? path : path.substr(sep + 1);
  visit(root, rootName, 0);
  std::string name;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.n->Children.size()) {
      stack.pop_back();
      continue;
    }
    const Node* child = f.n->Children[f.next++];
    path.resize(f.pathLen);
    // The same join as Node::Path, so the root "/" gives "/var", not "//var".
    if (path.empty() || path.back() != kSep) path.push_back(kSep);
    name = lowerUtf8(child->Name);
    path += name;
    visit(child, name, stack.size());
  }

  for (size_t i = 0; i < rules.size(); ++i) {
    if (!made[i]) continue;
    auto& folders = claimed[i];
    bySize(folders, [](const Node* n) { return n->Size; });
    for (size_t k = 0; k < folders.size() && k < kCleanupExamples; ++k)
      made[i]->Paths.push_back(folders[k]->Path());
  }
}

}  // namespace

const std::vector<cleanupRule>& cleanupRules() {
  static const std::vector<cleanupRule> rules = buildRules();
  return rules;
}

std::vector<Suggestion> cleanupSuggestions(const Result& r) {
  const auto& rules = cleanupRules();
  std::vector<std::optional<Suggestion>> made(rules.size());
  if (r.Root) applyRules(r.Root, rules, made);

  // The memory dump Windows writes after a crash is a file, not a folder, so
  // it is found among the largest files only.
  const size_t dumps = static_cast<size_t>(
      std::ranges::find(rules, std::string_view("dumps"), &cleanupRule::ID) - rules.begin());
  const std::string memoryDump = withSep("\\windows\\memory.dmp");
  for (const FileInfo& f : r.Top) {
    if (!lowerUtf8(f.Path).ends_with(memoryDump)) continue;
    if (!made[dumps]) made[dumps] = fromRule(rules[dumps]);
    satAdd(made[dumps]->Size, f.Size);
    satAdd(made[dumps]->Alloc, f.Alloc);
    made[dumps]->Files += 1;
    made[dumps]->Paths.push_back(f.Path);
  }

  std::vector<Suggestion> out;
  for (auto& s : made)
    if (s) out.push_back(std::move(*s));

  if (r.Dupes && r.Dupes->Wasted > 0) {
    const DupResult& d = *r.Dupes;
    Suggestion s{.ID = "dupes",
                 .Title = "Duplicate files",
                 .Why = "Files with exactly the same contents stored more than once.",
                 .How =
                     "See the Duplicates tab. Keep one copy of each and remove the others "
                     "yourself.",
                 .Size = d.Wasted,
                 .Alloc = d.Wasted,
                 .Files = d.Files - static_cast<int64_t>(d.Groups.size()),
                 .Paths = {}};
    for (size_t g = 0; g < d.Groups.size() && g < kCleanupExamples; ++g) {
      const auto& files = d.Groups[g].Files;
      if (!files.empty()) s.Paths.insert(s.Paths.end(), files.begin() + 1, files.end());
    }
    out.push_back(std::move(s));
  }

  Suggestion old{.ID = "old",
                 .Title = "Old disk images, archives and backups",
                 .Why = "ISO, VHD, ZIP and backup files not changed for over a year.",
                 .How = "Move them to archive storage, or delete the ones you no longer need.",
                 .Paths = {}};
  for (const CatAge& row : r.CatAge) {
    if (!isOldCategory(row.Category)) continue;
    for (int b = kFirstOldBand; b < kAgeBands; ++b) {
      satAdd(old.Size, row.Age[b].Size);
      satAdd(old.Alloc, row.Age[b].Alloc);
      old.Files += row.Age[b].Files;
    }
  }
  // The sums above cover every old file of the scan; examples can only come
  // from the largest files it kept.
  const int64_t started =
      std::chrono::duration_cast<std::chrono::seconds>(r.Started.time_since_epoch()).count();
  const int64_t cutoff = started - kYearSeconds;
  for (const FileInfo& f : r.Top) {
    if (old.Paths.size() >= kCleanupExamples) break;
    if (f.Modified < cutoff && isOldCategory(Category(pathExt(f.Path))))
      old.Paths.push_back(f.Path);
  }
  out.push_back(std::move(old));

  std::erase_if(out, [](const Suggestion& s) { return s.Size < kCleanupMinSize; });
  bySize(out, [](const Suggestion& s) { return s.Size; });
  return out;
}

}  // namespace ks
