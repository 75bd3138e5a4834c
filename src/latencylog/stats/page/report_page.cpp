// The run report as one self-contained page: inline CSS and SVG, no script, no
// request. Its size follows the number of stages and groups, never the number
// of messages: each spectrum is drawn from kSpectrumSamples samples of its values.

#include "latencylog/stats/page/report_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "latencylog/html/page_style.h"
#include "latencylog/html/svg.h"
#include "latencylog/html/swatches.h"
#include "latencylog/io/output_file.h"
#include "latencylog/read/message_key.h"
#include "latencylog/stats/figures/statistic.h"
#include "latencylog/stats/page/report_bar.h"
#include "latencylog/stats/page/report_history.h"
#include "latencylog/stats/page/report_over_time.h"
#include "latencylog/stats/page/report_spectrum.h"
#include "latencylog/stats/page/report_tail.h"
#include "latencylog/text/number_format.h"
#include "latencylog/text/quantity_text.h"

namespace latencylog {

namespace {

// The report's own rules after the shared ones, to the page's heading.
constexpr std::string_view kReportRules = R"(h2 { margin: 32px 0 12px; font-size: 22px; overflow-wrap: anywhere; }
h3 { margin: 0 0 12px; font-size: 16px; }
.intro, .meta { margin: 0 0 8px; color: var(--muted); font-size: 15px; overflow-wrap: anywhere; }
.card { background: var(--panel); border: 1px solid var(--border); border-radius: 16px; padding: 16px; margin-bottom: 14px; box-shadow: 0 12px 30px rgba(23, 32, 51, 0.05); min-width: 0; }
.share-row { display: grid; grid-template-columns: minmax(0, 220px) minmax(0, 1fr); gap: 12px; align-items: center; margin-bottom: 10px; }
.share-label, .bar-label { font-size: 13px; color: var(--muted); overflow-wrap: anywhere; min-width: 0; }
.share-bar, .bar { display: flex; height: 22px; overflow: hidden; background: var(--track); border-radius: 6px; min-width: 0; }
.share, .segment { height: 100%; }
.share { overflow: hidden; white-space: nowrap; font-size: 11px; line-height: 22px; text-align: center; color: #0f172a; }
.share-beneath { grid-column: 2; margin-top: -6px; font-size: 11px; color: var(--muted); }
.legend { display: flex; flex-wrap: wrap; gap: 8px 14px; color: var(--muted); font-size: 12px; margin-top: 6px; }
.legend-item { display: inline-flex; align-items: center; gap: 6px; }
.swatch { width: 12px; height: 12px; border-radius: 999px; flex: 0 0 auto; }
.curves { display: grid; grid-template-columns: repeat(auto-fit, minmax(min(100%, 320px), 1fr)); gap: 14px; }
.curve { min-width: 0; }
.curve-title { font-size: 13px; font-weight: 700; margin-bottom: 4px; overflow-wrap: anywhere; }
.curve-note { font-size: 12px; color: var(--muted); }
.history-series { margin-bottom: 22px; }
td.told { font-weight: 700; color: #b42318; }
.tail-stage .curve-note { margin: 6px 0 4px; }
.tail-stage { margin: 12px 0 16px; }
.tail-charts { display: grid; grid-template-columns: repeat(auto-fit, minmax(240px, 1fr)); gap: 12px; margin-top: 8px; }
.series-stage { margin-bottom: 10px; min-width: 0; }
svg { display: block; width: 100%; height: auto; }
.table-wrap { overflow-x: auto; }
table { border-collapse: collapse; font-size: 12px; font-variant-numeric: tabular-nums; }
th, td { padding: 4px 8px; text-align: right; white-space: nowrap; border-bottom: 1px solid var(--border); }
th:first-child, td:first-child { text-align: left; }
.bar-row { display: grid; grid-template-columns: minmax(0, 260px) minmax(0, 1fr) 11em; gap: 12px; align-items: center; margin-bottom: 8px; }
.bar-axis { position: relative; height: 14px; margin-top: -4px; font-size: 11px; color: var(--muted); }
.bar-axis span { position: absolute; top: 0; transform: translateX(-50%); white-space: nowrap; }
.bar.pair { flex-direction: column; }
.bar.pair .segment { height: 50%; }
.bar.pair.explaining { outline: 2px solid var(--text); }
.bar-value { font-size: 12px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.empty { color: var(--muted); font-style: italic; }
@media (max-width: 600px) {
  main { padding: 20px 10px 32px; }
  .card { padding: 12px 10px; }
  .share-row { grid-template-columns: minmax(0, 1fr); gap: 4px; }
  .share-beneath { grid-column: 1; margin-top: 0; }
  .bar-row { grid-template-columns: minmax(0, 1fr) auto; gap: 2px 8px; }
  .bar-label { grid-row: 1; grid-column: 1; }
  .bar-value { grid-row: 1; grid-column: 2; }
  .bar, .bar-axis { grid-row: 2; grid-column: 1 / -1; }
  .history-chart, .series-chart, .series-messages, .clock-chart, .class-chart { margin-top: 10px; overflow: visible; }
  .history-chart text, .series-chart text, .series-messages text, .clock-chart text { font-size: 20px; }
  .class-chart text { font-size: 16px; }
  .alternate { display: none; }
  .table-wrap { border-right: 6px solid var(--track); }
}
</style>
</head>
<body>
<main>
)";

// Each stage's segment and legend pieces, and those of what the stages leave unaccounted for.
const SwatchPieces& PiecesOfStage(std::size_t stage) {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid. `stage` must be below kStageLatencies.size(); it is not checked.
  static const std::array<SwatchPieces, kStageLatencies.size()> pieces = [] {
    std::array<SwatchPieces, kStageLatencies.size()> made;
    for (std::size_t s = 0; s < made.size(); ++s)
      made[s] = PiecesOf(kStageLatencies[s].colour, kStageLatencies[s].label);
    return made;
  }();
  return pieces[stage];
}

// Lists the parts that make up end to end, in the order in which the bars stack them. The pieces
// come from PiecesOfStage, as do the segments of the slowest messages, so the colours agree.
void AppendPartsLegend(TextBuffer& out) {
  out += "<div class=\"legend\">";
  for (std::size_t stage : kEndToEndParts) AppendLegendItem(out, PiecesOfStage(stage));
  out += "</div>\n";
}

// One stacked bar of the four stages' shares of the summed end to end, each
// share written on its segment, or beneath the bar where the segment is too
// narrow to hold it. Stages that sum below zero (clocks apart) cannot be drawn
// as a share and are left out.
void AppendShareBar(TextBuffer& out, std::string_view label, const TimeShares& shares) {
  constexpr double kWrittenOnSegment = 8;  // percent of the bar
  out += "<div class=\"share-row\"><div class=\"share-label\">";
  AppendShownInHTML(out, label);
  out += "</div><div class=\"share-bar\">";
  // Collects the shares too small for their segments while the bar is being written, because their
  // line can follow only once the bar is closed.
  TextBuffer beneath;
  for (std::size_t i = 0; i < shares.percents.size(); ++i) {
    // Tested on the sum rather than on the percentage: a stage whose sum is 0 or less has no width
    // to draw, and gets no text beneath either.
    if (shares.sums[i] <= 0) continue;
    const double percent = shares.percents[i];
    const StageLatency& stage = kStageLatencies[kEndToEndParts[i]];
    // One decimal for reading, but four for the width below, so that rounding does not visibly
    // shift the segments.
    const std::string written = FormatPercent(percent, 1);
    out += "<div class=\"share\" data-stage=\"" + std::string(stage.name) +
           "\" style=\"width: " + FormatPercent(percent, 4) + "; background: " + std::string(stage.colour) +
           "\" title=\"";
    AppendShownInHTML(out, stage.label);
    out += ": " + written + "\">" + (percent >= kWrittenOnSegment ? written : "") + "</div>";
    // The unrounded percentage decides, as it does for the text on the segment, so each share is
    // written in exactly one place. 7.96 goes beneath although it reads 8.0 at one decimal. The
    // tooltip carries the share in both cases.
    if (percent < kWrittenOnSegment) {
      if (beneath.size() > 0) beneath += ", ";
      AppendShownInHTML(beneath, stage.label);
      beneath += " " + written;
    }
  }
  out += "</div>";
  // The style rules put this element in the grid's second column, under the bar. It is left out
  // when nothing was collected, so that it adds no empty row.
  if (beneath.size() > 0) {
    out += "<div class=\"share-beneath\">";
    out += beneath.view();
    out += "</div>";
  }
  out += "</div>\n";
}

// Compares the shares over all messages with those over the slowest ones, one bar above the other.
// `group.drawn` must be set, as it is dereferenced without a check; only the optional shares
// inside it may be absent.
void AppendWhereTheTimeGoes(TextBuffer& out, const GroupFigures& group, const ReportOptions& options) {
  out += "<div class=\"card where\"><h3>Where the time goes</h3>\n";
  if (!group.drawn->shares) {
    out += "<p class=\"empty\">No message has end to end and all four of its stages.</p></div>\n";
    return;
  }
  const WhereTheTimeGoes& shares = *group.drawn->shares;
  AppendShareBar(out, "All " + CountOf(shares.all.messages, "message"), shares.all);
  std::string tail =
      CountOf(shares.above, "message") + " above p99 " + FormatDuration(shares.slowestFrom, options.unit);
  // `above` counts the messages beyond the threshold, while the bar can use only those that have
  // every stage. Where the two differ the label gives both: 12 above with 9 complete adds "(9 with
  // every stage)".
  if (shares.slowest.messages != shares.above)
    tail += " (" + FormatCount(shares.slowest.messages) + " with every stage)";
  // Without a complete slow message there is nothing to stack, so the label alone is written as a
  // sentence.
  if (shares.slowest.messages > 0) {
    AppendShareBar(out, tail, shares.slowest);
  } else {
    out += "<p class=\"meta\">" + tail + ".</p>\n";
  }
  AppendPartsLegend(out);
  out += "</div>\n";
}

void AppendFigures(TextBuffer& out, const RunFigures& run, const GroupFigures& group, const ReportOptions& options) {
  // A view of the first run.columns statistics, without a copy. Because it begins at the first,
  // the same position `c` finds a statistic here and its figure in figures.Of(c); a selection that
  // skipped some would break that pairing.
  const std::span<const Statistic> columns(run.statistics.data(), run.columns);
  out += "<div class=\"card\"><h3>Figures</h3><div class=\"table-wrap\"><table><thead><tr><th>stage</th>";
  for (const Statistic& statistic : columns) out += "<th>" + statistic.name + "</th>";
  out += "</tr></thead><tbody>\n";
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    const StageFigures figures = group.Stage(s);
    // Writes one table row. `cell` turns a statistic and its figure into text, so the value,
    // baseline and change rows share the same loop, and the text is escaped in one place.
    const auto row = [&](std::string_view name, const auto& cell) {
      out += "<tr><td>" + std::string(name) + "</td>";
      for (std::size_t c = 0; c < columns.size(); ++c) {
        out += "<td>";
        AppendShownInHTML(out, cell(columns[c], figures.Of(c)));
        out += "</td>";
      }
      out += "</tr>\n";
    };
    row(kStageLatencies[s].name, [&](const Statistic& statistic, const StatisticFigure& f) {
      return StatisticCell(statistic, f.value, options);
    });
    // Without a baseline a stage has one row; with one it has three, its values followed by the
    // baseline and the change.
    if (!group.hasBaseline) continue;
    row("baseline", [&](const Statistic& statistic, const StatisticFigure& f) {
      return StatisticCell(statistic, f.baseline, options);
    });
    row("change",
        [&](const Statistic& statistic, const StatisticFigure& f) { return ChangeCell(statistic, f, options); });
  }
  out += "</tbody></table></div>";
  // Explains the parentheses, so it is written only when there are changes to show and a
  // confidence level was given.
  if (group.hasBaseline && options.confidence) {
    out += "<p class=\"meta\">Changes in parentheses are within the " + options.confidence->text +
           "% confidence of both runs.</p>";
  }
  out += "</div>\n";
}

void AppendMissing(TextBuffer& out, const GroupFigures& group) {
  out += "<div class=\"card\"><h3>Messages missing each required timestamp</h3>\n";
  for (std::size_t i = 0; i < kRequiredTimestamps.size(); ++i) {
    const int64_t missing = group.missingTimestamps[i];
    static const SwatchPieces kMissing = PiecesOf(kRemainderColour, "");
    TextBuffer segment;
    // A timestamp that no message lacks keeps its row, with an empty track and the count 0, so the
    // list of required timestamps is always complete.
    if (missing > 0) AppendSegment(segment, kMissing, group.missingPercents[i], FormatCount(missing));
    AppendBar(out, NameOf(kRequiredTimestamps[i]), segment.view(), FormatCount(missing));
  }
  out += "</div>\n";
}

// The slowest messages on one time axis: the slowest fills the bar, each
// segment a stage of those with a value above 0, and what the stages with a
// value leave of end to end, where one has none, in grey, as the table says it.
void AppendSlowest(TextBuffer& out, const GroupFigures& group) {
  if (group.slowest.empty()) return;
  out += "<div class=\"card\"><h3>Slowest messages by end to end</h3>\n";
  // The first message sets the scale, so the list must be ordered slowest first. The lower limit
  // of 1 keeps the divisions below valid when even the slowest end to end is 0 or negative.
  const double scale = static_cast<double>(std::max<int64_t>(group.slowest.front().EndToEnd, 1));
  for (const SlowMessage& slow : group.slowest) {
    static const SwatchPieces kRemainder = PiecesOf(kRemainderColour, kRemainderLabel);
    TextBuffer segments;
    for (std::size_t i = 0; i < kEndToEndParts.size(); ++i) {
      const int64_t part = slow.Parts[i];
      // A stage without a value above 0 has no width to draw.
      if (part <= 0) continue;
      // The width is relative to the slowest message, not to this one. With a slowest of 1200 us,
      // a part of 300 us takes 25% of the bar in whichever row it stands, so lengths can be
      // compared between rows.
      AppendSegment(segments, PiecesOfStage(kEndToEndParts[i]), 100.0 * static_cast<double>(part) / scale,
                    FormatDuration(part));
    }
    if (slow.Unknown > 0) {
      // The share of end to end is added only where end to end is above 0, as a share of nothing
      // or of a negative time says nothing.
      const std::string share = slow.EndToEnd > 0 ? ", " + UnknownShareText(slow) : "";
      AppendSegment(segments, kRemainder, 100.0 * static_cast<double>(slow.Unknown) / scale,
                    FormatDuration(slow.Unknown) + share);
    }
    AppendBar(out, MessageName(KeyOf(slow)), segments.view(), FormatDuration(slow.EndToEnd));
  }
  // The empty elements on either side fill the label and value columns of the row's grid, which
  // puts the axis exactly under the bars.
  out += "<div class=\"bar-row\"><div></div><div class=\"bar-axis\">";
  for (const double tick : LinearTicks(0, scale, 5)) {
    // Ticks are placed by the same scale as the segments: with a slowest message of 1200 us, a
    // tick at 600 us stands at 50%.
    out += "<span style=\"left: " + FormatPercent(100 * tick / scale, 4) + "\">" +
           FormatExactDuration(RoundedToInt64(tick)) + "</span>";
  }
  out += "</div><div></div></div>\n";
  AppendPartsLegend(out);
  out += "</div>\n";
}

// The group's title as a heading: with a capital letter.
std::string GroupHeading(const GroupFigures& group) {
  std::string title = GroupTitle(group);
  // Plain ASCII arithmetic: 'g' becomes 'G'. It relies on the title being non-empty and starting
  // with a lower-case letter from a to z, since another character would be turned into something
  // else.
  title.front() = static_cast<char>(title.front() - 'a' + 'A');
  return title;
}

// Writes one group's section, its cards in reading order from the summary to the tail. Cards
// without data are left to decide for themselves: AppendOverTime and AppendSlowest then write
// nothing, while AppendWhereTheTimeGoes says so in a sentence. The group must have its `drawn`
// figures, which that card reads.
void AppendGroup(TextBuffer& out, const RunFigures& run, const GroupFigures& group, const ReportOptions& options) {
  out += "<section class=\"group\"><h2>";
  AppendShownInHTML(out, GroupHeading(group));
  out += "</h2>\n";
  AppendWhereTheTimeGoes(out, group, options);
  AppendOverTime(out, group);
  AppendDistributions(out, run, group, options);
  AppendFigures(out, run, group, options);
  AppendMissing(out, group);
  AppendSlowest(out, group);
  AppendTailCard(out, run, group, options);
  out += "</section>\n";
}

// The groups without a section, one row each: how many messages, and end to end's figures.
void AppendOtherGroups(TextBuffer& out, const RunFigures& run, const ReportOptions& options) {
  // Positions in run.groups, not the groups themselves. The rows are taken from the front, so the
  // text's "largest of them" depends on this list being ordered by size, largest first.
  const std::vector<std::size_t>& groups = run.listedGroups;
  if (groups.empty()) return;
  const std::size_t rows = std::min(groups.size(), kReportListedGroups);
  out += "<section class=\"group others\"><h2>Other groups</h2>\n<div class=\"card\"><p class=\"meta\">" +
         FormatCount(static_cast<int64_t>(groups.size())) + " more groups, drawn above only the " +
         FormatCount(static_cast<int64_t>(kReportDrawnGroups)) + " largest";
  // Says how many are listed and how many are left out, but only when the limit cuts the list; the
  // two numbers add up to the total given before.
  if (rows < groups.size()) {
    out += "; the " + FormatCount(static_cast<int64_t>(rows)) + " largest of them listed here, " +
           FormatCount(static_cast<int64_t>(groups.size() - rows)) + " left out";
  }
  out += ".</p><div class=\"table-wrap\"><table><thead><tr><th>group</th><th>messages</th>";
  // Holds the positions of the chosen statistics rather than copies, because a position is needed
  // twice: for the heading's name and for the group's figure. Counts, percentiles and the maximum
  // are kept, other kinds are dropped to keep the table narrow.
  std::vector<std::size_t> columns;
  for (std::size_t c = 0; c < run.columns; ++c) {
    const Statistic::Kind kind = run.statistics[c].kind;
    if (kind == Statistic::Kind::kCount || kind == Statistic::Kind::kPercentile || kind == Statistic::Kind::kMax) {
      columns.push_back(c);
    }
  }
  for (std::size_t c : columns) out += "<th>end_to_end " + run.statistics[c].name + "</th>";
  out += "</tr></thead><tbody>\n";
  for (std::size_t i = 0; i < rows; ++i) {
    const GroupFigures& group = run.groups[groups[i]];
    out += "<tr><td>";
    AppendShownInHTML(out, GroupName(group));
    out += "</td><td>" + FormatCount(group.messages) + "</td>";
    for (std::size_t c : columns) {
      out += "<td>";
      AppendShownInHTML(out, StatisticCell(run.statistics[c], group.Stage(kEndToEndStage).Value(c), options));
      out += "</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody></table></div></div></section>\n";
}

void AppendRun(TextBuffer& out, const RunFigures& run, const ReportOptions& options) {
  // The first group stands for the whole run: its message types and clock figures are printed
  // above the sections. There must therefore be at least one group.
  const GroupFigures& all = run.groups.front();
  out += "<p class=\"intro\">" + CountOf(run.messages, "message") + " from ";
  for (std::size_t i = 0; i < run.inputs.size(); ++i) {
    if (i > 0) out += ", ";
    // Input names come from outside the program and can contain characters such as < or &, so they
    // are escaped.
    AppendShownInHTML(out, run.inputs[i]);
  }
  out += "</p>\n<p class=\"meta\">Message types: ";
  bool first = true;
  for (const auto& [type, count] : all.messageTypes) {
    if (!first) out += ", ";
    first = false;
    AppendShownInHTML(out, type);
    out += " " + FormatCount(count);
  }
  out += "</p>\n<p class=\"meta clocks\">";
  AppendShownInHTML(out, ClockSentence(all.clock));
  out += "</p>\n";
  // The groups with a section come first, and the table of the remaining ones refers to them as
  // "drawn above".
  for (const GroupFigures* group : run.DrawnGroups()) AppendGroup(out, run, *group, options);
  AppendOtherGroups(out, run, options);
}

}  // namespace

// Either pointer may be null, and the matching part is then left out; with both given, the history
// card follows the run. The page is appended strictly from top to bottom, each call relying on the
// tags left open by those before it.
void AppendReportHTML(TextBuffer& out, const RunFigures* run, const HistoryFigures* history,
                      const ReportOptions& options) {
  // A history alone is no run's report.
  const std::string_view title = run ? "Latency Run Report" : "Latency History";
  // A live page is read again by the browser as often as a new one is written, without a script.
  std::string head;
  if (options.live) {
    // The refresh interval in whole seconds, rounded up and at least 1. 1.2 s gives 2199999999 /
    // 1000000000 = 2, and 0 gives 1, because an interval of 0 would make the browser reload
    // without pause.
    head = "<meta http-equiv=\"refresh\" content=\"" +
           DecimalText(std::max<int64_t>(1, (options.live->refreshNs + 999'999'999) / 1'000'000'000)) + "\">\n";
  }
  AppendDocumentStart(out, title, head);
  AppendSharedRules(out, RuleLayout::kOneLine);
  // Has to follow the shared rules directly. The style element is still open here, and this text
  // closes it together with the head and then opens body and main, which the last line of the page
  // closes. Coming second also lets these rules win over shared ones of equal specificity.
  out += kReportRules;
  out += "<h1>";
  out += title;
  out += "</h1>\n";
  if (options.live) {
    out += "<p class=\"meta live\"><strong>";
    AppendShownInHTML(out, LiveText(*options.live));
    out += "</strong></p>\n";
  }
  if (run) AppendRun(out, *run, options);
  // Written inside main but outside the groups' sections, as it does not belong to a single group.
  if (history) AppendHistoryCard(out, *history, options);
  out += "</main>\n</body>\n</html>\n";
}

// Lends the page to WriteOutputFile, which handles the file and runs the callback to fill it. The
// wording names the step that failed in an error message.
Error WriteReportHTML(std::string_view path, const RunFigures* run, const HistoryFigures* history,
                      const ReportOptions& options, const Process& process) {
  static constexpr OutputFileWording kWording = {
      .createDir = "create report dir for",
      .open = "open report file",
      .write = "write report file",
      .flush = "flush report file",
      .close = "close report file",
  };
  // The page is appended straight to the output file, which serves as the text buffer the card
  // functions expect, so no separate string of the whole page is built here. The callback returns
  // nothing; a failure reaches the caller through the returned Error.
  return WriteOutputFile(path, kWording, process,
                         [&](OutputFile& file) { AppendReportHTML(file, run, history, options); });
}

}  // namespace latencylog
