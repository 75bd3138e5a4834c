#pragma once

// A run once all its records are in: each stage's values sorted, each group's
// series, clock model and tail, worked out from the gathered state by jobs on
// every thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "latencylog/stats/gather/run_state.h"
#include "latencylog/stats/model/clock_model.h"
#include "latencylog/stats/model/confidence.h"
#include "latencylog/stats/model/percentile.h"
#include "latencylog/stats/model/series.h"
#include "latencylog/stats/model/tail.h"
#include "latencylog/stats/model/value_sort.h"
#include "latencylog/stats/threads/workers.h"
#include "latencylog/summary/summary.h"

namespace latencylog {

struct StageStats {
  int64_t count = 0;     // messages that have the stage
  int64_t missing = 0;   // messages that do not
  int64_t negative = 0;  // values below 0
  __int128 sum = 0;      // of the values, as gathered: the mean's and the sums' without a pass over them
  LatencyValues sorted;  // every value, ascending
  std::optional<int64_t> Min() const;
  std::optional<int64_t> Max() const;
  std::optional<int64_t> Mean() const;  // of `sum`, as MeanOf the values rounds
  std::optional<int64_t> At(const Percentile& p) const;
  // The values bounding percentile p (below 100) with probability at least
  // 1 - alpha, whatever the distribution; a side without a bound is none.
  struct Interval {
    std::optional<int64_t> lower, upper;
  };
  Interval IntervalOf(const Percentile& p, double alpha) const;
};

// Exact, rounded to the nearest ns (halves away from zero); none of no values.
std::optional<int64_t> MeanOf(std::span<const int64_t> values);

// What the tail of each stage of a group holds more of than chance would
// (ExplainTail), with the names of the types and routes it speaks of; a stage
// with fewer than kTailClassValues values has none.
struct GroupTail {
  std::vector<std::string> types, routes;  // in byte order, as TailExplanation::value counts them
  uint64_t tested = 0;                     // attribute values of all stages, which explanations are judged over
  SizeProfile sizes;
  std::array<std::optional<StageTail>, kStageLatencies.size()> stages;  // a window's value its series index
};

// A group once all its messages are in.
struct GroupStats : GroupTally {
  std::array<StageStats, kStageLatencies.size()> stages;
  ClockModel clockModel;            // in the series' windows
  std::optional<Series> series;     // none when no message of the run has a time
  std::shared_ptr<GroupTail> tail;  // none unless asked for, or no stage has enough values
};

// What window gates judge: all messages' times and, in the order they came,
// the values of each stage a gate judges. Cut into windows one width at a
// time, so that a gate costs the same memory whatever the number of widths.
struct ArrivalOrder {
  Timeline timeline;
  std::array<std::optional<LatencyValues>, kStageLatencies.size()> stages;  // the judged ones
};

// The groups of one run: all messages first, then one per group in byte order.
struct RunStats {
  std::vector<std::string> inputs;
  int64_t messages = 0;
  std::optional<int64_t> start;  // the earliest message time; none when no message has one
  std::vector<GroupStats> groups;
  ArrivalOrder arrivals;           // only where a window gate judges a stage
  std::optional<Percentile> tail;  // what each group's tail is above, where asked for
};

// What FinishRun works out besides the values it sorts: the windows and
// their figures, the clocks' intervals, the histograms and the tails.
struct FinishPlan {
  std::optional<SeriesFrame> series;  // every group's series; none when no message has a time
  std::vector<Percentile> percentiles;
  std::array<bool, kStageLatencies.size()> gatedStages{};  // those a window gate judges
  std::optional<Confidence> confidence;                    // of each clock drift's interval; none: points
  int histogramDigits = 0;                                 // each window's HdrHistogram to these digits; 0: none
  std::optional<Percentile> tail = std::nullopt;  // each group's tail above it (needs traits kept); none: no tails
  double tailAlpha = 0.05;                        // of the tail's explanations and its lines' intervals
};

// The run of what `builder` gathered, whose values it takes; the same on any number of threads.
RunStats FinishRun(RunStatsBuilder&& builder, std::vector<std::string> inputs, const FinishPlan& plan,
                   const Workers& workers = Workers(1));

// The same of what `builder` has gathered so far, which it leaves as it was:
// callable at any moment, as records keep coming, and again later. What it
// returns is what FinishRun would of the same records; the values it sorts
// are copies, which the figures made of them let go of.
RunStats FinishRunSoFar(const RunStatsBuilder& builder, std::vector<std::string> inputs, const FinishPlan& plan,
                        const Workers& workers = Workers(1));

}  // namespace latencylog
