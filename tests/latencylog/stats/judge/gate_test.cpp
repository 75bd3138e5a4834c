#include "latencylog/stats/judge/gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace latencylog {
namespace {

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
    const GateResult result = EvaluateGate(gate, run, &baseline, std::nullopt);
    EXPECT_EQ(result.verdict == GateResult::Verdict::kCrossed, c.crossed) << c.gate;
    EXPECT_EQ(result.line, c.line) << c.gate;
  }
}

}  // namespace
}  // namespace latencylog
