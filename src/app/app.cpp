/*
 * Runs folder scans on a background thread and answers questions about the stored result by folder
 * number. A scan goes through StartScan, which claims the single scan slot and starts runScan;
 * that stores the outcome under mu_, has index() renumber the folders and then emits an event. The
 * views turn an ID into a node through nodes_ and a node back into its ID through ids_, so both
 * have to change together with res_. A new result also drops prev_, the snapshot that view()
 * compares against. Exports and file dialogs work on a shared reference taken under the lock, so a
 * scan that ends meanwhile does not change what they write.
 */
#include "app/app.h"


#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "app/bridge.h"
#include "platform/fs.h"
#include "report/csv.h"
#include "report/html.h"
#include "report/scan_file.h"
#include "scan/exclude.h"
#include "scan/scan.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/saturate.h"
#include "util/text.h"

namespace ks {

App::App(AppEnv env) : env_(std::move(env)) {}

App::~App() { shutdown(); }

void App::setStartPath(std::string path) {
  std::lock_guard lock(mu_);
  startPath_ = std::move(path);
}

void App::startup(Shell& shell) {
  // Set before the drop callback is registered, because onDropped emits through shell_ and does
  // nothing while it is null.
  shell_ = &shell;
  shell.onDrop([this](int, int, const std::vector<std::string>& paths) { onDropped(paths); });
}

// Takes the first path of a drop and ignores the rest. No scan starts here: the path is handed to
// the page as an event.
void App::onDropped(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::string path = paths.front();
  // A dropped file scans the folder that holds it; a path that cannot be
  // examined goes on unchanged, and the scan then says what is wrong.
  if (fs::isNonFolder(path)) path = parentPath(path);
  if (shell_) shell_->emit("dropped", jsonStrings({path}));
}

// The flag, the stop request and the taking of the thread happen in one locked step; the wait
// comes after the lock is released, because runScan needs mu_ to store its outcome and joining
// under the lock would deadlock. A second call finds task_ already moved out and has nothing to
// join.
void App::shutdown() {
  std::thread task;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (cancel_) cancel_->request_stop();
    task = std::move(task_);
  }
  if (task.joinable()) {
    if (task.get_id() == std::this_thread::get_id()) {
      task.detach();  // called from the task's own event: it is ending anyway
    } else {
      task.join();
    }
  }
}

bool App::closing() {
  std::lock_guard lock(mu_);
  return closed_;
}

AppInfo App::Info() {
  AppInfo info;
  info.Version = std::string(kVersion);
  info.Elevated = env_.elevated ? env_.elevated() : false;
  info.Platform = std::string(kPlatform);
  if (shell_) info.Traits = shell_->traits();
  std::lock_guard lock(mu_);
  // Each exchange reads and clears in one step under the lock, so of two overlapping calls just
  // one gets the start path and the flag.
  info.StartPath = std::exchange(startPath_, std::string());
  info.HasResult = std::exchange(showAtStart_, false);
  return info;
}

// Returns as soon as the thread is started. How the scan ended is learned from the "done" or
// "failed" event, or from State().
Expected<void> App::StartScan(std::string_view folder, ScanChoice choice) {
  // A bad pattern is refused here, not by the scan: the page then hears at
  // once, from this call.
  for (const std::string& p : choice.Exclude)
    if (auto ok = checkExcludePattern(p); !ok)
      return fail(fmt::format("bad exclusion pattern {}: {}", quoteText(p), ok.error().msg));
  std::thread previous;
  std::stop_source stop;
  {
    // The running check and the claim of scanning_ share one lock, so when two calls overlap the
    // second is refused. From here on, a path that starts no thread has to clear scanning_ again,
    // or later scans would be refused for good.
    std::lock_guard lock(mu_);
    if (scanning_) return fail("a scan is already running");
    if (closed_) return fail("the program is closing");
    // Copies of a stop_source share one stop state, so a CancelScan that arrives before the thread
    // exists still reaches the scan through the copy passed to runScan.
    cancel_ = stop;
    scanning_ = true;
    previous = std::move(task_);
  }
  // The previous task has stored its outcome (scanning was clear) and at
  // most still emits its last event; let it finish before starting anew.
  if (previous.joinable()) {
    // True when a handler of the previous task's last event calls StartScan on that same thread; a
    // thread cannot join itself, so it is let go instead.
    if (previous.get_id() == std::this_thread::get_id()) {
      previous.detach();
    } else {
      previous.join();
    }
  }
  std::lock_guard lock(mu_);
  if (closed_) {  // shut down while the previous task was joined
    // Gives back the claim made above. That shutdown() found task_ empty, so a thread started now
    // would have nobody to wait for it.
    scanning_ = false;
    cancel_.reset();
    return fail("the program is closing");
  }
  // The folder is copied into a string because the view may point at memory that is gone once this
  // call returns, while the thread reads it later.
  task_ = std::thread([this, stop, f = std::string(folder), choice] { runScan(stop, f, choice); });
  return {};
}

// The body of the scan thread. The order is fixed: scan without the lock, save the snapshot, swap
// the state under the lock, then emit the final event with the lock released, so a handler can
// call back into the App.
void App::runScan(std::stop_source stop, std::string folder, ScanChoice choice) {
  Options opts;
  opts.Method = MethodAuto;
  opts.Workers = 0;
  opts.TopN = 500;
  opts.Owners = choice.Owners;
  opts.Duplicates = choice.Dupes;
  opts.Exclude = choice.Exclude;
  opts.DupMinSize = 0;
  opts.ProgressEvery = env_.progressEvery;
  opts.readTable = env_.readTable;
  Shell* shell = shell_;
  if (shell) {
    // Captures the shell pointer by value; the reporter needs neither mu_ nor the App's own
    // fields.
    opts.Progress = [shell](const Progress& p) { shell->emit("progress", progressJSON(p, kLiveRows)); };
  }

  auto scanned = Scan(stop.get_token(), folder, std::move(opts));
  // Stays null when the scan failed, which the code below uses to tell whether there is a result
  // to store.
  std::shared_ptr<const Result> res;
  std::string id;
  if (scanned) {
    res = std::make_shared<const Result>(std::move(*scanned));
    // Saved before the state changes and before "done", so a listing made
    // when "done" arrives already finds the file and leaves it out. A failed
    // save only means there is nothing to compare with later.
    if (choice.Remember && !res->Cancelled && !env_.snapBase.empty()) {
      if (auto saved = saveSnapshot(env_.snapBase, *res)) id = std::move(*saved);
    }
  }
  {
    // The end of the scan and its result become visible in one step: nobody can see scanning_
    // cleared while the old result is still in place.
    std::lock_guard lock(mu_);
    scanning_ = false;
    cancel_.reset();
    failed_ = scanned ? std::string() : scanned.error().msg;
    // A failed scan changes just failed_ and the running state; the previous result, its numbering
    // and its comparison stay usable. A cancelled scan that returned a result does replace it.
    if (res) {
      res_ = res;
      index(res->Root);
      snapID_ = std::move(id);
      loadedFrom_.clear();
      prev_.reset();
    }
  }
  if (shell) {
    if (!scanned) {
      shell->emit("failed", jsonStrings({scanned.error().msg}));
    } else {
      shell->emit("done", "[]");
    }
  }
}

void App::setResult(Result r, std::string loadedFrom) {
  auto res = std::make_shared<const Result>(std::move(r));
  std::lock_guard lock(mu_);
  res_ = res;
  index(res->Root);
  // A saved scan may be of a scan the store remembers too: that one is not
  // offered as an earlier scan of itself.
  snapID_ = loadedFrom.empty() ? std::string() : snapID(res->Started);
  // The parameter is moved from here, so the snapshot ID above has to be worked out first, and the
  // next line tests the member instead.
  loadedFrom_ = std::move(loadedFrom);
  showAtStart_ = !loadedFrom_.empty();
  prev_.reset();
}

ScanState App::State() {
  std::lock_guard lock(mu_);
  return {scanning_, failed_};
}

// Asks the scan to stop and returns at once; scanning_ stays set until runScan has stored the
// outcome. With no scan running, cancel_ is empty and nothing happens.
void App::CancelScan() {
  std::lock_guard lock(mu_);
  if (cancel_) cancel_->request_stop();
}

// A folder's ID is its position in nodes_, and ids_ maps the other way. With a root holding A and
// B, and A holding A1, the IDs are root 0, A 1, A1 2, B 3. The pointers belong to the result's
// tree, so this has to run whenever res_ is replaced. A null root leaves no valid ID.
void App::index(const Node* root) {
  nodes_.clear();
  ids_ = {};
  if (!root) return;
  // Depth-first pre-order over the children's stored order, without
  // recursion: children are pushed last-first so the first pops next.
  std::vector<const Node*> stack{root};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    ids_.emplace(n, static_cast<int64_t>(nodes_.size()));
    nodes_.push_back(n);
    for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) stack.push_back(*it);
  }
}

NodeView App::view(const Node* n) const { return view(n, n->Path()); }

// Callers that already know the path pass it in, which saves the walk up the tree done by Path().
NodeView App::view(const Node* n, std::string path) const {
  NodeView v;
  const auto id = ids_.find(n);
  v.ID = id == ids_.end() ? 0 : id->second;
  v.Kind = "folder";
  v.Name = n->Name;
  v.Path = std::move(path);
  v.Size = n->Size;
  v.Alloc = n->Alloc;
  v.Files = n->Files;
  v.Dirs = n->Dirs;
  v.Newest = n->Newest;
  v.Skipped = n->Skipped;
  // A folder without subfolders still opens when it holds files of its own, because Children()
  // then gives it a "files" row.
  v.HasKids = !n->Children.empty() || n->OwnFiles > 0;
  // The earlier sizes are looked up by path, not by ID, since IDs belong to one result. It reads
  // v.Path because the parameter was moved from above.
  if (prev_ && res_) {
    const prevEntry p = prevOf(*prev_, res_->RootPath, v.Path);
    v.HasPrev = p.HasPrev;
    v.PrevSize = p.PrevSize;
    v.PrevAlloc = p.PrevAlloc;
  }
  return v;
}

std::shared_ptr<const Result> App::current() {
  std::lock_guard lock(mu_);
  return res_;
}

std::string App::savedID() {
  std::lock_guard lock(mu_);
  return snapID_;
}

Expected<ks::Summary> App::Summary() {
  std::lock_guard lock(mu_);
  if (!res_) return fail("no scan yet");
  const Result& r = *res_;
  ks::Summary s;
  s.Root = view(r.Root);
  s.RootPath = r.RootPath;
  s.FileSystem = r.FileSystem;
  s.HardLinkCheck = r.HardLinkCheck;
  s.FastScan = r.FastScan;
  s.Elevated = r.Elevated;
  s.Cancelled = r.Cancelled;
  s.ElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(r.Elapsed).count();
  // The end is worked out as start plus elapsed time. The cast brings Elapsed to the system
  // clock's own tick, so the sum stays a plain system time point.
  s.Finished = snapWhen(r.Started + std::chrono::duration_cast<std::chrono::system_clock::duration>(r.Elapsed));
  s.CloudOnly = r.CloudOnly;
  s.HardLinks = r.HardLinks;
  s.Links = r.Links;
  s.ErrorCount = r.ErrorCount;
  s.Errors = &r.Errors;
  s.hold = res_;
  s.HasOwners = !r.Owners.empty();
  s.HasDupes = r.Dupes != nullptr;
  // Zero here can also mean that no search was made; HasDupes tells the two apart.
  s.DupWasted = r.Dupes ? r.Dupes->Wasted : 0;
  s.LoadedFrom = loadedFrom_;
  return s;
}

// Answers one level of the tree: up to kMaxChildRows folder rows in stored order, a "files" row
// for the folder's own files, and a "more" row summing the folders beyond the cap.
Expected<std::vector<NodeView>> App::Children(int64_t id) {
  std::lock_guard lock(mu_);
  if (id < 0 || id >= static_cast<int64_t>(nodes_.size())) return fail("unknown folder");
  const Node* dir = nodes_[static_cast<size_t>(id)];
  std::vector<NodeView> rows;
  // The two extra places are for the "files" and "more" rows.
  rows.reserve(std::min(dir->Children.size(), kMaxChildRows) + 2);
  NodeView more;
  more.ID = -1;
  more.Kind = "more";
  int64_t moreCount = 0;
  // Every row's path is the folder's path and its name: built once here
  // instead of walking up the tree for each row.
  const std::string path = dir->Path();
  for (size_t i = 0; i < dir->Children.size(); ++i) {
    const Node* c = dir->Children[i];
    if (i < kMaxChildRows) {
      rows.push_back(view(c, joinName(path, c->Name)));
      continue;
    }
    satAdd(more.Size, c->Size);
    satAdd(more.Alloc, c->Alloc);
    more.Files += c->Files;
    // Adds the folded folder itself to those beneath it: one with 4 folders below counts as 5.
    more.Dirs += c->Dirs + 1;
    ++moreCount;
  }
  if (dir->OwnFiles > 0) {
    NodeView files;
    files.ID = -1;
    files.Kind = "files";
    files.Name = "Files in this folder";
    files.Path = path;
    files.Size = dir->OwnSize;
    files.Alloc = dir->OwnAlloc;
    files.Files = dir->OwnFiles;
    // Before the first folder row that is smaller; equal rows stay first.
    auto at = std::find_if(rows.begin(), rows.end(), [&](const NodeView& r) { return r.Size < dir->OwnSize; });
    // With folder rows of 90, 40, 40 and 10 and own files of 40, the row goes in front of the 10.
    // This gives a sorted list only as long as the children are stored largest first. If no row is
    // smaller, it goes at the end.
    rows.insert(at, std::move(files));
  }
  // Added after the "files" row so that it stays last whatever its total. The count is of direct
  // subfolders: 1003 children give 1000 rows and "3 smaller folders".
  if (moreCount > 0) {
    more.Name = fmtInt(moreCount) + (moreCount == 1 ? " smaller folder" : " smaller folders");
    more.Path = path;
    rows.push_back(std::move(more));
  }
  return rows;
}

// Builds the box of one folder and, while levels remain, the boxes inside it by recursion. The
// threshold is passed down unchanged, so a box at any depth is measured against the folder shown
// at the top and not against its own parent.
MapNode App::mapNode(const Node* n, std::string path, int levels, int64_t threshold, bool onDisk) const {
  MapNode m;
  const auto id = ids_.find(n);
  m.ID = id == ids_.end() ? 0 : id->second;
  m.Kind = "folder";
  m.Name = n->Name;
  m.Path = std::move(path);
  m.Size = n->Size;
  m.Alloc = n->Alloc;
  m.Files = n->Files;
  if (levels <= 0) return m;

  MapNode other;
  other.ID = -1;
  other.Kind = "other";
  other.Path = m.Path;
  int64_t otherCount = 0;
  size_t folders = 0;
  for (const Node* c : n->Children) {
    const int64_t measure = onDisk ? c->Alloc : c->Size;
    // Folders that measure nothing are dropped entirely and are not counted among the "smaller
    // items" either.
    if (measure <= 0) continue;
    // A folder is folded when it is too small or when 60 folder boxes are already made. Folded
    // ones do not use up a place, so a larger folder after a small one still gets its box.
    if (folders >= kMapMaxKids || measure < threshold) {
      satAdd(other.Size, c->Size);
      satAdd(other.Alloc, c->Alloc);
      other.Files += c->Files;
      ++otherCount;
      continue;
    }
    m.Kids.push_back(mapNode(c, joinName(m.Path, c->Name), levels - 1, threshold, onDisk));
    ++folders;
  }
  const int64_t own = onDisk ? n->OwnAlloc : n->OwnSize;
  if (own > 0) {
    // Own files below the threshold join "other" if there is a box beside them. Without one they
    // get their own box however small, so the folder does not look empty: with a threshold of 1500
    // and 200 bytes of files, it depends on whether a subfolder got a box.
    if (own < threshold && !m.Kids.empty()) {
      satAdd(other.Size, n->OwnSize);
      satAdd(other.Alloc, n->OwnAlloc);
      other.Files += n->OwnFiles;
      ++otherCount;
    } else {
      MapNode files;
      files.ID = -1;
      files.Kind = "files";
      files.Name = "Files in this folder";
      files.Path = m.Path;
      files.Size = n->OwnSize;
      files.Alloc = n->OwnAlloc;
      files.Files = n->OwnFiles;
      m.Kids.push_back(std::move(files));
    }
  }
  // A folded folder counts as one item whatever it holds, and the own files count as one more:
  // three folders plus the files read "4 smaller items".
  if (otherCount >= 1 && (onDisk ? other.Alloc : other.Size) > 0) {
    other.Name = fmtInt(otherCount) + (otherCount == 1 ? " smaller item" : " smaller items");
    m.Kids.push_back(std::move(other));
  }
  return m;
}

Expected<MapNode> App::Treemap(int64_t id, int64_t depth, bool onDisk) {
  std::lock_guard lock(mu_);
  if (id < 0 || id >= static_cast<int64_t>(nodes_.size())) return fail("unknown folder");
  const Node* n = nodes_[static_cast<size_t>(id)];
  const int64_t measure = onDisk ? n->Alloc : n->Size;
  // The fraction is cut off: a folder of 2,500,100 bytes gives 3750. One of 500 bytes gives 0, and
  // then nothing is folded for its size.
  const auto threshold = static_cast<int64_t>(std::trunc(static_cast<double>(measure) * kMapMinShare));
  // Clamped as a 64-bit value before the cast, so a huge request cannot wrap when narrowed to int:
  // 1000 becomes 64. Zero and negative depths give the top box alone.
  const int levels = static_cast<int>(std::clamp<int64_t>(depth, -1, kMapMaxDepth));
  MapNode top = mapNode(n, n->Path(), levels, threshold, onDisk);
  top.ParentID = -1;
  if (n->Parent) {
    const auto p = ids_.find(n->Parent);
    top.ParentID = p == ids_.end() ? -1 : p->second;
  }
  return top;
}

template <class T, class Pick>
App::Held<T> App::withRes(Pick pick) {
  std::lock_guard lock(mu_);
  Held<T> h;
  if (!res_) return h;
  h.hold = res_;
  // The address is that of the result's own member, kept alive by h.hold after the lock is gone.
  // This is why the pickers below spell out a reference return type: a plain lambda would return a
  // copy, which has no address to take.
  h.list = &pick(*res_);
  return h;
}

App::Held<std::vector<FileInfo>> App::TopFiles() {
  return withRes<std::vector<FileInfo>>([](const Result& r) -> const auto& { return r.Top; });
}
App::Held<std::vector<CatStat>> App::Categories() {
  return withRes<std::vector<CatStat>>([](const Result& r) -> const auto& { return r.Categories; });
}
App::Held<std::vector<ExtStat>> App::Extensions() {
  return withRes<std::vector<ExtStat>>([](const Result& r) -> const auto& { return r.Exts; });
}
App::Held<AgeBands> App::Age() {
  return withRes<AgeBands>([](const Result& r) -> const auto& { return r.Age; });
}
App::Held<std::vector<ks::CatAge>> App::CatAge() {
  return withRes<std::vector<ks::CatAge>>([](const Result& r) -> const auto& { return r.CatAge; });
}
App::Held<std::vector<OwnerStat>> App::Owners() {
  return withRes<std::vector<OwnerStat>>([](const Result& r) -> const auto& { return r.Owners; });
}

// None means that there is no result or that duplicates were not searched for; a search that found
// nothing gives an empty group list instead.
std::optional<DupResult> App::Duplicates() {
  std::lock_guard lock(mu_);
  if (!res_ || !res_->Dupes) return std::nullopt;
  const DupResult& d = *res_->Dupes;
  DupResult out;
  out.Wasted = d.Wasted;
  out.Files = d.Files;
  out.Checked = d.Checked;
  out.Skipped = d.Skipped;
  // Just the group list is cut. The totals copied above cover the whole search, so they can exceed
  // what the listed groups add up to.
  const size_t n = std::min(d.Groups.size(), kMaxDupGroups);
  out.Groups.assign(d.Groups.begin(), d.Groups.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

std::vector<Suggestion> App::Cleanup() {
  std::lock_guard lock(mu_);
  if (!res_) return {};
  return cleanupSuggestions(*res_);
}

std::vector<Drive> App::Drives() { return env_.drives ? env_.drives() : std::vector<Drive>{}; }

Expected<std::string> App::PickFolder() {
  if (!shell_) return fail("no window");
  return shell_->pickFolder("Choose a folder to scan");
}

Expected<void> App::CopyText(std::string_view text) {
  if (!shell_) return fail("no window");
  return shell_->copyText(text);
}

Expected<void> App::OpenInExplorer(std::string_view path, bool select) {
  // Checked before env_ is used, so a path with a quote or a line break does not reach the file
  // manager call.
  if (path.find_first_of("\"\r\n") != std::string_view::npos) return fail("unusual path");
  if (!env_.openInFileManager) return fail("no file manager");
  return env_.openInFileManager(path, select);
}

void App::OpenWebsite() {
  if (shell_) shell_->openURL(kWebsite);
}

Expected<void> App::RestartAsAdmin() {
  if (!env_.relaunchElevated) return fail(std::string(kNoPermission));
  // The window closes only after the elevated start succeeded; on an error this instance goes on
  // running and the page gets the reason.
  if (auto r = env_.relaunchElevated(); !r) return r;
  if (shell_) shell_->quit();
  return {};
}

// Copies what it needs under the lock and reads the store after releasing it, so a slow disk does
// not hold up the views.
std::vector<SnapInfo> App::Snapshots() {
  std::shared_ptr<const Result> res;
  std::string own;
  {
    std::lock_guard lock(mu_);
    res = res_;
    own = snapID_;
  }
  if (!res || env_.snapBase.empty()) return {};
  return listSnapshots(env_.snapBase, res->RootPath, own);
}

Expected<std::optional<SnapInfo>> App::Compare(std::string_view id) {
  std::lock_guard lock(mu_);
  // Dropped before anything can fail: an empty ID thus switches the comparison off, and a snapshot
  // that cannot be loaded leaves no comparison instead of the previous one.
  prev_.reset();
  if (id.empty() || !res_) return std::optional<SnapInfo>();
  auto snap = std::make_shared<const snapshot>(KS_TRY(loadSnapshot(env_.snapBase, res_->RootPath, id)));
  // Has to come before the move below, which empties snap.
  SnapInfo info = snapInfo(*snap, std::string(id));
  prev_ = std::move(snap);
  return std::optional<SnapInfo>(std::move(info));
}

Expected<void> App::ForgetScans() {
  {
    std::lock_guard lock(mu_);
    // Cleared even when there is no store, so savedID() stops naming an entry for the current
    // result. A comparison in progress goes on, since prev_ is held in memory.
    snapID_.clear();
  }
  if (env_.snapBase.empty()) return {};
  return forgetScans(env_.snapBase);
}

Expected<std::string> App::ExportCSV(std::string_view table) {
  // The reference is taken before the dialog opens, so the file holds the result that was current
  // at the call, even if a scan ends while the user picks a name.
  auto res = current();
  if (!res) return fail("no scan yet");
  if (!shell_) return fail("no window");
  const std::string title = "Save " + std::string(table) + " as CSV";
  auto path = shell_->saveFile(defaultName(*res, table, "csv"), title, FileFilter{"CSV (*.csv)", "*.csv"});
  // Passes back both outcomes that write nothing: the dialog's error, and the empty path of a
  // cancelled dialog.
  if (!path || path->empty()) return path;
  KS_TRY(writeCSV(*path, *res, table));
  return path;
}

Expected<std::string> App::ExportHTML() {
  auto res = current();
  if (!res) return fail("no scan yet");
  if (!shell_) return fail("no window");
  auto path = shell_->saveFile(defaultName(*res, "report", "html"), "Save report",
                               FileFilter{"Web page (*.html)", "*.html"});
  if (!path || path->empty()) return path;
  KS_TRY(writeHTML(*path, *res));
  return path;
}

namespace {
const FileFilter kScanFilter{"Saved scans (*.ksc.gz)", "*.ksc.gz"};
}  // namespace

Expected<std::string> App::SaveScan() {
  auto res = current();
  if (!res) return fail("no scan yet");
  if (!shell_) return fail("no window");
  auto path = shell_->saveFile(defaultName(*res, "scan", "ksc.gz"), "Save scan", kScanFilter);
  if (!path || path->empty()) return path;
  KS_TRY(saveScan(*path, *res));
  return path;
}

// The file is read in full before the state is touched, so a cancelled dialog or a damaged file
// leaves the current result as it was.
Expected<std::string> App::OpenScan() {
  if (!shell_) return fail("no window");
  {
    std::lock_guard lock(mu_);
    if (scanning_) return fail("a scan is running");
  }
  auto path = shell_->openFile("Open saved scan", kScanFilter);
  if (!path || path->empty()) return path;
  Result r = KS_TRY(loadScan(*path));
  {
    std::lock_guard lock(mu_);
    // Checked again because the dialog and the load ran without the lock, long enough for a scan
    // to start.
    if (scanning_) return fail("a scan is running");
  }
  setResult(std::move(r), *path);
  {
    std::lock_guard lock(mu_);
    // setResult raised this flag because it was given a path; left set, the next Info() would
    // announce the result a second time.
    showAtStart_ = false;  // the page that asked shows it
  }
  return path;
}

// Unlike Compare, it leaves an existing comparison in place until the new one is ready, so
// cancelling or a wrong file changes nothing.
Expected<std::optional<SnapInfo>> App::CompareFile() {
  auto res = current();
  if (!res) return fail("no scan yet");
  if (!shell_) return fail("no window");
  auto path = shell_->openFile("Compare with a saved scan", kScanFilter);
  if (!path) return fail(path.error());
  if (path->empty()) return std::optional<SnapInfo>();
  const Result earlier = KS_TRY(loadScan(*path));
  if (!sameFolder(earlier.RootPath, res->RootPath))
    return fail(fmt::format("the saved scan is of {}, not of {}", earlier.RootPath, res->RootPath));
  auto snap = std::make_shared<const snapshot>(wholeSnapshot(earlier));
  SnapInfo info = snapInfo(*snap, *path);
  std::lock_guard lock(mu_);
  // Compares the pointers, not the contents: the folder was matched against res, and a result
  // stored during the dialog could be of another folder.
  if (res_ != res) return fail("the result changed meanwhile");
  prev_ = std::move(snap);
  return std::optional<SnapInfo>(std::move(info));
}

namespace {

// Why a folder could not be listed, in the chooser's words: the scan's
// "deleted during the scan?" would puzzle someone who only looked.
std::string listingErr(const Error& e) {
  switch (e.code) {
    case ENOENT:
      return "no such folder";
    case ENOTDIR:
      return "not a folder";
    default:
      return fs::friendlyErr(e);
  }
}

}  // namespace

Expected<FolderList> App::Subfolders(std::string_view path) {
  FolderList list;
  if (path.empty()) {
    if constexpr (kNativeStyle == PathStyle::Windows) {
      // No folder holds the drives: the list of them is its own place.
      for (Drive& d : Drives()) list.Folders.push_back(std::move(d.Path));
      // Path and Parent stay empty, which marks the list of drives.
      return list;
    }
    path = "/";
  }
  // The page sends what was typed or listed; nothing that could not be a
  // folder's name reaches the listing.
  const bool control = std::ranges::any_of(path, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  if (control) return fail("unusual path");
  if (!isAbsolutePath(path)) return fail(fmt::format("not a full path: {}", quoteText(path)));
  list.Path = cleanPath(path);
  // Where parentPath gives the path back unchanged, there is nothing above it and Parent stays
  // empty.
  if (std::string up = parentPath(list.Path); up != list.Path) list.Parent = std::move(up);

  // Links to folders are left out: a scan of the folder does not follow
  // them either, and their targets are reached by their own paths.
  std::vector<std::string> names;
  const fs::FolderSource& from = env_.folders ? *env_.folders : fs::systemFolders();
  auto buf = std::make_unique<fs::DirBuf>();
  auto listed = fs::listDir(
      list.Path, *buf,
      [&](const fs::Entry& e) {
        if (e.kind == fs::Kind::Dir) names.emplace_back(e.name);
      },
      /*follow=*/true, from);
  if (!listed) return fail(fmt::format("cannot read {}: {}", list.Path, listingErr(listed.error())), listed.error().code);

  // Case-insensitive, the same in every locale; names equal but for case
  // (Linux allows them) keep a fixed order by their bytes.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // Using n twice is sound in either order of evaluation: std::move is just a cast, and the string
  // is moved when the pair is built, after the lowered copy exists.
  for (std::string& n : names) keyed.emplace_back(lowerUtf8(n), std::move(n));
  const size_t keep = std::min(keyed.size(), kMaxSubfolders);
  // Pairs compare by the lowered name and then by the original: "docs", "art", "Docs" come out as
  // art, Docs, docs. Only the names that are kept get sorted, while the whole list is still
  // searched for them.
  std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(keep), keyed.end());
  list.More = keyed.size() > keep;
  list.Folders.reserve(keep);
  for (size_t i = 0; i < keep; ++i) list.Folders.push_back(std::move(keyed[i].second));
  return list;
}

Expected<ExportStream> App::Export(std::string_view what, std::string_view table) {
  auto res = current();
  if (!res) return fail("no scan yet");
  ExportStream out;
  if (what == "html") {
    out.Name = defaultName(*res, "report", "html");
    out.ContentType = "text/html; charset=utf-8";
    // The captured reference keeps the result alive until the stream is dropped, even if a new
    // scan replaces it. The report is built when write runs, so its time is that of the download
    // and not of this call.
    out.write = [res](FunctionRef<void(std::string_view)> to) {
      return renderHTML(buildReportData(*res, std::chrono::system_clock::now()), to);
    };
    return out;
  }
  if (what != "csv") return fail(fmt::format("unknown export {}", quoteText(what)));
  // Checked now, so a bad table is an error of this call and not a download that breaks off.
  KS_TRY(checkCSV(*res, table));
  out.Name = defaultName(*res, table, "csv");
  out.ContentType = "text/csv; charset=utf-8";
  // The table name is copied into the closure because the view may not outlive this call.
  out.write = [res, t = std::string(table)](FunctionRef<void(std::string_view)> to) { return renderCSV(*res, t, to); };
  return out;
}

}  // namespace ks
