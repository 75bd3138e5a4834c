#include "latencylog/stats/page/report_over_time.h"

#include <algorithm>
#include <cmath>

#include "latencylog/stats/report/report_texts.h"
#include "latencylog/text/duration_text.h"
#include "latencylog/text/html_escape.h"
#include "latencylog/text/number_format.h"
#include "latencylog/text/quantity_text.h"

namespace latencylog {

namespace {

constexpr int kLeft = 64, kWidth = 600, kTop = 6, kHeight = 70;

// The series as drawn: `merge` neighbouring windows a point.
struct Drawing {
  const Series& series;
  std::size_t merge = 1;
  std::size_t points = 1;

  explicit Drawing(const Series& s) : series(s) {
    const auto windows = static_cast<std::size_t>(s.frame.windows);
    merge = (windows + kDrawnWindows - 1) / kDrawnWindows;
    points = (windows + merge - 1) / merge;
  }
  int X(std::size_t point) const {
    return kLeft +
           static_cast<int>(std::lround((static_cast<double>(point) + 0.5) * kWidth / static_cast<double>(points)));
  }
  std::size_t PointOf(std::size_t listed) const {
    return static_cast<std::size_t>(series.filled[listed].index) / merge;
  }
  // Where a moment falls on the axis, each point's slot spanning its windows.
  int XOf(int64_t time) const {
    const double since = static_cast<double>(__int128{time} - __int128{series.frame.first} * series.frame.width);
    const double slots = since / static_cast<double>(series.frame.width) / static_cast<double>(merge);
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
    point = std::max(point.value_or(*value), *value);
  }
  return values;
}

struct LogAxis {
  int low = 0, high = 1;  // 10^low to 10^high ns
  int Y(int64_t ns) const {
    const double position = (std::log10(static_cast<double>(ns)) - low) / (high - low);
    return kTop + kHeight - static_cast<int>(std::lround(std::clamp(position, 0.0, 1.0) * kHeight));
  }
};

void AppendCoordinate(TextBuffer& out, int x, int y) {
  AppendDecimal(out, int64_t{x});
  out += ',';
  AppendDecimal(out, int64_t{y});
}

// One line through every point that has a value; a single point drawn as a dot.
void AppendLine(TextBuffer& out, const Drawing& drawing, const std::vector<std::optional<int64_t>>& values,
                const LogAxis& axis, std::string_view cssClass, std::string_view colour) {
  TextBuffer points;
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i] || *values[i] <= 0) continue;
    if (drawn++ > 0) points += ' ';
    AppendCoordinate(points, drawing.X(i), axis.Y(*values[i]));
  }
  if (drawn == 0) return;
  out += "<polyline class=\"" + std::string(cssClass) + "\" fill=\"none\" stroke=\"" + std::string(colour) +
         "\" stroke-width=\"1.5\" stroke-linecap=\"round\" stroke-linejoin=\"round\" points=\"";
  out += points.view();
  if (drawn == 1) (out += ' ') += points.view();  // a single point drawn as a line of no length: a dot
  out += "\"/>";
}

void AppendDots(TextBuffer& out, const Drawing& drawing, const std::vector<std::optional<int64_t>>& values,
                const LogAxis& axis, std::string_view colour) {
  TextBuffer path;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i] || *values[i] <= 0) continue;
    path += 'M';
    AppendCoordinate(path, drawing.X(i), axis.Y(*values[i]));
    path += "h0";
  }
  if (path.size() == 0) return;
  out += "<path class=\"max\" fill=\"none\" stroke=\"" + std::string(colour) +
         "\" stroke-width=\"3\" stroke-linecap=\"round\" stroke-opacity=\"0.55\" d=\"";
  out += path.view();
  out += "\"/>";
}

void AppendWorstMark(TextBuffer& out, const Drawing& drawing, int height) {
  if (!drawing.series.worst) return;
  const int x = drawing.X(drawing.PointOf(*drawing.series.worst));
  const int half = std::max(1, kWidth / static_cast<int>(drawing.points) / 2);
  out += "<rect class=\"worst\" x=\"" + std::to_string(x - half) + "\" y=\"" + std::to_string(kTop) + "\" width=\"" +
         std::to_string(2 * half) + "\" height=\"" + std::to_string(height) +
         "\" fill=\"#ef4444\" fill-opacity=\"0.18\"/>";
}

void AppendStageChart(TextBuffer& out, const Drawing& drawing, std::size_t stage) {
  const Series& series = drawing.series;
  // The lowest of the report's percentiles is a window's typical value.
  const std::size_t typical = LowestPercentile(series.percentiles);
  const std::vector<std::optional<int64_t>> low = PointValues(drawing, stage, typical),
                                            judged = PointValues(drawing, stage, series.judgedAt),
                                            max = PointValues(drawing, stage, series.percentiles.size());
  int64_t least = INT64_MAX, greatest = 0, atOrBelowZero = 0;
  for (const auto* values : {&low, &judged, &max}) {
    for (const std::optional<int64_t>& v : *values) {
      if (!v) continue;
      if (*v <= 0) ++atOrBelowZero;
      if (*v > 0) least = std::min(least, *v), greatest = std::max(greatest, *v);
    }
  }
  const std::string_view name = kStageLatencies[stage].name;
  out += "<div class=\"series-stage\"><div class=\"curve-title\">" + std::string(name) + "</div>";
  if (greatest == 0) {
    out += "<p class=\"empty\">No positive values in any window.</p></div>\n";
    return;
  }
  LogAxis axis{static_cast<int>(std::floor(std::log10(static_cast<double>(least)))),
               static_cast<int>(std::ceil(std::log10(static_cast<double>(greatest))))};
  if (axis.high == axis.low) ++axis.high;
  out += "<svg class=\"series-chart\" data-stage=\"" + std::string(name) + "\" viewBox=\"0 0 " +
         std::to_string(kLeft + kWidth + 8) + " " + std::to_string(kTop + kHeight + 6) +
         "\" role=\"img\" aria-label=\"" + std::string(name) + " per window\">";
  out += "<rect class=\"plot\" x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTop) + "\" width=\"" +
         std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) + "\" fill=\"#f8fafc\" stroke=\"#d9dfeb\"/>";
  for (int e = axis.low; e <= axis.high; ++e) {
    const int y = axis.Y(static_cast<int64_t>(std::pow(10.0, e)));
    out += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + std::to_string(y + 3) +
           "\" font-size=\"10\" text-anchor=\"end\" fill=\"#60708a\">" + PowerOfTenLabel(e) + "</text>";
  }
  AppendWorstMark(out, drawing, kHeight);
  AppendDots(out, drawing, max, axis, kStageLatencies[stage].colour);
  AppendLine(out, drawing, low, axis, "typical", kStageLatencies[stage].colour);
  if (series.judgedAt != typical) AppendLine(out, drawing, judged, axis, "judged", "#172033");
  out += "</svg>";
  if (atOrBelowZero > 0) {
    out += "<div class=\"curve-note\">" + FormatCount(atOrBelowZero) +
           " points at or below 0 ns, beneath the log axis</div>";
  }
  out += "</div>\n";
}

// Five labels of local time along the axis, each at the start of its point's first window.
void AppendTimeLabels(TextBuffer& out, const Drawing& drawing) {
  const SeriesFrame& frame = drawing.series.frame;
  const std::size_t labels = std::min<std::size_t>(5, drawing.points);
  for (std::size_t k = 0; k < labels; ++k) {
    const std::size_t point = labels == 1 ? 0 : k * (drawing.points - 1) / (labels - 1);
    const __int128 start =
        (static_cast<__int128>(frame.first) + static_cast<__int128>(point * drawing.merge)) * frame.width;
    const std::string_view anchor = k == 0 ? "start" : k + 1 == labels && labels > 1 ? "end" : "middle";
    out += "<text class=\"time\" x=\"" + std::to_string(drawing.X(point)) + "\" y=\"" +
           std::to_string(kTop + kHeight + 16) + "\" font-size=\"10\" text-anchor=\"" + std::string(anchor) +
           "\" fill=\"#60708a\">" + FormatLocalTime(start, frame.width, false) + "</text>";
  }
}

// Messages per point as bars, the incomplete ones over them in grey, on the time axis.
void AppendMessages(TextBuffer& out, const Drawing& drawing) {
  const Series& series = drawing.series;
  std::vector<int64_t> messages(drawing.points, 0), incomplete(drawing.points, 0);
  for (std::size_t w = 0; w < series.filled.size(); ++w) {
    const std::size_t point = drawing.PointOf(w);
    messages[point] = std::max(messages[point], series.filled[w].messages);
    incomplete[point] = std::max(incomplete[point], series.filled[w].incomplete);
  }
  const double most = static_cast<double>(std::max<int64_t>(1, *std::max_element(messages.begin(), messages.end())));
  const int barWidth = std::max(1, kWidth / static_cast<int>(drawing.points) - 1);
  const auto bars = [&](const std::vector<int64_t>& counts, std::string_view cssClass, std::string_view colour) {
    std::string path;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      if (counts[i] == 0) continue;
      const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(counts[i]) / most * kHeight)));
      path += "M" + std::to_string(drawing.X(i)) + " " + std::to_string(kTop + kHeight) + "v-" + std::to_string(height);
    }
    out += "<path class=\"" + std::string(cssClass) + "\" stroke=\"" + std::string(colour) + "\" stroke-width=\"" +
           std::to_string(barWidth) + "\" d=\"" + path + "\"/>";
  };
  out += "<div class=\"series-stage\"><div class=\"curve-title\">messages per window</div>";
  out += "<svg class=\"series-messages\" viewBox=\"0 0 " + std::to_string(kLeft + kWidth + 8) + " " +
         std::to_string(kTop + kHeight + 22) + "\" role=\"img\" aria-label=\"messages per window\">";
  out += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + std::to_string(kTop + 8) +
         "\" font-size=\"10\" text-anchor=\"end\" fill=\"#60708a\">" + FormatCount(static_cast<int64_t>(most)) +
         "</text>";
  AppendWorstMark(out, drawing, kHeight);
  bars(messages, "messages", "#93a4c3");
  bars(incomplete, "incomplete", "#60708a");
  AppendTimeLabels(out, drawing);
  out += "</svg></div>\n";
}

// The least gap of each point: the least of its windows'.
std::vector<std::optional<int64_t>> LeastGaps(const Drawing& drawing) {
  std::vector<std::optional<int64_t>> least(drawing.points);
  for (std::size_t w = 0; w < drawing.series.filled.size(); ++w) {
    const std::optional<ClockWindow>& gaps = drawing.series.filled[w].gaps;
    if (!gaps) continue;
    std::optional<int64_t>& point = least[drawing.PointOf(w)];
    point = std::min(point.value_or(gaps->minGap), gaps->minGap);
  }
  return least;
}

struct LinearAxis {
  int64_t low = 0, high = 1;
  int Y(int64_t ns) const {
    const double position = static_cast<double>(__int128{ns} - low) / static_cast<double>(__int128{high} - low);
    return kTop + kHeight - static_cast<int>(std::lround(position * kHeight));
  }
};

// What the floor's movement means for the stages that cross between the nodes.
std::string ClockMeaning(const ClockFigures& clock, int64_t width) {
  const int64_t moved = clock.segments.back().offsetBoundEnd - clock.segments.front().offsetBoundStart;
  std::string text =
      "From the first message to the last, the gaps' floor (B's clock offset plus the least time in "
      "flight) moves by " +
      SignedDuration(moved) +
      ": transport + B queue and end to end carry B's clock offset, so they read up to that much " +
      (moved >= 0 ? "longer" : "shorter") + " at the end of the run than at its start. No value is corrected.";
  for (const ClockSegment& segment : clock.segments) text += " " + SegmentClause(segment, width) + ".";
  for (const ClockStep& step : clock.steps) text += " A " + StepLine(step, width) + ".";
  return text;
}

// The card "Clocks": each point's least gap on a linear axis, the line fitted
// to each segment, the steps marked.
void AppendClocks(TextBuffer& out, const Drawing& drawing, const ClockFigures& clock) {
  const std::vector<std::optional<int64_t>> least = LeastGaps(drawing);
  LinearAxis axis{INT64_MAX, INT64_MIN};
  for (const std::optional<int64_t>& gap : least) {
    if (gap) axis.low = std::min(axis.low, *gap), axis.high = std::max(axis.high, *gap);
  }
  for (const ClockSegment& segment : clock.segments) {
    for (int64_t end : {segment.offsetBoundStart, segment.offsetBoundEnd}) {
      axis.low = std::min(axis.low, end), axis.high = std::max(axis.high, end);
    }
  }
  if (axis.high == axis.low) axis.high = axis.low + 1;
  const int64_t width = drawing.series.frame.width;
  out += "<div class=\"card clocks-card\"><h3>Clocks</h3><p class=\"meta\">" + ClockMeaning(clock, width) + "</p>";
  out += "<svg class=\"clock-chart\" viewBox=\"0 0 " + std::to_string(kLeft + kWidth + 8) + " " +
         std::to_string(kTop + kHeight + 22) + "\" role=\"img\" aria-label=\"least gap per window\">";
  out += "<rect class=\"plot\" x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTop) + "\" width=\"" +
         std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) + "\" fill=\"#f8fafc\" stroke=\"#d9dfeb\"/>";
  for (const auto& [value, dy] : {std::pair{axis.high, 8}, {axis.low, 0}}) {
    out += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + std::to_string(axis.Y(value) + dy) +
           "\" font-size=\"10\" text-anchor=\"end\" fill=\"#60708a\">" + FormatDuration(value) + "</text>";
  }
  TextBuffer dots;
  for (std::size_t i = 0; i < least.size(); ++i) {
    if (!least[i]) continue;
    dots += 'M';
    AppendCoordinate(dots, drawing.X(i), axis.Y(*least[i]));
    dots += "h0";
  }
  out += "<path class=\"gap\" fill=\"none\" stroke=\"#f59e0b\" stroke-width=\"3\" stroke-linecap=\"round\" d=\"" +
         std::string(dots.view()) + "\"/>";
  for (const ClockSegment& segment : clock.segments) {
    out += "<path class=\"fit\" fill=\"none\" stroke=\"" + std::string(segment.pathChanged ? "#ef4444" : "#172033") +
           "\" stroke-width=\"1.5\" d=\"M";
    AppendCoordinate(out, drawing.XOf(segment.from), axis.Y(segment.offsetBoundStart));
    out += 'L';
    AppendCoordinate(out, drawing.XOf(segment.to), axis.Y(segment.offsetBoundEnd));
    out += "\"><title>" + SegmentClause(segment, width) + "</title></path>";
  }
  for (const ClockStep& step : clock.steps) {
    out += "<path class=\"step\" stroke=\"#ef4444\" stroke-dasharray=\"3 3\" d=\"M";
    AppendCoordinate(out, drawing.XOf(step.at), kTop);
    out += "v" + std::to_string(kHeight) + "\"><title>" + StepLine(step, width) + "</title></path>";
  }
  AppendTimeLabels(out, drawing);
  out += "</svg></div>\n";
}

}  // namespace

void AppendOverTime(TextBuffer& out, const GroupFigures& group) {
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
  const std::string typical = "p" + series.percentiles[LowestPercentile(series.percentiles)].text;
  const std::string judged = "p" + series.percentiles[series.judgedAt].text;
  out += ". Lines: " + typical + (judged != typical ? " and " + judged : "") + "; dots: max";
  if (series.worst) out += "; the worst window at " + judged + " in red";
  if (series.untimed > 0) out += "; " + FormatCount(series.untimed) + " messages without an A_ timestamp not drawn";
  out += ".</p><div class=\"series\">\n";
  AppendStageChart(out, drawing, kEndToEndStage);
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    if (s != kEndToEndStage) AppendStageChart(out, drawing, s);
  }
  AppendMessages(out, drawing);
  out += "</div></div>\n";
  const bool gaps = std::any_of(series.filled.begin(), series.filled.end(),
                                [](const SeriesWindow& window) { return window.gaps.has_value(); });
  if (gaps) AppendClocks(out, drawing, group.clock);
}

}  // namespace latencylog
