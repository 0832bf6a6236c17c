// The loopback shell over real sockets, asked as a browser would with
// httplib's own client: who is refused and how, a call's round trip to the
// App scanning a small tree, and the event streams of several pages.
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <httplib.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/app.h"
#include "app/bridge.h"
#include "cli/cli.h"
#include "fixture.h"
#include "report/csv.h"
#include "scan/scan.h"
#include "serve/access.h"
#include "serve/download.h"
#include "serve/events.h"
#include "serve/loopback.h"

namespace ks {
namespace {

using json = nlohmann::json;
using kstest::runProgram;
using kstest::TempTree;

// Generous limits that only a broken server reaches; nothing waits on them.
constexpr time_t kPatience = 120;

// One served App, asked from the outside.
struct served {
  TempTree store;
  std::unique_ptr<App> app;
  std::unique_ptr<LoopbackShell> shell;  // after the App: it goes first

  served() {
    AppEnv env;
    env.snapBase = store.path("scans");
    env.progressEvery = std::chrono::milliseconds(1);
    env.elevated = [] { return false; };
    env.drives = [] { return std::vector<Drive>{}; };
    app = std::make_unique<App>(std::move(env));
    auto s = LoopbackShell::start(*app, ServeOptions{});
    EXPECT_TRUE(s) << s.error().msg;
    if (s) shell = std::move(*s);
  }

  int port() const { return shell->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string origin() const { return "http://" + host(); }
  std::string cookie() const { return cookieName(port()) + "=" + shell->token(); }

  httplib::Client client() const {
    httplib::Client c(std::string(kLoopbackHost), port());
    c.set_read_timeout(kPatience, 0);
    c.set_write_timeout(kPatience, 0);
    return c;
  }
  // What the page sends with a call.
  httplib::Headers page() const { return {{"Cookie", cookie()}, {"Origin", origin()}}; }

  // A call as the page makes it: status and body.
  std::pair<int, std::string> call(const json& message) const {
    auto r = client().Post("/call", page(), message.dump(), "application/json");
    if (!r) return {0, httplib::to_string(r.error())};
    return {r->status, r->body};
  }
};

// One page's event stream, read on a thread of its own.
class EventReader {
 public:
  EventReader(const served& s, httplib::Headers headers) : client_(s.client()) {
    thread_ = std::thread([this, headers] {
      auto r = client_.Get(
          "/events", headers,
          [this](const httplib::Response& res) {
            std::lock_guard lock(mu_);
            status_ = res.status;
            cv_.notify_all();
            return true;
          },
          [this](const char* data, size_t n) {
            std::lock_guard lock(mu_);
            text_.append(data, n);
            cv_.notify_all();
            return true;
          });
      std::lock_guard lock(mu_);
      if (status_ == 0) status_ = r ? r->status : -1;
      ended_ = true;
      cv_.notify_all();
    });
  }
  // Tests stop the server first, which ends the stream: under Wine a
  // client's stop() does not wake a read in progress, which would then wait
  // for the stream's next heartbeat.
  ~EventReader() {
    client_.stop();
    thread_.join();
  }

  // The stream's status once its headers came: 200 means subscribed.
  int status() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(kPatience), [&] { return status_ != 0; });
    return status_;
  }
  // The events received, once there are `n` (or the stream ended).
  std::vector<PageEvent> events(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(kPatience), [&] { return ended_ || parse().size() >= n; });
    return parse();
  }
  std::string raw() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  // Complete events so far; comments and the retry field are not events.
  std::vector<PageEvent> parse() const {
    std::vector<PageEvent> out;
    size_t at = 0;
    for (size_t end; (end = text_.find("\n\n", at)) != std::string::npos; at = end + 2) {
      PageEvent e;
      bool data = false;
      std::string_view block(text_.data() + at, end - at);
      while (!block.empty()) {
        const size_t nl = block.find('\n');
        std::string_view line = block.substr(0, nl);
        block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
        if (line.starts_with("event: ")) e.name = line.substr(7);
        if (line.starts_with("data: ")) {
          if (data) e.values += '\n';
          e.values += line.substr(6);
          data = true;
        }
      }
      if (!e.name.empty()) out.push_back(e);
    }
    return out;
  }

  httplib::Client client_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  int status_ = 0;
  bool ended_ = false;
};

TEST(LoopbackShell, RefusesWithoutTheSessionAndOutsideItsHost) {
  served s;
  ASSERT_TRUE(s.shell);
  const std::string wrong = cookieName(s.port()) + "=" + std::string(32, '0');
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"the page with the cookie", "GET", "/", {{"Cookie", s.cookie()}}, 200},
      {"a file with the cookie", "GET", "/app.js", {{"Cookie", s.cookie()}}, 200},
      {"no token", "GET", "/app.js", {}, 403},
      {"a wrong token", "GET", "/app.js", {{"Cookie", wrong}}, 403},
      {"events without the cookie", "GET", "/events", {}, 403},
      {"a call without the cookie", "POST", "/call", {{"Origin", s.origin()}}, 403},
      {"a call with a wrong token", "POST", "/call", {{"Origin", s.origin()}, {"Cookie", wrong}}, 403},
      {"a call from another site", "POST", "/call", {{"Origin", "http://evil.example"}, {"Cookie", s.cookie()}}, 403},
      {"a call without origin", "POST", "/call", {{"Cookie", s.cookie()}}, 403},
      {"a foreign Host", "GET", "/", {{"Host", "evil.example:" + std::to_string(s.port())}, {"Cookie", s.cookie()}}, 421},
      {"a foreign Host on a call", "POST", "/call",
       {{"Host", "evil.example"}, {"Origin", s.origin()}, {"Cookie", s.cookie()}}, 421},
      {"no such file", "GET", "/nothing.js", {{"Cookie", s.cookie()}}, 404},
      {"a way out", "GET", "/../etc/passwd", {{"Cookie", s.cookie()}}, 404},
  };
  for (const auto& c : cases) {
    auto cli = s.client();
    auto r = std::string(c.method) == "GET" ? cli.Get(c.path, c.headers)
                                            : cli.Post(c.path, c.headers, R"({"method":"Info"})", "application/json");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    // No other site may read an answer.
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << c.what;
    EXPECT_EQ(r->get_header_value("Content-Security-Policy").empty(), false) << c.what;
    if (c.status != 200) {
      EXPECT_EQ(r->body.find("\"Version\""), std::string::npos) << c.what;
    }
  }
}

TEST(LoopbackShell, TheTokenIsTradedForAStrictHttpOnlyCookie) {
  served s;
  ASSERT_TRUE(s.shell);
  EXPECT_EQ(s.shell->address(), "http://" + s.host() + "/#token=" + s.shell->token());
  auto cli = s.client();
  // Without its session the page is only the small one that trades the
  // token in the address, under a policy that allows its script alone.
  auto locked = cli.Get("/");
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->status, 403);
  EXPECT_NE(locked->body.find("fetch('/session'"), std::string::npos);
  EXPECT_NE(locked->get_header_value("Content-Security-Policy").find("script-src 'sha256-"), std::string::npos);
  EXPECT_EQ(locked->get_header_value_count("Content-Security-Policy"), 1u);

  auto bad = cli.Post("/session", {{"Origin", s.origin()}}, std::string(32, 'f'), "text/plain");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 403);
  EXPECT_FALSE(bad->has_header("Set-Cookie"));
  auto foreign = cli.Post("/session", {{"Origin", "http://evil.example"}}, s.shell->token(), "text/plain");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);

  auto good = cli.Post("/session", {{"Origin", s.origin()}}, s.shell->token(), "text/plain");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 204);
  const std::string set = good->get_header_value("Set-Cookie");
  EXPECT_EQ(set, s.cookie() + "; Path=/; HttpOnly; SameSite=Strict");
  // The cookie as the browser then sends it opens the page itself.
  auto page = cli.Get("/", {{"Cookie", set.substr(0, set.find(';'))}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("app.js"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), kPagePolicy);
}

TEST(LoopbackShell, ListensOnTheLoopbackAddressAlone) {
  served s;
  ASSERT_TRUE(s.shell);
  // There is no option for the address; what it listens on is checked from
  // the outside: 127.0.0.2 is loopback too, and a server listening on every
  // address would answer there.
  httplib::Client other("127.0.0.2", s.port());
  other.set_connection_timeout(kPatience, 0);
  auto r = other.Get("/", {{"Host", s.host()}, {"Cookie", s.cookie()}});
  EXPECT_FALSE(r) << "answered on 127.0.0.2 with " << r->status;
  auto here = s.client().Get("/", {{"Cookie", s.cookie()}});
  ASSERT_TRUE(here);
  EXPECT_EQ(here->status, 200);
}

TEST(LoopbackShell, IPv6sLoopbackIsServedByTheSameRules) {
  served s;
  ASSERT_TRUE(s.shell);
  if (!s.shell->onIPv6()) GTEST_SKIP() << "this system has no ::1";
  httplib::Client c("::1", s.port());
  c.set_read_timeout(kPatience, 0);
  const std::string origin6 = "http://[::1]:" + std::to_string(s.port());
  auto locked = c.Get("/app.js");
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->status, 403);
  auto traded = c.Post("/session", {{"Origin", origin6}}, s.shell->token(), "text/plain");
  ASSERT_TRUE(traded);
  EXPECT_EQ(traded->status, 204);
  auto info = c.Post("/call", {{"Origin", origin6}, {"Cookie", s.cookie()}}, R"({"method":"Info"})", "application/json");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, 200);
  auto foreign = c.Get("/app.js", {{"Host", "evil.example:" + std::to_string(s.port())}, {"Cookie", s.cookie()}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 421);
}

TEST(LoopbackShell, APortInUseIsRefusedAndTheFirstServerGoesOn) {
  served s;
  ASSERT_TRUE(s.shell);
  App other;
  auto second = LoopbackShell::start(other, ServeOptions{s.port()});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().msg, "cannot listen on " + s.host() + ": the port is in use or not allowed");
  EXPECT_EQ(s.call({{"method", "Info"}}).first, 200);
  EXPECT_FALSE(LoopbackShell::start(other, ServeOptions{65536}));
}

TEST(LoopbackShell, BodiesAreCappedAtTheBridgesLimit) {
  served s;
  ASSERT_TRUE(s.shell);
  // The largest argument array the bridge takes still reaches it (which
  // then refuses one argument too many), a body past the cap does not.
  const std::string bigText(kMaxArgsJSON - 64, 'a');
  auto fits = s.call({{"method", "Info"}, {"args", {bigText}}});
  EXPECT_EQ(fits.first, 422) << fits.second.substr(0, 200);
  for (size_t size : {kMaxCallBody + 1, size_t{2} << 20}) {
    auto r = s.client().Post("/call", s.page(), std::string(size, ' '), "application/json");
    ASSERT_TRUE(r) << size;
    EXPECT_EQ(r->status, 413) << size;
  }
  // The server is still there for the next call.
  EXPECT_EQ(s.call({{"method", "Info"}}).first, 200);
}

TEST(LoopbackShell, CallsRoundTripToTheApp) {
  TempTree t;
  t.file("a/one.bin", 1000);
  t.file("a/two.bin", 3000);
  t.file("b/three.bin", 500);
  served s;
  ASSERT_TRUE(s.shell);
  auto info = s.call({{"method", "Info"}});
  ASSERT_EQ(info.first, 200);
  EXPECT_EQ(json::parse(info.second)["Version"], "1.0.0");

  struct Case {
    json message;
    int status;
    std::string error;
  };
  const Case bad[] = {
      {{{"method", "Summary"}}, 422, "no scan yet"},
      {{{"method", "NoSuchMethod"}}, 422, ""},
      {{{"method", "Children"}, {"args", {"x"}}}, 422, ""},
      {{{"args", json::array()}}, 400, "bad call: no method name"},
      {"Info", 400, "bad call: not a JSON object"},
  };
  for (const auto& c : bad) {
    auto r = s.call(c.message);
    EXPECT_EQ(r.first, c.status) << c.message.dump();
    json body = json::parse(r.second, nullptr, false);
    ASSERT_TRUE(body.is_object() && body["error"].is_string()) << r.second;
    if (!c.error.empty()) {
      EXPECT_EQ(body["error"], c.error);
    }
  }

  EventReader page(s, {{"Cookie", s.cookie()}});
  ASSERT_EQ(page.status(), 200);
  auto started = s.call({{"method", "StartScan"}, {"args", {t.root(), json::object()}}});
  ASSERT_EQ(started.first, 200) << started.second;
  EXPECT_EQ(started.second, "null");
  // Events arrive in the order made: reports, then the outcome last.
  std::vector<PageEvent> events;
  for (size_t n = 1;; ++n) {
    events = page.events(n);
    if (events.size() < n || events.back().name != "progress") break;
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (PageEvent{"done", "[]"}));
  for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].name, "progress") << i;

  auto summary = s.call({{"method", "Summary"}});
  ASSERT_EQ(summary.first, 200);
  EXPECT_EQ(json::parse(summary.second)["Root"]["Size"], 4500);
  auto kids = s.call({{"method", "Children"}, {"args", {0}}});
  ASSERT_EQ(kids.first, 200);
  EXPECT_EQ(json::parse(kids.second).size(), 2u);

  // Answers go out as they are, whatever the browser offers to decode
  // (compressing them cost far more than it saved on the loopback).
  httplib::Client c = s.client();
  c.set_decompress(false);
  httplib::Headers offer = s.page();
  offer.emplace("Accept-Encoding", "gzip, deflate, br, zstd");
  httplib::Result answers[] = {c.Post("/call", offer, R"({"method":"Children","args":[0]})", "application/json"),
                               c.Get("/app.js", offer)};
  for (auto& r : answers) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->has_header("Content-Encoding")) << r->get_header_value("Content-Encoding");
  }
  s.shell->stop();
}

// A header as httplib's client hands it over: it percent-decodes every
// value it reads. (The encoded name itself is checked in the unit tests.)
std::string asClientReads(const std::string& header) { return httplib::detail::decode_url(header, false); }

TEST(LoopbackShell, ExportsDownloadAsTheFilesTheWindowSaves) {
  TempTree t, out;
  t.file("a/one.bin", 1000);
  t.file("b, two/x.txt", 10);  // a name the CSV quotes
  served s;
  ASSERT_TRUE(s.shell);
  const httplib::Headers session{{"Cookie", s.cookie()}};
  auto get = [&](const std::string& path, const httplib::Headers& h) {
    auto r = s.client().Get(path, h);
    EXPECT_TRUE(r) << path;
    return r;
  };

  // Before any result there is nothing to give; without the session,
  // nothing at all.
  auto early = get("/download?what=csv&table=folders", session);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->status, 409);
  EXPECT_EQ(json::parse(early->body)["error"], "no scan yet");

  auto scanned = Scan(std::stop_token(), t.root(), Options{});
  ASSERT_TRUE(scanned) << scanned.error().msg;
  Result r = std::move(*scanned);
  // What the save dialog's exports write for the same result.
  std::map<std::string, std::pair<std::string, std::string>> saved;  // table: name, bytes
  for (std::string_view table : {"folders", "files", "types", "categories", "age", "owners"}) {
    const std::string file = out.path(std::string(table) + ".csv");
    ASSERT_TRUE(writeCSV(file, r, table));
    std::ifstream in(file, std::ios::binary);
    saved[std::string(table)] = {defaultName(r, table, "csv"),
                                 {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
  }
  const std::string reportName = defaultName(r, "report", "html");
  s.app->setResult(std::move(r));

  for (const auto& [table, want] : saved) {
    const std::string path = "/download?what=csv&table=" + table;
    auto refused = get(path, {});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403) << table;
    EXPECT_FALSE(refused->has_header("Content-Disposition"));

    auto got = get(path, session);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200) << table;
    EXPECT_EQ(got->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(got->get_header_value("Content-Disposition"), asClientReads(attachmentHeader(want.first)));
    EXPECT_EQ(got->get_header_value("Content-Security-Policy"), kPagePolicy);
    EXPECT_EQ(got->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(got->get_header_value("Cache-Control"), "no-store");
    EXPECT_FALSE(got->has_header("Access-Control-Allow-Origin"));
    EXPECT_EQ(got->body, want.second) << table;
  }

  // Asked without the body (the page's first question): the name, no report.
  auto head = s.client().Head("/download?what=csv&table=folders", session);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Disposition"), asClientReads(attachmentHeader(saved["folders"].first)));
  EXPECT_EQ(head->body, "");

  // The report: the bytes its stream writes (which are the file's, as the
  // App's own tests show). It names the minute it was made: asked once
  // more if a new one began in between.
  auto expected = s.app->Export("html", "");
  ASSERT_TRUE(expected);
  std::string body;
  for (int tries = 0; tries < 2; ++tries) {
    auto got = get("/download?what=html", session);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(got->get_header_value("Content-Disposition"), asClientReads(attachmentHeader(reportName)));
    body.clear();
    ASSERT_TRUE(expected->write([&](std::string_view piece) { body.append(piece); }));
    if (got->body == body) break;
    ASSERT_EQ(tries, 0) << "the downloaded report differs from its stream";
  }
  EXPECT_TRUE(body.starts_with("<!DOCTYPE html>"));

  // A question the page would never ask, and a table this result lacks.
  struct Case {
    std::string path;
    int status;
    std::string error;
  };
  const Case bad[] = {
      {"/download", 400, "what to download is missing (what=csv or what=html)"},
      {"/download?what=zip", 400, "unknown download \"zip\": csv or html"},
      {"/download?what=csv&table=nope", 400, "unknown table \"nope\""},
      {"/download?what=csv&table=duplicates", 409, "duplicates were not searched in this scan"},
  };
  for (const auto& c : bad) {
    auto got = get(c.path, session);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, c.status) << c.path;
    EXPECT_FALSE(got->has_header("Content-Disposition")) << c.path;
    EXPECT_EQ(json::parse(got->body, nullptr, false)["error"], c.error) << c.path;
  }
  s.shell->stop();
}

TEST(LoopbackShell, EveryPageGetsEveryEventInOrder) {
  served s;
  ASSERT_TRUE(s.shell);
  EventReader first(s, {{"Cookie", s.cookie()}});
  EventReader second(s, {{"Cookie", s.cookie()}});
  ASSERT_EQ(first.status(), 200);
  ASSERT_EQ(second.status(), 200);
  const std::vector<PageEvent> sent{
      {"dropped", jsonStrings({"/srv/one"})},
      {"failed", jsonStrings({"cannot read /x: access denied"})},
      {"done", "[]"},
  };
  for (const auto& e : sent) s.shell->emit(e.name, e.values);
  EXPECT_EQ(first.events(sent.size()), sent);
  EXPECT_EQ(second.events(sent.size()), sent);
  s.shell->stop();
}

TEST(LoopbackShell, NamesInEventsArriveAsInertData) {
  served s;
  ASSERT_TRUE(s.shell);
  EventReader page(s, {{"Cookie", s.cookie()}});
  ASSERT_EQ(page.status(), 200);
  const std::string name = "/srv/a</script><script>alert(1)</script>\u2028b\nc";
  s.shell->emit("dropped", jsonStrings({name}));
  auto events = page.events(1);
  ASSERT_EQ(events.size(), 1u);
  // The stream carries the name JSON-encoded, with nothing a parser of
  // markup or script could take for its own…
  const std::string raw = page.raw();
  EXPECT_EQ(raw.find("</script>"), std::string::npos);
  EXPECT_EQ(raw.find("\u2028"), std::string::npos);
  EXPECT_EQ(events[0].values.find('\n'), std::string::npos);
  // …and the page gets it back exactly.
  json values = json::parse(events[0].values);
  EXPECT_EQ(values, json::array({name}));
  s.shell->stop();
}

TEST(LoopbackShell, QuitEndsTheWaitAndStopEndsTheStreams) {
  served s;
  ASSERT_TRUE(s.shell);
  EventReader page(s, {{"Cookie", s.cookie()}});
  ASSERT_EQ(page.status(), 200);
  std::thread quitter([&] { s.shell->quit(); });
  s.shell->wait(std::stop_token());
  quitter.join();
  s.shell->stop();
  EXPECT_TRUE(page.events(1).empty());  // the stream ended without events
  s.shell->stop();                      // a second stop does nothing
}

TEST(LoopbackShell, BadServeOptionsExitWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-serve", "70000"}, "invalid value \"70000\" for flag -serve: a port from 1 to 65535 (0: a free one)"},
      {{"-serve", "-html", "x.html"}, "flag provided but not defined: -html"},
      {{"-serve", "/a", "/b"}, "one folder at a time: \"/a\" and \"/b\" were given"},
  };
  for (const auto& c : cases) {
    auto r = runProgram(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, "\n" + c.message + "\n" + usageText());
  }
  auto help = runProgram({"-serve", "-help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, usageText());
}

TEST(LoopbackShell, TheProgramPrintsItsAddressAndEndsWithCtrlCOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals";
#else
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(KS_BINARY, KS_BINARY, "-serve", "-no-browser", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  while (text.find('\n') == std::string::npos) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  const std::string line = text.substr(0, text.find('\n'));
  // "Open http://127.0.0.1:PORT/#token=TOKEN in a browser"
  const std::string head = "Open http://127.0.0.1:", mark = "/#token=", tail = " in a browser";
  const size_t at = line.find(mark);
  bool shaped = line.starts_with(head) && line.ends_with(tail) && at != std::string::npos;
  EXPECT_TRUE(shaped) << line;
  if (shaped) {
    const int port = std::stoi(line.substr(head.size(), at - head.size()));
    const std::string token = line.substr(at + mark.size(), line.size() - tail.size() - at - mark.size());
    EXPECT_EQ(token.size(), 32u);
    httplib::Client c(std::string(kLoopbackHost), port);
    c.set_read_timeout(kPatience, 0);
    auto r = c.Post("/call", {{"Cookie", cookieName(port) + "=" + token}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}},
                    R"({"method":"Info"})", "application/json");
    EXPECT_TRUE(r && r->status == 200);  // no ASSERT: the program must still be stopped
  }
  ::kill(pid, SIGINT);
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace ks
