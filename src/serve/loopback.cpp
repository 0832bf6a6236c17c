#include "serve/loopback.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <tuple>

#include "app/bridge.h"
#include "page/assets.h"
#include "page/page_call.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/listen_socket.h"
#include "serve/access.h"
#include "serve/download.h"
#include "serve/events.h"
#include "util/json_writer.h"

namespace ks {
namespace {

// How long an event stream may be quiet before a comment is sent on it:
// that finds pages that went away, and keeps tunnels and proxies from
// closing a stream that is only waiting.
constexpr std::chrono::seconds kHeartbeat{15};
// How often a quiet stream checks that its page is still there: the app
// window's program ends a few seconds after its window closed, which a
// heartbeat alone would notice only at its next beat.
constexpr std::chrono::seconds kPresenceCheck{1};
// The page's reconnection delay after a stream broke, in milliseconds.
constexpr std::string_view kRetry = "retry: 1000\n\n";
// Threads that answer: one per open event stream and these for the rest
// (a browser opens up to six connections to one server).
constexpr size_t kCallThreads = 12;
// An idle connection is kept this long; stopping waits for idle ones.
constexpr time_t kKeepAliveSeconds = 2;

// Headers on every answer: nothing may frame, sniff, cache, refer to or
// embed the page from elsewhere.
httplib::Headers commonHeaders() {
  return {
      {"Content-Security-Policy", std::string(kPagePolicy)},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
  };
}

std::string errorJSON(std::string_view message) {
  std::string out = "{\"error\":";
  appendJSONString(out, message);
  out += '}';
  return out;
}

bool hasBody(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

}  // namespace

struct LoopbackShell::State {
  State(App& a, const ServeOptions& o) : app(a), options(o) {}

  App& app;
  const ServeOptions options;
  // 127.0.0.1, and ::1 where the system has it, on the same port; the
  // same routes and the same state behind both.
  httplib::Server v4, v6;
  bool onV6 = false;
  EventHub hub;
  std::string token;
  std::string unlockPolicy;
  int port = 0;
  std::thread listener4, listener6;
  // Set once a listener's loop returned.
  std::atomic<bool> ended4{false}, ended6{false};

  bool started = false;  // app.startup was called: stop() shuts it down

  std::mutex mu;  // guards quitting, stopped, drop and the stream counts
  std::condition_variable_any cv;
  bool quitting = false;
  bool stopped = false;
  DropHandler drop;  // kept, never called: a browser hands over no paths
  // Event streams open now, whether one was ever opened, and when the last
  // one closed: a page holds its stream for as long as it is shown.
  int openStreams = 0;
  bool pageSeen = false;
  std::chrono::steady_clock::time_point lastClosed;

  // One open event stream, counted for as long as it lives.
  class StreamSeat {
   public:
    explicit StreamSeat(State& s) : s_(s) {
      std::lock_guard lock(s_.mu);
      ++s_.openStreams;
      s_.pageSeen = true;
      s_.cv.notify_all();
    }
    ~StreamSeat() {
      std::lock_guard lock(s_.mu);
      --s_.openStreams;
      s_.lastClosed = std::chrono::steady_clock::now();
      s_.cv.notify_all();
    }
    StreamSeat(const StreamSeat&) = delete;
    StreamSeat& operator=(const StreamSeat&) = delete;

   private:
    State& s_;
  };

  // Answers a refused request and returns true; false when it may go on.
  // `beforeBody`: asked before the client sends its body (Expect:
  // 100-continue), so a body too large is refused here too; otherwise the
  // library refuses it after reading it past, which keeps the connection
  // usable and the client able to read the answer.
  bool refuse(const httplib::Request& req, httplib::Response& res, bool beforeBody);
  // Answers with `body`, then closes the connection: used where the
  // request's body was never read, whose bytes would otherwise be taken
  // for the next request.
  static void answerAndClose(httplib::Response& res, int status, std::string body, const char* type);
  void routes(httplib::Server& server);
  // GET /download: an export as an attachment (serve/download.h).
  void download(const httplib::Request& req, httplib::Response& res);
};

void LoopbackShell::State::download(const httplib::Request& req, httplib::Response& res) {
  auto query = downloadQuery(req.params);
  if (!query) {
    res.status = 400;
    res.set_content(errorJSON(query.error().msg), "application/json");
    return;
  }
  // What the page can ask for, asked when there is nothing to give: no
  // result yet, or none with that table.
  auto stream = app.Export(query->what, query->table);
  if (!stream) {
    res.status = 409;
    res.set_content(errorJSON(stream.error().msg), "application/json");
    return;
  }
  res.set_header("Content-Disposition", attachmentHeader(stream->Name));
  // Streamed as it is written: the folders of a large scan make a file of
  // hundreds of megabytes, never held whole. A connection that breaks
  // part-way stops the writing's output, and the browser, seeing no end
  // to the chunks, reports the download as failed.
  res.set_chunked_content_provider(
      stream->ContentType, [write = std::move(stream->write)](size_t, httplib::DataSink& sink) {
        bool open = true;
        auto written = write([&](std::string_view piece) {
          if (open && !piece.empty()) open = sink.write(piece.data(), piece.size());
        });
        if (!written || !open) return false;
        sink.done();
        return true;
      });
}

void LoopbackShell::State::answerAndClose(httplib::Response& res, int status, std::string body, const char* type) {
  res.status = status;
  auto text = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(text->size(), type, [text](size_t offset, size_t length, httplib::DataSink& sink) {
    sink.write(text->data() + offset, length);
    return false;  // the library then closes the connection
  });
}

bool LoopbackShell::State::refuse(const httplib::Request& req, httplib::Response& res, bool beforeBody) {
  const std::string host = req.get_header_value("Host"), origin = req.get_header_value("Origin"),
                    cookie = req.get_header_value("Cookie");
  const RequestFacts facts{req.method, req.path, host, origin, cookie};
  int status = 0;
  std::string message;
  if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
    status = 405;
    message = "method not allowed";
  } else if (int r = refusal(facts, port, token)) {
    status = r;
    message = r == 421 ? "this server answers only to 127.0.0.1:" + std::to_string(port) + " and [::1]:" +
                             std::to_string(port)
                       : "forbidden";
  } else if (req.method == "POST" && (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length"))) {
    // A body of unknown length cannot be capped before it is read.
    status = 411;
    message = "length required";
  } else if (beforeBody && req.method == "POST" && req.get_header_value<uint64_t>("Content-Length") > kMaxCallBody) {
    status = 413;
    message = "request too large";
  }
  if (status == 0) return false;

  const EmbeddedFile* file = req.method == "GET" ? findPageFile(req.path) : nullptr;
  if (status == 403 && file && file->Name == "index.html") {
    // The page without its session: the small page that trades the token
    // in the address for one.
    res.headers.erase("Content-Security-Policy");
    res.set_header("Content-Security-Policy", unlockPolicy);
    res.status = 403;
    res.set_content(std::string(unlockPage()), "text/html; charset=utf-8");
    return true;
  }
  if (hasBody(req)) {
    answerAndClose(res, status, message + "\n", "text/plain; charset=utf-8");
  } else {
    res.status = status;
    res.set_content(message + "\n", "text/plain; charset=utf-8");
  }
  return true;
}

void LoopbackShell::State::routes(httplib::Server& server) {
  server.set_default_headers(commonHeaders());
  server.set_payload_max_length(kMaxCallBody);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  // The library's own options would let another program listen on the
  // same port and take connections (and the token) meant for this one.
  server.set_socket_options([](auto sock) { exclusiveListenOptions(static_cast<std::uintptr_t>(sock)); });
  // An answer goes out as headers and body in two writes; with Nagle's rule
  // the second waits for the client's delayed acknowledgement of the first
  // (40 ms on Linux), which made every small call take that long.
  server.set_tcp_nodelay(true);
  server.new_task_queue = [] { return new httplib::ThreadPool(EventHub::kMaxSubscribers + kCallThreads); };

  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Answers are never compressed: the library would compress text and
    // JSON with brotli at its slowest setting whenever a browser offers it
    // (all do), which made a 1,000-row listing take 0.3-0.5 s instead of
    // 8 ms, and on the loopback interface compression saves nothing. The
    // request is the library's own non-const object, handed over as const;
    // dropping the offer is the only way to decline it.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return refuse(req, res, false) ? httplib::Server::HandlerResponse::Handled
                                   : httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that waits before sending its body is told at once when the
  // request is refused.
  server.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    return refuse(req, res, true) ? res.status : 100;
  });

  server.Post(std::string(kSessionPath), [this](const httplib::Request& req, httplib::Response& res) {
    std::string_view given = req.body;
    while (!given.empty() && (given.back() == '\n' || given.back() == '\r' || given.back() == ' ')) given.remove_suffix(1);
    if (!sameToken(given, token)) {
      res.status = 403;
      res.set_content("wrong token\n", "text/plain; charset=utf-8");
      return;
    }
    res.status = 204;
    res.set_header("Set-Cookie", sessionCookie(port, token));
  });

  server.Post("/call", [this](const httplib::Request& req, httplib::Response& res) {
    auto call = parsePageCall(req.body);
    if (!call) {
      res.status = 400;
      res.set_content(errorJSON(call.error().msg), "application/json");
      return;
    }
    auto answer = callMethod(app, call->method, call->args);
    if (!answer) {
      res.status = 422;
      res.set_content(errorJSON(answer.error().msg), "application/json");
      return;
    }
    res.set_content(std::move(*answer), "application/json");
  });

  server.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    // Subscribed before the headers go out: once the page sees the stream
    // open, it gets every event that follows.
    std::shared_ptr<Subscriber> sub = hub.subscribe();
    if (!sub) {
      res.status = 503;
      res.set_content("too many open pages\n", "text/plain; charset=utf-8");
      return;
    }
    // The seat goes with the answer, which the server destroys once the
    // stream ended, however it ended.
    auto seat = std::make_shared<StreamSeat>(*this);
    // Exactly this type: the library compresses other text, which would
    // hold events back.
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub, seat, lastSent = std::chrono::steady_clock::now()](size_t offset, httplib::DataSink& sink) mutable {
          if (offset == 0) return sink.write(kRetry.data(), kRetry.size());
          PageEvent e;
          switch (sub->next(e, kPresenceCheck)) {
            case Subscriber::Next::event: {
              lastSent = std::chrono::steady_clock::now();
              const std::string m = sseMessage(e);
              return sink.write(m.data(), m.size());
            }
            case Subscriber::Next::idle: {
              // A page that closed its end is let go now (false ends the
              // answer), not at the next heartbeat.
              if (!sink.is_writable()) return false;
              const auto now = std::chrono::steady_clock::now();
              if (now - lastSent < kHeartbeat) return true;
              lastSent = now;
              return sink.write(":\n\n", 3);
            }
            case Subscriber::Next::closed:
              break;
          }
          sink.done();
          return true;
        });
  });

  server.Get(std::string(kDownloadPath), [this](const httplib::Request& req, httplib::Response& res) { download(req, res); });

  server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    const EmbeddedFile* file = findPageFile(req.path);
    if (!file) {
      res.status = 404;
      res.set_content("not found\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_content(reinterpret_cast<const char*>(file->Data), file->Size, std::string(contentType(file->Name)));
  });
}

LoopbackShell::LoopbackShell(App& app, const ServeOptions& options) : s_(std::make_unique<State>(app, options)) {}

LoopbackShell::~LoopbackShell() { stop(); }

Expected<std::unique_ptr<LoopbackShell>> LoopbackShell::start(App& app, const ServeOptions& options) {
  if (options.port < 0 || options.port > 65535) return fail("bad port " + std::to_string(options.port));
  std::unique_ptr<LoopbackShell> shell(new LoopbackShell(app, options));
  State& s = *shell->s_;
  s.token = KS_TRY(newToken());
  s.unlockPolicy = KS_TRY(unlockPolicy());
  s.routes(s.v4);
  s.routes(s.v6);
  const std::string host(kLoopbackHost);
  if (options.port == 0) {
    s.port = s.v4.bind_to_any_port(host);
    if (s.port <= 0) return fail("cannot listen on " + host + ": no free port");
  } else {
    if (!s.v4.bind_to_port(host, options.port))
      return fail("cannot listen on " + host + ":" + std::to_string(options.port) + ": the port is in use or not allowed");
    s.port = options.port;
  }
  // IPv6's loopback is a convenience (a tunnel whose end resolves
  // "localhost" to ::1 first): a system without it, or with the port taken
  // there, is served on 127.0.0.1 alone.
  s.onV6 = s.v6.bind_to_port(std::string(kLoopbackHost6), s.port);
  app.startup(*shell);
  s.started = true;
  s.listener4 = std::thread([&s] {
    s.v4.listen_after_bind();
    s.ended4 = true;
  });
  if (s.onV6)
    s.listener6 = std::thread([&s] {
      s.v6.listen_after_bind();
      s.ended6 = true;
    });
  return shell;
}

int LoopbackShell::port() const { return s_->port; }
bool LoopbackShell::onIPv6() const { return s_->onV6; }
const std::string& LoopbackShell::token() const { return s_->token; }
std::string LoopbackShell::address() const { return pageAddress(s_->port, s_->token); }

void LoopbackShell::wait(std::stop_token stop) {
  State& s = *s_;
  const std::chrono::seconds idle(s.options.endWhenIdleSeconds);
  std::unique_lock lock(s.mu);
  // No page since the last stream closed, and a page was there before.
  const auto pageGone = [&] { return idle.count() > 0 && s.pageSeen && s.openStreams == 0; };
  const auto done = [&] {
    return s.quitting || s.stopped || (pageGone() && std::chrono::steady_clock::now() - s.lastClosed >= idle);
  };
  while (!done() && !stop.stop_requested()) {
    if (pageGone())
      s.cv.wait_until(lock, stop, s.lastClosed + idle, done);
    else
      s.cv.wait(lock, stop, [&] { return done() || pageGone(); });
  }
}

bool LoopbackShell::waitForPage(std::stop_token stop, std::chrono::steady_clock::duration within) {
  std::unique_lock lock(s_->mu);
  return s_->cv.wait_for(lock, stop, within, [&] { return s_->pageSeen || s_->quitting || s_->stopped; });
}

void LoopbackShell::stop() {
  {
    std::lock_guard lock(s_->mu);
    if (s_->stopped) return;
    s_->stopped = true;
    s_->cv.notify_all();
  }
  // The streams end first: the server waits for every answer in progress.
  s_->hub.close();
  // The library's stop does nothing to a server whose loop has not begun
  // yet, which would then listen for ever: a shell stopped right after it
  // started waits the moment until its loops run.
  for (auto [server, ended, listener] : {std::tuple{&s_->v4, &s_->ended4, &s_->listener4},
                                         std::tuple{&s_->v6, &s_->ended6, &s_->listener6}}) {
    if (!listener->joinable()) continue;
    while (!server->is_running() && !*ended) std::this_thread::yield();
    server->stop();
  }
  if (s_->listener4.joinable()) s_->listener4.join();
  if (s_->listener6.joinable()) s_->listener6.join();
  if (s_->started) s_->app.shutdown();
}

void LoopbackShell::emit(std::string_view name, std::string values) {
  s_->hub.publish(PageEvent{std::string(name), std::move(values)});
}

void LoopbackShell::onDrop(DropHandler handler) {
  std::lock_guard lock(s_->mu);
  s_->drop = std::move(handler);
}

// The app window is on this desktop: the system's dialogs and clipboard
// serve it. A page served with -serve may be on another machine, where
// nothing shown here would be seen.
Expected<std::string> LoopbackShell::pickFolder(std::string_view title) {
  if (s_->options.appWindow) return chooseFolderDialog(title);
  return fail("there is no folder dialog in the browser: type the folder's path");
}

Expected<std::string> LoopbackShell::saveFile(std::string_view defaultName, std::string_view title,
                                              const FileFilter& filter) {
  if (s_->options.appWindow) return saveFileDialog(defaultName, title, filter.Name, filter.Pattern);
  return fail("reports cannot be saved from the browser yet: kestrune-scan -scan FOLDER -html FILE writes one");
}

Expected<std::string> LoopbackShell::openFile(std::string_view title, const FileFilter& filter) {
  if (s_->options.appWindow) return openFileDialog(title, filter.Name, filter.Pattern);
  return fail("saved scans cannot be opened from the browser: kestrune-scan -load FILE opens one in the window");
}

Expected<void> LoopbackShell::copyText(std::string_view text) {
  if (s_->options.appWindow) return ks::copyText(text);
  return fail("the clipboard cannot be reached from here: select the text and copy it");
}

void LoopbackShell::openURL(std::string_view url) {
  if (auto opened = openAddress(url); !opened) std::fprintf(stderr, "%s\n", opened.error().msg.c_str());
}

ShellTraits LoopbackShell::traits() const {
  if (s_->options.appWindow) return {.NativeDialogs = true, .CanReveal = true, .CanElevate = true, .DropsPaths = false};
  return {.NativeDialogs = false, .CanReveal = false, .CanElevate = false, .DropsPaths = false};
}

void LoopbackShell::quit() {
  std::lock_guard lock(s_->mu);
  s_->quitting = true;
  s_->cv.notify_all();
}

}  // namespace ks
