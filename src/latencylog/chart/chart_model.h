#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "latencylog/summary/fold.h"
#include "latencylog/summary/summary.h"
#include "latencylog/text/number_format.h"

namespace latencylog {

// The display model of the chart: every duration already formatted as text.

struct summaryChartLegendItem {
  std::string Label;
  std::string Color;  // a CSS colour value

  bool operator==(const summaryChartLegendItem&) const = default;
};

// A stage the bar can show: its label and CSS colour, constant texts.
struct summaryChartStage {
  std::string_view Label;
  std::string_view Color;
};

// The charted stages in bar order, then the unknown remainder: the legend's items.
inline constexpr std::size_t kSummaryChartStageCount = 5;
extern const std::array<summaryChartStage, kSummaryChartStageCount> kSummaryChartStages;

// Label and Color view constant texts (the stage table's, when filled from a
// summary), so filling hundreds of thousands of rows copies neither.
struct summaryChartSegment {
  std::string_view Label;
  std::string Value;  // the stage's duration text
  std::string_view Color;
  double WidthPercent = 0;  // share of the bar

  bool operator==(const summaryChartSegment&) const = default;
};

struct summaryChartRow {
  std::string Title;
  std::string Subtitle;
  std::string EndToEnd;
  std::string MissingTimestamps;
  std::vector<summaryChartSegment> Segments;

  bool operator==(const summaryChartRow&) const = default;
};

struct summaryChartPage {
  int64_t TotalMessages = 0;
  int64_t MessagesWithEndToEnd = 0;
  std::string AverageEndToEnd;
  std::string MaxEndToEnd;
  std::vector<summaryChartLegendItem> Legend;
  std::vector<summaryChartRow> Rows;

  bool operator==(const summaryChartPage&) const = default;
};

// The page-wide statistics and legend, without rows: what the page shows above
// them, computed in one pass so rows can then be built one at a time.
summaryChartPage buildSummaryChartPageHead(const std::vector<Summary>& summaries);
summaryChartPage buildSummaryChartPageHead(const SortedSummaries& summaries);

// The head and one row per summary, in list order.
summaryChartPage buildSummaryChartPage(const std::vector<Summary>& summaries);

summaryChartRow buildSummaryChartRow(const Summary& summary);

// The same row written into `row`, reusing the memory its strings and segments already hold.
void fillSummaryChartRow(const Summary& summary, summaryChartRow& row);

// Only the row's texts: Title, Subtitle, EndToEnd and MissingTimestamps.
void fillSummaryChartRowTexts(const Summary& summary, summaryChartRow& row);

// A segment of the bar before any text is made of it.
struct summaryChartBarSegment {
  std::size_t Stage;  // in kSummaryChartStages
  int64_t LatencyNS;
  double WidthPercent;
};

// The bar of a row's Segments: the positive charted stages, then any unknown
// remainder of the end-to-end latency, each as its share of the larger of the
// end-to-end latency and the stages' sum. No segments without a positive
// end-to-end latency.
struct summaryChartBar {
  std::array<summaryChartBarSegment, kSummaryChartStageCount> Segments;
  std::size_t Count = 0;
};
summaryChartBar buildSummaryChartBar(const Summary& summary);

// "type #id", with " (file name)" for a file message that names its file.
std::string buildSummaryChartTitle(const Summary& summary);

// "from -> to | N bytes", with " | file: name" for a file message that names its file.
std::string buildSummaryChartSubtitle(const Summary& summary);

// Nanoseconds as milliseconds with three decimals: "1.235 ms".
std::string formatLatencyNS(int64_t ns);
void AppendLatencyText(std::string& out, int64_t ns);

// The same text at `out`, which has room for kMaxLatencyTextBytes; returns its
// end. Only digits, a sign, a point and " ms": nothing in it needs escaping.
inline constexpr std::size_t kMaxLatencyTextBytes = MaxFixedBytes(3) + 3;
char* WriteLatencyText(char* out, int64_t ns);

}  // namespace latencylog
