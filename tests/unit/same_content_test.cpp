// The byte-by-byte comparison of files of one size, on in-memory files with
// tiny pieces (head and tail of 4 bytes, middle pieces of 8), so that every
// way through it is reached with a few bytes: where files differ, how far
// each is read, and files that change or fail while they are compared.
#include "scan/same_content.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ks {
namespace {

// A file in memory that counts what is read of it, and may change before a
// given read or fail from a given offset on.
class memFile final : public contentReader {
 public:
  explicit memFile(std::string data) : data_(std::move(data)) {}

  Expected<size_t> readAt(std::span<std::byte> buf, int64_t offset) override {
    ++reads_;
    if (change && reads_ == changeBefore) change(data_);
    if (failFrom && offset + static_cast<int64_t>(buf.size()) > *failFrom) return fail("cannot read: I/O error", 5);
    if (offset >= static_cast<int64_t>(data_.size())) return size_t{0};
    const size_t n = std::min(buf.size(), data_.size() - static_cast<size_t>(offset));
    std::memcpy(buf.data(), data_.data() + offset, n);
    bytes += static_cast<int64_t>(n);
    return n;
  }

  int64_t bytes = 0;                           // bytes read
  std::function<void(std::string&)> change;    // runs before read number changeBefore (from 1)
  int changeBefore = 0;
  std::optional<int64_t> failFrom;             // reads reaching this offset fail

 private:
  std::string data_;
  int reads_ = 0;
};

const pieceLimits kTiny{4, 8, 16};  // head 4, middle pieces up to 8, 16 bytes of buffer

// The content of file `seed`, `size` bytes; `flipAt` flips one byte.
std::string bytesOf(size_t size, char seed, std::optional<size_t> flipAt = std::nullopt) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7);
  if (flipAt) s[*flipAt] = static_cast<char>(s[*flipAt] ^ 0x40);
  return s;
}

struct run {
  std::vector<std::unique_ptr<memFile>> files;
  splitOutcome out;
  int64_t counted = 0;  // bytes onRead was told of

  memFile& add(std::string data) { return *files.emplace_back(std::make_unique<memFile>(std::move(data))); }
  void compare(int64_t size, const pieceLimits& lim = kTiny, std::stop_token stop = {},
               const std::function<void()>& afterRead = {}) {
    std::vector<contentReader*> readers;
    for (auto& f : files) readers.push_back(f.get());
    std::vector<std::byte> buf(files.size() * pieceBytes(lim, files.size()));
    out = splitByContent(readers, size, lim, buf, stop, [&](size_t, size_t n) {
      counted += static_cast<int64_t>(n);
      if (afterRead) afterRead();
    });
  }
  std::vector<int64_t> bytesRead() const {
    std::vector<int64_t> v;
    for (const auto& f : files) v.push_back(f->bytes);
    return v;
  }
};

using sets = std::vector<std::vector<size_t>>;

TEST(SplitByContentTest, PairsAreReadOnlyUntilTheyDiffer) {
  // 30 bytes: head [0, 4), tail [26, 30), middle [4, 12), [12, 20), [20, 26).
  struct Case {
    const char* name;
    size_t size;
    std::optional<size_t> flipAt;  // in the second file; none: identical
    int64_t read;                  // of each file
  };
  const Case cases[] = {
      {"identical: read once, whole", 30, std::nullopt, 30},
      {"differ in the first byte: the head only", 30, 0, 4},
      {"differ in the last byte: head and tail", 30, 29, 8},
      {"differ just after the head: the first middle piece", 30, 4, 16},
      {"differ in the middle: up to its piece", 30, 15, 24},
      {"differ just before the tail: everything", 30, 25, 30},
      {"no larger than the head: one piece", 3, std::nullopt, 3},
      {"no larger than the head, differ in the last byte", 3, 2, 3},
      {"head and a short tail, identical", 6, std::nullopt, 6},
      {"head and a short tail, differ in the tail", 6, 5, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run r;
    r.add(bytesOf(c.size, 'a'));
    r.add(bytesOf(c.size, 'a', c.flipAt));
    r.compare(static_cast<int64_t>(c.size));
    EXPECT_EQ(r.out.same, (c.flipAt ? sets{} : sets{{0, 1}}));
    EXPECT_TRUE(r.out.failed.empty());
    EXPECT_FALSE(r.out.cancelled);
    EXPECT_EQ(r.bytesRead(), (std::vector<int64_t>{c.read, c.read}));
    EXPECT_EQ(r.counted, 2 * c.read);
  }
}

TEST(SplitByContentTest, ManyFilesSplitIntoSetsOfEqualContent) {
  // Two contents twice each, a file like the first but for its middle, and
  // one of its own from the first byte. Six files share 16 bytes of buffer:
  // pieces of 4 (never less than the head), so the fifth file is read up to
  // [12, 16).
  run r;
  r.add(bytesOf(30, 'a'));      // 0
  r.add(bytesOf(30, 'b'));      // 1
  r.add(bytesOf(30, 'a'));      // 2
  r.add(bytesOf(30, 'b'));      // 3
  r.add(bytesOf(30, 'a', 13));  // 4
  r.add(bytesOf(30, 'c'));      // 5
  r.compare(30);
  EXPECT_EQ(r.out.same, (sets{{0, 2}, {1, 3}}));
  EXPECT_TRUE(r.out.failed.empty());
  EXPECT_EQ(r.bytesRead(), (std::vector<int64_t>{30, 30, 30, 30, 20, 4}));
}

TEST(SplitByContentTest, FilesThatChangeOrFailDropOutAndTheRestGoOn) {
  struct Case {
    const char* name;
    std::function<void(memFile&)> spoil;  // done to the third of three identical files
    bool fails;                           // it leaves as a failure (else as a file of other content)
  };
  const Case cases[] = {
      {"shrank after its head was read",
       [](memFile& f) {
         f.changeBefore = 2;
         f.change = [](std::string& d) { d.resize(20); };
       },
       true},
      {"grew after its last piece was read",
       [](memFile& f) {
         // Three files: middle pieces of 5. Head, tail, five pieces, then the
         // look past the end.
         f.changeBefore = 8;
         f.change = [](std::string& d) { d += "more"; };
       },
       true},
      {"changed in a part not read yet",
       [](memFile& f) {
         f.changeBefore = 3;
         f.change = [](std::string& d) { d[15] = static_cast<char>(d[15] ^ 1); };
       },
       false},
      {"a read error in the middle", [](memFile& f) { f.failFrom = 13; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run r;
    for (int i = 0; i < 3; ++i) r.add(bytesOf(30, 'a'));
    c.spoil(*r.files[2]);
    r.compare(30);
    EXPECT_EQ(r.out.same, (sets{{0, 1}}));
    EXPECT_EQ(r.out.failed, c.fails ? std::vector<size_t>{2} : std::vector<size_t>{});
  }
  {
    SCOPED_TRACE("of a pair, one fails: no set is left, nothing more is read");
    run r;
    r.add(bytesOf(30, 'a'));
    r.add(bytesOf(30, 'a')).failFrom = 0;
    r.compare(30);
    EXPECT_TRUE(r.out.same.empty());
    EXPECT_EQ(r.out.failed, (std::vector<size_t>{1}));
    EXPECT_EQ(r.files[0]->bytes, 4);
  }
}

TEST(SplitByContentTest, NothingToCompare) {
  {
    SCOPED_TRACE("one file is not read");
    run r;
    r.add(bytesOf(30, 'a'));
    r.compare(30);
    EXPECT_TRUE(r.out.same.empty());
    EXPECT_EQ(r.files[0]->bytes, 0);
  }
  {
    SCOPED_TRACE("empty files have no head: they fail, as an empty file read alone does");
    run r;
    r.add("");
    r.add("");
    r.compare(0);
    EXPECT_TRUE(r.out.same.empty());
    EXPECT_EQ(r.out.failed, (std::vector<size_t>{0, 1}));
  }
}

TEST(SplitByContentTest, StopEndsTheComparisonBeforeTheNextPiece) {
  std::stop_source src;
  run r;
  r.add(bytesOf(30, 'a'));
  r.add(bytesOf(30, 'a'));
  r.compare(30, kTiny, src.get_token(), [&] { src.request_stop(); });
  EXPECT_TRUE(r.out.cancelled);
  EXPECT_TRUE(r.out.same.empty()) << "an unfinished comparison proves nothing";
  EXPECT_EQ(r.bytesRead(), (std::vector<int64_t>{4, 4}));
}

TEST(SplitByContentTest, PiecesShrinkWithTheNumberOfFilesButNotBelowTheHead) {
  const pieceLimits lim;  // the program's: 64 KiB head, 1 MiB pieces, 4 MiB of buffer
  struct Case {
    size_t files;
    size_t want;
  };
  for (const Case& c : {Case{0, 1048576}, Case{2, 1048576}, Case{4, 1048576}, Case{8, 524288}, Case{16, 262144},
                        Case{64, 65536}, Case{1000, 65536}})
    EXPECT_EQ(pieceBytes(lim, c.files), c.want) << c.files << " files";
}

}  // namespace
}  // namespace ks
