#include "platform/console.h"

namespace ks::fs {

void useRawStandardStreams() {}  // POSIX streams are bytes already

}  // namespace ks::fs
