// The application service behind the desktop window. One App runs at most one
// scan at a time on a background thread, forwards its progress to the page
// as events, keeps the result of the last scan that returned one together
// with a numbering of its folders, and answers every view of that result.
//
// Threads: the shell's page calls (which may overlap), the scan task, the
// scan's progress reporter and the shell's drop callback all enter the App.
// One mutex guards the state below; every view holds it for its whole
// computation, the scan itself runs without it, and events are emitted with
// it released. A Result is never changed once stored, so exports and the
// saved-scan listing take a reference under the lock and work after
// releasing it.
//
// Lifecycle: construct, startup(shell) once before the page can call,
// shutdown() (also run by the destructor) cancels a running scan and waits
// for it. The shell must outlive shutdown().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "scan/cleanup.h"
#include "app/shell.h"
#include "app/snapshot.h"
#include "platform/desktop.h"
#include "scan/dupes.h"
#include "scan/result.h"
#include "util/error.h"
#include "util/function_ref.h"

namespace ks {

namespace fs {
class FolderSource;
}

struct AppInfo {
  std::string Version;
  bool Elevated = false;
  std::string StartPath;
  std::string Platform;  // "linux" or "windows": the page words its texts for it
  ShellTraits Traits;    // what the shell around the page can do
  // A result to show at once (the saved scan the window was opened on);
  // handed out once, like StartPath.
  bool HasResult = false;
};

// The platform this build runs on, as Info reports it.
#ifdef _WIN32
inline constexpr std::string_view kPlatform = "windows";
#else
inline constexpr std::string_view kPlatform = "linux";
#endif

// Where scanning stands.
struct ScanState {
  bool Running = false;
  std::string Failed;  // the last scan's error; empty when it finished
};

// How the page asks for a scan.
struct ScanChoice {
  bool Owners = false;    // account space per file owner
  bool Dupes = false;     // search for duplicate files
  bool Remember = false;  // save the finished scan for later comparison
  std::vector<std::string> Exclude;  // patterns of folders and files to leave out (scan/exclude.h)
};

// One row of the folder tree. ID is -1 for rows that are not folders.
struct NodeView {
  int64_t ID = 0;
  std::string Kind;  // "folder", "files" or "more"
  std::string Name;
  std::string Path;
  int64_t Size = 0;
  int64_t Alloc = 0;
  int64_t Files = 0;
  int64_t Dirs = 0;
  int64_t Newest = 0;
  std::string Skipped;
  bool HasKids = false;
  bool HasPrev = false;
  int64_t PrevSize = 0;
  int64_t PrevAlloc = 0;
};

struct Summary {
  NodeView Root;
  std::string RootPath;
  std::string FileSystem;
  bool HardLinkCheck = false;
  bool FastScan = false;
  bool Elevated = false;
  bool Cancelled = false;
  int64_t ElapsedMs = 0;
  std::string Finished;  // local time, "5 Mar 2025 14:07"
  Count CloudOnly;
  Count HardLinks;
  int64_t Links = 0;
  int64_t ErrorCount = 0;
  const std::vector<ScanError>* Errors = nullptr;  // the result's own list
  bool HasOwners = false;
  bool HasDupes = false;
  int64_t DupWasted = 0;
  std::string LoadedFrom;  // the saved scan shown; empty for a scan of this run
  std::shared_ptr<const Result> hold;  // keeps Errors alive; not sent
};

// One box of the treemap. ID is -1 for "files" and "other" boxes.
struct MapNode {
  int64_t ID = 0;
  std::string Kind;  // "folder", "files" or "other"
  std::string Name;
  std::string Path;
  int64_t Size = 0;
  int64_t Alloc = 0;
  int64_t Files = 0;
  std::vector<MapNode> Kids;
  int64_t ParentID = 0;  // only on the top node
};

// Rows of Children beyond the folder rows it makes; the rest go into "more".
inline constexpr size_t kMaxChildRows = 1000;
// Live folders sent with each progress event: the page shows the largest
// 25, and a root with a hundred thousand folders must not send them all
// five times a second.
inline constexpr size_t kLiveRows = 25;
// Duplicate groups handed to the page.
inline constexpr size_t kMaxDupGroups = 2000;
// Treemap: kids per box before the rest is folded into "other", and the
// smallest box as a share of the shown folder.
inline constexpr size_t kMapMaxKids = 60;
inline constexpr double kMapMinShare = 0.0015;
// Treemap levels are capped here: the page asks for 3, and a deeper request
// must not recurse through a very deep tree.
inline constexpr int kMapMaxDepth = 64;

// A folder's subfolders, for the page's own folder chooser (a browser has no
// folder dialog that names a path on this machine).
struct FolderList {
  std::string Path;    // the folder, absolute and clean; "" for the drives (Windows)
  std::string Parent;  // its parent; "" at a root
  std::vector<std::string> Folders;  // names (drive roots for ""), sorted
  bool More = false;   // cut at kMaxSubfolders
};
// Names a folder list holds at most: enough for any folder a person looks
// through, small enough for one answer whatever the folder holds.
inline constexpr size_t kMaxSubfolders = 10000;

// An export handed to a browser as a download instead of saved through a
// dialog: the name the save dialog would propose, the type, and the report
// itself, written piece by piece as the file export writes it. `write`
// holds the result it reports on and may be called from any thread.
struct ExportStream {
  std::string Name;
  std::string ContentType;  // with its charset
  std::function<Expected<void>(FunctionRef<void(std::string_view)>)> write;
};

// The address OpenWebsite opens.
inline constexpr std::string_view kWebsite = "https://kestrune.org/?utm_source=kestrune-scan&utm_medium=app";

// What the App uses of the world outside the shell; tests replace parts.
struct AppEnv {
  std::string snapBase;  // the saved-scan store; empty fails saving quietly
  // The file-table reader for fast scans; none always walks.
  tableReader readTable;
  std::function<std::vector<Drive>()> drives;
  std::function<Expected<void>(std::string_view, bool)> openInFileManager;
  std::function<Expected<void>()> relaunchElevated;
  std::function<bool()> elevated;
  // Where the folder chooser lists folders; none: the system's.
  const fs::FolderSource* folders = nullptr;
  // The scan options' progress interval (the window reports every 200 ms).
  std::chrono::nanoseconds progressEvery = std::chrono::milliseconds(200);
};

// The environment of the real program: the store under snapBase(), the NTFS
// reader, and the platform's desktop actions.
AppEnv defaultAppEnv();

class App {
 public:
  explicit App(AppEnv env = defaultAppEnv());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The folder named on the command line; Info hands it out once.
  void setStartPath(std::string path);

  void startup(Shell& shell);
  void shutdown();
  bool closing();  // shutdown() has begun: no scan starts any more

  AppInfo Info();
  Expected<void> StartScan(std::string_view folder, ScanChoice choice);
  void CancelScan();
  // Whether a scan runs, and how the last one ended: a page whose event
  // stream dropped while its scan ended asks this to learn the end it missed.
  ScanState State();

  Expected<ks::Summary> Summary();
  Expected<std::vector<NodeView>> Children(int64_t id);
  Expected<MapNode> Treemap(int64_t id, int64_t depth, bool onDisk);

  // The list views read the result's own storage: the pointer stays valid
  // while `hold` (the result) does. Null when there is no result.
  template <class T>
  struct Held {
    std::shared_ptr<const Result> hold;
    const T* list = nullptr;
  };
  Held<std::vector<FileInfo>> TopFiles();
  Held<std::vector<CatStat>> Categories();
  Held<std::vector<ExtStat>> Extensions();
  Held<AgeBands> Age();
  Held<std::vector<ks::CatAge>> CatAge();
  Held<std::vector<OwnerStat>> Owners();
  // A copy capped at kMaxDupGroups groups; none without a search result.
  std::optional<DupResult> Duplicates();
  std::vector<Suggestion> Cleanup();

  std::vector<Drive> Drives();
  Expected<std::string> PickFolder();
  Expected<void> CopyText(std::string_view text);
  Expected<void> OpenInExplorer(std::string_view path, bool select);
  void OpenWebsite();
  Expected<void> RestartAsAdmin();

  std::vector<SnapInfo> Snapshots();
  Expected<std::optional<SnapInfo>> Compare(std::string_view id);
  Expected<void> ForgetScans();

  Expected<std::string> ExportCSV(std::string_view table);
  Expected<std::string> ExportHTML();

  // Whole scans in files (report/scan_file.h), through the shell's dialogs;
  // each answers the chosen path, or "" when the user cancelled.
  // SaveScan writes the current result.
  Expected<std::string> SaveScan();
  // OpenScan makes the saved scan the current result, as a scan would
  // (not while one runs); the page then asks for its Summary.
  Expected<std::string> OpenScan();
  // CompareFile compares the current result with a saved scan of the same
  // folder, every folder's totals, as Compare does with the store's; none
  // when cancelled.
  Expected<std::optional<SnapInfo>> CompareFile();

  // The subfolders of `path` (absolute; links to folders left out), or the
  // starting place for "": the drives on Windows, "/" elsewhere.
  Expected<FolderList> Subfolders(std::string_view path);

  // The export ExportCSV (`what` "csv", with `table`) or ExportHTML ("html")
  // would save, as a stream. Fails as they do before anything is written.
  Expected<ExportStream> Export(std::string_view what, std::string_view table);

  // The ID of the saved scan of the current result; empty when none.
  std::string savedID();

  // Stores a finished result as a scan that returned it would: new folder
  // IDs, comparison off, nothing saved, no event. Tests show fixed trees
  // through it; a window opened on a saved scan shows it so, with the
  // file's path (`loadedFrom`) for the summary.
  void setResult(Result r, std::string loadedFrom = {});

 private:
  void runScan(std::stop_source stop, std::string folder, ScanChoice choice);
  void onDropped(const std::vector<std::string>& paths);
  void index(const Node* root);                   // under mu_
  NodeView view(const Node* n) const;              // under mu_
  NodeView view(const Node* n, std::string path) const;  // with its path known
  MapNode mapNode(const Node* n, std::string path, int levels, int64_t threshold, bool onDisk) const;  // under mu_
  std::shared_ptr<const Result> current();
  template <class T, class Pick>
  Held<T> withRes(Pick pick);

  AppEnv env_;
  Shell* shell_ = nullptr;  // set once by startup

  std::mutex mu_;
  std::optional<std::stop_source> cancel_;
  std::shared_ptr<const Result> res_;
  std::vector<const Node*> nodes_;
  std::unordered_map<const Node*, int64_t> ids_;
  bool scanning_ = false;
  std::string failed_;  // the last scan's error
  bool closed_ = false;
  std::string startPath_;
  std::string snapID_;
  std::string loadedFrom_;  // the saved scan the result came from
  bool showAtStart_ = false;  // Info tells the page once to show the result
  std::shared_ptr<const snapshot> prev_;
  std::thread task_;  // the last scan task, joined before the next starts
};

}  // namespace ks
