/*
 * Turns on SO_REUSEADDR alone and leaves SO_REUSEPORT at its default, off.
 */
#include "platform/listen_socket.h"

#include <sys/socket.h>

namespace ks {

void exclusiveListenOptions(std::uintptr_t socket) {
  int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace ks
