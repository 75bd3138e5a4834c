#pragma once

// What the two nodes' clocks did, from the data alone. A message with
// timestamps from both nodes gives a gap: its earliest B_ timestamp less its
// latest A_ one, which is B's clock offset at that moment plus the time in
// flight, never negative. The lower edge of the gaps over time is therefore
// the offset plus the least time in flight: its slope is B's drift against A's,
// and a sudden change of it is a clock step (or a new path between the nodes).

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "latencylog/memory/huge_pages.h"
#include "latencylog/stats/model/series.h"

namespace latencylog {

struct ClockPoint {
  int64_t time = 0;  // the message's time: its earliest A_ timestamp
  int64_t gap = 0;
};
using ClockPoints = std::vector<ClockPoint, HugePageAllocator<ClockPoint>>;

// A span of the run between steps, and the line under its gaps: of all lines
// below every gap, the one nearest them in total (the lower convex hull's edge
// over the mean time).
struct ClockSegment {
  int64_t from = 0, to = 0;  // the first and last message time in it
  int64_t messages = 0;
  std::optional<int64_t> driftPpb;  // ns B gains per s of A; none for a single time, or too few windows
  // With a confidence: the drift's interval, that of the median slope of
  // lines fitted to blocks of windows (as a percentile's, from the binomial),
  // widened to hold driftPpb; none where too few windows hold gaps to bound it.
  std::optional<std::pair<int64_t, int64_t>> driftIntervalPpb;
  bool fewWindows = false;       // a confidence was asked for and the interval could not be had
  int64_t offsetBoundStart = 0;  // the line at `from` and at `to`: B minus A at most this
  int64_t offsetBoundEnd = 0;
  int64_t leastGap = 0, leastGapTime = 0;  // the least gap of the segment's messages, and its message's time
  // The floor moves faster than any clock drifts: with a confidence, the whole
  // interval lies beyond kMaxDriftPpb; without, the drift does.
  bool pathChanged = false;
};

struct ClockStep {
  int64_t at = 0;    // the start of the window the new floor begins in
  int64_t size = 0;  // the later segment's line less the earlier one's, at `at`
};

struct ClockModel {
  std::vector<ClockWindow> windows;  // ascending; windows not listed hold no gap
  std::vector<ClockSegment> segments;
  std::vector<ClockStep> steps;
};

// A drift steeper than this is no quartz clock's: 500 ppm.
inline constexpr int64_t kMaxDriftPpb = 500000;

// The model of the gaps, in the series' windows, each drift's interval at
// `alpha` where one is given. Sorts `points` by time.
ClockModel ModelClocks(ClockPoints& points, const SeriesFrame& frame, std::optional<double> alpha);

// The lowest line below the points, sorted by time, of [begin, end), as ModelClocks fits each segment.
struct ClockLine {
  int64_t originTime = 0, originGap = 0;  // a point on the line
  __int128 dt = 0;                        // its slope is dg / dt; dt = 0: flat through the origin
  __int128 dg = 0;
  int64_t At(int64_t time) const;  // rounded half away from zero, held to the range of int64
};
ClockLine FitClockLine(const ClockPoint* begin, const ClockPoint* end);

}  // namespace latencylog
