#include "latencylog/stats/model/change_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace latencylog {
namespace {

std::vector<RunValue> Points(const std::vector<double>& values) {
  std::vector<RunValue> runs;
  for (const double v : values) runs.push_back({v, false, std::nullopt, std::nullopt});
  return runs;
}

// P(U ≤ u) by every way of placing the first n1 among n1 + n2 distinct values.
double CountedTail(std::size_t n1, std::size_t n2, std::size_t u) {
  const std::size_t n = n1 + n2;
  std::size_t within = 0, all = 0;
  for (unsigned mask = 0; mask < (1u << n); ++mask) {
    if (static_cast<std::size_t>(__builtin_popcount(mask)) != n1) continue;
    std::size_t pairs = 0, seconds = 0;  // values ranked from the least up
    for (std::size_t i = 0; i < n; ++i) {
      if (mask & (1u << i)) {
        pairs += seconds;
      } else {
        ++seconds;
      }
    }
    ++all;
    within += pairs <= u ? 1 : 0;
  }
  return static_cast<double>(within) / static_cast<double>(all);
}

TEST(ChangePoints, ExactTailsAgreeWithCountingEveryOrder) {
  for (std::size_t n1 = 1; n1 <= 7; ++n1) {
    for (std::size_t n2 = 1; n2 <= 7; ++n2) {
      for (std::size_t u = 0; u <= n1 * n2; ++u) {
        EXPECT_NEAR(RankSumTail(n1, n2, static_cast<double>(u)), CountedTail(n1, n2, u), 1e-12) << n1 << " " << n2;
      }
    }
  }
  EXPECT_EQ(RankSumTail(3, 4, -1), 0);
}

TEST(ChangePoints, StepsAreFoundWhereTheyStartAndNowhereElse) {
  struct Case {
    std::vector<double> values;
    std::vector<std::size_t> starts;
  };
  const std::vector<double> flat(12, 5);
  for (const Case& c : {
           Case{{10, 11, 9, 10, 12, 10, 11, 9, 20, 21, 19, 22, 20, 21, 19, 20}, {8}},
           // Two runs are too few to be a level of their own.
           Case{{10, 11, 20, 21, 19, 22, 20, 21, 19, 20, 22, 21, 20, 19, 21, 20}, {}},
           // Eight runs, a step too large for any scatter: told by its size where ranks cannot.
           Case{{10, 10.1, 9.9, 10, 30, 30.2, 29.9, 30}, {4}},
           Case{{1, 2, 1, 2, 1, 2, 1, 2, 1, 9, 8, 9, 8, 9, 8, 9, 8, 9, 30, 31, 30, 31, 30, 31, 30, 31, 30}, {9, 18}},
           Case{flat, {}},
           // One wild run is no level.
           Case{{10, 11, 9, 10, 12, 10, 90, 11, 9, 10, 12, 10, 11, 9, 10, 12}, {}},
       }) {
    EXPECT_EQ(FindChangePoints(Points(c.values), 0.05, 4), c.starts) << c.values.size();
  }
}

TEST(ChangePoints, AStepTheRunsOwnIntervalsCannotTellApartIsNone) {
  std::vector<RunValue> runs = Points({10, 11, 9, 10, 12, 10, 11, 9, 20, 21, 19, 22, 20, 21, 19, 20});
  for (RunValue& run : runs) {
    run.hasInterval = true;
    run.lower = run.value * 0.5;
    run.upper = run.value * 2.5;
  }
  EXPECT_TRUE(FindChangePoints(runs, 0.05, 4).empty());
  for (RunValue& run : runs) run.upper.reset();  // unbounded above: a rise is never told apart
  EXPECT_TRUE(FindChangePoints(runs, 0.05, 4).empty());
  for (RunValue& run : runs) run.upper = run.value * 1.2, run.lower = run.value * 0.8;
  EXPECT_EQ(FindChangePoints(runs, 0.05, 4), std::vector<std::size_t>{8});
}

// Series of independent runs, normal, lognormal or Pareto (whose logarithms
// are skewed) and with one run in ten ten times slower: one is cut at alpha
// 0.05 in at most 5% of them, at 30 runs (exact tails) and 60 (the normal's).
TEST(ChangePoints, AStepFreeSeriesIsCutAtMostAtAlpha) {
  std::mt19937_64 random(11);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const auto draw = [&](int kind) {
    switch (kind) {
      case 0: return 100 + normal(random);
      case 1: return std::exp(2 * normal(random));
      case 2: return 1 / std::pow(1 - uniform(random), 1 / 1.5);
      default: return (uniform(random) < 0.1 ? 10 : 1) * std::exp(0.05 * normal(random));
    }
  };
  for (const std::size_t n : {std::size_t{30}, std::size_t{60}}) {
    for (int kind = 0; kind < 4; ++kind) {
      std::size_t cut = 0;
      constexpr int kSeries = 1000;
      for (int i = 0; i < kSeries; ++i) {
        std::vector<double> values;
        for (std::size_t r = 0; r < n; ++r) values.push_back(draw(kind));
        cut += FindChangePoints(Points(values), 0.05, 4).empty() ? 0u : 1u;
      }
      // Of 1,000: 15, 18, 37 and 32 at 30 runs; 13, 9, 27 and 22 at 60.
      EXPECT_LE(cut, kSeries / 20) << n << " " << kind;
    }
  }
}

// Series of 30 runs, each draw `persistence` the last's, its spread 3% of the
// level, with a step of `step` from run 15: the median of 1,000 series'
// Persistence, and how many are cut at alpha 0.05, the tests widened by each
// series' own. Measured: medians -0.07, 0.50 and -0.04; cut 12, 123 (494
// unwidened) and 1,000.
TEST(ChangePoints, PersistenceIsTheScattersNotTheSteps) {
  struct Case {
    double persistence, step, least, most;
    std::size_t fewestCut, mostCut;
  };
  for (const Case& c :
       {Case{0, 1, -0.1, 0.1, 0, 50}, Case{0.7, 1, 0.4, 0.8, 0, 150}, Case{0, 1.10, -0.1, 0.1, 990, 1000}}) {
    std::mt19937_64 random(5);
    std::normal_distribution<double> normal;
    std::vector<double> estimates;
    std::size_t cut = 0;
    for (int i = 0; i < 1000; ++i) {
      std::vector<double> values;
      double draw = normal(random);
      for (std::size_t r = 0; r < 30; ++r) {
        if (r > 0) draw = c.persistence * draw + std::sqrt(1 - c.persistence * c.persistence) * normal(random);
        values.push_back(100 * std::exp(0.03 * draw) * (r >= 15 ? c.step : 1));
      }
      const double rho = Persistence(Points(values), 4);
      estimates.push_back(rho);
      cut += FindChangePoints(Points(values), 0.05, 4, {}, WideningOf(rho)).empty() ? 0u : 1u;
    }
    std::nth_element(estimates.begin(), estimates.begin() + 500, estimates.end());
    EXPECT_GE(estimates[500], c.least);
    EXPECT_LE(estimates[500], c.most);
    EXPECT_GE(cut, c.fewestCut);
    EXPECT_LE(cut, c.mostCut);
  }
  EXPECT_EQ(WideningOf(-0.3), 1);
  EXPECT_DOUBLE_EQ(WideningOf(0.6), 2);
  EXPECT_DOUBLE_EQ(WideningOf(1), std::sqrt(19.0));
}

// The shift's interval holds the true shift at least as often as asked.
TEST(ChangePoints, LevelShiftsIntervalHoldsTheShift) {
  std::mt19937_64 random(12);
  std::normal_distribution<double> normal;
  int held = 0;
  constexpr int kTrials = 1000;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::vector<double> before, after;
    for (int i = 0; i < 12; ++i) before.push_back(normal(random));
    for (int i = 0; i < 9; ++i) after.push_back(normal(random) + 1.5);
    const ShiftInterval shift = LevelShift(Points(before), Points(after), 0.05);
    held += shift.least && shift.most && *shift.least <= 1.5 && 1.5 <= *shift.most ? 1 : 0;
  }
  // 955 of 1,000.
  EXPECT_GE(held, kTrials * 95 / 100);
  // Of 4 and 4 runs the bound is the extreme differences; of 3 and 3 there is none.
  const ShiftInterval four = LevelShift(Points({1, 2, 3, 4}), Points({10, 11, 12, 13}), 0.05);
  EXPECT_EQ(four.least, 6);
  EXPECT_EQ(four.most, 12);
  EXPECT_FALSE(LevelShift(Points({1, 2, 3}), Points({10, 11, 12}), 0.05).least);
}

// The interval's ends are order statistics of all the differences, found
// without making them: the same as sorting every one, ties and all.
TEST(ChangePoints, LevelShiftsEndsAreTheOrderStatisticsOfAllDifferences) {
  std::mt19937_64 random(5);
  const struct {
    std::size_t m, n;
    uint64_t levels;  // of values, the fewer the more ties
  } cases[] = {{4, 4, 3}, {12, 9, 1000}, {40, 3, 2}, {200, 150, 7}, {31, 97, 100000}};
  for (const auto& [m, n, levels] : cases) {
    std::vector<double> before, after;
    for (std::size_t i = 0; i < m; ++i) before.push_back(static_cast<double>(random() % levels) * 0.5);
    for (std::size_t i = 0; i < n; ++i) after.push_back(static_cast<double>(random() % levels) * 0.5 + 0.25);
    std::vector<double> differences;
    for (const double x : before) {
      for (const double y : after) differences.push_back(y - x);
    }
    std::sort(differences.begin(), differences.end());
    uint64_t k = 0;  // as LevelShift chooses it
    while (k < differences.size() && RankSumTail(before.size(), after.size(), static_cast<double>(k)) <= 0.025) ++k;
    const ShiftInterval shift = LevelShift(Points(before), Points(after), 0.05);
    ASSERT_EQ(shift.least.has_value(), k > 0) << m << "x" << n;
    if (k == 0) continue;
    EXPECT_EQ(*shift.least, differences[k - 1]) << m << "x" << n;
    EXPECT_EQ(*shift.most, differences[differences.size() - k]) << m << "x" << n;
  }
}

}  // namespace
}  // namespace latencylog
