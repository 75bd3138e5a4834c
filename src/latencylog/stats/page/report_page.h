#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "latencylog/error.h"
#include "latencylog/stats/figures/run_stats.h"
#include "latencylog/stats/report/report_texts.h"

namespace latencylog {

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
