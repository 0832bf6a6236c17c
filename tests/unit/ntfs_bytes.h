// Little-endian writers for building NTFS structures byte by byte in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ks::ntfstest {

using bytes = std::vector<std::uint8_t>;

inline void put16(bytes& b, std::size_t off, std::uint16_t v) {
  b[off] = v & 0xFF;
  b[off + 1] = v >> 8;
}
inline void put32(bytes& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = (v >> (8 * i)) & 0xFF;
}
inline void put64(bytes& b, std::size_t off, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[off + i] = (v >> (8 * i)) & 0xFF;
}

}  // namespace ks::ntfstest
