#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/stats/figures/run_stats.h"
#include "latencylog/stats/model/confidence.h"
#include "latencylog/stats/model/percentile.h"
#include "latencylog/stats/threads/workers.h"
#include "latencylog/summary/summary.h"

namespace latencylog {

// What a run is gathered for: the run the gates, windows, tails and
// histograms judge, or a baseline that only its figures are compared with.
enum class RunRole { kJudged, kBaseline };

// What the command line asks of a run's gathering.
struct RunRequest {
  GroupBy by;
  std::size_t top = 10;
  std::vector<Percentile> percentiles;
  std::optional<Confidence> confidence;
  bool page = false;
  int histogramDigits = 0;                                 // of the HdrHistogram log; 0: none
  std::optional<Percentile> tail;                          // none: no tails
  std::optional<int64_t> window;                           // none: the default width
  std::string windowText;                                  // as given
  std::array<bool, kStageLatencies.size()> gatedStages{};  // those a window gate judges
};

// An empty builder that keeps what the run's role needs of each record.
RunStatsBuilder BuilderFor(const RunRequest& request, RunRole role);

// The run once every record is in `builder`; `which` names it in a fault of its windows ("this run").
Error FinishGathering(RunStatsBuilder&& builder, std::vector<std::string> names, const RunRequest& request,
                      RunRole role, std::string_view which, const Workers& workers, RunStats& run);

}  // namespace latencylog
