#include "shell/window_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/user_dirs.h"
#include "shell/assets.h"
#include "util/paths.h"
#include "util/text.h"

namespace ks {

std::string eventScript(std::string_view name, std::string_view values) {
  // The name is written as a JSON string so that no name can break out of
  // the quotes; the values are already a JSON array, which is valid script.
  const std::string quoted = nlohmann::json(std::string(name)).dump();
  return fmt::format("window.__ksEvent && window.__ksEvent({}, {});", quoted, values);
}

bool allowNavigation(std::string_view uri) {
  if (uri == "about:blank") return true;
  const std::string_view origin = kOrigin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::string webDataDir(const char* xdgDataHome, const char* home) {
  const std::string base = fs::baseFolder(xdgDataHome, home, ".local/share");
  if (base.empty()) return {};
  return joinPath(base, "kestrune-scan/webdata");
}

std::string fatalLine(std::time_t when, std::string_view message) {
  std::tm tm{};
  localtime_r(&when, &tm);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, terminalText(message));
}

namespace {

// `s` as one word for a POSIX shell: as it is when it holds nothing the
// shell would read, else in single quotes.
std::string shellWord(std::string_view s) {
  const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./,:@%+=").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";  // end the quotes, a quoted quote, quotes again
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string noWindowMessage(std::string_view why, const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "-load")
    return fmt::format("{}; to report on the saved scan without a window: kestrune-scan -load {} -html report.html", why,
                       shellWord(args[1]));
  if (args.size() != 1) return std::string(why);
  return fmt::format("{}; to scan without a window: kestrune-scan -scan {}", why, shellWord(args.front()));
}

bool takeAutomation(std::vector<std::string>& args, const char* envValue) {
  if (!envValue || std::string_view(envValue) != "1") return false;
  std::erase(args, std::string(kAutomationFlag));
  return true;
}

}  // namespace ks
