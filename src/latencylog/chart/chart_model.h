#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "latencylog/summary/fold.h"
#include "latencylog/summary/summary.h"
#include "latencylog/text/number_format.h"

namespace latencylog {

// The display model of the chart: the page-wide statistics as text, and one
// row per summary, made one at a time into memory reused from row to row.

// A stage the bar can show: its label and CSS colour.
struct summaryChartLegendItem {
  std::string_view Label;
  std::string Color;  // "var(--a-proc)"
};

// The parts of end to end in bar order, then the unknown remainder: the legend's items.
inline constexpr std::size_t kSummaryChartStageCount = kEndToEndPartCount + 1;
extern const std::array<summaryChartLegendItem, kSummaryChartStageCount> kSummaryChartStages;

// One segment of a row's bar: which stage it is, its latency and its share of the bar.
struct summaryChartSegment {
  std::size_t Stage = 0;  // in kSummaryChartStages
  int64_t LatencyNS = 0;
  double WidthPercent = 0;

  bool operator==(const summaryChartSegment&) const = default;
};

struct summaryChartRow {
  std::string Title;
  std::string Subtitle;
  std::string EndToEnd;
  std::string MissingTimestamps;
  std::array<summaryChartSegment, kSummaryChartStageCount> SegmentSlots{};
  std::size_t SegmentCount = 0;

  std::span<const summaryChartSegment> Segments() const { return {SegmentSlots.data(), SegmentCount}; }
};

struct summaryChartPage {
  int64_t TotalMessages = 0;
  int64_t MessagesWithEndToEnd = 0;
  std::string AverageEndToEnd;
  std::string MaxEndToEnd;
  std::span<const summaryChartLegendItem> Legend = kSummaryChartStages;
};

// The page-wide statistics, gathered one summary at a time.
class summaryChartTotals {
 public:
  void Add(const Summary& summary);
  summaryChartPage Page() const;

 private:
  int64_t messages_ = 0;
  int64_t withEndToEnd_ = 0;
  // Exact: 2^64 messages of the largest latency still fit, so no input can
  // wrap the sum into a wrong average.
  __int128 sumEndToEnd_ = 0;
  int64_t maxEndToEnd_ = 0;
};

// What the page shows above its rows, in one pass over the messages, so that
// rows can then be built one at a time.
summaryChartPage buildSummaryChartPage(const FoldedMessages& messages);

// The row of one summary written into `row`, reusing the memory its texts
// hold. Title "type #id" and subtitle "from -> to | N bytes", each with the
// file name for a file message that names its file. The bar: the positive parts of end to end, then any unknown
// remainder of the end-to-end latency, each as its share of the larger of the end-to-end latency and the parts' sum; no
// segments without a positive end-to-end latency.
void buildSummaryChartRow(const Summary& summary, summaryChartRow& row);

// Nanoseconds as milliseconds with three decimals: "1.235 ms".
std::string formatLatencyNS(int64_t ns);

// The same text at `out`, which has room for kMaxLatencyTextBytes; returns its
// end. Only digits, a sign, a point and " ms": nothing in it needs escaping.
inline constexpr std::size_t kMaxLatencyTextBytes = MaxFixedBytes(3) + 3;
char* WriteLatencyText(char* out, int64_t ns);

}  // namespace latencylog
