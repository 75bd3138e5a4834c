// latency-stats' model of the two clocks on generated runs whose B clock
// drifts and steps by known amounts: what it must recover, and what it must
// not report where nothing happened.

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "run_tool.h"
#include "temp_dir.h"

namespace {

constexpr int64_t kStart = 1797465600000000000;  // the generator's first message

struct GeneratedRun {
  int messages = 20000;
  uint64_t seed = 1;
  int64_t driftPpb = 0;
  int64_t stepAt = 0, stepSize = 0;  // after the first message; size 0: no step
};

struct Segment {
  std::optional<int64_t> driftPpb;
  bool pathChanged = false;
};

struct Step {
  int64_t at = 0, size = 0;
};

struct Clock {
  int64_t window = 0;
  std::vector<Segment> segments;
  std::vector<Step> steps;
};

std::string Generate(const TempDir& dir, const GeneratedRun& run) {
  const std::string out = dir.Join("raw-" + std::to_string(run.seed));
  std::string command = std::string(GENERATOR_PATH) + " -messages " + std::to_string(run.messages) + " -seed " +
                        std::to_string(run.seed) + " -drift " + std::to_string(run.driftPpb) + " -output-dir " + out;
  if (run.stepSize != 0)
    command += " -step " + std::to_string(run.stepAt) + "ns," + std::to_string(run.stepSize) + "ns";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return out;
}

// The whole run's clock as latency-stats -json gives it, folding the raw logs in memory.
Clock Measure(const GeneratedRun& run) {
  TempDir dir;
  const std::string raw = Generate(dir, run);
  const ToolRun stats =
      RunProgram(LATENCY_STATS_PATH, dir.path(),
                 {"-json", "-top", "0", "-input", raw + "/raw-0.jsonl", "-input", raw + "/raw-1.jsonl"});
  EXPECT_EQ(stats.exitStatus, 0) << stats.err;
  simdjson::dom::parser parser;
  simdjson::dom::element all = parser.parse(stats.out)["groups"].at(0);
  Clock clock;
  clock.window = int64_t(all["series"]["window"]);
  for (simdjson::dom::element segment : simdjson::dom::array(all["clock"]["segments"])) {
    std::optional<int64_t> ppb;
    if (!segment["drift_ppb"].is_null()) ppb = int64_t(segment["drift_ppb"]);
    clock.segments.push_back({ppb, bool(segment["path_changed"])});
  }
  for (simdjson::dom::element step : simdjson::dom::array(all["clock"]["steps"])) {
    clock.steps.push_back({int64_t(step["at"]) - kStart, int64_t(step["size"])});
  }
  return clock;
}

std::string Describe(const GeneratedRun& run) {
  return std::to_string(run.messages) + " messages, seed " + std::to_string(run.seed) + ", drift " +
         std::to_string(run.driftPpb) + " ppb, step " + std::to_string(run.stepSize) + " ns at " +
         std::to_string(run.stepAt) + " ns";
}

// Found once, within a window of where it happened, its size within 10% or 5 µs.
void ExpectStepFound(const GeneratedRun& run) {
  SCOPED_TRACE(Describe(run));
  const Clock clock = Measure(run);
  ASSERT_EQ(clock.steps.size(), 1u);
  EXPECT_LE(std::llabs(clock.steps[0].at - run.stepAt), clock.window);
  EXPECT_LE(std::llabs(clock.steps[0].size - run.stepSize), std::max<int64_t>(std::llabs(run.stepSize) / 10, 5000));
  EXPECT_EQ(clock.segments.size(), 2u);
}

TEST(ClockOfGeneratedRuns, RecoversTheDriftWithinATenthOfAPartPerMillion) {
  for (const int64_t ppb : {-50000, 0, 20000}) {
    const GeneratedRun run{20000, 3, ppb};
    SCOPED_TRACE(Describe(run));
    const Clock clock = Measure(run);
    EXPECT_TRUE(clock.steps.empty());
    ASSERT_EQ(clock.segments.size(), 1u);
    ASSERT_TRUE(clock.segments[0].driftPpb);
    EXPECT_LE(std::llabs(*clock.segments[0].driftPpb - ppb), 100);
  }
}

TEST(ClockOfGeneratedRuns, FindsAStepUpOrDownWithOrWithoutDrift) {
  for (const GeneratedRun& run :
       {GeneratedRun{20000, 4, 0, 2'500'000'000, 200'000}, GeneratedRun{20000, 5, 0, 2'500'000'000, -200'000},
        GeneratedRun{20000, 6, 20000, 2'500'000'000, 200'000}, GeneratedRun{20000, 7, -50000, 1'234'567'890, -200'000},
        GeneratedRun{20000, 8, 50000, 3'700'000'000, 20'000}}) {
    ExpectStepFound(run);
  }
}

TEST(ClockOfGeneratedRuns, TheTableSaysTheDriftAndTheStep) {
  TempDir dir;
  const std::string raw = Generate(dir, {20000, 9, 20000, 2'500'000'000, 200'000});
  const ToolRun stats = RunProgram(LATENCY_STATS_PATH, dir.path(),
                                   {"-top", "0", "-input", raw + "/raw-0.jsonl", "-input", raw + "/raw-1.jsonl"});
  ASSERT_EQ(stats.exitStatus, 0) << stats.err;
  // Each segment fitted on its own; the step's moment from the first message the new clock met. The least
  // gap bounds B's clock at its own moment only, and each drift has its interval.
  EXPECT_NE(stats.out.find("clocks: B's clock is at most 451.4 µs ahead of A's at 00:00:00.033 (over 19,993 "
                           "messages with timestamps from both nodes); B's clock gains 19.7 ppm on A's, between "
                           "+13.2 and +20.3 ppm at 95% confidence (B minus A at most 450.6 µs at 00:00:00.000, "
                           "499.9 µs at 00:00:02.499); then B's clock gains 20.0 ppm on A's, between +17.7 and "
                           "+27.4 ppm at 95% confidence (B minus A at most 700.0 µs at 00:00:02.499, 750.0 µs at "
                           "00:00:04.999)\nclock step of +200.3 µs at 00:00:02.499\n"),
            std::string::npos)
      << stats.out;
}

// The step test's false alarms and power: in step-free runs of every size
// and drift no step at all, and steps found in small runs too. Long, so
// the release tests run them and the sanitizer build does not.
TEST(ClockStatistics, NoStepInFortyStepFreeRunsOfEverySizeAndDrift) {
  std::mt19937_64 random(2026);
  std::uniform_int_distribution<int64_t> drift(-50000, 50000);
  for (int i = 0; i < 40; ++i) {
    const GeneratedRun run{static_cast<int>(std::lround(2000 * std::pow(200.0, i / 39.0))),
                           100 + static_cast<uint64_t>(i), drift(random)};
    SCOPED_TRACE(Describe(run));
    const Clock clock = Measure(run);
    EXPECT_TRUE(clock.steps.empty());
    ASSERT_EQ(clock.segments.size(), 1u);
    EXPECT_FALSE(clock.segments[0].pathChanged);
  }
}

TEST(ClockStatistics, FindsStepsOfATenthOfAMillisecondInSmallRuns) {
  std::mt19937_64 random(17);
  std::uniform_int_distribution<int64_t> drift(-50000, 50000);
  for (int i = 0; i < 12; ++i) {
    const int messages = i % 3 == 0 ? 2000 : i % 3 == 1 ? 5000 : 10000;
    const int64_t span = int64_t{messages} * 250'000;
    std::uniform_int_distribution<int64_t> at(span / 10, span * 9 / 10);
    ExpectStepFound({messages, 200 + static_cast<uint64_t>(i), drift(random), at(random), i % 2 ? 100'000 : -100'000});
  }
}

}  // namespace
