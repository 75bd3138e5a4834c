/*
 * Checks the wording of the report's sentences and cells, from figures built by hand. Group
 * titles, clock sentences, segment clauses, step lines and table cells are compared as finished
 * strings, paired with the text expected. Times of day print in the local zone, so the clock model
 * test sets the zone before it formats anything.
 */
#include "latencylog/stats/report/report_texts.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

namespace latencylog {
namespace {

// An absent type and route stand for all messages; a type, alone or with a route, narrows the
// title.
GroupFigures Group(std::optional<std::string> type, std::optional<std::string> route, int64_t messages) {
  GroupFigures group;
  group.messageType = std::move(type);
  group.route = std::move(route);
  group.messages = messages;
  return group;
}

TEST(ReportTexts, NameGroupsAndClocks) {
  const GroupFigures all = Group({}, {}, 1), chat = Group("chat", {}, 2000), route = Group("chat", "a -> b", 0);
  // The sign of the smallest gap picks the sentence. A gap is B's time minus A's and includes the
  // transport, which can't take less than 0, so it bounds B's lead from above: -50 means at least
  // 50 ns behind, 1200 at most 1.200 µs ahead. Without messages there is no bound to give.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {GroupTitle(all), "all messages: 1 message"},
      {GroupTitle(chat), "message type chat: 2,000 messages"},
      {GroupName(route), "message type chat, route a -> b"},
      {ClockSentence({2, -50, 1, {}, {}}),
       "B's clock is at least 50 ns behind A's: 1 message arrives at B before it leaves A, so transport + B queue "
       "and end to end are understated by at least 50 ns (over 2 messages with timestamps from both nodes)"},
      {ClockSentence({3, -50, 2, {}, {}}),
       "B's clock is at least 50 ns behind A's: 2 messages arrive at B before they leave A, so transport + B queue "
       "and end to end are understated by at least 50 ns (over 3 messages with timestamps from both nodes)"},
      {ClockSentence({1, 1200, 0, {}, {}}),
       "B's clock is at most 1.200 µs ahead of A's (over 1 message with timestamps from both nodes)"},
      {ClockSentence({}), "no message has timestamps from both nodes"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

TEST(ReportTexts, WordTheClockModelInLocalTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Nine hours after the epoch, in nanoseconds, prints as 09:00:00 in UTC.
  const int64_t nine = 9 * 3600 * int64_t{1'000'000'000};
  const ClockSegment gaining{nine, nine + 5'000'000'000, 10, 20000, 75200, 175400, false};
  // The rate comes from the drift field, -1500 ppb as 1.5 ppm, not from the bounds: 1000 to 990 ns
  // over 5 s would be a mere 0.002 ppm.
  const ClockSegment losing{nine, nine + 5'000'000'000, 10, -1500, 1000, 990, false};
  const ClockSegment moment{nine, nine, 1, std::nullopt, 300, 300, false};
  // The flag at the end outranks the drift: 900000 does not appear in the text.
  const ClockSegment moved{nine, nine + 5'000'000'000, 10, 900000, 0, 4'500'000, true};
  // The second argument sets the precision of the times: 1'000'000 and 100'000'000 ns print
  // milliseconds, a full second prints whole seconds.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {SegmentClause(gaining, 1'000'000),
       "B's clock gains 20.0 ppm on A's (B minus A at most 75.20 µs at 09:00:00.000, 175.4 µs at 09:00:05.000)"},
      {SegmentClause(losing, 1'000'000'000),
       "B's clock loses 1.5 ppm on A's (B minus A at most 1.000 µs at 09:00:00, 990 ns at 09:00:05)"},
      {SegmentClause(moment, 1'000'000'000),
       "B's drift not known from gaps at one moment (B minus A at most 300 ns at 09:00:00)"},
      {SegmentClause(moved, 1'000'000'000),
       "the gaps' floor moves faster than a clock drifts: the path between the nodes changed (B minus A at most 0 ns "
       "at 09:00:00, 4.500 ms at 09:00:05)"},
      {StepLine({nine + 2'500'000'000, 200000}, 100'000'000), "clock step of +200.0 µs at 09:00:02.500"},
      {StepLine({nine, -3'000'000}, 1'000'000'000), "clock step of -3.000 ms at 09:00:00"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

TEST(ReportTexts, CellsOfValuesAndChanges) {
  const Statistic p99 = *ParseStatistic("p99"), count = *ParseStatistic("count"), max = *ParseStatistic("max");
  const ReportOptions confident{{}, std::nullopt, ParseConfidence("95"), false};
  ReportOptions points = confident, inSeconds = confident;
  points.confidence.reset();
  inSeconds.unit = DurationUnit::kSeconds;
  StatisticFigure noise, shift, none;
  // This interval spans 0, which puts the p99 change in parentheses when the options have a
  // confidence; the one for shift ends at -0.01, below 0, and prints bare.
  noise.change = 12.34;
  noise.changeInterval = {-2.0, 30.0};
  shift.change = -0.04;
  shift.changeInterval = {std::nullopt, -0.01};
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
