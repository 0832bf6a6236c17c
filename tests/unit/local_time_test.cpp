#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <string>

#include "../common/env.h"
#include "app/snapshot.h"
#include "platform/local_time.h"
#include "report/html.h"
#include "report/json.h"

namespace ks {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Eastern time by a rule alone, which needs no zone database; before 1970
// only winter instants are used, where every system agrees (some apply
// the rule to early summers, some do not).
constexpr const char* kZone = "EST5EDT,M3.2.0,M11.1.0";

TEST(LocalTime, CalendarAndOffsetOfInstantsBeforeAndAfter1970) {
  kstest::ScopedZone zone(kZone);
  if (!zone.applies()) GTEST_SKIP() << "the process's time zone is not " << kZone << " (start it with TZ set so)";
  struct {
    int64_t t;
    LocalTime want;
  } cases[] = {
      {-2208988800, {1899, 12, 31, 19, 0, 0, -18000}},  // 1900-01-01 00:00 UTC
      {-314366400, {1960, 1, 15, 7, 0, 0, -18000}},
      {-1, {1969, 12, 31, 18, 59, 59, -18000}},
      {0, {1969, 12, 31, 19, 0, 0, -18000}},
      {1700000000, {2023, 11, 14, 17, 13, 20, -18000}},
      {1720000000, {2024, 7, 3, 5, 46, 40, -14400}},     // daylight saving
      {2147483648, {2038, 1, 18, 22, 14, 8, -18000}},    // past 32-bit seconds
  };
  for (const auto& c : cases) {
    auto got = localTime(c.t);
    ASSERT_TRUE(got) << c.t << ": " << got.error().msg;
    const LocalTime& g = *got;
    const LocalTime& w = c.want;
    EXPECT_EQ(std::tie(g.year, g.month, g.day, g.hour, g.minute, g.second, g.utcOffset),
              std::tie(w.year, w.month, w.day, w.hour, w.minute, w.second, w.utcOffset))
        << c.t;
  }
}

// Whatever the zone: the calendar shown, read as UTC, less the offset, is
// the instant again; and a time point between whole seconds shows the
// second at or before it, also before 1970.
TEST(LocalTime, CalendarLessOffsetIsTheInstantInAnyZone) {
  const int64_t instants[] = {-11644387200, -2208988800, -314366400, -86401, -1, 0, 1, 951782400, 1720000000,
                              4102444800};
  for (int64_t t : instants) {
    auto got = localTime(t);
    ASSERT_TRUE(got) << t << ": " << got.error().msg;
    const auto day = std::chrono::sys_days(std::chrono::year(got->year) / got->month / got->day);
    const int64_t asUtc = day.time_since_epoch().count() * 86400 + got->hour * 3600 + got->minute * 60 + got->second;
    EXPECT_EQ(asUtc - got->utcOffset, t) << t;
    EXPECT_LE(std::abs(got->utcOffset), 14 * 3600) << t;

    if (t < -9'000'000'000) continue;  // before what a time point holds (1677)
    const auto tp = system_clock::time_point(seconds(t)) + std::chrono::milliseconds(999);
    auto again = localTime(tp);
    ASSERT_TRUE(again) << t;
    EXPECT_EQ(again->second, got->second) << t;
    EXPECT_EQ(again->minute, got->minute) << t;
  }
}

// Every writer of a local time shows an instant before 1970 as the zone's
// clock showed it.
TEST(LocalTime, WritersShowInstantsBefore1970) {
  kstest::ScopedZone zone(kZone);
  if (!zone.applies()) GTEST_SKIP() << "the process's time zone is not " << kZone << " (start it with TZ set so)";
  const auto t = system_clock::time_point(seconds(-314366400)) + std::chrono::milliseconds(250);
  EXPECT_EQ(rfc3339(t), "1960-01-15T07:00:00.25-05:00");
  EXPECT_EQ(reportDate(t), "15 January 1960, 07:00");
  EXPECT_EQ(snapWhen(t), "15 Jan 1960 07:00");
  EXPECT_EQ(snapID(t), "19600115-070000.json.gz");
}

}  // namespace
}  // namespace ks
