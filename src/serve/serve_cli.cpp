/*
 * Turns a command line holding -serve into a running loopback shell. wantsServe only looks for the
 * flag, while parseServeArgs takes it and its port out and leaves the rest to the flag parser.
 * runServe joins the two halves: it parses, starts the shell over its own App, prints the address
 * and blocks until the wait ends.
 */
#include "serve/serve_cli.h"

#include <fmt/format.h>

#include <stop_token>

#include "app/app.h"
#include "cli/cli.h"
#include "cli/flags.h"
#include "platform/desktop.h"
#include "platform/interrupt.h"
#include "serve/loopback.h"
#include "util/text.h"

namespace ks {
namespace {

bool isServe(std::string_view a) { return a == "-serve" || a == "--serve"; }
bool isServeWithValue(std::string_view a) { return a.starts_with("-serve=") || a.starts_with("--serve="); }

// A port as typed: 1 to 5 decimal digits.
bool looksLikePort(std::string_view a) {
  // Five digits at most also keep the sum in portOf small: 99999 fits an int and is then refused
  // by the range check.
  if (a.empty() || a.size() > 5) return false;
  for (char c : a)
    if (c < '0' || c > '9') return false;
  return true;
}

Expected<int> portOf(std::string_view a) {
  if (looksLikePort(a)) {
    int port = 0;
    for (char c : a) port = port * 10 + (c - '0');
    if (port <= 65535) return port;
  }
  return fail(fmt::format("invalid value {} for flag -serve: a port from 1 to 65535 (0: a free one)", quoteText(a)));
}

}  // namespace

// Stops at "--" as parseServeArgs does, so both agree on whether the flag was given.
bool wantsServe(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--") return false;
    if (isServe(a) || isServeWithValue(a)) return true;
  }
  return false;
}

Expected<ServeArgs> parseServeArgs(const std::vector<std::string>& args) {
  ServeArgs r;
  // -serve and its optional port come out first; the flag parser then reads
  // the rest in the usual way.
  std::vector<std::string> rest;
  bool seen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // The "--" is copied along with what follows it, so a later "-serve" is no longer taken as
      // the flag.
      rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (isServe(a)) {
      seen = true;
      // The next argument is used up only when it looks like a port: "-serve 8080 data" gives port
      // 8080 and folder "data", "-serve data" keeps the default port. A folder named "2024" would
      // be read as a port here; "./2024" is not.
      if (i + 1 < args.size() && looksLikePort(args[i + 1])) r.port = KS_TRY(portOf(args[++i]));
      continue;
    }
    if (isServeWithValue(a)) {
      seen = true;
      // An empty value, as in "-serve=", is an error, not the default port.
      r.port = KS_TRY(portOf(std::string_view(a).substr(a.find('=') + 1)));
      continue;
    }
    rest.push_back(a);
  }
  if (!seen) return fail("flag -serve not given");
  bool noBrowser = false;
  FlagSet set;
  set.flag({"no-browser"}, &noBrowser);
  set.flag({"help", "h", "?"}, &r.help);
  auto positional = KS_TRY(set.parse(rest));
  if (positional.size() > 1)
    return fail(fmt::format("one folder at a time: {} and {} were given", quoteText(positional[0]),
                            quoteText(positional[1])));
  if (!positional.empty()) r.folder = positional[0];
  r.openBrowser = !noBrowser;
  return r;
}

int runServe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto parsed = parseServeArgs(args);
  if (!parsed) {
    err << "\n" << terminalText(parsed.error().msg) << "\n" << usageText();
    return 2;
  }
  if (parsed->help) {
    out << usageText();
    return 0;
  }
  // Ctrl+C ends the serving; the guard comes before any thread starts, so
  // that the signal reaches its watcher and no other thread.
  std::stop_source stop;
  InterruptGuard interrupts(stop);
  App app(defaultAppEnv());
  if (!parsed->folder.empty()) app.setStartPath(parsed->folder);
  // The idle limit stays 0, so closing the page does not end the serving. The shell keeps a
  // reference to `app`, which is declared first and so destroyed last.
  auto shell = LoopbackShell::start(app, ServeOptions{parsed->port});
  if (!shell) {
    err << "error: " << terminalText(shell.error().msg) << "\n" << std::flush;
    return 1;
  }
  const std::string address = (*shell)->address();
  out << fmt::format("Open {} in a browser\n", address)
      << "(From another machine: ssh -L " << (*shell)->port() << ":127.0.0.1:" << (*shell)->port()
      << " this-machine, then open the same address there.) Ctrl+C stops.\n"
      << std::flush;
  if (parsed->openBrowser && hasDisplay()) {
    if (auto opened = openAddress(address); !opened) err << terminalText(opened.error().msg) << "\n" << std::flush;
  }
  (*shell)->wait(stop.get_token());
  (*shell)->stop();
  return 0;
}

}  // namespace ks
