#pragma once

#include <cstddef>

#include "latencylog/stats/figures/history.h"
#include "latencylog/stats/texts/report_texts.h"
#include "latencylog/text/text_buffer.h"

namespace latencylog {

// The card "History": a chart for each series with a change, and always for
// end to end's p50 and p99 of all messages, at most kHistoryCharts of them,
// the rest's changes listed, at most kListedHistoryChanges; each run a point with its interval as a bar, each
// segment's level a line, each change marked. At most the newest
// kDrawnHistoryRuns runs are drawn.
inline constexpr std::size_t kHistoryCharts = 12;
inline constexpr std::size_t kDrawnHistoryRuns = 1000;
inline constexpr std::size_t kListedHistoryChanges = 1000;
void AppendHistoryCard(TextBuffer& out, const HistoryFigures& history, const ReportOptions& options);

}  // namespace latencylog
