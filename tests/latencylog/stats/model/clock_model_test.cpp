#include "latencylog/stats/model/clock_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace latencylog {
namespace {

// n·t̄ as the sum of the times, kept whole: t̄ = sum / n.
struct Mean {
  __int128 sum = 0, n = 0;
};

Mean MeanTime(const std::vector<ClockPoint>& points) {
  Mean mean;
  for (const ClockPoint& p : points) mean.sum += p.time, ++mean.n;
  return mean;
}

// The value at t̄ of the line through a with slope dg/dt (dt > 0), times n·dt.
__int128 ScaledValueAtMean(int64_t aTime, int64_t aGap, __int128 dt, __int128 dg, const Mean& mean) {
  return aGap * mean.n * dt + dg * (mean.sum - aTime * mean.n);
}

// The linear program by brute force: of the lines through two points below
// every point, the highest at t̄, as its value at t̄ times n·dt and that dt.
std::optional<std::pair<__int128, __int128>> BestLine(const std::vector<ClockPoint>& points) {
  const Mean mean = MeanTime(points);
  std::optional<std::pair<__int128, __int128>> best;
  for (const ClockPoint& a : points) {
    for (const ClockPoint& b : points) {
      if (b.time <= a.time) continue;
      const __int128 dt = b.time - a.time, dg = b.gap - a.gap;
      const bool below = std::all_of(points.begin(), points.end(), [&](const ClockPoint& p) {
        return __int128{p.gap - a.gap} * dt >= dg * (p.time - a.time);
      });
      if (!below) continue;
      const __int128 value = ScaledValueAtMean(a.time, a.gap, dt, dg, mean);
      if (!best || value * best->second > best->first * dt) best = {{value, dt}};
    }
  }
  return best;
}

TEST(ClockModel, FitIsTheLinearProgramsSolutionAndTheHullEdgeOverTheMean) {
  std::mt19937_64 random(7);
  for (int trial = 0; trial < 2000; ++trial) {
    // Few distinct small values, so that equal times, collinear points and a
    // mean on a vertex all come up often.
    std::vector<ClockPoint> points(1 + random() % 9);
    for (ClockPoint& p : points) p = {static_cast<int64_t>(random() % 6), static_cast<int64_t>(random() % 5)};
    std::sort(points.begin(), points.end(), [](const ClockPoint& a, const ClockPoint& b) {
      return a.time != b.time ? a.time < b.time : a.gap < b.gap;
    });
    const ClockLine line = FitClockLine(points.data(), points.data() + points.size());
    const std::optional<std::pair<__int128, __int128>> best = BestLine(points);
    SCOPED_TRACE(trial);
    if (!best) {  // one time only: flat through its lowest gap
      EXPECT_EQ(line.dt, 0);
      EXPECT_EQ(line.originGap, points.front().gap);
      continue;
    }
    ASSERT_GT(line.dt, 0);
    const Mean mean = MeanTime(points);
    EXPECT_EQ(ScaledValueAtMean(line.originTime, line.originGap, line.dt, line.dg, mean) * best->second,
              best->first * line.dt);
    for (const ClockPoint& p : points)
      EXPECT_GE(__int128{p.gap - line.originGap} * line.dt, line.dg * (p.time - line.originTime));
    // The edge whose span holds t̄: it starts at or before it and, unless it is the last, ends after it.
    EXPECT_LE(line.originTime * mean.n, mean.sum);
    if (line.originTime + line.dt < points.back().time) {
      EXPECT_GT((line.originTime + line.dt) * mean.n, mean.sum);
    }
  }
}

SeriesFrame FrameOver(int64_t first, int64_t last, int64_t width) {
  return {width, WindowNumber(first, width), WindowNumber(last, width) - WindowNumber(first, width) + 1};
}

TEST(ClockModel, DriftIsInPartsPerBillionRoundedHalfAwayFromZero) {
  struct Case {
    int64_t gainOverTwoSeconds;
    std::optional<int64_t> ppb;
    bool pathChanged;
  };
  for (const Case& c : {Case{1, 1, false},
                        {-1, -1, false},
                        {3, 2, false},
                        {-3, -2, false},
                        {0, 0, false},
                        {1'000'000, 500'000, false},
                        {1'000'002, std::nullopt, true}}) {
    ClockPoints points = {{2'000'000'000, 7000 + c.gainOverTwoSeconds}, {0, 7000}};
    const ClockModel model = ModelClocks(points, FrameOver(0, 2'000'000'000, 1'000'000'000), std::nullopt);
    ASSERT_EQ(model.segments.size(), 1u);
    const ClockSegment& segment = model.segments[0];
    EXPECT_EQ(segment.driftPpb, c.ppb) << c.gainOverTwoSeconds;
    EXPECT_EQ(segment.pathChanged, c.pathChanged) << c.gainOverTwoSeconds;
    EXPECT_EQ(segment.offsetBoundStart, 7000);
    EXPECT_EQ(segment.offsetBoundEnd, 7000 + c.gainOverTwoSeconds);
  }
}

TEST(ClockModel, WindowsHoldTheirLeastGapAndOneTimeGivesNoDrift) {
  // Out of order, as a summary file lists messages type by type.
  ClockPoints points = {{250, 90}, {30, 70}, {30, 60}, {10, 80}, {260, 95}};
  const ClockModel model = ModelClocks(points, FrameOver(10, 260, 100), std::nullopt);
  ASSERT_EQ(model.windows.size(), 2u);
  EXPECT_EQ(model.windows[0].index, 0);
  EXPECT_EQ(model.windows[0].messages, 3);
  EXPECT_EQ(model.windows[0].minGap, 60);
  EXPECT_EQ(model.windows[0].minGapTime, 30);
  EXPECT_EQ(model.windows[1].index, 2);
  EXPECT_EQ(model.windows[1].minGap, 90);
  ASSERT_EQ(model.segments.size(), 1u);
  EXPECT_EQ(model.segments[0].from, 10);
  EXPECT_EQ(model.segments[0].to, 260);
  EXPECT_EQ(model.segments[0].messages, 5);

  ClockPoints once = {{40, 9}, {40, 3}};
  const ClockModel one = ModelClocks(once, FrameOver(40, 40, 1), std::nullopt);
  ASSERT_EQ(one.segments.size(), 1u);
  EXPECT_EQ(one.segments[0].driftPpb, std::nullopt);
  EXPECT_FALSE(one.segments[0].pathChanged);
  EXPECT_EQ(one.segments[0].offsetBoundStart, 3);
  EXPECT_EQ(one.segments[0].offsetBoundEnd, 3);
  EXPECT_TRUE(one.steps.empty());
  EXPECT_TRUE(ModelClocks(once = {}, FrameOver(0, 0, 1), std::nullopt).segments.empty());
}

// The run's line, made from the hulls of its blocks of windows, is the one
// fitted to all its points: blocks of few points, equal times and collinear
// points among them, windows with none.
TEST(ClockModel, TheRunsLineFromItsBlocksIsTheOneFittedToAllItsPoints) {
  std::mt19937_64 random(3);
  for (int trial = 0; trial < 300; ++trial) {
    ClockPoints points(20 + random() % 400);
    for (ClockPoint& p : points) p = {static_cast<int64_t>(random() % 2000), 1000 + static_cast<int64_t>(random() % 9)};
    std::sort(points.begin(), points.end(), [](const ClockPoint& a, const ClockPoint& b) {
      return a.time != b.time ? a.time < b.time : a.gap < b.gap;
    });
    const ClockLine line = FitClockLine(points.data(), points.data() + points.size());
    const int64_t first = points.front().time, last = points.back().time;
    const ClockModel model = ModelClocks(points, FrameOver(first, last, 10), std::nullopt);
    SCOPED_TRACE(trial);
    ASSERT_EQ(model.segments.size(), 1u);  // gaps 9 ns apart hold no step
    EXPECT_EQ(model.segments[0].offsetBoundStart, line.At(first));
    EXPECT_EQ(model.segments[0].offsetBoundEnd, line.At(last));
  }
}

TEST(ClockModel, ExtremeTimesAndGapsNeitherOverflowNorWrap) {
  ClockPoints points = {{INT64_MIN, INT64_MAX}, {INT64_MAX, INT64_MIN}, {0, 0}};
  const ClockModel model = ModelClocks(points, FrameOver(INT64_MIN, INT64_MAX, INT64_MAX), std::nullopt);
  ASSERT_EQ(model.segments.size(), 1u);
  EXPECT_TRUE(model.segments[0].pathChanged);
  EXPECT_EQ(model.segments[0].offsetBoundStart, INT64_MAX);
  EXPECT_EQ(model.segments[0].offsetBoundEnd, INT64_MIN);
}

// A run of `windows` windows of 10 ms, 40 gaps each: B's clock offset drifts
// by `ppb` and each message spends 50 µs plus an exponential time of mean
// 100 µs in flight.
ClockPoints DriftingGaps(std::mt19937_64& random, int64_t ppb, int windows) {
  std::exponential_distribution<double> flight(1.0 / 100'000);
  ClockPoints points;
  for (int64_t t = 0; t < int64_t{windows} * 10'000'000; t += 250'000) {
    points.push_back({t, 700'000 + t / 1000 * ppb / 1'000'000 + 50'000 + static_cast<int64_t>(flight(random))});
  }
  return points;
}

// The drift's interval holds the true drift about as often as its confidence
// says; five gaps give none, and so no path change whatever their slope.
TEST(ClockModel, TheDriftsIntervalHoldsTheDriftAtItsConfidence) {
  std::mt19937_64 random(12);
  int held = 0, bounded = 0;
  for (int run = 0; run < 200; ++run) {
    ClockPoints points = DriftingGaps(random, 20'000, 120);
    const ClockModel model = ModelClocks(points, FrameOver(0, points.back().time, 10'000'000), 0.05);
    ASSERT_EQ(model.segments.size(), 1u);
    const ClockSegment& segment = model.segments[0];
    if (!segment.driftIntervalPpb) continue;
    ++bounded;
    held += segment.driftIntervalPpb->first <= 20'000 && 20'000 <= segment.driftIntervalPpb->second;
  }
  EXPECT_EQ(bounded, 200);
  EXPECT_GE(held, 190) << held << " of 200";

  ClockPoints few = {
      {0, 888'000}, {30'000'000, 860'000}, {60'000'000, 800'000}, {100'000'000, 732'000}, {125'000'000, 760'000}};
  const ClockModel steep = ModelClocks(few, FrameOver(0, 125'000'000, 2'000'000), 0.05);
  ASSERT_EQ(steep.segments.size(), 1u);
  EXPECT_TRUE(steep.segments[0].fewWindows);
  EXPECT_FALSE(steep.segments[0].pathChanged);
  EXPECT_EQ(steep.segments[0].driftPpb, std::nullopt);
  EXPECT_EQ(steep.segments[0].leastGap, 732'000);
  EXPECT_EQ(steep.segments[0].leastGapTime, 100'000'000);
  // The same slope over many windows lies wholly beyond any clock's drift.
  ClockPoints moving = DriftingGaps(random, 2'000'000, 120);
  const ClockModel moved = ModelClocks(moving, FrameOver(0, moving.back().time, 10'000'000), 0.05);
  EXPECT_TRUE(moved.segments.back().pathChanged);
}

}  // namespace
}  // namespace latencylog
