/*
 * Checks the report's texts against figures filled in by the helpers below. A ClockFigures carries
 * what the clock texts share: the width that sets how times print, the confidence and the moment
 * of the smallest gap. SegmentClause takes a segment together with it, so one segment can be
 * worded with and without confidence, while StepLine takes a bare width. Both clock tests set the
 * time zone first, since times print in local time.
 */
#include "latencylog/stats/texts/report_texts.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

namespace latencylog {
namespace {

GroupFigures Group(std::optional<std::string> type, std::optional<std::string> route, int64_t messages) {
  GroupFigures group;
  group.messageType = std::move(type);
  group.route = std::move(route);
  group.messages = messages;
  return group;
}

// The smallest gap is put at 09:00:00.125 UTC. The default width of 0 leaves that time out of the
// sentence, as the first clock case shows.
ClockFigures Clocks(int64_t messages, int64_t minGap, int64_t negative, int64_t width = 0) {
  ClockFigures clock;
  clock.messages = messages;
  clock.minGap = minGap;
  clock.minGapTime = 9 * 3600 * int64_t{1'000'000'000} + 125'000'000;
  clock.negativeGaps = negative;
  clock.width = width;
  clock.confidence = ParseConfidence("95");
  return clock;
}

TEST(ReportTexts, NameGroupsAndClocks) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const GroupFigures all = Group({}, {}, 1), chat = Group("chat", {}, 2000), route = Group("chat", "a -> b", 0);
  // The count of negative gaps decides between "arrives" and "arrive", not the total in
  // parentheses, which has its own plural: 1 message arrives, over 2 messages.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {GroupTitle(all), "all messages: 1 message"},
      {GroupTitle(chat), "message type chat: 2,000 messages"},
      {GroupName(route), "message type chat, route a -> b"},
      {ClockSentence(Clocks(2, -50, 1)),
       "B's clock is at least 50 ns behind A's: 1 message arrives at B before it leaves A, so transport + B queue "
       "and end to end are understated by at least 50 ns (over 2 messages with timestamps from both nodes)"},
      {ClockSentence(Clocks(3, -50, 2, 1'000'000)),
       "B's clock is at least 50 ns behind A's at 09:00:00.125: 2 messages arrive at B before they leave A, so "
       "transport + B queue and end to end are understated by at least 50 ns (over 3 messages with timestamps from "
       "both nodes)"},
      {ClockSentence(Clocks(1, 1200, 0, 1'000'000)),
       "B's clock is at most 1.200 µs ahead of A's at 09:00:00.125 (over 1 message with timestamps from both nodes)"},
      {ClockSentence({}), "no message has timestamps from both nodes"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

// Fields not set here, such as the drift interval and the flags, keep their defaults until a test
// changes them.
ClockSegment Segment(int64_t from, int64_t to, std::optional<int64_t> driftPpb, int64_t start, int64_t end) {
  ClockSegment segment;
  segment.from = from;
  segment.to = to;
  segment.messages = 10;
  segment.driftPpb = driftPpb;
  segment.offsetBoundStart = start;
  segment.offsetBoundEnd = end;
  return segment;
}

TEST(ReportTexts, WordTheClockModelInLocalTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const int64_t nine = 9 * 3600 * int64_t{1'000'000'000};
  // What matters to the clauses is the width: times print with milliseconds for 1'000'000 ns and
  // as whole seconds for 1'000'000'000.
  const ClockFigures milliseconds = Clocks(10, 75200, 0, 1'000'000), seconds = Clocks(10, 1000, 0, 1'000'000'000);
  // Without a confidence the clause drops the drift interval even though the segment has one.
  ClockFigures points = milliseconds;
  points.confidence.reset();
  ClockSegment gaining = Segment(nine, nine + 5'000'000'000, 20000, 75200, 175400);
  // Parts per billion, shown in ppm to one decimal: 19200 is +19.2 and 20960 rounds to +21.0.
  gaining.driftIntervalPpb = {19200, 20960};
  const ClockSegment losing = Segment(nine, nine + 5'000'000'000, -1500, 1000, 990);
  const ClockSegment moment = Segment(nine, nine, std::nullopt, 300, 300);
  // pathChanged picks the wording although no drift is given, and the interval is still printed.
  ClockSegment moved = Segment(nine, nine + 5'000'000'000, std::nullopt, 0, 4'500'000);
  moved.pathChanged = true;
  moved.driftIntervalPpb = {700000, 1100000};
  // With too few windows the drift of 900000 is left out, and so are the bounds at the two ends:
  // the clause gives one bound, the least gap of 732000 ns at its own time.
  ClockSegment few = Segment(nine, nine + 125'000'000, 900000, 888000, 693000);
  few.fewWindows = true;
  few.leastGap = 732000;
  few.leastGapTime = nine + 125'000'000;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {SegmentClause(gaining, milliseconds),
       "B's clock gains 20.0 ppm on A's, between +19.2 and +21.0 ppm at 95% confidence (B minus A at most 75.20 µs "
       "at 09:00:00.000, 175.4 µs at 09:00:05.000)"},
      {SegmentClause(gaining, points),
       "B's clock gains 20.0 ppm on A's (B minus A at most 75.20 µs at 09:00:00.000, 175.4 µs at 09:00:05.000)"},
      {SegmentClause(losing, seconds),
       "B's clock loses 1.5 ppm on A's (B minus A at most 1.000 µs at 09:00:00, 990 ns at 09:00:05)"},
      {SegmentClause(moment, seconds),
       "B's drift not known from gaps at one moment (B minus A at most 300 ns at 09:00:00)"},
      {SegmentClause(moved, seconds),
       "the gaps' floor moves faster than a clock drifts: the path between the nodes changed, between +700.0 and "
       "+1100.0 ppm at 95% confidence (B minus A at most 0 ns at 09:00:00, 4.500 ms at 09:00:05)"},
      {SegmentClause(few, milliseconds),
       "too few windows with gaps to estimate a drift (B minus A at most 732.0 µs at 09:00:00.125)"},
      {StepLine({nine + 2'500'000'000, 200000}, 100'000'000), "clock step of +200.0 µs at 09:00:02.500"},
      {StepLine({nine, -3'000'000}, 1'000'000'000), "clock step of -3.000 ms at 09:00:00"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

TEST(ReportTexts, CellsOfValuesAndChanges) {
  const Statistic p99 = *ParseStatistic("p99"), count = *ParseStatistic("count"), max = *ParseStatistic("max");
  const ReportOptions confident{{}, std::nullopt, ParseConfidence("95"), false, std::nullopt};
  ReportOptions points = confident, inSeconds = confident;
  points.confidence.reset();
  inSeconds.unit = DurationUnit::kSeconds;
  StatisticFigure noise, shift, none;
  // An interval from -2 to 30 holds 0, so the p99 cell goes in parentheses if the options carry a
  // confidence.
  noise.change = 12.34;
  noise.changeInterval = {-2.0, 30.0};
  // The interval is open below but ends short of 0, so there are no parentheses. Rounding -0.04 to
  // one decimal keeps the sign, as -0.0%.
  shift.change = -0.04;
  shift.changeInterval = {std::nullopt, -0.01};
  // A fixed unit applies to durations; the count of 1,234,567 ignores it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {StatisticCell(p99, 1'234'567, confident), "1.235 ms"},
      {StatisticCell(p99, 1'234'567, inSeconds), "0.001235 s"},
      {StatisticCell(count, 1'234'567, inSeconds), "1,234,567"},
      {StatisticCell(max, std::nullopt, confident), "-"},
      {ChangeCell(p99, noise, confident), "(+12.3%)"},
      {ChangeCell(p99, noise, points), "+12.3%"},
      {ChangeCell(max, noise, confident), "+12.3%"},  // the maximum is a fact: no noise to be within
      {ChangeCell(p99, shift, confident), "-0.0%"},
      {ChangeCell(p99, none, confident), "-"},
      {FormatChange(-std::numeric_limits<double>::infinity()), "-inf%"},
      {SignedDuration(100'000), "+100.0 µs"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace latencylog
