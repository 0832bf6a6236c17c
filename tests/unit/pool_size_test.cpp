// The rule that sizes the walker pool, case by case: what one interval of
// measured times does to the count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/pool_size.h"

namespace ks {
namespace {

constexpr int64_t kMs = 1'000'000;  // nanoseconds
constexpr int64_t kWall = 100 * kMs;

// `n` walkers alike: per walker, in milliseconds of the interval, time on a
// processor and ready for one (over the folders sampled), the sampled wall
// time and the time spent reading folders. Ready -1: unknown.
std::vector<workerTime> alike(int n, double cpu, double ready, double sampled, double busy) {
  auto ns = [](double ms) { return static_cast<int64_t>(ms * kMs); };
  return std::vector<workerTime>(static_cast<size_t>(n),
                                 workerTime{ns(cpu), ready < 0 ? -1 : ns(ready), ns(sampled), ns(busy)});
}

struct poolCase {
  std::string what;
  poolState before;
  std::vector<workerTime> times;
  int64_t done;  // entries counted in the interval
  int workers;   // expected after
  bool settled;
};

TEST(PoolSizeTest, GrowsOnlyWhileWaitingAndWhileItPaysOff) {
  const poolState fresh{.workers = 4, .cap = 64, .processors = 2};
  poolState grown = fresh;  // grew from 4 to 8 at 10,000 entries per interval
  grown.workers = 8;
  grown.before = 4;
  grown.rate = 10'000.0 / kWall;
  // Went down from 30 to 15 after 60 did markedly worse than 30's 10,000.
  const poolState halved{.workers = 15, .cap = 64, .processors = 16, .before = 30, .rate = 10'000.0 / kWall,
                         .down = true};
  poolState atFloor = halved;
  atFloor.workers = kMinWorkers;
  atFloor.before = 4;
  const std::vector<poolCase> cases = {
      {"waiting on the disk: doubles", fresh, alike(4, 2, 1, 20, 95), 10'000, 8, false},
      {"computing: stays", fresh, alike(4, 15, 1, 20, 95), 10'000, 4, false},
      {"ready for a processor most of the time counts as computing", fresh, alike(4, 3, 12, 20, 95), 10'000, 4,
       false},
      {"idle, short of folders: stays", fresh, alike(4, 0.1, 0, 1, 10), 100, 4, false},
      {"busy but nothing sampled: stays", fresh, alike(4, 0, 0, 0, 95), 10'000, 4, false},
      {"the growth paid off: doubles again", grown, alike(8, 2, 1, 20, 95), 15'000, 16, false},
      // It did not pay: back; from few, no fewer are tried.
      {"the growth from few brought little: back, settled", grown, alike(8, 2, 1, 20, 95), 11'000, 4, true},
      {"the growth made the walkers compute: kept", grown, alike(8, 15, 1, 20, 95), 11'000, 8, false},
      {"the growth from few brought less: back, settled", grown, alike(8, 1, 1, 20, 95), 8'000, 4, true},
      // From more than few, fewer than before are tried.
      {"the growth from 16 brought little: fewer are tried",
       poolState{.workers = 32, .cap = 64, .processors = 8, .before = 16, .rate = 10'000.0 / kWall},
       alike(32, 2, 1, 20, 95), 11'000, 8, false},
      {"grown from the fewest: back to them, settled",
       poolState{.workers = 4, .cap = 64, .processors = 2, .before = 2, .rate = 10'000.0 / kWall},
       alike(4, 1, 1, 20, 95), 10'000, 2, true},
      {"fewer did as well: fewer still", halved, alike(15, 1, 0, 20, 95), 10'000, 8, false},
      {"fewer did better, computing now: fewer still", halved, alike(15, 15, 0, 20, 95), 12'000, 8, false},
      {"fewer did a little worse: kept, fewer still", halved, alike(15, 1, 0, 20, 95), 9'500, 8, false},
      {"fewer did markedly worse: back up, settled", halved, alike(15, 1, 0, 20, 95), 8'500, 30, true},
      {"at the fewest, as well: stays, settled", atFloor, alike(2, 1, 0, 20, 95), 10'000, 2, true},
      {"halved but idle: no judgement yet", halved, alike(15, 0.1, 0, 1, 10), 100, 15, false},
      {"at the cap: stays", poolState{.workers = 64, .cap = 64, .processors = 2}, alike(64, 1, 0, 20, 95), 10'000,
       64, false},
      {"near the cap: up to the cap only", poolState{.workers = 40, .cap = 64, .processors = 16},
       alike(40, 1, 0, 20, 95), 10'000, 64, false},
      // From 60 to 64 is a fifteenth more threads: a 1% gain pays for it.
      {"a short growth paid off in proportion: kept",
       poolState{.workers = 64, .cap = 64, .processors = 16, .before = 60, .rate = 10'000.0 / kWall, .paid = true},
       alike(64, 1, 0, 20, 95), 10'200, 64, false},
      // 30 to 60 paid off; 60 to 64 did not: back to 60, and no fewer.
      {"a short growth after one that paid, bringing nothing: back, settled",
       poolState{.workers = 64, .cap = 64, .processors = 16, .before = 60, .rate = 10'000.0 / kWall, .paid = true},
       alike(64, 1, 0, 20, 95), 9'950, 60, true},
      {"no room to grow (walkers given)", poolState{.workers = 4, .cap = 4, .processors = 2}, alike(4, 1, 0, 20, 95),
       10'000, 4, false},
      // Without ready times, a walker can have at most processors/workers of
      // a processor: 8 walkers on 2 processors using 20% each are computing.
      {"ready unknown, more walkers than processors, computing", poolState{.workers = 8, .cap = 64, .processors = 2},
       alike(8, 4, -1, 20, 95), 10'000, 8, false},
      {"ready unknown, waiting", poolState{.workers = 8, .cap = 64, .processors = 2}, alike(8, 1, -1, 20, 95),
       10'000, 16, false},
  };
  for (const poolCase& c : cases) {
    const poolState after = nextPool(c.before, c.times, kWall, c.done);
    EXPECT_EQ(after.workers, c.workers) << c.what;
    EXPECT_EQ(after.settled, c.settled) << c.what;
  }
}

TEST(PoolSizeTest, SettledPoolAndEmptyIntervalsChangeNothing) {
  poolState settled{.workers = 8, .cap = 64, .processors = 2, .before = 4, .rate = 1, .settled = true};
  EXPECT_EQ(nextPool(settled, alike(8, 1, 0, 20, 95), kWall, 100'000).workers, 8);
  const poolState fresh{.workers = 4, .cap = 64, .processors = 2};
  EXPECT_EQ(nextPool(fresh, alike(4, 1, 0, 20, 95), 0, 10'000).workers, 4);  // no time passed
  EXPECT_EQ(nextPool(fresh, {}, kWall, 0).workers, 4);                        // no walker told anything
  // Just grown from 4 to 8: the interval after is left unjudged, however
  // badly it went, and the one after that is judged.
  poolState justGrown{.workers = 8, .cap = 64, .processors = 2, .before = 4, .rate = 10'000.0 / kWall, .skip = 1};
  justGrown = nextPool(justGrown, alike(8, 1, 0, 20, 95), kWall, 5'000);
  EXPECT_EQ(justGrown.workers, 8);
  EXPECT_FALSE(justGrown.settled);
  EXPECT_EQ(nextPool(justGrown, alike(8, 1, 0, 20, 95), kWall, 15'000).workers, 16);
  // Any change leaves the next interval unjudged.
  EXPECT_EQ(nextPool(fresh, alike(4, 2, 1, 20, 95), kWall, 10'000).skip, kSkipAfterChange);
}

// A file system that serves one request at a time and does worse the more
// are queued: 1,000,000 / (count + 20) entries per interval.
TEST(PoolSizeTest, FileSystemThatOnlyQueuesEndsAtTheFewestThatDoAsWell) {
  poolState s{.workers = 30, .cap = 64, .processors = 16};
  std::string counts = "30";
  for (int i = 0; i < 20 && !s.settled; ++i) {
    s = nextPool(s, alike(s.workers, 1, 0.5, 20, 95), kWall, 1'000'000 / (s.workers + 20));
    counts += " " + std::to_string(s.workers);
  }
  // Each change is followed by one interval left unjudged.
  EXPECT_EQ(counts, "30 60 60 15 15 8 8 4 4 2 2 2");
  EXPECT_TRUE(s.settled);
}

// Each halving loses a little (6 %): the losses add up against the best
// count, so the walk stops going down before they amount to much.
TEST(PoolSizeTest, SmallLossesOfFewerThreadsDoNotAddUp) {
  poolState s{.workers = 32, .cap = 64, .processors = 16, .before = 64, .rate = 10'000.0 / kWall, .down = true};
  double got = 10'000;
  std::string counts = "32";
  for (int i = 0; i < 20 && !s.settled; ++i) {
    got *= s.skip ? 1.0 : 0.94;
    s = nextPool(s, alike(s.workers, 1, 0.5, 20, 95), kWall, static_cast<int64_t>(got));
    counts += " " + std::to_string(s.workers);
  }
  // 32 did 9,400 (kept), 16 did 8,836 (below 10,000 / 1.10): back to 32.
  EXPECT_EQ(counts, "32 16 16 32");
  EXPECT_TRUE(s.settled);
}

TEST(PoolSizeTest, WalkOfASlowDiskClimbsToWhereMoreThreadsStopHelping) {
  // A disk that serves at most 16 requests at once: below that each walker
  // gets 1,000 entries per interval done and waits most of the time. The
  // try at 32 brings nothing and is taken back; after growths that paid,
  // no fewer are tried.
  poolState s{.workers = 4, .cap = 64, .processors = 2};
  for (int i = 0; i < 20; ++i) {
    const int inFlight = std::min(s.workers, 16);
    s = nextPool(s, alike(s.workers, 1, 0.5, 20, 95), kWall, 1'000LL * inFlight);
  }
  EXPECT_EQ(s.workers, 16);
  EXPECT_TRUE(s.settled);
}

TEST(PoolSizeTest, JudgedOnlyOverEnoughFolders) {
  const poolState fresh{.workers = 4, .cap = 64, .processors = 2};
  poolState justChanged = fresh;
  justChanged.skip = 1;
  EXPECT_FALSE(judgeNow(fresh, 0));
  EXPECT_FALSE(judgeNow(fresh, 4 * kJudgeFolders - 1));
  EXPECT_TRUE(judgeNow(fresh, 4 * kJudgeFolders));
  EXPECT_TRUE(judgeNow(justChanged, 0));  // passed over at once
}

// A file system so slow that a walker reads one folder (10 entries) in
// three intervals, all walkers finishing theirs in the same interval, and
// that serves any number at once: judged interval by interval, a growth
// could be judged on an interval with nothing finished and taken back. Over
// enough folders the pool climbs to the cap.
TEST(PoolSizeTest, SlowFoldersThatFinishTogetherAreJudgedOverSeveralIntervals) {
  poolState s{.workers = 4, .cap = 64, .processors = 16, .skip = kSkipAfterChange};
  std::vector<workerTime> window;
  int64_t wall = 0, done = 0, folders = 0;
  std::string counts = "4";
  for (int tick = 0; tick < 200 && !s.settled; ++tick) {
    const auto interval = alike(s.workers, 1, 0.5, 20, 95);
    window.resize(interval.size());
    for (size_t i = 0; i < interval.size(); ++i) {
      window[i].cpu += interval[i].cpu;
      window[i].ready += interval[i].ready;
      window[i].sampled += interval[i].sampled;
      window[i].busy += interval[i].busy;
    }
    wall += kWall;
    const int64_t finished = tick % 3 == 2 ? s.workers : 0;
    folders += finished;
    done += finished * 11;  // the folder and its files
    if (!judgeNow(s, folders)) continue;
    const int before = s.workers;
    s = nextPool(s, window, wall, done);
    if (s.workers != before) counts += " " + std::to_string(s.workers);
    window.clear();
    wall = done = folders = 0;
  }
  EXPECT_EQ(counts, "4 8 16 32 64");
}

}  // namespace
}  // namespace ks
