// Helpers for tests that build real folder trees in a temporary folder.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the program with `args`, optionally as another user, and collects
// its output.
inline RunResult runProgram(const std::vector<std::string>& args, uid_t asUser = static_cast<uid_t>(-1),
                            gid_t asGroup = static_cast<gid_t>(-1)) {
  char outName[] = "/tmp/ks-out-XXXXXX";
  char errName[] = "/tmp/ks-err-XXXXXX";
  int outFd = ::mkstemp(outName);
  int errFd = ::mkstemp(errName);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    if (asUser != static_cast<uid_t>(-1)) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(asGroup) != 0 || ::setuid(asUser) != 0) ::_exit(99);
    }
    std::vector<char*> argv;
    std::string bin = KS_BINARY;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(98);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto slurp = [](const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  r.out = slurp(outName);
  r.err = slurp(errName);
  ::close(outFd);
  ::close(errFd);
  ::unlink(outName);
  ::unlink(errName);
  return r;
}

}  // namespace kstest
