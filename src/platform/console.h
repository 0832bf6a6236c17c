// The standard streams as the command line writes them.
#pragma once

#include <optional>
#include <ostream>

namespace ks::fs {

// Output is UTF-8 bytes with "\n" line ends on every system: on Windows the C
// runtime would otherwise turn each "\n" into "\r\n" in files and pipes.
// Call once at start, before anything is written. Nothing to do on Linux.
void useRawStandardStreams();

// Where the command line writes: its normal output and its errors.
struct Writers {
  std::ostream& out;
  std::ostream& err;
};

// The command line's writers, found on the first call. On Linux standard
// output and standard error. The Windows program is a windowed one, so a
// command prompt that starts it does not hand it its console: standard
// output is used where it is a console, file or pipe; otherwise the program
// attaches to the console of the program that started it and writes there
// (standard output and error then lead there too); with no console at all
// both writers discard, and only the exit code tells. A console is written
// in UTF-16 so that every name shows whatever its code page; files and
// pipes get the UTF-8 bytes as they are.
Writers commandLineWriters();

// The width in columns of the terminal that the command line's error writer
// writes to, asked anew on each call (a window may be resized); nothing when
// that writer goes to a pipe, a file or nowhere, so that a live status line
// is drawn on a terminal only. On Linux standard error's terminal (isatty,
// TIOCGWINSZ; a terminal that tells no size takes $COLUMNS, else 80); on
// Windows the console the error writer writes to (GetConsoleScreenBufferInfo:
// the visible width of its window).
std::optional<int> errorTerminalColumns();

}  // namespace ks::fs
