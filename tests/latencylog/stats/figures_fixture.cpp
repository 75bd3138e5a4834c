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
  for (StageFigures& stage : all.stages) {
    stage.statistics.resize(run.columns);
    stage.statistics[0].value = 0;
    stage.statistics[1].value = 3;
    stage.statistics[2].value = 0;
  }
  const std::optional<int64_t> endToEnd[] = {3, 0, 0, 1000, 2000, 2000, 3000, 3000};
  for (std::size_t c = 0; c < run.columns; ++c) {
    StatisticFigure& figure = all.stages[kEndToEndStage].statistics[c];
    figure.value = endToEnd[c];
    if (!withBaseline) continue;
    figure.baseline = *endToEnd[c] / (c < 3 ? 1 : 2);
    figure.change = c < 3 ? 0 : 100;
  }
  all.stages[kEndToEndStage].statistics[5].interval = {1000, 3000};
  all.stages[kEndToEndStage].statistics[6].interval = {3000, std::nullopt};
  if (withBaseline) {
    all.stages[kEndToEndStage].statistics[5].changeInterval = {0.0, 500.0};
    all.stages[kEndToEndStage].statistics[6].changeInterval = {50.0, std::nullopt};
  }
  all.messageTypes = {{"chat", 3}};
  all.missingTimestamps[0] = 1;
  all.slowest = {SlowMessage{"chat", 7, "a", "b", 3000, {1000, 500, 1000, 500}, 0, 1.0 / 3, 2}};
  all.clock = ClockFigures{3, -250, 1, {}, {}};
  run.groups.push_back(std::move(all));
  return run;
}

}  // namespace latencylog
