// Errors as values. An Error carries a short English message in the program's
// own style ("cannot read /x: access denied") and, optionally, the errno that
// caused it, so callers can wrap a cause and still ask for its reason.
// Value types; safe to copy between threads.
#pragma once

#include <exception>
#include <expected>
#include <new>
#include <string>
#include <utility>

namespace ks {

struct Error {
  std::string msg;  // full message, causes already folded in
  int code = 0;     // errno of the root cause, 0 when none

  Error() = default;
  explicit Error(std::string m, int c = 0) : msg(std::move(m)), code(c) {}

  // Wraps this error as the cause of a new one: "context: cause".
  Error wrap(const std::string& context) const { return Error(context + ": " + msg, code); }
};

// Named Expected rather than Result: Result is the record of one scan.
template <class T>
using Expected = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string msg, int code = 0) {
  return std::unexpected<Error>(Error(std::move(msg), code));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

namespace detail {
template <class T>
T tryValue(Expected<T>&& e) {
  return std::move(*e);
}
inline void tryValue(Expected<void>&&) {}
}  // namespace detail

}  // namespace ks

// The value of an Expected, or a return of its error from the enclosing
// function (which returns an Expected of any type):
//   auto file = KS_TRY(OutputFile::open(path));
//   KS_TRY(file.commit());
// A GNU statement expression, which GCC and Clang both have.
#define KS_TRY(...)                                                                  \
  __extension__({                                                                    \
    auto ks_try_ = (__VA_ARGS__);                                                    \
    if (!ks_try_) return ::ks::fail(std::move(ks_try_).error());                     \
    ::ks::detail::tryValue(std::move(ks_try_));                                      \
  })

namespace ks {

// What to tell the user about an exception that reached the top of the
// program, the only place exceptions are caught: "out of memory", or for a
// system error (no thread to be had, say) its own text, lower-cased like
// every message ("resource temporarily unavailable").
inline std::string topLevelMessage(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "out of memory";
  std::string s = e.what();
  if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] + ('a' - 'A'));
  return s;
}

}  // namespace ks
