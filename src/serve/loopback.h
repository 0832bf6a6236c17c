// The loopback shell: the page served over HTTP on 127.0.0.1 to the user's
// own browser, for machines without the desktop window (a server reached
// over SSH) and the Windows program. It is the App's Shell as the GTK
// window is, serving:
//   GET  /, /app.js, …  the embedded page files
//   POST /call          {method, args} → the bridge's JSON answer (200), or
//                       {"error": message} (422 a failed call, 400 a bad one)
//   GET  /events        the App's events as server-sent events, paced per
//                       page as the window paces them (serve/events.h)
//   GET  /download      an export as an attachment (serve/download.h): the
//                       report streamed (200), 400 a bad query, 409 with
//                       {"error": message} when there is nothing to give
//   POST /session       the token traded for the session cookie
// Who may ask is serve/access.h's. The addresses are always 127.0.0.1 and
// (where the system has it) ::1: there is no option for another, so the
// server can never be reached from another machine except through a tunnel
// the user makes (ssh -L).
//
// Threads: the server answers on a pool of its own (one thread per open
// event stream, the others for calls and files); the Shell calls come from
// any thread. start() calls app.startup; stop() (also run by the
// destructor) ends the streams, waits for calls in progress, stops the
// server and then shuts the App down. The App must outlive the shell.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "app/app.h"
#include "app/bridge.h"
#include "app/shell.h"
#include "util/error.h"

namespace ks {

struct ServeOptions {
  int port = 0;  // 0: a free port, chosen by the system
  // The page is the program's own window (the Windows program started
  // without options opens it in an app window on this desktop): the native
  // dialogs, the file manager and elevation are offered. Otherwise (-serve)
  // the page may be shown on another machine, and gets its in-page folder
  // chooser and downloads instead.
  bool appWindow = false;
  // When above 0, wait() also returns once no page has had its event stream
  // open for this many seconds, after a first page connected (the window
  // was closed).
  int endWhenIdleSeconds = 0;
};

// The largest request body: a call's largest argument array and room for
// the rest of its message.
inline constexpr size_t kMaxCallBody = kMaxArgsJSON + 4096;

class LoopbackShell final : public Shell {
 public:
  // Listens on 127.0.0.1 (the port given, else a free one), and on ::1 with
  // the same port when it can, and serves until stopped. Fails when the
  // port cannot be had on 127.0.0.1.
  static Expected<std::unique_ptr<LoopbackShell>> start(App& app, const ServeOptions& options);
  ~LoopbackShell() override;
  LoopbackShell(const LoopbackShell&) = delete;
  LoopbackShell& operator=(const LoopbackShell&) = delete;

  int port() const;
  // Whether ::1 is served too (the system has IPv6's loopback and the port
  // was free there).
  bool onIPv6() const;
  const std::string& token() const;
  // The address to open, the token in its fragment (serve/access.h).
  std::string address() const;

  // Returns once the page asked to quit, `stop` was requested, the shell
  // stopped, or (with endWhenIdleSeconds) no event stream has been open for
  // that long after one was: a page that reloads opens its stream again
  // within about a second, so only a closed window ends the wait.
  void wait(std::stop_token stop);
  // Returns true once a page has opened its event stream (or the page
  // asked to quit, or the shell stopped); false when `within` passed first
  // or `stop` was requested.
  bool waitForPage(std::stop_token stop, std::chrono::steady_clock::duration within);
  // Stops serving and shuts the App down; later calls do nothing.
  void stop();

  // --- Shell, from any thread ---
  void emit(std::string_view name, std::string values) override;
  void onDrop(DropHandler handler) override;
  Expected<std::string> pickFolder(std::string_view title) override;
  Expected<std::string> saveFile(std::string_view defaultName, std::string_view title,
                                 const FileFilter& filter) override;
  Expected<std::string> openFile(std::string_view title, const FileFilter& filter) override;
  Expected<void> copyText(std::string_view text) override;
  void openURL(std::string_view url) override;
  void quit() override;
  ShellTraits traits() const override;

 private:
  struct State;
  LoopbackShell(App& app, const ServeOptions& options);
  std::unique_ptr<State> s_;
};

}  // namespace ks
