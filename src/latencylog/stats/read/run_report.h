#pragma once

// What a history keeps of one run: the figures latency-stats -json wrote for
// it, read back from the report, each stage's few figures per group.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/summary/summary.h"

namespace latencylog {

// The figures a history follows, as the JSON names them; "incomplete" is the
// share of the group's messages without the stage.
inline constexpr std::array<std::string_view, 6> kHistoryFigures = {"p50", "p90", "p99", "p99.9", "mean", "incomplete"};
inline constexpr std::size_t kIncompleteFigure = 5;

// "incomplete" of a group's stage: its messages without the stage, as a share of them; none of no messages.
inline std::optional<double> IncompleteShare(double missing, double messages) {
  return messages > 0 ? std::optional<double>(missing / messages) : std::nullopt;
}

// One figure of one run: none where the report has no value; with its
// interval where the report gives one, an end none where it is unbounded.
struct FigurePoint {
  std::optional<double> value;
  bool hasInterval = false;
  std::optional<double> lower, upper;
  bool operator==(const FigurePoint&) const = default;
};

struct GroupPoints {
  std::optional<std::string> messageType, route;  // as the report's group gives them
  std::array<std::array<FigurePoint, kHistoryFigures.size()>, kStageLatencies.size()> stages;
  bool operator==(const GroupPoints&) const = default;
};

// What a run says of itself (-label commit=3f2a1c9): which build it was.
struct RunLabel {
  std::string key, value;
  bool operator==(const RunLabel&) const = default;
};
using RunLabels = std::vector<RunLabel>;  // in the order given

struct RunPoints {
  std::optional<std::string> file;  // none for the run the summary files give
  std::optional<int64_t> start;     // the time of its first message
  std::vector<GroupPoints> groups;  // in the report's order: all messages first
  RunLabels labels;
};

// A history follows at most this many groups of a report, and refuses one with more.
inline constexpr std::size_t kMaxReportGroups = 100000;

// Reads one report; refuses, in one line naming it, a file that is not a
// report in the shape latency-stats -json writes from this release on.
Error ReadRunReport(const std::string& path, std::string_view name, RunPoints& run);

// The same of a report's text, the fault unplaced.
Error ParseRunReport(std::string_view text, RunPoints& run);

// Whether a history reads a file of this name in its folder as a report: it ends in ".json" and is not hidden.
bool IsReportName(std::string_view name);

// Every report in `dir` (its files ending in ".json" but for hidden ones, and
// but for the file open on standard output, which is this run's report being
// written), ordered by start, ties by name; a report without a start first.
Error ReadRunReports(const std::string& dir, std::vector<RunPoints>& runs);

}  // namespace latencylog
