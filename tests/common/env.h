// Environment variables and the local time zone for one test, put back as
// they were when the test's scope ends. Tests run one at a time in a
// process, so changing the process's environment is safe here.
#pragma once

#ifdef _WIN32
#include <stdlib.h>
#else
#include <time.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/local_time.h"

namespace kstest {

// Sets `name` to `value` (unsets it when `value` is null) for one scope.
inline void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  // An empty value removes the variable on Windows; no test needs an empty one.
  ::_putenv_s(name, value ? value : "");
#else
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
#endif
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setEnv(name, value);
  }
  ~ScopedEnv() { setEnv(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The local time zone `tz` (a POSIX TZ value such as "EST5EDT,M3.2.0,M11.1.0"
// or "UTC0") for one scope. On Linux the process switches to it. A Windows
// process keeps the zone the system gave it at start, which under Wine is
// the zone of the TZ variable Wine was started with, else the machine's:
// there applies() tells whether that is the zone asked for (the same TZ
// text, or UTC asked for and no offset in winter or summer), and a test
// that depends on the zone skips when it is not.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) {
#ifdef _WIN32
    const char* now = std::getenv("TZ");
    const std::string_view want = tz;
    applies_ = now != nullptr && want == now;
    if (!applies_ && (want == "UTC" || want == "UTC0" || want == "GMT0")) {
      auto jan = ks::localTime(int64_t{1704067200});
      auto jul = ks::localTime(int64_t{1719792000});
      applies_ = jan && jul && jan->utcOffset == 0 && jul->utcOffset == 0;
    }
#else
    env_.emplace("TZ", tz);
    ::tzset();
#endif
  }
  ~ScopedZone() {
#ifndef _WIN32
    env_.reset();
    ::tzset();
#endif
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

  bool applies() const { return applies_; }
  // Why a test skips when the zone does not apply.
  static constexpr const char* kFixed = "the process's time zone is fixed at start on Windows; not the one the test needs";

 private:
  std::optional<ScopedEnv> env_;
  bool applies_ = true;
};

}  // namespace kstest
