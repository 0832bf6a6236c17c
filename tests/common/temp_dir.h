// A fresh folder for one test, removed with everything below it at the end.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace kstest {

// Made under `parent` (/tmp unless told) with a name no other test process
// picks, and readable by everyone, so that a child running as an
// unprivileged user can scan it. The removal copes with what tests leave:
// folders whose owner rights were taken away, and trees deeper than any
// path limit. root() is empty when the folder could not be made.
class TempDir {
public:
  explicit TempDir(const std::string &parent = "/tmp") {
    std::string tmpl = parent + "/ks-test-XXXXXX";
    if (::mkdtemp(tmpl.data())) {
      root_ = tmpl;
      ::chmod(root_.c_str(), 0755);
    }
  }
  ~TempDir() {
    if (root_.empty())
      return;
    // mkdtemp's name needs no quoting beyond the single quotes.
    const std::string cmd =
        "chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
    [[maybe_unused]] int rc = std::system(cmd.c_str());
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &root() const { return root_; }
  std::string path(const std::string &rel) const { return root_ + "/" + rel; }

private:
  std::string root_;
};

} // namespace kstest
