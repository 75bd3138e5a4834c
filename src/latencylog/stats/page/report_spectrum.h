#pragma once

#include <string>

#include "latencylog/stats/figures/figures.h"
#include "latencylog/stats/texts/report_texts.h"
#include "latencylog/text/text_buffer.h"

namespace latencylog {

// The run report's card "Distribution per stage": each stage's percentile
// spectrum (latency on a log axis against the percentile, spaced so that 90,
// 99, 99.9 and 99.99 lie equally far apart), the report's percentiles marked
// and labelled where no label covers another, the baseline's spectrum in grey.
void AppendDistributions(TextBuffer& out, const RunFigures& run, const GroupFigures& group,
                         const ReportOptions& options);

}  // namespace latencylog
