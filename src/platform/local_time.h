// The local time of a moment: the calendar and clock of the user's time
// zone, and that zone's offset from UTC then. Any thread; the zone is the
// one the system gives the process (on Linux, TZ or /etc/localtime).
#pragma once

#include <chrono>
#include <cstdint>

#include "util/error.h"

namespace ks {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t utcOffset = 0;  // seconds east of UTC in effect at that moment
};

// The local time of the whole second `unixSeconds` (seconds since 1970 in
// UTC; earlier moments are negative and work as well). Fails for a moment
// the system's calendar cannot hold.
Expected<LocalTime> localTime(int64_t unixSeconds);

// The same for a time point, taken at the whole second at or before it.
inline Expected<LocalTime> localTime(std::chrono::system_clock::time_point t) {
  return localTime(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace ks
