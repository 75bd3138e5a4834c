#pragma once

// Where a sequence of runs changed level. Runs differ from each other by more
// than each run's own sampling noise, and by how much is not known, so a step
// is tested only by the order of the values (a rank test, whatever their
// distribution); it must also be wider than the runs' own intervals can tell
// apart, where they have them.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace latencylog {

// One run's value of a figure with, where its report gives one, its interval;
// an end that is none is unbounded.
struct RunValue {
  double value = 0;
  bool hasInterval = false;
  std::optional<double> lower, upper;
};

// P(U ≤ u), U the Mann-Whitney count of the pairs in which a value of the first
// n1 exceeds one of the other n2, all orders equally likely and no two values
// equal: exact up to kExactRuns values in all, beyond by the normal
// approximation with continuity correction, which there overstates the tail.
// Where `widening` is above 1 the runs persist (Persistence), and the normal
// approximation is taken with its spread that much wider.
inline constexpr std::size_t kExactRuns = 40;
double RankSumTail(std::size_t n1, std::size_t n2, double u, double widening = 1);

// How much of each run's departure from its level the next run keeps: the
// lag-1 autocorrelation of the runs' tamed values less the mean of their side
// of the likeliest step, a quarter of the runs on each side at least (a wander
// near either end is persistence, not a step), its small-sample bias,
// (1 + 3ρ) / n, put back. Runs of one machine that drifts and comes back
// persist; runs that are independent draws give about 0.
double Persistence(std::span<const RunValue> runs, std::size_t minimumRuns);

// Whether each run lies far from the runs around it: its value (their
// logarithms where all are above 0) less the median of the 2 kNeighbours + 1
// runs about it, itself among them, beyond kFarReach scaled median absolute
// deviations of those departures. A step moves no run from its neighbours'
// median; a run wilder than the rest does. None in fewer than 2 kNeighbours + 1 runs.
inline constexpr std::size_t kNeighbours = 2;
inline constexpr double kFarReach = 5;
std::vector<bool> FarFromNeighbours(std::span<const RunValue> runs);

// How much wider persistence makes the spread of a difference of two sides'
// means, √((1 + ρ) / (1 − ρ)): ρ held to [0, kMostPersistence].
inline constexpr double kMostPersistence = 0.9;
double WideningOf(double persistence);

// The positions in `runs` at which a new level starts, ascending. Binary
// segmentation: of the splits that leave at least `minimumRuns` on each side,
// the one whose two-sided rank test (ties at half) gives the least p; taken
// when that p times the number of splits tried is at most `alpha`, and the
// levels are told apart by the runs' own intervals (TellsApart); then each
// side is searched again.
// `matters`, where given, also has a split's two sides to pass: a change too
// small to matter (a history's -min-change) is no change, and its segment is
// searched no further. Both tests' spreads are taken `widening` (WideningOf)
// times wider.
using ChangeMatters = std::function<bool(std::span<const RunValue> before, std::span<const RunValue> after)>;
std::vector<std::size_t> FindChangePoints(std::span<const RunValue> runs, double alpha, std::size_t minimumRuns,
                                          const ChangeMatters& matters = {}, double widening = 1);

// A segment's level: the median of its values.
double LevelOf(std::span<const RunValue> runs);

// Whether the runs' own intervals tell the levels of two segments apart: for a
// rise, the level after lies above the median of the upper ends before, and
// the level before below the median of the lower ends after (a fall likewise).
// A side none of whose runs has an interval asks nothing.
bool TellsApart(std::span<const RunValue> before, std::span<const RunValue> after);

// Where the shift of level from `before` to `after` lies with probability at
// least 1 - alpha: the order statistics of all differences after − before
// that the rank test's distribution gives (Hodges-Lehmann's interval), its
// spread `widening` times wider; an end is none where too few runs bound it.
struct ShiftInterval {
  std::optional<double> least, most;
};
ShiftInterval LevelShift(std::span<const RunValue> before, std::span<const RunValue> after, double alpha,
                         double widening = 1);

}  // namespace latencylog
