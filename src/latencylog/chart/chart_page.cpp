/*
 * Renders the latency chart as one HTML page, streamed into the output file while the messages are
 * walked. WriteSummariesHTMLChart passes over the messages twice: once for the page-wide
 * statistics, which stand above the rows, and once to build and append the rows one at a time. The
 * head, row and tail functions each append a fragment that is not complete on its own, so they
 * must run in that order, and head and tail must be given the same page. The stage markup is
 * prepared once and shared by the legend and the rows.
 */
#include "latencylog/chart/chart_page.h"

#include <array>
#include <span>
#include <string>
#include <vector>

#include "latencylog/html/page_style.h"
#include "latencylog/html/swatches.h"
#include "latencylog/io/output_file.h"
#include "latencylog/io/progress.h"
#include "latencylog/text/html_escape.h"
#include "latencylog/text/number_format.h"

namespace latencylog {

namespace {

constexpr OutputFileWording kChartFileWording = {
    .createDir = "create chart dir for",
    .open = "open chart file",
    .write = "render chart",
    .flush = "flush chart",
    .close = "close chart file",
};

// The style sheet's own rules after the shared ones, and the page's start.
constexpr std::string_view kChartRules = R"(.intro { margin: 0 0 24px; color: var(--muted); font-size: 15px; }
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

// Writes everything up to the intro paragraph. The stage colours go in as CSS custom properties,
// because the stages refer to them by name, as in "var(--a-proc)"; a stage whose property is not
// declared here would be drawn without its colour.
void AppendDocumentHead(TextBuffer& out) {
  std::vector<std::string> colours;
  for (std::size_t part : kEndToEndParts) {
    const StageLatency& stage = kStageLatencies[part];
    colours.push_back(std::string(stage.colourProperty) + ": " + std::string(stage.colour));
  }
  // The unknown remainder is not one of kEndToEndParts, so the loop above does not cover it.
  colours.push_back(std::string(kRemainderColourProperty) + ": " + std::string(kRemainderColour));
  AppendDocumentStart(out, "Latency Summary Chart");
  AppendSharedRules(out, RuleLayout::kExpanded, colours);
  // Must come last: this text ends the style element and the head and opens the body and main, so
  // no rule can follow it.
  out.Append(kChartRules);
}

// A complete section, written where a page with rows would have its closing tag.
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

// Element i belongs to kSummaryChartStages[i], so a segment's Stage can index the result directly.
[[gnu::noinline]] std::array<SwatchPieces, kSummaryChartStageCount> MakeChartStagePieces() {
  std::array<SwatchPieces, kSummaryChartStageCount> made;
  for (std::size_t i = 0; i < made.size(); ++i) {
    made[i] = PiecesOf(kSummaryChartStages[i].Color, kSummaryChartStages[i].Label);
  }
  return made;
}

// Each stage's pieces, made once: the making out of line, so that the rows' one look stays inline.
const std::array<SwatchPieces, kSummaryChartStageCount>& ChartStagePieces() {
  // Built on the first call rather than at program start, since kSummaryChartStages is defined in
  // another source file and might not be initialised before a namespace-scope constant here.
  static const std::array<SwatchPieces, kSummaryChartStageCount> pieces = MakeChartStagePieces();
  return pieces;
}

}  // namespace

void AppendChartPageHead(TextBuffer& out, const summaryChartPage& page) {
  AppendDocumentHead(out);
  out.Append("<section class=\"stats\">\n");
  // The temporary text lives until the call returns, long enough for the view AppendStat takes.
  AppendStat(out, "Messages", DecimalText(page.TotalMessages));
  AppendStat(out, "With End-To-End", DecimalText(page.MessagesWithEndToEnd));
  AppendStat(out, "Average End-To-End", page.AverageEndToEnd);
  AppendStat(out, "Max End-To-End", page.MaxEndToEnd);
  out.Append("</section>\n<section class=\"legend\">\n");
  // Only the legend's size is read; the markup comes from the prepared pieces. A Legend in another
  // order than kSummaryChartStages, or longer, would get wrong labels or run past the array.
  for (std::size_t i = 0; i < page.Legend.size(); ++i) {
    AppendLegendItem(out, ChartStagePieces()[i]);
    out.Append('\n');
  }
  out.Append("</section>\n");
  // Opened only when there are messages; AppendChartPageTail tests the same count to decide
  // whether to close it.
  if (page.TotalMessages > 0) out.Append("<section class=\"rows\">\n");
}

void AppendChartRow(TextBuffer& out, const summaryChartRow& row) {
  // The durations hold only digits, a sign, a point and " ms": nothing to escape.
  std::array<std::array<char, kMaxLatencyTextBytes>, kSummaryChartStageCount> durations;
  // Views into the buffers above, filled for the first segments.size() entries only. Each duration
  // is formatted once and used twice, in the bar and in the row's legend.
  std::array<std::string_view, kSummaryChartStageCount> values;
  const std::span<const summaryChartSegment> segments = row.Segments();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    char* text = durations[i].data();
    // WriteLatencyText returns the end of what it wrote, so the difference is the length: 8 for
    // "1.235 ms".
    values[i] = {text, static_cast<std::size_t>(WriteLatencyText(text, segments[i].LatencyNS) - text)};
  }
  const auto& pieces = ChartStagePieces();
  out.Append("<article class=\"row\">\n<div class=\"row-head\"><h2 class=\"row-title\">");
  AppendHTMLEscaped(out, row.Title);
  out.Append("</h2><div class=\"row-e2e\">");
  AppendHTMLEscaped(out, row.EndToEnd);
  out.Append("</div></div>\n<div class=\"row-meta\">");
  AppendHTMLEscaped(out, row.Subtitle);
  out.Append("</div>\n<div class=\"bar\">");
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // The stage is looked up through Stage, not i, because parts that are not positive have no
    // segment. If only stages 0 and 2 took time, segment 1 has Stage 2.
    AppendSegment(out, pieces[segments[i].Stage], segments[i].WidthPercent, values[i]);
  }
  out.Append("</div>\n");
  // Without a positive end-to-end latency there are no segments: the bar stays as an empty track
  // and its legend is left out.
  if (!segments.empty()) {
    out.Append("<div class=\"row-legend\">");
    for (std::size_t i = 0; i < segments.size(); ++i) AppendLegendItem(out, pieces[segments[i].Stage], values[i]);
    out.Append("</div>\n");
  }
  if (!row.MissingTimestamps.empty()) {
    out.Append("<div class=\"missing\">Missing timestamps: ");
    AppendHTMLEscaped(out, row.MissingTimestamps);
    out.Append("</div>\n");
  }
  out.Append("</article>\n");
}

void AppendChartPageTail(TextBuffer& out, const summaryChartPage& page) {
  out.Append(page.TotalMessages > 0 ? std::string_view("</section>\n") : kEmptyState);
  out.Append(kDocumentEnd);
}

Error WriteSummariesHTMLChart(std::string_view path, const FoldedMessages& messages, const Process& process) {
  return WriteOutputFile(path, kChartFileWording, process, [&](OutputFile& file) {
    // This full pass has to finish before anything is written, as the statistics precede the rows.
    const summaryChartPage page = buildSummaryChartPage(messages);
    AppendChartPageHead(file, page);
    // Kept outside the loop so that its strings' memory is reused; buildSummaryChartRow must
    // therefore replace every field, or a row would show text from the one before.
    summaryChartRow row;
    uint64_t written = 0;
    (void)ForEachSummary(messages, [&](const Summary& summary) {
      buildSummaryChartRow(summary, row);
      AppendChartRow(file, row);
      // kProgressEvery acts as a bit mask, not a divisor: a mask of 1023 would report at 1024,
      // 2048 and so on. The increment stands first in the test so that the count advances even
      // when there is no progress line.
      if ((++written & kProgressEvery) == 0 && process.progress) {
        process.progress->Writing("the chart", written, messages.size());
      }
      return Error();
    });
    AppendChartPageTail(file, page);
  });
}

}  // namespace latencylog
