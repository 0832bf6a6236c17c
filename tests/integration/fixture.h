// Helpers for tests that build real folder trees in a temporary folder.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/run_program.h"
#include "../common/temp_dir.h"

namespace kstest {

namespace stdfs = std::filesystem;

// A temporary folder with helpers that build a tree in it.
class TempTree : public TempDir {
 public:
  void dir(const std::string& rel) const { stdfs::create_directories(path(rel)); }
  // A file of `size` bytes of real data.
  void file(const std::string& rel, size_t size, char fill = 'x') const {
    stdfs::create_directories(stdfs::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary) << std::string(size, fill);
  }
  void symlink(const std::string& target, const std::string& rel) const {
    stdfs::create_symlink(target, path(rel));
  }
  void hardlink(const std::string& from, const std::string& rel) const {
    stdfs::create_hard_link(path(from), path(rel));
  }
};

// Runs the program under test with `args` and collects its output; on
// Linux, as another user and group when they are given (not -1).
#ifdef _WIN32
inline RunResult runProgram(const std::vector<std::string>& args) { return runBinary(KS_BINARY, args); }
#else
inline RunResult runProgram(const std::vector<std::string>& args, uid_t asUser = static_cast<uid_t>(-1),
                            gid_t asGroup = static_cast<gid_t>(-1)) {
  return runBinary(KS_BINARY, args, asUser == static_cast<uid_t>(-1) ? -1 : static_cast<long>(asUser),
                   asGroup == static_cast<gid_t>(-1) ? -1 : static_cast<long>(asGroup));
}
#endif

}  // namespace kstest
