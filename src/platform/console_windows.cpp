#include "platform/console.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace ks::fs {

void useRawStandardStreams() {
  // Text mode would write "\r\n" for every "\n": reports piped to a file or
  // another program keep the same bytes as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // A console shows the bytes through its output code page.
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace ks::fs
