/*
 * Both ends of gathering a run, the empty builder its records go into and the plan that finishes
 * it, with tails, histograms and window gates asked for only where the run is judged.
 */
#include "latencylog/stats/figures/run_request.h"

#include <utility>

#include "latencylog/stats/model/series.h"

namespace latencylog {

RunStatsBuilder BuilderFor(const RunRequest& request, RunRole role) {
  return RunStatsBuilder(request.by, request.top, {request.page, role == RunRole::kJudged && request.tail.has_value()});
}

Error FinishGathering(RunStatsBuilder&& builder, std::vector<std::string> names, const RunRequest& request,
                      RunRole role, std::string_view which, const Workers& workers, RunStats& run) {
  const bool judged = role == RunRole::kJudged;
  // With no confidence asked for, the tails' tests still need a level and take 0.05.
  FinishPlan plan{std::nullopt,
                  request.percentiles,
                  {},
                  request.confidence,
                  judged ? request.histogramDigits : 0,
                  judged ? request.tail : std::nullopt,
                  request.confidence ? request.confidence->Alpha() : 0.05};
  // Without times the plan has no series, and FinishRun then assigns no windows and models no
  // clocks.
  if (const std::optional<TimeRange>& times = builder.Times()) {
    SeriesFrame frame;
    // A fault returns before the builder is moved from or `run` is written.
    if (Error error = FrameSeries(*times, request.window, request.windowText, which, &frame)) return error;
    plan.series = frame;
  }
  if (judged) plan.gatedStages = request.gatedStages;
  run = FinishRun(std::move(builder), std::move(names), plan, workers);
  return Error();
}

}  // namespace latencylog
