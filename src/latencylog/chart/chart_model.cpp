/*
 * Turns message summaries into the texts, bar segments and page totals of a latency chart. A row
 * is built from one summary at a time into an object the caller can reuse, while the page header
 * comes from a separate pass that adds up all summaries. Both share the same latency formatting,
 * and a segment's stage number is an index into the legend table, so the two must keep the same
 * order.
 */
#include "latencylog/chart/chart_model.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace latencylog {

namespace {

using namespace std::string_view_literals;

bool FileNameShown(const Summary& summary) {
  return summary.MessageType == protocol::kFileMessageType && !summary.FileName.empty();
}

// A row's texts are kept in strings the next row reuses; its numbers are written
// into them without a string of their own.
template <DecimalInteger Integer>
void AppendDigits(std::string& out, Integer value) {
  // WriteDecimal returns the end of what it wrote, so the length is a pointer difference and no
  // terminator is needed.
  char digits[kMaxDecimalBytes];
  out.append(digits, static_cast<std::size_t>(WriteDecimal(digits, value) - digits));
}

void AppendTitle(std::string& out, const Summary& summary) {
  out.append(summary.MessageType).append(" #"sv);
  AppendDigits(out, summary.MessageID);
  if (FileNameShown(summary)) out.append(" ("sv).append(summary.FileName).append(")"sv);
}

void AppendSubtitle(std::string& out, const Summary& summary) {
  out.append(summary.From).append(" -> "sv).append(summary.To).append(" | "sv);
  AppendDigits(out, summary.BodySize);
  out.append(" bytes"sv);
  if (FileNameShown(summary)) out.append(" | file: "sv).append(summary.FileName);
}

void AppendLatencyText(std::string& out, int64_t ns) {
  char text[kMaxLatencyTextBytes];
  out.append(text, static_cast<std::size_t>(WriteLatencyText(text, ns) - text));
}

// Only positive latencies are charted: a bar cannot be scaled to zero, nor
// show time running backwards.
bool Charted(const std::optional<int64_t>& latency) { return latency && *latency > 0; }

// Maps a part's position in the end-to-end split to its field in the summary, through the same
// index table that orders the legend.
const std::optional<int64_t>& PartOf(const Summary& summary, std::size_t part) {
  return summary.*kStageLatencies[kEndToEndParts[part]].field;
}

// Resetting the count is what empties a reused row; old slots stay in place but are no longer
// counted. Without a positive end-to-end latency the bar has no segments.
void BuildBar(const Summary& summary, summaryChartRow& row) {
  row.SegmentCount = 0;
  const std::optional<int64_t>& endToEnd = summary.EndToEndLatencyNS;
  if (!Charted(endToEnd)) return;
  __int128 knownTotal = 0;  // exact: four 64-bit latencies may overflow 64 bits
  for (std::size_t part = 0; part < kEndToEndPartCount; ++part) {
    if (Charted(PartOf(summary, part))) knownTotal += *PartOf(summary, part);
  }
  // Scaling to the larger total keeps the bar within 100 percent. With an end-to-end of 10 ms and
  // parts of 2 and 3 ms, the widths are 20 and 30 percent, and the remainder takes 50. If the
  // parts add up to 12 ms instead, they are scaled to 12 and no remainder is drawn.
  const double scaleTotal = static_cast<double>(std::max<__int128>(*endToEnd, knownTotal));
  const auto add = [&row, scaleTotal](std::size_t stage, int64_t latency) {
    row.SegmentSlots[row.SegmentCount++] = {stage, latency, static_cast<double>(latency) * 100 / scaleTotal};
  };
  for (std::size_t part = 0; part < kEndToEndPartCount; ++part) {
    if (Charted(PartOf(summary, part))) add(part, *PartOf(summary, part));
  }
  const __int128 remainder = *endToEnd - knownTotal;
  // The known total is never negative, so the remainder is at most the end-to-end latency and the
  // cast back to 64 bits loses nothing. It uses the last stage, which the legend reserves for it.
  if (remainder > 0) add(kSummaryChartStageCount - 1, static_cast<int64_t>(remainder));
}

}  // namespace

// Entries follow the order of the end-to-end parts, with the remainder last, matching the stage
// numbers that BuildBar stores.
const std::array<summaryChartLegendItem, kSummaryChartStageCount> kSummaryChartStages = [] {
  const auto colour = [](std::string_view property) { return "var(" + std::string(property) + ")"; };
  std::array<summaryChartLegendItem, kSummaryChartStageCount> stages;
  for (std::size_t part = 0; part < kEndToEndPartCount; ++part) {
    const StageLatency& stage = kStageLatencies[kEndToEndParts[part]];
    stages[part] = {stage.label, colour(stage.colourProperty)};
  }
  stages.back() = {kRemainderLabel, colour(kRemainderColourProperty)};
  return stages;
}();

// Writes nanoseconds as milliseconds with three decimals, so 1500000 becomes "1.500 ms". The text
// is not null-terminated; the returned pointer marks its end, and the caller's buffer must have
// room for it.
char* WriteLatencyText(char* out, int64_t ns) {
  out = WriteFixed(out, static_cast<double>(ns) / 1e6, 3);
  std::memcpy(out, " ms", 3);
  return out + 3;
}

std::string formatLatencyNS(int64_t ns) {
  std::string text;
  AppendLatencyText(text, ns);
  return text;
}

// Every text is cleared or assigned before use, so nothing of the previous message survives in a
// reused row, and the strings can keep their capacity.
void buildSummaryChartRow(const Summary& summary, summaryChartRow& row) {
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
  // Uses the same test as the bar, so a zero or negative latency reads "n/a" and has no segments.
  if (!Charted(endToEnd)) {
    row.EndToEnd.assign("End-to-end: n/a");
  } else {
    row.EndToEnd.assign("End-to-end: ");
    AppendLatencyText(row.EndToEnd, *endToEnd);
  }
  BuildBar(summary, row);
}

void summaryChartTotals::Add(const Summary& summary) {
  ++messages_;
  // Messages without an end-to-end latency count only towards the total, so they do not pull the
  // average down. Zero and negative latencies do enter the sum, although their rows read "n/a".
  if (!summary.EndToEndLatencyNS) return;
  ++withEndToEnd_;
  sumEndToEnd_ += *summary.EndToEndLatencyNS;
  maxEndToEnd_ = std::max(maxEndToEnd_, *summary.EndToEndLatencyNS);
}

summaryChartPage summaryChartTotals::Page() const {
  summaryChartPage page;
  page.TotalMessages = messages_;
  page.MessagesWithEndToEnd = withEndToEnd_;
  // Also guards the division below when no message has an end-to-end latency.
  if (withEndToEnd_ == 0) {
    page.AverageEndToEnd = "n/a";
    page.MaxEndToEnd = "n/a";
  } else {
    // The quotient of exact integers truncates toward zero and, as an average of
    // 64-bit values, fits 64 bits again.
    page.AverageEndToEnd = formatLatencyNS(static_cast<int64_t>(sumEndToEnd_ / withEndToEnd_));
    page.MaxEndToEnd = formatLatencyNS(maxEndToEnd_);
  }
  return page;
}

summaryChartPage buildSummaryChartPage(const FoldedMessages& messages) {
  summaryChartTotals totals;
  (void)ForEachSummary(messages, [&totals](const Summary& summary) {
    // The callback returns an empty error each time, so it never reports a failure of its own.
    totals.Add(summary);
    return Error();
  });
  return totals.Page();
}

}  // namespace latencylog
