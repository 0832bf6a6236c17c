// A thread's own times, as the walker pool reads them: they only grow, and
// on Linux the file they are read from goes with the thread that read it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <thread>

#include "platform/thread_clock.h"

namespace ks {
namespace {

#ifndef _WIN32
int64_t openCount() {
  int64_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.exists() ? 1 : 0;
  return n;
}
#endif

TEST(ThreadClock, TimesGrowWithWorkAndTheirFileEndsWithTheThread) {
#ifndef _WIN32
  const int64_t before = openCount();
#endif
  threadTimes first, again, last;
  std::thread([&] {
    first = ownThreadTimes();
    again = ownThreadTimes();
    // Work until the clock moves (Windows counts in steps of its tick), for
    // a few seconds at most.
    volatile uint64_t spin = 0;
    for (int round = 0; round < 200; ++round) {
      for (uint64_t i = 0; i < 5'000'000; ++i) spin = spin + i;
      last = ownThreadTimes();
      if (last.cpu > first.cpu) break;
    }
  }).join();
  EXPECT_GT(last.cpu, first.cpu);
  EXPECT_GE(again.cpu, first.cpu);
#ifdef _WIN32
  EXPECT_EQ(last.ready, -1);  // the system does not tell it
#else
  // Read again and again from one file: each reading is current, never the
  // first one repeated or a failure.
  ASSERT_GE(first.ready, 0);
  EXPECT_GE(again.ready, first.ready);
  EXPECT_GE(last.ready, again.ready);
  EXPECT_EQ(openCount(), before);
#endif
}

}  // namespace
}  // namespace ks
