#pragma once

#include <optional>
#include <string>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/stats/report_texts.h"
#include "latencylog/stats/run_stats.h"

namespace latencylog {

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

}  // namespace latencylog
