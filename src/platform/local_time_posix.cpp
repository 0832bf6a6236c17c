/*
 * Converts Unix seconds with the reentrant localtime_r, turning both range and conversion failures
 * into errors.
 */
#include "platform/local_time.h"

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace ks {

Expected<LocalTime> localTime(int64_t unixSeconds) {
  // Checked before the cast, which would change the value where time_t is 32 bits.
  if (unixSeconds < std::numeric_limits<std::time_t>::min() || unixSeconds > std::numeric_limits<std::time_t>::max())
    return fail(fmt::format("time {} is outside the system's calendar", unixSeconds));
  const auto t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return fail(fmt::format("time {} is outside the system's calendar", unixSeconds));
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   static_cast<int32_t>(tm.tm_gmtoff)};
}

}  // namespace ks
