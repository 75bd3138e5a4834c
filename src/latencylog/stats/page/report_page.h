#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "latencylog/error.h"
#include "latencylog/io/process.h"
#include "latencylog/stats/figures/figures.h"
#include "latencylog/stats/figures/history.h"
#include "latencylog/stats/texts/report_texts.h"
#include "latencylog/text/text_buffer.h"

namespace latencylog {

// The report as one self-contained page (inline CSS and SVG, no script): per
// drawn group where the time goes, its series over time and clocks, each
// stage's percentile spectrum, the figures, the missing timestamps and the slowest messages. Its size
// grows neither with the number of messages nor with the number of groups;
// the run needs figuring for the page (FigureRequest::page). With a history,
// its card follows; a history without a run of summary files is all the page shows.
void AppendReportHTML(TextBuffer& out, const RunFigures* run, const HistoryFigures* history,
                      const ReportOptions& options);

// Writes that page to `path`, creating its directory.
Error WriteReportHTML(std::string_view path, const RunFigures* run, const HistoryFigures* history,
                      const ReportOptions& options, const Process& process);

}  // namespace latencylog
