#include "latencylog/stats/page/report_spectrum.h"

#include <algorithm>
#include <cmath>

#include "latencylog/text/number_format.h"

namespace latencylog {

namespace {

constexpr double kLeft = 50, kWidth = 296, kPlotHeight = 150;
constexpr double kLabelRow = 12;  // the height of a row of percentile labels above the plot
// A conservative width of one character at the labels' font size, so that
// labels placed apart by it never touch in a browser.
constexpr double kLabelCharWidth = 5.8, kLabelGap = 4;

// The percentile p drawn at -log10(1 - p/100): 0 at p0, 1 at p90, 2 at p99.
double Position(double fraction) { return -std::log10(1 - fraction); }

double PositionOf(const Percentile& p, int decades) {
  const double fraction = PercentFraction(p);
  return fraction >= 1 ? decades : std::min<double>(decades, Position(fraction));
}

struct Axes {
  int decades = 1;        // the percentile axis runs from p0 to 100 - 10^(2 - decades)
  int low = 0, high = 1;  // the latency axis spans 10^low to 10^high ns
  double top = 0;         // the plot's upper edge, below the rows of labels
  double X(double position) const { return kLeft + position / decades * kWidth; }
  double Y(int64_t ns) const {
    const double at = ns <= 0 ? 0 : (std::log10(static_cast<double>(ns)) - low) / (high - low);
    return top + kPlotHeight - std::clamp(at, 0.0, 1.0) * kPlotHeight;
  }
  double Bottom() const { return top + kPlotHeight; }
};

void AppendNumber(TextBuffer& out, double value) { AppendFixed(out, value, 1); }

void AppendPoint(TextBuffer& out, double x, double y) {
  if (out.back() != '"') out += ' ';
  AppendNumber(out, x);
  out += ',';
  AppendNumber(out, y);
}

// The spectrum as steps through its samples, spaced evenly along the
// percentile axis so that the tail gets as many points as the body.
void AppendSpectrum(TextBuffer& out, const std::vector<int64_t>& samples, const Axes& axes, std::string_view colour,
                    std::string_view cssClass) {
  if (samples.empty()) return;
  out += "<polyline class=\"" + std::string(cssClass) + "\" fill=\"none\" stroke=\"" + std::string(colour) +
         "\" stroke-width=\"2\" stroke-linejoin=\"round\" points=\"";
  std::optional<int64_t> drawn;
  for (std::size_t j = 0; j < samples.size(); ++j) {
    const double position = static_cast<double>(axes.decades) * static_cast<double>(j) / (samples.size() - 1);
    const int64_t value = samples[j];
    const double x = axes.X(position);
    if (drawn && *drawn != value) AppendPoint(out, x, axes.Y(*drawn));
    if (!drawn || *drawn != value || j + 1 == samples.size()) AppendPoint(out, x, axes.Y(value));
    drawn = value;
  }
  out += "\"/>";
}

// "0", "90", "99", "99.9", ... for the decades of the percentile axis.
std::string DecadeLabel(int decade) {
  if (decade == 0) return "0";
  if (decade == 1) return "90";
  return "99" + (decade > 2 ? "." + std::string(static_cast<std::size_t>(decade - 2), '9') : "");
}

double LabelWidth(std::string_view text) {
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
  std::sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return a.marker < b.marker; });
  std::vector<double> rowEnds;
  for (Label& label : labels) {
    label.x = std::clamp(label.marker - 2, kLeft, kLeft + kWidth - label.width);
    label.row = 0;
    while (label.row < rowEnds.size() && label.x < rowEnds[label.row] + kLabelGap) ++label.row;
    if (label.row == rowEnds.size()) rowEnds.push_back(0);
    rowEnds[label.row] = label.x + label.width;
  }
  return rowEnds.size();
}

std::vector<Label> PercentileLabels(const RunFigures& run, const StageFigures& stage, const ReportOptions& options,
                                    int decades) {
  std::vector<Label> labels;
  for (const Percentile& p : options.percentiles) {
    const Statistic statistic{Statistic::Kind::kPercentile, p, "p" + p.text};
    const StatisticFigure& figure = stage.statistics[run.IndexOf(statistic)];
    if (!figure.value) continue;
    Label label;
    label.text = statistic.name;
    label.width = LabelWidth(label.text);
    label.marker = kLeft + PositionOf(p, decades) / decades * kWidth;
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

void AppendText(TextBuffer& out, double x, double y, std::string_view anchor, std::string_view cssClass,
                std::string_view text) {
  out += "<text class=\"" + std::string(cssClass) + "\" x=\"";
  AppendNumber(out, x);
  out += "\" y=\"";
  AppendNumber(out, y);
  out += "\" font-size=\"10\" text-anchor=\"" + std::string(anchor) + "\" fill=\"#60708a\">" + std::string(text) +
         "</text>";
}

// An SVG line from (x1, y1) to (x2, y2), left open for its attributes and content: `rest` ends it.
void AppendLine(TextBuffer& out, std::string_view cssClass, double x1, double y1, double x2, double y2,
                std::string_view rest) {
  out += "<line class=\"" + std::string(cssClass) + "\" x1=\"";
  AppendNumber(out, x1);
  out += "\" x2=\"";
  AppendNumber(out, x2);
  out += "\" y1=\"";
  AppendNumber(out, y1);
  out += "\" y2=\"";
  AppendNumber(out, y2);
  out += "\" ";
  out += rest;
}

void AppendLatencyAxis(TextBuffer& out, const Axes& axes) {
  for (int e = axes.low; e <= axes.high; ++e) {
    const double y = axes.Y(static_cast<int64_t>(std::llround(std::pow(10.0, e))));
    AppendLine(out, "grid", kLeft, y, kLeft + kWidth, y, "stroke=\"#e6eaf2\"/>");
    AppendText(out, kLeft - 6, y + 3, "end", "latency", PowerOfTenLabel(e));
  }
}

// A tick at every decade of the percentile axis, labelled where the label
// clears the one before it.
void AppendPercentileAxis(TextBuffer& out, const Axes& axes) {
  double labelledTo = -1e9;
  for (int d = 0; d <= axes.decades; ++d) {
    const double x = axes.X(d);
    AppendLine(out, "tick", x, axes.Bottom(), x, axes.Bottom() + 4, "stroke=\"#60708a\"/>");
    const std::string label = DecadeLabel(d);
    const double width = LabelWidth(label), start = std::min(x - width / 2, kLeft + kWidth + 8 - width);
    if (start < labelledTo + kLabelGap) continue;
    AppendText(out, start + width / 2, axes.Bottom() + 16, "middle", "percentile-axis", label);
    labelledTo = start + width;
  }
  AppendText(out, kLeft + kWidth, axes.Bottom() + 29, "end", "axis-title", "percentile");
}

void AppendMarkers(TextBuffer& out, const std::vector<Label>& labels, const Axes& axes) {
  for (const Label& label : labels) {
    AppendLine(
        out, "percentile", label.marker, axes.top, label.marker, axes.Bottom(),
        "stroke=\"#172033\" stroke-dasharray=\"3 3\" stroke-width=\"1\"><title>" + label.title + "</title></line>");
    if (label.interval) {
      // The interval as a band along the marker, to the plot's edge where a side is unbounded.
      const double top = label.interval->upper ? axes.Y(*label.interval->upper) : axes.top;
      const double bottom = label.interval->lower ? axes.Y(*label.interval->lower) : axes.Bottom();
      out += "<rect class=\"interval\" x=\"";
      AppendNumber(out, label.marker - 3);
      out += "\" y=\"";
      AppendNumber(out, top);
      out += "\" width=\"6\" height=\"";
      AppendNumber(out, std::max(1.0, bottom - top));
      out += "\" fill=\"#172033\" fill-opacity=\"0.2\"><title>" + label.title + "</title></rect>";
    }
    out += "<circle class=\"percentile-point\" cx=\"";
    AppendNumber(out, label.marker);
    out += "\" cy=\"";
    AppendNumber(out, axes.Y(label.value));
    out += "\" r=\"2.5\" fill=\"#172033\"/>";
    out += "<text class=\"percentile-label\" x=\"";
    AppendNumber(out, label.x);
    out += "\" y=\"";
    AppendNumber(out, static_cast<double>(label.row) * kLabelRow + 10);
    out += "\" font-size=\"9\" fill=\"#172033\">" + label.text + "<title>" + label.title + "</title></text>";
  }
}

void AppendStageSpectrum(TextBuffer& out, const RunFigures& run, std::size_t stage, const GroupFigures& group,
                         const ReportOptions& options) {
  const std::string_view name = kStageLatencies[stage].name;
  const StageFigures& figures = group.stages[stage];
  const Spectrum& spectrum = *figures.spectrum;
  out += "<div class=\"curve\"><div class=\"curve-title\">" + std::string(name) + "</div>";
  if (!spectrum.greatest) {
    out += "<p class=\"empty\">No positive values.</p>";
  } else {
    Axes axes;
    axes.decades = spectrum.decades;
    axes.low = static_cast<int>(std::floor(std::log10(static_cast<double>(*spectrum.leastPositive))));
    axes.high =
        std::max(axes.low + 1, static_cast<int>(std::ceil(std::log10(static_cast<double>(*spectrum.greatest)))));
    std::vector<Label> labels = PercentileLabels(run, figures, options, axes.decades);
    axes.top = static_cast<double>(PlaceLabels(labels)) * kLabelRow + 4;
    out += "<svg viewBox=\"0 0 360 ";
    AppendDecimal(out, static_cast<int64_t>(std::ceil(axes.Bottom() + 34)));
    out += "\" role=\"img\" aria-label=\"percentile spectrum of " + std::string(name) + "\">";
    out += "<rect class=\"plot\" x=\"" + std::to_string(static_cast<int>(kLeft)) + "\" y=\"";
    AppendNumber(out, axes.top);
    out += "\" width=\"" + std::to_string(static_cast<int>(kWidth)) + "\" height=\"" +
           std::to_string(static_cast<int>(kPlotHeight)) + "\" fill=\"#f8fafc\" stroke=\"#d9dfeb\"/>";
    AppendLatencyAxis(out, axes);
    AppendPercentileAxis(out, axes);
    AppendSpectrum(out, spectrum.baselineSamples, axes, kRemainderColour, "baseline");
    AppendSpectrum(out, spectrum.samples, axes, kStageLatencies[stage].colour, "current");
    AppendMarkers(out, labels, axes);
    out += "</svg>";
  }
  out += "<div class=\"curve-note\">" + FormatCount(*figures.statistics[run.IndexOf(*ParseStatistic("count"))].value) +
         " values";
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
