// Runs a program to its end with captured output: its exit code (128 + the
// signal for a program a signal ended, on Linux), and all it wrote to its
// standard output and error. The output goes to temporary files rather than
// pipes, so a program that writes much to both cannot stall.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <random>
#else
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kstest {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

#ifdef _WIN32

namespace detail {

inline std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument quoted so that the program's CommandLineToArgvW gives it back
// unchanged: backslashes are literal except before a quote.
inline void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

// A file the child writes into, read and removed at the end.
class Capture {
 public:
  Capture() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("ks-run-" + std::to_string(rd()) + ".txt");
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};  // inherited by the child
    h_ = ::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  }
  ~Capture() {
    close();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  HANDLE handle() const { return h_; }
  void close() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
  std::string read() {
    close();
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace detail

inline RunResult runBinary(const std::string& binary, const std::vector<std::string>& args) {
  std::wstring line;
  detail::appendQuoted(line, detail::wide(binary));
  for (const std::string& a : args) {
    line += L' ';
    detail::appendQuoted(line, detail::wide(a));
  }
  detail::Capture out, err;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = INVALID_HANDLE_VALUE;
  si.hStdOutput = out.handle();
  si.hStdError = err.handle();
  PROCESS_INFORMATION pi{};
  RunResult r;
  const std::wstring exe = detail::wide(binary);
  if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi))
    return r;
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  r.code = static_cast<int>(code);
  r.out = out.read();
  r.err = err.read();
  return r;
}

#else

// `asUser` and `asGroup` (when not -1) are the user and group the child runs
// as; the caller must be root for that.
inline RunResult runBinary(const std::string& binary, const std::vector<std::string>& args, long asUser = -1,
                           long asGroup = -1) {
  char outName[] = "/tmp/ks-out-XXXXXX";
  char errName[] = "/tmp/ks-err-XXXXXX";
  int outFd = ::mkstemp(outName);
  int errFd = ::mkstemp(errName);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    if (asUser != -1) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(asGroup)) != 0 ||
          ::setuid(static_cast<uid_t>(asUser)) != 0)
        ::_exit(99);
    }
    std::vector<char*> argv;
    std::string bin = binary;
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

#endif

}  // namespace kstest
