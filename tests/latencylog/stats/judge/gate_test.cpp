#include "latencylog/stats/judge/gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace latencylog {
namespace {

// The gate judged on the figures of `run`, against `baseline` when one is given.
GateResult Judge(const Gate& gate, RunStats run, const RunStats* baseline, std::optional<Confidence> confidence) {
  FigureRequest request;
  request.confidence = confidence;
  AskFor(gate, request);
  return EvaluateGate(gate, FigureRun(std::move(run), baseline, request));
}

TEST(Gate, ParsesThresholdsAndNamesEachProblem) {
  Gate p99, relative;
  ASSERT_FALSE(ParseGate("end_to_end.p99>5ms", &p99));
  EXPECT_EQ(p99.stage, kEndToEndStage);
  EXPECT_EQ(p99.threshold, 5000000);
  ASSERT_FALSE(ParseGate("a_queue.p50>=+10%", &relative));
  EXPECT_TRUE(relative.relative);
  EXPECT_EQ(relative.comparison, Gate::Comparison::kGreaterOrEqual);
  EXPECT_DOUBLE_EQ(relative.thresholdPercent, 10);

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"end_to_end.p99", "expected STAGE.STATISTIC followed by >, >=, < or <= and a threshold"},
      {"latency.p99>5ms", "unknown stage latency"},
      {"end_to_end.p0>5ms", "unknown statistic p0"},
      {"end_to_end.p99>5", "a duration threshold needs a unit: ns, us, ms or s (5ms)"},
      {"end_to_end.missing>5ms", "a count threshold is a whole number"},
      {"end_to_end.max>+x%", "a relative threshold reads like +10%"},
  };
  for (const auto& [text, why] : bad) {
    Gate gate;
    EXPECT_EQ(ParseGate(text, &gate).message(), "malformed -fail " + text + ": " + why);
  }
}

TEST(Gate, CrossesOnTheValueOrItsChangeAgainstTheBaseline) {
  RunStats run, baseline;
  run.groups.resize(1);
  baseline.groups.resize(1);
  run.groups[0].stages[kEndToEndStage].sorted = {4000000, 6204000};
  run.groups[0].stages[kEndToEndStage].count = 2;
  baseline.groups[0].stages[kEndToEndStage].sorted = {1000000, 5000000};
  struct Case {
    std::string gate;
    bool crossed;
    std::string line;
  };
  const Case cases[] = {
      {"end_to_end.p99>5ms", true, "threshold crossed: end_to_end.p99 = 6.204 ms > 5ms"},
      {"end_to_end.p99>6204us", false, ""},
      {"end_to_end.p99>=6204us", true, "threshold crossed: end_to_end.p99 = 6.204 ms >= 6204us"},
      {"end_to_end.min<1s", true, "threshold crossed: end_to_end.min = 4.000 ms < 1s"},
      {"end_to_end.count>1", true, "threshold crossed: end_to_end.count = 2 > 1"},
      {"end_to_end.max>+25%", false, ""},  // +24.08%
      {"end_to_end.max>+24%", true,
       "threshold crossed: end_to_end.max = 6.204 ms, +24.1% against the baseline's 5.000 ms > +24%"},
      {"a_queue.p50>1s", true, "threshold not evaluated: a_queue.p50 has no values"},
  };
  for (const Case& c : cases) {
    Gate gate;
    ASSERT_FALSE(ParseGate(c.gate, &gate)) << c.gate;
    const GateResult result = Judge(gate, run, &baseline, std::nullopt);
    EXPECT_EQ(result.verdict == GateResult::Verdict::kCrossed, c.crossed) << c.gate;
    EXPECT_EQ(result.line, c.line) << c.gate;
  }
}

// A run's group of all messages whose end to end holds `values`.
RunStats RunOf(std::vector<int64_t> values) {
  RunStats run;
  run.groups.emplace_back();
  StageStats& stage = run.groups.front().stages[kEndToEndStage];
  std::sort(values.begin(), values.end());
  stage.count = static_cast<int64_t>(values.size());
  stage.sorted.assign(values.begin(), values.end());
  return run;
}

// Latencies as queues give them: a lognormal body around 1 ms, and one in
// twenty from a Pareto tail of shape 2.5 from 3 ms on, scaled by `scale`.
std::vector<int64_t> HeavyTailed(std::mt19937_64& random, std::size_t n, double scale) {
  std::lognormal_distribution<double> body(std::log(1e6), 0.4);
  std::uniform_real_distribution<double> uniform;
  std::vector<int64_t> values(n);
  for (int64_t& v : values) {
    const double x = uniform(random) < 0.95 ? body(random) : 3e6 / std::pow(1 - uniform(random), 1 / 2.5);
    v = static_cast<int64_t>(x * scale);
  }
  return values;
}

// How often `gate` is crossed over pairs of runs of n values each, the run
// drawn at `scale` times the baseline's distribution.
int CrossedPairs(const std::string& text, int pairs, std::size_t n, double scale, uint64_t seed) {
  Gate gate;
  EXPECT_FALSE(ParseGate(text, &gate));
  std::mt19937_64 random(seed);
  int crossed = 0;
  for (int i = 0; i < pairs; ++i) {
    const RunStats baseline = RunOf(HeavyTailed(random, n, 1));
    crossed += Judge(gate, RunOf(HeavyTailed(random, n, scale)), &baseline, ParseConfidence("95")).verdict ==
               GateResult::Verdict::kCrossed;
  }
  return crossed;
}

TEST(Gate, OnNoChangeCrossesInAtMostTwoAndAHalfPerCentOfPairs) {
  const int crossed = CrossedPairs("end_to_end.p99>+0%", 1000, 10000, 1, 3);
  EXPECT_LE(crossed, 25) << crossed << " of 1,000";
}

TEST(Gate, SeesAFifteenPerCentRiseOfP99InFourPairsOfFive) {
  const int crossed = CrossedPairs("end_to_end.p99>+0%", 200, 50000, 1.15, 4);
  EXPECT_GE(crossed, 160) << crossed << " of 200";
}

// How a window gate is judged over `trials` runs of `windows` windows of
// 100 ms, each of `perWindow` values uniform below 1 ms, window w's scaled by
// scale(w): the verdicts counted, crossed, held and undecided.
struct Verdicts {
  int crossed = 0, held = 0, undecided = 0;
};
template <typename Scale>
Verdicts JudgeWindows(const std::string& text, int trials, int windows, int perWindow, Scale scale,
                      std::optional<Confidence> confidence, uint64_t seed) {
  Gate gate;
  EXPECT_FALSE(ParseGate(text, &gate));
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int64_t> uniform(0, 999999);
  Verdicts verdicts;
  for (int t = 0; t < trials; ++t) {
    RunStatsBuilder builder({}, 0);
    for (int w = 0; w < windows; ++w) {
      for (int i = 0; i < perWindow; ++i) {
        StatsRecord record;
        record.Timestamps.RecordEarliest(BusinessEvent::kAAppPrepBegin, int64_t{w} * 100'000'000 + i);
        record.Latencies[kEndToEndStage] = static_cast<int64_t>(static_cast<double>(uniform(random)) * scale(w));
        EXPECT_FALSE(builder.Add(record));
      }
    }
    FinishPlan plan;
    plan.gatedStages[kEndToEndStage] = true;
    const GateResult result = Judge(gate, FinishRun(std::move(builder), {}, plan), nullptr, confidence);
    verdicts.crossed += result.verdict == GateResult::Verdict::kCrossed;
    verdicts.held += result.verdict == GateResult::Verdict::kHeld;
    verdicts.undecided += result.verdict == GateResult::Verdict::kUndecided;
  }
  return verdicts;
}

// Every window's true p99 is the threshold: judged as points, the worst of
// ten crosses on noise nearly every time; judged by intervals that share the
// confidence across the windows, at most the risk asked for.
TEST(Gate, AWindowGateAtTheTrueP99CrossesOnNoiseOnlyAsPoints) {
  const auto same = [](int) { return 1.0; };
  const std::string gate = "end_to_end.p99/100ms>990us";
  const Verdicts points = JudgeWindows(gate, 100, 10, 2000, same, std::nullopt, 5);
  const Verdicts intervals = JudgeWindows(gate, 100, 10, 2000, same, ParseConfidence("95"), 5);
  EXPECT_GE(points.crossed, 95) << points.crossed << " of 100";
  EXPECT_LE(intervals.crossed, 5) << intervals.crossed << " of 100";
}

// One bad moment, a window 30% slower, is caught; a run 20% below the
// threshold in every window holds.
TEST(Gate, AWindowGateCatchesABadWindowAndHoldsAGoodRun) {
  const std::string gate = "end_to_end.p99/100ms>990us";
  const Verdicts bad = JudgeWindows(
      gate, 50, 10, 2000, [](int w) { return w == 6 ? 1.3 : 1.0; }, ParseConfidence("95"), 6);
  const Verdicts good = JudgeWindows(
      gate, 50, 10, 2000, [](int) { return 0.8; }, ParseConfidence("95"), 7);
  EXPECT_EQ(bad.crossed, 50);
  EXPECT_EQ(good.held, 50);
}

}  // namespace
}  // namespace latencylog
