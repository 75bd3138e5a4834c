/*
 * Checks PercentileRanks against ranks worked out by plain summation, and then against the
 * coverage its interval claims. For up to 2,000 values the whole binomial distribution function is
 * summed and the ranks must match exactly. For a thousand million that is too slow, so the test
 * only checks that the returned ranks meet their bounds and that their neighbours do not. The last
 * test draws samples from three distributions and counts how often the interval holds the known
 * percentile. The generators have constant seeds, so a failure repeats with the same standard
 * library.
 */
#include "latencylog/stats/model/confidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace latencylog {
namespace {

// The binomial probability by log-gamma in long double: plain, slow, independent.
long double PlainProbability(uint64_t k, uint64_t n, long double p) {
  // The counts become long double before any arithmetic, so total - x needs k <= n but cannot
  // wrap. p must lie strictly between 0 and 1: at either end an infinite logarithm can meet a
  // factor of 0 and give NaN.
  const long double x = k, total = n;
  return std::exp(std::lgammal(total + 1) - std::lgammal(x + 1) - std::lgammal(total - x + 1) + x * std::log(p) +
                  (total - x) * std::log1p(-p));
}

// The ranks as defined, by the whole distribution function summed term by term.
RankInterval PlainRanks(uint64_t n, double p, double alpha) {
  std::vector<long double> below(n + 1);  // below[k] = F(k - 1)
  for (uint64_t k = 1; k <= n; ++k) below[k] = below[k - 1] + PlainProbability(k - 1, n, p);
  RankInterval ranks;
  for (uint64_t k = 1; k <= n; ++k) {
    // below never falls as k grows, so the last rank to pass is the largest, and the downward loop
    // likewise ends on the smallest upper rank. A side where no rank passes stays empty.
    if (below[k] <= alpha / 2) ranks.lower = k;
  }
  for (uint64_t k = n; k >= 1; --k) {
    if (below[k] >= 1 - alpha / 2) ranks.upper = k;
  }
  return ranks;
}

TEST(Confidence, RanksAgreeWithABruteForceSumUpToTwoThousandValues) {
  std::mt19937_64 random(5);
  const double ps[] = {0.001, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99, 0.999};
  const double alphas[] = {0.2, 0.1, 0.05, 0.01, 0.001};
  for (int trial = 0; trial < 300; ++trial) {
    const uint64_t n = 1 + random() % 2000;
    const double p = trial % 4 == 0 ? std::uniform_real_distribution<double>(0.0005, 0.9995)(random) : ps[random() % 9];
    const double alpha = alphas[random() % 5];
    const RankInterval plain = PlainRanks(n, p, alpha), ranks = PercentileRanks(n, p, alpha);
    EXPECT_EQ(ranks.lower, plain.lower) << n << " " << p << " " << alpha;
    EXPECT_EQ(ranks.upper, plain.upper) << n << " " << p << " " << alpha;
  }
}

TEST(Confidence, RanksAtTheEdgesOfTheirRange) {
  struct Case {
    uint64_t n;
    double p, alpha;
    std::optional<uint64_t> lower, upper;
  };
  // With p = 0.5 and n = 6, F(0) = 1/64 is within 2.5% but F(1) = 7/64 is not, so the lower rank
  // is 1, and by symmetry the upper is 6. With n = 10, F(1) = 11/1024 still passes, which gives 2
  // and 9.
  for (const Case& c : {Case{1, 0.5, 0.05, std::nullopt, std::nullopt},  // too few for any bound
                        Case{5, 0.5, 0.05, std::nullopt, std::nullopt},  // 1/32 on each side is more than 2.5%
                        Case{6, 0.5, 0.05, 1, 6}, Case{10, 0.5, 0.05, 2, 9},
                        Case{1000, 0.001, 0.05, std::nullopt, 4},  // p near 0: no lower bound
                        Case{1000, 0.999, 0.05, 997, std::nullopt}}) {
    const RankInterval ranks = PercentileRanks(c.n, c.p, c.alpha);
    EXPECT_EQ(ranks.lower, c.lower) << c.n << " " << c.p;
    EXPECT_EQ(ranks.upper, c.upper) << c.n << " " << c.p;
  }
}

// F(k - 1) by long double summation over the terms that matter, around the mean.
long double PlainBelow(uint64_t k, uint64_t n, double p) {
  const double sd = std::sqrt(static_cast<double>(n) * p * (1 - p));
  // At n = 10^9 and p = 0.5 the sum starts some 632,000 terms below the mean instead of 500
  // million. The extra 40 widens the margin where sd is small, and the 0 keeps a negative start
  // out of the unsigned conversion.
  const auto from = static_cast<uint64_t>(std::max(0.0, static_cast<double>(n) * p - 40 * sd - 40));
  long double sum = 0;
  // Written as i + 1 <= k because k - 1 would wrap at k = 0.
  for (uint64_t i = from; i + 1 <= k; ++i) sum += PlainProbability(i, n, p);
  return sum;
}

TEST(Confidence, RanksOfAThousandMillionValuesMeetTheirDefinition) {
  for (const auto& [n, p, alpha] : {std::tuple{uint64_t{1'000'000'000}, 0.5, 0.05},
                                    {uint64_t{1'000'000'000}, 0.999, 0.01},
                                    {uint64_t{1'000'000'000}, 1e-6, 0.05},
                                    {uint64_t{123'456'789}, 0.99, 0.1}}) {
    const RankInterval ranks = PercentileRanks(n, p, alpha);
    ASSERT_TRUE(ranks.lower && ranks.upper) << n << " " << p;
    // Since F never falls, one rank that passes beside a neighbour that fails proves the lower
    // rank the largest and the upper the smallest, without a scan of the others.
    EXPECT_LE(PlainBelow(*ranks.lower, n, p), alpha / 2);
    EXPECT_GT(PlainBelow(*ranks.lower + 1, n, p), alpha / 2);
    EXPECT_GE(PlainBelow(*ranks.upper, n, p), 1 - alpha / 2);
    EXPECT_LT(PlainBelow(*ranks.upper - 1, n, p), 1 - alpha / 2);
  }
}

TEST(Confidence, LevelsAreAboveFiftyAndBelowAHundred) {
  EXPECT_EQ(ParseConfidence("95")->level, 95);
  EXPECT_EQ(ParseConfidence("99.9")->text, "99.9");
  EXPECT_NEAR(ParseConfidence("99.9")->Alpha(), 0.001, 1e-12);
  // Both ends of the range are refused themselves, and 9e1 is refused for its form although 90
  // would be in range.
  for (const char* bad : {"", "50", "100", "101", "-95", "95%", "9e1", " 95", "off"})
    EXPECT_FALSE(ParseConfidence(bad)) << bad;
}

// The statistical claim: whatever the distribution, the 95% interval holds
// the true percentile in at least 95% of samples (asserted at 94% for the
// sampling error of 2,000 samples).
TEST(Confidence, NinetyFivePerCentIntervalsHoldTheTruePercentileInNinetyFourPerCentOfSamples) {
  std::mt19937_64 random(11);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform;
  // Each distribution with its quantile function, by bisection of its distribution function.
  const auto quantileOf = [](const std::function<double(double)>& below, double p) {
    // below(lo) < p holds throughout, and 200 halvings shrink the bracket of 80 to the spacing of
    // doubles. The percentile sought must lie between -40 and 40.
    double lo = -40, hi = 40;
    for (int i = 0; i < 200; ++i) {
      const double mid = (lo + hi) / 2;
      (below(mid) < p ? lo : hi) = mid;
    }
    return lo;
  };
  const auto normalBelow = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
  const auto mixtureBelow = [&](double x) {  // 70% of N(0, 1) and 30% of N(6, 0.5)
    return 0.7 * normalBelow(x) + 0.3 * normalBelow((x - 6) / 0.5);
  };
  struct Distribution {
    std::function<double()> draw;
    std::function<double(double)> quantile;
  };
  const Distribution distributions[] = {
      {[&] { return uniform(random); }, [](double p) { return p; }},
      {[&] { return std::exp(normal(random)); }, [&](double p) { return std::exp(quantileOf(normalBelow, p)); }},
      {[&] { return uniform(random) < 0.7 ? normal(random) : 6 + 0.5 * normal(random); },
       [&](double p) { return quantileOf(mixtureBelow, p); }},
  };
  constexpr uint64_t n = 1000;
  constexpr int samples = 2000;
  const double ps[] = {0.5, 0.99, 0.999};
  for (const Distribution& distribution : distributions) {
    std::vector<double> values(n);
    int held[3] = {};
    RankInterval ranks[3];
    double truths[3];
    // The ranks depend on n, p and alpha but not on the values, so one set serves all samples.
    for (int i = 0; i < 3; ++i) ranks[i] = PercentileRanks(n, ps[i], 0.05), truths[i] = distribution.quantile(ps[i]);
    for (int s = 0; s < samples; ++s) {
      for (double& v : values) v = distribution.draw();
      std::sort(values.begin(), values.end());
      for (int i = 0; i < 3; ++i) {
        const std::optional<uint64_t>&lower = ranks[i].lower, &upper = ranks[i].upper;
        const double truth = truths[i];
        // Ranks count from 1, hence the - 1. A missing bound excludes nothing: at p99.9 of 1,000
        // values there is no upper rank, so only the lower one can fail.
        const bool above = !lower || values[*lower - 1] <= truth;
        const bool below = !upper || values[*upper - 1] >= truth;
        held[i] += above && below;
      }
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(held[i], samples * 94 / 100) << "p" << ps[i] * 100 << ": " << held[i] << " of " << samples;
    }
  }
}

}  // namespace
}  // namespace latencylog
