// The scan engine's one entry point. Scan runs on the caller's thread and
// blocks until the scan ends; it starts its own walker threads and, when a
// progress callback is given, one reporting thread, and waits for all of
// them before it returns. The returned Result is complete and immutable.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "scan/result.h"
#include "util/error.h"

namespace ks {

// Trims white space, makes the folder absolute and cleans it.
// Fails with "no folder given" when nothing is left.
Expected<std::string> normalizeRoot(std::string_view root);

// Measures every folder and file below `root`. A stop request ends the scan
// early; that is no error: the result comes back marked Cancelled.
Expected<Result> Scan(std::stop_token stop, std::string_view root, Options opts);

// Walker threads for a given processor count: twice as many, 4 to 32.
int defaultWorkers(int processors);

}  // namespace ks
