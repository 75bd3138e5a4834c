#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/stats/figures/figures.h"
#include "latencylog/stats/figures/history.h"
#include "latencylog/stats/figures/statistic.h"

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
  std::string thresholdText;      // as given, after the comparison
  bool relative = false;          // a change in percent against the baseline
  int64_t threshold = 0;          // ns for durations, else a count
  double thresholdPercent = 0;    // when relative
};

// The gate `text` describes, or what is wrong with it.
Error ParseGate(std::string_view text, Gate* gate);

// Asks for what the gate judges: its statistic of all messages, or its
// statistic's extreme window of its width.
void AskFor(const Gate& gate, FigureRequest& request);

// Whether the run's group of all messages crosses the gate, with the line that
// says so; a statistic that has no value cannot pass a gate and crosses it.
// A relative gate needs the run figured against a baseline. With a confidence,
// a gate on a percentile below 100 judges the percentile's interval: crossed
// when all of it lies beyond the threshold, held when all of it lies on the
// safe side, undecided otherwise (a relative one: the interval of the change,
// from the run's and the baseline's intervals each at half of alpha). A
// window gate on such a percentile judges every window's interval, each at
// alpha over the windows judged: crossed when one lies wholly beyond, held
// when all lie on the safe side. Other statistics are facts of the run,
// judged as points.
struct GateResult {
  enum class Verdict { kHeld, kCrossed, kUndecided };
  Verdict verdict = Verdict::kHeld;
  std::string line;
};
// The run's figures were asked for what the gate judges.
GateResult EvaluateGate(const Gate& gate, const RunFigures& run);

// A relative gate judged in a history: the newest run's change against the
// level it is judged by (NewestFigure), crossed, held or undecided by that
// change's interval as above. The gate's statistic is one the history
// follows (HistoryFigureOf).
GateResult EvaluateHistoryGate(const Gate& gate, const HistoryFigures& history);

// The -fail expressions crossed, and those the data cannot decide.
struct GateOutcomes {
  std::vector<std::string> failed;
  std::vector<std::string> undecided;
};

}  // namespace latencylog
