#pragma once

// Histories of runs for the tests: each run's messages drawn as the workload
// generator draws its default ones, every stage time of a run scaled by one
// factor drawn around 1, and steps of chosen size in chosen stages and
// percentiles from chosen runs on. Each run goes the whole way a user's does:
// gathered, figured, written as -json writes it, and read back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace latencylog {

// From run `from` (0-based) up to `to`, the stage's values at or above the
// run's own percentile `fromPercentile` take `factor` times longer, each of
// the stage's event gaps alike, and so does every stage spanning them.
struct HistoryStep {
  std::size_t stage = 0;
  double fromPercentile = 0;
  double factor = 1;
  std::size_t from = 0, to = SIZE_MAX;
};

struct HistoryPlan {
  std::size_t runs = 30, messages = 10000;
  double scatter = 0.03;  // each run's factor is exp(scatter × a standard normal draw)
  // Noise as real histories hold it, none by default: a slow drift (a factor
  // per run), every other run on a machine this much slower, and outliers
  // (this share of runs this much slower).
  double driftPerRun = 1, otherMachine = 1, outlierShare = 0, outlierFactor = 1;
  double persistence = 0;  // each run's draw this much the last's, its spread the same
  std::vector<HistoryStep> steps;
  bool byMessageType = false;  // three message types, each a group
};

// Writes the runs' reports into `dir` as run-00.json, run-01.json, ..., each
// run a day after the one before; the same plan and seed give the same bytes.
void WriteHistory(const HistoryPlan& plan, uint64_t seed, const std::string& dir);

}  // namespace latencylog
