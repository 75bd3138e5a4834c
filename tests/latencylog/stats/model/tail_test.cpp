#include "latencylog/stats/model/tail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "latencylog/stats/model/confidence.h"

namespace latencylog {
namespace {

TEST(TailClasses, ArePowersOfTwoWithOneBelowZero) {
  const struct {
    int64_t value;
    std::size_t powerClass;
    int64_t low;
  } cases[] = {{INT64_MIN, 0, INT64_MIN},
               {-1, 0, INT64_MIN},
               {0, 1, 0},
               {1, 2, 1},
               {2, 3, 2},
               {3, 3, 2},
               {4, 4, 4},
               {1023, 11, 512},
               {1024, 12, 1024},
               {INT64_MAX, 64, int64_t{1} << 62}};
  for (const auto& c : cases) {
    EXPECT_EQ(PowerClassOf(c.value), c.powerClass) << c.value;
    EXPECT_EQ(PowerClassLow(PowerClassOf(c.value)), c.low) << c.value;
  }
}

TEST(BinomialUpperTail, SumsTheTermsExactlyFarIntoTheTail) {
  // Down to 1e-70, which no normal approximation tells from 0.
  for (const auto& [k, n, p] : {std::tuple{3, 10, 0.1}, {9, 200, 0.01}, {50, 60, 0.5}, {0, 5, 0.3}, {60, 194, 0.01}}) {
    double direct = 0;
    for (int i = k; i <= n; ++i)
      direct += std::exp(std::lgamma(n + 1) - std::lgamma(i + 1) - std::lgamma(n - i + 1) + i * std::log(p) +
                         (n - i) * std::log1p(-p));
    EXPECT_NEAR(BinomialUpperTail(static_cast<uint64_t>(k), static_cast<uint64_t>(n), p) / direct, 1, 1e-10)
        << k << " of " << n;
  }
}

PairSums SumsOf(const std::vector<std::pair<int64_t, int64_t>>& pairs) {
  PairSums sums;
  for (const auto& [x, y] : pairs) sums.Add(x, y);
  return sums;
}

TEST(FitLine, IsExactAndItsSlopeIntervalIsStudents) {
  // 2.2 + 0.6 x, residuals summing to 2.4 over Sxx 10: a standard error of
  // sqrt(0.8 / 10), and Student's 97.5% point for 3 degrees of freedom 3.182446.
  const std::optional<SizeLine> line = FitLine(SumsOf({{1, 2}, {2, 4}, {3, 5}, {4, 4}, {5, 5}}), 0.05);
  ASSERT_TRUE(line);
  EXPECT_NEAR(line->slope, 0.6, 1e-15);
  EXPECT_NEAR(line->intercept, 2.2, 1e-14);
  EXPECT_NEAR(line->upper - line->slope, 3.182446305 * std::sqrt(0.08), 1e-8);
  EXPECT_NEAR(line->slope - line->lower, line->upper - line->slope, 1e-12);

  // Far from the origin, where a running float sum loses the slope: still exact, its interval a point.
  std::vector<std::pair<int64_t, int64_t>> far;
  for (int64_t i = 0; i < 1000; ++i) far.push_back({1'000'000'000'000 + i, 5 * (1'000'000'000'000 + i) + 7});
  const std::optional<SizeLine> exact = FitLine(SumsOf(far), 0.05);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->slope, 5);
  EXPECT_EQ(exact->lower, 5);
  EXPECT_EQ(exact->upper, 5);
  EXPECT_NEAR(exact->intercept, 7, 1e-3);

  // No line of one size, of two points, or of terms whose sums could leave 128 bits.
  EXPECT_FALSE(FitLine(SumsOf({{3, 1}, {3, 2}, {3, 3}}), 0.05));
  EXPECT_FALSE(FitLine(SumsOf({{1, 1}, {2, 2}}), 0.05));
  EXPECT_FALSE(FitLine(SumsOf({{INT64_MAX, 1}, {0, 2}, {1, 3}, {2, 4}}), 0.05));
  // Sums that do leave 128 bits wrap, as the sanitizer build holds, and are not trusted.
  EXPECT_FALSE(FitLine(SumsOf({{INT64_MIN, 1}, {INT64_MIN, 2}, {INT64_MIN, 3}, {0, 4}}), 0.05));
}

TEST(Correlation, OfRanksIsOneThroughMinusOne) {
  EXPECT_NEAR(*Correlation(SumsOf({{1, 10}, {2, 20}, {3, 30}})), 1, 1e-15);
  EXPECT_NEAR(*Correlation(SumsOf({{1, 30}, {2, 20}, {3, 10}})), -1, 1e-15);
  EXPECT_FALSE(Correlation(SumsOf({{1, 5}, {2, 5}, {3, 5}})));
}

TEST(ProfileSizes, GivesEachClassItsMedianAndTheSizesTheirRange) {
  std::vector<MessageTraits> traits;
  for (const int32_t size : {-7, -1, 0, 0, 5, 6, 7, 4, 100}) traits.push_back({size, MessageTraits::kSized});
  traits.push_back({123456, 0});  // without a size
  // Sizes 32 bits do not hold are the group's own list's.
  traits.push_back({MessageTraits::kWide, MessageTraits::kSized});
  traits.push_back({MessageTraits::kWide, MessageTraits::kSized});
  const std::vector<WideSize> wide = {{10, int64_t{1} << 40}, {11, INT64_MIN}};
  LatencyValues buffer;
  const SizeProfile profile = ProfileSizes({traits, wide}, buffer);
  EXPECT_EQ(profile.median[PowerClassOf(int64_t{1} << 40)], int64_t{1} << 40);
  EXPECT_EQ(profile.median[PowerClassOf(-1)], -7);  // of INT64_MIN, -7 and -1
  EXPECT_EQ(profile.median[PowerClassOf(0)], 0);
  EXPECT_EQ(profile.median[PowerClassOf(4)], 5);  // of 4, 5, 6, 7 by nearest rank
  EXPECT_EQ(profile.median[PowerClassOf(100)], 100);
  EXPECT_EQ(profile.p1, 0);
  EXPECT_EQ(profile.p99, int64_t{1} << 40);
}

// What ExplainTail must give, worked out the plain way: each figure from the
// values sorted whole, each class and rank by counting.
struct Expected {
  int64_t threshold = 0;
  uint64_t t = 0;
  std::map<std::pair<int, std::size_t>, std::pair<uint64_t, uint64_t>> counts;  // (attribute, value) -> (n, t)
  double spearman = 0;
};

double MidRank(const std::vector<int64_t>& sorted, int64_t value) {
  const auto [from, to] = std::equal_range(sorted.begin(), sorted.end(), value);
  return (static_cast<double>(from - sorted.begin()) + static_cast<double>(to - sorted.begin()) + 1) / 2;
}

struct Synthetic {
  Timeline timeline;
  std::vector<MessageTraits> traits;
  std::vector<WideSize> wide;
  std::vector<uint32_t> loads;
  LatencyValues values;  // of the stage, in the timeline's order
  std::vector<uint32_t> kindTypes = {0, 1, 0, 1}, kindRoutes = {0, 0, 1, 1};
  std::vector<uint32_t> windows;
};

// 5,000 messages of four kinds, those of type 1 three times as long, each
// value a little longer with the load, loads with many ties, one message in
// fifty without the stage.
Synthetic MakeSynthetic(int64_t spread) {
  Synthetic run;
  std::mt19937_64 random(7);
  std::exponential_distribution<double> scatter(1);
  for (uint32_t i = 0; i < 5000; ++i) {
    const uint32_t kind = static_cast<uint32_t>(random() % 4);
    const bool has = i % 50 != 0;
    run.timeline.Add(int64_t{i} * 1000, static_cast<uint8_t>(Timeline::kTimed | (has ? 1 : 0)));
    MessageTraits traits{static_cast<int32_t>(random() % 5000) - 10, kind | (i % 7 ? MessageTraits::kSized : 0)};
    if (i % 97 == 1) {
      run.wide.push_back({i, (int64_t{1} << 35) + i});
      traits.size = MessageTraits::kWide;
    }
    run.traits.push_back(traits);
    run.loads.push_back(i % 11 == 0 ? kNoLoad : i % 40);
    run.windows.push_back(i / 500);
    if (!has) continue;
    const double value = 1000 * (1 + scatter(random)) * (run.kindTypes[kind] == 1 ? 3 : 1) + 3.0 * (i % 40);
    run.values.push_back(static_cast<int64_t>(value) * spread);
  }
  return run;
}

Expected Reference(const Synthetic& run, const Percentile& p) {
  Expected expected;
  std::vector<int64_t> sorted(run.values.begin(), run.values.end());
  std::sort(sorted.begin(), sorted.end());
  expected.threshold = sorted[NearestRank(p, sorted.size()) - 1];
  std::vector<int64_t> loads, loaded;
  std::vector<std::size_t> messages;
  for (std::size_t i = 0, at = 0; i < run.timeline.size(); ++i) {
    if (!(run.timeline.FlagsOf(i) & 1)) continue;
    const int64_t value = run.values[at++];
    const MessageTraits& traits = run.traits[i];
    std::vector<std::pair<int, std::size_t>> of = {
        {0, run.kindTypes[traits.Kind()]}, {1, run.kindRoutes[traits.Kind()]}, {3, run.windows[i]}};
    if (traits.Sized()) of.push_back({2, PowerClassOf(GroupTraits{run.traits, run.wide}.SizeOf(i))});
    if (run.loads[i] != kNoLoad) {
      of.push_back({4, PowerClassOf(run.loads[i])});
      loads.push_back(run.loads[i]);
      loaded.push_back(value);
    }
    expected.t += value > expected.threshold;
    for (const auto& key : of) {
      ++expected.counts[key].first;
      expected.counts[key].second += value > expected.threshold;
    }
  }
  std::vector<int64_t> sortedLoads = loads, sortedLoaded = loaded;
  std::sort(sortedLoads.begin(), sortedLoads.end());
  std::sort(sortedLoaded.begin(), sortedLoaded.end());
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const double x = MidRank(sortedLoads, loads[i]), y = MidRank(sortedLoaded, loaded[i]);
    sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
  }
  const double n = static_cast<double>(loads.size());
  expected.spearman = (n * sxy - sx * sy) / std::sqrt((n * sxx - sx * sx) * (n * syy - sy * sy));
  return expected;
}

TEST(ExplainTail, AgreesWithTheFiguresWorkedOutThePlainWay) {
  // A spread that packs each value with its keys into one number, and one too wide to.
  for (const int64_t spread : {int64_t{1}, int64_t{1} << 44}) {
    SCOPED_TRACE("spread " + std::to_string(spread));
    Synthetic run = MakeSynthetic(spread);
    const Percentile p = *ParsePercentile("95");
    const Expected expected = Reference(run, p);
    const TailMessages messages{
        &run.timeline, {run.traits, run.wide}, run.kindTypes, run.kindRoutes, 2, 2, run.windows, 10, run.loads, 39};
    LatencyValues values = run.values, scratch;
    TailScratch tailScratch;
    const KeyPacking packing = PackingOf(values, messages.mostLoad, std::nullopt);
    EXPECT_EQ(packing.Packs(), spread == 1);
    const StageTail tail = ExplainTail(messages, 0, values, packing, p, 0.05, scratch, tailScratch);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(tail.threshold, expected.threshold);
    EXPECT_EQ(tail.t, expected.t);
    EXPECT_EQ(tail.tested, expected.counts.size());
    ASSERT_FALSE(tail.explanations.empty());
    // Type 1 holds the tail; route 1, half of whose messages are of it, holds less of it.
    EXPECT_EQ(tail.explanations[0].attribute, TailAttribute::kMessageType);
    EXPECT_EQ(tail.explanations[0].value, 1u);
    for (const TailExplanation& explanation : tail.explanations) {
      const auto& [n, t] = expected.counts.at({static_cast<int>(explanation.attribute), explanation.value});
      EXPECT_EQ(explanation.n, n);
      EXPECT_EQ(explanation.t, t);
      const double share = static_cast<double>(tail.t) / static_cast<double>(tail.n);
      EXPECT_DOUBLE_EQ(explanation.probability, BinomialUpperTail(t, n, share));
      EXPECT_LE(explanation.probability, 0.05 / static_cast<double>(tail.tested));
    }
    ASSERT_TRUE(tail.spearman);
    EXPECT_NEAR(*tail.spearman, expected.spearman, 1e-9);
    for (const TailClass& c : tail.loads) {
      std::vector<int64_t> in;
      for (std::size_t i = 0, at = 0; i < run.timeline.size(); ++i) {
        if (!(run.timeline.FlagsOf(i) & 1)) continue;
        const int64_t value = run.values[at++];
        if (run.loads[i] != kNoLoad && PowerClassOf(run.loads[i]) == c.powerClass) in.push_back(value);
      }
      std::sort(in.begin(), in.end());
      ASSERT_EQ(c.count, in.size());
      EXPECT_EQ(c.p50, in[NearestRank(*ParsePercentile("50"), in.size()) - 1]);
      EXPECT_EQ(c.p99, in[NearestRank(*ParsePercentile("99"), in.size()) - 1]);
    }
  }
}

TEST(KeepFamilyWise, JudgesEveryStageOverAllTheirValuesTested) {
  std::array<std::optional<StageTail>, 3> stages;
  stages[0] = StageTail{};
  stages[0]->tested = 60;
  stages[0]->explanations = {{TailAttribute::kWindow, 1, 10, 5, 1, 5, 0.0004},
                             {TailAttribute::kWindow, 2, 10, 5, 1, 5, 0.0006}};
  stages[2] = StageTail{};
  stages[2]->tested = 40;
  EXPECT_EQ(KeepFamilyWise(stages, 0.05), 100u);
  // 0.05 / 100: the first holds, the second, which held over the stage's 60 alone, does not.
  ASSERT_EQ(stages[0]->explanations.size(), 1u);
  EXPECT_EQ(stages[0]->explanations[0].value, 1u);
}

}  // namespace
}  // namespace latencylog
