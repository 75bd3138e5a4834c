/*
 * Turns names into statistics of a stage, reads their values, and works out changes in percent
 * between a run and its baseline. Fixed names and percentiles share one type, so a caller can
 * parse a name once and later pass the result to ValueOf for any StageStats. Interval changes
 * build on the same rule as single ones: PercentileChange feeds two intervals to ChangeBetween,
 * which applies PercentChange to their ends. No state is kept between calls.
 */
#include "latencylog/stats/figures/statistic.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace latencylog {

namespace {

using Kind = Statistic::Kind;

constexpr std::array<std::pair<std::string_view, Kind>, 6> kNamed = {{{"count", Kind::kCount},
                                                                      {"missing", Kind::kMissing},
                                                                      {"negative", Kind::kNegative},
                                                                      {"min", Kind::kMin},
                                                                      {"mean", Kind::kMean},
                                                                      {"max", Kind::kMax}}};

// kPercentile has no entry in kNamed, so it would come back as a default Statistic: kind kCount
// with an empty name.
Statistic Named(Kind kind) {
  for (const auto& [name, named] : kNamed) {
    if (named == kind) return Statistic{kind, {}, std::string(name)};
  }
  return {};
}

}  // namespace

std::vector<Statistic> StatisticsFor(const std::vector<Percentile>& percentiles) {
  std::vector<Statistic> columns = {Named(Kind::kCount), Named(Kind::kMissing), Named(Kind::kNegative),
                                    Named(Kind::kMin), Named(Kind::kMean)};
  for (const Percentile& p : percentiles) columns.push_back(Statistic{Kind::kPercentile, p, "p" + p.text});
  columns.push_back(Named(Kind::kMax));
  return columns;
}

std::optional<Statistic> ParseStatistic(std::string_view name) {
  for (const auto& [text, kind] : kNamed) {
    if (name == text) return Named(kind);
  }
  // A lone "p" is refused here, before its empty rest reaches ParsePercentile.
  if (name.size() < 2 || name.front() != 'p') return std::nullopt;
  const std::optional<Percentile> p = ParsePercentile(name.substr(1));
  if (!p) return std::nullopt;
  // Named from the parsed text, just as StatisticsFor names its columns, so equal percentile texts
  // give equal names.
  return Statistic{Kind::kPercentile, *p, "p" + p->text};
}

std::optional<int64_t> ValueOf(const StageStats& stage, const Statistic& statistic) {
  switch (statistic.kind) {
    case Kind::kCount: return stage.count;
    case Kind::kMissing: return stage.missing;
    case Kind::kNegative: return stage.negative;
    case Kind::kMin: return stage.Min();
    case Kind::kMean: return stage.Mean();
    case Kind::kPercentile: return stage.At(statistic.percentile);
    case Kind::kMax: return stage.Max();
  }
  return std::nullopt;
}

double PercentChange(double from, double to) {
  if (from == 0) {
    if (to == 0) return 0;
    return to > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  }
  // Dividing by |from| keeps the sign of the move for a negative base: -50 to -25 is 25 / 50, or
  // +50%.
  return (to - from) / std::fabs(from) * 100;
}

ChangeInterval ChangeBetween(std::optional<double> lower, std::optional<double> upper, std::optional<double> baseLower,
                             std::optional<double> baseUpper) {
  ChangeInterval change;
  // A positive lower end keeps both divisors above 0. Base 100 to 120 against run 150 to 180 gives
  // least (150 - 120) / 120 = 25% and most (180 - 100) / 100 = 80%.
  if (!baseLower || !baseUpper || *baseLower <= 0) return change;
  if (lower) change.least = PercentChange(*baseUpper, *lower);
  if (upper) change.most = PercentChange(*baseLower, *upper);
  return change;
}

ChangeInterval PercentileChange(const StageStats& run, const StageStats& baseline, const Percentile& p, double alpha) {
  // At alpha 0.05 each interval misses with probability at most 0.025, so either misses with at
  // most 0.05, independent or not.
  const StageStats::Interval now = run.IntervalOf(p, alpha / 2), before = baseline.IntervalOf(p, alpha / 2);
  const auto asDouble = [](const std::optional<int64_t>& end) {
    return end ? std::optional<double>(static_cast<double>(*end)) : std::nullopt;
  };
  return ChangeBetween(asDouble(now.lower), asDouble(now.upper), asDouble(before.lower), asDouble(before.upper));
}

std::optional<std::size_t> FindStage(std::string_view name) {
  for (std::size_t i = 0; i < kStageLatencies.size(); ++i) {
    if (kStageLatencies[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace latencylog
