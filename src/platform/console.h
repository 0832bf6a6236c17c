// The standard streams as the command line writes them. Call once at start,
// before anything is written.
#pragma once

namespace ks::fs {

// Output is UTF-8 bytes with "\n" line ends on every system: on Windows the C
// runtime would otherwise turn each "\n" into "\r\n" in files and pipes, and
// the console is told that the bytes are UTF-8. Nothing to do on Linux.
void useRawStandardStreams();

}  // namespace ks::fs
