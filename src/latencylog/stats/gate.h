#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "latencylog/error.h"
#include "latencylog/stats/run_stats.h"
#include "latencylog/stats/statistic.h"

namespace latencylog {

// A CI threshold on one statistic of all messages, such as "end_to_end.p99>5ms"
// or, against the baseline, "a_queue.p50>+10%".
struct Gate {
  enum class Comparison { kGreater, kGreaterOrEqual, kLess, kLessOrEqual };
  std::string text;  // as given
  std::size_t stage = 0;
  Statistic statistic;
  Comparison comparison = Comparison::kGreater;
  std::string thresholdText;    // as given, after the comparison
  bool relative = false;        // a change in percent against the baseline
  int64_t threshold = 0;        // ns for durations, else a count
  double thresholdPercent = 0;  // when relative
};

// The gate `text` describes, or what is wrong with it.
Error ParseGate(std::string_view text, Gate* gate);

// Whether the run crosses the gate, with the line that says so; a statistic
// that has no value cannot pass a gate and crosses it. `baseline` is required
// for a relative gate.
struct GateResult {
  bool crossed = false;
  std::string line;
};
GateResult EvaluateGate(const Gate& gate, const GroupStats& run, const GroupStats* baseline);

}  // namespace latencylog
