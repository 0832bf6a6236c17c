#include "serve/download.h"

#include <fmt/format.h>

#include <algorithm>

#include "report/csv.h"
#include "util/text.h"

namespace ks {

Expected<DownloadQuery> downloadQuery(const std::multimap<std::string, std::string>& params) {
  for (const auto& [name, value] : params) {
    if (name != "what" && name != "table") return fail(fmt::format("unknown parameter {}", quoteText(name)));
    if (params.count(name) > 1) return fail(fmt::format("{} given more than once", name));
  }
  DownloadQuery q;
  const auto what = params.find("what");
  if (what == params.end()) return fail("what to download is missing (what=csv or what=html)");
  q.what = what->second;
  const auto table = params.find("table");
  if (q.what == "html") {
    if (table != params.end()) return fail("the report has no table");
    return q;
  }
  if (q.what != "csv") return fail(fmt::format("unknown download {}: csv or html", quoteText(q.what)));
  if (table == params.end()) return fail("which table to download is missing (table=folders, …)");
  if (std::ranges::find(kCSVTables, table->second) == kCSVTables.end()) {
    return fail(fmt::format("unknown table {}", quoteText(table->second)));
  }
  q.table = table->second;
  return q;
}

std::string attachmentHeader(std::string_view name) {
  const std::string utf8 = replaceInvalidUtf8(name);
  // The stand-in: printable ASCII but for what would end the quoted text
  // or be taken for an escape ('"', '\', and '%', which some browsers
  // decode).
  std::string plain;
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    const bool keep = b >= 0x20 && b < 0x7f && c != '"' && c != '\\' && c != '%';
    // One stand-in for each character, not each byte of it.
    if (keep) {
      plain.push_back(c);
    } else if ((b & 0xC0) != 0x80) {
      plain.push_back('_');
    }
  }
  // RFC 8187: every byte but letters, digits and !#$&+-.^_`|~ as %XX.
  std::string encoded;
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    const bool plainChar = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                           std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
    if (plainChar) {
      encoded.push_back(c);
    } else {
      encoded += fmt::format("%{:02X}", b);
    }
  }
  return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", plain, encoded);
}

}  // namespace ks
