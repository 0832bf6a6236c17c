// The page's files, embedded in the executable at build time (the generated
// source made by cmake/embed_files.cmake from frontend/), and how an address
// of the app's own scheme maps onto them. Pure data and lookups, no GTK;
// callable from any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace ks {

struct EmbeddedFile {
  std::string_view Name;  // file name in frontend/, e.g. "app.js"
  const unsigned char* Data;
  size_t Size;
};

// Every embedded file, sorted by name (defined in the generated source).
extern const std::vector<EmbeddedFile> kEmbedded;

// The scheme and host the page is served from: kestrune://app/index.html.
inline constexpr std::string_view kScheme = "kestrune";
inline constexpr std::string_view kOrigin = "kestrune://app";
inline constexpr std::string_view kStartURL = "kestrune://app/index.html";

// The content type of a file by its extension; unknown ones are bytes.
std::string_view contentType(std::string_view name);

// The embedded file an address of the app's origin names, or null: the query
// and fragment are ignored, "/" is the page, and only a name that is exactly
// one embedded file matches (no folders, no "..", no escapes), so nothing
// outside the embedded set can ever be served.
const EmbeddedFile* findAsset(std::string_view uri);

}  // namespace ks
