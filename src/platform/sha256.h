// SHA-256 through the system's own implementation (OpenSSL's libcrypto on
// Linux, loaded at the first digest; CNG on Windows). A Sha256 is move-only and used by one thread at a
// time; different objects may be used on different threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace ks {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  // A context ready for a first digest.
  static Expected<Sha256> create();

  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  // Starts a new digest, dropping whatever was fed since the last one.
  Expected<void> restart();
  // Adds bytes to the digest. A failure here is rare enough (the library
  // refusing a valid context) that it is kept and reported by finish().
  void update(std::span<const std::byte> data);
  void update(std::string_view data) { update(std::as_bytes(std::span(data.data(), data.size()))); }
  // The digest of everything fed since create() or restart(); the context
  // must be restarted before it is fed again.
  Expected<Sha256Digest> finish();

 private:
  struct State;
  explicit Sha256(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// The digest of `data` in one call.
inline Expected<Sha256Digest> sha256Of(std::string_view data) {
  Sha256 h = KS_TRY(Sha256::create());
  h.update(data);
  return h.finish();
}

// A digest as 64 lower-case hexadecimal digits.
inline std::string hexDigest(const Sha256Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(d.size() * 2, '0');
  for (size_t i = 0; i < d.size(); ++i) {
    s[2 * i] = kDigits[d[i] >> 4];
    s[2 * i + 1] = kDigits[d[i] & 0xF];
  }
  return s;
}

}  // namespace ks
