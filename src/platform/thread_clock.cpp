/*
 * Tests an environment switch as text, so "00" or "false" turns it on.
 */
#include "platform/thread_clock.h"

#include <cstdlib>
#include <cstring>

namespace ks {

bool debugFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace ks
