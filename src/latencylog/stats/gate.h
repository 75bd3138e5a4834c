#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "latencylog/error.h"
#include "latencylog/stats/run_stats.h"
#include "latencylog/stats/statistic.h"

namespace latencylog {

// A CI threshold on one statistic of all messages, such as "end_to_end.p99>5ms",
// against the baseline, "a_queue.p50>+10%", or on its worst window of a width,
// "end_to_end.p99/1s>5ms".
struct Gate {
  enum class Comparison { kGreater, kGreaterOrEqual, kLess, kLessOrEqual };
  std::string text;  // as given
  std::size_t stage = 0;
  Statistic statistic;
  Comparison comparison = Comparison::kGreater;
  std::optional<int64_t> window;  // the width of the windows judged, when the gate is on windows
  std::string windowText;         // as given
  std::string thresholdText;    // as given, after the comparison
  bool relative = false;        // a change in percent against the baseline
  int64_t threshold = 0;        // ns for durations, else a count
  double thresholdPercent = 0;  // when relative
};

// The gate `text` describes, or what is wrong with it.
Error ParseGate(std::string_view text, Gate* gate);

// Whether the run's group of all messages crosses the gate, with the line that
// says so; a statistic that has no value cannot pass a gate and crosses it.
// `baseline` is required for a relative gate.
struct GateResult {
  bool crossed = false;
  std::string line;
};
// A window gate judges the run's WindowedStage of its width and stage, which must be there.
GateResult EvaluateGate(const Gate& gate, const RunStats& run, const RunStats* baseline);

}  // namespace latencylog
