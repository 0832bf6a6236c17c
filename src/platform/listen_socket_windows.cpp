#include "platform/listen_socket.h"

// winsock2.h before windows.h, which would bring the old winsock.h.
#include <winsock2.h>

namespace ks {

void exclusiveListenOptions(std::uintptr_t socket) {
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

}  // namespace ks
