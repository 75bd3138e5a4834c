// Earlier runs' reports from arbitrary bytes, up to twelve separated by NUL
// bytes: the reader must never crash, and whatever it accepts, however wild
// its numbers, must go through the history and all three writers.

#include <cstdint>
#include <string_view>
#include <vector>

#include "latencylog/stats/figures/history.h"
#include "latencylog/stats/page/report_page.h"
#include "latencylog/stats/report/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<latencylog::RunPoints> runs;
  for (int document = 0; document < 12 && !rest.empty(); ++document) {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    latencylog::RunPoints run;
    if (!latencylog::ParseRunReport(rest.substr(0, end), run)) runs.push_back(std::move(run));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  if (runs.empty()) return 0;
  const latencylog::HistoryFigures history =
      latencylog::FigureHistory(std::move(runs), *latencylog::ParseConfidence("95"));
  latencylog::ReportOptions options;
  options.confidence = history.confidence;
  latencylog::TextBuffer table, json, page;
  latencylog::WriteHistoryTable(history, options, table);
  latencylog::WriteReportJSON(nullptr, nullptr, &history, options, {}, json);
  latencylog::AppendReportHTML(page, nullptr, &history, options);
  return 0;
}
