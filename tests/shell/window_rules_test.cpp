// The window's decisions that need no display: the embedded files and their
// addresses, page calls, event scripts, navigation, storage folder, the
// fatal line and the automation switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "shell/assets.h"
#include "shell/window_rules.h"

namespace ks {
namespace {

namespace fsys = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a byte
// mismatch and not as a separate error. Binary mode keeps line endings as they are on disk.
std::string readFile(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Works from both sides: the loop over the table compares contents, and the two sets of names then
// catch a file added to the folder but not embedded, or one removed but still embedded.
TEST(Assets, EveryFileOfTheFrontEndIsEmbeddedByteForByte) {
  std::set<std::string> onDisk;
  for (const auto& e : fsys::directory_iterator(KS_FRONTEND_DIR)) {
    const std::string name = e.path().filename().string();
    // Files with a leading dot are left out of the expected set, and subfolders are neither
    // entered nor listed, so the front end has to stay flat for the two sets to agree.
    if (e.is_regular_file() && name[0] != '.') onDisk.insert(name);
  }
  std::set<std::string> embedded;
  for (const auto& f : kEmbedded) {
    embedded.insert(std::string(f.Name));
    // The string is built from pointer and size because the data may hold zero bytes, as images
    // do; building it from the pointer alone would stop at the first one.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.Data), f.Size),
              readFile(fsys::path(KS_FRONTEND_DIR) / std::string(f.Name)))
        << f.Name;
  }
  EXPECT_EQ(embedded, onDisk);
  // findAsset's binary search needs the table sorted.
  EXPECT_TRUE(std::is_sorted(kEmbedded.begin(), kEmbedded.end(),
                             [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.Name < b.Name; }));
}

// The name in the cases is taken from the table itself, so the test does not depend on what the
// front end's files are called.
TEST(Assets, AddressesFindOnlyEmbeddedFiles) {
  // An assertion and not an expectation: front() on an empty table is undefined, so the test has
  // to stop here.
  ASSERT_FALSE(kEmbedded.empty()) << "frontend/ holds no files";
  const std::string first(kEmbedded.front().Name);
  const std::string base(kOrigin);
  struct Case {
    std::string uri;
    bool found;
  };
  // A query or a fragment is cut off before the lookup. Nothing else is tidied: dot segments,
  // doubled slashes and percent escapes are not resolved, so such a path matches no name even
  // where resolving it would lead to an embedded file. The bare "/" is expected to be found just
  // when index.html is in the table.
  const Case cases[] = {
      {base + "/" + first, true},
      {base + "/" + first + "?v=2", true},
      {base + "/" + first + "#top", true},
      {base + "/" + first + "/", false},
      {base + "//" + first, false},
      {base + "/./" + first, false},
      {base + "/x/../" + first, false},
      {base + "/..%2f" + first, false},
      {base + "/%2e%2e/" + first, false},
      {base + "/../../etc/passwd", false},
      {base + "/nothing-here.js", false},
      {base + "/", kEmbedded.end() != std::find_if(kEmbedded.begin(), kEmbedded.end(),
                                                   [](auto& f) { return f.Name == "index.html"; })},
      {"kestrune://other/" + first, false},
      {"kestrune://apple/" + first, false},
      {"file:///" + first, false},
      {"https://app/" + first, false},
      {"", false},
  };
  for (const auto& c : cases) {
    const EmbeddedFile* f = findAsset(c.uri);
    EXPECT_EQ(f != nullptr, c.found) << c.uri;
  }
  // The loop tells a hit from a miss; this checks that the hit is the file asked for and not a
  // neighbour in the sorted table.
  EXPECT_EQ(findAsset(base + "/" + first)->Name, first);
}

TEST(Assets, ContentTypes) {
  // The last extension decides, so "archive.html.gz" is not served as HTML, and a name without a
  // dot has no extension even when it reads "js". Unknown types fall back to plain bytes.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "text/html; charset=utf-8"},     {"style.css", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},   {"logo.png", "image/png"},
      {"icon.svg", "image/svg+xml"},                  {"data.json", "application/json"},
      {"README", "application/octet-stream"},         {"archive.html.gz", "application/octet-stream"},
      {"js", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(contentType(name), type) << name;
}

// The arguments come back as JSON text, not as parsed values, which leaves checking their types to
// the code that knows the method.
TEST(PageCall, ReadsMethodAndArguments) {
  struct Case {
    std::string message;
    bool ok;
    std::string method, args;
  };
  // Missing and null "args" both become "[]", and the order of the two fields does not matter. An
  // object, or a string that happens to contain "[]", is refused and not converted.
  const Case cases[] = {
      {R"({"method":"Children","args":[0]})", true, "Children", "[0]"},
      {R"({"method":"Info"})", true, "Info", "[]"},
      {R"({"method":"Info","args":null})", true, "Info", "[]"},
      {R"({"args":["x",{"a":1}],"method":"StartScan"})", true, "StartScan", R"(["x",{"a":1}])"},
      {R"({"method":"Info","args":{}})", false, "", ""},
      {R"({"method":"Info","args":"[]"})", false, "", ""},
      {R"({"method":7})", false, "", ""},
      {R"({"args":[]})", false, "", ""},
      {R"(["Info",[]])", false, "", ""},
      {R"("Info")", false, "", ""},
      {"{", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto call = parsePageCall(c.message);
    // Has to stop the test on a mismatch, since the lines below read either the error or the
    // value, and reading the absent one is undefined.
    ASSERT_EQ(call.has_value(), c.ok) << c.message;
    if (!c.ok) {
      EXPECT_TRUE(call.error().msg.starts_with("bad call")) << call.error().msg;
      continue;
    }
    EXPECT_EQ(call->method, c.method);
    EXPECT_EQ(call->args, c.args);
  }
}

// The two parts are treated differently: the name is turned into a quoted JSON string, while the
// values are pasted in unchanged, so the caller has to pass a finished JSON array.
TEST(EventScript, NameIsQuotedAndValuesPassedAsTheyAre) {
  // The "window.__ksEvent &&" in front makes the script do nothing on a page that has not set its
  // handler yet, where a bare call would throw.
  EXPECT_EQ(eventScript("done", "[]"), R"(window.__ksEvent && window.__ksEvent("done", []);)");
  EXPECT_EQ(eventScript("failed", R"(["cannot read /x: \"y\""])"),
            R"(window.__ksEvent && window.__ksEvent("failed", ["cannot read /x: \"y\""]);)");
  // A name cannot end the string early.
  EXPECT_EQ(eventScript("a\");alert(1);(\"", "[]"),
            R"(window.__ksEvent && window.__ksEvent("a\");alert(1);(\"", []);)");
}

TEST(Navigation, OnlyTheAppOrigin) {
  const std::pair<std::string_view, bool> cases[] = {
      {"kestrune://app/index.html", true},
      {"kestrune://app/", true},
      {"kestrune://app", true},
      {"kestrune://app/index.html#tab", true},
      {"about:blank", true},
      {"kestrune://application/index.html", false},
      {"kestrune://app.evil/index.html", false},
      {"file:///home/u/photo.jpg", false},
      {"https://kestrune.org/", false},
      {"http://localhost/", false},
      {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& [uri, allowed] : cases) EXPECT_EQ(allowNavigation(uri), allowed) << uri;
}

TEST(WebData, FolderFromTheEnvironment) {
  struct Case {
    // Pointers, so that an unset variable (null) and one set to nothing ("") are separate cases.
    const char* xdg;
    const char* home;
    std::string want;
  };
  // The first variable counts only when it holds an absolute path; unset, empty and relative
  // values fall back to the home folder. With no home either, the answer is an empty string, not a
  // path relative to the current folder.
  const Case cases[] = {
      {"/data", "/home/u", "/data/kestrune-scan/webdata"},
      {"/data/", "/home/u", "/data/kestrune-scan/webdata"},
      {nullptr, "/home/u", "/home/u/.local/share/kestrune-scan/webdata"},
      {"", "/home/u", "/home/u/.local/share/kestrune-scan/webdata"},
      {"relative/dir", "/home/u", "/home/u/.local/share/kestrune-scan/webdata"},
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(webDataDir(c.xdg, c.home), c.want) << (c.xdg ? c.xdg : "(unset)");
}

TEST(FatalLine, DateTimeAndMessageInLocalTime) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  // Months count from 0 in std::tm, so 2 is March, printed as 03.
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 4;
  tm.tm_min = 7;
  tm.tm_sec = 9;
  // -1 lets mktime work out whether summer time applies. The moment is built in local time and
  // printed in local time, so the expected text is the same in whichever zone the test runs.
  tm.tm_isdst = -1;
  EXPECT_EQ(fatalLine(std::mktime(&tm), "cannot open the window"), "2025/03/05 04:07:09 cannot open the window\n");
  // A message may carry a path: it cannot drive the terminal.
  EXPECT_EQ(fatalLine(std::mktime(&tm), "cannot load /x\x1b[2J\ny"), "2025/03/05 04:07:09 cannot load /x\\x1b[2J\\ny\n");
}

// The hint is added for a single folder or for "-load" with a file. With no folder or with two,
// the reason stands alone.
TEST(NoWindow, OneFolderGetsTheCommandThatScansItWithoutAWindow) {
  const std::string why = "cannot open the window: no display";
  struct {
    std::vector<std::string> args;
    // The argument is quoted for a shell only when it needs it. In "it's" the quote is closed, an
    // escaped quote is written and the quoting opens again, which gives 'it'\''s'.
    std::string want;
  } cases[] = {
      {{}, why},
      {{"/srv", "/home"}, why},
      {{"/srv/data"}, why + "; to scan without a window: kestrune-scan -scan /srv/data"},
      {{"/my dir"}, why + "; to scan without a window: kestrune-scan -scan '/my dir'"},
      {{"it's"}, why + "; to scan without a window: kestrune-scan -scan 'it'\\''s'"},
      {{"$HOME"}, why + "; to scan without a window: kestrune-scan -scan '$HOME'"},
      {{"-load", "/srv/my scan.ksc.gz"},
       why + "; to report on the saved scan without a window: kestrune-scan -load '/srv/my scan.ksc.gz' -html report.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(noWindowMessage(why, c.args), c.want);
}

TEST(Automation, FlagIsTakenOnlyWhenTheEnvironmentAsks) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    bool taken;
    std::vector<std::string> left;
  };
  // The variable decides, not the flag: with "1" the answer is true even when the flag is absent,
  // and without it the flag stays in the list to be treated like other arguments.
  const Case cases[] = {
      {{"--automation"}, "1", true, {}},
      {{"--automation", "/srv"}, "1", true, {"/srv"}},
      {{"/srv"}, "1", true, {"/srv"}},
      {{"--automation"}, nullptr, false, {"--automation"}},
      {{"--automation"}, "0", false, {"--automation"}},
      {{"--automation"}, "", false, {"--automation"}},
      {{"-scan", "/srv"}, "1", true, {"-scan", "/srv"}},
  };
  for (const auto& c : cases) {
    // takeAutomation removes the flag from the vector it is given, so it works on a copy and the
    // case table stays constant.
    auto args = c.args;
    EXPECT_EQ(takeAutomation(args, c.env), c.taken);
    EXPECT_EQ(args, c.left);
  }
}

}  // namespace
}  // namespace ks
