/*
 * Decides from a request's headers whether the loopback server answers it, and makes the token,
 * cookie and unlock page that this decision rests on. A token from newToken() goes into the
 * fragment of pageAddress(); the unlock page's script posts it to the session path, and later
 * requests carry it in the cookie that refusal() compares. Nothing here keeps the token: callers
 * pass the same port and token each time.
 */
#include "serve/access.h"

#include <fmt/format.h>

#include "platform/random.h"
#include "platform/sha256.h"

namespace ks {
namespace {

// The pattern accepts just what tokenText() writes: 32 lower-case hexadecimal digits.
// unlockPolicy() hashes these bytes, so the page must hold them unchanged between its script tags,
// or the browser will not run them.
constexpr std::string_view kUnlockScript =
    "(function () {"
    " var m = /^#token=([0-9a-f]{32})$/.exec(location.hash);"
    " var say = function (t) { document.getElementById('m').textContent = t; };"
    " if (!m) return;"
    " fetch('/session', { method: 'POST', body: m[1], credentials: 'same-origin' }).then(function (r) {"
    "  if (r.ok) location.replace('/');"
    "  else say('This address holds an old or wrong token: open the address that Kestrune Scan printed last.');"
    " }, function () { say('Kestrune Scan does not answer: is it still running?'); });"
    "})();";

// Packs three bytes into 24 bits and writes them as four 6-bit digits; bytes past the end count as
// zero and show as '='. A 32-byte digest makes 11 groups: 44 characters, the last one '='.
std::string base64(const uint8_t* p, size_t n) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t v = uint32_t{p[i]} << 16 | (i + 1 < n ? uint32_t{p[i + 1]} << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < n ? kDigits[v >> 6 & 63] : '=';
    out += i + 2 < n ? kDigits[v & 63] : '=';
  }
  return out;
}

// The Host or Origin value that names this server: "127.0.0.1:PORT" or
// "[::1]:PORT", and without the port where it is HTTP's own (browsers leave
// it out there).
bool isOurs(std::string_view hostPort, int port) {
  const std::string v6 = fmt::format("[{}]", kLoopbackHost6);
  for (std::string_view host : {kLoopbackHost, std::string_view(v6)}) {
    if (hostPort == fmt::format("{}:{}", host, port) || (port == 80 && hostPort == host)) return true;
  }
  return false;
}

}  // namespace

std::string tokenText(const TokenBytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

Expected<std::string> newToken() {
  TokenBytes bytes{};
  KS_TRY(systemRandom(bytes));
  return tokenText(bytes);
}

bool sameToken(std::string_view given, std::string_view token) {
  // An empty token matches nothing; otherwise a request without a cookie would equal it.
  if (given.size() != token.size() || token.empty()) return false;
  unsigned char diff = 0;
  // Collects the differing bits of all bytes instead of stopping at the first difference.
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

std::string pageAddress(int port, std::string_view token) {
  return fmt::format("http://{}:{}/#token={}", kLoopbackHost, port, token);
}

std::string cookieName(int port) { return fmt::format("kestrune_{}", port); }

std::string sessionCookie(int port, std::string_view token) {
  return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookieName(port), token);
}

// The result points into `header`. For "a=1; b=2" and the name "b", the second turn trims " b=2"
// and returns "2"; the first match wins.
std::string_view cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
  }
  return {};
}

int refusal(const RequestFacts& r, int port, std::string_view token) {
  if (!isOurs(r.host, port)) return 421;
  // An Origin of "null" is not empty and lacks the scheme, so it is refused here.
  if (!r.origin.empty()) {
    constexpr std::string_view kScheme = "http://";
    if (!r.origin.starts_with(kScheme) || !isOurs(r.origin.substr(kScheme.size()), port)) return 403;
  } else if (r.method != "GET" && r.method != "HEAD") {
    // Browsers send Origin with every POST; a request without one is not
    // from the page.
    return 403;
  }
  // Only the cookie is waived here; Host and Origin have already been checked.
  if (r.method == "POST" && r.path == kSessionPath) return 0;  // the body holds the token
  if (!sameToken(cookieValue(r.cookie, cookieName(port)), token)) return 403;
  return 0;
}

std::string_view unlockPage() {
  // The script goes in as an argument, so its braces are not read as format fields. The string is
  // static, which keeps the returned view valid.
  static const std::string page = fmt::format(
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Kestrune Scan</title></head>\n"
      "<body><p id=\"m\">Open this page with the address that Kestrune Scan printed when it started "
      "(it ends with #token=…).</p>\n<script>{}</script></body></html>\n",
      kUnlockScript);
  return page;
}

Expected<std::string> unlockPolicy() {
  const Sha256Digest d = KS_TRY(sha256Of(kUnlockScript));
  return fmt::format("default-src 'none'; script-src 'sha256-{}'; connect-src 'self'; base-uri 'none'; "
                     "form-action 'none'; frame-ancestors 'none'",
                     base64(d.data(), d.size()));
}

}  // namespace ks
