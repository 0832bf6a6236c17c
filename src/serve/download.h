// What a download from the loopback shell asks for and how its answer names
// the file: GET /download?what=csv&table=NAME or ?what=html gives the
// report the window's Export menu would save, as an attachment under the
// name the save dialog would propose. Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/error.h"

namespace ks {

inline constexpr std::string_view kDownloadPath = "/download";

// One export: "csv" with a table name of kCSVTables, or "html".
struct DownloadQuery {
  std::string what;
  std::string table;  // empty for "html"
};

// The export a query names (parameters as the server parsed them, a name
// given twice counting as given once with both values, which is refused).
// Fails with the reason, which the server answers with 400.
Expected<DownloadQuery> downloadQuery(const std::multimap<std::string, std::string>& params);

// The Content-Disposition of a download named `name` (UTF-8, any bytes):
// attachment; filename="…" with a plain-ASCII stand-in for browsers that
// know no better, then filename*=UTF-8''… with the name itself, encoded.
std::string attachmentHeader(std::string_view name);

}  // namespace ks
