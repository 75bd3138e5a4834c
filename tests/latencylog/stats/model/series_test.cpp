/*
 * Checks how a run is cut into time windows of one width, and how each window is then numbered,
 * counted, figured and judged. The helpers build records by hand and send them through the run
 * builder, which yields the time range that the frame of windows is made from before the run is
 * finished. The first tests call the numbering, default width and window limit directly. The later
 * ones read the finished series of the run's one group, or hand the run to threshold gates that
 * name a window width of their own and compare the exact lines printed.
 */
#include "latencylog/stats/model/series.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "latencylog/stats/figures/run_stats.h"
#include "latencylog/stats/judge/gate.h"

namespace latencylog {
namespace {

// Text that does not parse throws from value(), so a mistyped percentile ends the test instead of
// yielding a wrong rank.
Percentile P(std::string_view text) { return ParsePercentile(text).value(); }

// A complete message sent at `time` (its A_APP_PREP_BEGIN), end to end `endToEnd`;
// without any A_ timestamp when `time` is none, without its B_PERSIST_END when incomplete.
StatsRecord Message(std::optional<int64_t> time, int64_t endToEnd, bool incomplete = false) {
  StatsRecord record;
  // One type and one route for all records puts them in a single group, which is why the tests
  // read groups[0] alone.
  record.MessageType = "chat";
  record.From = "a";
  record.To = "b";
  if (time) {
    record.Timestamps.RecordEarliest(BusinessEvent::kAAppPrepBegin, *time);
    record.Timestamps.RecordEarliest(BusinessEvent::kATxSched, *time + 5);
    record.Timestamps.RecordEarliest(BusinessEvent::kATxSoftware, *time + 7);
  }
  // B's timestamps are set even when A has none, counted from 0 then, so an untimed message is
  // still a message with a latency, just without a place in the windows.
  record.Timestamps.RecordEarliest(BusinessEvent::kBRxSoftware, time.value_or(0) + 20);
  record.Timestamps.RecordEarliest(BusinessEvent::kBAppRecv, time.value_or(0) + 30);
  if (!incomplete) record.Timestamps.RecordEarliest(BusinessEvent::kBPersistEnd, time.value_or(0) + endToEnd);
  // The latency is set directly rather than derived from the timestamps, so an incomplete message
  // still brings an end-to-end value: a window of two messages, one incomplete, counts two values.
  record.Latencies[kEndToEndStage] = endToEnd;
  return record;
}

// The order of `percentiles` fixes the last argument of Series::Figure: by default 0 is p50, 1 is
// p90, 2 is p99, and 3, one past the list, is the maximum.
RunStats Gathered(const std::vector<StatsRecord>& records, std::optional<int64_t> width,
                  const std::array<bool, kStageLatencies.size()>& gatedStages = {},
                  const std::vector<Percentile>& percentiles = {P("50"), P("90"), P("99")}) {
  RunStatsBuilder builder({}, 0);
  for (const StatsRecord& record : records) EXPECT_FALSE(builder.Add(record));
  FinishPlan plan{std::nullopt, percentiles, gatedStages, std::nullopt};
  // The time range is complete only once all records are added, and the frame must be in the plan
  // before FinishRun takes the builder. Without a timed message the plan keeps no frame, and the
  // groups get no series.
  if (builder.Times()) {
    SeriesFrame frame;
    // A false result means the frame was accepted. The empty string stands where a refusal would
    // quote the width as typed, so it matters only on failure.
    EXPECT_FALSE(FrameSeries(*builder.Times(), width, "", "this run", &frame));
    plan.series = frame;
  }
  return FinishRun(std::move(builder), {}, plan);
}

TEST(Series, WindowsFallOnWholeMultiplesOfTheWidthBeforeTheEpochToo) {
  struct Case {
    int64_t time, width, number;
  };
  // Division rounds down, not toward zero as C++ does: -1 / 10 would give 0 and put -1 in the
  // window of 0 to 9. The last case is about -1.84 widths, so window -2, whose start at -10^19
  // lies below what int64_t holds.
  const Case cases[] = {{0, 10, 0},
                        {9, 10, 0},
                        {10, 10, 1},
                        {-1, 10, -1},
                        {-10, 10, -1},
                        {-11, 10, -2},
                        {INT64_MAX, 1, INT64_MAX},
                        {INT64_MIN, 5'000'000'000'000'000'000, -2}};
  for (const Case& c : cases) EXPECT_EQ(WindowNumber(c.time, c.width), c.number) << c.time << " / " << c.width;
}

// Times in order, across the epoch, jumping back and far ahead, at the ends
// of the range: numbered as WindowNumber numbers each alone.
TEST(Series, NumberingInOrderAgreesWithEachWindowNumber) {
  const std::vector<int64_t> times = {-25,
                                      -21,
                                      -20,
                                      -11,
                                      -10,
                                      -1,
                                      0,
                                      9,
                                      10,
                                      19,
                                      20,
                                      35,
                                      3,
                                      2,
                                      1000,
                                      1010,
                                      1019,
                                      INT64_MIN,
                                      INT64_MIN + 9,
                                      INT64_MAX - 10,
                                      INT64_MAX,
                                      0};
  for (const int64_t width : {int64_t{1}, int64_t{10}, int64_t{1'000'000'007}, INT64_MAX}) {
    // One numbering object serves the whole list, so each time is numbered after whatever the one
    // before left behind; a fresh object for each time would not test the jumps back and ahead.
    WindowNumbering numbering(width);
    for (const int64_t time : times) EXPECT_EQ(numbering.Of(time), WindowNumber(time, width)) << time << " / " << width;
  }
}

TEST(Series, DefaultWidthIsTheNarrowestRoundOneOfAtMost120Windows) {
  struct Case {
    TimeRange range;
    int64_t width;
  };
  // Widths are 1, 2 or 5 times a power of ten. What counts is the windows touched, not the span
  // divided by the width: 5..244 at 2 ns runs from window 2 to window 122, which is 121, so the
  // width goes to 5 ns. The case of 100 s takes 1 s for 100 windows, as 500 ms would need 200.
  const Case cases[] = {
      {{7, 7}, 1},    // one instant: one window of 1 ns
      {{0, 119}, 1},  // 120 windows
      {{0, 120}, 2},  // 121 at 1 ns
      {{1, 119}, 1},  // 119
      {{5, 244}, 5},  // 240 ns, but 121 windows of 2 ns as they fall
      {{-1'000'000'000, 98'999'999'999}, 1'000'000'000},
      {{INT64_MIN, INT64_MAX}, 200'000'000'000'000'000},  // 94 windows
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultWindowWidth(c.range), c.width) << c.range.earliest << ".." << c.range.latest;
    // The count needs more than 64 bits: the full range at 1 ns is 2^64 windows, one more than
    // uint64_t can hold.
    EXPECT_LE(WindowCount(c.range, c.width), static_cast<unsigned __int128>(kDefaultWindows));
  }
}

TEST(Series, RefusesMoreThanTenThousandWindows) {
  SeriesFrame frame;
  // The limit is inclusive: times 0 to 9,999 at 1 ns fill exactly 10,000 windows, and one more
  // nanosecond is refused.
  EXPECT_FALSE(FrameSeries({0, 9'999}, 1, "1ns", "this run", &frame));
  EXPECT_EQ(frame.windows, 10'000);
  EXPECT_EQ(FrameSeries({0, 10'000}, 1, "1ns", "this run", &frame).text(),
            "-window 1ns gives 10,001 windows over this run (at most 10,000): choose a wider window");
  // A day has 86,400,000 ms, and the latest time falls on the start of one more window, hence the
  // final 1.
  EXPECT_EQ(FrameSeries({0, 86'400'000'000'000}, 1'000'000, "1ms", "this run", &frame).text(),
            "-window 1ms gives 86,400,001 windows over this run (at most 10,000): choose a wider window");
  EXPECT_EQ(FrameSeries({INT64_MIN, INT64_MAX}, 1, "1ns", "the baseline", &frame).text(),
            "-window 1ns gives 18,446,744,073,709,551,616 windows over the baseline (at most 10,000): choose a "
            "wider window");
}

TEST(Series, ListsEachWindowsMessagesAndFiguresAndCountsTheUntimed) {
  // Windows of 100 ns from -100: one before the epoch, an empty one, then two.
  const RunStats run = Gathered({Message(-100, 40), Message(-1, 10, true), Message(150, 70), Message(199, 80),
                                 Message(std::nullopt, 5), Message(200, 60), Message(250, 90)},
                                100);
  // An index counts from frame.first, so window number -1 has index 0 and number 1 has index 2.
  // `filled` leaves out the empty window, so a position in it is not an index.
  const Series& series = *run.groups[0].series;
  EXPECT_EQ(series.frame.first, -1);
  EXPECT_EQ(series.frame.windows, 4);
  // The untimed message is in no window, yet its value stays among the run's seven checked at the
  // end.
  EXPECT_EQ(series.untimed, 1);
  ASSERT_EQ(series.filled.size(), 3u);
  const std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t>> listed = {{0, 2, 1, 2}, {2, 2, 0, 2}, {3, 2, 0, 2}};
  for (std::size_t w = 0; w < listed.size(); ++w) {
    const auto [index, messages, incomplete, values] = listed[w];
    EXPECT_EQ(series.filled[w].index, index);
    EXPECT_EQ(series.filled[w].messages, messages);
    EXPECT_EQ(series.filled[w].incomplete, incomplete);
    EXPECT_EQ(series.filled[w].counts[kEndToEndStage], values);
    EXPECT_EQ(series.filled[w].counts[0], 0);  // no a_processing in any
    EXPECT_EQ(series.Figure(w, 0, 0), std::nullopt);
  }
  // p50, p90, p99, max of {10, 40}, {70, 80}, {60, 90}.
  EXPECT_EQ(series.Figure(0, kEndToEndStage, 0), 10);
  // By nearest rank, p50 of two values is the first and p90 the second, as 0.9 × 2 rounds up to 2.
  EXPECT_EQ(series.Figure(0, kEndToEndStage, 1), 40);
  EXPECT_EQ(series.Figure(0, kEndToEndStage, 3), 40);
  EXPECT_EQ(series.Figure(1, kEndToEndStage, 0), 70);
  EXPECT_EQ(series.Figure(2, kEndToEndStage, 2), 90);
  // The whole run's figures are untouched by the cut.
  EXPECT_EQ(run.groups[0].stages[kEndToEndStage].sorted.size(), 7u);
}

TEST(Series, WorstWindowIsJudgedAtWhatTheMedianWindowCanTell) {
  // 9 and 12 values: the median, 10.5, tells p90 (10 values) but not p99 (100);
  // only the window of 12 has enough for p90, though the other holds the slowest.
  std::vector<StatsRecord> records;
  for (int i = 0; i < 9; ++i) records.push_back(Message(i, i == 0 ? 1000 : 10));
  for (int i = 0; i < 12; ++i) records.push_back(Message(100 + i, 20 + i));
  // The series is copied out because the RunStats returned here is gone at the end of the
  // statement.
  const Series split = *Gathered(records, 100).groups[0].series;
  EXPECT_EQ(split.Percentiles()[split.judgedAt].text, "90");
  ASSERT_TRUE(split.worst);
  EXPECT_EQ(split.filled[*split.worst].index, 1);
  // The window of 12 holds 20 to 31; 0.9 × 12 = 10.8 rounds up to rank 11, which is 30.
  EXPECT_EQ(split.Figure(*split.worst, kEndToEndStage, split.judgedAt), 30);

  // One value a window tells no percentile below 100: judged at the lowest, and no window has enough.
  const Series single = *Gathered({Message(0, 5), Message(100, 7)}, 100, {}, {P("99"), P("50")}).groups[0].series;
  // p99 is asked for first, so falling back to p50 shows that the lowest percentile is taken, not
  // the first listed.
  EXPECT_EQ(single.Percentiles()[single.judgedAt].text, "50");
  EXPECT_FALSE(single.worst);
  const Series max = *Gathered({Message(0, 5), Message(100, 7)}, 100, {}, {P("50"), P("100")}).groups[0].series;
  // The 100th percentile needs just one value, so here both windows qualify and the one with 7 is
  // the worst.
  EXPECT_EQ(max.Percentiles()[max.judgedAt].text, "100");
  EXPECT_EQ(max.filled[*max.worst].index, 1);
}

TEST(Series, RunWithoutTimesHasNoSeries) {
  const RunStats run = Gathered({Message(std::nullopt, 5)}, std::nullopt);
  EXPECT_FALSE(run.groups[0].series);
}

TEST(Series, WindowGatesJudgeTheWorstWindow) {
  ::setenv("TZ", "UTC", 1);  // the lines name the windows in local time
  ::tzset();
  // Windows of 1 s: 0 s with 100 values of 1 ms, 1 s with 100 of 2 ms and one of 9 ms,
  // 2 s empty, 3 s with 5 values of 20 ms.
  std::vector<StatsRecord> records;
  for (int i = 0; i < 100; ++i) records.push_back(Message(i * 1'000'000, 1'000'000));
  for (int i = 0; i < 100; ++i) records.push_back(Message(1'000'000'000 + i * 1'000'000, 2'000'000));
  // This makes 101 values in the window at 1 s. Rank 0.99 × 101 = 99.99 rounds up to 100, still a
  // 2 ms value, so p99 is 2 ms while the 9 ms one shows only in the maximum.
  records.push_back(Message(1'500'000'000, 9'000'000));
  for (int i = 0; i < 5; ++i) records.push_back(Message(3'000'000'000 + i, 20'000'000));
  struct Case {
    std::string gate;
    bool crossed;
    std::string line;
  };
  // The worst window depends on the comparison: the highest figure for > and >=, the lowest for <.
  // An empty window counts as 0 messages, so it crosses count/1s<5, but it has no mean to be
  // judged by. A threshold that cannot be evaluated is expected as crossed, so that missing data
  // does not pass.
  const Case cases[] = {
      {"end_to_end.p99/1s>1.5ms", true,
       "threshold crossed: end_to_end.p99/1s = 2.000 ms in the window from 1970-01-01 00:00:01 > 1.5ms"},
      {"end_to_end.p99/1s>2ms", false, ""},  // the 5 values at 3 s are too few for p99
      {"end_to_end.max/1s>=20ms", true,
       "threshold crossed: end_to_end.max/1s = 20.00 ms in the window from 1970-01-01 00:00:03 >= 20ms"},
      {"end_to_end.p99.9/1s>1s", true,
       "threshold not evaluated: end_to_end.p99.9/1s has no window of 1,000 values or more"},
      {"end_to_end.count/1s<5", true,
       "threshold crossed: end_to_end.count/1s = 0 in the window from 1970-01-01 00:00:02 < 5"},
      {"end_to_end.count/2s<5", false, ""},  // 2 s to 4 s holds the 5
      {"a_queue.p50/1s>1ms", true, "threshold not evaluated: a_queue.p50/1s has no window of 2 values or more"},
      {"end_to_end.mean/500ms<1.5ms", true,
       "threshold crossed: end_to_end.mean/500ms = 1.000 ms in the window from 1970-01-01 00:00:00.000 < 1.5ms"},
      {"end_to_end.missing/1ns>0", false, ""},  // 10^9 windows a second, only the ones holding a message numbered
  };
  std::vector<Gate> gates;
  std::array<bool, kStageLatencies.size()> gatedStages{};
  for (const Case& c : cases) {
    ASSERT_FALSE(ParseGate(c.gate, &gates.emplace_back())) << c.gate;
    // The stages must be marked before the run is gathered, since the plan given to FinishRun
    // carries them.
    gatedStages[gates.back().stage] = true;
  }
  FigureRequest request;
  // The request gathers what all gates need before the figures are worked out once; EvaluateGate
  // then takes its answers from that one run. The gates' widths differ from each other, so their
  // windows are not those of the series frame.
  for (const Gate& gate : gates) AskFor(gate, request);
  const RunFigures run = FigureRun(Gathered(records, std::nullopt, gatedStages), nullptr, request);
  for (std::size_t i = 0; i < gates.size(); ++i) {
    const GateResult result = EvaluateGate(gates[i], run);
    EXPECT_EQ(result.verdict == GateResult::Verdict::kCrossed, cases[i].crossed) << cases[i].gate;
    EXPECT_EQ(result.line, cases[i].line) << cases[i].gate;
  }
  Gate relative;
  EXPECT_EQ(ParseGate("end_to_end.p99/1s>+10%", &relative).text(),
            "malformed -fail end_to_end.p99/1s>+10%: a relative threshold compares the whole run with the baseline, "
            "not a window");
  EXPECT_EQ(ParseGate("end_to_end.p99/0s>1ms", &relative).text(),
            "malformed -fail end_to_end.p99/0s>1ms: the window 0s: a duration of at least 1 ns, such as 100ms or 1s");
  // 10^10 s is 10^19 ns, above the int64_t maximum of about 9.22 × 10^18.
  EXPECT_EQ(ParseGate("end_to_end.p99/10000000000s>1ms", &relative).text(),
            "malformed -fail end_to_end.p99/10000000000s>1ms: the window 10000000000s: out of range (at most "
            "9223372036.854775807s)");
}

}  // namespace
}  // namespace latencylog
