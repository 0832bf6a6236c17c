#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/sha256.h"

namespace ks {
namespace {

struct known {
  const char* name;
  std::string input;
  const char* digest;
};

// The 56-byte input leaves no room in its 64-byte block for the padding mark and 8-byte length, so
// padding takes a second block. A million bytes fill 15625 blocks exactly.
const known kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a million a", std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, OneCallGivesTheKnownDigests) {
  for (const auto& v : kVectors) {
    auto d = sha256Of(v.input);
    ASSERT_TRUE(d) << v.name << ": " << d.error().msg;
    EXPECT_EQ(hexDigest(*d), v.digest) << v.name;
  }
}

// Pieces of 1, 2, 3, ... bytes, so that they straddle the 64-byte blocks in
// every way; one context is restarted for every vector, after a first
// digest of something else, as a context kept for several digests is.
TEST(Sha256, PiecesOfUnevenSizeGiveTheSameDigests) {
  auto h = Sha256::create();
  ASSERT_TRUE(h) << h.error().msg;
  for (const auto& v : kVectors) {
    ASSERT_TRUE(h->restart());
    h->update(std::string_view("left over from before"));
    ASSERT_TRUE(h->restart());
    std::string_view rest = v.input;
    // The piece size runs from 1 to 997 and then starts at 1 again. For the empty input the loop
    // does not run, so finish follows restart directly.
    for (size_t n = 1; !rest.empty(); n = n % 997 + 1) {
      const size_t take = std::min(n, rest.size());
      h->update(rest.substr(0, take));
      rest.remove_prefix(take);
    }
    auto d = h->finish();
    ASSERT_TRUE(d) << v.name << ": " << d.error().msg;
    EXPECT_EQ(hexDigest(*d), v.digest) << v.name;
  }
}

TEST(Sha256, FinishedContextGivesNoSecondDigestUntilRestarted) {
  auto h = Sha256::create();
  ASSERT_TRUE(h);
  h->update(std::string_view("abc"));
  ASSERT_TRUE(h->finish());
  h->update(std::string_view("abc"));
  EXPECT_FALSE(h->finish());
  ASSERT_TRUE(h->restart());
  // The digest of the empty input: the "abc" fed after finish must leave no trace once the context
  // is restarted.
  EXPECT_EQ(hexDigest(h->finish().value()), kVectors[0].digest);
}

}  // namespace
}  // namespace ks
