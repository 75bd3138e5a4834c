#include "latencylog/stats/figures/history.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "latencylog/stats/model/student_t.h"

namespace latencylog {

namespace {

FigurePoint PointOf(const StageFigures& stage, const RunFigures& run, std::size_t statistic) {
  const StatisticFigure figure = stage.Of(statistic);
  FigurePoint point;
  if (figure.value) point.value = static_cast<double>(*figure.value);
  if (!run.statistics[statistic].HasInterval() || stage.intervals.empty()) return point;
  // Set even if both ends below stay empty: that is an interval unbounded on both sides, which
  // FigureNewest treats differently from having no interval.
  point.hasInterval = true;
  if (figure.interval.lower) point.lower = static_cast<double>(*figure.interval.lower);
  if (figure.interval.upper) point.upper = static_cast<double>(*figure.interval.upper);
  return point;
}

// The column of this name, if the run's report has it.
std::optional<std::size_t> ColumnOf(const RunFigures& run, std::string_view name) {
  for (std::size_t c = 0; c < run.columns; ++c) {
    if (run.statistics[c].name == name) return c;
  }
  return std::nullopt;
}

GroupPoints GroupPointsOf(const RunFigures& run, const GroupFigures& group) {
  GroupPoints points{group.messageType, group.route, {}};
  const std::optional<std::size_t> missing = ColumnOf(run, "missing");
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    const StageFigures stage = group.Stage(s);
    for (std::size_t f = 0; f < kHistoryFigures.size(); ++f) {
      if (f != kIncompleteFigure) {
        if (const std::optional<std::size_t> column = ColumnOf(run, kHistoryFigures[f])) {
          points.stages[s][f] = PointOf(stage, run, *column);
        }
      } else if (missing) {
        points.stages[s][f].value = IncompleteShare(static_cast<double>(stage.Value(*missing).value_or(0)),
                                                    static_cast<double>(group.messages));
      }
    }
  }
  return points;
}

void FigureChanges(HistorySeries& series, const std::vector<std::size_t>& starts, double alpha, double widening) {
  const std::span<const RunValue> values = series.values;
  if (starts.empty()) series.levels.push_back(LevelOf(values));
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t from = i == 0 ? 0 : starts[i - 1];
    const std::size_t to = i + 1 == starts.size() ? values.size() : starts[i + 1];
    const std::span<const RunValue> before = values.subspan(from, starts[i] - from);
    const std::span<const RunValue> after = values.subspan(starts[i], to - starts[i]);
    HistoryChange change{series.runs[starts[i]], LevelOf(before), LevelOf(after), {}, {}, {}};
    if (i == 0) series.levels.push_back(change.before);
    series.levels.push_back(change.after);
    change.percent = PercentChange(change.before, change.after);
    const ShiftInterval shift = LevelShift(before, after, alpha, widening);
    if (change.before != 0) {
      if (shift.least) change.least = *shift.least / std::abs(change.before) * 100;
      if (shift.most) change.most = *shift.most / std::abs(change.before) * 100;
    }
    series.changes.push_back(change);
  }
}

// The newest run judged the way a prediction is: a new run of its level
// lies, but at alpha, within Student's t of the level's runs' scatter (n of
// them, the spread of a new one sqrt(1 + 1/n) times theirs; its own sampling
// noise is in that scatter, as it is in each of theirs), on the values'
// logarithms where all are above 0, a run's scatter being a factor. The
// change may lie from the run less that reach to the run plus it, against the
// level; it excludes 0 where the run lies outside where a new one would.
ChangeInterval NewestAgainstLevel(std::span<const RunValue> reference, double level, const RunValue& run,
                                  double alpha) {
  const bool logs = level > 0 && run.value > 0 &&
                    std::all_of(reference.begin(), reference.end(), [](const RunValue& r) { return r.value > 0; });
  const auto scaled = [&](double v) { return logs ? std::log(v) : v; };
  const auto n = static_cast<double>(reference.size());
  double mean = 0, squares = 0;
  for (const RunValue& r : reference) mean += scaled(r.value) / n;
  for (const RunValue& r : reference) squares += (scaled(r.value) - mean) * (scaled(r.value) - mean);
  const double spread = squares / (n - 1) * (1 + 1 / n);
  const double reach = StudentCriticalValue(alpha, n - 1) * std::sqrt(spread);
  const double at = scaled(run.value), from = scaled(level);
  const auto percent = [&](double to) {
    return logs ? std::expm1(to - from) * 100 : PercentChange(level, level + (to - from));
  };
  // Nor is a run told from its level that lies within the level's own runs,
  // whatever their scatter's shape: beyond them too, by at least as much.
  const auto [lowest, highest] = std::minmax_element(
      reference.begin(), reference.end(), [](const RunValue& a, const RunValue& b) { return a.value < b.value; });
  const double beyondHighest = PercentChange(level, level + (run.value - highest->value));
  const double beyondLowest = PercentChange(level, level + (run.value - lowest->value));
  return {std::min(percent(at - reach), beyondHighest), std::max(percent(at + reach), beyondLowest)};
}

void FigureNewest(HistorySeries& series, const std::vector<std::size_t>& starts, std::size_t newestRun, double alpha) {
  NewestFigure& newest = series.newest;
  if (series.runs.back() != newestRun) return;
  const RunValue& run = series.values.back();
  newest.value = run.value;
  const std::size_t from = starts.size() > 1 ? starts[starts.size() - 2] : 0;
  const std::size_t to = starts.empty() ? series.values.size() - 1 : starts.back();
  if (to - from < kMinimumSegmentRuns) return;
  const std::span<const RunValue> reference = std::span<const RunValue>(series.values).subspan(from, to - from);
  newest.levelFrom = series.runs[from];
  newest.levelTo = series.runs[to - 1] + 1;
  newest.level = LevelOf(reference);
  newest.percent = PercentChange(*newest.level, run.value);
  newest.interval = NewestAgainstLevel(reference, *newest.level, run, alpha);
}

// A series that may be cut: long enough for two segments, and not one value
// throughout (which no rank test cuts, so it costs the others nothing).
bool Searchable(const HistorySeries& series) {
  const auto differs = [&](const RunValue& run) { return run.value != series.values.front().value; };
  return series.values.size() >= 2 * kMinimumSegmentRuns &&
         std::any_of(series.values.begin(), series.values.end(), differs);
}

// Each group of any run, with the index of its points in each run (none where the run has no such group).
std::map<HistoryGroup, std::vector<std::optional<std::size_t>>> GroupsOf(const std::vector<RunPoints>& runs) {
  // The map's order becomes the order of the history's groups. An empty optional sorts before any
  // string, so the group with neither type nor route comes first, which Find relies on.
  std::map<HistoryGroup, std::vector<std::optional<std::size_t>>> groups;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    for (std::size_t g = 0; g < runs[r].groups.size(); ++g) {
      const GroupPoints& points = runs[r].groups[g];
      std::vector<std::optional<std::size_t>>& in = groups[{points.messageType, points.route}];
      in.resize(runs.size());
      in[r] = g;
    }
  }
  return groups;
}

}  // namespace

std::size_t HistoryFigures::Changes() const {
  std::size_t changes = 0;
  for (const HistorySeries& s : series) changes += s.changes.size();
  return changes;
}

bool HistoryFigures::NewestJudged() const {
  return std::any_of(series.begin(), series.end(),
                     [](const HistorySeries& s) { return s.group == 0 && s.newest.level; });
}

const HistorySeries* HistoryFigures::Find(std::size_t stage, std::size_t figure) const {
  if (groups.empty() || groups.front() != HistoryGroup{}) return nullptr;
  for (const HistorySeries& s : series) {
    if (s.group == 0 && s.stage == stage && s.figure == figure) return &s;
  }
  return nullptr;
}

RunPoints PointsOf(const RunFigures& run) {
  RunPoints points{std::nullopt, run.start, {}, run.labels};
  for (const GroupFigures& group : run.groups) points.groups.push_back(GroupPointsOf(run, group));
  return points;
}

namespace {

std::string RunFileName(const RunPoints& run) { return run.file.value_or("this run"); }

// Of the runs with one start and the same figures, all but the last, which
// stays where it is; what was dropped, and for which.
std::vector<RepeatedRun> DropRepeats(std::vector<RunPoints>& runs) {
  std::vector<RepeatedRun> repeated;
  std::vector<bool> dropped(runs.size(), false);
  std::map<std::optional<int64_t>, std::vector<std::size_t>> byStart;
  for (std::size_t r = 0; r < runs.size(); ++r) byStart[runs[r].start].push_back(r);
  for (const auto& [start, same] : byStart) {
    for (std::size_t i = 0; i < same.size(); ++i) {
      // The last of the run's copies, which no later one repeats: the one kept.
      for (std::size_t j = same.size() - 1; j > i; --j) {
        if (runs[same[i]].groups != runs[same[j]].groups) continue;
        dropped[same[i]] = true;
        repeated.push_back({RunFileName(runs[same[j]]), RunFileName(runs[same[i]])});
        break;
      }
    }
  }
  if (repeated.empty()) return repeated;
  std::size_t kept = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (dropped[r]) continue;
    if (kept != r) runs[kept] = std::move(runs[r]);
    ++kept;
  }
  runs.resize(kept);
  return repeated;
}

// A stage's p50 or mean series, searchable: each run's scatter moves them, and its own sampling noise least.
bool OfALevel(const HistorySeries& series) {
  const std::string_view figure = kHistoryFigures[series.figure];
  return (figure == "p50" || figure == "mean") && Searchable(series);
}

// The runs far from those around them (FarFromNeighbours) in more than half
// of the levels' series that have them: a run on a slow machine moves every
// stage at once, where a stage's own wild value moves one. The newest run is
// judged, never left out.
std::vector<bool> WildRuns(const std::vector<HistorySeries>& series, std::size_t runs) {
  std::vector<std::size_t> far(runs), seen(runs);
  for (const HistorySeries& one : series) {
    if (!OfALevel(one)) continue;
    const std::vector<bool> each = FarFromNeighbours(one.values);
    for (std::size_t i = 0; i < each.size(); ++i) {
      ++seen[one.runs[i]];
      far[one.runs[i]] += each[i] ? 1u : 0u;
    }
  }
  std::vector<bool> wild(runs, false);
  for (std::size_t r = 0; r + 1 < runs; ++r) wild[r] = 2 * far[r] > seen[r];
  return wild;
}

// The series without the wild runs, for its changes and its newest run's level to be figured on.
HistorySeries WithoutWildRuns(const HistorySeries& series, const std::vector<bool>& wild) {
  HistorySeries kept{series.group, series.stage, series.figure, {}, {}, {}, {}, {}};
  for (std::size_t i = 0; i < series.runs.size(); ++i) {
    if (wild[series.runs[i]]) continue;
    kept.runs.push_back(series.runs[i]);
    kept.values.push_back(series.values[i]);
  }
  return kept;
}

// The runs' persistence as the stages' levels show it, their medians' and
// means' series, the median of theirs: every series of a run moves with the
// machine it ran on, and a level's own sampling noise, which adds none, is
// least there. A step in a stage or two moves the median little; a step in
// all is taken out by the split each series' persistence is measured about.
double PersistenceOf(const std::vector<HistorySeries>& series) {
  std::vector<double> each;
  for (const HistorySeries& one : series) {
    if (OfALevel(one)) each.push_back(Persistence(one.values, kMinimumSegmentRuns));
  }
  if (each.empty()) return 0;
  std::sort(each.begin(), each.end());
  return (each[(each.size() - 1) / 2] + each[each.size() / 2]) / 2;
}

// Each group's series of each stage and figure, of the runs that have a value.
void CollectSeries(const std::vector<RunPoints>& runs, HistoryFigures& history) {
  for (const auto& [group, in] : GroupsOf(runs)) {
    const std::size_t g = history.groups.size();
    history.groups.push_back(group);
    for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
      for (std::size_t f = 0; f < kHistoryFigures.size(); ++f) {
        HistorySeries series{g, s, f, {}, {}, {}, {}, {}};
        for (std::size_t r = 0; r < runs.size(); ++r) {
          if (!in[r]) continue;
          const FigurePoint& point = runs[r].groups[*in[r]].stages[s][f];
          if (!point.value) continue;
          series.runs.push_back(r);
          series.values.push_back({*point.value, point.hasInterval, point.lower, point.upper});
        }
        if (series.runs.empty()) continue;
        history.searched += Searchable(series) ? 1u : 0u;
        history.series.push_back(std::move(series));
      }
    }
  }
}

// Each series' changes and newest run, the wild runs left out and the tests widened by the runs' persistence.
void FigureSeries(HistoryFigures& history, const std::vector<bool>& wild) {
  const double widening = WideningOf(history.persistence);
  const double alpha = history.confidence.Alpha();
  // Its interval, as the change would be reported, wholly beyond the smallest change that matters.
  const auto matters = [&](std::span<const RunValue> before, std::span<const RunValue> after) {
    const double level = std::abs(LevelOf(before));
    if (history.minimumChange <= 0 || level == 0) return true;
    const ShiftInterval shift = LevelShift(before, after, alpha, widening);
    return (shift.least && *shift.least / level * 100 > history.minimumChange) ||
           (shift.most && *shift.most / level * 100 < -history.minimumChange);
  };
  const auto figure = [&](HistorySeries& series) {
    const std::vector<std::size_t> starts =
        FindChangePoints(series.values, alpha / static_cast<double>(std::max<std::size_t>(history.searched, 1)),
                         kMinimumSegmentRuns, matters, widening);
    FigureChanges(series, starts, alpha, widening);
    FigureNewest(series, starts, history.runs.size() - 1, alpha);
  };
  for (HistorySeries& series : history.series) {
    const auto wildIn =
        std::count_if(series.runs.begin(), series.runs.end(), [&](std::size_t run) { return wild[run]; });
    // Copied only where it holds a wild run; a series of none but wild runs keeps them, as they alone set its level.
    if (wildIn == 0 || static_cast<std::size_t>(wildIn) == series.runs.size()) {
      figure(series);
      continue;
    }
    HistorySeries kept = WithoutWildRuns(series, wild);
    figure(kept);
    series.changes = std::move(kept.changes);
    series.levels = std::move(kept.levels);
    series.newest = std::move(kept.newest);
  }
}

}  // namespace

HistoryFigures FigureHistory(std::vector<RunPoints> runs, const Confidence& confidence, double minimumChange) {
  HistoryFigures history;
  history.confidence = confidence;
  history.minimumChange = minimumChange;
  history.repeated = DropRepeats(runs);
  std::map<int64_t, std::size_t> runsAt;
  for (const RunPoints& run : runs) {
    if (run.start) ++runsAt[*run.start];
  }
  for (const auto& [start, count] : runsAt) history.sharingStarts += count > 1 ? count : 0;
  for (const RunPoints& run : runs) history.runs.push_back({run.file, run.start, run.labels});
  CollectSeries(runs, history);
  history.persistence = PersistenceOf(history.series);
  const std::vector<bool> wild = WildRuns(history.series, runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (wild[r]) history.wildRuns.push_back(r);
  }
  FigureSeries(history, wild);
  return history;
}

std::optional<std::size_t> HistoryFigureOf(const Statistic& statistic) {
  const std::string_view name = statistic.name;
  for (std::size_t f = 0; f < kHistoryFigures.size(); ++f) {
    // The incomplete share is computed here rather than read from a column, so it is not matched
    // by name.
    if (f != kIncompleteFigure && kHistoryFigures[f] == name) return f;
  }
  return std::nullopt;
}

}  // namespace latencylog
