// The options of a listening TCP socket that no other socket may share: the
// loopback shell's port must not be taken over by another program binding
// it as well (SO_REUSEPORT on Linux, SO_REUSEADDR on Windows would allow
// that). Linux keeps SO_REUSEADDR, which only lets a new run listen on a
// port whose old connections are still closing; Windows gets
// SO_EXCLUSIVEADDRUSE. For the HTTP library's socket hook; any thread.
#pragma once

#include <cstdint>

namespace ks {

// `socket` is the system's socket (a descriptor on Linux, a SOCKET on
// Windows). Failures are left for bind() to show.
void exclusiveListenOptions(std::uintptr_t socket);

}  // namespace ks
