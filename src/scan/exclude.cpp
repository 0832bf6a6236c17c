#include "scan/exclude.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/text.h"

namespace ks {
namespace {

// The character at `i` of `s` as a code point and its length in bytes. A
// byte that begins no UTF-8 character stands for itself, as a value no
// character has, so that it matches only the same byte.
std::pair<char32_t, size_t> charAt(std::string_view s, size_t i) {
  char32_t cp = 0;
  const size_t len = decodeUtf8(s.substr(i), &cp);
  if (len == 0) return {0x110000 + static_cast<unsigned char>(s[i]), 1};
  return {cp, len};
}

// Whether the set that opens at `pat[p]` ('[') holds `c`. `end` gets the
// position after its ']'; false with `end` 0 when the set is not closed.
bool inSet(std::string_view pat, size_t p, char32_t c, bool escapes, size_t& end) {
  size_t q = p + 1;
  bool negate = false;
  if (q < pat.size() && (pat[q] == '!' || pat[q] == '^')) {
    negate = true;
    ++q;
  }
  bool hit = false;
  bool first = true;  // a ']' first in the set is one of its members
  auto member = [&] {
    if (escapes && pat[q] == '\\' && q + 1 < pat.size()) ++q;
    auto [cp, len] = charAt(pat, q);
    q += len;
    return cp;
  };
  while (q < pat.size()) {
    if (pat[q] == ']' && !first) {
      end = q + 1;
      return hit != negate;
    }
    first = false;
    const char32_t lo = member();
    char32_t hi = lo;
    if (q + 1 < pat.size() && pat[q] == '-' && pat[q + 1] != ']') {
      ++q;
      hi = member();
    }
    if (lo <= c && c <= hi) hit = true;
  }
  end = 0;
  return false;
}

bool isWild(char c, bool escapes) { return c == '*' || c == '?' || c == '[' || (escapes && c == '\\'); }

// A pattern's parts, or why it has none.
struct parsed {
  std::vector<std::string> parts;
  bool absolute = false;
  bool anchored = false;  // a path pattern (absolute or below the root)
  bool folderOnly = false;
};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Expected<parsed> parse(std::string_view p, PathStyle style) {
  if (p.empty()) return fail("it is empty");
  parsed out;
  const bool windows = style == PathStyle::Windows;
  if (windows) {
    out.absolute = (p.size() >= 2 && isLetter(p[0]) && p[1] == ':' && (p.size() == 2 || isSep(p[2], style))) ||
                   (p.size() >= 2 && isSep(p[0], style) && isSep(p[1], style));
  } else {
    out.absolute = p[0] == '/';
  }
  size_t end = p.size();
  while (end > 0 && isSep(p[end - 1], style)) --end;
  out.folderOnly = end < p.size();
  const std::string_view body = p.substr(0, end);
  bool sep = false;
  for (size_t pos = 0; pos <= body.size();) {
    size_t cut = pos;
    while (cut < body.size() && !isSep(body[cut], style)) ++cut;
    if (cut < body.size()) sep = true;
    const std::string_view name = body.substr(pos, cut - pos);
    if (name == "..") return fail("\"..\" cannot stand in a pattern");
    if (!name.empty() && name != ".") out.parts.emplace_back(name);
    pos = cut + 1;
  }
  // A drive ("C:") or share ("\\srv\share") alone is a root, not a folder in one.
  const size_t rootParts = !windows || !out.absolute ? 0 : isLetter(p[0]) ? 1 : 2;
  if (out.parts.size() <= rootParts) return fail("it names no folder or file");
  out.anchored = out.absolute || sep;
  return out;
}

std::vector<std::string_view> splitParts(std::string_view s, PathStyle style, std::vector<std::string_view> out = {}) {
  for (size_t pos = 0; pos < s.size();) {
    size_t cut = pos;
    while (cut < s.size() && !isSep(s[cut], style)) ++cut;
    if (cut > pos) out.push_back(s.substr(pos, cut - pos));
    pos = cut + 1;
  }
  return out;
}

}  // namespace

bool globName(std::string_view pat, std::string_view s, bool escapes) {
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;  // where to go on after the last '*'
  while (n < s.size()) {
    if (p < pat.size()) {
      const char c = pat[p];
      if (c == '*') {
        while (p < pat.size() && pat[p] == '*') ++p;
        starP = p;
        starN = n;
        continue;
      }
      const auto [sc, slen] = charAt(s, n);
      if (c == '?') {
        ++p;
        n += slen;
        continue;
      }
      if (c == '[') {
        size_t end = 0;
        const bool hit = inSet(pat, p, sc, escapes, end);
        if (end != 0) {
          if (hit) {
            p = end;
            n += slen;
            continue;
          }
        } else if (sc == '[') {  // not a set: a plain '['
          ++p;
          n += slen;
          continue;
        }
      } else {
        size_t q = p;
        if (escapes && c == '\\' && q + 1 < pat.size()) ++q;
        const auto [pc, plen] = charAt(pat, q);
        if (pc == sc) {
          p = q + plen;
          n += slen;
          continue;
        }
      }
    }
    // No match here: let the last '*' take one more character.
    if (starP == std::string_view::npos) return false;
    starN += charAt(s, starN).second;
    n = starN;
    p = starP;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

Expected<void> checkExcludePattern(std::string_view pattern, PathStyle style) {
  KS_TRY(parse(pattern, style));
  return {};
}

Expected<exclusions> exclusions::make(const std::vector<std::string>& patterns, std::string_view root,
                                      PathStyle style) {
  exclusions e;
  e.style_ = style;
  e.fold_ = style == PathStyle::Windows;
  const bool escapes = style != PathStyle::Windows;
  const std::string rootText = e.fold_ ? lowerUtf8(root) : std::string(root);
  for (std::string_view r : splitParts(rootText, style)) e.rootParts_.emplace_back(r);
  for (const std::string& text : patterns) {
    auto p = parse(text, style);
    if (!p) return fail(fmt::format("bad exclusion pattern {}: {}", quoteText(text), p.error().msg));
    pattern pat;
    pat.absolute = p->absolute;
    pat.folderOnly = p->folderOnly;
    for (std::string& s : p->parts) {
      part pt;
      pt.any = s == "**";
      pt.plain = std::ranges::none_of(s, [&](char c) { return isWild(c, escapes); });
      pt.text = e.fold_ ? lowerUtf8(s) : std::move(s);
      pat.anyDepth = pat.anyDepth || pt.any;
      pat.parts.push_back(std::move(pt));
    }
    (p->anchored ? e.paths_ : e.names_).push_back(std::move(pat));
  }
  return e;
}

bool exclusions::matchPart(const part& p, std::string_view name) const {
  if (p.plain) return p.text == name;
  return globName(p.text, name, style_ != PathStyle::Windows);
}

bool exclusions::matches(const pattern& p, const std::vector<std::string_view>& dirs, std::string_view name) const {
  const size_t count = dirs.size() + 1;
  if (!p.anyDepth && p.parts.size() != count) return false;
  // The last part, unless "**", is the name's: most entries fail there.
  if (!p.parts.back().any && !matchPart(p.parts.back(), name)) return false;
  auto at = [&](size_t j) { return j < dirs.size() ? dirs[j] : name; };
  if (!p.anyDepth) {
    for (size_t j = 0; j + 1 < count; ++j)
      if (!matchPart(p.parts[j], at(j))) return false;
    return true;
  }
  // Whether pattern parts from i on match path parts from j on, computed
  // from the last part back: row[j] for the current i, next[j] for i + 1.
  constexpr size_t kOnStack = 128;
  char stackRows[2][kOnStack + 1];
  std::vector<char> heapRows;
  char* next = stackRows[0];
  char* row = stackRows[1];
  if (count > kOnStack) {
    heapRows.resize(2 * (count + 1));
    next = heapRows.data();
    row = heapRows.data() + count + 1;
  }
  std::fill(next, next + count + 1, 0);
  next[count] = 1;
  for (size_t i = p.parts.size(); i-- > 0;) {
    const part& pt = p.parts[i];
    row[count] = pt.any ? next[count] : 0;
    for (size_t j = count; j-- > 0;) {
      if (pt.any)
        row[j] = next[j] || row[j + 1];
      else
        row[j] = next[j + 1] && matchPart(pt, at(j));
    }
    std::swap(row, next);
  }
  return next[0] != 0;
}

void exclusions::prepare(place& p, std::string_view dirBelow) const {
  p.text = fold_ ? lowerUtf8(dirBelow) : std::string(dirBelow);
  p.below = splitParts(p.text, style_);
  p.whole.assign(rootParts_.begin(), rootParts_.end());
  p.whole.insert(p.whole.end(), p.below.begin(), p.below.end());
}

bool exclusions::excludes(std::string_view nameIn, const place& dir, bool folder) const {
  std::string folded;
  const std::string_view name = fold_ ? std::string_view(folded = lowerUtf8(nameIn)) : nameIn;
  for (const pattern& p : names_)
    if ((folder || !p.folderOnly) && matchPart(p.parts.front(), name)) return true;
  for (const pattern& p : paths_)
    if ((folder || !p.folderOnly) && matches(p, p.absolute ? dir.whole : dir.below, name)) return true;
  return false;
}

}  // namespace ks
