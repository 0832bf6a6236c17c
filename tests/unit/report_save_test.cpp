// Reports saved to a folder with a non-ASCII name, through a path written
// the system's way (backslashes on Windows), over an earlier save: the
// second save replaces the first, and no temporary file stays behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "report/csv.h"
#include "report/html.h"
#include "report/json.h"
#include "result_tree.h"

namespace ks {
namespace {

namespace stdfs = std::filesystem;

// Going through u8string marks the bytes as UTF-8; a path made from a plain string would be read
// in the system's code page on Windows.
stdfs::path fsPath(const std::string& utf8) { return stdfs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string slurp(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names come back as UTF-8 bytes, and sorted, because directory iteration has no fixed order.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(fsPath(dir))) {
    const std::u8string n = e.path().filename().u8string();
    out.emplace_back(n.begin(), n.end());
  }
  std::ranges::sort(out);
  return out;
}

TEST(ReportSave, TwiceToTheSamePathInANonAsciiFolder) {
  kstest::TempDir tmp;
  ASSERT_FALSE(tmp.root().empty());
  const std::string dir = tmp.path("café");
  ASSERT_TRUE(stdfs::create_directory(fsPath(dir)));

  struct {
    const char* file;
    std::function<Expected<void>(const std::string&, const Result&)> save;
  } cases[] = {
      {"report.csv", [](const std::string& p, const Result& r) { return writeCSV(p, r, "folders"); }},
      {"report.html", [](const std::string& p, const Result& r) { return writeHTML(p, r); }},
      {"summary.json", [](const std::string& p, const Result& r) { return writeJSON(p, r); }},
  };
  // Grows by one name per case. The cases stand in alphabetical order, so it matches the sorted
  // listing without a sort of its own.
  std::vector<std::string> want;
  for (const auto& c : cases) {
    const std::string path = dir + kstest::kSep + c.file;
    want.push_back(c.file);
    // The two saves differ in one folder name, so a report that kept or appended to old content
    // would show the first name.
    for (const char* folder : {"folder-of-the-first-save", "folder-of-the-second-save"}) {
      // done() returns a reference into the tree, which therefore has to live until the save is
      // over. Its root is the non-ASCII folder, which is why that name must turn up in the report.
      Tree t(dir);
      t.add(folder, 1234, 2);
      auto saved = c.save(path, t.done());
      ASSERT_TRUE(saved) << c.file << " (" << folder << "): " << saved.error().msg;
    }
    const std::string got = slurp(path);
    EXPECT_NE(got.find("folder-of-the-second-save"), std::string::npos) << c.file;
    EXPECT_EQ(got.find("folder-of-the-first-save"), std::string::npos) << c.file;
    EXPECT_NE(got.find("caf\xC3\xA9"), std::string::npos) << c.file << ": the folder's name as UTF-8";
    // The exact list catches a leftover temporary as well as a save that removed an earlier
    // report.
    EXPECT_EQ(namesIn(dir), want) << c.file;
  }
}

}  // namespace
}  // namespace ks
