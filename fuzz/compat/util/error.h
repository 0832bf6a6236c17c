// Stand-in for src/util/error.h in the fuzz build only. clang 14 (Debian's
// clang with libFuzzer) cannot compile libstdc++ 12's std::expected: it lacks
// constraints on special member functions, which <expected> relies on. This
// file gives the same names (Error, Expected, fail) with a small variant-based
// Expected that has the part of the interface the NTFS parsing layer uses.
// run.sh puts this folder before src/ on the include path.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ks {

struct Error {
  std::string msg;
  int code = 0;
  Error() = default;
  explicit Error(std::string m, int c = 0) : msg(std::move(m)), code(c) {}
  Error wrap(const std::string& context) const { return Error(context + ": " + msg, code); }
};

struct unexpectedError {
  Error e;
};

template <class T>
class Expected {
 public:
  Expected(T v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT: implicit like std::expected
  Expected(unexpectedError u) : v_(std::in_place_index<1>, std::move(u.e)) {}  // NOLINT
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

inline unexpectedError fail(std::string msg, int code = 0) { return {Error(std::move(msg), code)}; }
inline unexpectedError fail(Error e) { return {std::move(e)}; }

}  // namespace ks
