// Who may talk to the loopback shell, decided from a request's headers
// alone. The server listens on 127.0.0.1 only; on top of that:
// - the Host header must name 127.0.0.1 (or [::1]) and the server's port
//   (421 otherwise), so a page of another site whose name was pointed at
//   the loopback address (DNS rebinding) is not answered;
// - an Origin header, when there is one, must be the server's own, and a
//   POST must carry one (403 otherwise): no other site's page can call;
// - every request but the token exchange must carry the session cookie,
//   whose value is the run's secret token (403 otherwise).
// The token is 128 random bits made once per run, handed to the user in the
// address the program prints; the page trades it for an HttpOnly,
// SameSite=Strict cookie at kSessionPath. No answer carries CORS headers.
// Pure functions and constants; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace ks {

inline constexpr std::string_view kLoopbackHost = "127.0.0.1";
inline constexpr std::string_view kLoopbackHost6 = "::1";

// Where the page trades the token (the POST's body) for the cookie.
inline constexpr std::string_view kSessionPath = "/session";

// The run's secret: 16 random bytes as 32 lower-case hexadecimal digits.
using TokenBytes = std::array<uint8_t, 16>;
std::string tokenText(const TokenBytes& bytes);
// A new token from the system's random generator.
Expected<std::string> newToken();

// Whether two tokens are equal, in a time that does not depend on where
// they first differ.
bool sameToken(std::string_view given, std::string_view token);

// The address to open: "http://127.0.0.1:PORT/#token=TOKEN" (IPv4, which
// every system has). The token is
// in the fragment, which browsers never send to a server or in a Referer.
std::string pageAddress(int port, std::string_view token);

// The session cookie's name; ports do not separate cookies, so each port
// has its own name and two runs do not overwrite each other's.
std::string cookieName(int port);
// The Set-Cookie value that hands the page its session.
std::string sessionCookie(int port, std::string_view token);
// The value of cookie `name` in a Cookie header; empty when absent.
std::string_view cookieValue(std::string_view header, std::string_view name);

// What a request shows of itself.
struct RequestFacts {
  std::string_view method;  // "GET", "POST", …
  std::string_view path;    // without the query
  std::string_view host;    // the Host header ("" when absent)
  std::string_view origin;  // the Origin header ("" when absent)
  std::string_view cookie;  // the Cookie header ("" when absent)
};

// 0 when the request may go on, else the status to refuse it with: 421
// for a foreign Host, 403 for a foreign or missing Origin or no session.
int refusal(const RequestFacts& r, int port, std::string_view token);

// The Content-Security-Policy of the page: its own files only, no inline
// script or style, no frames, no forms, no plug-ins.
inline constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The small page a browser gets without the session: its one inline script
// (allowed by its digest alone) trades the token in the address's fragment
// for the cookie and loads the page again without it.
std::string_view unlockPage();
// The policy of that page, naming the script by its SHA-256 digest.
Expected<std::string> unlockPolicy();

}  // namespace ks
