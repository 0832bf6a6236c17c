// Command-line options in the conventional single-dash style: "-top 20",
// "-top=20", "--top 20", "-q", "-q=false". Parsing stops at the first
// argument that is not an option (a lone "-" counts as such) or right after
// "--", which is consumed; what remains is returned as positional arguments.
// Error messages are fixed English sentences ("flag needs an argument: -top")
// that scripts and tests may match word for word.
// A FlagSet is not synchronized: define and parse from one thread. parse()
// writes through the bound pointers, which must outlive the FlagSet.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.h"

namespace ks {

class FlagSet {
 public:
  using Names = std::initializer_list<std::string_view>;

  // Each definition binds one or more names (given without dashes, e.g.
  // {"help", "h", "?"}) to a variable. The variable's current value is the
  // default; parse() overwrites it each time the option occurs, so a later
  // occurrence wins. Names must be non-empty, must not start with '-' or
  // contain '=', and must not be defined twice; breaking that is a bug in
  // the caller and aborts the program with a message on stderr.

  // Takes a value, verbatim (may be empty: "-out=").
  void text(Names names, std::string* target);
  // Takes a value: optional sign, then decimal, or 0x/0o/0b or a leading 0
  // for hex/octal/binary; single '_' between digits allowed ("1_000").
  void integer(Names names, std::int64_t* target);
  // Takes a value each time it occurs, verbatim, and adds it to the list
  // ("-exclude a -exclude b"); the list's current contents stay in front.
  void list(Names names, std::vector<std::string>* target);
  // Takes no separate value; "-q" sets true. A joined value may be one of
  // 1 t T true TRUE True / 0 f F false FALSE False ("-q=false").
  void flag(Names names, bool* target);

  // Parses args (without the program name) and returns the positional
  // arguments. On the first error returns its message; options parsed
  // before it keep their new values.
  Expected<std::vector<std::string>> parse(const std::vector<std::string>& args) const;

 private:
  using Target = std::variant<std::string*, std::int64_t*, bool*, std::vector<std::string>*>;
  void define(Names names, Target target);

  std::map<std::string, Target, std::less<>> byName_;
};

}  // namespace ks
