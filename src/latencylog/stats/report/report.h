#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/io/process.h"
#include "latencylog/stats/figures/figures.h"
#include "latencylog/stats/judge/gate.h"
#include "latencylog/stats/texts/report_texts.h"
#include "latencylog/text/text_buffer.h"

namespace latencylog {

// The report for a person at a terminal: a header line, then per group its
// stage table (with the baseline and the change beside each stage when the run
// was figured against one, whose header `baseline` gives), message types, missing timestamps, the slowest messages and
// the clocks.
void WriteReportTable(const RunFigures& run, const RunFigures* baseline, const ReportOptions& options, TextBuffer& out);

// The history's section of the table: its runs, each change in one line (at
// most kTableChanges; the JSON has them all) and the newest run against its
// level, figure by figure, for all messages.
inline constexpr std::size_t kTableChanges = 50;
void WriteHistoryTable(const HistoryFigures& history, const ReportOptions& options, TextBuffer& out);

// The run's figures in the OpenMetrics text format, for all messages and the
// groups the page draws: each stage's percentiles as a summary in seconds
// (with its count and sum, which need FigureRequest::sums), min, max, mean,
// missing and negative as gauges, the clocks' bound, drift and steps; labels
// message_type, route and stage; "# EOF" last.
void AppendReportOpenMetrics(TextBuffer& out, const RunFigures& run);
Error WriteReportOpenMetrics(std::string_view path, const RunFigures& run, const Process& process);

// The series' windows as an HdrHistogram interval log (version 1.3): a line
// per window and stage of all messages and of the groups the page draws,
// tagged by the group's keys and the stage, each its window's histogram
// (Series::histograms, which WindowPlan::histogramDigits asks for) in base64.
void AppendReportHdrLog(TextBuffer& out, const RunFigures& run);
Error WriteReportHdrLog(std::string_view path, const RunFigures& run, const Process& process);

// The report as one JSON document, durations in integer ns, with the gates'
// outcomes: of the run, with the baseline's and the history's where given; a
// history without a run of summary files has no run's members.
void WriteReportJSON(const RunFigures* run, const RunFigures* baseline, const HistoryFigures* history,
                     const ReportOptions& options, const GateOutcomes& gates, TextBuffer& out);

}  // namespace latencylog
