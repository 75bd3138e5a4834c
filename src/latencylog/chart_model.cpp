/*
 * Turns summaries into the text and numbers a chart shows: a title, a subtitle and bar segments
 * for each message, and totals for the page. buildSummaryChartPage first makes the head with its
 * legend and statistics, then adds one row per summary in input order. Rows and legend both read
 * the stage table kMetrics, with the remainder after it, so labels and colours agree between them.
 */
#include "latencylog/chart_model.h"

#include <algorithm>
#include <array>
#include <optional>

#include "latencylog/number_format.h"

namespace latencylog {

namespace {

// Sums of 64-bit latencies are kept exact: 2^64 messages of the largest latency
// still fit, so no input can wrap a sum into a wrong average or scale.
using ExactSum = __int128;

struct ChartStage {
  const char* label;
  const char* color;
  // Names the Summary field a stage reads. It is null for the remainder, whose value is computed,
  // so kRemainder must stay out of the loops that dereference it.
  std::optional<int64_t> Summary::*latency;
};

// The stages of the bar, in bar order.
constexpr std::array<ChartStage, 4> kMetrics = {{
    {"A processing", "var(--a-proc)", &Summary::AProcessingLatencyNS},
    {"A queue", "var(--a-queue)", &Summary::AQueueLatencyNS},
    {"Transport + B queue", "var(--transport)", &Summary::ABTransportPropagationBQueueLatencyNS},
    {"B processing", "var(--b-proc)", &Summary::BProcessingLatencyNS},
}};

constexpr ChartStage kRemainder = {"Unknown / missing", "var(--unknown)", nullptr};

bool FileNameShown(const Summary& summary) {
  return summary.MessageType == protocol::kFileMessageType && !summary.FileName.empty();
}

// scaleTotal must be above zero, which the early return in buildSummaryChartRow ensures. A latency
// of 250 on a scale of 1000 gives 25 percent.
summaryChartSegment MakeSegment(const ChartStage& stage, int64_t latency, double scaleTotal) {
  return {stage.label, formatLatencyNS(latency), stage.color, static_cast<double>(latency) * 100 / scaleTotal};
}

}  // namespace

std::string formatLatencyNS(int64_t ns) {
  std::string text;
  AppendFixed(text, static_cast<double>(ns) / 1e6, 3);
  text.append(" ms");
  return text;
}

std::string buildSummaryChartTitle(const Summary& summary) {
  std::string title = summary.MessageType + " #";
  AppendDecimal(title, summary.MessageID);
  if (FileNameShown(summary)) title += " (" + summary.FileName + ")";
  return title;
}

std::string buildSummaryChartSubtitle(const Summary& summary) {
  std::string subtitle = summary.From + " -> " + summary.To + " | ";
  AppendDecimal(subtitle, summary.BodySize);
  subtitle += " bytes";
  if (FileNameShown(summary)) subtitle += " | file: " + summary.FileName;
  return subtitle;
}

summaryChartRow buildSummaryChartRow(const Summary& summary) {
  summaryChartRow row;
  row.Title = buildSummaryChartTitle(summary);
  row.Subtitle = buildSummaryChartSubtitle(summary);
  for (std::string_view name : summary.MissingTimestamps.Names()) {
    if (!row.MissingTimestamps.empty()) row.MissingTimestamps += ", ";
    row.MissingTimestamps += name;
  }
  const std::optional<int64_t> endToEnd = summary.EndToEndLatencyNS;
  // The missing timestamps are already filled in, so a row without a positive latency still names
  // them but has no segments.
  if (!endToEnd || *endToEnd <= 0) {
    row.EndToEnd = "End-to-end: n/a";
    return row;
  }
  row.EndToEnd = "End-to-end: " + formatLatencyNS(*endToEnd);

  // Zero, negative and absent parts are left out of the sum and of the bar by the same test. With
  // an end to end of 1000 and parts 300, 200 and -50, the sum is 500 and the widths are 30, 20 and
  // 50 for the remainder.
  ExactSum knownTotal = 0;
  for (const ChartStage& stage : kMetrics) {
    const std::optional<int64_t>& latency = summary.*stage.latency;
    if (latency && *latency > 0) knownTotal += *latency;
  }
  // The parts can add up to more than the end to end. Scaling by the larger keeps the bar full but
  // not overfull: 1200 against 1000 scales by 1200 and leaves no remainder.
  const double scaleTotal = static_cast<double>(std::max<ExactSum>(*endToEnd, knownTotal));
  for (const ChartStage& stage : kMetrics) {
    const std::optional<int64_t>& latency = summary.*stage.latency;
    if (latency && *latency > 0) row.Segments.push_back(MakeSegment(stage, *latency, scaleTotal));
  }
  const ExactSum remainder = *endToEnd - knownTotal;
  // The remainder is at most the end-to-end latency, because knownTotal is never negative, so the
  // cast back to 64 bits loses nothing.
  if (remainder > 0) row.Segments.push_back(MakeSegment(kRemainder, static_cast<int64_t>(remainder), scaleTotal));
  return row;
}

summaryChartPage buildSummaryChartPageHead(const std::vector<Summary>& summaries) {
  summaryChartPage page;
  page.TotalMessages = static_cast<int64_t>(summaries.size());
  for (const ChartStage& stage : kMetrics) page.Legend.push_back({stage.label, stage.color});
  page.Legend.push_back({kRemainder.label, kRemainder.color});

  ExactSum totalEndToEnd = 0;
  int64_t maxEndToEnd = 0;
  for (const Summary& summary : summaries) {
    if (!summary.EndToEndLatencyNS) continue;
    ++page.MessagesWithEndToEnd;
    totalEndToEnd += *summary.EndToEndLatencyNS;
    maxEndToEnd = std::max(maxEndToEnd, *summary.EndToEndLatencyNS);
  }
  // Also keeps the average below from dividing by zero.
  if (page.MessagesWithEndToEnd == 0) {
    page.AverageEndToEnd = "n/a";
    page.MaxEndToEnd = "n/a";
  } else {
    // The quotient of exact integers truncates toward zero and, as an average of
    // 64-bit values, fits 64 bits again.
    page.AverageEndToEnd = formatLatencyNS(static_cast<int64_t>(totalEndToEnd / page.MessagesWithEndToEnd));
    page.MaxEndToEnd = formatLatencyNS(maxEndToEnd);
  }
  return page;
}

summaryChartPage buildSummaryChartPage(const std::vector<Summary>& summaries) {
  summaryChartPage page = buildSummaryChartPageHead(summaries);
  page.Rows.reserve(summaries.size());
  for (const Summary& summary : summaries) page.Rows.push_back(buildSummaryChartRow(summary));
  return page;
}

}  // namespace latencylog
