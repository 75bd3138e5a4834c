#pragma once

#include <string_view>

#include "latencylog/chart/chart_model.h"
#include "latencylog/error.h"
#include "latencylog/io/process.h"
#include "latencylog/summary/fold.h"
#include "latencylog/text/text_buffer.h"

namespace latencylog {

// The chart page is written in three pieces so that rows stream to the file
// one at a time: the head (document start, statistics, legend), each row's
// card, and the tail. A page with no messages shows the empty state instead of rows.
void AppendChartPageHead(TextBuffer& out, const summaryChartPage& page);
void AppendChartRow(TextBuffer& out, const summaryChartRow& row);
void AppendChartPageTail(TextBuffer& out, const summaryChartPage& page);

// Writes the self-contained HTML chart of the messages to `path`, creating its directory.
Error WriteSummariesHTMLChart(std::string_view path, const FoldedMessages& messages, const Process& process);

}  // namespace latencylog
