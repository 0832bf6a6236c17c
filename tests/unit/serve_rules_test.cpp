// The loopback shell's pure pieces: the pacing of each page's events, the
// event stream's text, who may ask (Host, Origin, cookie), the token and
// the -serve arguments.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "serve/access.h"
#include "serve/events.h"
#include "serve/serve_cli.h"

namespace ks {
namespace {

// Checks the rules the loopback shell applies to its pages and their requests, mostly as tables of
// input and expected result. Events built by the two helpers below go into a PacedEvents queue, or
// through an EventHub to its subscribers, and are read back in order; a zero wait reads what is
// already queued and then stops. The access tests hand plain request facts to refusal() and
// compare the status, and check the token, cookie and policy texts it relies on. The last test
// parses argument lists.
PageEvent progress(int n) { return {"progress", "[{\"Files\":" + std::to_string(n) + "}]"}; }
PageEvent other(std::string name) { return {std::move(name), "[]"}; }

// Calls take() until it yields nothing, so the whole sending order can be compared with one list.
// The queue is empty afterwards.
std::vector<PageEvent> drain(PacedEvents& q) {
  std::vector<PageEvent> out;
  while (auto e = q.take()) out.push_back(*e);
  return out;
}

TEST(PacedEvents, NewerProgressReplacesAWaitingOneAndNothingChangesOrder) {
  struct Case {
    const char* what;
    std::vector<PageEvent> pushed;
    std::vector<PageEvent> sent;
  };
  // A report replaces another only when that one is last in the queue. In the second row "done" is
  // last when report 2 arrives, so all three are sent; in the third, report 1 is last, so report 2
  // takes its place and "dropped" stays in front.
  const Case cases[] = {
      {"reports in a row: only the newest waits", {progress(1), progress(2), progress(3)}, {progress(3)}},
      {"a report before another event is kept before it",
       {progress(1), other("done"), progress(2)},
       {progress(1), other("done"), progress(2)}},
      {"a report after another event replaces only its own kind",
       {other("dropped"), progress(1), progress(2), other("done")},
       {other("dropped"), progress(2), other("done")}},
      {"other events are never merged", {other("failed"), other("failed")}, {other("failed"), other("failed")}},
  };
  for (const auto& c : cases) {
    PacedEvents q;
    // push() also returns true when the event replaced a waiting one: true means accepted, not
    // that the queue grew.
    for (const auto& e : c.pushed) EXPECT_TRUE(q.push(e)) << c.what;
    EXPECT_EQ(drain(q), c.sent) << c.what;
  }
}

TEST(PacedEvents, AReportSentWhileTheNextIsMadeIsNotReplaced) {
  // The writer took report 1 (it is being sent): report 2 waits for it, and
  // report 3 replaces report 2, not the one on its way.
  PacedEvents q;
  q.push(progress(1));
  EXPECT_EQ(q.take(), progress(1));
  // Report 1 has left the queue, so there is nothing to replace and report 2 is added as a new
  // entry.
  q.push(progress(2));
  q.push(progress(3));
  EXPECT_EQ(drain(q), std::vector<PageEvent>{progress(3)});
}

TEST(PacedEvents, APageTooFarBehindIsRefusedMoreEvents) {
  PacedEvents q;
  // These events never merge, so each push uses up one place and the queue is exactly full after
  // the loop.
  for (size_t i = 0; i < PacedEvents::kMaxWaiting; ++i) ASSERT_TRUE(q.push(other("dropped")));
  EXPECT_FALSE(q.push(other("done")));
  // A report still replaces a waiting report, so pacing never overflows.
  PacedEvents r;
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(r.push(progress(i)));
  EXPECT_EQ(r.size(), 1u);
}

// CR, LF and CRLF each count as one line end. The text "a\nevent: y\r\nb\rc" therefore gives four
// data lines, not five, and its "event: y" stays data.
TEST(EventStream, EachEventIsOneMessageWithItsLinesAsData) {
  EXPECT_EQ(sseMessage({"done", "[]"}), "event: done\ndata: []\n\n");
  EXPECT_EQ(sseMessage({"failed", "[\"a\"]"}), "event: failed\ndata: [\"a\"]\n\n");
  // No line end can end the event early or start a field of its own.
  EXPECT_EQ(sseMessage({"x", "a\nevent: y\r\nb\rc"}), "event: x\ndata: a\ndata: event: y\ndata: b\ndata: c\n\n");
  // A line end at the close of the text yields an extra empty data line. The receiver joins data
  // lines with a line feed, so without it the text would arrive as "a".
  EXPECT_EQ(sseMessage({"x", "a\n"}), "event: x\ndata: a\ndata: \n\n");
}

TEST(EventHub, EveryPageGetsEveryEventInOrder) {
  EventHub hub;
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  ASSERT_TRUE(a && b);
  hub.publish(other("dropped"));
  hub.publish(progress(1));
  hub.publish(other("done"));
  // Emptying a before b is touched shows that each subscriber has a queue of its own: what a reads
  // is not taken from b.
  for (auto* s : {a.get(), b.get()}) {
    std::vector<PageEvent> got;
    PageEvent e;
    while (s->next(e, std::chrono::milliseconds(0)) == Subscriber::Next::event) got.push_back(e);
    EXPECT_EQ(got, (std::vector<PageEvent>{other("dropped"), progress(1), other("done")}));
  }
}

TEST(EventHub, ClosingWakesAWaitingPageAndRefusesNewOnes) {
  EventHub hub;
  auto s = hub.subscribe();
  ASSERT_TRUE(s);
  // Starts as a value the test does not expect, so the check below passes only if the thread
  // really stored closed.
  Subscriber::Next got = Subscriber::Next::event;
  // The wait is far longer than the test: only close() can end it.
  std::thread waiter([&] {
    PageEvent e;
    got = s->next(e, std::chrono::hours(1));
  });
  // This may run before or after the thread has begun to wait; next() has to return closed in both
  // cases.
  hub.close();
  // The thread writes got, so it may be read only after the join.
  waiter.join();
  EXPECT_EQ(got, Subscriber::Next::closed);
  EXPECT_EQ(hub.subscribe(), nullptr);
}

TEST(EventHub, PagesAreCountedWhileHeldAndCapped) {
  EventHub hub;
  std::vector<std::shared_ptr<Subscriber>> held;
  // The pointers must be kept: a subscriber counts only while its pointer is held, and there is no
  // call to unsubscribe. Dropping one below frees its place for the next subscribe().
  for (size_t i = 0; i < EventHub::kMaxSubscribers; ++i) held.push_back(hub.subscribe());
  EXPECT_EQ(hub.subscribers(), EventHub::kMaxSubscribers);
  EXPECT_EQ(hub.subscribe(), nullptr);
  held.pop_back();  // a page went away
  EXPECT_NE(hub.subscribe(), nullptr);
}

TEST(EventHub, APageThatStopsReadingIsClosedNotFollowed) {
  EventHub hub;
  auto s = hub.subscribe();
  // The <= publishes one event more than a queue holds, with nobody reading. The first next() then
  // reports closed instead of handing out the earlier events.
  for (size_t i = 0; i <= PacedEvents::kMaxWaiting; ++i) hub.publish(other("dropped"));
  PageEvent e;
  EXPECT_EQ(s->next(e, std::chrono::milliseconds(0)), Subscriber::Next::closed);
}

TEST(Access, HostOriginAndCookieDecide) {
  const int port = 8765;
  const std::string token = "0123456789abcdef0123456789abcdef";
  // Browsers share cookies between all ports of a host, so the port is part of the name. The row
  // with kestrune_8766 carries the right token and is still refused.
  const std::string cookie = "kestrune_8765=" + token;
  const std::string host = "127.0.0.1:8765", origin = "http://127.0.0.1:8765";
  // The facts are views: every text they show lives here.
  const std::string among = "a=1; " + cookie + "; b=2", otherPort = "kestrune_8766=" + token;
  // Status 0 lets the request through. A wrong Host gives 421, a wrong Origin or cookie 403. An
  // empty Origin is accepted on the GET rows but not on a POST, while a foreign Origin is refused
  // on both.
  struct Case {
    const char* what;
    RequestFacts r;
    int status;
  };
  const Case cases[] = {
      {"the page with its cookie", {"GET", "/", host, "", cookie}, 0},
      {"a call from the page", {"POST", "/call", host, origin, cookie}, 0},
      {"among other cookies", {"GET", "/app.js", host, "", among}, 0},
      {"no cookie", {"GET", "/", host, "", ""}, 403},
      {"a wrong token", {"GET", "/", host, "", "kestrune_8765=0123456789abcdef0123456789abcdee"}, 403},
      {"a shorter token", {"GET", "/", host, "", "kestrune_8765=0123"}, 403},
      {"another port's cookie", {"GET", "/", host, "", otherPort}, 403},
      {"a foreign host", {"GET", "/", "evil.example:8765", "", cookie}, 421},
      {"localhost by name", {"GET", "/", "localhost:8765", "", cookie}, 421},
      {"another port", {"GET", "/", "127.0.0.1:8766", "", cookie}, 421},
      {"no host", {"GET", "/", "", "", cookie}, 421},
      {"IPv6's loopback", {"GET", "/", "[::1]:8765", "", cookie}, 0},
      {"a call from the page on IPv6", {"POST", "/call", "[::1]:8765", "http://[::1]:8765", cookie}, 0},
      {"IPv6 on another port", {"GET", "/", "[::1]:8766", "", cookie}, 421},
      {"IPv6 without brackets", {"GET", "/", "::1:8765", "", cookie}, 421},
      {"a call from another site", {"POST", "/call", host, "http://evil.example", cookie}, 403},
      {"a call from another local port", {"POST", "/call", host, "http://127.0.0.1:8766", cookie}, 403},
      {"a call from a sandboxed frame", {"POST", "/call", host, "null", cookie}, 403},
      {"a call without origin", {"POST", "/call", host, "", cookie}, 403},
      {"a read asked by another site", {"GET", "/events", host, "http://evil.example", cookie}, 403},
      {"the token exchange needs no cookie", {"POST", "/session", host, origin, ""}, 0},
      {"but its own origin", {"POST", "/session", host, "http://evil.example", ""}, 403},
      {"and the host", {"POST", "/session", "evil.example:8765", origin, ""}, 421},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.r, port, token), c.status) << c.what;
}

TEST(Access, TokensAreRandomAndTheAddressCarriesThemInTheFragment) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto t = newToken();
    ASSERT_TRUE(t) << t.error().msg;
    // Sixteen bytes written as two hex digits each.
    ASSERT_EQ(t->size(), 32u);
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*t);
  }
  // A repeated token would leave the set smaller than the number of rounds.
  EXPECT_EQ(seen.size(), 20u);
  // The bytes not given are zero and still print as two digits each: four bytes make "0001abff",
  // the other twelve make 24 zeros.
  EXPECT_EQ(tokenText(TokenBytes{0x00, 0x01, 0xab, 0xff}), "0001abff000000000000000000000000");
  // Browsers do not send the fragment to the server, so the token stays out of the request line.
  EXPECT_EQ(pageAddress(8080, "ab"), "http://127.0.0.1:8080/#token=ab");
  EXPECT_EQ(sessionCookie(8080, "ab"), "kestrune_8080=ab; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_TRUE(sameToken("abc", "abc"));
  EXPECT_FALSE(sameToken("abd", "abc"));
  // Two empty texts do not match, so a missing cookie, which cookieValue() reports as "", cannot
  // equal an empty token.
  EXPECT_FALSE(sameToken("", ""));
}

// Spaces around a pair are ignored. A longer name ending in the wanted one does not match, and a
// name without "=" reads the same as an absent one.
TEST(Access, CookieValueFindsOnlyTheWholeName) {
  EXPECT_EQ(cookieValue("a=1; b=2", "b"), "2");
  EXPECT_EQ(cookieValue(" b=2 ;a=1", "b"), "2");
  EXPECT_EQ(cookieValue("xb=2", "b"), "");
  EXPECT_EQ(cookieValue("b", "b"), "");
  EXPECT_EQ(cookieValue("", "b"), "");
}

TEST(Access, TheUnlockPageRunsOnlyItsOwnScript) {
  auto policy = unlockPolicy();
  ASSERT_TRUE(policy) << policy.error().msg;
  // The policy admits the inline script by its hash, so the hash has to follow every change to the
  // script's text.
  EXPECT_NE(policy->find("script-src 'sha256-"), std::string::npos);
  EXPECT_EQ(policy->find("'unsafe-inline'"), std::string::npos);
  EXPECT_NE(std::string(unlockPage()).find("<script>"), std::string::npos);
  // Searching for the bare word covers every 'unsafe-...' keyword at once.
  EXPECT_EQ(std::string(kPagePolicy).find("unsafe"), std::string::npos);
}

TEST(ServeArguments, PortBrowserAndFolder) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    int port;
    bool browser;
    std::string folder;
  };
  // Only a whole number is taken as a port: "8080" is one, "./8080" is a folder. 65536 is one
  // above the highest port, and without a number the port is 0.
  const Case cases[] = {
      {{"-serve"}, true, 0, true, ""},
      {{"-serve", "8080"}, true, 8080, true, ""},
      {{"--serve=8081", "-no-browser"}, true, 8081, false, ""},
      {{"-no-browser", "-serve", "0"}, true, 0, false, ""},
      {{"-serve", "8080", "/srv/data"}, true, 8080, true, "/srv/data"},
      {{"-serve", "./8080"}, true, 0, true, "./8080"},
      {{"-serve", "65536"}, false, 0, true, ""},
      {{"-serve=x"}, false, 0, true, ""},
      {{"-serve", "-scan", "/x"}, false, 0, true, ""},
      {{"-serve", "/a", "/b"}, false, 0, true, ""},
  };
  for (const auto& c : cases) {
    auto r = parseServeArgs(c.args);
    ASSERT_EQ(r.has_value(), c.ok) << c.args.back();
    // For refused arguments the remaining columns are only fillers and are not compared.
    if (!r) continue;
    EXPECT_EQ(r->port, c.port) << c.args.back();
    EXPECT_EQ(r->openBrowser, c.browser) << c.args.back();
    EXPECT_EQ(r->folder, c.folder) << c.args.back();
  }
  EXPECT_TRUE(wantsServe({"-serve"}));
  EXPECT_TRUE(wantsServe({"-q", "--serve=9"}));
  EXPECT_FALSE(wantsServe({"-scan", "/x"}));
  // "--" ends the options, so what follows it is not read as one.
  EXPECT_FALSE(wantsServe({"--", "-serve"}));
}

}  // namespace
}  // namespace ks
