// The command line's signal guard: what runs before a termination signal
// ends the process.
#include "platform/interrupt.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <cstdio>

namespace ks {
namespace {

TEST(InterruptGuardDeathTest, TerminationSignalsRunTheLastWordsThenEndAsTheSignalWouldOnLinux) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    EXPECT_EXIT(
        {
          std::stop_source stop;
          InterruptGuard guard(stop, [] { std::fputs("last words\n", stderr); });
          ::kill(::getpid(), sig);
          for (;;) ::pause();  // the guard's watcher ends the process
        },
        testing::KilledBySignal(sig), "last words");
  }
#endif
}

}  // namespace
}  // namespace ks
