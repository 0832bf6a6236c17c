// The scan engine's one entry point. Scan runs on the caller's thread and
// blocks until the scan ends; it starts its own walker threads and, when a
// progress callback is given, one reporting thread, and waits for all of
// them before it returns. The returned Result is complete and immutable.
#pragma once

#include <cstddef>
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

// Scan() lists the root before the walk starts, so that a root that cannot
// be read fails the scan at once, and the walk takes that listing over
// rather than listing the root again; a root with more entries than this
// is listed again instead of being held in memory twice.
inline constexpr size_t kRootEntriesKept = 20'000;

// Makes room in the process's table of open files for all that walks hold
// open (folders kept open for their subfolders, one being read per walker).
// Called once at the start of the process, before it starts any thread:
// then the table grows without waiting for anyone, where growing it in the
// middle of a walk stops every walker that opens a folder meanwhile, for
// as long as the system takes to make sure no other thread still reads the
// old table (tens of milliseconds on a machine with many processors).
void PrepareForWalks();

// Walker threads for a given processor count: twice as many, 4 to 32.
int defaultWorkers(int processors);

}  // namespace ks
