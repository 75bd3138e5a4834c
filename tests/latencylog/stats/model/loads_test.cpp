#include "latencylog/stats/model/loads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

namespace latencylog {
namespace {

Timeline TimelineOf(const std::vector<std::optional<int64_t>>& times, uint8_t stages = 1) {
  Timeline timeline;
  for (const std::optional<int64_t>& time : times) {
    timeline.Add(time, static_cast<uint8_t>(stages | (time ? Timeline::kTimed : 0)));
  }
  return timeline;
}

TEST(CountLoads, CountsTheOthersSentWithinAWidthBefore) {
  // (t - 10, t]: equal times count each other, the one 10 before does not; the
  // run's own count packs times with indices, unless a time as far as
  // INT64_MIN leaves no room.
  const struct {
    std::vector<std::optional<int64_t>> times;
    std::vector<uint32_t> loads;
  } cases[] = {{{20, 0, 10, std::nullopt, 5, 10}, {0, 0, 2, kNoLoad, 1, 2}},
               {{20, 0, 10, std::nullopt, 5, 10, INT64_MIN}, {0, 0, 2, kNoLoad, 1, 2, 0}}};
  for (const auto& c : cases) {
    const Timeline timeline = TimelineOf(c.times);
    LatencyValues times, scratch;
    std::vector<uint32_t> loads, again, loadsWithoutTimes;
    RunLoads run(timeline, 10, &times, loads);
    if (run.Lay(1) == 1) run.Spread(0), run.Sort(0, scratch), run.Place(), run.Count(0);
    EXPECT_EQ(loads, c.loads);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    CountLoads(timeline, times, 10, again);
    EXPECT_EQ(again, c.loads);
    RunLoads unkept(timeline, 10, nullptr, loadsWithoutTimes);
    if (unkept.Lay(1) == 1) unkept.Spread(0), unkept.Sort(0, scratch), unkept.Place(), unkept.Count(0);
    EXPECT_EQ(loadsWithoutTimes, c.loads);
  }
}

// In any number of pieces, the run's loads and sorted times are those of one
// sort and CountLoads: equal times, times a width apart and untimed messages
// among them, times bunched in a corner of the run's span, and more pieces than times;
// pieces large enough to be radix-sorted by their times alone.
TEST(CountLoads, TheRunsLoadsInPiecesAreThoseCountedWhole) {
  std::mt19937_64 random(7);
  std::vector<std::optional<int64_t>> times;
  for (int i = 0; i < 12000; ++i) {
    if (random() % 17 == 0) {
      times.push_back(std::nullopt);
    } else {
      times.push_back(int64_t{1} << 40 | static_cast<int64_t>(random() % 5000) * 10);
    }
  }
  times.push_back(int64_t{1} << 41);  // far beyond the rest
  const Timeline timeline = TimelineOf(times);
  LatencyValues sorted;
  for (const std::optional<int64_t>& time : times) {
    if (time) sorted.push_back(*time);
  }
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint32_t> expected;
  CountLoads(timeline, sorted, 200, expected);
  for (const std::size_t pieces : {1u, 2u, 3u, 8u, 5000u}) {
    for (const bool keepTimes : {true, false}) {
      LatencyValues laid, scratch;
      std::vector<uint32_t> loads;
      RunLoads run(timeline, 200, keepTimes ? &laid : nullptr, loads);
      const std::size_t laidPieces = run.Lay(pieces);
      ASSERT_GE(laidPieces, 1u);
      // Each step's pieces in any order once the step before is done with all.
      for (std::size_t p = laidPieces; p-- > 0;) run.Spread(p);
      for (std::size_t p = 0; p < laidPieces; ++p) run.Sort(p, scratch);
      run.Place();
      for (std::size_t p = laidPieces; p-- > 0;) run.Count(p);
      EXPECT_EQ(loads, expected) << pieces;
      EXPECT_EQ(laid, keepTimes ? sorted : LatencyValues{}) << pieces;
    }
  }
}

}  // namespace
}  // namespace latencylog
