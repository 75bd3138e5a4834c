/*
 * Words the figures, clocks, run histories and tail explanations of a report as short strings.
 * Small formatters for values, changes and names are combined into cells, clauses and sentences,
 * so a figure reads the same wherever it appears. Optional clauses return an empty string when
 * they have nothing to say and otherwise start with their own separator, which lets callers simply
 * join them. Nothing is stored between calls, but several functions need the optional parts of a
 * group that they dereference.
 */
#include "latencylog/stats/texts/report_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "latencylog/text/html_escape.h"
#include "latencylog/text/number_format.h"
#include "latencylog/text/quantity_text.h"
#include "latencylog/text/terminal_text.h"

namespace latencylog {

// The width of one second given to FormatLocalTime sets how finely the moment is shown.
std::string LiveText(const LiveState& live) {
  constexpr int64_t kSecondNs = 1'000'000'000;
  return "Live: as of " + FormatLocalTime(live.asOfNs, kSecondNs) + ", " + CountOf(live.settled, "message") +
         " settled, " + FormatCount(live.waiting) + " waiting for their timestamps";
}

std::string FormatStatistic(const Statistic& statistic, int64_t value, std::optional<DurationUnit> unit) {
  return statistic.IsDuration() ? FormatDuration(value, unit) : FormatCount(value);
}

std::string FormatChange(double percent) { return SignedFixedText(percent, 1) + "%"; }

std::string ChangeCell(const Statistic& statistic, const StatisticFigure& figure, const ReportOptions& options) {
  if (!figure.change) return "-";
  const std::string cell = *figure.change == 0 ? "0%" : FormatChange(*figure.change);
  // Bare when no confidence was asked for, when the statistic has no interval, or when the
  // interval excludes zero. A change of 3 with an interval from -1 to 7 therefore prints as
  // "(+3.0%)".
  if (!options.confidence || !statistic.HasInterval() || figure.changeInterval.ExcludesZero()) return cell;
  return "(" + cell + ")";
}

std::string GroupName(const HistoryGroup& group) {
  std::string name;
  if (group.messageType) name += "message type " + *group.messageType;
  if (group.route) name += (name.empty() ? "route " : ", route ") + *group.route;
  return name.empty() ? "all messages" : name;
}

// Goes through a HistoryGroup so that groups of a run and groups of a history are named by the
// same code.
std::string GroupName(const GroupFigures& group) { return GroupName(HistoryGroup{group.messageType, group.route}); }

std::string GroupTitle(const GroupFigures& group) {
  return GroupName(group) + ": " + CountOf(group.messages, "message");
}

std::string StatisticCell(const Statistic& statistic, const std::optional<int64_t>& value,
                          const ReportOptions& options) {
  return value ? FormatStatistic(statistic, *value, options.unit) : "-";
}

// The sign of the least gap picks the sentence. Below zero, messages seem to arrive before they
// leave, which proves B behind by at least that much; from zero up, the gap also contains travel
// time and so is only an upper limit on B's lead. The moment is named only when a window width is
// known.
std::string ClockSentence(const ClockFigures& clock) {
  if (!clock.minGap) return "no message has timestamps from both nodes";
  const std::string over = " (over " + CountOf(clock.messages, "message") + " with timestamps from both nodes)";
  // The least gap bounds B's clock at its own moment; where the clocks drift or step, at no other.
  const std::string when = clock.width > 0 ? " at " + FormatLocalTime(clock.minGapTime, clock.width, false) : "";
  if (*clock.minGap < 0) {
    // The least int64 has no negation; one ns less does not show in four digits.
    const std::string behind = FormatDuration(-std::max(*clock.minGap, -INT64_MAX));
    const bool one = clock.negativeGaps == 1;
    return "B's clock is at least " + behind + " behind A's" + when + ": " + CountOf(clock.negativeGaps, "message") +
           (one ? " arrives at B before it leaves A" : " arrive at B before they leave A") +
           ", so transport + B queue and end to end are understated by at least " + behind + over;
  }
  return "B's clock is at most " + FormatDuration(*clock.minGap) + " ahead of A's" + when + over;
}

std::string SignedDuration(int64_t ns) { return (ns >= 0 ? "+" : "") + FormatDuration(ns); }

namespace {

// "20.0" from 20,012 ppb; with `sign`, "+20.0" and "-20.0".
std::string PpmText(int64_t ppb, bool sign) {
  // The sign is taken from ppb and the number from its magnitude, so the two cannot both print a
  // minus: -20,012 gives "-20.0" with sign and "20.0" without.
  return (sign ? (ppb < 0 ? "-" : "+") : "") + FixedText(std::abs(static_cast<double>(ppb)) / 1000, 1);
}

std::string DriftInterval(const ClockSegment& segment, const ClockFigures& clock) {
  // Needs both the interval and the confidence it was made at; with either missing the clause is
  // dropped and the sentence around it still reads whole.
  if (!segment.driftIntervalPpb || !clock.confidence) return "";
  return ", between " + PpmText(segment.driftIntervalPpb->first, true) + " and " +
         PpmText(segment.driftIntervalPpb->second, true) + " ppm at " + clock.confidence->text + "% confidence";
}

}  // namespace

std::string SegmentClause(const ClockSegment& segment, const ClockFigures& clock) {
  const auto at = [&](int64_t time) { return FormatLocalTime(time, clock.width, false); };
  // Returns before the drift fields are looked at: such a segment is described by its least gap
  // and that gap's moment alone.
  if (segment.fewWindows) {
    return "too few windows with gaps to estimate a drift (B minus A at most " + FormatDuration(segment.leastGap) +
           " at " + at(segment.leastGapTime) + ")";
  }
  std::string clause;
  // Tested before the drift, because a segment can carry a drift estimate as well, and a floor
  // that moves too fast must not be reported as a drifting clock.
  if (segment.pathChanged) {
    clause = "the gaps' floor moves faster than a clock drifts: the path between the nodes changed" +
             DriftInterval(segment, clock);
  } else if (segment.driftPpb) {
    const int64_t ppb = *segment.driftPpb;
    clause = "B's clock " + std::string(ppb < 0 ? "loses " : "gains ") + PpmText(ppb, false) + " ppm on A's" +
             DriftInterval(segment, clock);
  } else {
    clause = "B's drift not known from gaps at one moment";
  }
  clause += " (B minus A at most " + FormatDuration(segment.offsetBoundStart) + " at " + at(segment.from);
  // A segment of a single moment has one bound; a second one is added only when the end differs
  // from the start.
  if (segment.to != segment.from) clause += ", " + FormatDuration(segment.offsetBoundEnd) + " at " + at(segment.to);
  return clause + ")";
}

std::string StepLine(const ClockStep& step, int64_t width) {
  return "clock step of " + SignedDuration(step.size) + " at " + FormatLocalTime(step.at, width, false);
}

// TerminalSafe runs on the raw text and the escaping comes last, so whatever TerminalSafe puts in
// is escaped too.
void AppendShownInHTML(TextBuffer& out, std::string_view text) { AppendHTMLEscaped(out, TerminalSafe(text)); }

std::string HistoryRunMoment(const HistoryFigures& history, std::size_t run) {
  // A run without a start is given by name alone, with no "at" clause.
  const std::optional<int64_t>& start = history.runs[run].start;
  return HistoryRunName(history, run) + (start ? " at " + FormatLocalTime(*start, 1000000000) : "");
}

// The separator goes in only once text holds something, so none leads or trails: a=1 and b=2 with
// ", " give "a=1, b=2". No labels give an empty string.
std::string LabelsText(const RunLabels& labels, std::string_view between) {
  std::string text;
  for (const RunLabel& label : labels)
    text += (text.empty() ? "" : std::string(between)) + label.key + "=" + label.value;
  return text;
}

std::string HistoryRunName(const HistoryFigures& history, std::size_t run) {
  const HistoryRun& of = history.runs[run];
  // Labels win over the file name, and a run with neither is "this run". The index counts from 0
  // but the printed number from 1, so index 0 is "run 1".
  const std::string said = !of.labels.empty() ? LabelsText(of.labels, ", ") : of.file ? *of.file : "this run";
  return "run " + DecimalText(run + 1) + " (" + said + ")";
}

std::string MinimumChangeText(const HistoryFigures& history) {
  // Zero or less means that no minimum was set, so there is nothing to tell.
  if (history.minimumChange <= 0) return "";
  return ", a change reported only beyond ±" + ShortestText(history.minimumChange) + "% of the level before";
}

std::string SharedStartsText(const HistoryFigures& history) {
  if (history.sharingStarts == 0) return "";
  return "; " + CountOf(static_cast<int64_t>(history.sharingStarts), "run") +
         " share a start with another and are ordered among them by file name";
}

std::string WildRunsText(const HistoryFigures& history) {
  constexpr std::size_t kNamed = 3;
  const std::vector<std::size_t>& wild = history.wildRuns;
  if (wild.empty()) return "";
  // At most kNamed runs are named and the rest counted: with five wild runs the text names three
  // and ends in " and 2 more".
  std::string text = "; left out of changes and levels, far from the runs around them in most stages: ";
  for (std::size_t i = 0; i < std::min(wild.size(), kNamed); ++i)
    text += (i ? ", " : "") + HistoryRunName(history, wild[i]);
  if (wild.size() > kNamed) text += " and " + FormatCount(static_cast<int64_t>(wild.size() - kNamed)) + " more";
  return text;
}

std::string NoLevelText() {
  return "no level to be judged against: it needs " + DecimalText(kMinimumSegmentRuns) + " earlier runs of one level";
}

std::string UnknownShareText(const SlowMessage& slow) {
  return FormatPercent(slow.UnknownShare * 100, 1) + " without a stage value";
}

// Continues the line that names the newest run, hence the leading comma. NewestCell puts in
// parentheses the changes meant here.
std::string NewestJudgedText(const HistoryFigures& history) {
  if (!history.NewestJudged()) return ", which has " + NoLevelText();
  return ", against each figure's level before its latest change, or with none of the runs before it; changes in "
         "parentheses are within the " +
         history.confidence.text + "% confidence";
}

namespace {

// Accepts a null series, so the result of a lookup that found nothing can be passed straight in. A
// percent without a level counts as no percent.
std::optional<double> NewestPercent(const HistorySeries* series) {
  return series && series->newest.level ? series->newest.percent : std::nullopt;
}

}  // namespace

// True only when there is a percent and its interval lies wholly on one side of zero. NewestCell
// shows such a change bare and others in parentheses.
bool NewestTold(const HistorySeries* series) { return NewestPercent(series) && series->newest.interval.ExcludesZero(); }

std::string NewestCell(const HistorySeries* series) {
  const std::optional<double> percent = NewestPercent(series);
  if (!percent) return "-";
  const std::string cell = FormatChange(*percent);
  return NewestTold(series) ? cell : "(" + cell + ")";
}

std::string HistorySeriesName(const HistoryFigures& history, const HistorySeries& series) {
  std::string name =
      std::string(kStageLatencies[series.stage].name) + " " + std::string(kHistoryFigures[series.figure]);
  const HistoryGroup& group = history.groups[series.group];
  // A group equal to a default HistoryGroup has neither a message type nor a route and covers all
  // messages, so naming it would add nothing.
  return group == HistoryGroup{} ? name : name + " of " + GroupName(group);
}

std::string HistoryValueText(std::size_t figure, double value, const ReportOptions& options) {
  // The incomplete figure is a fraction, so 0.0123 is shown as 1.23 percent. The other figures are
  // nanoseconds held as doubles and are rounded to whole ones before they are formatted.
  if (figure != kIncompleteFigure) return FormatDuration(RoundedToInt64(value), options.unit);
  return FormatPercent(value * 100, 2);
}

std::string HistoryChangeText(const std::optional<double>& percent, const std::optional<double>& least,
                              const std::optional<double>& most) {
  if (!percent) return "-";
  // A missing bound prints as "-" inside the brackets: 12 with a least of 8 and no most gives
  // "+12.0% [+8.0%, -]".
  const auto end = [](const std::optional<double>& v) { return v ? FormatChange(*v) : "-"; };
  return FormatChange(*percent) + " [" + end(least) + ", " + end(most) + "]";
}

namespace {

// "4,096-8,191", the whole numbers of a class of powers of two.
std::string PowerClassText(std::size_t powerClass) {
  const int64_t low = PowerClassLow(powerClass);
  if (powerClass == 0) return "below 0";
  // Classes 1 and 2 hold one number each, so a range would repeat it.
  if (powerClass <= 2) return FormatCount(low);
  // A class ends one below the start of the next. The last class has no next one, so its end is
  // INT64_MAX.
  const int64_t high = powerClass + 1 == kPowerClasses ? INT64_MAX : PowerClassLow(powerClass + 1) - 1;
  return FormatCount(low) + "-" + FormatCount(high);
}

}  // namespace

// Explanation.value is read according to the attribute: an index into the tail's types or routes,
// a power class, or a window. The group must have a tail for the first two and a series for the
// window, since both are dereferenced.
std::string TailValueText(const GroupFigures& group, const TailExplanation& explanation) {
  switch (explanation.attribute) {
    case TailAttribute::kMessageType: return "message type " + group.tail->types[explanation.value];
    case TailAttribute::kRoute: return "route " + group.tail->routes[explanation.value];
    case TailAttribute::kSize:
      // Class 2 is the single size 1, the one that takes "byte" in the singular.
      return "size " + PowerClassText(explanation.value) + (explanation.value == 2 ? " byte" : " bytes");
    case TailAttribute::kWindow: {
      const SeriesFrame& frame = group.series->frame;
      // The value counts windows from the first of the series, so first is added before
      // multiplying: first 100, value 5 and a width of 10 s give 1,050 s. The 128-bit casts come
      // before the sum, so neither step is done in fewer bits.
      const __int128 start =
          (static_cast<__int128>(frame.first) + static_cast<__int128>(explanation.value)) * frame.width;
      return "window " + FormatLocalTime(start, frame.width, false);
    }
    case TailAttribute::kLoad: return "load " + PowerClassText(explanation.value);
  }
  // Reached only when the attribute matches none of the cases.
  return "";
}

std::string TailShareText(const TailExplanation& explanation) {
  return FormatCount(static_cast<int64_t>(explanation.t)) + " of " + FormatCount(static_cast<int64_t>(explanation.n));
}

std::string LiftText(double lift) { return FixedText(lift, 1) + "×"; }

// Reads as value, share and lift, for example "route a 8 of 20 (lift 3.2×)" for a t of 8, an n of
// 20 and a lift of 3.2.
std::string TailExplanationText(const GroupFigures& group, const TailExplanation& explanation) {
  return TailValueText(group, explanation) + " " + TailShareText(explanation) + " (lift " + LiftText(explanation.lift) +
         ")";
}

std::string TailHeading(const Percentile& p, std::size_t stage, const StageTail& tail, const ReportOptions& options) {
  return "why the " + std::string(kStageLatencies[stage].name) + " tail (" +
         CountOf(static_cast<int64_t>(tail.t), "message") + " above p" + p.text + " " +
         FormatDuration(tail.threshold, options.unit) + ")";
}

std::string SizeLineText(std::size_t stage, const SizeLine& line, const ReportOptions& options) {
  // The slope is in ns per byte, so 0.5 becomes 512.0 ns per KiB. The sign is written as the
  // operator between intercept and slope, which is why the slope itself is printed by magnitude;
  // the two bounds keep their own signs.
  const double perKiB = line.slope * 1024;
  return std::string(kStageLatencies[stage].name) + ": " +
         FormatDuration(RoundedToInt64(line.intercept), options.unit) + (perKiB < 0 ? " - " : " + ") +
         GroupedFixedText(std::fabs(perKiB), 1) + " ns per KiB (" + GroupedFixedText(line.lower * 1024, 1) + " to " +
         GroupedFixedText(line.upper * 1024, 1) + ")";
}

// The wording claims growth whatever the coefficient is, so callers must first check that the load
// is to be stated, as AppendTail does with loadStated.
std::string LoadText(std::size_t stage, double spearman) {
  return std::string(kStageLatencies[stage].name) + " grows with load (Spearman " + FixedText(spearman, 2) + ")";
}

std::string NoTailText(const Percentile& p) { return "nothing goes with any stage's tail above p" + p.text; }

}  // namespace latencylog
