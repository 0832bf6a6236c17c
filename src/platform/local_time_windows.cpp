#include "platform/local_time.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // libstdc++ for mingw defines it already
#define NOMINMAX
#endif
#include <windows.h>

#include <fmt/format.h>

namespace ks {
namespace {

// FILETIME counts 100 ns ticks from 1601-01-01 UTC; the C runtime's
// localtime_s stops at 1970, the system's own conversion does not.
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kEpochDelta = 11'644'473'600;  // seconds from 1601 to 1970
// FileTimeToSystemTime takes values below 2^63 ticks (the year 30828).
constexpr int64_t kLast = INT64_MAX / kTicksPerSecond - kEpochDelta;

FILETIME toFileTime(int64_t ticks) {
  const auto u = static_cast<uint64_t>(ticks);
  return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

int64_t fromFileTime(const FILETIME& f) {
  return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
}

}  // namespace

Expected<LocalTime> localTime(int64_t unixSeconds) {
  auto outside = [&] { return fail(fmt::format("time {} is outside the system's calendar", unixSeconds)); };
  if (unixSeconds < -kEpochDelta || unixSeconds > kLast) return outside();
  const FILETIME utcFile = toFileTime((unixSeconds + kEpochDelta) * kTicksPerSecond);
  SYSTEMTIME utc{}, local{};
  if (!FileTimeToSystemTime(&utcFile, &utc)) return outside();
  // The zone's rules for the year of the moment, not this year's, where the
  // system keeps their history; else the rules in effect now.
  TIME_ZONE_INFORMATION zone{};
  const BOOL converted = GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone)
                             ? SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)
                             : SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  if (!converted) return outside();
  // The offset is what the conversion added: local as if UTC, minus UTC.
  FILETIME localFile{};
  if (!SystemTimeToFileTime(&local, &localFile)) return outside();
  const int64_t offset = (fromFileTime(localFile) - fromFileTime(utcFile)) / kTicksPerSecond;
  return LocalTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond,
                   static_cast<int32_t>(offset)};
}

}  // namespace ks
