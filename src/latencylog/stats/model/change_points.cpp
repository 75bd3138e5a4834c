#include "latencylog/stats/model/change_points.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "latencylog/stats/model/student_t.h"

namespace latencylog {

namespace {

// The distribution functions of U for every n1 + n2 up to kExactRuns, made
// once: if the greatest of all values is among the first n1 it exceeds all n2
// others, so P[n1][n2](u) = n1/n P[n1-1][n2](u - n2) + n2/n P[n1][n2-1](u).
class ExactTails {
 public:
  ExactTails() {
    for (std::size_t n1 = 0; n1 <= kExactRuns; ++n1) {
      for (std::size_t n2 = 0; n1 + n2 <= kExactRuns; ++n2) {
        std::vector<double>& p = Of(n1, n2);
        p.assign(n1 * n2 + 1, 0);
        if (n1 == 0 || n2 == 0) {
          p[0] = 1;
          continue;
        }
        const double n = static_cast<double>(n1 + n2);
        const std::vector<double>& first = Of(n1 - 1, n2);
        const std::vector<double>& second = Of(n1, n2 - 1);
        for (std::size_t u = 0; u < first.size(); ++u) p[u + n2] += static_cast<double>(n1) / n * first[u];
        for (std::size_t u = 0; u < second.size(); ++u) p[u] += static_cast<double>(n2) / n * second[u];
      }
    }
    // Only now: the recurrence needs the probabilities themselves.
    for (std::vector<double>& p : tails_) std::partial_sum(p.begin(), p.end(), p.begin());
  }
  double Tail(std::size_t n1, std::size_t n2, double u) const {
    if (u < 0) return 0;
    const std::vector<double>& tail = tails_[n1 * (kExactRuns + 1) + n2];
    const auto at = static_cast<std::size_t>(std::floor(u));
    return at >= tail.size() ? 1 : std::min(1.0, tail[at]);
  }

 private:
  std::vector<double>& Of(std::size_t n1, std::size_t n2) { return tails_[n1 * (kExactRuns + 1) + n2]; }
  std::vector<std::vector<double>> tails_ = std::vector<std::vector<double>>((kExactRuns + 1) * (kExactRuns + 1));
};

// Two-sided, for a U that may be a half where values tie: the tail taken at
// the next whole count, which only makes it larger.
double TwoSidedP(std::size_t n1, std::size_t n2, double u, double widening) {
  const double total = static_cast<double>(n1 * n2);
  const double nearer = std::min(u, total - u);
  return std::min(1.0, 2 * RankSumTail(n1, n2, std::ceil(nearer), widening));
}

std::vector<double> ValuesOf(std::span<const RunValue> runs) {
  std::vector<double> values;
  values.reserve(runs.size());
  for (const RunValue& run : runs) values.push_back(run.value);
  return values;
}

// Each value's rank among them, 1 upward, the mean of the ranks they span where values tie.
std::vector<double> MidRanks(const std::vector<double>& values) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  std::vector<double> ranks(values.size());
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i;
    while (j < order.size() && values[order[j]] == values[order[i]]) ++j;
    const double rank = static_cast<double>(i + j + 1) / 2;
    for (std::size_t k = i; k < j; ++k) ranks[order[k]] = rank;
    i = j;
  }
  return ranks;
}

double MedianOfValues(std::vector<double> values) {
  const std::size_t n = values.size();
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (n % 2 == 1) return *middle;
  return (*std::max_element(values.begin(), middle) + *middle) / 2;  // the greatest of the lower half
}

// The median of the runs' interval ends on one side, an unbounded end counting
// as infinite; none where no run has an interval.
std::optional<double> MedianEnd(std::span<const RunValue> runs, bool upper) {
  std::vector<double> ends;
  const double unbounded = std::numeric_limits<double>::infinity() * (upper ? 1 : -1);
  for (const RunValue& run : runs) {
    if (run.hasInterval) ends.push_back((upper ? run.upper : run.lower).value_or(unbounded));
  }
  if (ends.empty()) return std::nullopt;
  return MedianOfValues(std::move(ends));
}

// `deviations` scaled median absolute deviations of `sizes`, the deviations'
// sizes: each a normal distribution's standard deviation, 1.4826 times the median.
double ScaledDeviations(double deviations, std::vector<double> sizes) {
  return deviations * 1.4826 * MedianOfValues(std::move(sizes));
}

// Each value held within three scaled median absolute deviations of their median.
void HoldAboutTheMedian(std::span<double> values) {
  const double median = MedianOfValues({values.begin(), values.end()});
  std::vector<double> deviations;
  for (const double v : values) deviations.push_back(std::abs(v - median));
  const double reach = ScaledDeviations(3, std::move(deviations));
  for (double& v : values) v = std::clamp(v, median - reach, median + reach);
}

// The runs' values as their logarithms where all are above 0, a run's scatter being a factor; else as they are.
std::vector<double> LogarithmsOf(std::span<const RunValue> runs) {
  const bool positive = std::all_of(runs.begin(), runs.end(), [](const RunValue& run) { return run.value > 0; });
  std::vector<double> values;
  for (const RunValue& run : runs) values.push_back(positive ? std::log(run.value) : run.value);
  return values;
}

// The values a step is located and its size tested on: their logarithms
// held about their median, so that one wild run cannot choose the split.
std::vector<double> Tamed(std::span<const RunValue> runs) {
  std::vector<double> values = LogarithmsOf(runs);
  HoldAboutTheMedian(values);
  return values;
}

// Where a step most likely is: the split with the greatest standardized
// difference of means, the least-squares one (of the values or of their ranks).
std::size_t LikeliestSplit(const std::vector<double>& values, std::size_t minimumRuns) {
  const auto n = static_cast<double>(values.size());
  const double total = std::accumulate(values.begin(), values.end(), 0.0);
  double sum = 0, greatest = -1;
  std::size_t best = minimumRuns;
  for (std::size_t k = 1; k + minimumRuns <= values.size(); ++k) {
    sum += values[k - 1];
    if (k < minimumRuns) continue;
    const auto before = static_cast<double>(k);
    const double score = std::abs(sum - before / n * total) / std::sqrt(before * (n - before) / n);
    if (score > greatest) {
      greatest = score;
      best = k;
    }
  }
  return best;
}

// The mean of values[from, to).
double MeanOf(const std::vector<double>& values, std::size_t from, std::size_t to) {
  return std::accumulate(values.begin() + static_cast<std::ptrdiff_t>(from),
                         values.begin() + static_cast<std::ptrdiff_t>(to), 0.0) /
         static_cast<double>(to - from);
}

// Student's two-sided p for the difference of the means of values[0, k) and values[k, n), variances pooled
// and their spread times `widening`.
double StudentP(const std::vector<double>& values, std::size_t k, double widening) {
  const std::size_t n = values.size();
  const double before = MeanOf(values, 0, k), after = MeanOf(values, k, n);
  double squares = 0;
  for (std::size_t i = 0; i < n; ++i) squares += std::pow(values[i] - (i < k ? before : after), 2);
  const auto df = static_cast<double>(n - 2);
  const double spread =
      widening * std::sqrt(squares / df * (1.0 / static_cast<double>(k) + 1.0 / static_cast<double>(n - k)));
  if (spread == 0) return before == after ? 1 : 0;
  const double t = (after - before) / spread;
  return StudentTwoSidedP(t, df);
}

// Each side of a split held about its own median: a wild run then ranks
// among its side, not past the other.
std::vector<double> HeldBySide(std::vector<double> values, std::size_t k) {
  HoldAboutTheMedian(std::span(values).first(k));
  HoldAboutTheMedian(std::span(values).subspan(k));
  return values;
}

void Split(std::span<const RunValue> runs, std::size_t from, double alpha, std::size_t minimumRuns, double widening,
           const ChangeMatters& matters, std::vector<std::size_t>& starts) {
  const std::size_t n = runs.size();
  if (n < 2 * minimumRuns) return;
  const std::vector<double> ranks = MidRanks(ValuesOf(runs)), tamed = Tamed(runs);
  // Either test may call the step, each at half of alpha: the rank test
  // whatever the scatter's shape, Student's where its size dwarfs the scatter
  // in a history too short for ranks to tell. Where it is, least squares
  // says best where levels differ by much, the ranks where a wild run beside
  // the step would pull least squares off it: the split of the two with the
  // lesser p. Had any split been taken, its p would be held to the same
  // bound: so is this one's. The ranks are taken of each side held about its
  // own median, so that a slow run before a rise cannot outrank the runs after.
  const auto pAt = [&](std::size_t k) {
    const std::vector<double> heldRanks = MidRanks(HeldBySide(tamed, k));
    const double u = std::accumulate(heldRanks.begin(), heldRanks.begin() + static_cast<std::ptrdiff_t>(k), 0.0) -
                     static_cast<double>(k * (k + 1)) / 2;
    return std::min(TwoSidedP(k, n - k, u, widening), StudentP(tamed, k, widening));
  };
  const std::size_t bySquares = LikeliestSplit(tamed, minimumRuns), byRanks = LikeliestSplit(ranks, minimumRuns);
  const double pBySquares = pAt(bySquares), pByRanks = pAt(byRanks);
  const std::size_t best = pByRanks < pBySquares ? byRanks : bySquares;
  const double p = std::min(pBySquares, pByRanks);
  const auto splits = static_cast<double>(n - 2 * minimumRuns + 1);
  if (2 * p * splits > alpha || !TellsApart(runs.first(best), runs.subspan(best))) return;
  if (matters && !matters(runs.first(best), runs.subspan(best))) return;
  Split(runs.first(best), from, alpha, minimumRuns, widening, matters, starts);
  starts.push_back(from + best);
  Split(runs.subspan(best), from + best, alpha, minimumRuns, widening, matters, starts);
}

}  // namespace

double RankSumTail(std::size_t n1, std::size_t n2, double u, double widening) {
  if (n1 + n2 <= kExactRuns && widening <= 1) {
    static const ExactTails exact;
    return exact.Tail(n1, n2, u);
  }
  const double a = static_cast<double>(n1), b = static_cast<double>(n2);
  const double z = (u + 0.5 - a * b / 2) / (widening * std::sqrt(a * b * (a + b + 1) / 12));
  return std::erfc(-z / std::sqrt(2.0)) / 2;
}

double Persistence(std::span<const RunValue> runs, std::size_t minimumRuns) {
  const std::size_t n = runs.size();
  const std::size_t side = std::max({minimumRuns, n / 4, std::size_t{2}});
  if (n < 2 * side) return 0;
  const std::vector<double> tamed = Tamed(runs);
  const std::size_t k = LikeliestSplit(tamed, side);
  const double before = MeanOf(tamed, 0, k), after = MeanOf(tamed, k, n);
  double lagged = 0, squares = 0, last = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double residual = tamed[i] - (i < k ? before : after);
    if (i > 0) lagged += residual * last;
    squares += residual * residual;
    last = residual;
  }
  if (squares == 0) return 0;
  const double rho = lagged / squares;
  return rho + (1 + 3 * rho) / static_cast<double>(n);
}

std::vector<bool> FarFromNeighbours(std::span<const RunValue> runs) {
  const std::size_t n = runs.size();
  std::vector<bool> far(n, false);
  if (n < 2 * kNeighbours + 1) return far;
  const std::vector<double> values = LogarithmsOf(runs);
  std::vector<double> departures;
  std::array<double, 2 * kNeighbours + 1> around;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t from = std::min(i > kNeighbours ? i - kNeighbours : 0, n - around.size());
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(from), around.size(), around.begin());
    std::nth_element(around.begin(), around.begin() + kNeighbours, around.end());
    departures.push_back(values[i] - around[kNeighbours]);
  }
  std::vector<double> sizes;
  for (const double d : departures) sizes.push_back(std::abs(d));
  const double reach = ScaledDeviations(kFarReach, std::move(sizes));
  for (std::size_t i = 0; i < n; ++i) far[i] = std::abs(departures[i]) > reach;
  return far;
}

double WideningOf(double persistence) {
  const double rho = std::clamp(persistence, 0.0, kMostPersistence);
  return std::sqrt((1 + rho) / (1 - rho));
}

std::vector<std::size_t> FindChangePoints(std::span<const RunValue> runs, double alpha, std::size_t minimumRuns,
                                          const ChangeMatters& matters, double widening) {
  std::vector<std::size_t> starts;
  Split(runs, 0, alpha, std::max<std::size_t>(minimumRuns, 1), widening, matters, starts);
  return starts;
}

double LevelOf(std::span<const RunValue> runs) { return MedianOfValues(ValuesOf(runs)); }

bool TellsApart(std::span<const RunValue> before, std::span<const RunValue> after) {
  const double from = LevelOf(before), to = LevelOf(after);
  if (from == to) return false;
  const bool rise = to > from;
  const std::optional<double> beforeEnd = MedianEnd(before, rise), afterEnd = MedianEnd(after, !rise);
  const bool beyondBefore = !beforeEnd || (rise ? to > *beforeEnd : to < *beforeEnd);
  const bool beyondAfter = !afterEnd || (rise ? from < *afterEnd : from > *afterEnd);
  return beyondBefore && beyondAfter;
}

namespace {

std::vector<double> SortedValuesOf(std::span<const RunValue> runs) {
  std::vector<double> values = ValuesOf(runs);
  std::sort(values.begin(), values.end());
  return values;
}

// The k-th smallest (from 1) of the differences y[j] − x[i] of ascending x and
// y, without making them: the candidates narrowed, row by row, around a
// pivot drawn from them, each narrowing a count of the differences below it
// in one pass over both sides. About log(|x| |y|) passes; the draws come from
// a fixed sequence, and the answer is the one difference whatever they are.
double KthDifference(const std::vector<double>& x, const std::vector<double>& y, uint64_t k) {
  const std::size_t rows = x.size(), columns = y.size();
  std::vector<std::size_t> low(rows, 0), high(rows, columns);  // row i's candidates: columns [low, high)
  std::vector<std::size_t> less(rows), atMost(rows);
  uint64_t draw = 0x9E3779B97F4A7C15u;
  while (true) {
    uint64_t candidates = 0;
    for (std::size_t i = 0; i < rows; ++i) candidates += high[i] - low[i];
    draw = draw * 6364136223846793005u + 1442695040888963407u;
    uint64_t pick = (draw >> 11) % candidates;
    std::size_t row = 0;
    while (pick >= high[row] - low[row]) pick -= high[row] - low[row], ++row;
    const double pivot = y[low[row] + pick] - x[row];
    // Along a row the differences rise; down the rows they fall, so each row's counts start where the last's end.
    uint64_t below = 0, notAbove = 0;
    for (std::size_t i = 0, lt = 0, le = 0; i < rows; ++i) {
      while (lt < columns && y[lt] - x[i] < pivot) ++lt;
      while (le < columns && y[le] - x[i] <= pivot) ++le;
      less[i] = lt, atMost[i] = le;
      below += lt, notAbove += le;
    }
    if (k > below && k <= notAbove) return pivot;
    for (std::size_t i = 0; i < rows; ++i) {
      if (k <= below) {
        high[i] = std::min(high[i], less[i]);
      } else {
        low[i] = std::max(low[i], atMost[i]);
      }
    }
  }
}

}  // namespace

ShiftInterval LevelShift(std::span<const RunValue> before, std::span<const RunValue> after, double alpha,
                         double widening) {
  const std::vector<double> x = SortedValuesOf(before), y = SortedValuesOf(after);
  const uint64_t pairs = uint64_t{x.size()} * y.size();
  // The most pairs k with P(U ≤ k - 1) ≤ alpha / 2: the k-th difference from either end bounds the shift.
  uint64_t low = 0, high = pairs;
  while (low < high) {
    const uint64_t k = (low + high + 1) / 2;
    if (RankSumTail(before.size(), after.size(), static_cast<double>(k) - 1, widening) <= alpha / 2) {
      low = k;
    } else {
      high = k - 1;
    }
  }
  if (low == 0) return {};
  return {KthDifference(x, y, low), KthDifference(x, y, pairs - low + 1)};
}

}  // namespace latencylog
