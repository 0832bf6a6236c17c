// The page's files, embedded in the executable at build time (the generated
// source made by cmake/embed_files.cmake from frontend/), and how the path
// of an address maps onto them. Both shells serve them: the GTK window from
// its own scheme, the loopback shell over HTTP. Pure data and lookups;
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

// The content type of a file by its extension; unknown ones are bytes.
std::string_view contentType(std::string_view name);

// The embedded file that the path of an address names ("/app.js"), or null:
// the query and fragment are ignored, "" and "/" are the page, and only a
// name that is exactly one embedded file matches (no folders, no "..", no
// escapes), so nothing outside the embedded set can ever be served.
const EmbeddedFile* findPageFile(std::string_view path);

}  // namespace ks
