/*
 * Renders a group's time series as inline SVG: a log chart per stage, a bar chart of message
 * counts and, where gaps were measured, a chart of the clocks with fitted lines and steps.
 * AppendOverTime wraps the series in one Drawing, which the chart builders use to turn windows and
 * moments into x coordinates, so that the charts line up beneath each other. Each builder folds
 * the listed windows into one value a point, derives its vertical axis from those values and then
 * appends markup to the shared buffer. SVG paints in document order, so the order of the append
 * calls decides what lies on top. The builder that calls OpenChart must also write the closing
 * tag.
 */
#include "latencylog/stats/page/report_over_time.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "latencylog/html/svg.h"
#include "latencylog/stats/texts/report_texts.h"
#include "latencylog/text/duration_text.h"
#include "latencylog/text/number_format.h"
#include "latencylog/text/quantity_text.h"

namespace latencylog {

namespace {

// The plot's rectangle in viewBox units, the same in each chart: x runs from 64 to 664 and y from
// 6 at the top to 76 at the bottom.
constexpr int kLeft = 64, kWidth = 600, kTop = 6, kHeight = 70;

// The series as drawn: `merge` neighbouring windows a point.
struct Drawing {
  // Held by reference, so the series must outlive the drawing.
  const Series& series;
  std::size_t merge = 1;
  std::size_t points = 1;

  // Both divisions round up. 600 windows give merge 1 and 600 points; 601 give merge 2 and 301
  // points, the last point holding a single window; 1500 give merge 3 and 500 points. The frame
  // must have at least one window, since merge is a divisor.
  explicit Drawing(const Series& s) : series(s) {
    const auto windows = static_cast<std::size_t>(s.frame.windows);
    merge = (windows + kDrawnWindows - 1) / kDrawnWindows;
    points = (windows + merge - 1) / merge;
  }
  // The middle of the point's slot, hence the half. With 300 points a slot is 2 units wide, and
  // point 0 lies at 64 + 1 = 65.
  int X(std::size_t point) const {
    return kLeft +
           static_cast<int>(std::lround((static_cast<double>(point) + 0.5) * kWidth / static_cast<double>(points)));
  }
  // `listed` is a position in series.filled, not a window number: the window's own index, counted
  // from the frame's first, decides the point. That index must be below frame.windows, because
  // callers use the result to subscript vectors of `points` elements.
  std::size_t PointOf(std::size_t listed) const {
    return static_cast<std::size_t>(series.filled[listed].index) / merge;
  }
  // The start of a point's first window; of `points`: the end of the last.
  __int128 TimeAt(std::size_t point) const {
    // Multiplied in 128 bits, so that window number times width cannot overflow. At `points` the
    // result can lie past the frame's last window: 601 windows merged by 2 span 602.
    return (__int128{series.frame.first} + static_cast<__int128>(point * merge)) * series.frame.width;
  }
  // Where a moment falls on the axis, each point's slot spanning its windows.
  int XOf(__int128 time) const {
    // The subtraction is done on integers before the conversion to double. Nanoseconds since the
    // epoch exceed the 53 bits a double holds exactly, so converting first would lose the low
    // digits.
    const double since = static_cast<double>(time - __int128{series.frame.first} * series.frame.width);
    const double slots = since / static_cast<double>(series.frame.width) / static_cast<double>(merge);
    // A moment outside the drawn span is clamped to the plot's edge. With merge 3 and 500 points,
    // a moment 750 windows after the start is 250 slots in, half the axis, and lands at 64 + 300 =
    // 364.
    return kLeft + static_cast<int>(std::lround(std::clamp(slots / static_cast<double>(points), 0.0, 1.0) * kWidth));
  }
};

// Each point's greatest value of a figure of the stage; none where no window of it has one.
std::vector<std::optional<int64_t>> PointValues(const Drawing& drawing, std::size_t stage, std::size_t column) {
  std::vector<std::optional<int64_t>> values(drawing.points);
  for (std::size_t w = 0; w < drawing.series.filled.size(); ++w) {
    const std::optional<int64_t> value = drawing.series.Figure(w, stage, column);
    if (!value) continue;
    std::optional<int64_t>& point = values[drawing.PointOf(w)];
    // An empty point starts from the value itself rather than from 0, so a point whose values are
    // all negative keeps its greatest negative one.
    point = std::max(point.value_or(*value), *value);
  }
  return values;
}

// A log axis of durations across the plot's height, in whole pixels.
struct LogAxis {
  LogDecades decades;
  // Callers pass values above 0 here, since a logarithm has no place for the others; AppendPoints
  // filters them out.
  int64_t Y(int64_t ns) const { return YAt(decades.Position(ns)); }
  int64_t YOfDecade(int exponent) const { return YAt(decades.DecadePosition(exponent)); }
  // SVG's y grows downwards, so position 0 gives the bottom, 76, and position 1 the top, 6.
  static int64_t YAt(double position) { return kTop + kHeight - std::lround(position * kHeight); }
};

// "x,y" of each point that has a value above 0, `between` two of them, `before` and `after` each.
std::size_t AppendPoints(Svg& svg, const Drawing& drawing, const std::vector<std::optional<int64_t>>& values,
                         const LogAxis& axis, std::string_view between, std::string_view before,
                         std::string_view after) {
  // Counts the points written, not those looked at. It places the separator between two written
  // points whatever was skipped, and tells the callers whether there is anything to draw.
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i] || *values[i] <= 0) continue;
    if (drawn++ > 0) svg.out() += between;
    svg.out() += before;
    svg.Coordinate(drawing.X(i), axis.Y(*values[i]));
    svg.out() += after;
  }
  return drawn;
}

// One line through every point that has a value; a single point drawn as a line of no length.
void AppendLine(Svg& svg, const Drawing& drawing, const std::vector<std::optional<int64_t>>& values,
                const LogAxis& axis, std::string_view cssClass, std::string_view colour) {
  // The coordinates go to a buffer of their own first, so that a line without points leaves no
  // element behind. Points without a value are skipped rather than breaking the line, which runs
  // straight on to the next one.
  TextBuffer points;
  Svg pointsSvg(points);
  const std::size_t drawn = AppendPoints(pointsSvg, drawing, values, axis, " ", "", "");
  if (drawn == 0) return;
  svg.Open("polyline").Attribute("class", cssClass).Attribute("fill", "none").Attribute("stroke", colour);
  svg.Attribute("stroke-width", "1.5").Attribute("stroke-linecap", "round").Attribute("stroke-linejoin", "round");
  // A polyline needs two coordinates to have a stroke. Repeating the only one gives a line of no
  // length, which the round caps turn into a visible dot.
  if (drawn == 1) {
    // Copied before the buffer grows, because the view points into the same buffer that is being
    // appended to.
    const std::string once(points.view());
    points += ' ';
    points += once;
  }
  svg.Attribute("points", points.view()).Close();
}

// The dots are one path of subpaths such as "M65 20h0": each moves to a point and draws a line of
// no length, which the round cap shows as a dot as wide as the stroke. One element thus serves
// hundreds of points.
void AppendDots(Svg& svg, const Drawing& drawing, const std::vector<std::optional<int64_t>>& values,
                const LogAxis& axis, std::string_view colour) {
  TextBuffer path;
  Svg pathSvg(path);
  if (AppendPoints(pathSvg, drawing, values, axis, "", "M", "h0") == 0) return;
  svg.Open("path").Attribute("class", "max").Attribute("fill", "none").Attribute("stroke", colour);
  svg.Attribute("stroke-width", "3").Attribute("stroke-linecap", "round").Attribute("stroke-opacity", "0.55");
  svg.Attribute("d", path.view()).Close();
}

// `worst` is a position in series.filled, like the argument of PointOf, so the band covers the
// whole merged point that contains the worst window.
void AppendWorstMark(Svg& svg, const Drawing& drawing, int height) {
  if (!drawing.series.worst) return;
  const int x = drawing.X(drawing.PointOf(*drawing.series.worst));
  // Half a slot in whole units, at least 1 so that the band stays visible. 100 points give 600 /
  // 100 / 2 = 3, a band 6 wide; 600 points give 0, raised to 1, a band 2 wide.
  const int half = std::max(1, kWidth / static_cast<int>(drawing.points) / 2);
  svg.Open("rect").Attribute("class", "worst").Attribute("x", x - half).Attribute("y", kTop);
  svg.Attribute("width", 2 * half).Attribute("height", height).Attribute("fill", palette::kAlarm);
  svg.Attribute("fill-opacity", "0.18").Close();
}

// Shared by the grid and the labels. Both ask TimeTicks for the same span with this limit, which
// is what puts each label under its grid line.
constexpr std::size_t kMostTimeLabels = 6;

// A faint line at each labelled moment, so that every chart of the card visibly shares the time axis beneath.
void AppendTimeGrid(Svg& svg, const Drawing& drawing) {
  for (const __int128 tick : TimeTicks(drawing.TimeAt(0), drawing.TimeAt(drawing.points), kMostTimeLabels)) {
    const int x = drawing.XOf(tick);
    svg.Open("line").Attribute("class", "time-grid").Attribute("x1", x).Attribute("y1", kTop).Attribute("x2", x);
    svg.Attribute("y2", kTop + kHeight).Attribute("stroke", palette::kGrid).Close();
  }
}

// A label left of the plot, at `y`.
void AppendAxisLabel(Svg& svg, int64_t y, std::string_view text) { AppendAxisLabel(svg, int64_t{kLeft - 6}, y, text); }

// The chart's start tag, `height` below the plot's top for what goes under it.
void OpenChart(Svg& svg, std::string_view cssClass, std::string_view stage, int height, std::string_view label) {
  svg.Open("svg").Attribute("class", cssClass);
  // Charts that belong to no stage pass an empty name and get no data-stage attribute.
  if (!stage.empty()) svg.Attribute("data-stage", stage);
  svg.ViewBox(kLeft + kWidth + 8, kTop + kHeight + height)
      .Attribute("role", "img")
      .Attribute("aria-label", label)
      .Begin();
}

// Writes one stage's block: title, log chart and a note on what the log axis cannot show. A stage
// without a positive value gets a sentence in place of the chart.
void AppendStageChart(TextBuffer& out, const Drawing& drawing, std::size_t stage) {
  const Series& series = drawing.series;
  // The lowest of the report's percentiles is a window's typical value.
  const std::size_t typical = series.typical;
  // Columns count through the percentiles, and the column just after the last of them is the
  // maximum.
  const std::vector<std::optional<int64_t>> low = PointValues(drawing, stage, typical),
                                            judged = PointValues(drawing, stage, series.judgedAt),
                                            max = PointValues(drawing, stage, series.Percentiles().size());
  // The axis is spanned by the positive values of the three figures together, so that none of the
  // drawn points falls outside it.
  int64_t least = INT64_MAX, greatest = 0, atOrBelowZero = 0;
  for (const auto* values : {&low, &judged, &max}) {
    for (const std::optional<int64_t>& v : *values) {
      if (!v) continue;
      if (*v <= 0) ++atOrBelowZero;
      if (*v > 0) least = std::min(least, *v), greatest = std::max(greatest, *v);
    }
  }
  const std::string_view name = kStageLatencies[stage].name;
  out += "<div class=\"series-stage\"><div class=\"curve-title\">";
  out += name;
  out += "</div>";
  // Nothing positive was found, so `least` still holds its starting value and no log axis can be
  // built. The block opened above is closed here before returning.
  if (greatest == 0) {
    out += "<p class=\"empty\">No positive values in any window.</p></div>\n";
    return;
  }
  const LogAxis axis{LogDecades::Spanning(least, greatest)};
  Svg svg(out);
  OpenChart(svg, "series-chart", name, 6, std::string(name) + " per window");
  AppendPlotFrame(svg, kLeft, int64_t{kTop}, kWidth, kHeight);
  // One label per power of ten, both ends included. The 3 added to y lowers the text's baseline so
  // that the digits sit about level with their decade.
  for (int e = axis.decades.low; e <= axis.decades.high; ++e) {
    AppendAxisLabel(svg, axis.YOfDecade(e) + 3, PowerOfTenLabel(e));
  }
  AppendTimeGrid(svg, drawing);
  // Painted from back to front: the red band, the maxima as dots, then the lines, so that the
  // percentiles stay readable over the rest.
  AppendWorstMark(svg, drawing, kHeight);
  AppendDots(svg, drawing, max, axis, kStageLatencies[stage].colour);
  AppendLine(svg, drawing, low, axis, "typical", kStageLatencies[stage].colour);
  // With one percentile in both roles the second line would exactly cover the first, so it is left
  // out.
  if (series.judgedAt != typical) AppendLine(svg, drawing, judged, axis, "judged", palette::kInk);
  out += "</svg>";
  if (atOrBelowZero > 0) {
    out += "<div class=\"curve-note\">" + FormatCount(atOrBelowZero) +
           " points at or below 0 ns, beneath the log axis</div>";
  }
  out += "</div>\n";
}

// Labels of local time along the axis at round moments, as many as fit.
void AppendTimeLabels(Svg& svg, const Drawing& drawing) {
  constexpr int kLabelHalf = 32;  // about half the width of "09:30:02.350" at the labels' size
  const __int128 from = drawing.TimeAt(0), to = drawing.TimeAt(drawing.points);
  const int64_t step = TimeTickStep(from, to, kMostTimeLabels);
  for (const __int128 tick : TimeTicks(from, to, kMostTimeLabels)) {
    const int x = drawing.XOf(tick);
    // A label centred near an edge would run out of the plot, so it is anchored by its near end
    // instead: below x = 96 it starts at the tick, above x = 632 it ends there.
    const std::string_view anchor = x < kLeft + kLabelHalf            ? "start"
                                    : x > kLeft + kWidth - kLabelHalf ? "end"
                                                                      : "middle";
    svg.Open("text").Attribute("class", "time").Attribute("x", x).Attribute("y", kTop + kHeight + 16);
    svg.Attribute("font-size", "10").Attribute("text-anchor", anchor).Attribute("fill", palette::kAxis);
    svg.Enclose(FormatLocalTime(tick, step, false));
  }
}

// Messages per point as bars, the incomplete ones over them in grey, on the time axis.
void AppendMessages(TextBuffer& out, const Drawing& drawing) {
  const Series& series = drawing.series;
  std::vector<int64_t> messages(drawing.points, 0), incomplete(drawing.points, 0);
  for (std::size_t w = 0; w < series.filled.size(); ++w) {
    const std::size_t point = drawing.PointOf(w);
    // The greatest window of the point, not the sum, so that the axis still reads messages per
    // window when windows are merged. The two maxima are taken separately and may come from
    // different windows of the point.
    messages[point] = std::max(messages[point], series.filled[w].messages);
    incomplete[point] = std::max(incomplete[point], series.filled[w].incomplete);
  }
  // At least 1, because it divides both the bar heights and the tick positions.
  const double most = static_cast<double>(std::max<int64_t>(1, *std::max_element(messages.begin(), messages.end())));
  // One unit less than the slot leaves a gap between bars: 100 points give 6 - 1 = 5. From 301
  // points on the subtraction gives 0, and the width is held at 1.
  const int barWidth = std::max(1, kWidth / static_cast<int>(drawing.points) - 1);
  Svg svg(out);
  // Each bar is a vertical stroke from the base line upwards, such as "M65 76v-35", and the stroke
  // width is the bar's width. All bars of one kind therefore fit in a single path.
  const auto bars = [&](const std::vector<int64_t>& counts, std::string_view cssClass, std::string_view colour) {
    TextBuffer path;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      if (counts[i] == 0) continue;
      // A count above 0 is at least one unit high. 1 message against a greatest of 10000 would
      // otherwise round to no height and vanish.
      const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(counts[i]) / most * kHeight)));
      path += 'M';
      AppendDecimal(path, int64_t{drawing.X(i)});
      path += ' ';
      AppendDecimal(path, int64_t{kTop + kHeight});
      path += "v-";
      AppendDecimal(path, int64_t{height});
    }
    svg.Open("path").Attribute("class", cssClass).Attribute("stroke", colour).Attribute("stroke-width", barWidth);
    svg.Attribute("d", path.view()).Close();
  };
  out += "<div class=\"series-stage\"><div class=\"curve-title\">messages per window</div>";
  OpenChart(svg, "series-messages", "", 22, "messages per window");
  for (const double tick : LinearTicks(0, most, 3)) {
    AppendAxisLabel(svg, kTop + kHeight - std::lround(tick / most * kHeight) + 3, FormatCount(RoundedToInt64(tick)));
  }
  AppendWorstMark(svg, drawing, kHeight);
  bars(messages, "messages", palette::kVolume);
  // Drawn after the messages and on the same scale, so that the grey covers the lower part of the
  // bar behind it.
  bars(incomplete, "incomplete", palette::kAxis);
  AppendTimeLabels(svg, drawing);
  out += "</svg></div>\n";
}

// The least gap of each point: the least of its windows'.
std::vector<std::optional<int64_t>> LeastGaps(const Drawing& drawing) {
  std::vector<std::optional<int64_t>> least(drawing.points);
  for (std::size_t w = 0; w < drawing.series.filled.size(); ++w) {
    const std::optional<ClockWindow>& gaps = drawing.series.filled[w].gaps;
    if (!gaps) continue;
    std::optional<int64_t>& point = least[drawing.PointOf(w)];
    // An empty point starts from the window's own gap; starting from 0 would hide gaps that are
    // positive throughout.
    point = std::min(point.value_or(gaps->minGap), gaps->minGap);
  }
  return least;
}

// Maps low to the bottom of the plot and high to its top; high must be greater than low. The
// differences are taken in 128 bits, since two 64-bit values far apart overflow when subtracted.
// With an axis from 0 to 1000, 250 lies at 76 - 18 = 58.
struct LinearAxis {
  int64_t low = 0, high = 1;
  int64_t Y(int64_t ns) const {
    const double position = static_cast<double>(__int128{ns} - low) / static_cast<double>(__int128{high} - low);
    return kTop + kHeight - std::lround(position * kHeight);
  }
};

// What the floor's movement means for the stages that cross between the nodes.
std::string ClockMeaning(const ClockFigures& clock, int64_t width) {
  // The sign picks the wording: a floor that rose makes the affected stages read longer at the
  // end, one that fell makes them read shorter. No movement takes the "longer" branch.
  const int64_t moved = clock.floorMoved;
  std::string text =
      "From the first message to the last, the gaps' floor (B's clock offset plus the least time in "
      "flight) moves by " +
      SignedDuration(moved) +
      ": transport + B queue and end to end carry B's clock offset, so they read up to that much " +
      (moved >= 0 ? "longer" : "shorter") + " at the end of the run than at its start. No value is corrected.";
  // A sentence a segment, as the table's clauses run: the first capitalised, the next after "Then".
  for (std::size_t i = 0; i < clock.segments.size(); ++i) {
    std::string clause = SegmentClause(clock.segments[i], clock);
    // The cast to unsigned char is required, because toupper is undefined for negative char
    // values.
    if (i == 0 && !clause.empty())
      clause.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(clause.front())));
    text += (i == 0 ? " " : " Then ") + clause + ".";
  }
  for (const ClockStep& step : clock.steps) text += " A " + StepLine(step, width) + ".";
  return text;
}

// The card "Clocks": each point's least gap on a linear axis, the line fitted
// to each segment, the steps marked.
void AppendClocks(TextBuffer& out, const Drawing& drawing, const ClockFigures& clock) {
  const std::vector<std::optional<int64_t>> least = LeastGaps(drawing);
  // Starts inverted, so that the first value sets both ends. AppendOverTime calls this where at
  // least one window has gaps, which guarantees such a value.
  LinearAxis axis{INT64_MAX, INT64_MIN};
  for (const std::optional<int64_t>& gap : least) {
    if (gap) axis.low = std::min(axis.low, *gap), axis.high = std::max(axis.high, *gap);
  }
  // The ends of the fitted lines widen the axis too; a fit can start or end beyond the least gaps
  // seen, and would otherwise leave the plot.
  for (const ClockSegment& segment : clock.segments) {
    for (int64_t end : {segment.offsetBoundStart, segment.offsetBoundEnd}) {
      axis.low = std::min(axis.low, end), axis.high = std::max(axis.high, end);
    }
  }
  if (axis.high == axis.low) {  // one value: round ticks about it
    // One hundredth of the value's size, at least 1000 ns, on either side: 5000000 gives an axis
    // from 4950000 to 5050000, and 0 gives one from -1000 to 1000. Dividing before changing the
    // sign keeps even INT64_MIN in range.
    const int64_t reach = std::max<int64_t>(1000, axis.low / 100 * (axis.low < 0 ? -1 : 1));
    // The bounds are compared before adding or subtracting, so a value near either 64-bit limit
    // stops at the limit instead of overflowing.
    axis.low = axis.low > INT64_MIN + reach ? axis.low - reach : INT64_MIN;
    axis.high = axis.high < INT64_MAX - reach ? axis.high + reach : INT64_MAX;
  }
  const int64_t width = drawing.series.frame.width;
  out += "<div class=\"card clocks-card\"><h3>Clocks</h3><p class=\"meta\">" + ClockMeaning(clock, width) + "</p>";
  Svg svg(out);
  OpenChart(svg, "clock-chart", "", 22, "least gap per window");
  AppendPlotFrame(svg, kLeft, int64_t{kTop}, kWidth, kHeight);
  for (const double tick : LinearTicks(static_cast<double>(axis.low), static_cast<double>(axis.high), 4)) {
    const int64_t value = RoundedToInt64(tick);
    AppendAxisLabel(svg, axis.Y(value) + 3, FormatExactDuration(value));
  }
  TextBuffer dots;
  for (std::size_t i = 0; i < least.size(); ++i) {
    // Only points without a gap are skipped. Unlike on the log charts, values at or below 0 are
    // drawn, as a clock offset can make a gap negative.
    if (!least[i]) continue;
    Svg dot(dots);
    dots += 'M';
    dot.Coordinate(int64_t{drawing.X(i)}, axis.Y(*least[i]));
    dots += "h0";
  }
  svg.Open("path").Attribute("class", "gap").Attribute("fill", "none").Attribute("stroke", palette::kGap);
  svg.Attribute("stroke-width", "3").Attribute("stroke-linecap", "round").Attribute("d", dots.view()).Close();
  for (const ClockSegment& segment : clock.segments) {
    TextBuffer line;
    Svg fit(line);
    line += 'M';
    // The fit's ends are placed by time with XOf, whereas the dots sit in the middle of their
    // slots, so a line need not begin or end exactly at a dot.
    fit.Coordinate(int64_t{drawing.XOf(segment.from)}, axis.Y(segment.offsetBoundStart));
    line += 'L';
    fit.Coordinate(int64_t{drawing.XOf(segment.to)}, axis.Y(segment.offsetBoundEnd));
    svg.Open("path").Attribute("class", "fit").Attribute("fill", "none");
    svg.Attribute("stroke", segment.pathChanged ? palette::kAlarm : palette::kInk).Attribute("stroke-width", "1.5");
    // A title element inside a shape is what browsers show as its tooltip, so the shape has to
    // enclose it rather than be closed at once.
    svg.Attribute("d", line.view()).Enclose("<title>" + SegmentClause(segment, clock) + "</title>");
  }
  for (const ClockStep& step : clock.steps) {
    TextBuffer line;
    Svg mark(line);
    line += 'M';
    // From the plot's top down its full height, since a step marks a moment and has no value on
    // the axis.
    mark.Coordinate(int64_t{drawing.XOf(step.at)}, int64_t{kTop});
    line += 'v';
    AppendDecimal(line, int64_t{kHeight});
    svg.Open("path").Attribute("class", "step").Attribute("stroke", palette::kAlarm);
    svg.Attribute("stroke-dasharray", "3 3").Attribute("d", line.view());
    svg.Enclose("<title>" + StepLine(step, width) + "</title>");
  }
  AppendTimeLabels(svg, drawing);
  out += "</svg></div>\n";
}

}  // namespace

void AppendOverTime(TextBuffer& out, const GroupFigures& group) {
  // A group without a series gets neither card.
  if (!group.series) return;
  const Series& series = *group.series;
  const Drawing drawing(series);
  const SeriesFrame& frame = series.frame;
  out += "<div class=\"card over-time\"><h3>Over time</h3><p class=\"meta\">" + CountOf(frame.windows, "window") +
         " of " + FormatExactDuration(frame.width) + " from " +
         FormatLocalTime(static_cast<__int128>(frame.first) * frame.width, frame.width) + " (local time)";
  if (drawing.merge > 1) {
    out +=
        "; each point is the greatest of " + FormatCount(static_cast<int64_t>(drawing.merge)) + " neighbouring windows";
  }
  const std::string typical = "p" + series.Percentiles()[series.typical].text;
  const std::string judged = "p" + series.Percentiles()[series.judgedAt].text;
  // The judging percentile is named only where it differs from the typical one, in keeping with
  // the single line AppendStageChart then draws.
  out += ". Lines: " + typical + (judged != typical ? " and " + judged : "") + "; dots: max";
  if (series.worst) out += "; the worst window at " + judged + " in red";
  if (series.untimed > 0) out += "; " + CountOf(series.untimed, "message") + " without an A_ timestamp not drawn";
  out += ".</p><div class=\"series\">\n";
  // End to end comes first wherever it stands among the stages; the loop then skips it so that it
  // is not drawn twice.
  AppendStageChart(out, drawing, kEndToEndStage);
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    if (s != kEndToEndStage) AppendStageChart(out, drawing, s);
  }
  AppendMessages(out, drawing);
  out += "</div></div>\n";
  // Checked after the first card is closed, as the clocks are a card of their own. The check also
  // ensures that AppendClocks finds a value to build its axis from.
  const bool gaps = std::any_of(series.filled.begin(), series.filled.end(),
                                [](const SeriesWindow& window) { return window.gaps.has_value(); });
  if (gaps) AppendClocks(out, drawing, group.clock);
}

}  // namespace latencylog
