/*
 * Writes a group's card on what its slowest values have in common, as HTML bars and small SVG
 * charts made from tail figures computed beforehand. The card first finds the greatest lift among
 * the explanations it will show, so that the bars of different stages share one scale, and then
 * appends a block for each stage that has something to say. A block runs from heading and lift
 * bars to the shares of the causes, the sentences on size and load and, for the group of all
 * messages, the charts per class. Scale and bars both rely on ShownExplanations for the same
 * choice.
 */
#include "latencylog/stats/page/report_tail.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "latencylog/html/svg.h"
#include "latencylog/html/swatches.h"
#include "latencylog/stats/page/report_bar.h"
#include "latencylog/summary/summary.h"
#include "latencylog/text/duration_text.h"
#include "latencylog/text/number_format.h"
#include "latencylog/text/quantity_text.h"

namespace latencylog {

namespace {

constexpr int kLeft = 52, kWidth = 480, kTop = 6, kHeight = 110, kBottom = 20;

bool SaysSomething(const StageTail& tail) { return !tail.explanations.empty() || tail.sizeStated || tail.loadStated; }

// The explanations a stage's bars show: its first kCardExplanations, the greatest lift first.
std::vector<const TailExplanation*> ShownExplanations(const StageTail& tail) {
  std::vector<const TailExplanation*> shown;
  for (std::size_t i = 0; i < std::min(tail.explanations.size(), kCardExplanations); ++i) {
    shown.push_back(&tail.explanations[i]);
  }
  // The cut to five comes before the sort: lifts 2, 6, 3, 4, 5, 9 show 6, 5, 4, 3, 2, and the 9 in
  // sixth place stays out. Equal lifts keep the tail's order. The pointers must not outlive the
  // tail.
  std::stable_sort(shown.begin(), shown.end(), [](const auto* a, const auto* b) { return a->lift > b->lift; });
  return shown;
}

// The lift bars, on the card's one scale: `most` fills the track.
void AppendLifts(TextBuffer& out, const GroupFigures& group, const StageTail& tail, std::size_t stage, double most) {
  const SwatchPieces pieces = PiecesOf(kStageLatencies[stage].colour, "lift");
  TextBuffer segment;
  for (const TailExplanation* explanation : ShownExplanations(tail)) {
    const std::string lift = LiftText(explanation->lift);
    segment.clear();
    // With a greatest lift of 6 on the card, a lift of 3 fills 100 * 3 / 6 = 50 percent of the
    // track.
    AppendSegment(segment, pieces, 100 * explanation->lift / most, lift);
    AppendBar(out, TailValueText(group, *explanation), segment.view(), TailShareText(*explanation) + ", lift " + lift);
  }
}

// What makes the cause the thing one sees: for each attribute a shown
// explanation names, its values with the most of the tail and those shown,
// the explaining ones marked, each value's share of the tail above its share of all the
// stage's values, both on one track of 0 to 100%.
void AppendCauses(TextBuffer& out, const GroupFigures& group, const StageTail& tail, std::size_t stage) {
  if (tail.t == 0 || tail.n == 0) return;
  const std::vector<const TailExplanation*> shown = ShownExplanations(tail);
  // Looks through all explanations, not just the shown ones, so a leading value that explains the
  // tail but missed the first five is still marked.
  const auto explains = [&](const TailExplanation& e) {
    return std::any_of(tail.explanations.begin(), tail.explanations.end(),
                       [&](const TailExplanation& x) { return x.attribute == e.attribute && x.value == e.value; });
  };
  const SwatchPieces inTail = PiecesOf(kStageLatencies[stage].colour, "of the tail"),
                     inAll = PiecesOf(kRemainderColour, "of all values");
  std::vector<TailAttribute> attributes;
  for (const TailExplanation* e : shown) {
    if (std::find(attributes.begin(), attributes.end(), e->attribute) == attributes.end())
      attributes.push_back(e->attribute);
  }
  TextBuffer segments;
  for (const TailAttribute attribute : attributes) {
    // A copy, as shown explanations are added and the order changed. The enum's value is the index
    // into both leading and kTailAttributeNames.
    std::vector<TailExplanation> values = tail.leading[static_cast<std::size_t>(attribute)];
    for (const TailExplanation* e : shown) {
      const auto same = [&](const TailExplanation& x) { return x.value == e->value; };
      if (e->attribute == attribute && std::none_of(values.begin(), values.end(), same)) values.push_back(*e);
    }
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& x, const auto& y) { return x.t != y.t ? x.t > y.t : x.n > y.n; });
    out += "<div class=\"curve-note\">";
    out += kTailAttributeNames[static_cast<std::size_t>(attribute)];
    out += ": share of the tail, in colour, above share of all values, in grey</div>";
    for (const TailExplanation& value : values) {
      // A value with 30 of the tail's 40 and 200 of the stage's 1000 gets a bar of 75 percent
      // above one of 20.
      const double ofTail = 100 * static_cast<double>(value.t) / static_cast<double>(tail.t);
      const double ofAll = 100 * static_cast<double>(value.n) / static_cast<double>(tail.n);
      const std::string tailText = FormatPercent(ofTail, 1), allText = FormatPercent(ofAll, 1);
      segments.clear();
      AppendSegment(segments, inTail, ofTail, tailText);
      AppendSegment(segments, inAll, ofAll, allText);
      const bool explaining = explains(value);
      AppendBar(out, TailValueText(group, value) + (explaining ? " (goes with the tail)" : ""), segments.view(),
                tailText + " against " + allText, explaining ? "bar pair explaining" : "bar pair");
    }
  }
}

// The classes labelled on an axis of classes: those whose least value is
// 2^e, e a whole multiple of the least step of 1, 2, 5 or 10 that gives at
// most kMostClassTicks of them, and the classes at and below 0 where drawn.
std::vector<std::size_t> ClassTicks(std::size_t first, std::size_t last) {
  constexpr std::size_t kMostClassTicks = 6;
  std::vector<std::size_t> ticks;
  for (std::size_t c = first; c <= std::min<std::size_t>(last, 1); ++c) ticks.push_back(c);
  for (const std::size_t step : {1u, 2u, 5u, 10u, 20u}) {
    std::vector<std::size_t> powers;
    for (std::size_t c = std::max<std::size_t>(first, 2); c <= last; ++c) {
      if ((c - 2) % step == 0) powers.push_back(c);
    }
    // Classes 0 to 20 leave 4 of the 6 ticks for powers: steps 1 and 2 give 19 and 10, step 5
    // gives exponents 0, 5, 10 and 15, so the result is 0, 1, 2, 7, 12, 17. The last step, 20, is
    // taken whatever its count.
    if (powers.size() + ticks.size() > kMostClassTicks && step < 20) continue;
    ticks.insert(ticks.end(), powers.begin(), powers.end());
    return ticks;
  }
  return ticks;
}

// A class's least value: "below 0", "0", a count, or a size in the binary units the size line's "per KiB" is in.
std::string ClassLowText(std::size_t powerClass, bool sizes) {
  if (powerClass == 0) return "below 0";
  if (powerClass == 1) return "0";
  // Class 2 starts at 2^0. Class 15 has exponent 13, which for sizes reads as 2^3 = 8 of the unit
  // at index 1, "8 KiB". Exponents up to 62 fit in int64_t and stay within the seven units.
  const std::size_t exponent = powerClass - 2;
  if (!sizes) return FormatCount(int64_t{1} << exponent);
  static constexpr std::string_view kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  return DecimalText(int64_t{1} << (exponent % 10)) + " " + std::string(kUnits[exponent / 10]);
}

// A stage's p50 and p99 per class on log axes, classes evenly along x as
// powers of two are; the line, where given, through the classes' lows.
void AppendClassChart(TextBuffer& out, const std::vector<TailClass>& classes, const SizeLine* line,
                      std::string_view title, std::size_t stage, bool sizes) {
  if (classes.empty()) return;
  // A log axis has no place for 0 or less, so least takes just positive values, while greatest
  // starts at 1 to be positive in any case.
  int64_t least = INT64_MAX, greatest = 1;
  for (const TailClass& c : classes) {
    for (const int64_t value : {c.p50, c.p99}) {
      if (value > 0) least = std::min(least, value);
      greatest = std::max(greatest, value);
    }
  }
  // Without a positive value least is still INT64_MAX, and the min brings it down to 1.
  const LogDecades decades = LogDecades::Spanning(std::min(least, greatest), greatest);
  // Relies on the classes being sorted by powerClass in rising order.
  const std::size_t first = classes.front().powerClass, last = classes.back().powerClass;
  const auto x = [&](std::size_t powerClass) {
    // At least 1, so a single class does not divide by 0 and lands on the left edge. For classes 2
    // to 12, class 7 lies at 52 + 5 / 10 * 480 = 292.
    const double span = static_cast<double>(std::max<std::size_t>(last - first, 1));
    return kLeft + static_cast<double>(powerClass - first) / span * kWidth;
  };
  const auto yAt = [&](double position) { return kTop + kHeight - position * kHeight; };
  const auto y = [&](int64_t ns) { return yAt(decades.Position(ns)); };
  out += "<div class=\"tail-chart\"><div class=\"curve-note\">";
  out += title;
  out += "</div>";
  Svg svg(out);
  svg.Open("svg").Attribute("class", "class-chart").ViewBox(kLeft + kWidth + 12, kTop + kHeight + kBottom);
  svg.Attribute("role", "img").Attribute("aria-label", title).Begin();
  AppendPlotFrame(svg, kLeft, int64_t{kTop}, kWidth, kHeight);
  for (int exponent = decades.low; exponent <= decades.high; ++exponent) {
    AppendAxisLabel(svg, int64_t{kLeft - 4}, yAt(decades.DecadePosition(exponent)) + 3, PowerOfTenLabel(exponent));
  }
  for (const std::size_t at : ClassTicks(first, last)) {
    svg.Open("text").Attribute("x", x(at)).Attribute("y", int64_t{kTop + kHeight + 14}).Attribute("font-size", "10");
    // The outermost labels are anchored inwards to stay within the drawing.
    svg.Attribute("text-anchor", at == first  ? "start"
                                 : at == last ? "end"
                                              : "middle")
        .Attribute("fill", palette::kAxis);
    svg.Enclose(ClassLowText(at, sizes));
  }
  for (const bool high : {false, true}) {
    SvgPoints points;
    // A class that is absent gets no point, and the line runs straight on to the next one present;
    // x still leaves its place free.
    for (const TailClass& c : classes) points.Add(x(c.powerClass), y(high ? c.p99 : c.p50));
    svg.Open("polyline").Attribute("class", high ? "p99" : "p50").Attribute("fill", "none");
    svg.Attribute("stroke", high ? palette::kAxis : kStageLatencies[stage].colour).Attribute("stroke-width", "1.5");
    svg.Attribute("points", points.view()).Close();
  }
  if (line) {
    SvgPoints points;
    // Starts at class 1 since class 0 stands for everything below 0 and has no low to evaluate the
    // line at.
    for (std::size_t c = std::max<std::size_t>(first, 1); c <= last; ++c) {
      // The line is straight in bytes but bends on log axes, hence a point per class, present or
      // not: intercept 1000 and slope 2 give 3048 ns at a low of 1024.
      const double at = line->intercept + line->slope * static_cast<double>(PowerClassLow(c));
      points.Add(x(c), y(RoundedToInt64(at)));
    }
    svg.Open("polyline").Attribute("class", "line").Attribute("fill", "none").Attribute("stroke", palette::kAlarm);
    svg.Attribute("stroke-dasharray", "4 3").Attribute("points", points.view()).Close();
  }
  out += "</svg></div>";
}

void AppendStage(TextBuffer& out, const RunFigures& run, const GroupFigures& group, std::size_t stage,
                 const StageTail& tail, double mostLift, const ReportOptions& options) {
  out += "<div class=\"tail-stage\" data-stage=\"";
  out += kStageLatencies[stage].name;
  out += "\"><div class=\"curve-title\">";
  AppendShownInHTML(out, TailHeading(*run.tail, stage, tail, options));
  out += "</div>\n";
  AppendLifts(out, group, tail, stage, mostLift);
  AppendCauses(out, group, tail, stage);
  // Both texts are built before either flag is looked at, so each is guarded by its own optional,
  // and the flag alone decides whether it is written.
  for (const auto& [said, text] :
       {std::pair{tail.sizeStated, tail.line ? SizeLineText(stage, *tail.line, options) : std::string()},
        std::pair{tail.loadStated, tail.spearman ? LoadText(stage, *tail.spearman) : std::string()}}) {
    if (!said) continue;
    out += "<div class=\"curve-note\">";
    AppendShownInHTML(out, text);
    out += "</div>";
  }
  // Only the group of all messages, with neither a message type nor a route, gets the charts.
  if (!group.messageType && !group.route) {
    out += "<div class=\"tail-charts\">";
    // sizeStated must imply that tail.line is set, as it is dereferenced here.
    AppendClassChart(out, tail.sizes, tail.sizeStated ? &*tail.line : nullptr, "p50 and p99 by body size", stage, true);
    const std::string load = group.series ? "p50 and p99 by load: the messages sent in the " +
                                                FormatExactDuration(group.series->frame.width) + " before each"
                                          : "p50 and p99 by load";
    AppendClassChart(out, tail.loads, nullptr, load, stage, false);
    out += "</div>";
  }
  out += "</div>\n";
}

}  // namespace

void AppendTailCard(TextBuffer& out, const RunFigures& run, const GroupFigures& group, const ReportOptions& options) {
  // AppendStage dereferences run.tail and counts on this check.
  if (!run.tail || !group.tail) return;
  out += "<div class=\"card tail\"><h3>Why the tail</h3>\n<p class=\"meta\">Of each stage's values above p" +
         run.tail->text +
         ", the message types, routes, body sizes, windows and loads they hold more of than chance would (lift: "
         "how many times more), each at " +
         (options.confidence ? options.confidence->text : std::string("95")) + "% confidence over all " +
         FormatCount(static_cast<int64_t>(group.tail->tested)) +
         " values tested; they go with the tail, and do not prove its cause. Bars: lift, the greatest first, on one "
         "scale for the card. Lines: p50 in the stage's colour, p99 in grey, the line on the body size dashed.</p>\n";
  // Starting at 1 keeps the divisor in AppendLifts above 0, and the scale at 1 when no shown lift
  // is greater.
  double mostLift = 1;
  for (const std::optional<StageTail>& tail : group.tail->stages) {
    if (!tail) continue;
    // Just the shown lifts count, so one that is left out does not shorten the bars.
    for (const TailExplanation* explanation : ShownExplanations(*tail))
      mostLift = std::max(mostLift, explanation->lift);
  }
  bool said = false;
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    const std::optional<StageTail>& tail = group.tail->stages[s];
    if (!tail || !SaysSomething(*tail)) continue;
    said = true;
    AppendStage(out, run, group, s, *tail, mostLift, options);
  }
  if (!said) {
    out += "<p class=\"meta\">";
    AppendShownInHTML(out, NoTailText(*run.tail));
    out += ".</p>\n";
  }
  out += "</div>\n";
}

}  // namespace latencylog
