#include "latencylog/chart/chart_model.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "latencylog/text/number_format.h"

namespace latencylog {

namespace {

using namespace std::string_view_literals;

// Sums of 64-bit latencies are kept exact: 2^64 messages of the largest latency
// still fit, so no input can wrap a sum into a wrong average or scale.
using ExactSum = __int128;

struct ChartStage {
  std::string_view label;
  std::string_view color;
  std::optional<int64_t> Summary::*latency;
};

// The colours of the charted stages, in bar order.
constexpr std::array<std::string_view, 4> kStageColors = {"var(--a-proc)", "var(--a-queue)", "var(--transport)",
                                                          "var(--b-proc)"};

// The stages of the bar: the stage latencies that carry a chart label, in table order.
constexpr std::array<ChartStage, kStageColors.size()> MakeMetrics() {
  std::array<ChartStage, kStageColors.size()> metrics{};
  std::size_t next = 0;
  for (const StageLatency& stage : kStageLatencies) {
    if (stage.chartLabel.empty()) continue;
    metrics[next] = {stage.chartLabel, kStageColors[next], stage.field};
    ++next;
  }
  return metrics;
}

constexpr std::array<ChartStage, kStageColors.size()> kMetrics = MakeMetrics();

constexpr ChartStage kRemainder = {"Unknown / missing", "var(--unknown)", nullptr};

bool FileNameShown(const Summary& summary) {
  return summary.MessageType == protocol::kFileMessageType && !summary.FileName.empty();
}

void AppendTitle(std::string& out, const Summary& summary) {
  out.append(summary.MessageType).append(" #"sv);
  AppendDecimal(out, summary.MessageID);
  if (FileNameShown(summary)) out.append(" ("sv).append(summary.FileName).append(")"sv);
}

// Only positive latencies are charted: a bar cannot be scaled to zero, nor
// show time running backwards.
bool Charted(const std::optional<int64_t>& latency) { return latency && *latency > 0; }

void AppendSubtitle(std::string& out, const Summary& summary) {
  out.append(summary.From).append(" -> "sv).append(summary.To).append(" | "sv);
  AppendDecimal(out, summary.BodySize);
  out.append(" bytes"sv);
  if (FileNameShown(summary)) out.append(" | file: "sv).append(summary.FileName);
}

}  // namespace

static_assert(kMetrics.size() + 1 == kSummaryChartStageCount, "every charted stage and the remainder");

const std::array<summaryChartStage, kSummaryChartStageCount> kSummaryChartStages = [] {
  std::array<summaryChartStage, kSummaryChartStageCount> stages;
  for (std::size_t i = 0; i < kMetrics.size(); ++i) stages[i] = {kMetrics[i].label, kMetrics[i].color};
  stages.back() = {kRemainder.label, kRemainder.color};
  return stages;
}();

char* WriteLatencyText(char* out, int64_t ns) {
  out = WriteFixed(out, static_cast<double>(ns) / 1e6, 3);
  std::memcpy(out, " ms", 3);
  return out + 3;
}

void AppendLatencyText(std::string& out, int64_t ns) {
  char text[kMaxLatencyTextBytes];
  out.append(text, static_cast<std::size_t>(WriteLatencyText(text, ns) - text));
}

std::string formatLatencyNS(int64_t ns) {
  std::string text;
  AppendLatencyText(text, ns);
  return text;
}

std::string buildSummaryChartTitle(const Summary& summary) {
  std::string title;
  AppendTitle(title, summary);
  return title;
}

std::string buildSummaryChartSubtitle(const Summary& summary) {
  std::string subtitle;
  AppendSubtitle(subtitle, summary);
  return subtitle;
}

summaryChartRow buildSummaryChartRow(const Summary& summary) {
  summaryChartRow row;
  fillSummaryChartRow(summary, row);
  return row;
}

summaryChartBar buildSummaryChartBar(const Summary& summary) {
  summaryChartBar bar;
  const std::optional<int64_t>& endToEnd = summary.EndToEndLatencyNS;
  if (!Charted(endToEnd)) return bar;
  ExactSum knownTotal = 0;
  for (const ChartStage& stage : kMetrics) {
    const std::optional<int64_t>& latency = summary.*stage.latency;
    if (Charted(latency)) knownTotal += *latency;
  }
  const double scaleTotal = static_cast<double>(std::max<ExactSum>(*endToEnd, knownTotal));
  const auto add = [&bar, scaleTotal](std::size_t stage, int64_t latency) {
    bar.Segments[bar.Count++] = {stage, latency, static_cast<double>(latency) * 100 / scaleTotal};
  };
  for (std::size_t stage = 0; stage < kMetrics.size(); ++stage) {
    const std::optional<int64_t>& latency = summary.*kMetrics[stage].latency;
    if (Charted(latency)) add(stage, *latency);
  }
  const ExactSum remainder = *endToEnd - knownTotal;
  if (remainder > 0) add(kSummaryChartStages.size() - 1, static_cast<int64_t>(remainder));
  return bar;
}

void fillSummaryChartRowTexts(const Summary& summary, summaryChartRow& row) {
  row.Title.clear();
  AppendTitle(row.Title, summary);
  row.Subtitle.clear();
  AppendSubtitle(row.Subtitle, summary);
  row.MissingTimestamps.clear();
  for (BusinessEvent event : summary.MissingTimestamps) {
    if (!row.MissingTimestamps.empty()) row.MissingTimestamps.append(", "sv);
    row.MissingTimestamps.append(NameOf(event));
  }
  const std::optional<int64_t>& endToEnd = summary.EndToEndLatencyNS;
  if (!Charted(endToEnd)) {
    row.EndToEnd.assign("End-to-end: n/a");
  } else {
    row.EndToEnd.assign("End-to-end: ");
    AppendLatencyText(row.EndToEnd, *endToEnd);
  }
}

void fillSummaryChartRow(const Summary& summary, summaryChartRow& row) {
  fillSummaryChartRowTexts(summary, row);
  const summaryChartBar bar = buildSummaryChartBar(summary);
  row.Segments.resize(bar.Count);
  for (std::size_t i = 0; i < bar.Count; ++i) {
    const summaryChartBarSegment& from = bar.Segments[i];
    summaryChartSegment& segment = row.Segments[i];
    segment.Label = kSummaryChartStages[from.Stage].Label;
    segment.Value.clear();
    AppendLatencyText(segment.Value, from.LatencyNS);
    segment.Color = kSummaryChartStages[from.Stage].Color;
    segment.WidthPercent = from.WidthPercent;
  }
}

namespace {

template <typename Summaries>
summaryChartPage PageHeadOf(const Summaries& summaries) {
  summaryChartPage page;
  page.TotalMessages = static_cast<int64_t>(summaries.size());
  for (const summaryChartStage& stage : kSummaryChartStages) {
    page.Legend.push_back({std::string(stage.Label), std::string(stage.Color)});
  }

  ExactSum totalEndToEnd = 0;
  int64_t maxEndToEnd = 0;
  (void)ForEachSummary(summaries, [&](const Summary& summary) {
    if (summary.EndToEndLatencyNS) {
      ++page.MessagesWithEndToEnd;
      totalEndToEnd += *summary.EndToEndLatencyNS;
      maxEndToEnd = std::max(maxEndToEnd, *summary.EndToEndLatencyNS);
    }
    return Error();
  });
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

}  // namespace

summaryChartPage buildSummaryChartPageHead(const std::vector<Summary>& summaries) { return PageHeadOf(summaries); }

summaryChartPage buildSummaryChartPageHead(const SortedSummaries& summaries) { return PageHeadOf(summaries); }

summaryChartPage buildSummaryChartPage(const std::vector<Summary>& summaries) {
  summaryChartPage page = buildSummaryChartPageHead(summaries);
  page.Rows.reserve(summaries.size());
  for (const Summary& summary : summaries) page.Rows.push_back(buildSummaryChartRow(summary));
  return page;
}

}  // namespace latencylog
