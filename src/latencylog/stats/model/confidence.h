#pragma once

// How sure a percentile is: of n values drawn from any distribution, the
// number below the true p-th percentile is Binomial(n, p/100), so two order
// statistics bound it with a probability that the binomial gives exactly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace latencylog {

// A confidence level in percent, above 50 and below 100, as written ("95", "99.5").
struct Confidence {
  std::string text;
  double level = 95;
  double Alpha() const { return 1 - level / 100; }
};

// "95" and the like; nullopt when malformed or out of range.
std::optional<Confidence> ParseConfidence(std::string_view text);

// The binomial probability of exactly k of n at probability p, accurate to a
// few units in the last place for n up to 10^9 and beyond (Loader's saddle-point form).
double BinomialProbability(uint64_t k, uint64_t n, double p);

// P(X ≥ k) for X of Binomial(n, p), summed from accurate terms.
double BinomialUpperTail(uint64_t k, uint64_t n, double p);

// The 1-based ranks of the order statistics x(l) ≤ x(u) that hold the
// percentile of fraction p (0 < p < 1) of n values with probability at least
// 1 - alpha: l the largest k ≥ 1 with F(k - 1) ≤ alpha/2, u the smallest
// k ≤ n with F(k - 1) ≥ 1 - alpha/2, F the distribution function of
// Binomial(n, p); none where no such rank exists (that side is unbounded).
struct RankInterval {
  std::optional<uint64_t> lower, upper;
};
RankInterval PercentileRanks(uint64_t n, double p, double alpha);

}  // namespace latencylog
