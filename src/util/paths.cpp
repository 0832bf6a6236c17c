#include "util/paths.h"

#include <vector>

namespace ks {

std::string cleanPath(std::string_view p) {
  if (p.empty()) return {};
  bool abs = p.front() == kSep;
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find(kSep, i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!abs) {
        parts.push_back(part);  // a relative path may climb; the root cannot
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  if (abs) out.push_back(kSep);
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(kSep);
    out.append(parts[k]);
  }
  if (out.empty()) out = ".";
  return out;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string s(dir);
  s.push_back(kSep);
  s.append(name);
  return cleanPath(s);
}

}  // namespace ks
