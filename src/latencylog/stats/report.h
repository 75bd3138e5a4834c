#pragma once

#include <optional>
#include <string>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/stats/duration_text.h"
#include "latencylog/stats/run_stats.h"
#include "latencylog/stats/statistic.h"

namespace latencylog {

struct ReportOptions {
  std::vector<Percentile> percentiles;
  std::optional<DurationUnit> unit;  // none: each duration in the unit that fits it
};

// The report for a person at a terminal: a header line, then per group its
// stage table (with the baseline and the change beside each stage when one is
// given), message types, missing timestamps, the slowest messages and the clocks.
std::string FormatReportTable(const RunStats& run, const RunStats* baseline, const ReportOptions& options);

// The report as one JSON document, durations in integer ns; `failed` lists the
// -fail expressions crossed.
std::string FormatReportJSON(const RunStats& run, const RunStats* baseline, const ReportOptions& options,
                             const std::vector<std::string>& failed);

// The report as one self-contained page (inline CSS and SVG, no script): per
// group where the time goes, each stage's cumulative curve on a log axis, the
// figures, the missing timestamps and the slowest messages. Its size does not
// grow with the number of messages; the groups need their complete messages kept.
std::string FormatReportHTML(const RunStats& run, const RunStats* baseline, const ReportOptions& options);

// Writes that page to `path`, creating its directory.
Error WriteReportHTML(std::string_view path, const RunStats& run, const RunStats* baseline,
                      const ReportOptions& options);

// The baseline's group with the same message type and route, if it has one.
const GroupStats* MatchingGroup(const RunStats* baseline, const GroupStats& group);

// A cell of the figures: the statistic's value in the report's unit, "-" where it has none.
std::string StatisticCell(const Statistic& statistic, const std::optional<int64_t>& value,
                          const ReportOptions& options);

// "all messages: 6 messages", "message type chat, route a -> b: 2 messages".
std::string GroupTitle(const GroupStats& group);

// The sentence on the two nodes' clocks.
std::string ClockSentence(const ClockStats& clock);

}  // namespace latencylog
