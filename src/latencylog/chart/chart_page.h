#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "latencylog/chart/chart_model.h"
#include "latencylog/error.h"
#include "latencylog/summary/fold.h"
#include "latencylog/summary/summary.h"
#include "latencylog/text/text_buffer.h"

namespace latencylog {

// The chart page is written in three pieces so that rows can stream to a file
// one at a time: the head (document start, statistics, legend), each row's card,
// and the tail. A page with no messages shows the empty state instead of rows.
void AppendChartPageHead(TextBuffer& out, const summaryChartPage& page);
void AppendChartRow(TextBuffer& out, const summaryChartRow& row);

// The same bytes as AppendChartRow of fillSummaryChartRow's row, without
// making the segments' texts: `texts` holds the row's texts, its memory reused
// from one row to the next. What the page writer writes each row with.
void AppendSummaryChartRow(TextBuffer& out, const Summary& summary, summaryChartRow& texts);
void AppendChartPageTail(TextBuffer& out, const summaryChartPage& page);

// The whole page of a model, as one string.
std::string RenderSummaryChartPage(const summaryChartPage& page);

// Writes the self-contained HTML chart of the summaries to `path`, creating its
// directory; the same bytes as rendering buildSummaryChartPage, built a row at a time.
Error WriteSummariesHTMLChart(std::string_view path, const std::vector<Summary>& summaries);
Error WriteSummariesHTMLChart(std::string_view path, const SortedSummaries& summaries);

}  // namespace latencylog
