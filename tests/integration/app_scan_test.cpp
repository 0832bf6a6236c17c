// The application service scanning real folders, driven through the bridge
// with a fake shell as the page drives it: progress to "done", a busy
// service refusing a second scan, cancelling, failures that keep the last
// result, remembered scans and their pruning, dropped files and shutdown.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "../common/fake_shell.h"
#include "app/app.h"
#include "app/bridge.h"
#include "fixture.h"

namespace ks {
namespace {

using json = nlohmann::json;
using kstest::TempTree;

struct service {
  TempTree store;
  fakeShell shell;
  std::unique_ptr<App> app;

  service() {
    AppEnv env;
    env.snapBase = store.path("scans");
    env.progressEvery = std::chrono::milliseconds(1);
    env.elevated = [] { return false; };
    app = std::make_unique<App>(std::move(env));
    app->startup(shell);
  }

  json call(std::string_view method, const json& args = json::array()) {
    auto r = callMethod(*app, method, args.dump());
    if (!r) return json{{"error", r.error().msg}};
    return json::parse(*r);
  }

  // Starts a scan and waits for its outcome; the outcome event.
  fakeShell::event scan(const std::string& folder, json choice = json::object()) {
    const size_t before = shell.events().size();
    json r = call("StartScan", {folder, choice});
    EXPECT_TRUE(r.is_null()) << r.dump();
    const int at = shell.waitFor("done", before, std::chrono::seconds(60), "failed");
    EXPECT_GE(at, 0) << "no outcome";
    return at >= 0 ? shell.events()[static_cast<size_t>(at)] : fakeShell::event{};
  }

  std::vector<std::string> saved(const std::string& root) {
    auto ids = listSnapIDs(store.path("scans"), root);
    return ids ? *ids : std::vector<std::string>{};
  }
};

std::string err(const json& j) { return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : ""; }

// 40 folders of 50 files of 100 bytes.
void fill(const TempTree& t) {
  for (int d = 0; d < 40; ++d)
    for (int f = 0; f < 50; ++f) t.file("d" + std::to_string(d) + "/f" + std::to_string(f), 100);
}

// The page's patterns reach the scan: the folders left out are shown so.
TEST(AppScan, ExclusionsFromThePage) {
  TempTree t;
  fill(t);
  t.file("cache/big", 100000);
  service s;
  auto outcome = s.scan(t.root(), {{"Exclude", {"cache", "d1*"}}});
  ASSERT_EQ(outcome.name, "done");
  json sum = s.call("Summary");
  EXPECT_EQ(sum["Root"]["Files"].get<int64_t>(), 29 * 50) << sum.dump();
  json kids = s.call("Children", {0});
  bool seen = false;
  for (const json& k : kids)
    if (k["Name"] == "cache") {
      seen = true;
      EXPECT_EQ(k["Skipped"], "excluded");
    }
  EXPECT_TRUE(seen) << kids.dump();
}

TEST(AppScan, ScanToDoneWithGrowingProgress) {
  TempTree t;
  fill(t);
  service s;
  auto outcome = s.scan(t.root(), {{"Remember", true}});
  EXPECT_EQ(outcome.name, "done");
  EXPECT_EQ(outcome.values, "[]");

  int64_t last = -1;
  int reports = 0;
  for (const auto& e : s.shell.events()) {
    if (e.name != "progress") continue;
    json p = json::parse(e.values);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_GE(p[0]["Files"].get<int64_t>(), last);
    EXPECT_LE(p[0]["Live"].size(), kLiveRows);  // 40 folders, the largest 25 sent
    last = p[0]["Files"];
    ++reports;
  }
  EXPECT_GE(reports, 1);
  EXPECT_EQ(last, 2000);  // the final report has the whole count

  json sum = s.call("Summary");
  EXPECT_EQ(sum["Root"]["Files"], 2000);
  EXPECT_EQ(sum["Root"]["Size"], 200000);
  EXPECT_EQ(sum["Root"]["ID"], 0);
  EXPECT_EQ(sum["RootPath"], t.root());
  EXPECT_EQ(sum["Cancelled"], false);
  EXPECT_EQ(s.call("Children", {0}).size(), 40u);
  EXPECT_EQ(s.call("TopFiles").size(), 500u);  // the window keeps the 500 largest

  // Remembered: saved, and left out of the listing as the scan itself.
  EXPECT_EQ(s.saved(t.root()).size(), 1u);
  EXPECT_EQ(s.app->savedID(), s.saved(t.root())[0]);
  EXPECT_TRUE(s.call("Snapshots").is_null());
}

TEST(AppScan, BusyServiceRefusesAndCancelGivesDone) {
  TempTree t;
  fill(t);
  service s;
  s.shell.close();  // the first progress report holds the scan
  ASSERT_TRUE(s.call("StartScan", {t.root(), {{"Remember", true}}}).is_null());
  ASSERT_TRUE(s.shell.waitHeld());
  EXPECT_EQ(err(s.call("StartScan", {t.root(), json::object()})), "a scan is already running");
  EXPECT_TRUE(s.call("CancelScan").is_null());
  s.shell.open();
  ASSERT_GE(s.shell.waitFor("done"), 0);
  EXPECT_EQ(s.call("Summary")["Cancelled"], true);
  EXPECT_TRUE(s.saved(t.root()).empty());  // a cancelled scan is never saved
  EXPECT_EQ(s.app->savedID(), "");
  EXPECT_TRUE(s.call("CancelScan").is_null());  // nothing running: nothing happens
}

TEST(AppScan, FailedScanKeepsTheResultItsIdsAndTheComparison) {
  TempTree t;
  fill(t);
  service s;
  ASSERT_EQ(s.scan(t.root(), {{"Remember", true}}).name, "done");
  const std::string id = s.app->savedID();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(s.call("Compare", {id})["ID"], id);
  const json rows = s.call("Children", {0});
  ASSERT_EQ(rows[0]["HasPrev"], false);  // 5,000-byte folders are below the saved scan's limit
  ASSERT_EQ(s.call("Summary")["Root"]["HasPrev"], true);

  auto failed = s.scan(t.path("missing"));
  EXPECT_EQ(failed.name, "failed");
  EXPECT_EQ(json::parse(failed.values)[0], "cannot read " + t.path("missing") + ": not found");
  EXPECT_EQ(s.call("Children", {0}), rows);
  EXPECT_EQ(s.call("Summary")["Root"]["HasPrev"], true);
  EXPECT_EQ(s.app->savedID(), id);
  // A page that missed the event learns the end from where scanning stands.
  EXPECT_EQ(s.call("ScanState"), (json{{"Running", false}, {"Failed", json::parse(failed.values)[0]}}));

  // A new scan turns the comparison off and numbers its own folders.
  t.file("zz/big", 10000);
  ASSERT_EQ(s.scan(t.root()).name, "done");
  EXPECT_EQ(s.call("Summary")["Root"]["HasPrev"], false);
  EXPECT_EQ(s.call("Children", {0})[0]["Name"], "zz");
  EXPECT_EQ(s.app->savedID(), "");  // not remembered this time
  EXPECT_EQ(s.call("ScanState"), (json{{"Running", false}, {"Failed", ""}}));
}

TEST(AppScan, TwentyFirstSavePrunesTheOldest) {
  TempTree t;
  fill(t);
  service s;
  // Twenty earlier saved scans of the same folder, in 2001.
  Result old;
  old.RootPath = t.root();
  old.Root = old.nodes.make(t.root(), nullptr, nullptr);
  auto bytes = encodeSnapshot(makeSnapshot(old));
  ASSERT_TRUE(bytes);
  const std::string dir = snapDir(s.store.path("scans"), t.root());
  std::filesystem::create_directories(dir);
  for (int i = 10; i < 30; ++i)
    std::ofstream(dir + "/200101" + std::to_string(i) + "-000000.json.gz", std::ios::binary) << *bytes;

  ASSERT_EQ(s.scan(t.root(), {{"Remember", true}}).name, "done");
  auto ids = s.saved(t.root());
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids.front(), "20010111-000000.json.gz");  // the oldest is gone
  EXPECT_EQ(ids.back(), s.app->savedID());
  json list = s.call("Snapshots");
  ASSERT_EQ(list.size(), 19u);  // the new scan's own file is left out
  EXPECT_EQ(list[0]["ID"], "20010129-000000.json.gz");  // newest first
}

TEST(AppScan, DroppedFileScansItsFolder) {
  TempTree t;
  t.file("inbox/note.txt", 42);
  service s;
  s.shell.drop(5, 5, {t.path("inbox/note.txt"), t.root()});
  const int at = s.shell.waitFor("dropped");
  ASSERT_GE(at, 0);
  const std::string folder = json::parse(s.shell.events()[static_cast<size_t>(at)].values)[0];
  EXPECT_EQ(folder, t.path("inbox"));
  ASSERT_EQ(s.scan(folder).name, "done");
  EXPECT_EQ(s.call("Summary")["Root"]["Size"], 42);
}

TEST(AppScan, ShutdownCancelsTheScanAndWaitsForIt) {
  TempTree t;
  fill(t);
  service s;
  s.shell.close();
  ASSERT_TRUE(s.call("StartScan", {t.root(), json::object()}).is_null());
  ASSERT_TRUE(s.shell.waitHeld());
  // The held scan goes on once the stop has been asked for, whenever that
  // is: then it must end as cancelled.
  std::thread opener([&] {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!s.app->closing() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s.shell.open();
  });
  s.app->shutdown();  // returns only once the task has ended
  opener.join();
  EXPECT_GE(s.shell.waitFor("done", 0, std::chrono::seconds(0)), 0);
  EXPECT_EQ(s.call("Summary")["Cancelled"], true);
  EXPECT_EQ(err(s.call("StartScan", {t.root(), json::object()})), "the program is closing");
}

}  // namespace
}  // namespace ks
