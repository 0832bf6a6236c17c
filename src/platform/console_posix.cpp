#include "platform/console.h"

#include <iostream>

namespace ks::fs {

void useRawStandardStreams() {}  // POSIX streams are bytes already

Writers commandLineWriters() { return {std::cout, std::cerr}; }

}  // namespace ks::fs
