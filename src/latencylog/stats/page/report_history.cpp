#include "latencylog/stats/page/report_history.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "latencylog/html/svg.h"
#include "latencylog/text/number_format.h"
#include "latencylog/text/quantity_text.h"

namespace latencylog {

namespace {

constexpr int kLeft = 64, kWidth = 600, kTop = 6, kHeight = 110;

// The runs drawn, the newest kDrawnHistoryRuns, evenly along the axis; the values' span, on a linear axis.
struct Drawing {
  std::size_t first = 0, runs = 1;
  double low = 0, high = 1;

  double X(std::size_t run) const {
    return kLeft + (static_cast<double>(run - first) + 0.5) * kWidth / static_cast<double>(runs);
  }
  bool Drawn(std::size_t run) const { return run >= first; }
  double Y(double value) const {
    const double at = std::clamp((value - low) / (high - low), 0.0, 1.0);
    return kTop + kHeight - at * kHeight;
  }
};

Drawing DrawingOf(const HistoryFigures& history, const HistorySeries& series) {
  Drawing drawing;
  drawing.runs = std::min(history.runs.size(), kDrawnHistoryRuns);
  drawing.first = history.runs.size() - drawing.runs;
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (std::size_t i = 0; i < series.runs.size(); ++i) {
    if (!drawing.Drawn(series.runs[i])) continue;
    const RunValue& run = series.values[i];
    low = std::min({low, run.value, run.lower.value_or(run.value)});
    high = std::max({high, run.value, run.upper.value_or(run.value)});
  }
  const double margin = std::max((high - low) * 0.05, std::abs(high) * 0.01 + 1e-9);
  drawing.low = low - margin;
  drawing.high = high + margin;
  return drawing;
}

void AppendSegment(Svg& svg, const Drawing& drawing, std::size_t from, std::size_t to, double level) {
  from = std::max(from, drawing.first);
  if (to <= from) return;
  const double y = drawing.Y(level);
  svg.Open("line").Attribute("class", "level").Attribute("x1", drawing.X(from) - 3).Attribute("y1", y);
  svg.Attribute("x2", drawing.X(to - 1) + 3).Attribute("y2", y).Attribute("stroke", palette::kInk);
  svg.Attribute("stroke-width", "1.5").Close();
}

// A run's dot, with its interval as a bar, and a title to hover: the run by its labels or file, its start, its value.
void AppendRun(Svg& svg, const Drawing& drawing, const HistoryFigures& history, const HistorySeries& series,
               std::size_t i, const ReportOptions& options) {
  const std::size_t run = series.runs[i];
  const RunValue& value = series.values[i];
  const std::string_view colour = kStageLatencies[series.stage].colour;
  const double x = drawing.X(run);
  if (value.hasInterval) {
    svg.Open("line").Attribute("class", "interval").Attribute("x1", x);
    svg.Attribute("y1", value.lower ? drawing.Y(*value.lower) : double{kTop + kHeight}).Attribute("x2", x);
    svg.Attribute("y2", value.upper ? drawing.Y(*value.upper) : double{kTop}).Attribute("stroke", colour);
    svg.Attribute("stroke-opacity", "0.45").Attribute("stroke-width", "2").Close();
  }
  svg.Open("circle").Attribute("class", "run").Attribute("cx", x).Attribute("cy", drawing.Y(value.value));
  svg.Attribute("r", "2.5").Attribute("fill", colour);
  std::string title = HistoryRunMoment(history, run) + ": " + HistoryValueText(series.figure, value.value, options);
  if (value.hasInterval) {
    const auto end = [&](const std::optional<double>& v) {
      return v ? HistoryValueText(series.figure, *v, options) : std::string("unbounded");
    };
    title += " (" + end(value.lower) + " to " + end(value.upper) + ")";
  }
  TextBuffer shown;
  AppendShownInHTML(shown, title);
  svg.Enclose("<title>" + std::string(shown.view()) + "</title>");
}

void AppendChart(TextBuffer& out, const HistoryFigures& history, const HistorySeries& series,
                 const ReportOptions& options) {
  const std::string name = HistorySeriesName(history, series);
  const Drawing drawing = DrawingOf(history, series);
  out += "<div class=\"history-series\" data-series=\"";
  AppendShownInHTML(out, name);
  out += "\"><div class=\"curve-title\">";
  AppendShownInHTML(out, name);
  out += "</div>";
  TextBuffer label;
  AppendShownInHTML(label, name + " per run");
  Svg svg(out);
  svg.Open("svg").Attribute("class", "history-chart").ViewBox(kLeft + kWidth + 8, kTop + kHeight + 6);
  svg.Attribute("role", "img").Attribute("aria-label", label.view()).Begin();
  AppendPlotFrame(svg, kLeft, int64_t{kTop}, kWidth, kHeight);
  for (const double at : {0.1, 0.5, 0.9}) {
    const double value = drawing.low + at * (drawing.high - drawing.low);
    AppendAxisLabel(svg, int64_t{kLeft - 6}, drawing.Y(value) + 3, HistoryValueText(series.figure, value, options));
  }
  for (const HistoryChange& change : series.changes) {
    if (!drawing.Drawn(change.at)) continue;
    const double x = drawing.X(change.at) - 0.5 * kWidth / static_cast<double>(drawing.runs);
    svg.Open("line").Attribute("class", "change").Attribute("x1", x).Attribute("y1", int64_t{kTop});
    svg.Attribute("x2", x).Attribute("y2", int64_t{kTop + kHeight}).Attribute("stroke", palette::kAlarm);
    svg.Attribute("stroke-dasharray", "4 3").Close();
  }
  for (std::size_t i = 0; i < series.runs.size(); ++i) {
    if (drawing.Drawn(series.runs[i])) AppendRun(svg, drawing, history, series, i, options);
  }
  for (std::size_t s = 0; s < series.levels.size(); ++s) {
    const std::size_t from = s == 0 ? series.runs.front() : series.changes[s - 1].at;
    const std::size_t to = s == series.changes.size() ? series.runs.back() + 1 : series.changes[s].at;
    AppendSegment(svg, drawing, from, to, series.levels[s]);
  }
  out += "</svg>";
  for (const HistoryChange& change : series.changes) {
    out += "<div class=\"curve-note\">from ";
    AppendShownInHTML(out, HistoryRunName(history, change.at));
    out += ": " + HistoryValueText(series.figure, change.before, options) + " → " +
           HistoryValueText(series.figure, change.after, options) + ", " +
           HistoryChangeText(change.percent, change.least, change.most) + "</div>";
  }
  out += "</div>\n";
}

// The series charted: each with a change, in order, then end to end's p50 and p99 where not among them.
std::vector<const HistorySeries*> ChartedSeries(const HistoryFigures& history,
                                                std::vector<const HistorySeries*>& rest) {
  std::vector<const HistorySeries*> charted;
  for (const std::size_t f : {std::size_t{0}, std::size_t{2}}) {
    const HistorySeries* always = history.Find(kEndToEndStage, f);
    if (always && always->changes.empty()) charted.push_back(always);
  }
  for (const HistorySeries& series : history.series) {
    if (series.changes.empty()) continue;
    (charted.size() < kHistoryCharts ? charted : rest).push_back(&series);
  }
  return charted;
}

void AppendRest(TextBuffer& out, const HistoryFigures& history, const std::vector<const HistorySeries*>& rest,
                const ReportOptions& options) {
  if (rest.empty()) return;
  std::size_t changes = 0;
  for (const HistorySeries* series : rest) changes += series->changes.size();
  out +=
      "<p class=\"meta\">" + FormatCount(static_cast<int64_t>(rest.size())) + " more series with changes, not charted";
  if (changes > kListedHistoryChanges) {
    out += "; the first " + FormatCount(static_cast<int64_t>(kListedHistoryChanges)) + " of their " +
           FormatCount(static_cast<int64_t>(changes)) + " changes listed here (-json has them all)";
  }
  out +=
      ":</p><div class=\"table-wrap\"><table class=\"history-rest\"><thead>"
      "<tr><th>series</th><th>from</th><th>before</th><th>after</th><th>change</th></tr></thead><tbody>\n";
  std::size_t listed = 0;
  for (const HistorySeries* series : rest) {
    for (const HistoryChange& change : series->changes) {
      if (listed++ == kListedHistoryChanges) break;
      out += "<tr><td>";
      AppendShownInHTML(out, HistorySeriesName(history, *series));
      out += "</td><td>";
      AppendShownInHTML(out, HistoryRunName(history, change.at));
      out += "</td><td>" + HistoryValueText(series->figure, change.before, options) + "</td><td>" +
             HistoryValueText(series->figure, change.after, options) + "</td><td>" +
             HistoryChangeText(change.percent, change.least, change.most) + "</td></tr>\n";
    }
  }
  out += "</tbody></table></div>\n";
}

}  // namespace

void AppendHistoryCard(TextBuffer& out, const HistoryFigures& history, const ReportOptions& options) {
  out += "<section class=\"group history\"><h2>History</h2>\n<div class=\"card\"><p class=\"meta\">";
  out += CountOf(static_cast<int64_t>(history.runs.size()), "run") + ", from ";
  AppendShownInHTML(out, HistoryRunName(history, 0));
  out += " to ";
  AppendShownInHTML(out, HistoryRunName(history, history.runs.size() - 1));
  out += SharedStartsText(history);
  out += "; " + CountOf(static_cast<int64_t>(history.Changes()), "change") + " in " +
         FormatCount(static_cast<int64_t>(history.searched)) + " series searched at " + history.confidence.text +
         "% confidence over them all, each level the median of " + DecimalText(kMinimumSegmentRuns) + " runs or more" +
         MinimumChangeText(history) +
         ". Dots: each run's value, bars: its interval, lines: each segment's level, dashed red: a "
         "change.";
  if (history.runs.size() > kDrawnHistoryRuns) {
    out += " The newest " + FormatCount(static_cast<int64_t>(kDrawnHistoryRuns)) + " runs are drawn.";
  }
  out += "</p>\n";
  std::vector<const HistorySeries*> rest;
  for (const HistorySeries* series : ChartedSeries(history, rest)) AppendChart(out, history, *series, options);
  AppendRest(out, history, rest, options);
  out += "</div></section>\n";
}

}  // namespace latencylog
