#pragma once

// A run's figures, worked out once from its gathered values: every number that
// the table, the JSON, the page and the gates show or judge. They only read it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "latencylog/stats/figures/run_stats.h"
#include "latencylog/stats/figures/statistic.h"
#include "latencylog/stats/model/clock_model.h"
#include "latencylog/stats/model/confidence.h"
#include "latencylog/stats/model/series.h"
#include "latencylog/stats/read/run_report.h"

namespace latencylog {

// The statistic of one stage over the windows of one width that is greatest
// (or least) of all windows holding a message; a count also of the empty ones
// between them, and a percentile only of the windows with enough values to tell
// it from their maximum.
struct WindowStatistic {
  int64_t width = 0;
  std::size_t stage = 0;
  Statistic statistic;
  bool greatest = true;
  bool operator==(const WindowStatistic& other) const {
    return width == other.width && stage == other.stage && statistic.name == other.statistic.name &&
           greatest == other.greatest;
  }
};
// One window's percentile and its interval.
struct WindowInterval {
  int64_t number = 0;  // the window's number: it starts at number × width
  int64_t value = 0;
  StageStats::Interval interval;
  uint64_t values = 0;
};
struct ExtremeWindow {
  WindowStatistic of;
  std::optional<int64_t> value;  // none when no window has one
  uint64_t enough = 0;           // values a window needs for a percentile (ValuesToJudge)
  int64_t number = 0;            // the window's number: it starts at number × width
  // With a confidence, for a percentile below 100: each judged window's
  // interval at alpha / judged, so that all of them together hold at the
  // confidence asked for. `nearest` is the window whose end nearest the safe
  // side lies farthest beyond it (the lower end for the greatest), `farthest`
  // the one whose other end does; unbounded ends reach across everything.
  int64_t judged = 0;
  std::optional<WindowInterval> nearest, farthest;
};

struct FigureRequest {
  std::vector<Percentile> percentiles;   // the report's, the columns after min and mean
  std::optional<Confidence> confidence;  // none: no intervals
  bool intervals = false;                // every group's percentiles' intervals and changes', at that confidence
  bool judgedIntervals = false;          // those of all messages, for the gates
  std::vector<Statistic> judged;         // of all messages, beyond the columns
  std::vector<WindowStatistic> windows;  // of all messages, each in its windows
  bool page = false;                     // the spectra, shares and intervals of the groups the page draws
  bool sums = false;                     // each stage's sum of values, of all messages and the groups the page draws
};

// A statistic's change against the baseline's group of the same message type and route.
struct ChangeFigure {
  std::optional<int64_t> baseline;  // the baseline's value
  std::optional<double> percent;    // from it; none where either has no value
  ChangeInterval interval;          // with intervals figured, of a percentile below 100
};

// One statistic of one stage of a group, as the writers and gates read it.
struct StatisticFigure {
  std::optional<int64_t> value;
  StageStats::Interval interval;  // with intervals figured, of a percentile below 100
  std::optional<int64_t> baseline;
  std::optional<double> change;
  ChangeInterval changeInterval;
};

// What the page draws of a stage's distribution: its values (and the
// baseline's) sampled at kSpectrumSamples even steps of the percentile axis
// p = 1 - 10^-position, position from 0 to `decades`, each sample the value
// of nearest rank, the last the maximum.
inline constexpr std::size_t kSpectrumSamples = 100;
struct Spectrum {
  int decades = 1;
  std::vector<int64_t> samples, baselineSamples;   // empty where there are no values
  std::optional<int64_t> leastPositive, greatest;  // of both, above 0
  int64_t atOrBelowZero = 0;                       // the run's values at or below 0
  std::vector<double> markers;                     // each percentile's position, in the request's order
};

// A stage's statistics in a group, each list in the order of RunFigures::statistics.
struct GroupFigures;
struct StageFigures {
  const GroupFigures* group = nullptr;
  std::size_t first = 0;                            // the stage's first statistic among the group's
  std::span<const StageStats::Interval> intervals;  // empty where the group's intervals were not figured
  std::span<const ChangeFigure> changes;            // empty without a baseline group
  std::optional<int64_t> Value(std::size_t statistic) const;
  StatisticFigure Of(std::size_t statistic) const;
};

// The four stages summed over messages that have end to end and all four, in
// kEndToEndParts order: one bar of "where the time goes".
struct TimeShares {
  int64_t messages = 0;
  std::array<__int128, kEndToEndParts.size()> sums{};
  // Each sum's percent of the positive ones', 0 for one at or below 0 (clocks apart), which no bar can draw.
  std::array<double, kEndToEndParts.size()> percents{};
};
struct WhereTheTimeGoes {
  TimeShares all;
  TimeShares slowest;       // those of them whose end to end is above its p99 over all messages
  int64_t slowestFrom = 0;  // that p99
  int64_t above = 0;        // all messages above it, those without every stage too
};

// What the page draws of a group beyond its statistics.
struct DrawnFigures {
  std::optional<WhereTheTimeGoes> shares;  // none where no message has end to end and all four stages
  std::array<Spectrum, kStageLatencies.size()> spectra;
};

struct ClockFigures {
  int64_t messages = 0;
  std::optional<int64_t> minGap;
  int64_t minGapTime = 0;  // the time of the first message with it
  int64_t negativeGaps = 0;
  std::vector<ClockSegment> segments;
  std::vector<ClockStep> steps;
  int64_t width = 0;                     // of the series' windows the model is made in; 0 without a series
  std::optional<Confidence> confidence;  // of the drifts' intervals
  // How far the floor moves from the first message to the last, held to int64
  // (bounds at its two ends are 2^64 apart); 0 without segments.
  int64_t floorMoved = 0;
};

struct GroupFigures {
  std::optional<std::string> messageType;  // set when grouped by it
  std::optional<std::string> route;        // "from -> to", set when grouped by it
  int64_t messages = 0;
  bool hasBaseline = false;  // the baseline has a group of the same message type and route
  // Every stage's statistics, a stage's list after another's: a run of many
  // small groups holds millions of them, so what was not asked for is not kept.
  std::vector<int64_t> values;  // each known value, 0 for a statistic without one
  std::vector<bool> known;
  std::vector<StageStats::Interval> intervals;  // empty where the group's intervals were not figured
  std::vector<ChangeFigure> changes;            // empty without a baseline group
  StageFigures Stage(std::size_t stage) const;
  void AddValue(const std::optional<int64_t>& value);
  std::optional<int64_t> ValueAt(std::size_t index) const;  // of `values`
  std::map<std::string, int64_t, std::less<>> messageTypes;
  std::optional<std::array<__int128, kStageLatencies.size()>> sums;  // with FigureRequest::sums
  std::array<int64_t, kRequiredTimestamps.size()> missingTimestamps{};
  std::array<double, kRequiredTimestamps.size()> missingPercents{};  // of the group's messages
  std::vector<SlowMessage> slowest;
  ClockFigures clock;
  std::optional<Series> series;               // each window with its least gap
  std::unique_ptr<const DrawnFigures> drawn;  // for the groups the page draws
  std::shared_ptr<const GroupTail> tail;      // none without tails, or where no stage has enough values
};

// The groups the page draws a section for: all messages, then at most this
// many others, the largest by messages (ties in byte order), in byte order.
// The page lists the rest, largest first, in one table of at most kReportListedGroups rows.
inline constexpr std::size_t kReportDrawnGroups = 24;
inline constexpr std::size_t kReportListedGroups = 1000;

struct RunFigures {
  std::vector<std::string> inputs;
  int64_t messages = 0;
  std::optional<int64_t> start;  // the earliest message time
  RunLabels labels;
  std::optional<Confidence> confidence;
  std::optional<Percentile> tail;     // what each group's tail is above; none: no tails
  std::vector<Statistic> statistics;  // the report's columns first, then those only judged
  std::size_t columns = 0;
  std::vector<GroupFigures> groups;                    // all messages first, then one per group in byte order
  std::vector<ExtremeWindow> windows;                  // one per FigureRequest::windows, in its order
  std::vector<std::size_t> drawnGroups, listedGroups;  // indices into groups, after all messages

  // All messages, then the groups the page draws: those every bounded output shows.
  std::vector<const GroupFigures*> DrawnGroups() const;

  // The index in `statistics` of the statistic of this name, which was asked for.
  std::size_t IndexOf(const Statistic& statistic) const;
};

// The figures of `run`, whose values are freed once they are made; changes
// against `baseline`'s group of the same message type and route.
RunFigures FigureRun(RunStats run, const RunStats* baseline, const FigureRequest& request);

}  // namespace latencylog
