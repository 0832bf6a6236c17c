/*
 * Gives the command line the C++ standard streams and finds the width of standard error's
 * terminal: the kernel's figure first, then COLUMNS, then 80.
 */
#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <iostream>
#include <string>

#include "platform/user_dirs.h"

namespace ks::fs {

void useRawStandardStreams() {}  // POSIX streams are bytes already

Writers commandLineWriters() { return {std::cout, std::cerr}; }

std::optional<int> errorTerminalColumns() {
  if (::isatty(STDERR_FILENO) != 1) return std::nullopt;
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return static_cast<int>(ws.ws_col);
  if (auto columns = envVar("COLUMNS")) {
    int n = 0;
    const char* end = columns->data() + columns->size();
    // The whole value must be a positive number: "120" is taken, "120x" and "0" fall through to
    // 80.
    if (auto [p, ec] = std::from_chars(columns->data(), end, n); ec == std::errc() && p == end && n > 0)
      return n;
  }
  return 80;
}

}  // namespace ks::fs
