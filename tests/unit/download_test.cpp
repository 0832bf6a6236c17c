// The loopback shell's downloads without a server: which queries name an
// export, and the Content-Disposition that names its file for any name a
// scanned folder can give.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "serve/download.h"

namespace ks {
namespace {

TEST(Download, QueriesNameOneExport) {
  using params = std::multimap<std::string, std::string>;
  struct tc {
    params query;
    std::string what, table, error;
  };
  const tc cases[] = {
      {{{"what", "csv"}, {"table", "folders"}}, "csv", "folders", ""},
      {{{"what", "csv"}, {"table", "duplicates"}}, "csv", "duplicates", ""},
      {{{"what", "html"}}, "html", "", ""},
      {{}, "", "", "what to download is missing (what=csv or what=html)"},
      {{{"what", "pdf"}}, "", "", "unknown download \"pdf\": csv or html"},
      {{{"what", "CSV"}, {"table", "folders"}}, "", "", "unknown download \"CSV\": csv or html"},
      {{{"what", "csv"}}, "", "", "which table to download is missing (table=folders, …)"},
      {{{"what", "csv"}, {"table", "Folders"}}, "", "", "unknown table \"Folders\""},
      {{{"what", "csv"}, {"table", "../etc/passwd"}}, "", "", "unknown table \"../etc/passwd\""},
      {{{"what", "html"}, {"table", "folders"}}, "", "", "the report has no table"},
      {{{"what", "csv"}, {"table", "folders"}, {"table", "files"}}, "", "", "table given more than once"},
      {{{"what", "csv"}, {"what", "html"}, {"table", "age"}}, "", "", "what given more than once"},
      {{{"what", "html"}, {"path", "/etc"}}, "", "", "unknown parameter \"path\""},
  };
  for (const tc& c : cases) {
    auto q = downloadQuery(c.query);
    const std::string shown = c.what + "/" + c.table + "/" + c.error;
    if (!c.error.empty()) {
      ASSERT_FALSE(q) << shown;
      EXPECT_EQ(q.error().msg, c.error);
      continue;
    }
    ASSERT_TRUE(q) << shown << ": " << q.error().msg;
    EXPECT_EQ(q->what, c.what);
    EXPECT_EQ(q->table, c.table);
  }
}

TEST(Download, TheFileNameSurvivesAnyFolderName) {
  const std::pair<std::string, std::string> cases[] = {
      {"Kestrune Scan - home ann - folders - 2026-12-14.csv",
       "attachment; filename=\"Kestrune Scan - home ann - folders - 2026-12-14.csv\"; "
       "filename*=UTF-8''Kestrune%20Scan%20-%20home%20ann%20-%20folders%20-%202026-12-14.csv"},
      // One stand-in per character, not per byte; the name itself encoded.
      {"Kestrune Scan - Été 日本 - report - 2026-12-14.html",
       "attachment; filename=\"Kestrune Scan - _t_ __ - report - 2026-12-14.html\"; "
       "filename*=UTF-8''Kestrune%20Scan%20-%20%C3%89t%C3%A9%20%E6%97%A5%E6%9C%AC%20-%20report%20-%202026-12-14.html"},
      // What would end the quoted name, escape in it, or start a new header.
      {"a\"b\\c%41;d\r\nSet-Cookie: x=1.csv",
       "attachment; filename=\"a_b_c_41;d__Set-Cookie: x=1.csv\"; "
       "filename*=UTF-8''a%22b%5Cc%2541%3Bd%0D%0ASet-Cookie%3A%20x%3D1.csv"},
      // Bytes that are not UTF-8 (a Linux folder name) become U+FFFD.
      {"x\xff.csv", "attachment; filename=\"x_.csv\"; filename*=UTF-8''x%EF%BF%BD.csv"},
  };
  for (const auto& [name, want] : cases) {
    const std::string got = attachmentHeader(name);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.find_first_of("\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace ks
