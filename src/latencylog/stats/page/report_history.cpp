/*
 * Turns a history of runs into one HTML card of SVG charts, tables and notes. The series are split
 * into those charted and those left to a table; each charted one gets a drawing that maps run
 * indices and values to plot coordinates. The parts of a chart all take their positions from that
 * drawing, so the shared span has to be settled before the first chart is written. Run indices
 * count from 0 over the whole history, even where just the newest runs are drawn.
 */
#include "latencylog/stats/page/report_history.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "latencylog/html/svg.h"
#include "latencylog/text/duration_text.h"
#include "latencylog/text/number_format.h"
#include "latencylog/text/quantity_text.h"

namespace latencylog {

namespace {

// The plot in SVG units: kLeft leaves room for the value labels, kRunAxis for the run names
// beneath. With 8 units spare on the right, the view box is 672 by 134.
constexpr int kLeft = 64, kWidth = 600, kTop = 6, kHeight = 110, kRunAxis = 18;
constexpr std::size_t kMostValueTicks = 5, kMostRunTicks = 6;

// The level a chart's scale counts from: that of the segment holding its first drawn run.
double FirstDrawnLevel(const HistorySeries& series, std::size_t first) {
  // A change's `at` is the first run of the segment after it, so one at `first` itself counts as
  // passed. With changes at runs 10 and 40 and `first` 10, the loop stops at segment 1.
  std::size_t segment = 0;
  while (segment < series.changes.size() && series.changes[segment].at <= first) ++segment;
  return series.levels[segment];
}

// The runs drawn, the newest kDrawnHistoryRuns, evenly along the axis; the
// values on a linear axis, in percent of a reference level where it is above
// 0, so that charts drawn to one span show their changes to one measure.
struct Drawing {
  std::size_t first = 0, runs = 1;
  // Empty where the first drawn level is not above 0, since Scaled divides by it.
  std::optional<double> reference;
  // On Scaled's scale; they must differ, as Y divides by their difference, and ShareSpan's margin
  // keeps equal values apart.
  double low = 0, high = 1;

  double X(std::size_t run) const {
    // Each run sits in the middle of a slot kWidth / runs wide: of 4 runs, the first is at 64 + 75
    // = 139. A run below `first` would wrap the unsigned difference.
    return kLeft + (static_cast<double>(run - first) + 0.5) * kWidth / static_cast<double>(runs);
  }
  bool Drawn(std::size_t run) const { return run >= first; }
  // With a reference of 200, a value of 210 gives 5 and one of 190 gives -5.
  double Scaled(double value) const { return reference ? (value / *reference - 1) * 100 : value; }
  double Y(double value) const {
    // Interval ends and levels are not counted when the span is measured, so those beyond it are
    // held at the frame here.
    const double at = std::clamp((Scaled(value) - low) / (high - low), 0.0, 1.0);
    return kTop + kHeight - at * kHeight;
  }
};

Drawing DrawingOf(const HistoryFigures& history, const HistorySeries& series) {
  Drawing drawing;
  drawing.runs = std::min(history.runs.size(), kDrawnHistoryRuns);
  drawing.first = history.runs.size() - drawing.runs;
  const double level = FirstDrawnLevel(series, drawing.first);
  if (level > 0) drawing.reference = level;
  // The infinities stay where the series has no drawn run; a chart in percent then adds nothing to
  // ShareSpan's union.
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (std::size_t i = 0; i < series.runs.size(); ++i) {
    if (!drawing.Drawn(series.runs[i])) continue;
    low = std::min(low, drawing.Scaled(series.values[i].value));
    high = std::max(high, drawing.Scaled(series.values[i].value));
  }
  drawing.low = low, drawing.high = high;
  return drawing;
}

// The span every chart in percent is drawn to, the union of theirs, at least
// ±kLeastSpan; the others keep their own. A margin keeps dots off the frame.
void ShareSpan(std::vector<Drawing>& drawings) {
  // Percent each way, so that nearly equal values draw nearly flat instead of having their noise
  // stretched over the whole plot.
  constexpr double kLeastSpan = 5;
  double low = -kLeastSpan, high = kLeastSpan;
  for (const Drawing& drawing : drawings) {
    if (drawing.reference) low = std::min(low, drawing.low), high = std::max(high, drawing.high);
  }
  for (Drawing& drawing : drawings) {
    if (drawing.reference) drawing.low = low, drawing.high = high;
    // The margin is 5% of the span or, where that is less, 1% of the high end's magnitude; the
    // 1e-9 keeps the span above zero when all values are 0. The least shared span, -5 to 5,
    // becomes -5.5 to 5.5.
    const double margin = std::max((drawing.high - drawing.low) * 0.05, std::abs(drawing.high) * 0.01 + 1e-9);
    drawing.low -= margin, drawing.high += margin;
  }
}

// Draws a level over the runs [from, to), 3 units past the outer dots' centres, so that a segment
// with a single drawn run still shows as a line.
void AppendSegment(Svg& svg, const Drawing& drawing, std::size_t from, std::size_t to, double level) {
  // Must come before X, which takes no run below `first`. With runs drawn from 100 on, [80, 130)
  // becomes [100, 130), and [20, 80) leaves nothing to draw.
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
    // An end without a bound runs to the frame: a missing lower one to the bottom, a missing upper
    // one to the top.
    svg.Attribute("y1", value.lower ? drawing.Y(*value.lower) : double{kTop + kHeight}).Attribute("x2", x);
    svg.Attribute("y2", value.upper ? drawing.Y(*value.upper) : double{kTop}).Attribute("stroke", colour);
    svg.Attribute("stroke-opacity", "0.45").Attribute("stroke-width", "2").Close();
  }
  svg.Open("circle").Attribute("class", "run").Attribute("cx", x).Attribute("cy", drawing.Y(value.value));
  svg.Attribute("r", "2.5").Attribute("fill", colour);
  const HistoryRun& of = history.runs[run];
  std::string title = HistoryRunMoment(history, run) + (!of.labels.empty() && of.file ? ", " + *of.file : "") + ": " +
                      HistoryValueText(series.figure, value.value, options);
  if (value.hasInterval) {
    const auto end = [&](const std::optional<double>& v) {
      return v ? HistoryValueText(series.figure, *v, options) : std::string("unbounded");
    };
    title += " (" + end(value.lower) + " to " + end(value.upper) + ")";
  }
  // Enclose is given the title inside markup, so the labels and file name in it are escaped first.
  TextBuffer shown;
  AppendShownInHTML(shown, title);
  svg.Enclose("<title>" + std::string(shown.view()) + "</title>");
}

// Round ticks: in percent of the reference level where there is one, else in the figure's own unit.
void AppendValueAxis(Svg& svg, const Drawing& drawing, const HistorySeries& series, const ReportOptions& options) {
  for (const double tick : LinearTicks(drawing.low, drawing.high, kMostValueTicks)) {
    // Ticks are already on the drawing's scale; Y would apply Scaled to them a second time.
    const double y = kTop + kHeight - (tick - drawing.low) / (drawing.high - drawing.low) * kHeight;
    // Adding 0.0 turns a negative zero into a plain one, so the reference level's label gets no
    // minus sign.
    const std::string text = drawing.reference ? (tick > 0 ? "+" : "") + ShortestText(tick + 0.0) + "%"
                                               : HistoryValueText(series.figure, tick, options);
    svg.Open("line").Attribute("class", "tick").Attribute("x1", int64_t{kLeft}).Attribute("y1", y);
    svg.Attribute("x2", int64_t{kLeft + kWidth}).Attribute("y2", y).Attribute("stroke", palette::kGrid).Close();
    AppendAxisLabel(svg, int64_t{kLeft - 6}, y + 3, text);
  }
}

// At most `bytes` of `text`, cut before a whole character, an ellipsis marking the cut.
std::string Clipped(std::string_view text, std::size_t bytes) {
  // text[bytes] is the first byte cut off; while it is a UTF-8 continuation byte, the cut would
  // split a character and moves back. With a two-byte character at bytes 13 and 14, a limit of 14
  // keeps 13. The ellipsis comes on top of the limit.
  if (text.size() <= bytes) return std::string(text);
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return std::string(text.substr(0, bytes)) + "…";
}

// What a run is called on the axis: its first label's value where every run
// drawn has labels, else its start's date where every one has a start and
// they are not all one day, else its number.
std::function<std::string(std::size_t)> RunAxisNaming(const HistoryFigures& history, const Drawing& drawing) {
  const auto runs = std::span(history.runs).subspan(drawing.first);
  if (std::all_of(runs.begin(), runs.end(), [](const HistoryRun& run) { return !run.labels.empty(); })) {
    return [&history](std::size_t run) { return Clipped(history.runs[run].labels.front().value, 14); };
  }
  // Reads the start unchecked, so it may be called only once every drawn run is known to have one;
  // the order of the two conditions below sees to that.
  const auto day = [&history](std::size_t run) {
    return FormatLocalTime(*history.runs[run].start, 1000000000).substr(0, 10);
  };
  if (std::all_of(runs.begin(), runs.end(), [](const HistoryRun& run) { return run.start.has_value(); }) &&
      day(drawing.first) != day(history.runs.size() - 1)) {
    return day;
  }
  return [](std::size_t run) { return DecimalText(run + 1); };
}

// Beneath the plot, runs at a round step of run numbers, named as RunAxisNaming says.
void AppendRunAxis(Svg& svg, const Drawing& drawing, const HistoryFigures& history) {
  const auto name = RunAxisNaming(history, drawing);
  const double last = static_cast<double>(history.runs.size());
  std::size_t labelled = 0;
  // Ticks are run numbers from 1, indices count from 0: of 2500 runs, numbers 1501 to 2500 are
  // drawn, and tick 2000 names index 1999.
  for (const double tick : LinearTicks(static_cast<double>(drawing.first + 1), last, kMostRunTicks)) {
    if (tick != std::floor(tick)) continue;
    const auto run = static_cast<std::size_t>(tick) - 1;
    // Every other one gives way on a narrow screen, where the labels are drawn larger.
    svg.Open("text").Attribute("class", labelled++ % 2 == 1 ? "run-tick alternate" : "run-tick");
    svg.Attribute("x", drawing.X(run));
    svg.Attribute("y", int64_t{kTop + kHeight + 13}).Attribute("font-size", "10").Attribute("text-anchor", "middle");
    TextBuffer shown;
    AppendShownInHTML(shown, name(run));
    svg.Attribute("fill", palette::kAxis).Enclose(shown.view());
  }
}

// Writes one series as a titled SVG with a note per change beneath, also for changes before the
// drawn runs. SVG paints in document order: change lines lie under the dots, levels over both. The
// series must hold at least one run.
void AppendChart(TextBuffer& out, const HistoryFigures& history, const HistorySeries& series, const Drawing& drawing,
                 const ReportOptions& options) {
  const std::string name = HistorySeriesName(history, series);
  out += "<div class=\"history-series\" data-series=\"";
  AppendShownInHTML(out, name);
  out += "\"><div class=\"curve-title\">";
  AppendShownInHTML(out, name);
  out += "</div>";
  TextBuffer label;
  AppendShownInHTML(label, name + " per run");
  Svg svg(out);
  svg.Open("svg").Attribute("class", "history-chart").ViewBox(kLeft + kWidth + 8, kTop + kHeight + kRunAxis);
  svg.Attribute("role", "img").Attribute("aria-label", label.view()).Begin();
  AppendPlotFrame(svg, kLeft, int64_t{kTop}, kWidth, kHeight);
  AppendValueAxis(svg, drawing, series, options);
  AppendRunAxis(svg, drawing, history);
  for (const HistoryChange& change : series.changes) {
    if (!drawing.Drawn(change.at)) continue;
    // Half a slot left of the dot, on the border between the run before the change and the first
    // one after it; with 100 runs drawn, a slot is 6 units and the line stands 3 to the left.
    const double x = drawing.X(change.at) - 0.5 * kWidth / static_cast<double>(drawing.runs);
    svg.Open("line").Attribute("class", "change").Attribute("x1", x).Attribute("y1", int64_t{kTop});
    svg.Attribute("x2", x).Attribute("y2", int64_t{kTop + kHeight}).Attribute("stroke", palette::kAlarm);
    svg.Attribute("stroke-dasharray", "4 3").Close();
  }
  for (std::size_t i = 0; i < series.runs.size(); ++i) {
    if (drawing.Drawn(series.runs[i])) AppendRun(svg, drawing, history, series, i, options);
  }
  for (std::size_t s = 0; s < series.levels.size(); ++s) {
    // A segment reaches from the change before it to the one after, the outer ones to the series'
    // first and last runs. With runs 0 to 49 and a change at 30, the two are [0, 30) and [30, 50).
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
  // Entered first, these two keep their places however many series have changes. One with changes
  // of its own is left to the loop below, so that it is not charted twice.
  for (const std::size_t f : {std::size_t{0}, std::size_t{2}}) {
    const HistorySeries* always = history.Find(kEndToEndStage, f);
    if (always && always->changes.empty()) charted.push_back(always);
  }
  // In the history's order until kHistoryCharts is reached, then into `rest`. With both end-to-end
  // series unchanged and 15 others changed, 10 of those are charted and 5 are left over. The
  // pointers lead into `history.series`, which must outlive them.
  for (const HistorySeries& series : history.series) {
    if (series.changes.empty()) continue;
    (charted.size() < kHistoryCharts ? charted : rest).push_back(&series);
  }
  return charted;
}

void AppendRest(TextBuffer& out, const HistoryFigures& history, const std::vector<const HistorySeries*>& rest,
                const ReportOptions& options) {
  if (rest.empty()) return;
  // Summed ahead of the table because the paragraph above it gives the total when that exceeds
  // kListedHistoryChanges.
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

// The newest run against its levels, as the table's last section gives it: a row a stage, a column a figure.
void AppendNewest(TextBuffer& out, const HistoryFigures& history) {
  out += "<h3>The newest run</h3><p class=\"meta\">";
  AppendShownInHTML(out, HistoryRunMoment(history, history.runs.size() - 1) + NewestJudgedText(history) + ".");
  out += "</p>\n";
  if (!history.NewestJudged()) return;
  out += "<div class=\"table-wrap\"><table class=\"history-newest\"><thead><tr><th>stage</th>";
  for (const std::string_view figure : kHistoryFigures) out += "<th>" + std::string(figure) + "</th>";
  out += "</tr></thead><tbody>\n";
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    out += "<tr><td>" + std::string(kStageLatencies[s].name) + "</td>";
    for (std::size_t f = 0; f < kHistoryFigures.size(); ++f) {
      // Find can give null where there is no such series, and the result goes on to NewestTold and
      // NewestCell as it is.
      const HistorySeries* series = history.Find(s, f);
      out += std::string(NewestTold(series) ? "<td class=\"told\">" : "<td>") + NewestCell(series) + "</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody></table></div>\n";
}

}  // namespace

// Needs at least one run: the first and last are named by index, and size() - 1 would wrap on
// none.
void AppendHistoryCard(TextBuffer& out, const HistoryFigures& history, const ReportOptions& options) {
  out += "<section class=\"group history\"><h2>History</h2>\n<div class=\"card\"><p class=\"meta\">";
  out += CountOf(static_cast<int64_t>(history.runs.size()), "run") + ", from ";
  AppendShownInHTML(out, HistoryRunName(history, 0));
  out += " to ";
  AppendShownInHTML(out, HistoryRunName(history, history.runs.size() - 1));
  out += SharedStartsText(history);
  AppendShownInHTML(out, WildRunsText(history));
  out += "; " + CountOf(static_cast<int64_t>(history.Changes()), "change") + " in " +
         FormatCount(static_cast<int64_t>(history.searched)) + " series searched at " + history.confidence.text +
         "% confidence over them all, each level the median of " + DecimalText(kMinimumSegmentRuns) + " runs or more" +
         MinimumChangeText(history) +
         ". Dots: each run's value, bars: its interval, lines: each segment's level, dashed red: a "
         "change; scales in percent of each chart's first level, one span for all.";
  if (history.runs.size() > kDrawnHistoryRuns) {
    out += " The newest " + FormatCount(static_cast<int64_t>(kDrawnHistoryRuns)) + " runs are drawn.";
  }
  out += "</p>\n";
  std::vector<const HistorySeries*> rest;
  const std::vector<const HistorySeries*> charted = ChartedSeries(history, rest);
  // All drawings are made before any chart is written, because ShareSpan needs every range to find
  // the common one; drawings[c] belongs to charted[c].
  std::vector<Drawing> drawings;
  for (const HistorySeries* series : charted) drawings.push_back(DrawingOf(history, *series));
  ShareSpan(drawings);
  for (std::size_t c = 0; c < charted.size(); ++c) AppendChart(out, history, *charted[c], drawings[c], options);
  AppendRest(out, history, rest, options);
  AppendNewest(out, history);
  out += "</div></section>\n";
}

}  // namespace latencylog
