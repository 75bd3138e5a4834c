/*
 * Checks the figures taken from latency records, the texts they are shown as and the thresholds
 * set on them. The statistics tests either fill a StageStats by hand or feed records to a
 * RunStatsBuilder, which gives up its result through a Finish call on the moved builder, and
 * compare the outcome with values worked out by hand. Percentiles and the value sorter are
 * compared with plain reference versions instead. The gate tests parse a threshold first and then
 * judge it on runs whose stages they fill directly, without a builder.
 */
#include "latencylog/stats/run_stats.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "latencylog/stats/duration_text.h"
#include "latencylog/stats/gate.h"
#include "latencylog/stats/report.h"
#include "latencylog/stats/value_sort.h"
#include "latencylog/text/number_format.h"

namespace latencylog {
namespace {

// Turns a percentile text that should be valid into a Percentile. A failed parse is recorded as a
// test failure, yet the caller still gets a default value, so the test runs on instead of reading
// an empty optional.
Percentile P(std::string_view text) {
  const std::optional<Percentile> p = ParsePercentile(text);
  EXPECT_TRUE(p) << text;
  return p.value_or(Percentile{});
}

// The definition itself: the smallest 1-based rank k with k / n >= p / 100.
int64_t BruteForcePercentile(std::vector<int64_t> values, double p) {
  std::sort(values.begin(), values.end());
  for (std::size_t k = 1; k <= values.size(); ++k) {
    // Both sides of k / n >= p / 100 are multiplied by 100 n, which avoids dividing. The 1e-9
    // absorbs an upward rounding of p * n, which would move the answer one rank on where the sides
    // are equal, as for p = 10 of 10 values: 1 * 100 against 10 * 10.
    if (static_cast<double>(k) * 100 >= p * static_cast<double>(values.size()) - 1e-9) return values[k - 1];
  }
  // Not reached for p up to 100, since k = n already satisfies the test. The sample must not be
  // empty, as back() needs a value.
  return values.back();
}

// The identity fields are the same in each record made here, so a test that has to tell records
// apart sets them itself.
StatsRecord WithLatency(int64_t endToEnd) {
  StatsRecord record;
  record.MessageType = "chat";
  record.From = "a";
  record.To = "b";
  record.Latencies[kEndToEndStage] = endToEnd;
  return record;
}

TEST(RunStats, PercentilesFollowTheNearestRankDefinition) {
  // One value, an unsorted pair, ties, negatives, and ten values so that 10, 50 and 90 percent
  // fall exactly on a rank.
  const std::vector<std::vector<int64_t>> samples = {
      {7}, {5, -3}, {2, 2, 2, 9}, {-10, -20, 30, 30, 40}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
  for (const std::vector<int64_t>& values : samples) {
    StageStats stage;
    stage.sorted.assign(values.begin(), values.end());
    // The array is filled by hand here, so the ascending order that picking by rank relies on has
    // to be made by hand too.
    std::sort(stage.sorted.begin(), stage.sorted.end());
    for (std::string_view p : {"0.001", "10", "25", "50", "90", "99.9", "100"}) {
      EXPECT_EQ(stage.At(P(p)), BruteForcePercentile(values, std::stod(std::string(p))))
          << p << " of " << values.size();
    }
  }
  // 99.9 of 1000 values is rank 999 exactly, which floating point would put at 1000.
  EXPECT_EQ(NearestRank(P("99.9"), 1000), 999u);
  // 0.001% of 3 values is 0.00003, which rounds up to rank 1: ranks start at 1, not 0.
  EXPECT_EQ(NearestRank(P("0.001"), 3), 1u);
  // A stage without values has no percentile, which is not the same as a percentile of 0.
  EXPECT_EQ(StageStats{}.At(P("50")), std::nullopt);
}

TEST(RunStats, ParsesPercentilesExactly) {
  // Zero and numbers above 100 are out of range. Signs, exponents, a decimal comma and a point
  // lacking digits on either side are refused too.
  for (std::string_view bad : {"", "0", "0.0", "100.1", "101", "-5", "1e2", "50.", ".5", "5,0", "nan"}) {
    EXPECT_FALSE(ParsePercentile(bad)) << bad;
  }
  // The kept text is normalized: needless zeros go, in front and after the last decimal digit,
  // while those in 0.005 and 100 stay.
  EXPECT_EQ(P("99.90").text, "99.9");
  EXPECT_EQ(P("050").text, "50");
  EXPECT_EQ(P("0.005").text, "0.005");
  EXPECT_EQ(P("100").text, "100");
}

TEST(RunStats, MeanIsExactAndRoundsHalvesAwayFromZero) {
  // 3 / 2 = 1.5 gives 2 and -1.5 gives -2, while 4 / 3 gives 1. Two INT64_MAX add up to more than
  // 64 bits hold, so the sum needs a wider type. INT64_MIN + INT64_MAX is -1, whose half, -0.5,
  // rounds to -1.
  const std::vector<std::pair<std::vector<int64_t>, int64_t>> cases = {
      {{1, 2}, 2}, {{-1, -2}, -2}, {{1, 1, 2}, 1}, {{INT64_MAX, INT64_MAX}, INT64_MAX}, {{INT64_MIN, INT64_MAX}, -1}};
  for (const auto& [values, mean] : cases) {
    StageStats stage;
    stage.sorted.assign(values.begin(), values.end());
    EXPECT_EQ(stage.Mean(), mean);
  }
}

// A message's gap runs from its latest time at A to its earliest at B. For early that is 250 - 300
// = -50, for late 1500 - 1000 = 500. Time spent on the way cannot be negative, so a gap below zero
// shows how far B's clock is behind at least, and a positive one how far it can be ahead at most.
TEST(RunStats, ClockBoundIsTheSmallestGapBetweenTheNodes) {
  RunStatsBuilder builder({}, 0);
  StatsRecord early = WithLatency(1);
  early.Timestamps.RecordEarliest(BusinessEvent::kAAppPrepBegin, 100);
  early.Timestamps.RecordEarliest(BusinessEvent::kATxSoftware, 300);
  early.Timestamps.RecordEarliest(BusinessEvent::kBRxSoftware, 250);  // before A has sent it
  early.Timestamps.RecordEarliest(BusinessEvent::kBPersistEnd, 900);
  StatsRecord late = WithLatency(1);
  late.Timestamps.RecordEarliest(BusinessEvent::kATxSched, 1000);
  late.Timestamps.RecordEarliest(BusinessEvent::kBAppRecv, 1500);
  // Has no time from B and so no gap: the count of messages below stays at 2.
  StatsRecord onlyA = WithLatency(1);
  onlyA.Timestamps.RecordEarliest(BusinessEvent::kATxSched, 5);
  for (const StatsRecord& record : {early, late, onlyA}) builder.Add(record);
  const RunStats run = std::move(builder).Finish({}, {});
  const ClockStats& clock = run.groups[0].clock;
  EXPECT_EQ(clock.messages, 2);
  EXPECT_EQ(clock.minGap, -50);
  EXPECT_EQ(clock.negativeGaps, 1);
  EXPECT_EQ(
      ClockSentence(clock),
      "B's clock is at least 50 ns behind A's: 1 messages arrive at B before they leave A, so transport + B queue "
      "and end to end are understated by at least 50 ns (over 2 messages with timestamps from both nodes)");
  EXPECT_EQ(ClockSentence({1, 1200, 0, {}, {}}),
            "B's clock is at most 1.200 µs ahead of A's (over 1 messages with timestamps from both nodes)");
  EXPECT_EQ(ClockSentence({}), "no message has timestamps from both nodes");
}

// The value 9 stands at positions 1, 3 and 5, which fill all three places in the order they were
// added. Stage 0 takes 9 - 1 = 8 of the 9, hence the share of 8/9.
TEST(RunStats, SlowestAreTheTopNWithTiesInReadingOrder) {
  RunStatsBuilder builder({}, 3);
  const int64_t values[] = {5, 9, 7, 9, 1, 9};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    StatsRecord record = WithLatency(values[i]);
    record.MessageID = i;
    record.Latencies[0] = values[i] - 1;  // a_processing the largest part
    builder.Add(record);
  }
  const RunStats run = std::move(builder).Finish({}, {});
  std::vector<uint64_t> ids;
  for (const SlowMessage& slow : run.groups[0].slowest) ids.push_back(slow.MessageID);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 3, 5}));
  EXPECT_EQ(run.groups[0].slowest[0].LargestStage, 0u);
  EXPECT_DOUBLE_EQ(run.groups[0].slowest[0].LargestShare, 8.0 / 9.0);
}

// Grouping by type and by route yields one group for each pair that occurs, after the group of all
// messages, which has neither and is shown as * here. Upper case sorts before lower case in bytes,
// so Chat precedes chat. WithLatency sets the receiver to b, which makes the route b -> b
// possible.
TEST(RunStats, GroupsComeAfterAllMessagesInByteOrder) {
  RunStatsBuilder builder({true, true}, 0);
  for (const auto& [type, from] : {std::pair{"chat", "b"}, {"Chat", "a"}, {"chat", "a"}, {"chat", "b"}}) {
    StatsRecord record = WithLatency(1);
    record.MessageType = type;
    record.From = from;
    builder.Add(record);
  }
  const RunStats run = std::move(builder).Finish({}, {});
  std::vector<std::string> titles;
  for (const GroupStats& group : run.groups) {
    titles.push_back(group.messageType.value_or("*") + "|" + group.route.value_or("*") + "|" +
                     std::to_string(group.messages));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"*|*|4", "Chat|a -> b|1", "chat|a -> b|1", "chat|b -> b|2"}));
}

TEST(ValueSort, OrdersAsStdSortDoes) {
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();
  // A fixed seed, so that a failing case comes back the same on the next run.
  std::mt19937_64 random(7);
  const auto draw = [&](std::size_t n, int64_t low, int64_t high) {
    LatencyValues values(n);
    std::uniform_int_distribution<int64_t> pick(low, high);
    for (int64_t& value : values) value = pick(random);
    return values;
  };
  std::vector<LatencyValues> cases = {
      {},
      {3, -1, 2},
      draw(300000, 0, 5000000),             // latencies as runs have them: most digits shared
      draw(100000, -2000, 2000),            // negative ones from skewed clocks
      draw(100000, kLowest, kHighest),      // every digit differs
      LatencyValues(10000, 42),             // one value only
  };
  // Values within ten of each other but for the two ends of the type: highest minus lowest does
  // not fit int64_t, and a few outliers widen the range for all the rest.
  LatencyValues extremes = draw(10000, -5, 5);
  extremes[17] = kHighest;
  extremes[9000] = kLowest;
  cases.push_back(extremes);
  ValueSorter sorter;  // one for all, as for the stages of a run: its scratch memory is reused
  for (LatencyValues& values : cases) {
    // Copied before the sort, since the sorter works in place.
    LatencyValues expected = values;
    std::sort(expected.begin(), expected.end());
    sorter.Sort(values);
    EXPECT_EQ(values, expected) << "with " << values.size() << " values";
  }
}

TEST(DurationText, FormatsFourSignificantDigitsInTheUnitThatFits) {
  // 999950 ns is 999.95 µs, which four digits round up to 1000, so it moves on to 1.000 ms.
  // Seconds are the last unit, so 5000 s stays as it is, and nanoseconds are printed whole.
  const std::vector<std::pair<int64_t, std::string>> cases = {{0, "0 ns"},
                                                              {812, "812 ns"},
                                                              {-812, "-812 ns"},
                                                              {12410, "12.41 µs"},
                                                              {999950, "1.000 ms"},
                                                              {3021000, "3.021 ms"},
                                                              {-3021000, "-3.021 ms"},
                                                              {1200000000, "1.200 s"},
                                                              {12345678900, "12.35 s"},
                                                              {5000000000000, "5000 s"}};
  for (const auto& [ns, text] : cases) EXPECT_EQ(FormatDuration(ns), text) << ns;
  // A unit asked for is kept even where another would fit better, and 0.001500 still shows four
  // significant digits.
  EXPECT_EQ(FormatDuration(5000000000, DurationUnit::kMilliseconds), "5000 ms");
  EXPECT_EQ(FormatDuration(1500, DurationUnit::kMilliseconds), "0.001500 ms");
  EXPECT_EQ(FormatDuration(1500, DurationUnit::kNanoseconds), "1500 ns");
  EXPECT_EQ(FormatCount(1234567), "1,234,567");
  EXPECT_EQ(FormatCount(999), "999");
}

TEST(DurationText, ParsesDurationsExactly) {
  // The result has to be a whole number of nanoseconds that fits int64_t: 1.5ns is a fraction, and
  // 99999999999s would be about 1e20 ns, above the limit of about 9.2e18. A bare number is refused
  // because its unit would be a guess.
  const std::vector<std::pair<std::string_view, std::optional<int64_t>>> cases = {{"5ms", 5000000},
                                                                                  {"1.5s", 1500000000},
                                                                                  {"250us", 250000},
                                                                                  {"250µs", 250000},
                                                                                  {"7ns", 7},
                                                                                  {"2 ms", 2000000},
                                                                                  {"1.5ns", std::nullopt},
                                                                                  {"5", std::nullopt},
                                                                                  {"ms", std::nullopt},
                                                                                  {"5 m", std::nullopt},
                                                                                  {"-5ms", std::nullopt},
                                                                                  {"1.2.3s", std::nullopt},
                                                                                  {"99999999999s", std::nullopt}};
  for (const auto& [text, ns] : cases) EXPECT_EQ(ParseDuration(text), ns) << text;
}

TEST(Gate, ParsesThresholdsAndNamesEachProblem) {
  Gate p99, relative;
  // ParseGate returns an error, so false means success. The assertion ends the test on a failure,
  // before fields that were not filled are read.
  ASSERT_FALSE(ParseGate("end_to_end.p99>5ms", &p99));
  EXPECT_EQ(p99.stage, kEndToEndStage);
  EXPECT_EQ(p99.threshold, 5000000);
  // The sign and the percent sign make a threshold relative, and its number then goes to
  // thresholdPercent instead of threshold.
  ASSERT_FALSE(ParseGate("a_queue.p50>=+10%", &relative));
  EXPECT_TRUE(relative.relative);
  EXPECT_EQ(relative.comparison, Gate::Comparison::kGreaterOrEqual);
  EXPECT_DOUBLE_EQ(relative.thresholdPercent, 10);

  // Each text is wrong in one place, so the message shows which part was refused: the missing
  // comparison, the stage, the statistic or the threshold.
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
  // With two values, p99 is rank 2 (1.98 rounded up), the same 6204000 as the maximum. The count
  // is a field of its own and has to be set beside the array.
  run.groups[0].stages[kEndToEndStage].sorted = {4000000, 6204000};
  run.groups[0].stages[kEndToEndStage].count = 2;
  baseline.groups[0].stages[kEndToEndStage].sorted = {1000000, 5000000};
  struct Case {
    std::string gate;
    bool crossed;
    std::string line;
  };
  // Equality separates > from >= at 6204us. Against the baseline, (6204000 - 5000000) / 5000000 is
  // 24.08%, between the two relative thresholds. A stage without values counts as crossed, so a
  // gate cannot pass for lack of data. The line repeats the threshold as it was typed.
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
