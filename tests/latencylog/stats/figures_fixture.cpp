/*
 * Builds one group of figures by hand as a flat table with a row of eight columns per stage, where
 * end to end's row alone holds latencies. Intervals and changes run parallel to the values, so
 * stage times columns plus column finds the same cell in each.
 */
#include "figures_fixture.h"

namespace latencylog {

RunFigures SmallRunFigures(bool withBaseline) {
  RunFigures run;
  run.inputs = {"run.jsonl"};
  run.messages = 3;
  run.confidence = ParseConfidence("95");
  run.statistics = StatisticsFor({*ParsePercentile("50"), *ParsePercentile("99")});
  run.columns = run.statistics.size();  // count, missing, negative, min, mean, p50, p99, max
  GroupFigures all;
  all.messages = 3;
  all.hasBaseline = withBaseline;
  // Each stage's count, missing and negative; the rest none but end to end's.
  const std::optional<int64_t> none[] = {0, 3, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // Latencies of 1000, 2000 and 3000 ns give the mean and p50 2000, and p99 falls on the largest.
  const std::optional<int64_t> figures[] = {3, 0, 0, 1000, 2000, 2000, 3000, 3000};
  for (std::size_t stage = 0; stage < kStageLatencies.size(); ++stage) {
    for (const std::optional<int64_t>& value : stage == kEndToEndStage ? figures : none) all.AddValue(value);
  }
  const std::size_t endToEnd = kEndToEndStage * run.columns;
  all.intervals.resize(all.values.size());
  // Columns 5 and 6 are p50 and p99; p99's interval has no upper end.
  all.intervals[endToEnd + 5] = {1000, 3000};
  all.intervals[endToEnd + 6] = {3000, std::nullopt};
  if (withBaseline) {
    all.changes.resize(all.values.size());
    for (std::size_t c = 0; c < run.columns; ++c) {
      ChangeFigure& change = all.changes[endToEnd + c];
      // Counts equal the baseline's; latencies double, so the mean's 2000 stands against 1000, a
      // change of 100%.
      change.baseline = *figures[c] / (c < 3 ? 1 : 2);
      change.percent = c < 3 ? 0 : 100;
    }
    all.changes[endToEnd + 5].interval = {0.0, 500.0};
    all.changes[endToEnd + 6].interval = {50.0, std::nullopt};
  }
  all.messageTypes = {{"chat", 3}};
  all.missingTimestamps[0] = 1;
  all.missingPercents[0] = 100.0 / 3;
  all.slowest = {SlowMessage{"chat", 7, "a", "b", 3000, {1000, 500, 1000, 500}, 0, 1.0 / 3, false, 0, 0, 2}};
  all.clock = ClockFigures{3, -250, 0, 1, {}, {}, 0, std::nullopt};
  run.groups.push_back(std::move(all));
  return run;
}

}  // namespace latencylog
