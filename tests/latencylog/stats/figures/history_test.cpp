#include "latencylog/stats/figures/history.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

#include "history_runs.h"
#include "latencylog/stats/judge/gate.h"
#include "latencylog/stats/model/student_t.h"
#include "latencylog/stats/page/report_history.h"
#include "latencylog/stats/page/report_page.h"
#include "latencylog/stats/report/report.h"
#include "run_tool.h"
#include "temp_dir.h"

namespace latencylog {
namespace {

constexpr std::size_t kHistories = 80;
// Dereferenced without a check, so both names have to be stages that FindStage knows.
const std::size_t kBProcessing = *FindStage("b_processing"), kAQueue = *FindStage("a_queue");
// Positions of the two figures within a stage's points; the tests use them both to fill points and
// to look up a series.
constexpr std::size_t kP50 = 0, kP99 = 2;

// The folder is removed when this returns, which does no harm, as the reports have been read into
// runs by then.
HistoryFigures HistoryOf(const HistoryPlan& plan, uint64_t seed) {
  const TempDir dir;
  WriteHistory(plan, seed, dir.path());
  std::vector<RunPoints> runs;
  EXPECT_FALSE(ReadRunReports(dir.path(), runs));
  return FigureHistory(std::move(runs), *ParseConfidence("95"));
}

// In how many of kHistories histories of `plan` (seeds from `seed` on) `found` holds.
std::size_t CountHistories(const HistoryPlan& plan, uint64_t seed,
                           const std::function<bool(const HistoryFigures&)>& found) {
  std::size_t count = 0;
  // History h uses seed + h, so a test takes up 80 seeds in a row. The tests below start at 100,
  // 300, 500, 700 and 900 and therefore share none.
  for (std::size_t h = 0; h < kHistories; ++h) count += found(HistoryOf(plan, seed + h)) ? 1u : 0u;
  return count;
}

// Whether all messages' series of the stage and figure has a change starting within one run of `at`.
bool ChangedNear(const HistoryFigures& history, std::size_t stage, std::size_t figure, std::size_t at) {
  // No series for the stage and figure means no change was found, so the caller counts a miss
  // instead of failing.
  const HistorySeries* series = history.Find(stage, figure);
  if (!series) return false;
  for (const HistoryChange& change : series->changes) {
    // Written as at + 1 on both sides because the positions are unsigned: at - 1 would wrap around
    // for 0. For at = 20, changes at 19, 20 and 21 pass.
    if (change.at + 1 >= at && change.at <= at + 1) return true;
  }
  return false;
}

GateResult::Verdict Judge(const HistoryFigures& history, std::string_view text) {
  Gate gate;
  // An ASSERT would not compile here, as it returns without a value and this function has to
  // return a verdict.
  EXPECT_FALSE(ParseGate(text, &gate));
  return EvaluateHistoryGate(gate, history).verdict;
}

// Runs of all messages whose end to end p99 is each of `values`, with an interval of ±2%, an hour apart.
std::vector<RunPoints> EndToEndRuns(const std::vector<double>& values) {
  std::vector<RunPoints> runs;
  for (std::size_t r = 0; r < values.size(); ++r) {
    RunPoints run{"run-" + std::to_string(r) + ".json", static_cast<int64_t>(r) * 3600000000000, {GroupPoints{}}, {}};
    run.groups[0].stages[kEndToEndStage][kP99] = {values[r], true, values[r] * 0.98, values[r] * 1.02};
    runs.push_back(std::move(run));
  }
  return runs;
}

TEST(History, ChangesAreGivenWithTheirLevelsAndTheNewestRunIsJudgedAgainstTheLevelBeforeTheLatest) {
  const HistoryFigures history =
      FigureHistory(EndToEndRuns({100, 101, 99, 100, 102, 100, 130, 131, 129, 130, 132, 140}), *ParseConfidence("95"));
  ASSERT_EQ(history.series.size(), 1u);
  EXPECT_EQ(history.searched, 1u);
  const HistorySeries& series = history.series.front();
  ASSERT_EQ(series.changes.size(), 1u);
  const HistoryChange& change = series.changes.front();
  EXPECT_EQ(change.at, 6u);
  EXPECT_EQ(change.before, 100);
  EXPECT_EQ(change.after, 130.5);
  EXPECT_DOUBLE_EQ(*change.percent, 30.5);
  EXPECT_LE(*change.least, 30.5);
  EXPECT_GE(*change.most, 30.5);
  EXPECT_EQ(series.levels, (std::vector<double>{100, 130.5}));
  const NewestFigure& newest = series.newest;
  EXPECT_EQ(newest.value, 140);
  EXPECT_EQ(newest.level, 100);
  EXPECT_EQ(newest.levelFrom, 0u);
  EXPECT_EQ(newest.levelTo, 6u);
  EXPECT_DOUBLE_EQ(*newest.percent, 40);
  // 140 less and plus Student's t (5 degrees of freedom) of the level's runs' scatter of logarithms, a new
  // run's sqrt(1 + 1/6) times theirs; no nearer than the level's highest run, 102, nor its lowest, 99.
  const std::vector<double> level = {100, 101, 99, 100, 102, 100};
  double mean = 0, squares = 0;
  for (const double v : level) mean += std::log(v) / 6;
  for (const double v : level) squares += (std::log(v) - mean) * (std::log(v) - mean);
  const double reach = StudentCriticalValue(0.05, 5) * std::sqrt(squares / 5 * (1 + 1.0 / 6));
  EXPECT_NEAR(*newest.interval.least, std::min(std::expm1(std::log(1.4) - reach) * 100, 38.0), 1e-9);
  EXPECT_NEAR(*newest.interval.most, std::max(std::expm1(std::log(1.4) + reach) * 100, 41.0), 1e-9);
  EXPECT_EQ(Judge(history, "end_to_end.p99>+30%"), GateResult::Verdict::kCrossed);
  EXPECT_EQ(Judge(history, "end_to_end.p99>+50%"), GateResult::Verdict::kHeld);
  EXPECT_EQ(Judge(history, "end_to_end.p99>+40%"), GateResult::Verdict::kUndecided);
  EXPECT_EQ(Judge(history, "end_to_end.p50>+40%"), GateResult::Verdict::kCrossed);  // no values
}

// Four earlier runs are the least that make a level: 100, 101, 99 and 100 have the median 100,
// while three give none. All these histories are too short to be searched, hence the 0.
TEST(History, WithoutAChangeTheNewestRunIsJudgedAgainstThoseBeforeIt) {
  struct Case {
    std::vector<double> values;
    std::optional<double> level;
  };
  for (const Case& c :
       {Case{{100, 101, 99, 100, 150}, 100}, Case{{100, 101, 99, 150}, std::nullopt}, Case{{100}, std::nullopt}}) {
    const HistoryFigures history = FigureHistory(EndToEndRuns(c.values), *ParseConfidence("95"));
    EXPECT_EQ(history.searched, 0u);
    EXPECT_EQ(history.series.front().newest.level, c.level) << c.values.size();
  }
  const HistoryFigures few = FigureHistory(EndToEndRuns({100, 101, 99, 150}), *ParseConfidence("95"));
  Gate gate;
  ASSERT_FALSE(ParseGate("end_to_end.p99>+10%", &gate));
  EXPECT_EQ(EvaluateHistoryGate(gate, few).line,
            "threshold undecided: end_to_end.p99 has no level to be judged against: it needs 4 earlier runs of one "
            "level");
}

TEST(History, TheTableAndTheJSONSayEachChangeAndTheNewestRunsVerdict) {
  std::vector<RunPoints> runs = EndToEndRuns({100, 101, 99, 100, 102, 100, 130, 131, 129, 130, 132, 140});
  runs.back().file.reset();  // the run of the summary files
  runs[3].groups.push_back({"chat", std::nullopt, {}});
  const HistoryFigures history = FigureHistory(std::move(runs), *ParseConfidence("95"));
  ReportOptions options;
  TextBuffer table, json;
  WriteHistoryTable(history, options, table);
  const std::string text(table.view());
  EXPECT_NE(text.find("\nhistory: 12 runs, from run 1 (run-0.json) at "), std::string::npos) << text;
  EXPECT_NE(text.find("1 change:\n  end_to_end p99 from run 7 (run-6.json) at "), std::string::npos) << text;
  EXPECT_NE(text.find(": 100 ns -> 131 ns, +30.5% [+29.0%, +38.0%]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("newest: run 12 (this run) at "), std::string::npos) << text;
  EXPECT_NE(text.find("end_to_end               -   - +40.0%     -    -          -\n"), std::string::npos) << text;
  WriteReportJSON(nullptr, nullptr, &history, options, {}, json);
  const std::string document(json.view());
  EXPECT_EQ(document.rfind("{\"confidence\": null,\n \"history\": {\"minimum_runs\": 4, \"searched\": 1, "
                           "\"minimum_change\": 2, \"persistence\": 0, \"left_out\": [],\n  \"runs\": "
                           "[{\"file\": \"run-0.json\", \"start\": 0, \"labels\": {}}, ",
                           0),
            0u)
      << document;
  EXPECT_NE(document.find("{\"file\": null, \"start\": 39600000000000, \"labels\": {}}]"), std::string::npos);
  EXPECT_NE(
      document.find("\"changes\": [\n   {\"stage\": \"end_to_end\", \"figure\": \"p99\", \"at\": 6, "
                    "\"before\": 100, \"after\": 131, \"percent\": 30.5, \"interval\": [28.999999999999996, 38]}]"),
      std::string::npos)
      << document;
  EXPECT_NE(
      document.find("{\"stage\": \"end_to_end\", \"figure\": \"p99\", \"value\": 140, \"level\": 100, "
                    "\"level_runs\": [0, 6], \"percent\": 40, \"interval\": [36.063899112248954, 44.049965699061055]}"),
      std::string::npos)
      << document;
}

// A run 40% slower in every stage, as on a slow machine, is left out of
// every series' changes and levels, and said so; the newest run never is.
TEST(History, ARunFarFromThoseAroundItInMostStagesIsLeftOut) {
  std::vector<RunPoints> runs;
  for (std::size_t r = 0; r < 16; ++r) {
    RunPoints run{"run-" + std::to_string(r) + ".json", static_cast<int64_t>(r) * 3600000000000, {GroupPoints{}}, {}};
    const double value = (r == 5 || r == 15 ? 140 : 100) + static_cast<double>(r % 3);
    for (auto& stage : run.groups[0].stages) stage[kP50] = {value, false, {}, {}};
    if (r == 5) {  // a group of none but the wild run
      run.groups.push_back({"chat", std::nullopt, {}});
      run.groups.back().stages[kAQueue][kP50] = {value, false, {}, {}};
    }
    runs.push_back(std::move(run));
  }
  const HistoryFigures history = FigureHistory(std::move(runs), *ParseConfidence("95"));
  EXPECT_EQ(history.wildRuns, std::vector<std::size_t>{5});
  for (const HistorySeries& series : history.series) EXPECT_FALSE(series.levels.empty());
  EXPECT_EQ(history.Changes(), 0u);
  const HistorySeries* series = history.Find(kAQueue, kP50);
  ASSERT_TRUE(series);
  EXPECT_EQ(series->levels, std::vector<double>{101});
  EXPECT_TRUE(series->newest.interval.ExcludesZero());
  TextBuffer table, json;
  WriteHistoryTable(history, {}, table);
  EXPECT_NE(std::string(table.view())
                .find("; left out of changes and levels, far from the runs around them in most stages: run 6 "
                      "(run-5.json)\n"),
            std::string::npos)
      << table.view();
  WriteReportJSON(nullptr, nullptr, &history, {}, {}, json);
  EXPECT_NE(std::string(json.view()).find("\"left_out\": [5]"), std::string::npos) << json.view();
}

// A lasting shift of 1%, which the tests call on runs this steady, is no
// change at the default -min-change of 2%, and one at 0.5% or with none.
TEST(History, AChangeIsReportedOnlyBeyondTheMinimumChange) {
  std::vector<RunPoints> runs =
      EndToEndRuns({100, 100.1, 99.9, 100, 100.05, 99.95, 101, 101.1, 100.9, 101, 101.05, 100.95});
  for (RunPoints& run : runs)
    run.groups[0].stages[kEndToEndStage][kP99] = {run.groups[0].stages[kEndToEndStage][kP99].value, false, {}, {}};
  for (const auto& [minimum, changes] : {std::pair{0.0, 1u}, {0.5, 1u}, {2.0, 0u}}) {
    const HistoryFigures history = FigureHistory(runs, *ParseConfidence("95"), minimum);
    EXPECT_EQ(history.Changes(), changes) << minimum;
  }
}

// A history keeps its figures as doubles, and the largest int64 is 2^63 as one:
// written back, it must stay the largest, not wrap to the least.
TEST(History, FiguresAtTheExtremesOfInt64KeepTheirSign) {
  const double most = static_cast<double>(INT64_MAX);
  const HistoryFigures history =
      FigureHistory(EndToEndRuns({1, 1, 1, 1, 1, 1, most, most, most, most, most, most}), *ParseConfidence("95"));
  ReportOptions options;
  TextBuffer table, json;
  WriteHistoryTable(history, options, table);
  WriteReportJSON(nullptr, nullptr, &history, options, {}, json);
  const std::string text(table.view()), document(json.view());
  EXPECT_NE(text.find("1 ns -> 9223372037 s"), std::string::npos) << text;
  EXPECT_NE(document.find("\"after\": 9223372036854775807"), std::string::npos) << document;
  EXPECT_NE(document.find("\"value\": 9223372036854775807"), std::string::npos) << document;
  EXPECT_EQ(document.find("-9223372036854775808"), std::string::npos) << document;
}

TEST(History, ThePageChartsAFixedNumberOfSeriesListsTheRestAndEscapesTheirNames) {
  std::vector<RunPoints> runs = EndToEndRuns({100, 101, 99, 100, 102, 100, 130, 131, 129, 130, 132, 140});
  for (RunPoints& run : runs) {
    // Fifteen types with the same points as all messages make 16 series, each with the same
    // change. The names carry markup to show that the page escapes it.
    for (int g = 0; g < 15; ++g) {
      run.groups.push_back({"<b>type " + std::to_string(g), std::nullopt, run.groups.front().stages});
    }
  }
  const HistoryFigures history = FigureHistory(std::move(runs), *ParseConfidence("95"));
  ASSERT_EQ(history.Changes(), 16u);
  TextBuffer page;
  AppendReportHTML(page, nullptr, &history, ReportOptions{});
  const std::string html(page.view());
  // Counts each place where the text starts; moving on by one character after a match is enough,
  // as the matches need not be skipped whole.
  const auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
    return n;
  };
  // The charts take the first part of the 16 changes and table rows the remainder. The rows
  // searched for name a message type, so the count fits only if the series of all messages is
  // among the charts.
  EXPECT_EQ(count("<div class=\"history-series\""), kHistoryCharts);
  // These runs have no p50 for the chart drawn always: every chart is a change.
  EXPECT_EQ(count("<tr><td>end_to_end p99 of message type &lt;b&gt;type "), 16 - kHistoryCharts);
  EXPECT_EQ(count("<b>type"), 0u);
}

// The whole way: reports in a folder, this run's summary files, the gate's exit status.
TEST(History, TheCommandJudgesTheNewestRunAndRefusesABadReport) {
  const TempDir dir;
  HistoryPlan plan;
  plan.runs = 12;
  plan.messages = 2000;
  plan.steps = {{kEndToEndStage, 95, 1.5, 11}};
  WriteHistory(plan, 3, dir.path());
  const ToolRun crossed = RunProgram(
      LATENCY_STATS_PATH, dir.path(),
      {"-history", ".", "-json", "-html", "page.html", "-fail", "end_to_end.p99>+10%", "-fail", "end_to_end.p50>+10%"});
  EXPECT_EQ(crossed.exitStatus, 3) << crossed.err;
  EXPECT_EQ(crossed.err.rfind("threshold crossed: end_to_end.p99 +5", 0), 0u) << crossed.err;
  // The median did not move, but twelve runs' scatter cannot tell it from a rise of 10%.
  EXPECT_NE(
      crossed.out.find("\"failed\": [\"end_to_end.p99\\u003e+10%\"], \"undecided\": [\"end_to_end.p50\\u003e+10%\"]}"),
      std::string::npos)
      << crossed.out;
  const std::string page = ReadFile(dir.Join("page.html"));
  EXPECT_NE(page.find("<h2>History</h2>"), std::string::npos);
  EXPECT_NE(page.find("data-series=\"end_to_end p99\""), std::string::npos);
  // Runs without labels, a night apart: the run axis gives their dates; the scale counts from the first level.
  EXPECT_NE(page.find("<text class=\"run-tick\" x=\"139.0\" y=\"129\" font-size=\"10\" text-anchor=\"middle\" "
                      "fill=\"#60708a\">2026-12-18</text>"),
            std::string::npos);
  EXPECT_NE(page.find(">0%</text>"), std::string::npos);
  EXPECT_NE(page.find("<h3>The newest run</h3>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>end_to_end</td>"), std::string::npos);
  // Standard output into the folder: this run's report, being written, is no earlier run.
  RunOptions intoTheFolder;
  intoTheFolder.stdoutPath = dir.Join("tonight.json");
  EXPECT_EQ(RunProgram(LATENCY_STATS_PATH, dir.path(), {"-history", ".", "-json"}, intoTheFolder).exitStatus, 0);
  EXPECT_EQ(ReadFile(dir.Join("tonight.json")).rfind("{\"confidence\": 95,\n \"history\": ", 0), 0u);
  const TempDir empty;
  EXPECT_EQ(RunProgram(LATENCY_STATS_PATH, empty.path(), {"-history", "."}).err,
            "latency-stats: history . holds no report (a file ending in .json), and no summary files were given\n");
  dir.Write("run-99.json", "{\"start\": 1}");
  const ToolRun refused = RunProgram(LATENCY_STATS_PATH, dir.path(), {"-history", "."});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err,
            "latency-stats: read history report ./run-99.json: no \"groups\": not a report of "
            "latency-stats -json from this release on\n");
  EXPECT_EQ(refused.out, "");
}

// The claims below hold for histories of 30 runs of 10,000 messages, every
// run's times scaled by its own factor around 1 with a 3% standard deviation.
// Each counts over a fixed set of seeds; the figures measured are in the comments.

// b_processing's p99 (its values from its p95 up) in 72 of 80; end to end's
// p99 moves about 2% with it, within the scatter, and is found in 2. a_queue's
// p50 (all its values) in 79 of 80.
TEST(HistoryStatistics, TenPercentStepsAreFoundAtTheirRun) {
  struct Case {
    HistoryStep step;
    std::size_t figure;
    uint64_t seed;
  };
  for (const Case& c : {Case{{kBProcessing, 95, 1.10, 20}, kP99, 100}, Case{{kAQueue, 0, 1.10, 20}, kP50, 900}}) {
    HistoryPlan plan;
    plan.steps = {c.step};
    const auto found = [&](const HistoryFigures& h) { return ChangedNear(h, c.step.stage, c.figure, 20); };
    // The limit is 72 of 80, a little below the counts measured, so small changes to the search do
    // not fail the test while a real loss of power does.
    EXPECT_GE(CountHistories(plan, c.seed, found), kHistories * 9 / 10) << kStageLatencies[c.step.stage].name;
  }
}

TEST(HistoryStatistics, AStepThatMovesEndToEndBeyondTheScatterIsFoundThereToo) {
  HistoryPlan plan;
  plan.steps = {{kBProcessing, 90, 1.50, 20}};
  // Both changes have to appear in the same history; counting them apart would accept histories
  // that show just one.
  const auto both = [](const HistoryFigures& h) {
    return ChangedNear(h, kBProcessing, kP99, 20) && ChangedNear(h, kEndToEndStage, kP99, 20);
  };
  // End to end's p99 moves about +16%: both in 80 of 80.
  EXPECT_GE(CountHistories(plan, 300, both), kHistories * 9 / 10);
}

TEST(HistoryStatistics, StepFreeHistoriesReportNoChangeAndHoldTheGate) {
  HistoryPlan plan;
  plan.byMessageType = true;
  std::size_t changed = 0, crossed = 0;
  // Looped by hand rather than through CountHistories because two counts are taken from each
  // history, which is costly to generate.
  for (std::size_t h = 0; h < kHistories; ++h) {
    const HistoryFigures history = HistoryOf(plan, 500 + h);
    ASSERT_EQ(history.groups.size(), 4u);
    changed += history.Changes() > 0 ? 1u : 0u;
    crossed += Judge(history, "end_to_end.p99>+10%") == GateResult::Verdict::kCrossed ? 1u : 0u;
  }
  // At most 4 of 80, or 5%, may report a change in any of their series, over all messages and each
  // type together. The gate is held to the same limit.
  EXPECT_LE(changed, kHistories / 20);
  EXPECT_LE(crossed, kHistories / 20);
}

// On histories as noisy as real ones (a slow drift, two machines in turn,
// outliers, scatter that persists from run to run) no change is reported in
// more than alpha of them, and a step of 10% in a stage is still found where
// it is, in 9 of 10 (in half among persistent runs). Without the tests
// widened by the runs' persistence, 8 of the 40 persistent histories report a
// change; with the outlying runs kept in, the outliers hide the step in 5 of 40.
TEST(HistoryStatistics, NoisyHistoriesHoldTheFalseAlarmsAndFindRealSteps) {
  constexpr std::size_t kNoisy = 40;
  HistoryPlan base;
  base.messages = 4000;
  struct Shape {
    std::string name;
    HistoryPlan plan;
    std::size_t found = kNoisy * 9 / 10;  // histories in which a 10% step is found, at least
  };
  std::vector<Shape> shapes(4, {"", base});
  shapes[0].name = "drifting", shapes[0].plan.driftPerRun = 1.001;
  shapes[1].name = "two machines", shapes[1].plan.otherMachine = 1.05;
  shapes[2].name = "outliers", shapes[2].plan.outlierShare = 0.05, shapes[2].plan.outlierFactor = 1.4;
  // A step must stand out of the wander: the price of holding the false alarms.
  shapes[3].name = "correlated", shapes[3].plan.persistence = 0.7, shapes[3].found = kNoisy / 2;
  // Changed: 2, 0, 1 and 1 of 40; found: 39, 36, 40 and 24.
  for (Shape& shape : shapes) {
    std::size_t changed = 0, found = 0;
    for (std::size_t h = 0; h < kNoisy; ++h) changed += HistoryOf(shape.plan, 1300 + h).Changes() > 0 ? 1u : 0u;
    EXPECT_LE(changed, kNoisy / 20) << shape.name;
    shape.plan.steps = {{kAQueue, 0, 1.10, 15}};
    for (std::size_t h = 0; h < kNoisy; ++h) {
      found += ChangedNear(HistoryOf(shape.plan, 1400 + h), kAQueue, kP50, 15) ? 1u : 0u;
    }
    EXPECT_GE(found, shape.found) << shape.name;
  }
}

// A step in every stage moves each series' levels alike, as persistent
// scatter would, but each series' persistence is measured about its step:
// a 10% one is found in 39 of 40, and a_queue's share of it in 38.
TEST(HistoryStatistics, AStepInEveryStageIsNoPersistence) {
  HistoryPlan plan;
  plan.messages = 4000;
  plan.steps = {{kEndToEndStage, 0, 1.10, 15}};
  std::size_t found = 0, inAQueue = 0;
  for (std::size_t h = 0; h < 40; ++h) {
    const HistoryFigures history = HistoryOf(plan, 1400 + h);
    found += ChangedNear(history, kEndToEndStage, kP50, 15) ? 1u : 0u;
    inAQueue += ChangedNear(history, kAQueue, kP50, 15) ? 1u : 0u;
  }
  EXPECT_GE(found, 36u);
  EXPECT_GE(inAQueue, 36u);
}

// Judged as a prediction, the newest run of a change-free history lies
// outside where a new run of its level would fall in at most 1 − confidence
// of histories, figure by figure over all stages, the mean and incomplete as
// well as the percentiles, and a gate crosses no more often; a newest run 30%
// slower in one stage is told in 9 of 10 histories of 12 runs or more.
TEST(HistoryStatistics, TheNewestRunIsJudgedAsAPredictionOfItsLevel) {
  constexpr std::size_t kFigures = kHistoryFigures.size();
  std::array<std::size_t, kFigures> flagged{};
  std::size_t crossed = 0;
  for (std::size_t h = 0; h < kHistories; ++h) {
    const HistoryFigures history = HistoryOf(HistoryPlan{}, 900 + h);
    for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
      for (std::size_t f = 0; f < kFigures; ++f) {
        const HistorySeries* series = history.Find(s, f);
        flagged[f] += series && series->newest.interval.ExcludesZero() ? 1u : 0u;
      }
    }
    crossed += Judge(history, "a_queue.mean>+0.1%") == GateResult::Verdict::kCrossed ? 1u : 0u;
  }
  // Of 480 each: 22, 20, 19, 21, 17 and 0; the gate 1 of 80.
  for (std::size_t f = 0; f < kFigures; ++f) {
    EXPECT_LE(flagged[f], kHistories * kStageLatencies.size() / 20) << kHistoryFigures[f];
  }
  EXPECT_LE(crossed, kHistories / 20);
  HistoryPlan stepped;
  stepped.runs = 12;
  stepped.steps = {{kAQueue, 0, 1.30, 11}};
  std::array<std::size_t, kFigures> told{};
  for (std::size_t h = 0; h < kHistories; ++h) {
    const HistoryFigures history = HistoryOf(stepped, 1100 + h);
    for (std::size_t f = 0; f < kIncompleteFigure; ++f) {
      told[f] += history.Find(kAQueue, f)->newest.interval.ExcludesZero() ? 1u : 0u;
    }
  }
  for (std::size_t f = 0; f < kIncompleteFigure; ++f) {
    EXPECT_GE(told[f], kHistories * 9 / 10) << kHistoryFigures[f];
  }
}

}  // namespace
}  // namespace latencylog
