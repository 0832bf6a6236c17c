// The command line's live status: one line on the terminal that standard
// error goes to, redrawn from the scan's progress reports (about four times
// a second) and cleared before anything else is written there. Drawn only on
// a terminal: a pipe or a file never gets any of it.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "scan/result.h"

namespace ks {

// The status line of one progress report, at most `columns` terminal
// columns wide: while the tree is built the files, folders and bytes
// counted, the time taken and the folder being read (escaped as the summary
// escapes names, cut in the middle to the room left); during the duplicate
// search the bytes hashed of the total. Pure.
std::string statusLine(const Progress& p, size_t columns);

class TerminalStatus {
 public:
  // `columns` tells the terminal's width, or nothing when `err` does not
  // go to a terminal (then nothing is ever drawn).
  TerminalStatus(std::ostream& err, std::function<std::optional<int>()> columns);
  ~TerminalStatus();
  TerminalStatus(const TerminalStatus&) = delete;
  TerminalStatus& operator=(const TerminalStatus&) = delete;

  // Draws the report over the previous line. Any thread; after end() it
  // draws nothing.
  void show(const Progress& p);

  // Clears the line and draws no more. Any thread, more than once.
  void end();

 private:
  void clearLocked();

  std::ostream& err_;
  std::function<std::optional<int>()> columns_;
  std::mutex mu_;       // guards the two below and the writes to err_
  size_t shown_ = 0;    // columns of the line on the terminal now
  bool ended_ = false;

  friend void clearTerminalStatus() noexcept;
};

// Clears the live status line, if one is shown, before a last error
// message; never waits for the lock (the status may be held by the thread
// that failed).
void clearTerminalStatus() noexcept;

}  // namespace ks
