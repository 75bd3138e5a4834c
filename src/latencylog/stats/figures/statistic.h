#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "latencylog/stats/figures/run_stats.h"

namespace latencylog {

// One statistic of a stage: a column of the table, a key of the JSON, a name
// that -fail can test ("count", "missing", "negative", "min", "mean", "p99.9", "max").
struct Statistic {
  enum class Kind { kCount, kMissing, kNegative, kMin, kMean, kPercentile, kMax };
  Kind kind = Kind::kCount;
  Percentile percentile;  // for kPercentile
  std::string name;

  bool IsDuration() const { return kind != Kind::kCount && kind != Kind::kMissing && kind != Kind::kNegative; }
  // A percentile below 100: an estimate of the distribution, with a confidence interval.
  bool HasInterval() const { return kind == Kind::kPercentile && !IsHundredPercent(percentile); }
};

// The table's columns in order: the counts, min, mean, each percentile, max.
std::vector<Statistic> StatisticsFor(const std::vector<Percentile>& percentiles);

std::optional<Statistic> ParseStatistic(std::string_view name);

// The statistic's value; none for a duration of a stage without values.
std::optional<int64_t> ValueOf(const StageStats& stage, const Statistic& statistic);

// A change in percent, one rule for every output: (to - from) / |from|; 0
// when both are 0, infinite when only `from` is.
double PercentChange(double from, double to);

// Where a change may lie from a value within [baseLower, baseUpper] to one
// within [lower, upper]: from the lower end against the base's upper to the
// upper end against the base's lower. A side is none where an end it needs
// is unbounded, and both where the base's interval is unbounded at either end
// or reaches 0 or below.
struct ChangeInterval {
  std::optional<double> least, most;
  bool ExcludesZero() const { return (least && *least > 0) || (most && *most < 0); }
};
ChangeInterval ChangeBetween(std::optional<double> lower, std::optional<double> upper, std::optional<double> baseLower,
                             std::optional<double> baseUpper);

// Where percentile p's change from the baseline to the run may lie, with both
// runs' intervals taken at alpha / 2 so that both hold together with
// probability at least 1 - alpha.
ChangeInterval PercentileChange(const StageStats& run, const StageStats& baseline, const Percentile& p, double alpha);

// The stage of kStageLatencies with this short name ("a_queue").
std::optional<std::size_t> FindStage(std::string_view name);

}  // namespace latencylog
