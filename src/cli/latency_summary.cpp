// latency-summary: reads raw latency logs of a two-node messaging system and
// writes one summary per message, as JSON Lines, and an HTML chart beside it.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ending_signals.h"
#include "cli/error_line.h"
#include "cli/option_parser.h"
#include "cli/progress_terminal.h"
#include "latencylog/chart/chart_page.h"
#include "latencylog/io/file_path.h"
#include "latencylog/io/progress.h"
#include "latencylog/summary/fold.h"
#include "latencylog/summary/summary_writer.h"
#include "latencylog/text/number_format.h"

namespace {

constexpr int kExitFailure = 1;

// The command's progress line, once its inputs are known: every line it logs erases it first.
std::optional<latencylog::Progress> gProgress;

// One line on standard error, after the local date and time.
void Log(std::string_view message) {
  if (gProgress) gProgress->Erase();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  const std::size_t stampLength = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  cli::PrintErrorLine(std::string(stamp, stampLength).append(message));
}

[[noreturn]] void Fatal(std::string_view message) {
  Log(message);
  std::exit(kExitFailure);
}

// Loads, summarises and writes both outputs; every failure ends the process.
void Run(const std::vector<std::string>& inputPaths, const std::string& outputPath) {
  const std::string chartPath = latencylog::replaceFileExt(outputPath, ".html");
  // The chart would replace the summary just written, and both would be reported as written.
  if (chartPath == outputPath) {
    Fatal("chart path " + chartPath + " would overwrite the summary file " + outputPath +
          "; choose an -output that does not end in \".html\"");
  }
  // Truncating an output that is also an input would destroy the raw log it summarises.
  if (latencylog::IsSameFileAsAny(outputPath, inputPaths)) {
    Fatal("summary file " + outputPath + " is also an input; choose another -output");
  }
  if (latencylog::IsSameFileAsAny(chartPath, inputPaths)) {
    Fatal("chart file " + chartPath + " is also an input; choose another -output");
  }

  latencylog::FoldedMessages summaries;
  gProgress.emplace(inputPaths, cli::StandardErrorTerminal());
  const latencylog::Process process{&*gProgress, &cli::CatchEndingSignals()};
  if (latencylog::Error error = latencylog::SummarizeEvents(inputPaths, process.progress, &summaries)) {
    Fatal("load raw latency logs: " + error.message());
  }
  if (latencylog::Error error = latencylog::WriteSummariesJSONL(outputPath, summaries, process)) {
    Fatal("write latency summary: " + error.message());
  }
  if (latencylog::Error error = latencylog::WriteSummariesHTMLChart(chartPath, summaries, process)) {
    Fatal("write latency chart: " + error.message());
  }
  Log("wrote " + latencylog::DecimalText(summaries.size()) + " summarized message records to " + outputPath);
  Log("wrote simple latency chart to " + chartPath);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputPaths;
  std::string outputPath = "latency-summary.jsonl";
  cli::OptionSet options;
  options.AddStringList("input", &inputPaths, "raw latency JSONL file path; can be provided multiple times");
  options.AddString("output", &outputPath, "output JSONL file for summarized latency metrics");

  std::vector<std::string_view> leftover;
  if (const std::optional<int> status = options.ParseCommandLine(argc, argv, &leftover)) return *status;
  // A shell glob after one -input expands to several paths; reading only the
  // first would pass a partial summary off as the whole.
  if (!leftover.empty()) {
    return options.Refuse("unexpected argument " + std::string(leftover.front()) +
                          ": give every raw log with its own -input");
  }
  if (inputPaths.empty()) Fatal("at least one -input raw latency log file is required");
  try {
    Run(inputPaths, outputPath);
  } catch (const std::bad_alloc&) {
    // More messages than memory: say so, rather than abort without a word.
    Fatal("out of memory");
  }
  return EXIT_SUCCESS;
}
