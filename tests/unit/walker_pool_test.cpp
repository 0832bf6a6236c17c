// The walk whose pool of walker threads grows while it runs: folders that
// answer slowly make the walkers wait, so more start (and some may be let
// go again); whatever the pool does, every folder is read once and every
// file counted once. Only the results are checked, never the timing.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "../common/fake_tree.h"
#include "scan/scan.h"

namespace ks {
namespace {

using kstest::FakeTree;

constexpr const char* kRoot = "/kestrune-walker-pool-test/no-such-folder";

TEST(WalkerPool, AGrowingPoolReadsEveryFolderOnce) {
  constexpr int kTop = 20, kSub = 15, kFiles = 3;
  FakeTree t(kRoot);
  for (int i = 0; i < kTop; ++i)
    for (int j = 0; j < kSub; ++j)
      for (int k = 0; k < kFiles; ++k)
        t.file("d" + std::to_string(i) + "/s" + std::to_string(j) + "/f" + std::to_string(k), 10 + k);
  // Each listing waits like a slow disk: the walkers block, using no
  // processor, which is what makes the pool grow.
  for (int i = 0; i < kTop; ++i)
    for (int j = 0; j < kSub; ++j)
      t.afterListing("d" + std::to_string(i) + "/s" + std::to_string(j),
                     [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });

  Options o;
  o.Method = MethodWalk;
  o.Workers = 2;
  o.MostWorkers = 16;
  o.folders = &t;
  auto r = Scan(std::stop_token{}, t.root(), std::move(o));
  ASSERT_TRUE(r.has_value()) << r.error().msg;
  EXPECT_EQ(r->Root->Files, kTop * kSub * kFiles);
  EXPECT_EQ(r->Root->Size, kTop * kSub * (10 + 11 + 12));
  EXPECT_EQ(r->Root->Dirs, kTop + kTop * kSub);
  EXPECT_EQ(r->ErrorCount, 0);
  // The root's listing from the check before the walk is the walk's own.
  for (const auto& [path, times] : t.listings()) EXPECT_EQ(times, 1) << path;
  EXPECT_EQ(t.listings().size(), static_cast<size_t>(1 + kTop + kTop * kSub));
}

}  // namespace
}  // namespace ks
