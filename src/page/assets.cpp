/*
 * Maps a request path to a file in the embedded table, and a file name to the content type to send
 * with it.
 */
#include "page/assets.h"

#include <algorithm>
#include <array>
#include <utility>

namespace ks {

std::string_view contentType(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> types{{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".webp", "image/webp"},
  }};
  // Case-sensitive: "logo.PNG" matches no entry and gets the fallback type.
  for (const auto& [ext, type] : types) {
    if (name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

const EmbeddedFile* findPageFile(std::string_view path) {
  // The query or fragment goes first, so that "/?v=2" becomes "/" and then the index page; without
  // either mark, npos keeps the whole path.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') return nullptr;
  path.remove_prefix(1);
  // Names are compared as they are: a "%2e%2e" or "a/../b" simply names no
  // embedded file.
  auto it = std::lower_bound(kEmbedded.begin(), kEmbedded.end(), path,
                             [](const EmbeddedFile& f, std::string_view n) { return f.Name < n; });
  // lower_bound gives the first name not below the path, which may be a different one.
  if (it == kEmbedded.end() || it->Name != path) return nullptr;
  return &*it;
}

}  // namespace ks
