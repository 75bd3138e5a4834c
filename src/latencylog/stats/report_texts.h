#pragma once

// The texts that the table and the run report both show, made one way.

#include <optional>
#include <string>
#include <vector>

#include "latencylog/stats/duration_text.h"
#include "latencylog/stats/run_stats.h"
#include "latencylog/stats/statistic.h"

namespace latencylog {

struct ReportOptions {
  std::vector<Percentile> percentiles;
  std::optional<DurationUnit> unit;  // none: each duration in the unit that fits it
};

// The baseline's group with the same message type and route, if it has one.
const GroupStats* MatchingGroup(const RunStats* baseline, const GroupStats& group);

// A cell of the figures: the statistic's value in the report's unit, "-" where it has none.
std::string StatisticCell(const Statistic& statistic, const std::optional<int64_t>& value,
                          const ReportOptions& options);

// "all messages", "message type chat, route a -> b".
std::string GroupName(const GroupStats& group);

// The name and the count: "all messages: 6 messages".
std::string GroupTitle(const GroupStats& group);

// The sentence on the two nodes' clocks.
std::string ClockSentence(const ClockStats& clock);

}  // namespace latencylog
