// A fast 64-bit non-cryptographic hash of byte strings, of the xxHash64
// design (seed 0): several gigabytes a second on one core. Equal hashes only
// say that two contents may be equal; whoever needs certainty compares the
// bytes. A Hash64 is fed piece by piece; any split of the same bytes gives
// the same value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ks {

class Hash64 {
 public:
  Hash64() { restart(); }

  // Starts a new value, dropping whatever was fed.
  void restart();
  void update(std::span<const std::byte> data);
  void update(std::string_view data) { update(std::as_bytes(std::span(data.data(), data.size()))); }
  // The value of everything fed since the last restart; feeding may go on.
  uint64_t value() const;

 private:
  std::array<uint64_t, 4> acc_{};
  uint64_t total_ = 0;               // bytes fed
  std::array<std::byte, 32> part_{};  // bytes of a stripe not yet complete
  size_t partLen_ = 0;
};

inline uint64_t hash64(std::string_view data) {
  Hash64 h;
  h.update(data);
  return h.value();
}

}  // namespace ks
