// Cleanup suggestions: places in a finished scan where space can usually be
// freed, each with the step that frees it. The program only advises; nothing
// here touches the disk.
//
// `cleanupSuggestions` reads a finished Result, which never changes, and keeps
// all of its working state local, so any thread may call it without a lock,
// also for the same result at once. The rule table is built once, on first use
// (thread-safe static initialisation), and is read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/result.h"

namespace ks {

struct Suggestion {
  std::string ID;  // rule ID, "dupes" or "old"
  std::string Title;
  std::string Why;
  std::string How;
  int64_t Size = 0;
  int64_t Alloc = 0;
  int64_t Files = 0;
  std::vector<std::string> Paths;  // example folders or files, as stored in the result
};

// Decides whether one folder belongs to a rule. `path` and `name` are the
// folder's full path and its name, both lower-cased (for the scanned root the
// name is the last part of its path); `depth` is how many levels below the
// scanned root the folder lies, the root itself being 0.
using cleanupMatch =
    std::function<bool(std::string_view path, std::string_view name, size_t depth)>;

// One path rule: the suggestion's texts and the folders it claims.
struct cleanupRule {
  std::string ID;
  std::string Title;
  std::string Why;
  std::string How;
  cleanupMatch match;
};

// The path rules in the order they are tried: the eight Windows places (which
// also match a Windows drive mounted on Linux), then the Linux places. The
// first rule that accepts a folder claims it.
const std::vector<cleanupRule>& cleanupRules();

// A suggestion below this size (10 MiB) is not worth listing.
inline constexpr int64_t kCleanupMinSize = 10 * 1024 * 1024;
// Example paths kept per path rule, per old-files suggestion, and duplicate
// groups whose extra copies are listed.
inline constexpr size_t kCleanupExamples = 25;

// The suggestions for `r`, largest Size first; those under kCleanupMinSize
// are left out. Suggestions of equal Size keep the order: path rules in table
// order, then "dupes", then "old".
std::vector<Suggestion> cleanupSuggestions(const Result& r);

}  // namespace ks
