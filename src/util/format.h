// Number formatting shared by the summary, the views and the reports.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace ks {

// The program's version, set by the build from the project's version.
inline constexpr const char* kVersion = KS_VERSION;

// The program's file name, as the usage and error texts name it.
#ifdef _WIN32
inline constexpr const char* kProgramName = "KestruneScan.exe";
#else
inline constexpr const char* kProgramName = "kestrune-scan";
#endif

// Steps of 1024 with one decimal: "1023 B", "1.5 KB", "1024.0 KB", "1.0 GB".
std::string fmtSize(int64_t n);
// Commas between groups of three digits: "1,234,567", "-1,234".
std::string fmtInt(int64_t n);
// part × 100 ÷ total, or 0 when total is 0 or less.
double pctOf(int64_t part, int64_t total);

}  // namespace ks
