/*
 * Sizes get their unit by integer division before rounding, and integers are grouped on their
 * decimal text.
 */
#include "util/format.h"

#include <fmt/format.h>


namespace ks {

std::string fmtSize(int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  int64_t q = n / 1024;
  double d = 1024;
  int u = 0;
  // Truncated q picks the unit, so 1048575 stays at u = 0 and prints "1024.0 KB"; the largest
  // int64_t ends at u = 5, the last unit.
  while (q >= 1024) {
    q /= 1024;
    d *= 1024;
    ++u;
  }
  static constexpr char kUnits[] = {'K', 'M', 'G', 'T', 'P', 'E'};
  return fmt::format("{:.1f} {}B", static_cast<double>(n) / d, kUnits[u]);
}

std::string fmtInt(int64_t n) {
  // The magnitude as unsigned, so that the most negative value works too.
  uint64_t v = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = fmt::format("{}", v);
  std::string out;
  if (n < 0) out.push_back('-');
  for (size_t i = 0; i < digits.size(); ++i) {
    // Digits left decide: 1234567 gets commas at i = 1 and 4; i > 0 stops 123 starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

double pctOf(int64_t part, int64_t total) {
  if (total <= 0) return 0;
  return static_cast<double>(part) * 100 / static_cast<double>(total);
}

}  // namespace ks
