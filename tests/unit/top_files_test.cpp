// The largest-files collector.
#include "scan/top_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace ks {
namespace {

std::vector<int64_t> sizesOf(const topFiles& t) {
  std::vector<int64_t> out;
  for (const FileInfo& f : t.sorted()) out.push_back(f.Size);
  return out;
}

std::vector<std::string> pathsOf(const topFiles& t) {
  std::vector<std::string> out;
  for (const FileInfo& f : t.sorted()) out.push_back(f.Path);
  return out;
}

TEST(TopFilesTest, KeepsTheLargestAndRaisesTheFloor) {
  topFiles t(3);
  for (int64_t s : {5, 1, 7, 3, 9}) t.add("f" + std::to_string(s), s, s * 2, s * 10);
  EXPECT_EQ(sizesOf(t), (std::vector<int64_t>{9, 7, 5}));
  EXPECT_FALSE(t.candidate(5));
  EXPECT_TRUE(t.candidate(6));

  const FileInfo first = t.sorted().front();
  EXPECT_EQ(first.Path, "f9");
  EXPECT_EQ(first.Alloc, 18);
  EXPECT_EQ(first.Modified, 90);
}

TEST(TopFilesTest, FileAsLargeAsTheSmallestStaysOut) {
  topFiles t(2);
  t.add("a", 10, 0, 0);
  t.add("b", 10, 0, 0);
  EXPECT_FALSE(t.candidate(10));
  t.add("c", 10, 0, 0);
  EXPECT_EQ(pathsOf(t), (std::vector<std::string>{"a", "b"}));
}

TEST(TopFilesTest, NothingKeptWithoutCapacityOrSize) {
  for (int n : {0, -1}) {
    SCOPED_TRACE(n);
    topFiles t(n);
    EXPECT_FALSE(t.candidate(100));
    t.add("big", 100, 100, 0);
    EXPECT_TRUE(t.sorted().empty());
  }
  topFiles t(3);  // room to spare, but empty files never enter
  EXPECT_FALSE(t.candidate(0));
  t.add("empty", 0, 0, 0);
  EXPECT_TRUE(t.sorted().empty());
}

TEST(TopFilesTest, EqualSizesSortedByPathBytes) {
  topFiles t(5);
  for (const char* p : {"b", "a", "B", "c"}) t.add(p, 5, 0, 0);
  t.add("z", 6, 0, 0);
  EXPECT_EQ(pathsOf(t), (std::vector<std::string>{"z", "B", "a", "b", "c"}));
}

TEST(TopFilesTest, ConcurrentAddsKeepTheTopN) {
  constexpr int kThreads = 4, kPerThread = 20000, kKeep = 50;
  topFiles t(kKeep);
  std::vector<std::jthread> threads;
  for (int th = 0; th < kThreads; ++th) {
    threads.emplace_back([&t, th] {
      // Interleaved distinct sizes 1..kThreads*kPerThread, rising, so that
      // most adds enter the list and contend for it.
      for (int i = 0; i < kPerThread; ++i) {
        int64_t size = int64_t{i} * kThreads + th + 1;
        if (t.candidate(size)) t.add("p" + std::to_string(size), size, 0, 0);
      }
    });
  }
  threads.clear();  // joins

  std::vector<int64_t> want;
  for (int64_t s = int64_t{kThreads} * kPerThread; want.size() < kKeep; --s) want.push_back(s);
  EXPECT_EQ(sizesOf(t), want);
  EXPECT_FALSE(t.candidate(want.back()));
  EXPECT_TRUE(t.candidate(want.back() + 1));
}

TEST(TopFilesTest, AHugeCountTakesRoomOnlyAsFilesCome) {
  // The command line allows up to a billion; room for all of them at once
  // would be tens of gigabytes before the first file.
  topFiles t(1'000'000'000);
  EXPECT_LT(t.capacity(), 16u);
  for (int64_t s = 1; s <= 1000; ++s) t.add("f" + std::to_string(s), s, s, 0);
  EXPECT_EQ(t.sorted().size(), 1000u);
  EXPECT_LT(t.capacity(), 4096u);
  EXPECT_TRUE(t.candidate(1));  // not full: every non-empty file still enters
}

}  // namespace
}  // namespace ks
