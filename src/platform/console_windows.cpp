// The Windows command line's writers. The program is a windowed one: a
// command prompt that starts it keeps its console to itself, so the program
// attaches to it (AttachConsole) and writes to "CONOUT$". A console takes
// UTF-16 through WriteConsoleW, whatever its code page; files and pipes take
// the UTF-8 bytes unchanged.
#include "platform/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <streambuf>

#include "util/text.h"

namespace ks::fs {
namespace {

// A handle the program can write to: a console, a file or a pipe.
bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN; }

// Buffers output for one handle; without a handle it discards. Converts
// for a console without allocating (it also carries the last error message
// when memory has run out): UTF-8 goes out in pieces of whole characters,
// through a UTF-16 buffer of the same number of units.
class HandleBuf : public std::streambuf {
 public:
  HandleBuf() { setp(buf_, buf_ + sizeof buf_); }
  HandleBuf(const HandleBuf&) = delete;
  HandleBuf& operator=(const HandleBuf&) = delete;
  ~HandleBuf() override { drain(true); }

  HANDLE handle() const { return h_; }
  bool console() const { return console_; }

  void use(HANDLE h) {
    h_ = h;
    DWORD mode = 0;
    console_ = ::GetConsoleMode(h, &mode) != 0;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!drain(false)) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override { return drain(false) ? 0 : -1; }

 private:
  // Writes what is buffered. A console gets whole characters only: the
  // bytes of one cut short at the end wait for the rest (`all` writes them
  // anyway, at the very end).
  bool drain(bool all) {
    const size_t have = static_cast<size_t>(pptr() - pbase());
    size_t now = have;
    bool ok = true;
    if (h_ == nullptr) {
      // No console, file or pipe: discarded.
    } else if (console_) {
      if (!all) now = wholeUtf8Prefix({pbase(), have});
      ok = toConsole(pbase(), now);
    } else {
      ok = toFile(pbase(), now);
    }
    const size_t rest = have - now;
    std::memmove(buf_, pbase() + now, rest);
    setp(buf_, buf_ + sizeof buf_);
    pbump(static_cast<int>(rest));
    return ok;
  }

  bool toFile(const char* p, size_t n) const {
    while (n > 0) {
      DWORD wrote = 0;
      if (!::WriteFile(h_, p, static_cast<DWORD>(n), &wrote, nullptr) || wrote == 0) return false;
      p += wrote;
      n -= wrote;
    }
    return true;
  }

  bool toConsole(const char* p, size_t n) {
    if (n == 0) return true;
    // A byte that is not UTF-8 becomes U+FFFD; never more units than bytes.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, p, static_cast<int>(n), wide_, static_cast<int>(n));
    const wchar_t* w = wide_;
    DWORD left = units > 0 ? static_cast<DWORD>(units) : 0;
    while (left > 0) {
      DWORD wrote = 0;
      if (!::WriteConsoleW(h_, w, left, &wrote, nullptr) || wrote == 0) return false;
      w += wrote;
      left -= wrote;
    }
    return true;
  }

  HANDLE h_ = nullptr;
  bool console_ = false;
  char buf_[4096];
  wchar_t wide_[sizeof buf_];
};

struct Streams {
  HandleBuf outBuf, errBuf;
  std::ostream out{&outBuf}, err{&errBuf};

  Streams() {
    // Errors show at once and after the output before them, as std::cerr.
    err.tie(&out);
    err.setf(std::ios::unitbuf);
    const HANDLE stdOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE stdErr = ::GetStdHandle(STD_ERROR_HANDLE);
    if (usable(stdOut)) {
      outBuf.use(stdOut);
      errBuf.use(usable(stdErr) ? stdErr : stdOut);
      return;
    }
    // The parent's console. Under Wine a program started from a terminal
    // is attached already (access denied) and "CONOUT$" still opens.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED) return;
    const HANDLE con = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (con == INVALID_HANDLE_VALUE) return;
    // Everything else that writes to the standard streams (the last
    // message of an interrupt, a fatal error) reaches the console too.
    ::SetStdHandle(STD_OUTPUT_HANDLE, con);
    ::SetStdHandle(STD_ERROR_HANDLE, con);
    if (std::freopen("CONOUT$", "w", stdout)) _setmode(_fileno(stdout), _O_BINARY);
    if (std::freopen("CONOUT$", "w", stderr)) _setmode(_fileno(stderr), _O_BINARY);
    outBuf.use(con);
    errBuf.use(con);
  }
};

}  // namespace

void useRawStandardStreams() {
  // Text mode would write "\r\n" for every "\n": reports piped to a file or
  // another program keep the same bytes as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

namespace {
Streams& streams() {
  static Streams s;
  return s;
}
}  // namespace

Writers commandLineWriters() { return {streams().out, streams().err}; }

std::optional<int> errorTerminalColumns() {
  const HandleBuf& err = streams().errBuf;
  if (!err.console()) return std::nullopt;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(err.handle(), &info)) return std::nullopt;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? std::optional<int>(width) : std::nullopt;
}

}  // namespace ks::fs
