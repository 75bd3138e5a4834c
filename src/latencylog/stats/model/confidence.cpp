#include "latencylog/stats/model/confidence.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace latencylog {

namespace {

constexpr double kLog2Pi = 1.8378770664093454835606594728112;

// log(n!) - log(sqrt(2 pi n) (n/e)^n): exactly where the series is poor, by its series beyond.
double StirlingError(double n) {
  if (n <= 15) {
    const long double x = n;
    int sign;  // lgammal_r, unlike lgammal, sets no global: threads figure intervals at once
    return static_cast<double>(::lgammal_r(x + 1, &sign) - (x + 0.5L) * std::log(x) + x - 0.5L * kLog2Pi);
  }
  constexpr double s0 = 1.0 / 12, s1 = 1.0 / 360, s2 = 1.0 / 1260, s3 = 1.0 / 1680, s4 = 1.0 / 1188;
  const double nn = n * n;
  if (n > 500) return (s0 - s1 / nn) / n;
  if (n > 80) return (s0 - (s1 - s2 / nn) / nn) / n;
  if (n > 35) return (s0 - (s1 - (s2 - s3 / nn) / nn) / nn) / n;
  return (s0 - (s1 - (s2 - (s3 - s4 / nn) / nn) / nn) / nn) / n;
}

// x log(x / m) + m - x, without the cancellation of its terms when x is near m.
double Deviance(double x, double m) {
  if (std::fabs(x - m) < 0.1 * (x + m)) {
    double v = (x - m) / (x + m);
    double sum = (x - m) * v;
    double term = 2 * x * v;
    v *= v;
    for (int j = 1; j < 1000; ++j) {
      term *= v;
      const double next = sum + term / (2 * j + 1);
      if (next == sum) return next;
      sum = next;
    }
    return sum;
  }
  return x * std::log(x / m) + m - x;
}

// A tail of Binomial(n, p) from k outwards, summed term by term from k until
// it passes `bound` or what is left cannot change it. `up` sums k, k + 1, ...;
// else k, k - 1, ...
double TailSum(uint64_t k, uint64_t n, double p, double bound, bool up) {
  const double q = 1 - p;
  double term = BinomialProbability(k, n, p), sum = term;
  for (uint64_t i = k; sum <= bound;) {
    if (up ? i == n : i == 0) return sum;
    const double ratio = up ? static_cast<double>(n - i) / static_cast<double>(i + 1) * (p / q)
                            : static_cast<double>(i) / static_cast<double>(n - i + 1) * (q / p);
    term *= ratio;
    i = up ? i + 1 : i - 1;
    sum += term;
    // Once the terms shrink, the rest is less than a geometric series of them.
    if (ratio < 1 && term / (1 - ratio) <= sum * 1e-17) return sum;
  }
  return sum;
}

bool TailAtMost(uint64_t k, uint64_t n, double p, double bound, bool up) {
  return TailSum(k, n, p, bound, up) <= bound;
}

}  // namespace

std::optional<Confidence> ParseConfidence(std::string_view text) {
  double level = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!(level > 50 && level < 100) || text.find_first_not_of("0123456789.") != std::string_view::npos)
    return std::nullopt;
  return Confidence{std::string(text), level};
}

double BinomialProbability(uint64_t k, uint64_t n, double p) {
  const double q = 1 - p;
  if (k > n) return 0;
  if (p == 0) return k == 0 ? 1 : 0;
  if (q == 0) return k == n ? 1 : 0;
  const double x = static_cast<double>(k), total = static_cast<double>(n);
  if (k == 0) return std::exp(total * std::log1p(-p));
  if (k == n) return std::exp(total * std::log(p));
  const double lc = StirlingError(total) - StirlingError(x) - StirlingError(total - x) - Deviance(x, total * p) -
                    Deviance(total - x, total * q);
  const double lf = kLog2Pi + std::log(x) + std::log1p(-x / total);
  return std::exp(lc - 0.5 * lf);
}

double BinomialUpperTail(uint64_t k, uint64_t n, double p) {
  if (k == 0) return 1;
  return std::min(1.0, TailSum(k, n, p, std::numeric_limits<double>::infinity(), true));
}

RankInterval PercentileRanks(uint64_t n, double p, double alpha) {
  RankInterval ranks;
  if (n == 0) return ranks;
  const double half = alpha / 2;
  // The binomial's median lies between floor(np) and ceil(np): from ceil(np)
  // up every lower tail, and from floor(np) down every upper tail, holds at
  // least a half, more than any bound here, and needs no sum.
  const double mean = static_cast<double>(n) * p;
  const auto lowerAtMost = [&](uint64_t j) {
    return static_cast<double>(j) < std::ceil(mean) && TailAtMost(j, n, p, half, false);
  };
  const auto upperAtMost = [&](uint64_t k) {
    return static_cast<double>(k) > std::floor(mean) && TailAtMost(k, n, p, half, true);
  };
  // l: the largest k in [1, n] with P(X ≤ k - 1) ≤ alpha/2, which holds for every smaller k.
  if (lowerAtMost(0)) {
    uint64_t good = 1, bad = n + 1;
    while (bad - good > 1) {
      const uint64_t mid = good + (bad - good) / 2;
      (lowerAtMost(mid - 1) ? good : bad) = mid;
    }
    ranks.lower = good;
  }
  // u: the smallest k in [1, n] with P(X ≥ k) ≤ alpha/2, which holds for every larger k.
  if (upperAtMost(n)) {
    uint64_t bad = 0, good = n;
    while (good - bad > 1) {
      const uint64_t mid = bad + (good - bad) / 2;
      (upperAtMost(mid) ? good : bad) = mid;
    }
    ranks.upper = good;
  }
  return ranks;
}

}  // namespace latencylog
