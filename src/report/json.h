// The JSON summary of a finished scan, for scripts: totals, top-level
// folders, largest files, categories, age bands, owners and duplicates when
// counted, and the folders that could not be read. Keys keep a fixed order,
// the document is indented by two spaces and has no final line break.
//
// Pure functions over an immutable Result; any thread may call them at once.
#pragma once

#include <chrono>
#include <string>

#include "scan/result.h"
#include "util/error.h"

namespace ks {

// Writes the summary of `result` to the file at `path`, creating it or
// replacing it whole (see ReportFile in report/csv.h). File errors name the
// operation, the path and the reason.
Expected<void> writeJSON(const std::string& path, const Result& result);

// The document writeJSON writes.
std::string summaryJSON(const Result& result);

// A duration rounded to the nearest millisecond (halves away from zero) in
// the compact form: "0s", "850ms", "12.3s", "2m5.123s", "1h0m7s".
std::string fmtElapsed(std::chrono::nanoseconds d);

// RFC 3339 local time with up to nine fraction digits, trailing zeros
// dropped, and the local offset ("Z" for zero):
// "2026-12-14T09:05:03.25+01:00".
std::string rfc3339(std::chrono::system_clock::time_point t);

}  // namespace ks
