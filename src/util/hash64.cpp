// xxHash64 as its author describes it: four accumulators take 32-byte
// stripes, eight bytes each, little-endian; what is left over is mixed into
// the merged value 8, 4 and 1 bytes at a time; a final avalanche spreads
// every input bit over the result.
#include "util/hash64.h"

#include <bit>
#include <cstring>

namespace ks {
namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kP3 = 0x165667B19E3779F9ULL;
constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t kP5 = 0x27D4EB2F165667C5ULL;

uint64_t load64(const std::byte* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

uint32_t load32(const std::byte* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

uint64_t round(uint64_t acc, uint64_t lane) {
  acc += lane * kP2;
  acc = std::rotl(acc, 31);
  return acc * kP1;
}

uint64_t merge(uint64_t h, uint64_t acc) {
  h ^= round(0, acc);
  return h * kP1 + kP4;
}

void stripe(std::array<uint64_t, 4>& acc, const std::byte* p) {
  acc[0] = round(acc[0], load64(p));
  acc[1] = round(acc[1], load64(p + 8));
  acc[2] = round(acc[2], load64(p + 16));
  acc[3] = round(acc[3], load64(p + 24));
}

}  // namespace

void Hash64::restart() {
  acc_ = {kP1 + kP2, kP2, 0, 0 - kP1};
  total_ = 0;
  partLen_ = 0;
}

void Hash64::update(std::span<const std::byte> data) {
  const std::byte* p = data.data();
  size_t n = data.size();
  total_ += n;
  if (partLen_ > 0) {
    const size_t take = std::min(n, part_.size() - partLen_);
    std::memcpy(part_.data() + partLen_, p, take);
    partLen_ += take;
    p += take;
    n -= take;
    if (partLen_ < part_.size()) return;
    stripe(acc_, part_.data());
    partLen_ = 0;
  }
  // Four independent lanes: the processor overlaps their multiplications.
  auto a = acc_;
  for (; n >= 32; p += 32, n -= 32) stripe(a, p);
  acc_ = a;
  if (n > 0) {
    std::memcpy(part_.data(), p, n);
    partLen_ = n;
  }
}

uint64_t Hash64::value() const {
  uint64_t h;
  if (total_ >= 32) {
    h = std::rotl(acc_[0], 1) + std::rotl(acc_[1], 7) + std::rotl(acc_[2], 12) + std::rotl(acc_[3], 18);
    for (uint64_t a : acc_) h = merge(h, a);
  } else {
    h = kP5;  // the seed, 0, plus the fifth prime
  }
  h += total_;

  const std::byte* p = part_.data();
  size_t n = partLen_;
  for (; n >= 8; p += 8, n -= 8) {
    h ^= round(0, load64(p));
    h = std::rotl(h, 27) * kP1 + kP4;
  }
  if (n >= 4) {
    h ^= static_cast<uint64_t>(load32(p)) * kP1;
    h = std::rotl(h, 23) * kP2 + kP3;
    p += 4;
    n -= 4;
  }
  for (; n > 0; ++p, --n) {
    h ^= static_cast<uint64_t>(std::to_integer<uint8_t>(*p)) * kP5;
    h = std::rotl(h, 11) * kP1;
  }

  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}

}  // namespace ks
