// Reports of a real scan read back by an independent reader: Python's csv and
// json modules parse every CSV table and the JSON summary of a tree whose
// names hold commas, quotes, formula starts, markup characters, line breaks,
// non-ASCII text and bytes that are not UTF-8, and the values they see must
// be the scan's values. Also: failed saves leave the old file as it was.
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "fixture.h"
#include "report/csv.h"
#include "report/json.h"
#include "scan/dupes.h"
#include "scan/scan.h"
#include "util/format.h"

namespace ks {
namespace {

using kstest::TempTree;
namespace stdfs = std::filesystem;

// Prints what Python reads, one value per line, every text as the hex of its
// bytes; a file that is not valid UTF-8 throughout stops the reader:
//   csv FILE...  -> "file" per file, then one line per record: "=HEX" per field
//   json FILE    -> "PATH {}", "PATH []", "PATH null", "PATH b:true",
//                   "PATH n:123", "PATH s:HEX" in document order, then
//                   "scanned-us N": Scanned as microseconds since 1970
constexpr const char* kReader = R"PY(
import csv, datetime, json, sys
out = sys.stdout.buffer
def hx(s): return s.encode('utf-8', 'surrogateescape').hex()
def line(s): out.write(s.encode('ascii') + b'\n')
if sys.argv[1] == 'csv':
    for name in sys.argv[2:]:
        line('file')
        with open(name, encoding='utf-8-sig', errors='strict', newline='') as f:
            for row in csv.reader(f, strict=True):
                line(' '.join('=' + hx(x) for x in row))
else:
    with open(sys.argv[2], encoding='utf-8') as f:
        doc = json.load(f)
    def walk(p, v):
        if isinstance(v, dict):
            line(p + ' {}')
            for k, x in v.items(): walk(p + '/' + k, x)
        elif isinstance(v, list):
            line(p + ' []')
            for i, x in enumerate(v): walk(p + '/' + str(i), x)
        elif v is None: line(p + ' null')
        elif isinstance(v, bool): line(p + ' b:' + ('true' if v else 'false'))
        elif isinstance(v, int): line(p + ' n:' + str(v))
        elif isinstance(v, str): line(p + ' s:' + hx(v))
        else: line(p + ' other')
    walk('$', doc)
    d = datetime.datetime.fromisoformat(doc['Scanned']) - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    line('scanned-us ' + str((d.days * 86400 + d.seconds) * 10**6 + d.microseconds))
)PY";

std::string hex(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the reader; fails the test when Python does.
std::string runReader(const std::string& script, const std::string& args) {
  std::string cmd = "python3 " + script + " " + args + " 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (!p) return {};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// The names of the tree: one folder per name, each holding one file named
// after it too, so the names show up in every table that lists paths.
const std::vector<std::string>& oddNames() {
  static const std::vector<std::string> names = {
      "a,b",
      "say \"hi\"",
      "=SUM(A1)",
      "+plus",
      "-minus",
      "@at",
      "<tag>&amp;",
      "line\nbreak",
      "cr\rmid",
      "\ttab",
      " lead space",
      "\xC3\xBCn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC",  // "ünïcödé ✓ 日本"
      "bad\xFF\xFEname",
      "sep\xE2\x80\xA8line",
  };
  return names;
}

// Invalid UTF-8 as a reader of any report must see it: this tree's only bad
// bytes are 0xFF and 0xFE, which never occur in UTF-8, each becoming U+FFFD.
std::string asReportText(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\xFF' || c == '\xFE') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

class ReportRead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kstest::kSep == '\\')
      GTEST_SKIP() << "the names hold characters Windows does not allow in names (quotes, <, >, line breaks)";
    int i = 0;
    for (const std::string& n : oddNames()) {
      tree_.file(n + "/" + n + ".dat", 1000 + 100 * i++);
      tree_.file(n + "/inner/" + n, 10);
    }
    tree_.file("dup one/same.bin", 4096, 'q');
    tree_.file("=dup two/same.bin", 4096, 'q');
    tree_.file("top.=x", 7);
    Options o;
    o.Owners = true;
    o.Duplicates = true;
    o.DupMinSize = 4096;
    auto r = Scan(std::stop_token{}, tree_.root(), o);
    ASSERT_TRUE(r.has_value()) << r.error().msg;
    r_ = std::move(*r);
    ASSERT_GT(r_.Root->Dirs, 20);
    if (!r_.Dupes) {
      // Until the duplicate finder fills it, give the table a group of the
      // two identical files so that its odd path is read back too.
      auto d = std::make_shared<DupResult>();
      d->Groups = {{4096, {tree_.path("=dup two/same.bin"), tree_.path("dup one/same.bin")}}};
      d->Wasted = 4096;
      d->Files = 2;
      d->Checked = 2;
      r_.Dupes = d;
    }
    // A folder that could not be read, as the result would hold it.
    r_.Errors.push_back({tree_.path("bad\xFF\xFEname/gone"), "access denied"});
    r_.ErrorCount = 1;
    ASSERT_FALSE(r_.Owners.empty());
    ASSERT_FALSE(r_.Top.empty());
  }

  TempTree tree_;  // what is scanned
  TempTree out_;   // where the reports and the reader go
  Result r_;
};

using Rows = std::vector<std::vector<std::string>>;

// The rows each table must hold, built from the result directly.
Rows expectedRows(const Result& r, std::string_view table) {
  Rows rows;
  auto num = [](int64_t n) { return csvSafe(std::to_string(n)); };
  if (table == "folders") {
    rows.push_back({"Path", "Size (bytes)", "Size on disk (bytes)", "Files", "Folders", "Newest file", "Note"});
    std::function<void(const Node*)> visit = [&](const Node* n) {  // the test tree is shallow
      rows.push_back({csvSafe(n->Path()), num(n->Size), num(n->Alloc), num(n->Files), num(n->Dirs),
                      isoDate(n->Newest), csvSafe(n->Skipped)});
      for (const Node* c : n->Children) visit(c);
    };
    visit(r.Root);
  } else if (table == "files") {
    rows.push_back({"Path", "Size (bytes)", "Size on disk (bytes)", "Modified"});
    for (const auto& f : r.Top) rows.push_back({csvSafe(f.Path), num(f.Size), num(f.Alloc), isoDate(f.Modified)});
  } else if (table == "types") {
    rows.push_back(
        {"Extension", "Category", "Files", "Size (bytes)", "Size on disk (bytes)", "Largest file (bytes)"});
    for (const auto& e : r.Exts)
      rows.push_back({csvSafe(e.Ext), csvSafe(e.Category), num(e.Files), num(e.Size), num(e.Alloc), num(e.Largest)});
  } else if (table == "categories") {
    rows.push_back(
        {"Category", "Files", "Size (bytes)", "Size on disk (bytes)", "Average (bytes)", "Largest file (bytes)"});
    for (const auto& c : r.Categories)
      rows.push_back({csvSafe(c.Category), num(c.Files), num(c.Size), num(c.Alloc),
                      num(c.Files ? c.Size / c.Files : 0), num(c.Largest)});
  } else if (table == "owners") {
    rows.push_back({"Owner", "SID", "Files", "Size (bytes)", "Size on disk (bytes)"});
    for (const auto& o : r.Owners)
      rows.push_back({csvSafe(o.Owner), csvSafe(o.SID), num(o.Files), num(o.Size), num(o.Alloc)});
  } else if (table == "age") {
    rows.push_back({"Last modified", "Files", "Size (bytes)", "Size on disk (bytes)"});
    for (const auto& a : r.Age) rows.push_back({csvSafe(a.Label), num(a.Files), num(a.Size), num(a.Alloc)});
  } else if (table == "duplicates") {
    rows.push_back({"Group", "File", "Size (bytes)", "Copies in group"});
    int64_t g = 0;
    for (const auto& grp : r.Dupes->Groups) {
      ++g;
      for (const auto& f : grp.Files)
        rows.push_back({num(g), csvSafe(f), num(grp.Size), num(static_cast<int64_t>(grp.Files.size()))});
    }
  }
  return rows;
}

// Splits the reader's CSV output into files of rows of decoded fields.
std::vector<Rows> parseCSVOutput(const std::string& text) {
  auto unhex = [](std::string_view h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
      out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
  };
  std::vector<Rows> files;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "file") {
      files.emplace_back();
      continue;
    }
    if (files.empty()) {
      ADD_FAILURE() << "unexpected reader output: " << line;
      continue;
    }
    std::vector<std::string> row;
    std::istringstream fields(line);
    std::string f;
    while (fields >> f) row.push_back(f.size() > 1 ? unhex(std::string_view(f).substr(1)) : std::string());
    files.back().push_back(std::move(row));
  }
  return files;
}

TEST_F(ReportRead, EveryCSVTableReadsBack) {
  std::string script = out_.path("reader.py");
  std::ofstream(script) << kReader;
  std::string args = "csv";
  for (auto table : kCSVTables) {
    std::string file = out_.path(std::string(table) + ".csv");
    auto ok = writeCSV(file, r_, table);
    ASSERT_TRUE(ok.has_value()) << table << ": " << ok.error().msg;
    std::string raw = slurp(file);
    EXPECT_EQ(raw.rfind("\xEF\xBB\xBF", 0), 0u) << table;
    EXPECT_EQ(raw.back(), '\n') << table;
    EXPECT_EQ(raw.find("\r\n"), std::string::npos) << table;  // no CRLF line ends (no name has "\r\n")
    args += " " + file;
  }
  auto files = parseCSVOutput(runReader(script, args));
  ASSERT_EQ(files.size(), kCSVTables.size());
  for (size_t i = 0; i < kCSVTables.size(); ++i) {
    Rows want = expectedRows(r_, kCSVTables[i]);
    for (auto& row : want)
      for (auto& field : row) field = asReportText(field);
    ASSERT_EQ(files[i].size(), want.size()) << kCSVTables[i];
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(files[i][k], want[k]) << kCSVTables[i] << " row " << k;
  }

  // The odd names really are in there, guarded where they lead a field.
  const Rows& folders = files[0];
  auto hasPath = [&](const std::string& p) {
    return std::any_of(folders.begin(), folders.end(), [&](const auto& row) { return row[0] == asReportText(p); });
  };
  for (const std::string& n : oddNames()) EXPECT_TRUE(hasPath(tree_.path(n + "/inner"))) << n;
  const Rows& types = files[2];
  EXPECT_TRUE(std::any_of(types.begin(), types.end(), [](const auto& row) { return row[0] == ".=x"; }));
}

TEST_F(ReportRead, JSONReadsBack) {
  std::string script = out_.path("reader.py");
  std::ofstream(script) << kReader;
  std::string file = out_.path("summary.json");
  auto ok = writeJSON(file, r_);
  ASSERT_TRUE(ok.has_value()) << ok.error().msg;
  std::string raw = slurp(file);
  EXPECT_EQ(raw.back(), '}');
  EXPECT_EQ(raw.find("&"), std::string::npos);  // written as \u0026
  EXPECT_EQ(raw.find("<"), std::string::npos);
  EXPECT_EQ(raw.find("\xE2\x80\xA8"), std::string::npos);

  std::string got = runReader(script, "json " + file);

  // The same walk over the result itself.
  std::string want;
  auto put = [&](const std::string& p, const std::string& v) { want += p + " " + v + "\n"; };
  auto str = [&](const std::string& p, std::string_view s) { put(p, "s:" + hex(asReportText(s))); };
  auto num = [&](const std::string& p, int64_t n) { put(p, "n:" + std::to_string(n)); };
  auto list = [&](const std::string& p, const auto& items, auto&& each) {
    if (std::empty(items)) return put(p, "null");
    put(p, "[]");
    size_t i = 0;
    for (const auto& item : items) {
      std::string q = p + "/" + std::to_string(i++);
      put(q, "{}");
      each(q, item);
    }
  };
  put("$", "{}");
  str("$/Tool", "Kestrune Scan");
  str("$/Version", "1.0.0");
  str("$/RootPath", r_.RootPath);
  str("$/Scanned", rfc3339(r_.Started));
  num("$/Size", r_.Root->Size);
  num("$/Alloc", r_.Root->Alloc);
  num("$/Files", r_.Root->Files);
  num("$/Folders", r_.Root->Dirs);
  str("$/Elapsed", fmtElapsed(r_.Elapsed));
  str("$/FileSystem", r_.FileSystem);
  put("$/FastScan", r_.FastScan ? "b:true" : "b:false");
  list("$/TopFolders", r_.Root->Children, [&](const std::string& q, const Node* n) {
    str(q + "/Name", n->Name);
    num(q + "/Size", n->Size);
    num(q + "/Alloc", n->Alloc);
    num(q + "/Files", n->Files);
  });
  list("$/Top", r_.Top, [&](const std::string& q, const FileInfo& f) {
    str(q + "/Path", f.Path);
    num(q + "/Size", f.Size);
    num(q + "/Alloc", f.Alloc);
    num(q + "/Modified", f.Modified);
  });
  list("$/Categories", r_.Categories, [&](const std::string& q, const CatStat& c) {
    str(q + "/Category", c.Category);
    num(q + "/Files", c.Files);
    num(q + "/Size", c.Size);
    num(q + "/Alloc", c.Alloc);
    num(q + "/Largest", c.Largest);
  });
  list("$/Age", r_.Age, [&](const std::string& q, const AgeBucket& a) {
    str(q + "/Label", a.Label);
    num(q + "/Files", a.Files);
    num(q + "/Size", a.Size);
    num(q + "/Alloc", a.Alloc);
  });
  list("$/Owners", r_.Owners, [&](const std::string& q, const OwnerStat& o) {
    str(q + "/Owner", o.Owner);
    str(q + "/SID", o.SID);
    num(q + "/Files", o.Files);
    num(q + "/Size", o.Size);
    num(q + "/Alloc", o.Alloc);
  });
  put("$/Dupes", "{}");
  list("$/Dupes/Groups", r_.Dupes->Groups, [&](const std::string& q, const DupGroup& g) {
    num(q + "/Size", g.Size);
    put(q + "/Files", "[]");
    for (size_t i = 0; i < g.Files.size(); ++i) str(q + "/Files/" + std::to_string(i), g.Files[i]);
  });
  num("$/Dupes/Wasted", r_.Dupes->Wasted);
  num("$/Dupes/Files", r_.Dupes->Files);
  num("$/Dupes/Checked", r_.Dupes->Checked);
  num("$/Dupes/Skipped", r_.Dupes->Skipped);
  put("$/CloudOnly", "{}");
  num("$/CloudOnly/Files", r_.CloudOnly.Files);
  num("$/CloudOnly/Size", r_.CloudOnly.Size);
  put("$/HardLinks", "{}");
  num("$/HardLinks/Files", r_.HardLinks.Files);
  num("$/HardLinks/Size", r_.HardLinks.Size);
  num("$/ErrorCount", r_.ErrorCount);
  list("$/Errors", r_.Errors, [&](const std::string& q, const ScanError& e) {
    str(q + "/Path", e.Path);
    str(q + "/Err", e.Err);
  });
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(r_.Started.time_since_epoch()).count();
  want += "scanned-us " + std::to_string(us) + "\n";

  // Compare line by line for a readable failure.
  std::istringstream g(got), w(want);
  std::string gl, wl;
  int n = 0;
  while (std::getline(w, wl)) {
    ASSERT_TRUE(std::getline(g, gl)) << "reader stopped before: " << wl;
    ASSERT_EQ(gl, wl) << "line " << n;
    ++n;
  }
  EXPECT_FALSE(std::getline(g, gl)) << "reader has more: " << gl;
}

// Failed saves: nothing half-written is left, an older file stays whole.
TEST_F(ReportRead, FailedSavesLeaveNothingBehindOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX modes, users and limits";
#else
  struct {
    std::string path;
    std::string msg;
  } cases[] = {
      {out_.path("missing/r.csv"), "open " + out_.path("missing/r.csv") + ": no such file or directory"},
      {out_.path("folder"), "open " + out_.path("folder") + ": is a directory"},
  };
  out_.dir("folder");
  for (const auto& c : cases) {
    auto csv = writeCSV(c.path, r_, "folders");
    ASSERT_FALSE(csv.has_value());
    EXPECT_EQ(csv.error().msg, c.msg);
    auto json = writeJSON(c.path, r_);
    ASSERT_FALSE(json.has_value());
    EXPECT_EQ(json.error().msg, c.msg);
  }
  EXPECT_TRUE(stdfs::is_empty(out_.path("folder")));

  if (::geteuid() != 0) {
    out_.file("ro.csv", 3, 'o');
    ::chmod(out_.path("ro.csv").c_str(), 0444);
    auto ro = writeCSV(out_.path("ro.csv"), r_, "folders");
    ASSERT_FALSE(ro.has_value());
    EXPECT_EQ(ro.error().msg, "open " + out_.path("ro.csv") + ": permission denied");
    EXPECT_EQ(slurp(out_.path("ro.csv")), "ooo");
    stdfs::remove(out_.path("ro.csv"));
  }

  // A write that fails part-way (the file size limit is hit after 1 KiB):
  // the old report stays as it was and no temporary file remains. Run in a
  // child, whose limit does not reach the test runner.
  out_.file("old.csv", 5, 'k');
  out_.file("old.json", 5, 'k');
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // fail the write with EFBIG instead of dying
    rlimit lim{1024, 1024};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(10);
    auto csv = writeCSV(out_.path("old.csv"), r_, "folders");
    if (csv || csv.error().msg != "write " + out_.path("old.csv") + ": file too large") ::_exit(11);
    auto json = writeJSON(out_.path("old.json"), r_);
    if (json || json.error().msg != "write " + out_.path("old.json") + ": file too large") ::_exit(12);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(out_.path("old.csv")), "kkkkk");
  EXPECT_EQ(slurp(out_.path("old.json")), "kkkkk");
  std::vector<std::string> left;
  for (const auto& e : stdfs::directory_iterator(out_.root())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"folder", "old.csv", "old.json"}));
#endif
}

}  // namespace
}  // namespace ks
