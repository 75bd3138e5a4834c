#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace latencylog {

// A percentile as written, kept exact: numerator / 10^decimals percent.
struct Percentile {
  std::string text;  // the number in its shortest form, e.g. "99.9"
  uint64_t numerator = 0;
  int decimals = 0;
};

// "99.9" and the like: 0 < p <= 100, plain decimal digits only.
std::optional<Percentile> ParsePercentile(std::string_view text);

// The 1-based nearest rank of `p` among `n` sorted values: ceil(p/100 * n), at least 1.
std::size_t NearestRank(const Percentile& p, std::size_t n);

// Whether p is 100: the maximum, a fact of the values rather than an estimate.
bool IsHundredPercent(const Percentile& p);

// p / 100 as a double: 0.999 for p99.9.
double PercentFraction(const Percentile& p);

// Whether percentile a is below b.
bool PercentileBelow(const Percentile& a, const Percentile& b);

// The index of the lowest of `percentiles`, which holds at least one.
std::size_t LowestPercentile(const std::vector<Percentile>& percentiles);

// The fewest values of which the p-th percentile by nearest rank can be a
// value other than their maximum: ceil(100 / (100 - p)), and 1 for p = 100.
// With fewer, a window's percentile says nothing its maximum does not.
uint64_t ValuesToJudge(const Percentile& p);

}  // namespace latencylog
