/*
 * Adds the calling thread's kernel and user times and converts them to nanoseconds, leaving ready
 * time unknown.
 */
#include "platform/thread_clock.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // libstdc++ for mingw defines it already
#define NOMINMAX
#endif
#include <windows.h>

namespace ks {

threadTimes ownThreadTimes() {
  FILETIME created, exited, kernel, user;
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return {0, -1};
  auto ticks = [](const FILETIME& f) {  // 100 ns each
    // Widened before the shift, since shifting a 32-bit DWORD by 32 is undefined.
    return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  return {(ticks(kernel) + ticks(user)) * 100, -1};
}

}  // namespace ks
