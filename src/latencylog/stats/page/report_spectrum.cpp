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

void AppendNumber(std::string& out, double value) { AppendFixed(out, value, 1); }

void AppendPoint(std::string& out, double x, double y) {
  if (out.back() != '"') out += ' ';
  AppendNumber(out, x);
  out += ',';
  AppendNumber(out, y);
}

// The spectrum as steps through samples at even steps of the percentile axis,
// so that the tail gets as many points as the body; each sample is the value
// of nearest rank, as the marked percentiles are.
void AppendSpectrum(std::string& out, const LatencyValues& sorted, const Axes& axes, std::string_view colour,
                    std::string_view cssClass) {
  if (sorted.empty()) return;
  out += "<polyline class=\"" + std::string(cssClass) + "\" fill=\"none\" stroke=\"" + std::string(colour) +
         "\" stroke-width=\"2\" stroke-linejoin=\"round\" points=\"";
  const std::size_t n = sorted.size(), samples = kSpectrumPoints / 2;
  std::optional<int64_t> drawn;
  for (std::size_t j = 0; j < samples; ++j) {
    const double position = static_cast<double>(axes.decades) * static_cast<double>(j) / (samples - 1);
    const double fraction = 1 - std::pow(10.0, -position);
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(n)));
    const std::size_t index = j + 1 == samples ? n - 1 : std::clamp<std::size_t>(rank, 1, n) - 1;
    const int64_t value = sorted[index];
    const double x = axes.X(position);
    if (drawn && *drawn != value) AppendPoint(out, x, axes.Y(*drawn));
    if (!drawn || *drawn != value || j + 1 == samples) AppendPoint(out, x, axes.Y(value));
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

std::vector<Label> PercentileLabels(const StageStats& values, const ReportOptions& options, int decades) {
  std::vector<Label> labels;
  for (const Percentile& p : options.percentiles) {
    const std::optional<int64_t> value = values.At(p);
    if (!value) continue;
    Label label;
    label.text = "p" + p.text;
    label.width = LabelWidth(label.text);
    label.marker = kLeft + PositionOf(p, decades) / decades * kWidth;
    label.value = *value;
    label.title = "p" + p.text + " " + FormatDuration(*value, options.unit);
    if (options.confidence && !IsHundredPercent(p)) {
      label.interval = values.IntervalOf(p, options.confidence->Alpha());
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

int DecadesOf(const StageStats& values, const StageStats* base, const ReportOptions& options) {
  int decades = 1;
  for (const StageStats* s : {&values, base}) {
    if (s && s->sorted.size() > 1) {
      decades = std::max(decades, static_cast<int>(std::ceil(std::log10(static_cast<double>(s->sorted.size())))));
    }
  }
  for (const Percentile& p : options.percentiles) {
    const double fraction = PercentFraction(p);
    if (fraction < 1) decades = std::max(decades, static_cast<int>(std::ceil(Position(fraction) - 1e-9)));
  }
  return decades;
}

void AppendText(std::string& out, double x, double y, std::string_view anchor, std::string_view cssClass,
                std::string_view text) {
  out += "<text class=\"" + std::string(cssClass) + "\" x=\"";
  AppendNumber(out, x);
  out += "\" y=\"";
  AppendNumber(out, y);
  out += "\" font-size=\"10\" text-anchor=\"" + std::string(anchor) + "\" fill=\"#60708a\">" + std::string(text) +
         "</text>";
}

// An SVG line from (x1, y1) to (x2, y2), left open for its attributes and content: `rest` ends it.
void AppendLine(std::string& out, std::string_view cssClass, double x1, double y1, double x2, double y2,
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

void AppendLatencyAxis(std::string& out, const Axes& axes) {
  for (int e = axes.low; e <= axes.high; ++e) {
    const double y = axes.Y(static_cast<int64_t>(std::llround(std::pow(10.0, e))));
    AppendLine(out, "grid", kLeft, y, kLeft + kWidth, y, "stroke=\"#e6eaf2\"/>");
    AppendText(out, kLeft - 6, y + 3, "end", "latency", PowerOfTenLabel(e));
  }
}

// A tick at every decade of the percentile axis, labelled where the label
// clears the one before it.
void AppendPercentileAxis(std::string& out, const Axes& axes) {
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

void AppendMarkers(std::string& out, const std::vector<Label>& labels, const Axes& axes) {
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

void AppendStageSpectrum(std::string& out, std::size_t stage, const StageStats& values, const StageStats* base,
                         const ReportOptions& options) {
  const std::string_view name = kStageLatencies[stage].name;
  out += "<div class=\"curve\"><div class=\"curve-title\">" + std::string(name) + "</div>";
  int64_t least = INT64_MAX, greatest = 0, atOrBelowZero = 0;
  for (const StageStats* s : {&values, base}) {
    if (!s) continue;
    const auto firstPositive = std::upper_bound(s->sorted.begin(), s->sorted.end(), int64_t{0});
    if (s == &values) atOrBelowZero = firstPositive - s->sorted.begin();
    if (firstPositive == s->sorted.end()) continue;
    least = std::min(least, *firstPositive);
    greatest = std::max(greatest, s->sorted.back());
  }
  if (greatest == 0) {
    out += "<p class=\"empty\">No positive values.</p>";
  } else {
    Axes axes;
    axes.decades = DecadesOf(values, base, options);
    axes.low = static_cast<int>(std::floor(std::log10(static_cast<double>(least))));
    axes.high = std::max(axes.low + 1, static_cast<int>(std::ceil(std::log10(static_cast<double>(greatest)))));
    std::vector<Label> labels = PercentileLabels(values, options, axes.decades);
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
    if (base) AppendSpectrum(out, base->sorted, axes, kRemainderColour, "baseline");
    AppendSpectrum(out, values.sorted, axes, kStageLatencies[stage].colour, "current");
    AppendMarkers(out, labels, axes);
    out += "</svg>";
  }
  out += "<div class=\"curve-note\">" + FormatCount(values.count) + " values";
  if (atOrBelowZero > 0) out += ", " + FormatCount(atOrBelowZero) + " at or below 0 ns (on the bottom edge)";
  if (base) out += "; baseline in grey";
  out += "</div></div>\n";
}

}  // namespace

void AppendDistributions(std::string& out, const GroupStats& group, const GroupStats* base,
                         const ReportOptions& options) {
  out += "<div class=\"card\"><h3>Distribution per stage</h3><div class=\"curves\">\n";
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    AppendStageSpectrum(out, s, group.stages[s], base ? &base->stages[s] : nullptr, options);
  }
  out += "</div></div>\n";
}

}  // namespace latencylog
