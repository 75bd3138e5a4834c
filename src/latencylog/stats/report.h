#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/stats/report_texts.h"
#include "latencylog/stats/run_stats.h"

namespace latencylog {

// Where a report goes, a piece at a time: a report of many groups is handed
// over group by group, never held whole.
using ReportSink = std::function<void(std::string_view)>;

// The report for a person at a terminal: a header line, then per group its
// stage table (with the baseline and the change beside each stage when one is
// given), message types, missing timestamps, the slowest messages and the clocks.
void WriteReportTable(const RunStats& run, const RunStats* baseline, const ReportOptions& options,
                      const ReportSink& out);

// The -fail expressions crossed, and those the data cannot decide.
struct GateOutcomes {
  std::vector<std::string> failed;
  std::vector<std::string> undecided;
};

// The report as one JSON document, durations in integer ns, with the gates' outcomes.
void WriteReportJSON(const RunStats& run, const RunStats* baseline, const ReportOptions& options,
                     const GateOutcomes& gates, const ReportSink& out);

// The groups the page draws a section for: all messages, then at most this
// many others, the largest by messages (ties in byte order), in byte order.
// The page lists the rest in one table of at most kReportListedGroups rows.
inline constexpr std::size_t kReportDrawnGroups = 24;
inline constexpr std::size_t kReportListedGroups = 1000;

// The report as one self-contained page (inline CSS and SVG, no script): per
// drawn group where the time goes, its series over time and clocks, each
// stage's percentile spectrum, the figures, the missing timestamps and the slowest messages. Its size
// grows neither with the number of messages nor with the number of groups;
// the groups need their complete messages kept.
std::string FormatReportHTML(const RunStats& run, const RunStats* baseline, const ReportOptions& options);

// Writes that page to `path`, creating its directory.
Error WriteReportHTML(std::string_view path, const RunStats& run, const RunStats* baseline,
                      const ReportOptions& options);

}  // namespace latencylog
