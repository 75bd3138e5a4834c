/*
 * Renders figures as a text table and checks whole lines of it, spaces included. TableLines splits
 * the output at newlines, and the test looks for the expected lines among them without regard to
 * order. A change to column widths, rounding or wording therefore shows up as a missing line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "figures_fixture.h"
#include "latencylog/stats/report/report.h"

namespace latencylog {
namespace {

std::vector<std::string> TableLines(const RunFigures& run, const RunFigures* baseline, const ReportOptions& options) {
  TextBuffer out;
  WriteReportTable(run, baseline, options, out);
  std::vector<std::string> lines;
  std::istringstream text{std::string(out.view())};
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

TEST(ReportTable, FormatsEachFigureOfTheRecord) {
  const RunFigures run = SmallRunFigures(), judged = SmallRunFigures(true);
  // No unit is set, so a duration picks its own: 500 ns but 1.000 µs. The two copies below differ
  // from this one in a single option.
  const ReportOptions plain{
      {*ParsePercentile("50"), *ParsePercentile("99")}, std::nullopt, run.confidence, false, std::nullopt};
  ReportOptions intervals = plain, inMilliseconds = plain;
  intervals.intervals = true;
  inMilliseconds.unit = DurationUnit::kMilliseconds;
  // The references point at the locals above, which must outlive the cases.
  struct Case {
    const char* name;
    const RunFigures& run;
    const RunFigures* baseline;
    const ReportOptions& options;
    std::vector<std::string> lines;  // each somewhere in the table, whole
  };
  // Padding counts characters, not bytes, as µ takes two bytes in UTF-8. Columns widen to fit
  // their cells, so the interval and millisecond rows are spaced differently. In the last case the
  // baseline row shows a minimum of 500 ns although run itself has 1.000 µs, so that row comes
  // from figures that judged carries; 500 ns to 1.000 µs is +100.0%.
  const Case cases[] = {
      {"plain",
       run,
       nullptr,
       plain,
       {"latency-stats: 3 messages from run.jsonl", "", "all messages: 3 messages",
        "stage                  count missing negative      min     mean      p50      p99      max",
        "a_processing               0       3        0        -        -        -        -        -",
        "end_to_end                 3       0        0 1.000 µs 2.000 µs 2.000 µs 3.000 µs 3.000 µs",
        "message types: chat 3", "  A_APP_PREP_BEGIN  1", "  chat #7 a -> b  3.000 µs largest: a_processing 33.3%",
        "clocks: B's clock is at least 250 ns behind A's: 1 message arrives at B before it leaves A, so transport + "
        "B queue and end to end are understated by at least 250 ns (over 3 messages with timestamps from both "
        "nodes)"}},
      {"intervals",
       run,
       nullptr,
       intervals,
       {"end_to_end                 3       0        0 1.000 µs 2.000 µs             2.000 µs      3.000 µs 3.000 µs",
        "  interval                                                      [1.000 µs, 3.000 µs] [3.000 µs, -]"}},
      {"one unit",
       run,
       nullptr,
       inMilliseconds,
       {"end_to_end                 3       0        0 0.001000 ms 0.002000 ms 0.002000 ms 0.003000 ms 0.003000 ms",
        "  chat #7 a -> b  0.003000 ms largest: a_processing 33.3%"}},
      {"baseline",
       judged,
       &run,
       plain,
       {"baseline: 3 messages from run.jsonl", "changes in parentheses are within the 95% confidence of both runs",
        "end_to_end                 3       0        0 1.000 µs 2.000 µs  2.000 µs 3.000 µs 3.000 µs",
        "  baseline                 3       0        0   500 ns 1.000 µs  1.000 µs 1.500 µs 1.500 µs",
        "  change                  0%      0%       0%  +100.0%  +100.0% (+100.0%)  +100.0%  +100.0%"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = TableLines(c.run, c.baseline, c.options);
    for (const std::string& line : c.lines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << c.name << ": " << line;
    }
  }
}

}  // namespace
}  // namespace latencylog
