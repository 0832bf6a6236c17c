// A fresh folder for one test, removed with everything below it at the end.
#pragma once

#ifdef _WIN32
#include <filesystem>
#include <random>
#include <system_error>
#else
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <string>

namespace kstest {

// On Windows, the separator paths are written with; '/' elsewhere.
#ifdef _WIN32
inline constexpr char kSep = '\\';
#else
inline constexpr char kSep = '/';
#endif

// A relative path written with '/' in the test, in the system's form.
inline std::string nativePath(std::string rel) {
  for (char& c : rel)
    if (c == '/') c = kSep;
  return rel;
}

#ifdef _WIN32
// UTF-8 text for a path: std::filesystem's narrow strings are in the ANSI
// code page on Windows, the program's are UTF-8.
inline std::string utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}
inline std::filesystem::path fromUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}
#endif

// Made under `parent` (the system's folder for temporary files unless told)
// with a name no other test process picks, and readable by everyone, so
// that a child running as an unprivileged user can scan it. The removal
// copes with what tests leave: folders whose owner rights were taken away,
// and trees deeper than any path limit. root() is empty when the folder
// could not be made.
class TempDir {
 public:
#ifdef _WIN32
  explicit TempDir(const std::string& parent = {}) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : fromUtf8(parent);
    if (ec) return;
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
      const fs::path p = base / ("ks-test-" + std::to_string(rd() % 1'000'000'000));
      if (fs::create_directory(p, ec) && !ec) root_ = utf8(p.lexically_normal());
    }
  }
  ~TempDir() {
    if (root_.empty()) return;
    std::error_code ec;
    // "\\?\" lets the removal reach trees deeper than 260 characters.
    std::filesystem::remove_all(fromUtf8("\\\\?\\" + root_), ec);
  }
#else
  explicit TempDir(const std::string& parent = "/tmp") {
    std::string tmpl = parent + "/ks-test-XXXXXX";
    if (::mkdtemp(tmpl.data())) {
      root_ = tmpl;
      ::chmod(root_.c_str(), 0755);
    }
  }
  ~TempDir() {
    if (root_.empty()) return;
    // mkdtemp's name needs no quoting beyond the single quotes.
    const std::string cmd = "chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
    [[maybe_unused]] int rc = std::system(cmd.c_str());
  }
#endif
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& root() const { return root_; }
  // `rel` may be written with '/' on every system.
  std::string path(const std::string& rel) const { return root_ + kSep + nativePath(rel); }

 private:
  std::string root_;
};

}  // namespace kstest
