#include "cli/cli.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "cli/flags.h"
#include "cli/status.h"
#include "ntfs/scan_mft.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "report/csv.h"
#include "report/html.h"
#include "report/json.h"
#include "report/scan_file.h"
#include "scan/dupes.h"
#include "scan/exclude.h"
#include "scan/scan.h"
#include "util/format.h"
#include "util/text.h"

namespace ks {
namespace {

// The last scan's result, kept for the process's end (see runCLI): a
// pointer that stays reachable, so leak checkers do not report it
// (volatile, or the compiler drops a store that nothing reads).
Result* volatile keptUntilExit = nullptr;

// What the texts show of the system: the examples, who may read every
// folder, and how to run the program from a terminal.
#ifdef _WIN32
constexpr std::string_view kExampleFolder = R"(C:\Users)";
constexpr std::string_view kExampleRoot = R"(C:\)";
constexpr std::string_view kAdmin = "administrator";
constexpr std::string_view kLeaveOut =
    "  -exclude PATTERN\n"
    "                 leave out folders and files that match (may be repeated):\n"
    "                 a name at any depth (node_modules, *.iso), a path below the\n"
    "                 folder (build\\cache) or a whole path (C:\\Temp); * stops at\n"
    "                 a \\, ** stands for any number of folders; case is ignored\n"
    "  -cross         accepted for scripts written for Linux; changes nothing here\n"
    "                 (a drive mounted in a folder is shown as a link)\n";
constexpr std::string_view kClosing =
    "The app is a Windows program, so run it with \"start /wait\" in a Command\n"
    "Prompt, or \"Start-Process -Wait -NoNewWindow\" in PowerShell, to wait for it\n"
    "and see its output. Exit code 0 = done, 1 = failed, 2 = bad options.\n";
#else
constexpr std::string_view kExampleFolder = "/home";
constexpr std::string_view kExampleRoot = "/";
constexpr std::string_view kAdmin = "root";
constexpr std::string_view kLeaveOut =
    "  -exclude PATTERN\n"
    "                 leave out folders and files that match (may be repeated):\n"
    "                 a name at any depth (node_modules, *.iso), a path below the\n"
    "                 folder (build/cache) or a whole path (/var/cache); * stops at\n"
    "                 a /, ** stands for any number of folders\n"
    "  -cross         also enter other file systems mounted below the folder, but\n"
    "                 not pseudo ones (proc, sysfs, ...) or network shares\n";
constexpr std::string_view kClosing =
    "With -scan the app opens no window: it writes to the terminal that\n"
    "started it and waits until the scan is done. Ctrl+C stops the scan early\n"
    "(the reports are then written from what was counted); while the reports\n"
    "are written, it stops at once and leaves those not yet saved as they were.\n"
    "Exit code 0 = done, 1 = failed, 2 = bad options.\n";
#endif

}  // namespace

std::optional<std::string> windowLoad(const std::vector<std::string>& args) {
  std::string load;
  FlagSet set;
  set.text({"load"}, &load);
  auto rest = set.parse(args);
  if (!rest || !rest->empty() || load.empty()) return std::nullopt;
  return load;
}

bool isCLI(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a.starts_with("-") || a == "/?") return true;
  return false;
}

std::string usageText() {
  const auto line = [](std::string_view command, std::string_view what) {
    return fmt::format("  {:<38}{}\n", command, what);
  };
  return fmt::format(
      "\n"
      "Kestrune Scan {}: free, read-only disk space analyzer.\n"
      "\n"
      "Usage:\n"
      "{}{}{}{}{}"
      "\n"
      "Options (with -scan):\n"
      "  -html FILE     save the HTML report\n"
      "  -csv FILE      save all folders as CSV\n"
      "  -files FILE    save the largest files as CSV\n"
      "  -types FILE    save file categories as CSV\n"
      "  -json FILE     save a summary as JSON\n"
      "  -owners        include space by owner (slower: lists every folder, so not\n"
      "                 with -method mft)\n"
      "  -dupes         find duplicate files of 1 MB or more (reads those files;\n"
      "                 reading may change the access times of files you do not\n"
      "                 own, unless run as root)\n"
      "  -top N         largest files to keep (default 100)\n"
      "  -method M      how to measure: auto, walk (list every folder) or mft (read\n"
      "                 an NTFS drive's file table; fails if it cannot) (default auto)\n"
      "{}"
      "  -q             no output except errors\n"
      "  -version       print the version and stop\n"
      "  -save FILE     save the whole scan, to open later with -load\n"
      "\n"
      "Options (with -load FILE, which reads a saved scan instead of scanning):\n"
      "  -html, -csv, -files, -types, -json, -save and -q as with -scan;\n"
      "  -load FILE alone opens the app on the saved scan\n"
      "\n"
      "Options (with -serve):\n"
      "  PORT           the port to listen on (default: a free one); the app\n"
      "                 answers on this machine only, with a secret address\n"
      "  -no-browser    only print the address, do not open a browser\n"
      "  FOLDER         a folder to scan as soon as the page opens\n"
      "\n"
      "{}",
      kVersion, line(kProgramName, "open the app"),
      line(fmt::format("{} {}", kProgramName, kExampleFolder), "open the app and scan a folder"),
      line(fmt::format("{} -scan {} [options]", kProgramName, kExampleRoot), "scan without a window, for scripts"),
      line(fmt::format("{} -serve [PORT]", kProgramName), "show the app in a browser"),
      line(fmt::format("{} -load FILE [options]", kProgramName), "report on (or open) a saved scan"),
      kLeaveOut, kClosing);
}

void cliSummary(std::ostream& out, const Result& r) {
  const Node& root = *r.Root;
  out << fmt::format("{}, {} files, {} folders ({} on disk) in {:.1f}s\n", fmtSize(root.Size),
                     fmtInt(root.Files), fmtInt(root.Dirs), fmtSize(root.Alloc),
                     std::chrono::duration<double>(r.Elapsed).count());
  if (r.FastScan) out << "fast scan: read from the drive's file table\n";
  if (r.ErrorCount > 0)
    out << fmt::format("{} folders could not be read (run as {} to include them)\n", fmtInt(r.ErrorCount), kAdmin);
  // Names are shown with their control characters escaped: a name must not
  // drive the terminal or fake a line of the summary.
  out << "\nLargest folders\n";
  for (size_t i = 0; i < root.Children.size() && i < 10; ++i) {
    const Node* c = root.Children[i];
    out << fmt::format("  {:>10} {:5.1f}%  {}\n", fmtSize(c->Size), pctOf(c->Size, root.Size), terminalText(c->Name));
  }
  out << "\nLargest files\n";
  for (size_t i = 0; i < r.Top.size() && i < 10; ++i)
    out << fmt::format("  {:>10}  {}\n", fmtSize(r.Top[i].Size), terminalText(r.Top[i].Path));
  if (r.Dupes)
    out << fmt::format("\nDuplicates: {} wasted in {} groups\n", fmtSize(r.Dupes->Wasted),
                       fmtInt(static_cast<int64_t>(r.Dupes->Groups.size())));
  out << "\n";
}

int runCLI(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // A reader that goes away (`| head`) only loses the summary; the reports
  // are still written and the exit code still tells how it went.
  ignoreBrokenPipe();

  std::string scan, html, csv, files, types, json, method = "auto";
  bool owners = false, dupes = false, quiet = false, help = false, version = false;
  int64_t top = 100;
  // What the scan leaves out, and whether it enters other file systems.
  std::vector<std::string> exclude;
  bool cross = false;
  std::string save, load;  // whole scans: -save FILE, -load FILE

  FlagSet set;
  set.text({"scan"}, &scan);
  set.text({"html"}, &html);
  set.text({"csv"}, &csv);
  set.text({"files"}, &files);
  set.text({"types"}, &types);
  set.text({"json"}, &json);
  set.flag({"owners"}, &owners);
  set.flag({"dupes"}, &dupes);
  set.integer({"top"}, &top);
  set.text({"method"}, &method);
  set.flag({"q"}, &quiet);
  set.flag({"help", "h", "?"}, &help);
  set.flag({"version"}, &version);
  set.list({"exclude"}, &exclude);
  set.flag({"cross"}, &cross);
  set.text({"save"}, &save);
  set.text({"load"}, &load);

  std::vector<std::string> rest;
  if (args.size() == 1 && args[0] == "/?") {
    help = true;
  } else {
    auto parsed = set.parse(args);
    if (!parsed) {
      // The message may quote an option as typed: escaped for the terminal.
      err << "\n" << terminalText(parsed.error().msg) << "\n" << usageText();
      return 2;
    }
    rest = std::move(*parsed);
    if (method != "auto" && method != "walk" && method != "mft") {
      err << "\ninvalid value " << quoteText(method) << " for flag -method: use auto, walk or mft\n"
          << usageText();
      return 2;
    }
    // Owners are read while listing the folders; the file table has none.
    if (owners && method == "mft" && !help && !version) {
      err << "\n-owners cannot be used with -method mft: owners are only counted by listing every folder\n"
          << usageText();
      return 2;
    }
    for (const std::string& p : exclude) {
      if (auto ok = checkExcludePattern(p); !ok) {
        err << "\ninvalid value " << terminalText(quoteText(p)) << " for flag -exclude: " << ok.error().msg << "\n"
            << usageText();
        return 2;
      }
    }
#ifndef _WIN32
    // The file table holds one volume's folders.
    if (cross && method == "mft" && !help && !version) {
      err << "\n-cross cannot be used with -method mft: the file table holds only its own drive's folders\n"
          << usageText();
      return 2;
    }
#endif
  }
  if (help) {
    out << usageText();
    return 0;
  }
  if (version) {
    out << fmt::format("Kestrune Scan {}\n", kVersion);
    return 0;
  }
  // One folder per run. With -scan, whatever follows the options is a
  // second folder; without, so is a second word that is not an option (a
  // folder followed by options is the misplaced options' case below).
  const std::string* first = nullptr;
  const std::string* second = nullptr;
  if (!scan.empty() && !rest.empty()) {
    first = &scan;
    second = &rest[0];
  } else if (scan.empty() && rest.size() >= 2 && !rest[1].starts_with("-")) {
    first = &rest[0];
    second = &rest[1];
  }
  if (second) {
    err << fmt::format("\none folder at a time: {} and {} were given\n", quoteText(*first), quoteText(*second));
    return 2;
  }
  // A saved scan is read instead of scanning: no folder, nothing that
  // chooses how to scan.
  if (!load.empty()) {
    if (!scan.empty() || !rest.empty()) {
      err << fmt::format("\n-load reads a saved scan instead of scanning: not with a folder ({})\n",
                         quoteText(scan.empty() ? rest[0] : scan));
      return 2;
    }
    const char* how = owners ? "-owners" : dupes ? "-dupes" : top != 100 ? "-top" : method != "auto" ? "-method"
                      : !exclude.empty() ? "-exclude" : cross ? "-cross" : nullptr;
    if (how) {
      err << fmt::format("\n{} chooses how to scan: not with -load, which reads a saved scan\n", how);
      return 2;
    }
  }
  if (scan.empty() && rest.size() == 1) scan = rest[0];
  if (scan.empty() && load.empty()) {
    err << fmt::format("\nNo folder given. Example: {} -scan {} -html report.html\n", kProgramName, kExampleRoot);
    return 2;
  }

  std::stop_source stop;
  // SIGTERM and SIGHUP end the program at once: the status line goes first.
  InterruptGuard interrupts(stop, [] { clearTerminalStatus(); });
  Expected<Result> result = fail("");
  // The process ends right after this returns: the tree is left for the
  // system to take back with the rest of the memory, at once, instead of
  // being freed folder by folder (some milliseconds for 100,000 folders).
  struct leftForExit {
    Expected<Result>& r;
    ~leftForExit() {
      if (r) keptUntilExit = new Result(std::move(*r));
    }
  } left{result};
  // The live status on a terminal, four times a second; Ctrl+C clears it
  // at once, and it is gone before the summary or an error is written.
  TerminalStatus status(err, fs::errorTerminalColumns);
  std::stop_callback clearOnStop(stop.get_token(), [&status] { status.end(); });
  if (!load.empty()) {
    result = loadScan(load);
    if (result && !quiet)
      out << fmt::format("\nKestrune Scan {}: loaded {}, scanned {}\n", kVersion, terminalText(load),
                         reportDate(result->Started))
          << std::flush;
  } else {
    if (!quiet)
      out << fmt::format("\nKestrune Scan {}: scanning {} ...\n", kVersion, terminalText(scan)) << std::flush;
    Options opts;
    opts.Method = method == "walk" ? MethodWalk : method == "mft" ? MethodMFT : MethodAuto;
    opts.TopN = top > 0 ? static_cast<int>(std::min<int64_t>(top, 1'000'000'000)) : 1;
    opts.Owners = owners;
    opts.readTable = scanMFT;
    opts.Duplicates = dupes;
    opts.Exclude = std::move(exclude);
    opts.Cross = cross;
    opts.EndsWithProcess = true;  // as the result is (leftForExit)
    if (!quiet && fs::errorTerminalColumns()) {
      opts.Progress = [&status](const Progress& p) { status.show(p); };
      opts.ProgressEvery = std::chrono::milliseconds(250);
    }
    result = Scan(stop.get_token(), scan, std::move(opts));
  }
  status.end();
  if (!result) {
    err << "error: " << terminalText(result.error().msg) << "\n";
    return 1;
  }
  if (!quiet) cliSummary(out, *result);

  // The reports, in this fixed order; a failure is reported and the others
  // are still written.
  bool failed = false;
  const Result& res = *result;
  struct report {
    const std::string& path;
    std::function<Expected<void>(const std::string&)> write;
  } reports[] = {
      {html, [&](const std::string& p) { return writeHTML(p, res); }},
      {csv, [&](const std::string& p) { return writeCSV(p, res, "folders"); }},
      {files, [&](const std::string& p) { return writeCSV(p, res, "files"); }},
      {types, [&](const std::string& p) { return writeCSV(p, res, "categories"); }},
      {json, [&](const std::string& p) { return writeJSON(p, res); }},
      {save, [&](const std::string& p) { return saveScan(p, res); }},
  };
  if (std::ranges::any_of(reports, [](const report& r) { return !r.path.empty(); })) {
    // From here an interrupt ends the run at once (nothing else would stop
    // a report being written, to a pipe say); what was printed goes first.
    // An interrupt that came after the scan had ended is obeyed the same way.
    static constexpr const char* kStopped = "stopped early: the remaining reports were not saved\n";
    out << std::flush;
    if (interrupts.endOnInterrupt(kStopped) && !result->Cancelled) {
      err << kStopped;
      return 1;
    }
  }
  for (const auto& rep : reports) {
    if (rep.path.empty()) continue;
    if (auto done = rep.write(rep.path); !done) {
      err << fmt::format("could not save {}: {}\n", terminalText(rep.path), terminalText(done.error().msg));
      failed = true;
    } else if (!quiet) {
      out << fmt::format("saved {}\n", terminalText(rep.path)) << std::flush;
    }
  }
  if (result->Cancelled) {
    if (!load.empty()) {  // told, but this run did what it was asked
      if (!quiet) out << "the saved scan was stopped early: its totals are incomplete\n";
      return failed ? 1 : 0;
    }
    err << "stopped early: totals are incomplete\n";
    return 1;
  }
  return failed ? 1 : 0;
}

}  // namespace ks
