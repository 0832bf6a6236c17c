// The fast hash the duplicate search tells files apart with: the published
// xxHash64 values (seed 0), and the same value for any split of the input.
#include "util/hash64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ks {
namespace {

TEST(Hash64Test, GivesThePublishedValues) {
  struct Case {
    std::string_view in;
    uint64_t want;
  };
  const Case cases[] = {
      {"", 0xef46db3751d8e999u},
      {"abc", 0x44bc2cf5ad770999u},  // 3 bytes: the 1-byte tail steps only
      {"foo", 0x33bf00a859c4ba3fu},
      {"bar", 0x48a37c90ad27a659u},
      // 36 bytes: one 32-byte stripe, then the 4-byte step.
      {"0123456789abcdefghijklmnopqrstuvwxyz", 0x69196c1b3af0bff9u},
  };
  for (const Case& c : cases) EXPECT_EQ(hash64(c.in), c.want) << '"' << c.in << '"';
}

TEST(Hash64Test, AnySplitGivesTheSameValue) {
  std::string data(10'000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 257);
  for (size_t len : {size_t{0}, size_t{7}, size_t{31}, size_t{32}, size_t{33}, size_t{100}, data.size()}) {
    const std::string_view in = std::string_view(data).substr(0, len);
    const uint64_t whole = hash64(in);
    Hash64 h;
    h.update(std::string_view("left over from before"));
    h.restart();
    // Pieces of 1, 2, 3, ... bytes straddle the 32-byte stripes in every way.
    std::string_view rest = in;
    for (size_t n = 1; !rest.empty(); n = n % 67 + 1) {
      const size_t take = std::min(n, rest.size());
      h.update(rest.substr(0, take));
      rest.remove_prefix(take);
    }
    EXPECT_EQ(h.value(), whole) << len << " bytes";
    EXPECT_EQ(h.value(), whole) << "asking twice changes nothing";
  }
}

TEST(Hash64Test, EveryByteCounts) {
  // One flipped bit anywhere, or one byte more, gives another value.
  const std::string base(200, 'k');
  const uint64_t h = hash64(base);
  for (size_t i : {size_t{0}, size_t{31}, size_t{32}, size_t{100}, size_t{195}, size_t{199}}) {
    std::string other = base;
    other[i] = static_cast<char>(other[i] ^ 1);
    EXPECT_NE(hash64(other), h) << "byte " << i;
  }
  EXPECT_NE(hash64(base + '\0'), h);
}

}  // namespace
}  // namespace ks
