/*
 * Simulates each run as messages made of gaps between consecutive business events, and writes its
 * report as JSON. A run's gaps are drawn and scaled by the run's factor, then lengthened by the
 * steps in force, and only then summed into timestamps, from which the stage latencies are taken.
 * One random generator and the last run's draw pass through the runs in order, so adding or
 * removing a random draw changes everything drawn after it.
 */
#include "history_runs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>

#include "latencylog/stats/figures/figures.h"
#include "latencylog/stats/report/report.h"
#include "temp_dir.h"

namespace latencylog {

namespace {

// The generator's typical time of each gap between two business events, and its default shape around it.
constexpr std::array<double, kBusinessEventCount - 1> kTypicalGapNs = {120000, 40000, 12000, 900000,
                                                                       15000,  50000, 60000, 650000};
constexpr int64_t kDayNs = 86400 * int64_t{1000000000};
constexpr int64_t kFirstRun = 1797465600 * int64_t{1000000000};

// The added half keeps the result above 0, so the logarithms taken of it stay finite.
double Uniform(std::mt19937_64& random) { return (static_cast<double>(random() >> 11) + 0.5) * 0x1.0p-53; }

double Normal(std::mt19937_64& random) {
  return std::sqrt(-2 * std::log(Uniform(random))) * std::cos(2 * 3.14159265358979323846 * Uniform(random));
}

using Gaps = std::array<double, kBusinessEventCount - 1>;

// The gaps a stage spans: from its begin event's to its end event's.
std::pair<std::size_t, std::size_t> GapsOf(std::size_t stage) {
  // Gap g lies between events g and g + 1, so a stage from event 2 to event 5 spans gaps 2, 3 and
  // 4.
  return {static_cast<std::size_t>(kStageLatencies[stage].begin), static_cast<std::size_t>(kStageLatencies[stage].end)};
}

double StageTime(const Gaps& gaps, std::size_t stage) {
  const auto [from, to] = GapsOf(stage);
  double sum = 0;
  for (std::size_t g = from; g < to; ++g) sum += gaps[g];
  return sum;
}

void ApplyStep(std::vector<Gaps>& messages, const HistoryStep& step) {
  std::vector<double> times;
  for (const Gaps& gaps : messages) times.push_back(StageTime(gaps, step.stage));
  // Selection reorders its input, so it works on a copy: times[m] must stay message m's.
  std::vector<double> sorted = times;
  // Percentile 90 of 10000 messages gives rank 9000, slowing the top 1000 if none tie. The
  // percentile must be below 100 for the rank to stay inside the array.
  const auto rank = static_cast<std::size_t>(step.fromPercentile / 100 * static_cast<double>(sorted.size()));
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank), sorted.end());
  // Gap times are positive, so -1 lets every message through.
  const double threshold = step.fromPercentile > 0 ? sorted[rank] : -1;
  const auto [from, to] = GapsOf(step.stage);
  for (std::size_t m = 0; m < messages.size(); ++m) {
    if (times[m] < threshold) continue;
    for (std::size_t g = from; g < to; ++g) messages[m][g] *= step.factor;
  }
}

// `draw` the last run's, made this run's.
double FactorOf(const HistoryPlan& plan, std::size_t run, double& draw, std::mt19937_64& random) {
  const double z = Normal(random);
  // The squared weights add up to 1, which keeps the spread: persistence 0.6 weighs the new draw
  // by 0.8.
  draw = run == 0 ? z : plan.persistence * draw + std::sqrt(1 - plan.persistence * plan.persistence) * z;
  double factor = std::exp(plan.scatter * draw) * std::pow(plan.driftPerRun, static_cast<double>(run));
  if (run % 2 == 1) factor *= plan.otherMachine;
  // With no outlier share the uniform draw is skipped and the random sequence is left as it was.
  if (plan.outlierShare > 0 && Uniform(random) < plan.outlierShare) factor *= plan.outlierFactor;
  return factor;
}

RunStats GatherRun(const HistoryPlan& plan, std::size_t run, double& draw, std::mt19937_64& random) {
  const double factor = FactorOf(plan, run, draw, random);
  std::vector<Gaps> messages(plan.messages);
  for (Gaps& gaps : messages) {
    for (std::size_t g = 0; g < gaps.size(); ++g) {
      // Half the typical gap is fixed and the other half exponential, so a gap averages its
      // typical time and is at least half of it, before the factor.
      gaps[g] = kTypicalGapNs[g] * (0.5 - 0.5 * std::log(Uniform(random))) * factor;
    }
  }
  for (const HistoryStep& step : plan.steps) {
    // Steps apply in plan order, so a later one ranks times an earlier one has already stretched.
    if (run >= step.from && run < step.to) ApplyStep(messages, step);
  }
  static constexpr std::string_view kTypes[] = {"chat", "telemetry", "control"};
  RunStatsBuilder builder(GroupBy{plan.byMessageType, false}, 0);
  for (std::size_t m = 0; m < messages.size(); ++m) {
    StatsRecord record{plan.byMessageType ? kTypes[m % 3] : kTypes[0], m, "node-a", "node-b", {}, {}, {}};
    int64_t at = kFirstRun + static_cast<int64_t>(run) * kDayNs + static_cast<int64_t>(m) * 250000;
    for (std::size_t e = 0; e < kBusinessEventCount; ++e) {
      // Gaps are rounded one by one as they are added, so latencies of adjoining stages sum
      // exactly.
      if (e > 0) at += std::llround(messages[m][e - 1]);
      record.Timestamps.RecordEarliest(static_cast<BusinessEvent>(e), at);
    }
    for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
      record.Latencies[s] = subtractIfPresent(record.Timestamps, kStageLatencies[s].end, kStageLatencies[s].begin);
    }
    (void)builder.Add(record);
  }
  return FinishRun(std::move(builder), {"run"}, FinishPlan{});
}

}  // namespace

void WriteHistory(const HistoryPlan& plan, uint64_t seed, const std::string& dir) {
  std::mt19937_64 random(seed);
  ReportOptions options;
  for (const char* p : {"50", "90", "99", "99.9"}) options.percentiles.push_back(*ParsePercentile(p));
  options.confidence = ParseConfidence("95");
  FigureRequest request;
  request.percentiles = options.percentiles;
  request.confidence = options.confidence;
  request.intervals = true;
  // Lives outside the loop because each run's draw builds on the one before.
  double draw = 0;
  for (std::size_t run = 0; run < plan.runs; ++run) {
    const RunFigures figures = FigureRun(GatherRun(plan, run, draw, random), nullptr, request);
    TextBuffer json;
    WriteReportJSON(&figures, nullptr, nullptr, options, {}, json);
    char name[32];
    std::snprintf(name, sizeof name, "/run-%02zu.json", run);
    FILE* file = std::fopen((dir + name).c_str(), "wb");
    std::fwrite(json.view().data(), 1, json.view().size(), file);
    std::fclose(file);
  }
}

}  // namespace latencylog
