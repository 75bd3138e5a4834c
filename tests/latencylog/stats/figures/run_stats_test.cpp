#include "latencylog/stats/figures/run_stats.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "latencylog/stats/figures/figures.h"
#include "latencylog/stats/report/report.h"
#include "latencylog/text/number_format.h"

namespace latencylog {
namespace {

// A text that does not parse fails the test but still yields a default Percentile, so the caller
// goes on instead of reading an empty optional.
Percentile P(std::string_view text) {
  const std::optional<Percentile> p = ParsePercentile(text);
  EXPECT_TRUE(p) << text;
  return p.value_or(Percentile{});
}

// The definition itself: the smallest 1-based rank k with k / n >= p / 100.
int64_t BruteForcePercentile(std::vector<int64_t> values, double p) {
  // The values were taken by copy, so sorting them leaves the caller's sample as it was.
  std::sort(values.begin(), values.end());
  for (std::size_t k = 1; k <= values.size(); ++k) {
    // Multiplied out to avoid a division: for p 25 of 10 values, k = 3 is the first with 300 >=
    // 250. The 1e-9 absorbs rounding in the product, which could otherwise push an exact rank up
    // by one.
    if (static_cast<double>(k) * 100 >= p * static_cast<double>(values.size()) - 1e-9) return values[k - 1];
  }
  return values.back();
}

// Sets the end to end and leaves the other stages and the timestamps at their defaults, so a test
// adds just what it is about.
StatsRecord WithLatency(int64_t endToEnd) {
  StatsRecord record;
  record.MessageType = "chat";
  record.From = "a";
  record.To = "b";
  record.Latencies[kEndToEndStage] = endToEnd;
  return record;
}

TEST(RunStats, PercentilesFollowTheNearestRankDefinition) {
  const std::vector<std::vector<int64_t>> samples = {
      {7}, {5, -3}, {2, 2, 2, 9}, {-10, -20, 30, 30, 40}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
  for (const std::vector<int64_t>& values : samples) {
    StageStats stage;
    stage.sorted.assign(values.begin(), values.end());
    // The samples are written unsorted and no builder is involved here, so the test has to put
    // them in ascending order itself.
    std::sort(stage.sorted.begin(), stage.sorted.end());
    for (std::string_view p : {"0.001", "10", "25", "50", "90", "99.9", "100"}) {
      EXPECT_EQ(stage.At(P(p)), BruteForcePercentile(values, std::stod(std::string(p))))
          << p << " of " << values.size();
    }
  }
  // 99.9 of 1000 values is rank 999 exactly, which floating point would put at 1000.
  EXPECT_EQ(NearestRank(P("99.9"), 1000), 999u);
  // 0.001% of 3 is 0.00003, which rounds up to rank 1: ranks are 1-based and there is no rank 0.
  EXPECT_EQ(NearestRank(P("0.001"), 3), 1u);
  EXPECT_EQ(StageStats{}.At(P("50")), std::nullopt);
}

TEST(RunStats, ParsesPercentilesExactly) {
  // Accepted are plain decimals above 0 and up to 100, with digits on both sides of a point if
  // there is one; signs, exponents and commas are refused.
  for (std::string_view bad : {"", "0", "0.0", "100.1", "101", "-5", "1e2", "50.", ".5", "5,0", "nan"}) {
    EXPECT_FALSE(ParsePercentile(bad)) << bad;
  }
  // The text is normalised, so one percentile has one spelling: needless zeros go at either end,
  // but 100 keeps its zeros and 0.005 the one before its point.
  EXPECT_EQ(P("99.90").text, "99.9");
  EXPECT_EQ(P("050").text, "50");
  EXPECT_EQ(P("0.005").text, "0.005");
  EXPECT_EQ(P("100").text, "100");
}

TEST(RunStats, MeanIsExactAndRoundsHalvesAwayFromZero) {
  const std::vector<std::pair<std::vector<int64_t>, int64_t>> cases = {
      {{1, 2}, 2},
      {{-1, -2}, -2},
      {{1, 1, 2}, 1},
      {{INT64_MAX, INT64_MAX}, INT64_MAX},
      {{INT64_MIN, INT64_MAX}, -1},
      // On both sides of where a sum in 64 bits would overflow.
      {{INT64_MAX / 2 - 1, INT64_MAX / 2 - 1}, INT64_MAX / 2 - 1},
      {{INT64_MAX / 2 + 1, INT64_MAX / 2 + 1}, INT64_MAX / 2 + 1},
      {{INT64_MIN / 2, INT64_MIN / 2 + 1}, INT64_MIN / 2},
  };
  // A stage's mean from the sum its values were gathered into; a window's from its values.
  for (const auto& [values, mean] : cases) {
    RunStatsBuilder builder({}, 0);
    for (const int64_t value : values) ASSERT_FALSE(builder.Add(WithLatency(value)));
    const RunStats run = FinishRun(std::move(builder), {}, {});
    EXPECT_EQ(run.groups[0].stages[kEndToEndStage].Mean(), mean);
    EXPECT_EQ(MeanOf(values), mean);
  }
}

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
  StatsRecord onlyA = WithLatency(1);
  onlyA.Timestamps.RecordEarliest(BusinessEvent::kATxSched, 5);
  for (const StatsRecord& record : {early, late, onlyA}) ASSERT_FALSE(builder.Add(record));
  const RunStats run = FinishRun(std::move(builder), {}, {});
  const ClockStats& clock = run.groups[0].clock;
  EXPECT_EQ(clock.messages, 2);
  EXPECT_EQ(clock.minGap, -50);
  EXPECT_EQ(clock.negativeGaps, 1);
}

TEST(RunStats, SlowestAreTheTopNWithTiesInReadingOrder) {
  RunStatsBuilder builder({}, 3);
  const int64_t values[] = {5, 9, 7, 9, 1, 9};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    StatsRecord record = WithLatency(values[i]);
    record.MessageID = i;
    record.Latencies[0] = values[i] - 1;  // a_processing the largest part
    ASSERT_FALSE(builder.Add(record));
  }
  const RunStats run = FinishRun(std::move(builder), {}, {});
  std::vector<uint64_t> ids;
  for (const SlowMessage& slow : run.groups[0].slowest) ids.push_back(slow.MessageID);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 3, 5}));
  EXPECT_EQ(run.groups[0].slowest[0].LargestStage, 0u);
  EXPECT_DOUBLE_EQ(run.groups[0].slowest[0].LargestShare, 8.0 / 9.0);
}

// Where a stage is unknown, so is the part of the end to end it would hold:
// the largest stage is one of those known, and the rest is said to be unknown.
TEST(RunStats, ASlowMessageWithAnUnknownStageSaysWhatIsUnknown) {
  RunStatsBuilder builder({}, 3);
  StatsRecord partial = WithLatency(1000), bare = WithLatency(500), whole = WithLatency(100);
  partial.MessageID = 1;
  partial.Latencies[0] = 10;   // a_processing
  partial.Latencies[1] = -20;  // a_queue, clocks apart
  bare.MessageID = 2;
  whole.MessageID = 3;
  for (std::size_t stage : kEndToEndParts) whole.Latencies[stage] = 25;
  for (const StatsRecord& record : {partial, bare, whole}) ASSERT_FALSE(builder.Add(record));
  const RunStats run = FinishRun(std::move(builder), {}, {});
  const std::vector<SlowMessage>& slowest = run.groups[0].slowest;
  ASSERT_EQ(slowest.size(), 3u);
  EXPECT_EQ(slowest[0].LargestStage, 0u);
  EXPECT_TRUE(slowest[0].SomeUnknown);
  EXPECT_DOUBLE_EQ(slowest[0].UnknownShare, 1010.0 / 1000.0);
  EXPECT_EQ(slowest[1].LargestStage, std::nullopt);
  EXPECT_DOUBLE_EQ(slowest[1].UnknownShare, 1.0);
  EXPECT_FALSE(slowest[2].SomeUnknown);
  EXPECT_DOUBLE_EQ(slowest[2].UnknownShare, 0.0);
}

TEST(RunStats, GroupsComeAfterAllMessagesInByteOrder) {
  RunStatsBuilder builder({true, true}, 0);
  for (const auto& [type, from] : {std::pair{"chat", "b"}, {"Chat", "a"}, {"chat", "a"}, {"chat", "b"}}) {
    StatsRecord record = WithLatency(1);
    record.MessageType = type;
    record.From = from;
    ASSERT_FALSE(builder.Add(record));
  }
  const RunStats run = FinishRun(std::move(builder), {}, {});
  std::vector<std::string> titles;
  for (const GroupStats& group : run.groups) {
    titles.push_back(group.messageType.value_or("*") + "|" + group.route.value_or("*") + "|" +
                     std::to_string(group.messages));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"*|*|4", "Chat|a -> b|1", "chat|a -> b|1", "chat|b -> b|2"}));
}

// Kinds taking turns: each found among those met on its route, the first few
// of the run by comparing, the rest by their key's hash; each numbered once,
// in the order first met. Their types counted alike.
TEST(RunStats, EachKindIsNumberedOnceInTheOrderFirstMet) {
  // Types taking turns on each route; more than are compared on one route.
  for (const auto& [types, routes] : {std::pair{5, 8}, std::pair{20, 2}}) {
    const int kinds = types * routes;
    RunStatsBuilder builder({}, 0, {false, true});
    std::vector<std::string> names;
    for (int k = 0; k < kinds; ++k) names.push_back("n" + std::to_string(k));
    for (int round = 0; round < 3; ++round) {
      for (int k = 0; k < kinds; ++k) {
        StatsRecord record = WithLatency(1);
        record.MessageType = names[static_cast<std::size_t>(k % types)];
        record.To = names[static_cast<std::size_t>(k / types)];
        ASSERT_FALSE(builder.Add(record));
      }
    }
    ASSERT_EQ(builder.Kinds().size(), static_cast<std::size_t>(kinds));
    for (int k = 0; k < kinds; ++k) {
      EXPECT_EQ(builder.Kinds()[static_cast<std::size_t>(k)].type, names[static_cast<std::size_t>(k % types)]);
      EXPECT_EQ(builder.Kinds()[static_cast<std::size_t>(k)].to, names[static_cast<std::size_t>(k / types)]);
    }
    // Each type's messages counted, those past the few compared among as well.
    const auto& counted = builder.Groups().front()->tally.messageTypes;
    ASSERT_EQ(counted.size(), static_cast<std::size_t>(types));
    for (const auto& [type, count] : counted) EXPECT_EQ(count, 3 * routes) << type;
    const auto& traits = builder.Groups().front()->kept.traits;
    for (std::size_t i = 0; i < traits.size(); ++i) {
      EXPECT_EQ(traits[i].Kind(), i % static_cast<std::size_t>(kinds)) << types << " types, record " << i;
    }
  }
}

// Records of three types over two routes, a millisecond apart, with sizes
// and every stage, some missing: enough for windows, clocks and tails.
std::vector<StatsRecord> VariedRecords(std::size_t count, uint64_t seed) {
  static constexpr std::string_view kTypes[] = {"chat", "file", "ping"}, kFrom[] = {"a", "c"};
  std::mt19937_64 random(seed);
  std::vector<StatsRecord> records;
  for (std::size_t m = 0; m < count; ++m) {
    StatsRecord record{kTypes[m % 3], m, kFrom[m % 2], "b", static_cast<int64_t>(random() % 100000), {}, {}};
    const int64_t start = 1765800000000000000 + static_cast<int64_t>(m) * 1000000;
    int64_t at = start;
    for (const BusinessEvent event : kRequiredTimestamps) {
      if (random() % 50 == 0) continue;
      at += 1000 + static_cast<int64_t>(random() % (m % 7 == 0 ? 900000 : 90000));
      record.Timestamps.RecordEarliest(event, at);
    }
    for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
      record.Latencies[s] = subtractIfPresent(record.Timestamps, kStageLatencies[s].end, kStageLatencies[s].begin);
    }
    records.push_back(record);
  }
  return records;
}

// What a run's figures say, as one text to compare.
std::string Said(RunStats run) {
  FigureRequest request;
  request.percentiles = {P("50"), P("99")};
  request.confidence = ParseConfidence("95");
  request.intervals = true;
  request.page = true;
  request.sums = true;
  const RunFigures figures = FigureRun(std::move(run), nullptr, request);
  ReportOptions options{request.percentiles, std::nullopt, request.confidence, true, std::nullopt};
  TextBuffer out;
  WriteReportJSON(&figures, nullptr, nullptr, options, {}, out);
  AppendReportOpenMetrics(out, figures);
  return std::string(out.view());
}

// A snapshot of the run so far, taken while records keep coming, says what
// a run of those records alone says, and leaves the state as it was: the
// next snapshot, and the run once finished, say what a run of all of them says.
TEST(RunStats, SoFarSaysWhatARunOfTheRecordsSoFarSaysAndLeavesTheStateAsItWas) {
  const std::vector<StatsRecord> records = VariedRecords(3000, 5);
  const FinishPlan plan{SeriesFrame{100000000, 1765800000000000000 / 100000000, 31},
                        {P("50"), P("99")},
                        {},
                        ParseConfidence("95"),
                        3,
                        P("99"),
                        0.05};
  const auto builder = [] { return RunStatsBuilder({true, true}, 5, {.parts = true, .traits = true}); };
  const auto runOf = [&](std::size_t count, unsigned threads) {
    RunStatsBuilder alone = builder();
    for (std::size_t m = 0; m < count; ++m) EXPECT_FALSE(alone.Add(records[m]));
    return Said(FinishRun(std::move(alone), {"run"}, plan, Workers(threads)));
  };
  RunStatsBuilder live = builder();
  for (const unsigned threads : {1u, 3u}) {
    for (std::size_t m = 0; m < 2000; ++m) EXPECT_FALSE(live.Add(records[m]));
    EXPECT_EQ(Said(FinishRunSoFar(live, {"run"}, plan, Workers(threads))), runOf(2000, 1)) << threads;
    EXPECT_EQ(Said(FinishRunSoFar(live, {"run"}, plan, Workers(threads))), runOf(2000, 1)) << threads;
    for (std::size_t m = 2000; m < records.size(); ++m) EXPECT_FALSE(live.Add(records[m]));
    EXPECT_EQ(Said(FinishRunSoFar(live, {"run"}, plan, Workers(threads))), runOf(records.size(), 1)) << threads;
    live = builder();
  }
  for (const StatsRecord& record : records) EXPECT_FALSE(live.Add(record));
  EXPECT_EQ(Said(FinishRun(std::move(live), {"run"}, plan, Workers(2))), runOf(records.size(), 1));
}

// Where the tail is explained, a stage's window figures come from its pass
// over the values sorted, else from cutting them into windows: the same
// figures, whether the values' keys pack with their windows or not (a stage
// spanning 2^62 ns does not) and whether the windows keep histograms (which
// are cut).
TEST(RunStats, SeriesFiguresAreTheSameWhetherTheTailIsExplainedOrNot) {
  std::vector<StatsRecord> records = VariedRecords(3000, 7);
  std::vector<StatsRecord> wide = records;
  wide[10].Latencies[0] = INT64_MAX / 2;
  wide[20].Latencies[0] = INT64_MIN / 2;
  const auto seriesOf = [](const std::vector<StatsRecord>& run, bool tail, int histogramDigits, unsigned threads) {
    const FinishPlan plan{SeriesFrame{100000000, 1765800000000000000 / 100000000, 31},
                          {P("50"), P("90"), P("99"), P("99.9")},
                          {},
                          std::nullopt,
                          histogramDigits,
                          tail ? std::optional(P("99")) : std::nullopt,
                          0.05};
    RunStatsBuilder builder({true, true}, 0, {.traits = true});
    for (const StatsRecord& record : run) EXPECT_FALSE(builder.Add(record));
    std::vector<std::pair<std::vector<int64_t>, std::vector<std::string>>> series;
    for (const GroupStats& group : FinishRun(std::move(builder), {"run"}, plan, Workers(threads)).groups) {
      EXPECT_EQ(group.tail != nullptr, tail && group.messages >= static_cast<int64_t>(kTailClassValues));
      series.emplace_back(group.series->figures, group.series->histograms);
    }
    return series;
  };
  for (const std::vector<StatsRecord>* run : {&records, &wide}) {
    for (const int digits : {0, 3}) {
      for (const unsigned threads : {1u, 3u}) {
        EXPECT_EQ(seriesOf(*run, true, digits, threads), seriesOf(*run, false, digits, 1))
            << (run == &wide ? "wide, " : "") << digits << " digits, " << threads << " threads";
      }
    }
  }
}

}  // namespace
}  // namespace latencylog
