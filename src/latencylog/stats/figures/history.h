#pragma once

// A history of runs: for every group, stage and figure one value per run, the
// runs at which its level changed, and the newest run against the level it is
// judged by. Worked out once; the writers and gates only read it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "latencylog/stats/figures/figures.h"
#include "latencylog/stats/figures/statistic.h"
#include "latencylog/stats/model/change_points.h"
#include "latencylog/stats/model/confidence.h"
#include "latencylog/stats/read/run_report.h"

namespace latencylog {

// A level is the median of at least this many runs, and so is every segment.
inline constexpr std::size_t kMinimumSegmentRuns = 4;

struct HistoryRun {
  std::optional<std::string> file;  // none for the run the summary files give
  std::optional<int64_t> start;
  RunLabels labels;
};

struct HistoryChange {
  std::size_t at = 0;                 // the run it starts at, an index into HistoryFigures::runs
  double before = 0, after = 0;       // the levels of the segments on either side
  std::optional<double> percent;      // from before to after; none where before is 0
  std::optional<double> least, most;  // where the percent lies, at the history's confidence
};

// The newest run against the level it is judged by: that of the segment
// before the latest change, or with no change that of the runs before it.
struct NewestFigure {
  std::optional<double> value;             // none where the newest run has no value
  std::optional<double> level;             // none with fewer than kMinimumSegmentRuns runs to set it
  std::size_t levelFrom = 0, levelTo = 0;  // the runs it is the median of, [from, to) in HistoryFigures::runs
  std::optional<double> percent;
  // Where the newest run's change from its level may lie: the run against
  // where a new run of that level would fall (NewestAgainstLevel).
  ChangeInterval interval;
};

struct HistorySeries {
  std::size_t group = 0, stage = 0, figure = 0;  // into HistoryFigures::groups, kStageLatencies, kHistoryFigures
  std::vector<std::size_t> runs;                 // the runs that have a value, in order
  std::vector<RunValue> values;                  // theirs
  std::vector<HistoryChange> changes;
  std::vector<double> levels;  // of each segment, the one before the first change first
  NewestFigure newest;
};

struct HistoryGroup {
  std::optional<std::string> messageType, route;
  auto operator<=>(const HistoryGroup&) const = default;
};

// A run read twice (a report copied, or this run's own report in the folder):
// one start and the same figures. The later is kept; `dropped` names the other.
struct RepeatedRun {
  std::string kept, dropped;  // their files, or "this run"
};

struct HistoryFigures {
  Confidence confidence;
  std::vector<HistoryRun> runs;  // in time order, the newest last
  std::vector<RepeatedRun> repeated;
  std::size_t sharingStarts = 0;      // runs whose start another has too, ordered among them by file name
  std::vector<HistoryGroup> groups;   // all messages first, then in byte order
  std::vector<HistorySeries> series;  // by group, stage and figure; those without any value left out
  std::size_t searched = 0;           // the series with enough runs for a change, over which false alarms are held
  double minimumChange = 0;           // in percent of the level before
  std::vector<std::size_t> wildRuns;  // far from the runs around them in most stages: left out of changes and levels
  double persistence = 0;             // of the runs' scatter, one to the next: it widens every test (Persistence)

  std::size_t Changes() const;  // in all series
  bool NewestJudged() const;    // whether a figure of all messages has a level to judge the newest run against

  // The series of all messages' stage and figure; null where no run has a value.
  const HistorySeries* Find(std::size_t stage, std::size_t figure) const;
};

// The figures of a run figured for its report, as a history keeps them.
RunPoints PointsOf(const RunFigures& run);

// The history of `runs`, oldest first, each run once (RepeatedRun). Every series with at least twice
// kMinimumSegmentRuns values, not all one, is searched for changes with
// FindChangePoints at alpha over the number of such series, so that in a
// history without a change any is reported with probability at most alpha,
// the tests widened by the runs' persistence (HistoryFigures::persistence).
// A change is reported only where its interval lies wholly beyond
// ±`minimumChange` percent of the level before it (-min-change): on a long
// history the tests call any lasting shift, however small, significant.
inline constexpr double kDefaultMinimumChange = 2;
HistoryFigures FigureHistory(std::vector<RunPoints> runs, const Confidence& confidence,
                             double minimumChange = kDefaultMinimumChange);

// The figure of kHistoryFigures a gate's statistic is; none for one a history does not follow.
std::optional<std::size_t> HistoryFigureOf(const Statistic& statistic);

}  // namespace latencylog
