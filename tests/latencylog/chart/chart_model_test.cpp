/*
 * Feeds hand-made summaries to the chart's model and compares the texts and numbers it hands to
 * the page. WithEndToEnd and WithStages build a Summary, RowOf turns it into a fresh row, and
 * ShownSegments resolves that row's segments to label, text, colour and width. Page totals take a
 * separate path, one Add for each message and then Page.
 */
#include "latencylog/chart/chart_model.h"

#include <gtest/gtest.h>

#include <tuple>

namespace latencylog {
namespace {

constexpr int64_t kMs = 1000000;

Summary WithEndToEnd(std::optional<int64_t> endToEnd) {
  Summary summary;
  summary.MessageType = "chat";
  summary.EndToEndLatencyNS = endToEnd;
  return summary;
}

// The cases fill this by position, so the field order matters. Stages left out at the end are
// nullopt, which makes {} a message with no known stage.
struct Stages {
  std::optional<int64_t> aProcessing, aQueue, transport, bProcessing;
};

// The kernel receive path gets the whole end-to-end time, so a row that counted it as a stage
// would show wrong widths.
Summary WithStages(int64_t endToEnd, Stages stages) {
  Summary summary = WithEndToEnd(endToEnd);
  summary.AProcessingLatencyNS = stages.aProcessing;
  summary.AQueueLatencyNS = stages.aQueue;
  summary.ABTransportPropagationBQueueLatencyNS = stages.transport;
  summary.BProcessingLatencyNS = stages.bProcessing;
  summary.BKernelReceivePathLatencyNS = endToEnd;  // never charted
  return summary;
}

summaryChartRow RowOf(const Summary& summary) {
  summaryChartRow row;
  buildSummaryChartRow(summary, row);
  return row;
}

// A segment as the page shows it.
struct Shown {
  std::string_view label;
  std::string value;
  std::string color;
  double widthPercent;

  // Widths are compared as exact doubles, so the expected percentages below are ones the division
  // yields without a rounding error.
  bool operator==(const Shown&) const = default;
};

std::vector<Shown> ShownSegments(const summaryChartRow& row) {
  std::vector<Shown> shown;
  for (const summaryChartSegment& segment : row.Segments()) {
    const summaryChartLegendItem& stage = kSummaryChartStages[segment.Stage];
    shown.push_back({stage.Label, formatLatencyNS(segment.LatencyNS), stage.Color, segment.WidthPercent});
  }
  return shown;
}

TEST(FormatLatencyNS, ShowsMillisecondsWithThreeDecimals) {
  // Half a microsecond rounds up: 500 ns shows 0.001 ms, 499 ns shows 0.000 ms. INT64_MAX ends in
  // .775 although its exact .775807 would round to .776: doubles of that size lie 1/512 apart, and
  // the nearest one ends in .775390625.
  const std::pair<int64_t, std::string> cases[] = {
      {1234567, "1.235 ms"},
      {0, "0.000 ms"},
      {1, "0.000 ms"},
      {-1500000, "-1.500 ms"},
      {500, "0.001 ms"},
      {499, "0.000 ms"},
      {INT64_MAX, "9223372036854.775 ms"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(formatLatencyNS(ns), text) << ns;
}

TEST(BuildSummaryChartPage, ComputesPageStatistics) {
  struct Case {
    std::vector<std::optional<int64_t>> endToEnd;
    int64_t withEndToEnd;
    std::string average, max;
  };
  // The average covers only messages that have an end-to-end time: 3 ms, -1 ms and none give 2 / 2
  // = 1 ms. The maximum never falls below zero, so -2 ms and -4 ms show 0.000 ms; "n/a" is kept
  // for pages where no message has a value. Rounding the halved sum down instead of towards zero
  // would give -1000501 ns, shown as -1.001 ms.
  const Case cases[] = {
      {{}, 0, "n/a", "n/a"},
      {{std::nullopt}, 0, "n/a", "n/a"},
      {{3 * kMs, -1 * kMs, std::nullopt}, 2, "1.000 ms", "3.000 ms"},
      {{-2 * kMs, -4 * kMs}, 2, "-3.000 ms", "0.000 ms"},
      {{1, 2}, 2, "0.000 ms", "0.000 ms"},
      {{0}, 1, "0.000 ms", "0.000 ms"},
      {{-1000500, -1000501}, 2, "-1.000 ms", "0.000 ms"},  // -2001001 / 2 truncates to -1000500 ns
      // The exact sum of these overflows 64 bits; the average does not.
      {{INT64_MAX, INT64_MAX, INT64_MAX - 3}, 3, "9223372036854.775 ms", "9223372036854.775 ms"},
      {{INT64_MIN, INT64_MIN}, 2, "-9223372036854.775 ms", "0.000 ms"},
  };
  for (const Case& c : cases) {
    summaryChartTotals totals;
    for (const auto& e : c.endToEnd) totals.Add(WithEndToEnd(e));
    const summaryChartPage page = totals.Page();
    EXPECT_EQ(page.TotalMessages, static_cast<int64_t>(c.endToEnd.size()));
    EXPECT_EQ(page.MessagesWithEndToEnd, c.withEndToEnd);
    EXPECT_EQ(page.AverageEndToEnd, c.average);
    EXPECT_EQ(page.MaxEndToEnd, c.max);
  }
}

TEST(BuildSummaryChartPage, TheLegendIsThePartsOfEndToEndThenTheRemainder) {
  std::vector<std::pair<std::string_view, std::string>> legend;
  // A page that no totals have filled already carries its legend.
  for (const summaryChartLegendItem& item : summaryChartPage().Legend) legend.emplace_back(item.Label, item.Color);
  EXPECT_EQ(legend, (std::vector<std::pair<std::string_view, std::string>>{{"A processing", "var(--a-proc)"},
                                                                           {"A queue", "var(--a-queue)"},
                                                                           {"Transport + B queue", "var(--transport)"},
                                                                           {"B processing", "var(--b-proc)"},
                                                                           {"Unknown / missing", "var(--unknown)"}}));
}

// The bar's full width is the larger of the end-to-end time and the sum of the positive stages.
// Stages of 6 + 6 ms against 10 ms scale to 12 ms, 50% each, and leave no remainder; 3 ms of 4 ms
// fills 75% and the unknown part takes 25%. Negative and zero stages get no segment. Without a
// positive end-to-end time the bar stays empty, even when stages are known.
TEST(BuildSummaryChartRow, SegmentsFillTheBar) {
  using Segments = std::vector<Shown>;
  struct Case {
    Summary summary;
    std::string endToEnd;
    Segments segments;
  };
  const Case cases[] = {
      {WithStages(10 * kMs, {2 * kMs, 3 * kMs, 4 * kMs, kMs / 2}),
       "End-to-end: 10.000 ms",
       {{"A processing", "2.000 ms", "var(--a-proc)", 20},
        {"A queue", "3.000 ms", "var(--a-queue)", 30},
        {"Transport + B queue", "4.000 ms", "var(--transport)", 40},
        {"B processing", "0.500 ms", "var(--b-proc)", 5},
        {"Unknown / missing", "0.500 ms", "var(--unknown)", 5}}},
      {WithStages(10 * kMs, {6 * kMs, std::nullopt, 6 * kMs, std::nullopt}),
       "End-to-end: 10.000 ms",
       {{"A processing", "6.000 ms", "var(--a-proc)", 50},
        {"Transport + B queue", "6.000 ms", "var(--transport)", 50}}},
      {WithStages(4 * kMs, {-1 * kMs, 0, 3 * kMs, std::nullopt}),
       "End-to-end: 4.000 ms",
       {{"Transport + B queue", "3.000 ms", "var(--transport)", 75},
        {"Unknown / missing", "1.000 ms", "var(--unknown)", 25}}},
      {WithStages(3 * kMs, {}), "End-to-end: 3.000 ms", {{"Unknown / missing", "3.000 ms", "var(--unknown)", 100}}},
      {WithStages(0, {kMs, kMs, kMs, kMs}), "End-to-end: n/a", {}},
      {WithStages(-5, {kMs, kMs, kMs, kMs}), "End-to-end: n/a", {}},
      {WithEndToEnd(std::nullopt), "End-to-end: n/a", {}},
      // Stages whose 64-bit sum would wrap still scale against their exact sum.
      {WithStages(INT64_MAX, {INT64_MAX, INT64_MAX, std::nullopt, std::nullopt}),
       "End-to-end: 9223372036854.775 ms",
       {{"A processing", "9223372036854.775 ms", "var(--a-proc)", 50},
        {"A queue", "9223372036854.775 ms", "var(--a-queue)", 50}}},
  };
  for (const Case& c : cases) {
    const summaryChartRow row = RowOf(c.summary);
    EXPECT_EQ(row.EndToEnd, c.endToEnd);
    EXPECT_EQ(ShownSegments(row), c.segments) << c.endToEnd;
  }
}

TEST(BuildSummaryChartRow, AReusedRowEqualsAFreshOne) {
  Summary many = WithStages(10 * kMs, {2 * kMs, 3 * kMs, 4 * kMs, kMs / 2});
  many.MissingTimestamps.Insert(BusinessEvent::kATxSched);
  many.FileName = "a.bin";
  many.MessageType = "file";
  // The segment count goes from five to two to none and back to five, and only the first and last
  // summaries have a file name and a missing timestamp, so anything left over from the previous
  // row shows up as a difference.
  const Summary sequence[] = {many, WithStages(10 * kMs, {6 * kMs, std::nullopt, 6 * kMs, std::nullopt}),
                              WithEndToEnd(std::nullopt), many};
  summaryChartRow reused;
  for (const Summary& summary : sequence) {
    buildSummaryChartRow(summary, reused);
    const summaryChartRow fresh = RowOf(summary);
    EXPECT_EQ(std::tie(reused.Title, reused.Subtitle, reused.EndToEnd, reused.MissingTimestamps),
              std::tie(fresh.Title, fresh.Subtitle, fresh.EndToEnd, fresh.MissingTimestamps));
    EXPECT_EQ(ShownSegments(reused), ShownSegments(fresh));
  }
}

// The file name appears only when the type is exactly "file" and the name is not empty; "File" has
// a name here and still shows none.
TEST(BuildSummaryChartRow, TitlesSubtitlesAndMissingNames) {
  Summary file;
  file.MessageType = "file";
  file.MessageID = 42;
  file.From = "a";
  file.To = "b";
  file.BodySize = 10;
  file.FileName = "x.bin";
  Summary unnamedFile = file;
  unnamedFile.MessageID = 7;
  unnamedFile.FileName = "";
  Summary namedOther = file;
  namedOther.MessageType = "File";
  namedOther.MessageID = UINT64_MAX;
  namedOther.BodySize = -3;
  // Inserted in reverse on purpose: the row must list A_TX_SCHED first whatever the order of
  // insertion.
  namedOther.MissingTimestamps.Insert(BusinessEvent::kBPersistEnd);
  namedOther.MissingTimestamps.Insert(BusinessEvent::kATxSched);
  struct Case {
    Summary summary;
    std::string title, subtitle, missing;
  };
  const Case cases[] = {
      {file, "file #42 (x.bin)", "a -> b | 10 bytes | file: x.bin", ""},
      {unnamedFile, "file #7", "a -> b | 10 bytes", ""},
      {namedOther, "File #18446744073709551615", "a -> b | -3 bytes", "A_TX_SCHED, B_PERSIST_END"},
  };
  for (const Case& c : cases) {
    const summaryChartRow row = RowOf(c.summary);
    EXPECT_EQ(row.Title, c.title);
    EXPECT_EQ(row.Subtitle, c.subtitle);
    EXPECT_EQ(row.MissingTimestamps, c.missing);
  }
}

}  // namespace
}  // namespace latencylog
