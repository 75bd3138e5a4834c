/*
 * Turns single figures, changes, group names and findings on the clocks into the short texts of a
 * report. StatisticCell and ChangeCell make table cells, "-" where there is no value, on top of
 * FormatStatistic and FormatChange. ClockSentence, SegmentClause and StepLine word how the clocks
 * of nodes A and B relate. Each function builds a new string from its arguments and keeps no
 * state.
 */
#include "latencylog/stats/report/report_texts.h"

#include <algorithm>
#include <cstdio>

#include "latencylog/text/number_format.h"
#include "latencylog/text/quantity_text.h"

namespace latencylog {

std::string FormatStatistic(const Statistic& statistic, int64_t value, std::optional<DurationUnit> unit) {
  return statistic.IsDuration() ? FormatDuration(value, unit) : FormatCount(value);
}

std::string FormatChange(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f%%", percent);  // infinities print as "+inf" and "-inf"
  return text;
}

std::string ChangeCell(const Statistic& statistic, const StatisticFigure& figure, const ReportOptions& options) {
  if (!figure.change) return "-";
  // Exactly 0 prints as "0%", while a small change such as 0.04 goes through FormatChange and
  // prints as "+0.0%".
  const std::string cell = *figure.change == 0 ? "0%" : FormatChange(*figure.change);
  // Parentheses mark a change whose interval still holds zero. They need a confidence and a
  // statistic that has an interval; otherwise the cell stays bare.
  if (!options.confidence || !statistic.HasInterval() || figure.changeInterval.ExcludesZero()) return cell;
  return "(" + cell + ")";
}

std::string GroupName(const GroupFigures& group) {
  std::string name;
  if (group.messageType) name += "message type " + *group.messageType;
  if (group.route) name += (name.empty() ? "route " : ", route ") + *group.route;
  return name.empty() ? "all messages" : name;
}

std::string GroupTitle(const GroupFigures& group) {
  return GroupName(group) + ": " + CountOf(group.messages, "message");
}

std::string StatisticCell(const Statistic& statistic, const std::optional<int64_t>& value,
                          const ReportOptions& options) {
  return value ? FormatStatistic(statistic, *value, options.unit) : "-";
}

std::string ClockSentence(const ClockFigures& clock) {
  if (!clock.minGap) return "no message has timestamps from both nodes";
  const std::string over = " (over " + CountOf(clock.messages, "message") + " with timestamps from both nodes)";
  // No message arrives before it is sent, so a least gap of -2 ms proves B's clock at least 2 ms
  // behind. A gap of zero or more mixes travel time and offset, so it only limits how far B can be
  // ahead.
  if (*clock.minGap < 0) {
    const std::string behind = FormatDuration(-*clock.minGap);
    const bool one = clock.negativeGaps == 1;
    return "B's clock is at least " + behind + " behind A's: " + CountOf(clock.negativeGaps, "message") +
           (one ? " arrives at B before it leaves A" : " arrive at B before they leave A") +
           ", so transport + B queue and end to end are understated by at least " + behind + over;
  }
  return "B's clock is at most " + FormatDuration(*clock.minGap) + " ahead of A's" + over;
}

std::string SignedDuration(int64_t ns) { return (ns >= 0 ? "+" : "") + FormatDuration(ns); }

std::string SegmentClause(const ClockSegment& segment, int64_t width) {
  std::string clause;
  if (segment.pathChanged) {
    clause = "the gaps' floor moves faster than a clock drifts: the path between the nodes changed";
  } else if (segment.driftPpb) {
    const int64_t ppb = *segment.driftPpb;
    TextBuffer ppm;
    // The magnitude alone is printed, as the verb carries the sign: -20,012 ppb reads "loses 20.0
    // ppm".
    AppendFixed(ppm, static_cast<double>(ppb < 0 ? -ppb : ppb) / 1000, 1);
    clause = "B's clock " + std::string(ppb < 0 ? "loses " : "gains ") + std::string(ppm.view()) + " ppm on A's";
  } else {
    clause = "B's drift not known from gaps at one moment";
  }
  clause += " (B minus A at most " + FormatDuration(segment.offsetBoundStart) + " at " +
            FormatLocalTime(segment.from, width, false);
  // A segment that starts and ends at one moment has a single bound to show.
  if (segment.to != segment.from) {
    clause += ", " + FormatDuration(segment.offsetBoundEnd) + " at " + FormatLocalTime(segment.to, width, false);
  }
  return clause + ")";
}

std::string StepLine(const ClockStep& step, int64_t width) {
  return "clock step of " + SignedDuration(step.size) + " at " + FormatLocalTime(step.at, width, false);
}

}  // namespace latencylog
