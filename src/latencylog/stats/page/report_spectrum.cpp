/*
 * Turns each stage's precomputed spectrum samples and percentile markers into one inline SVG,
 * appended straight to the output buffer. For a stage the percentile labels are built first and
 * packed into rows, because the number of rows fixes the plot's upper edge and so the height of
 * the whole drawing. Axes then maps percentile positions and latencies to coordinates for the
 * later steps, which paint back to front: frame, axes, baseline, current run, markers. A stage is
 * addressed by its index in kStageLatencies, which also selects its spectrum, name and colour.
 */
#include "latencylog/stats/page/report_spectrum.h"

#include <algorithm>
#include <cmath>

#include "latencylog/html/svg.h"
#include "latencylog/text/number_format.h"

namespace latencylog {

namespace {

constexpr double kLeft = 50, kWidth = 296, kPlotHeight = 150;
constexpr double kLabelRow = 12;  // the height of a row of percentile labels above the plot
// A conservative width of one character at the labels' font size, so that
// labels placed apart by it never touch in a browser.
constexpr double kLabelCharWidth = 5.8, kLabelGap = 4;

struct Axes {
  int decades = 1;     // the percentile axis runs from p0 to 100 - 10^(2 - decades)
  LogDecades latency;  // the latency axis
  double top = 0;      // the plot's upper edge, below the rows of labels
  // A position counts decades from the left, so with 4 decades position 2 (p99) lies at 50 + 2 / 4
  // * 296 = 198. The decades must not be 0.
  double X(double position) const { return kLeft + position / decades * kWidth; }
  double Y(int64_t ns) const { return YAt(latency.Position(ns)); }
  double YOfDecade(int exponent) const { return YAt(latency.DecadePosition(exponent)); }
  // Position 0 is the bottom edge and 1 the top, turned round here because y grows downwards in
  // SVG.
  double YAt(double position) const { return top + kPlotHeight - position * kPlotHeight; }
  double Bottom() const { return top + kPlotHeight; }
};

// The spectrum as steps through its samples, spaced evenly along the
// percentile axis so that the tail gets as many points as the body.
void AppendSpectrum(Svg& svg, const std::vector<int64_t>& samples, const Axes& axes, std::string_view colour,
                    std::string_view cssClass) {
  if (samples.empty()) return;
  SvgPoints points;
  std::optional<int64_t> drawn;
  for (std::size_t j = 0; j < samples.size(); ++j) {
    const double position =
        static_cast<double>(axes.decades) * static_cast<double>(j) / static_cast<double>(samples.size() - 1);
    const int64_t value = samples[j];
    const double x = axes.X(position);
    // A change of value adds two points at the same x, the old level and then the new one, and a
    // repeated value adds none until the last sample ends the line. Samples 10, 10, 20 give three
    // points: the start at 10, then 10 and 20 both at the right end.
    if (drawn && *drawn != value) points.Add(x, axes.Y(*drawn));
    if (!drawn || *drawn != value || j + 1 == samples.size()) points.Add(x, axes.Y(value));
    drawn = value;
  }
  svg.Open("polyline").Attribute("class", cssClass).Attribute("fill", "none").Attribute("stroke", colour);
  svg.Attribute("stroke-width", "2").Attribute("stroke-linejoin", "round").Attribute("points", points.view()).Close();
}

// "0", "90", "99", "99.9", ... for the decades of the percentile axis.
std::string DecadeLabel(int decade) {
  if (decade == 0) return "0";
  if (decade == 1) return "90";
  // Each decade past p99 adds one 9 after the point: decade 4 gives "99" + "." + "99".
  return "99" + (decade > 2 ? "." + std::string(static_cast<std::size_t>(decade - 2), '9') : "");
}

double LabelWidth(std::string_view text) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the width
  // follows characters and not bytes; "p99.9" gives 5 * 5.8 = 29.
  const auto characters = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
  return static_cast<double>(characters) * kLabelCharWidth;
}

struct Label {
  double x = 0, width = 0;  // where it starts and how wide it is
  std::size_t row = 0;
  std::string text;
  double marker = 0;  // the marker's x
  int64_t value = 0;
  std::optional<StageStats::Interval> interval;  // with a confidence, below p100
  std::string title;
};

// Each label at its marker (held inside the plot's width), in the first row
// where it clears the labels already there, taken from the left.
std::size_t PlaceLabels(std::vector<Label>& labels) {
  // Going from left to right lets one number per row, the end of its last label, decide whether
  // the next label fits.
  std::sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return a.marker < b.marker; });
  std::vector<double> rowEnds;
  for (Label& label : labels) {
    // The right limit moves a wide label left: for a marker at 346 and a width of 29 it starts at
    // 317, not 344.
    label.x = std::clamp(label.marker - 2, kLeft, kLeft + kWidth - label.width);
    label.row = 0;
    while (label.row < rowEnds.size() && label.x < rowEnds[label.row] + kLabelGap) ++label.row;
    if (label.row == rowEnds.size()) rowEnds.push_back(0);
    rowEnds[label.row] = label.x + label.width;
  }
  return rowEnds.size();
}

std::vector<Label> PercentileLabels(const RunFigures& run, const StageFigures& stage, const Spectrum& spectrum,
                                    const ReportOptions& options, int decades) {
  std::vector<Label> labels;
  // spectrum.markers runs parallel to options.percentiles, so a percentile without a figure is
  // skipped while i still moves on and the later markers stay matched.
  for (std::size_t i = 0; i < options.percentiles.size(); ++i) {
    const Percentile& p = options.percentiles[i];
    const Statistic statistic{Statistic::Kind::kPercentile, p, "p" + p.text};
    const StatisticFigure figure = stage.Of(run.IndexOf(statistic));
    if (!figure.value) continue;
    Label label;
    label.text = statistic.name;
    label.width = LabelWidth(label.text);
    // The same mapping as Axes::X, written out here where only the decades are at hand; the two
    // must stay in step.
    label.marker = kLeft + spectrum.markers[i] / decades * kWidth;
    label.value = *figure.value;
    label.title = statistic.name + " " + FormatDuration(*figure.value, options.unit);
    if (options.confidence && statistic.HasInterval()) {
      label.interval = figure.interval;
      const auto end = [&](const std::optional<int64_t>& v) {
        return v ? FormatDuration(*v, options.unit) : "unbounded";
      };
      label.title += ", " + end(label.interval->lower) + " to " + end(label.interval->upper) + " at " +
                     options.confidence->text + "% confidence";
    }
    labels.push_back(std::move(label));
  }
  return labels;
}

void AppendText(Svg& svg, double x, double y, std::string_view anchor, std::string_view cssClass,
                std::string_view text) {
  svg.Open("text").Attribute("class", cssClass).Attribute("x", x).Attribute("y", y).Attribute("font-size", "10");
  svg.Attribute("text-anchor", anchor).Attribute("fill", palette::kAxis).Enclose(text);
}

// A line from (x1, y1) to (x2, y2), its other attributes to follow.
Svg& OpenLine(Svg& svg, std::string_view cssClass, double x1, double y1, double x2, double y2) {
  // The element is still open on return: the caller adds its attributes and must end it with Close
  // or Enclose.
  return svg.Open("line")
      .Attribute("class", cssClass)
      .Attribute("x1", x1)
      .Attribute("x2", x2)
      .Attribute("y1", y1)
      .Attribute("y2", y2);
}

void AppendLatencyAxis(Svg& svg, const Axes& axes) {
  for (int e = axes.latency.low; e <= axes.latency.high; ++e) {
    const double y = axes.YOfDecade(e);
    OpenLine(svg, "grid", kLeft, y, kLeft + kWidth, y).Attribute("stroke", palette::kGrid).Close();
    AppendText(svg, kLeft - 6, y + 3, "end", "latency", PowerOfTenLabel(e));
  }
}

// A tick at every decade of the percentile axis, labelled where the label
// clears the one before it.
void AppendPercentileAxis(Svg& svg, const Axes& axes) {
  double labelledTo = -1e9;
  for (int d = 0; d <= axes.decades; ++d) {
    const double x = axes.X(d);
    OpenLine(svg, "tick", x, axes.Bottom(), x, axes.Bottom() + 4).Attribute("stroke", palette::kAxis).Close();
    const std::string label = DecadeLabel(d);
    // Centred on its tick, but ending at most 8 past the plot: "99.99" is 29 wide and at x = 346
    // would start at 331.5, so it is moved to 325.
    const double width = LabelWidth(label), start = std::min(x - width / 2, kLeft + kWidth + 8 - width);
    // Only the label is dropped; its tick is already drawn, and labelledTo keeps the end of the
    // last label written.
    if (start < labelledTo + kLabelGap) continue;
    AppendText(svg, start + width / 2, axes.Bottom() + 16, "middle", "percentile-axis", label);
    labelledTo = start + width;
  }
  AppendText(svg, kLeft + kWidth, axes.Bottom() + 29, "end", "axis-title", "percentile");
}

void AppendMarkers(Svg& svg, const std::vector<Label>& labels, const Axes& axes) {
  for (const Label& label : labels) {
    const std::string title = "<title>" + label.title + "</title>";
    OpenLine(svg, "percentile", label.marker, axes.top, label.marker, axes.Bottom()).Attribute("stroke", palette::kInk);
    svg.Attribute("stroke-dasharray", "3 3").Attribute("stroke-width", "1").Enclose(title);
    if (label.interval) {
      // The interval as a band along the marker, to the plot's edge where a side is unbounded.
      const double top = label.interval->upper ? axes.Y(*label.interval->upper) : axes.top;
      const double bottom = label.interval->lower ? axes.Y(*label.interval->lower) : axes.Bottom();
      svg.Open("rect").Attribute("class", "interval").Attribute("x", label.marker - 3).Attribute("y", top);
      // At least 1 high, so that an interval whose bounds coincide can still be seen.
      svg.Attribute("width", "6").Attribute("height", std::max(1.0, bottom - top)).Attribute("fill", palette::kInk);
      svg.Attribute("fill-opacity", "0.2").Enclose(title);
    }
    svg.Open("circle").Attribute("class", "percentile-point").Attribute("cx", label.marker);
    svg.Attribute("cy", axes.Y(label.value)).Attribute("r", "2.5").Attribute("fill", palette::kInk).Close();
    svg.Open("text").Attribute("class", "percentile-label").Attribute("x", label.x);
    // Row 0 has its baseline at 10 and row 1 at 22, both above the plot, whose top is then 2 * 12
    // + 4 = 28.
    svg.Attribute("y", static_cast<double>(label.row) * kLabelRow + 10).Attribute("font-size", "9");
    svg.Attribute("fill", palette::kInk).Enclose(label.text + title);
  }
}

void AppendStageSpectrum(TextBuffer& out, const RunFigures& run, std::size_t stage, const GroupFigures& group,
                         const ReportOptions& options) {
  const std::string_view name = kStageLatencies[stage].name;
  const StageFigures figures = group.Stage(stage);
  const Spectrum& spectrum = group.drawn->spectra[stage];
  out += "<div class=\"curve\"><div class=\"curve-title\">" + std::string(name) + "</div>";
  // A log axis needs a positive value to span, so without one the drawing is left out and just the
  // note with the counts follows. leastPositive must be set whenever greatest is.
  if (!spectrum.greatest) {
    out += "<p class=\"empty\">No positive values.</p>";
  } else {
    Axes axes;
    axes.decades = spectrum.decades;
    axes.latency = LogDecades::Spanning(*spectrum.leastPositive, *spectrum.greatest);
    std::vector<Label> labels = PercentileLabels(run, figures, spectrum, options, axes.decades);
    // PlaceLabels has to run before anything is drawn, as Bottom() and the viewBox depend on top:
    // two rows give top 28, bottom 178 and a height of 212.
    axes.top = static_cast<double>(PlaceLabels(labels)) * kLabelRow + 4;
    Svg svg(out);
    svg.Open("svg")
        .ViewBox(360, static_cast<int64_t>(std::ceil(axes.Bottom() + 34)))
        .Attribute("role", "img")
        .Attribute("aria-label", "percentile spectrum of " + std::string(name))
        .Begin();
    AppendPlotFrame(svg, static_cast<int64_t>(kLeft), axes.top, static_cast<int64_t>(kWidth),
                    static_cast<int64_t>(kPlotHeight));
    AppendLatencyAxis(svg, axes);
    AppendPercentileAxis(svg, axes);
    // The baseline comes first so that the current run's line lies over it.
    AppendSpectrum(svg, spectrum.baselineSamples, axes, kRemainderColour, "baseline");
    AppendSpectrum(svg, spectrum.samples, axes, kStageLatencies[stage].colour, "current");
    AppendMarkers(svg, labels, axes);
    out += "</svg>";
  }
  // The note relies on the run having a count for the stage, also when nothing was drawn.
  out += "<div class=\"curve-note\">" + FormatCount(*figures.Value(run.IndexOf(*ParseStatistic("count")))) + " values";
  if (spectrum.atOrBelowZero > 0) {
    out += ", " + FormatCount(spectrum.atOrBelowZero) + " at or below 0 ns (on the bottom edge)";
  }
  if (group.hasBaseline) out += "; baseline in grey";
  out += "</div></div>\n";
}

}  // namespace

void AppendDistributions(TextBuffer& out, const RunFigures& run, const GroupFigures& group,
                         const ReportOptions& options) {
  out += "<div class=\"card\"><h3>Distribution per stage</h3><div class=\"curves\">\n";
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) AppendStageSpectrum(out, run, s, group, options);
  out += "</div></div>\n";
}

}  // namespace latencylog
