#include "latencylog/chart/chart_page.h"

#include "latencylog/io/output_file.h"
#include "latencylog/text/html_escape.h"
#include "latencylog/text/number_format.h"
#include "latencylog/text/same_bytes.h"

namespace latencylog {

namespace {

constexpr OutputFileWording kChartFileWording = {
    .createDir = "create chart dir for ",
    .open = "open chart file ",
    .write = "render chart ",
    .flush = "flush chart ",
    .close = "close chart file ",
};

constexpr std::string_view kDocumentStart = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Latency Summary Chart</title>
<style>
:root {
  color-scheme: light;
  --bg: #f6f7fb;
  --panel: #ffffff;
  --text: #172033;
  --muted: #60708a;
  --border: #d9dfeb;
  --track: #e8edf5;
  --a-proc: #3b82f6;
  --a-queue: #14b8a6;
  --transport: #f59e0b;
  --b-proc: #22c55e;
  --unknown: #94a3b8;
}
*, *::before, *::after { box-sizing: border-box; }
body {
  margin: 0;
  font-family: "Segoe UI", "Helvetica Neue", Arial, sans-serif;
  color: var(--text);
  background: var(--bg) linear-gradient(180deg, #eef3ff 0, var(--bg) 220px) no-repeat;
}
main { max-width: 1120px; margin: 0 auto; padding: 32px 20px 48px; }
h1 { margin: 0 0 8px; font-size: 32px; line-height: 1.1; }
.intro { margin: 0 0 24px; color: var(--muted); font-size: 15px; }
.stats { display: grid; grid-template-columns: repeat(auto-fit, minmax(180px, 1fr)); gap: 12px; margin-bottom: 24px; }
.stat {
  background: var(--panel);
  border: 1px solid var(--border);
  border-radius: 14px;
  padding: 14px 16px;
  box-shadow: 0 10px 30px rgba(23, 32, 51, 0.06);
}
.stat-label { color: var(--muted); font-size: 12px; text-transform: uppercase; letter-spacing: 0.05em; margin-bottom: 6px; }
.stat-value { font-size: 22px; font-weight: 700; }
.legend { display: flex; flex-wrap: wrap; gap: 12px; margin-bottom: 20px; color: var(--muted); font-size: 13px; }
.legend-item { display: inline-flex; align-items: center; gap: 8px; }
.swatch { width: 12px; height: 12px; border-radius: 999px; flex: 0 0 auto; }
.rows { display: grid; gap: 14px; }
.row {
  min-width: 0;
  background: var(--panel);
  border: 1px solid var(--border);
  border-radius: 16px;
  padding: 16px;
  box-shadow: 0 12px 30px rgba(23, 32, 51, 0.05);
}
.row-head { display: flex; justify-content: space-between; align-items: baseline; gap: 12px; margin-bottom: 8px; }
.row-title { margin: 0; font-size: 18px; font-weight: 700; min-width: 0; overflow-wrap: anywhere; }
.row-e2e { font-size: 16px; font-weight: 700; white-space: nowrap; }
.row-meta { color: var(--muted); font-size: 13px; margin-bottom: 12px; overflow-wrap: anywhere; }
.bar { display: flex; height: 24px; overflow: hidden; background: var(--track); border-radius: 999px; }
.segment { height: 100%; }
.segment:first-child { border-top-left-radius: 999px; border-bottom-left-radius: 999px; }
.segment:last-child { border-top-right-radius: 999px; border-bottom-right-radius: 999px; }
.row-legend { display: flex; flex-wrap: wrap; gap: 10px 14px; margin-top: 10px; color: var(--muted); font-size: 12px; }
.missing { margin-top: 10px; color: #a16207; font-size: 12px; overflow-wrap: anywhere; }
.empty {
  color: var(--muted);
  font-style: italic;
  padding: 24px 16px;
  background: var(--panel);
  border: 1px dashed var(--border);
  border-radius: 16px;
  text-align: center;
}
</style>
</head>
<body>
<main>
<h1>Latency Summary</h1>
<p class="intro">A simple per-message end-to-end latency chart generated from summarized JSONL records.</p>
)";

constexpr std::string_view kEmptyState =
    "<section class=\"empty\">No summarized messages were available for chart rendering.</section>\n";

constexpr std::string_view kDocumentEnd = "</main>\n</body>\n</html>\n";

void AppendStat(TextBuffer& out, std::string_view label, std::string_view value) {
  out.Append("<div class=\"stat\"><div class=\"stat-label\">");
  AppendHTMLEscaped(out, label);
  out.Append("</div><div class=\"stat-value\">");
  AppendHTMLEscaped(out, value);
  out.Append("</div></div>\n");
}

std::string DecimalText(int64_t value) {
  std::string text;
  AppendDecimal(text, value);
  return text;
}

// What a segment and its legend item write around their values for one stage,
// with the label escaped: made once for each of the chart's own stages, so
// that rows copy them instead of escaping two labels per segment.
struct StagePieces {
  std::string segmentTail;  // after the width, up to the duration
  std::string legendHead;   // up to the space before the duration
};

StagePieces PiecesOf(std::string_view label, std::string_view color) {
  std::string escapedLabel;
  AppendHTMLEscaped(escapedLabel, label);
  const std::string colorText(color);
  return {"%; background: " + colorText + "\" title=\"" + escapedLabel + ": ",
          "<span class=\"legend-item\"><span class=\"swatch\" style=\"background: " + colorText + "\"></span>" +
              escapedLabel};
}

const std::array<StagePieces, kSummaryChartStageCount>& ChartStagePieces() {
  static const std::array<StagePieces, kSummaryChartStageCount> pieces = [] {
    std::array<StagePieces, kSummaryChartStageCount> made;
    for (std::size_t i = 0; i < made.size(); ++i)
      made[i] = PiecesOf(kSummaryChartStages[i].Label, kSummaryChartStages[i].Color);
    return made;
  }();
  return pieces;
}

// The pieces of the chart stage with this label and colour, or, for any other
// (only a hand-made row has one), pieces made into `other`.
const StagePieces& PiecesFor(std::string_view label, std::string_view color, StagePieces& other) {
  for (std::size_t i = 0; i < kSummaryChartStages.size(); ++i) {
    if (SameBytes(kSummaryChartStages[i].Color, color) && SameBytes(kSummaryChartStages[i].Label, label)) {
      return ChartStagePieces()[i];
    }
  }
  other = PiecesOf(label, color);
  return other;
}

// A colour dot and its text, with a value after a space when given; `value`
// is already HTML.
void AppendLegendItem(TextBuffer& out, const StagePieces& pieces, std::string_view value = {}) {
  out.Append(pieces.legendHead);
  if (!value.empty()) {
    out.Append(' ');
    out.Append(value);
  }
  out.Append("</span>");
}

// `value` is already HTML.
void AppendSegment(TextBuffer& out, const StagePieces& pieces, double widthPercent, std::string_view value) {
  out.Append("<div class=\"segment\" style=\"width: ");
  AppendFixed(out, widthPercent, 4);
  out.Append(pieces.segmentTail);
  out.Append(value);
  out.Append("\"></div>");
}

// A row's card around its bar: `appendSegments(out)` writes the bar's segments
// and, when there are any, `appendLegend(out)` their legend items. Only the
// texts of `row` are read.
template <typename AppendSegments, typename AppendLegend>
void AppendRowCard(TextBuffer& out, const summaryChartRow& row, bool hasSegments, AppendSegments&& appendSegments,
                   AppendLegend&& appendLegend) {
  out.Append("<article class=\"row\">\n<div class=\"row-head\"><h2 class=\"row-title\">");
  AppendHTMLEscaped(out, row.Title);
  out.Append("</h2><div class=\"row-e2e\">");
  AppendHTMLEscaped(out, row.EndToEnd);
  out.Append("</div></div>\n<div class=\"row-meta\">");
  AppendHTMLEscaped(out, row.Subtitle);
  out.Append("</div>\n<div class=\"bar\">");
  appendSegments(out);
  out.Append("</div>\n");
  if (hasSegments) {
    out.Append("<div class=\"row-legend\">");
    appendLegend(out);
    out.Append("</div>\n");
  }
  if (!row.MissingTimestamps.empty()) {
    out.Append("<div class=\"missing\">Missing timestamps: ");
    AppendHTMLEscaped(out, row.MissingTimestamps);
    out.Append("</div>\n");
  }
  out.Append("</article>\n");
}

}  // namespace

void AppendChartPageHead(TextBuffer& out, const summaryChartPage& page) {
  out.Append(kDocumentStart);
  out.Append("<section class=\"stats\">\n");
  AppendStat(out, "Messages", DecimalText(page.TotalMessages));
  AppendStat(out, "With End-To-End", DecimalText(page.MessagesWithEndToEnd));
  AppendStat(out, "Average End-To-End", page.AverageEndToEnd);
  AppendStat(out, "Max End-To-End", page.MaxEndToEnd);
  out.Append("</section>\n<section class=\"legend\">\n");
  for (const summaryChartLegendItem& item : page.Legend) {
    StagePieces other;
    AppendLegendItem(out, PiecesFor(item.Label, item.Color, other));
    out.Append('\n');
  }
  out.Append("</section>\n");
  if (page.TotalMessages > 0) out.Append("<section class=\"rows\">\n");
}

void AppendChartRow(TextBuffer& out, const summaryChartRow& row) {
  std::vector<StagePieces> others(row.Segments.size());
  std::vector<const StagePieces*> pieces;
  std::vector<std::string> values;
  for (std::size_t i = 0; i < row.Segments.size(); ++i) {
    const summaryChartSegment& segment = row.Segments[i];
    pieces.push_back(&PiecesFor(segment.Label, segment.Color, others[i]));
    AppendHTMLEscaped(values.emplace_back(), segment.Value);
  }
  AppendRowCard(
      out, row, !row.Segments.empty(),
      [&](TextBuffer& bar) {
        for (std::size_t i = 0; i < row.Segments.size(); ++i) {
          AppendSegment(bar, *pieces[i], row.Segments[i].WidthPercent, values[i]);
        }
      },
      [&](TextBuffer& legend) {
        for (std::size_t i = 0; i < row.Segments.size(); ++i) AppendLegendItem(legend, *pieces[i], values[i]);
      });
}

void AppendSummaryChartRow(TextBuffer& out, const Summary& summary, summaryChartRow& texts) {
  fillSummaryChartRowTexts(summary, texts);
  const summaryChartBar bar = buildSummaryChartBar(summary);
  std::array<std::array<char, kMaxLatencyTextBytes>, bar.Segments.size()> durations;
  std::array<std::string_view, bar.Segments.size()> values;
  for (std::size_t i = 0; i < bar.Count; ++i) {
    char* text = durations[i].data();
    values[i] = {text, static_cast<std::size_t>(WriteLatencyText(text, bar.Segments[i].LatencyNS) - text)};
  }
  const auto& pieces = ChartStagePieces();
  AppendRowCard(
      out, texts, bar.Count > 0,
      [&](TextBuffer& row) {
        for (std::size_t i = 0; i < bar.Count; ++i) {
          AppendSegment(row, pieces[bar.Segments[i].Stage], bar.Segments[i].WidthPercent, values[i]);
        }
      },
      [&](TextBuffer& legend) {
        for (std::size_t i = 0; i < bar.Count; ++i) AppendLegendItem(legend, pieces[bar.Segments[i].Stage], values[i]);
      });
}

void AppendChartPageTail(TextBuffer& out, const summaryChartPage& page) {
  out.Append(page.TotalMessages > 0 ? std::string_view("</section>\n") : kEmptyState);
  out.Append(kDocumentEnd);
}

std::string RenderSummaryChartPage(const summaryChartPage& page) {
  TextBuffer html;
  AppendChartPageHead(html, page);
  for (const summaryChartRow& row : page.Rows) AppendChartRow(html, row);
  AppendChartPageTail(html, page);
  return std::string(html.view());
}

namespace {

template <typename Summaries>
Error WritePage(std::string_view path, const Summaries& summaries) {
  return WriteOutputFile(path, kChartFileWording, [&summaries](OutputFile& file) {
    const summaryChartPage head = buildSummaryChartPageHead(summaries);
    AppendChartPageHead(file.buffer(), head);
    if (Error error = file.Commit()) return error;
    summaryChartRow texts;
    if (Error error = ForEachSummary(summaries, [&](const Summary& summary) {
          AppendSummaryChartRow(file.buffer(), summary, texts);
          return file.Commit();
        })) {
      return error;
    }
    AppendChartPageTail(file.buffer(), head);
    return file.Commit();
  });
}

}  // namespace

Error WriteSummariesHTMLChart(std::string_view path, const std::vector<Summary>& summaries) {
  return WritePage(path, summaries);
}

Error WriteSummariesHTMLChart(std::string_view path, const SortedSummaries& summaries) {
  return WritePage(path, summaries);
}

}  // namespace latencylog
