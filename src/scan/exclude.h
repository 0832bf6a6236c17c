// Exclusions: the shell patterns of folders and files a scan leaves out.
//
// How a pattern is matched depends on its form:
// - Without a separator ("node_modules", "*.iso"), it is matched against
//   the name of every folder and file at any depth below the root.
// - An absolute path ("/var/cache"; on Windows "C:\Temp" or
//   "\\server\share\x") is matched against the whole path of each folder
//   and file as the scan names it: the scanned folder made absolute,
//   symbolic links in it not resolved, then the names below it.
// - Any other pattern with a separator ("build/cache", "*/tmp") is matched
//   against the path below the root, anchored at the root: "build/cache" is
//   the folder cache in the folder build directly below the root.
// A separator at the end ("cache/") limits the pattern to folders (a link
// to a folder counts as one) and is otherwise ignored. `*` matches any run
// of characters and `?` one character, neither of them a separator; a part
// that is exactly `**` matches any number of folders, none included
// ("**/cache" is a folder or file named cache at any depth, "src/**/*.o"
// any .o file below src). `[abc]`, `[a-z]` and `[!a-z]` (or `[^a-z]`)
// match one character of a set; a `[` without its `]` is itself. On Linux
// a backslash makes the next character plain (`\*`); on Windows it is a
// separator, and `[*]` stands for a plain `*`. Characters are whole UTF-8
// characters; a byte that is not UTF-8 matches only itself. Names are
// compared as they are on Linux and without regard to case on Windows.
// The scanned folder itself is never left out.
//
// Threads: a built `exclusions` is read-only; any thread may ask it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/paths.h"

namespace ks {

// Why `pattern` cannot be used ("it is empty", …), or nothing. The texts
// are fragments for a caller to put after the pattern.
Expected<void> checkExcludePattern(std::string_view pattern, PathStyle style = kNativeStyle);

class exclusions {
 public:
  exclusions() = default;
  // The patterns for a scan of `root` (clean and absolute, as the walk names
  // it). Fails with "bad exclusion pattern "x": why" on the first bad one.
  static Expected<exclusions> make(const std::vector<std::string>& patterns, std::string_view root,
                                   PathStyle style = kNativeStyle);

  bool empty() const { return names_.empty() && paths_.empty(); }

  // A folder's path, split once for all the entries it holds. Filled by
  // prepare(); holds views of its own text, so it is neither copied nor
  // moved.
  class place {
   public:
    place() = default;
    place(const place&) = delete;
    place& operator=(const place&) = delete;

   private:
    friend class exclusions;
    std::string text;                     // the path below the root, case-folded when names are
    std::vector<std::string_view> below;  // its names
    std::vector<std::string_view> whole;  // the root's names, then those below it
  };
  // Whether some pattern is matched against paths: only then does a folder's
  // place matter.
  bool byPath() const { return !paths_.empty(); }
  // Makes `p` the place of the folder whose path below the root is
  // `dirBelow` (its separators at either end do not matter; "" for the root
  // itself).
  void prepare(place& p, std::string_view dirBelow) const;

  // Whether the entry `name` in the folder at `dir` is left out; `folder`
  // tells a folder (or a link to one) from anything else. `dir` is needed
  // only when byPath().
  bool excludes(std::string_view name, const place& dir, bool folder) const;
  // The same for a folder given by its path below the root.
  bool excludes(std::string_view name, std::string_view dirBelow, bool folder) const {
    place p;
    if (byPath()) prepare(p, dirBelow);
    return excludes(name, p, folder);
  }

 private:
  struct part {
    std::string text;   // the pattern of one name, case-folded when names are
    bool plain = true;  // no wildcard in it: compared as it is (escapes removed)
    bool any = false;   // exactly "**"
  };
  struct pattern {
    std::vector<part> parts;  // one for a name pattern
    bool absolute = false;
    bool folderOnly = false;
    bool anyDepth = false;    // holds a "**" part
  };

  // Whether `p` matches the path of the names `dirs`, then `name`.
  bool matches(const pattern& p, const std::vector<std::string_view>& dirs, std::string_view name) const;
  bool matchPart(const part& p, std::string_view name) const;

  std::vector<pattern> names_;  // matched against the name alone
  std::vector<pattern> paths_;  // matched against a path
  std::vector<std::string> rootParts_;
  PathStyle style_ = kNativeStyle;
  bool fold_ = false;
};

// Whether a glob of one name (`*`, `?`, `[…]`, and `\` escapes when
// `escapes`) matches all of `name`. Exposed for the tests of its rules.
bool globName(std::string_view pattern, std::string_view name, bool escapes);

}  // namespace ks
