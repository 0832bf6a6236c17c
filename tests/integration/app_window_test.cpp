// The app window's lifetime over real sockets: the loopback shell's wait
// ends once no page has held its event stream for the idle time (never
// while one does, never before the first came), and the window's run
// reports how it ended.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "fixture.h"
#include "serve/access.h"
#include "serve/app_window.h"
#include "serve/loopback.h"

namespace ks {
namespace {

using kstest::TempTree;
using namespace std::chrono_literals;

// Limits only a broken program reaches; nothing waits on them.
constexpr auto kPatience = 120s;
// How long a wait that must not end is watched: a few idle times, so a
// wait that ends too early is caught even on a slow machine.
constexpr auto kWatch = 3s;

AppEnv testEnv(const TempTree& store) {
  AppEnv env;
  env.snapBase = store.path("scans");
  env.elevated = [] { return false; };
  env.drives = [] { return std::vector<Drive>{}; };
  return env;
}

// One page's event stream, held open on a thread of its own until closed.
class Page {
 public:
  Page(int port, const std::string& token) : client_(std::string(kLoopbackHost), port) {
    client_.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kPatience).count(), 0);
    const httplib::Headers headers{{"Cookie", cookieName(port) + "=" + token}};
    thread_ = std::thread([this, headers] {
      auto r = client_.Get(
          "/events", headers,
          [this](const httplib::Response& res) {
            set(res.status);
            return true;
          },
          [](const char*, size_t) { return true; });
      set(r ? r->status : -1);
    });
  }
  ~Page() { close(); }

  // The stream's status once its headers came: 200 means it is open.
  int status() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kPatience, [&] { return status_ != 0; });
    return status_;
  }
  // Closes the stream once it is open: stopping the client before its
  // request went out would not end the request.
  void close() {
    if (!thread_.joinable()) return;
    status();
    client_.stop();
    thread_.join();
  }

 private:
  void set(int status) {
    std::lock_guard lock(mu_);
    if (status_ == 0) status_ = status;
    cv_.notify_all();
  }
  httplib::Client client_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int status_ = 0;
};

// wait() on a thread of its own, watched.
class Waiter {
 public:
  explicit Waiter(LoopbackShell& shell)
      : thread_([this, &shell](std::stop_token stop) {
          shell.wait(stop);
          std::lock_guard lock(mu_);
          ended_ = true;
          cv_.notify_all();
        }) {}
  // Whether the wait ended within `limit`.
  bool endsWithin(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return ended_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::jthread thread_;  // last: it ends before the rest goes
};

struct Served {
  TempTree store;
  App app{testEnv(store)};
  std::unique_ptr<LoopbackShell> shell;

  explicit Served(int idleSeconds) {
    auto s = LoopbackShell::start(app, ServeOptions{.appWindow = true, .endWhenIdleSeconds = idleSeconds});
    EXPECT_TRUE(s) << s.error().msg;
    if (s) shell = std::move(*s);
  }
  std::unique_ptr<Page> page() { return std::make_unique<Page>(shell->port(), shell->token()); }
};

TEST(AppWindowIdle, EndsOnlyOnceTheLastPageHasBeenGoneForTheIdleTime) {
  Served s(1);
  ASSERT_TRUE(s.shell);
  Waiter waiter(*s.shell);
  EXPECT_FALSE(waiter.endsWithin(kWatch)) << "ended before any page came";

  auto first = s.page(), second = s.page();
  ASSERT_EQ(first->status(), 200);
  ASSERT_EQ(second->status(), 200);
  first->close();
  EXPECT_FALSE(waiter.endsWithin(kWatch)) << "ended while a page was still open";

  second->close();
  EXPECT_TRUE(waiter.endsWithin(kPatience)) << "did not end after the last page closed";
}

TEST(AppWindowIdle, APageThatComesBackKeepsItGoing) {
  // The idle time is long enough that a loaded machine opens the new stream
  // within it; the watch, longer still, would see an end that it caused.
  Served s(5);
  ASSERT_TRUE(s.shell);
  Waiter waiter(*s.shell);
  auto page = s.page();
  ASSERT_EQ(page->status(), 200);
  // A reload: the stream closes and a new one opens at once.
  page->close();
  page = s.page();
  ASSERT_EQ(page->status(), 200);
  EXPECT_FALSE(waiter.endsWithin(8s)) << "ended although the page came back";
  page.reset();
  EXPECT_TRUE(waiter.endsWithin(kPatience));
}

TEST(AppWindowIdle, WithoutAnIdleTimeOnlyQuitEndsIt) {
  Served s(0);
  ASSERT_TRUE(s.shell);
  Waiter waiter(*s.shell);
  s.page()->close();
  EXPECT_FALSE(waiter.endsWithin(kWatch));
  s.shell->quit();
  EXPECT_TRUE(waiter.endsWithin(kPatience));
}

// The port and token of an address the window was told to open.
std::pair<int, std::string> portAndToken(const std::string& url) {
  const std::string host = "http://127.0.0.1:";
  EXPECT_TRUE(url.starts_with(host)) << url;
  const size_t slash = url.find('/', host.size()), mark = url.find("#token=");
  EXPECT_NE(mark, std::string::npos) << url;
  return {std::stoi(url.substr(host.size(), slash - host.size())), url.substr(mark + 7)};
}

TEST(AppWindowRun, EndsWithZeroOnceTheWindowClosedWhetherOrNotItsBrowserStarted) {
  for (const bool browserStarts : {true, false}) {
    SCOPED_TRACE(browserStarts ? "the browser started" : "no browser");
    TempTree store;
    std::unique_ptr<Page> page;
    std::string opened, profile;
    AppWindowSetup setup;
    setup.idleSeconds = 1;
    setup.profileFolder = store.path("profile");
    setup.open = [&](const std::string& url, const std::string& folder) -> Expected<void> {
      opened = url;
      profile = folder;
      // The page comes and goes: the window was shown, then closed.
      const auto [port, token] = portAndToken(url);
      page = std::make_unique<Page>(port, token);
      EXPECT_EQ(page->status(), 200);
      page->close();
      if (!browserStarts) return fail("no browser here");
      return {};
    };
    std::ostringstream out, err;
    std::stop_source stop;
    EXPECT_EQ(runAppWindow(testEnv(store), out, err, setup, stop.get_token()), 0) << err.str();
    EXPECT_EQ(profile, store.path("profile"));
    EXPECT_NE(out.str().find("Open " + opened + " in a browser\n"), std::string::npos) << out.str();
    if (browserStarts) {
      EXPECT_EQ(err.str(), "");
    } else {
      EXPECT_NE(err.str().find("cannot open the window: no browser here; open the address above in a browser"),
                std::string::npos)
          << err.str();
    }
  }
}

TEST(AppWindowRun, ASavedScanIsShownOrItsErrorTold) {
  TempTree store;
  store.file("tree/a/x", 10);
  store.file("junk.ksc.gz", 10);
  const auto scanned = kstest::runProgram({"-q", "-scan", store.path("tree"), "-save", store.path("s.ksc.gz")});
  ASSERT_EQ(scanned.code, 0) << scanned.err;

  std::string info;
  AppWindowSetup setup;
  setup.idleSeconds = 1;
  setup.load = store.path("s.ksc.gz");
  setup.open = [&](const std::string& url, const std::string&) -> Expected<void> {
    const auto [port, token] = portAndToken(url);
    Page page(port, token);
    EXPECT_EQ(page.status(), 200);
    httplib::Client c(std::string(kLoopbackHost), port);
    const httplib::Headers headers{{"Cookie", cookieName(port) + "=" + token},
                                   {"Origin", url.substr(0, url.find('/', 8))}};
    auto r = c.Post("/call", headers, R"({"method":"Info","args":[]})", "application/json");
    if (r) info = r->body;
    page.close();
    return {};
  };
  std::ostringstream out, err;
  std::stop_source stop;
  EXPECT_EQ(runAppWindow(testEnv(store), out, err, setup, stop.get_token()), 0) << err.str();
  EXPECT_NE(info.find("\"HasResult\":true"), std::string::npos) << info;

  bool opened = false;
  setup.load = store.path("junk.ksc.gz");
  setup.open = [&](const std::string&, const std::string&) -> Expected<void> {
    opened = true;
    return {};
  };
  std::ostringstream out2, err2;
  EXPECT_EQ(runAppWindow(testEnv(store), out2, err2, setup, stop.get_token()), 1);
  EXPECT_EQ(err2.str(), "error: cannot load " + store.path("junk.ksc.gz") + ": not a saved scan\n");
  EXPECT_FALSE(opened);
}

TEST(AppWindowRun, NoPageAtAllIsAFailureUnlessInterrupted) {
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "left waiting");
    TempTree store;
    std::stop_source stop;
    AppWindowSetup setup;
    setup.firstPageWithin = interrupted ? kPatience : 1s;
    setup.open = [&](const std::string&, const std::string&) -> Expected<void> {
      if (interrupted) stop.request_stop();
      return {};
    };
    std::ostringstream out, err;
    const int code = runAppWindow(testEnv(store), out, err, setup, stop.get_token());
    if (interrupted) {
      EXPECT_EQ(code, 0) << err.str();
      EXPECT_EQ(err.str(), "");
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_NE(err.str().find("error: the window could not be opened: no browser showed the page within 1 s\n"),
                std::string::npos)
          << err.str();
    }
  }
}

}  // namespace
}  // namespace ks
