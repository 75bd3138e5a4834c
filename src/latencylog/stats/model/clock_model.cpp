#include "latencylog/stats/model/clock_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "latencylog/stats/model/confidence.h"

namespace latencylog {

namespace {

using U128 = unsigned __int128;

// A product of two values below 2^64 in magnitude, exactly: its magnitude fits in 128 bits unsigned.
struct Product {
  bool negative = false;
  U128 magnitude = 0;
};

U128 Magnitude(__int128 v) { return v < 0 ? -static_cast<U128>(v) : static_cast<U128>(v); }

Product Multiply(__int128 a, __int128 b) {
  return {(a < 0) != (b < 0) && a != 0 && b != 0, Magnitude(a) * Magnitude(b)};
}

bool AtMost(const Product& x, const Product& y) {
  if (x.negative != y.negative) return x.negative;
  return x.negative ? x.magnitude >= y.magnitude : x.magnitude <= y.magnitude;
}

// x / d rounded half away from zero, its magnitude held below 2^126.
__int128 RoundedQuotient(const Product& x, U128 d) {
  U128 q = x.magnitude / d;
  const U128 r = x.magnitude % d;
  if (r >= d - r) ++q;
  q = std::min(q, U128{1} << 126);
  return x.negative ? -static_cast<__int128>(q) : static_cast<__int128>(q);
}

int64_t HeldToInt64(__int128 v) {
  return static_cast<int64_t>(
      std::clamp<__int128>(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
}

bool Earlier(const ClockPoint& a, const ClockPoint& b) { return a.time != b.time ? a.time < b.time : a.gap < b.gap; }

// By merging the ascending runs the points already come in: a summary file
// lists each message type's messages in order, so a run is a few long runs.
void SortByTime(ClockPoints& points) {
  std::vector<std::size_t> bounds{0};
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (Earlier(points[i], points[i - 1])) bounds.push_back(i);
  }
  bounds.push_back(points.size());
  if (bounds.size() == 2) return;  // in order already
  ClockPoints merged(points.size());
  while (bounds.size() > 2) {
    std::vector<std::size_t> next{0};
    for (std::size_t r = 0; r + 1 < bounds.size(); r += 2) {
      const std::size_t end = r + 2 < bounds.size() ? bounds[r + 2] : bounds[r + 1];
      const ClockPoint* from = points.data();
      std::merge(from + bounds[r], from + bounds[r + 1], from + bounds[r + 1], from + end, merged.data() + bounds[r],
                 Earlier);
      next.push_back(end);
    }
    points.swap(merged);
    bounds = std::move(next);
  }
}

// Whether b, later than a, lies on or below the line from o through a: then a
// is no vertex of the lower hull.
bool NotAVertex(const ClockPoint& o, const ClockPoint& a, const ClockPoint& b) {
  const __int128 at = __int128{a.time} - o.time, ag = __int128{a.gap} - o.gap;
  const __int128 bt = __int128{b.time} - o.time, bg = __int128{b.gap} - o.gap;
  return AtMost(Multiply(at, bg), Multiply(ag, bt));
}

// The lower hull of points sorted by time (of one time only the lowest
// counts), with what the line over their mean time needs of all of them.
struct Hull {
  std::vector<ClockPoint> vertices;
  int64_t firstTime = 0;
  U128 sinceFirst = 0;  // the points' times after the first, summed: their mean times their number
  U128 n = 0;
  int64_t lowestGap = INT64_MAX, highestGap = INT64_MIN;
};

// Spans below 2^62, as any real run's are, let the cross products skip the general path.
bool SmallSpans(int64_t firstTime, int64_t lastTime, int64_t lowestGap, int64_t highestGap) {
  constexpr U128 kSmall = U128{1} << 62;
  return static_cast<U128>(__int128{lastTime} - firstTime) < kSmall &&
         static_cast<U128>(__int128{highestGap} - lowestGap) < kSmall;
}

template <typename NotAVertexTest>
void AddVertices(const ClockPoint* begin, const ClockPoint* end, NotAVertexTest notAVertex,
                 std::vector<ClockPoint>& hull) {
  for (const ClockPoint* p = begin; p != end; ++p) {
    if (!hull.empty() && hull.back().time == p->time) continue;
    while (hull.size() >= 2 && notAVertex(hull[hull.size() - 2], hull.back(), *p)) hull.pop_back();
    hull.push_back(*p);
  }
}

// The hull's vertices from `begin` to `end`, themselves points sorted by time.
void HullVertices(const ClockPoint* begin, const ClockPoint* end, bool small, std::vector<ClockPoint>& hull) {
  if (small) {
    AddVertices(
        begin, end,
        [](const ClockPoint& o, const ClockPoint& a, const ClockPoint& b) {
          return __int128{a.time - o.time} * (b.gap - o.gap) <= __int128{a.gap - o.gap} * (b.time - o.time);
        },
        hull);
  } else {
    AddVertices(begin, end, NotAVertex, hull);
  }
}

Hull HullOf(const ClockPoint* begin, const ClockPoint* end) {
  Hull hull;
  hull.firstTime = begin->time;
  hull.n = static_cast<U128>(end - begin);
  for (const ClockPoint* p = begin; p != end; ++p) {
    hull.sinceFirst += static_cast<U128>(__int128{p->time} - begin->time);
    hull.lowestGap = std::min(hull.lowestGap, p->gap), hull.highestGap = std::max(hull.highestGap, p->gap);
  }
  HullVertices(begin, end, SmallSpans(begin->time, (end - 1)->time, hull.lowestGap, hull.highestGap), hull.vertices);
  return hull;
}

// The hull of the points of consecutive hulls, later ones after earlier: a
// vertex of all of them is a vertex of the one whose points hold it.
Hull HullOfHulls(const std::vector<Hull>& hulls) {
  Hull whole;
  whole.firstTime = hulls.front().firstTime;
  std::vector<ClockPoint> vertices;
  for (const Hull& hull : hulls) {
    whole.sinceFirst += hull.sinceFirst + hull.n * static_cast<U128>(__int128{hull.firstTime} - whole.firstTime);
    whole.n += hull.n;
    whole.lowestGap = std::min(whole.lowestGap, hull.lowestGap);
    whole.highestGap = std::max(whole.highestGap, hull.highestGap);
    vertices.insert(vertices.end(), hull.vertices.begin(), hull.vertices.end());
  }
  HullVertices(vertices.data(), vertices.data() + vertices.size(),
               SmallSpans(whole.firstTime, vertices.back().time, whole.lowestGap, whole.highestGap), whole.vertices);
  return whole;
}

// The hull's edge over the mean time: the last vertex at or before it and the one after.
ClockLine LineOver(const Hull& hull) {
  const std::vector<ClockPoint>& v = hull.vertices;
  if (v.size() == 1) return {v[0].time, v[0].gap, 0, 0};
  std::size_t a = 0;
  while (a + 2 < v.size() && hull.n * static_cast<U128>(__int128{v[a + 1].time} - hull.firstTime) <= hull.sinceFirst)
    ++a;
  return {v[a].time, v[a].gap, __int128{v[a + 1].time} - v[a].time, __int128{v[a + 1].gap} - v[a].gap};
}

// The windows holding gaps, and where each one's gaps begin among the sorted points.
struct Windows {
  std::vector<ClockWindow> windows;
  std::vector<std::size_t> starts;
};

Windows WindowsOf(const ClockPoints& points, const SeriesFrame& frame) {
  Windows cut;
  WindowNumbering numbering(frame.width);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const ClockPoint& point = points[i];
    const int64_t index = numbering.Of(point.time) - frame.first;
    if (cut.windows.empty() || cut.windows.back().index != index) {
      cut.windows.push_back({index, 0, point.gap, point.time});
      cut.starts.push_back(i);
    }
    ClockWindow& window = cut.windows.back();
    ++window.messages;
    if (point.gap < window.minGap) window.minGap = point.gap, window.minGapTime = point.time;
  }
  cut.starts.push_back(points.size());
  return cut;
}

double Median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The step test, on the windows' least gaps. The drift is taken out first: the
// median slope of the lines fitted to blocks of kStepBlock windows, which a
// step moves in one block only. Then at each boundary between windows the
// least gap of the kStepBlock windows after it is compared with that of the
// kStepBlock windows before it: without a step, the least of N gaps lies above
// the floor by about θ/N, where θ is the gaps' scale just above the floor, so
// a difference beyond kStepThreshold × θ / N happens by chance about once in
// e^kStepThreshold boundaries. Around a step every boundary within a block of
// it sees the whole step: one step is taken per run of them, where the new
// floor begins.
constexpr std::size_t kStepBlock = 8;
constexpr double kStepThreshold = 16;
constexpr double kLeastStep = 1000;  // ns: below it, no step is told from the timestamps' own grain

double Slope(const ClockLine& line) { return static_cast<double>(line.dg) / static_cast<double>(line.dt); }

// The line under each block of kStepBlock windows with gaps (the last may hold fewer), of those that slope.
struct BlockLine {
  const ClockPoint *begin, *end;
  ClockLine line;
};

// Of every block, its hull: together they make the run's.
struct Blocks {
  std::vector<BlockLine> sloping;
  std::vector<Hull> hulls;
};

Blocks BlockLines(const Windows& cut, const ClockPoints& points) {
  const std::size_t windows = cut.windows.size();
  Blocks blocks;
  for (std::size_t from = 0; from < windows; from += kStepBlock) {
    const ClockPoint* begin = &points[cut.starts[from]];
    const ClockPoint* end = points.data() + cut.starts[std::min(windows, from + kStepBlock)];
    blocks.hulls.push_back(HullOf(begin, end));
    const ClockLine line = LineOver(blocks.hulls.back());
    if (line.dt > 0) blocks.sloping.push_back({begin, end, line});
  }
  return blocks;
}

std::vector<double> Detrended(const Windows& cut, const std::vector<BlockLine>& blocks) {
  const std::vector<ClockWindow>& windows = cut.windows;
  std::vector<double> slopes;
  for (const BlockLine& block : blocks) slopes.push_back(Slope(block.line));
  const double slope = slopes.empty() ? 0 : Median(std::move(slopes));
  std::vector<double> floor(windows.size());
  for (std::size_t k = 0; k < windows.size(); ++k) {
    floor[k] = static_cast<double>(__int128{windows[k].minGap} - windows[0].minGap) -
               slope * static_cast<double>(__int128{windows[k].minGapTime} - windows[0].minGapTime);
  }
  return floor;
}

// θ: the median of each window's least gap above the lowest one near it, times its number of gaps;
// 0 where the gaps do not spread at all.
double ScaleAboveFloor(const std::vector<ClockWindow>& windows, const std::vector<double>& floor) {
  std::vector<double> scaled;
  for (std::size_t k = 0; k < floor.size(); ++k) {
    const std::size_t from = k >= kStepBlock ? k - kStepBlock : 0, to = std::min(floor.size(), k + kStepBlock + 1);
    const double lowest = *std::min_element(floor.begin() + static_cast<std::ptrdiff_t>(from),
                                            floor.begin() + static_cast<std::ptrdiff_t>(to));
    scaled.push_back((floor[k] - lowest) * static_cast<double>(windows[k].messages));
  }
  return Median(std::move(scaled)) / std::log(2.0);
}

// The boundaries (indices into the windows of the first window after each) where the floor steps.
std::vector<std::size_t> StepBoundaries(const Windows& cut, const std::vector<BlockLine>& blocks) {
  const std::vector<ClockWindow>& windows = cut.windows;
  if (windows.size() < 2) return {};
  const std::vector<double> floor = Detrended(cut, blocks);
  const double scale = ScaleAboveFloor(windows, floor);
  std::vector<std::size_t> boundaries;
  // A run of boundaries that see one step; the window straddling it may see
  // part of it, so the step is placed at the first (rising) or last (falling)
  // boundary seeing at least half the most any of them sees.
  struct Run {
    int sign = 0;
    std::vector<std::pair<std::size_t, double>> seen;  // boundary and jump
  } run;
  const auto close = [&] {
    if (run.sign == 0) return;
    double most = 0;
    for (const auto& [b, jump] : run.seen) most = std::max(most, std::abs(jump));
    const auto full = [&](const std::pair<std::size_t, double>& s) { return std::abs(s.second) * 2 >= most; };
    boundaries.push_back(run.sign > 0 ? std::find_if(run.seen.begin(), run.seen.end(), full)->first
                                      : std::find_if(run.seen.rbegin(), run.seen.rend(), full)->first);
    run = {};
  };
  // A boundary nearer the run's ends than half a block has too few windows on one side to judge.
  for (std::size_t b = kStepBlock / 2; b + kStepBlock / 2 <= windows.size(); ++b) {
    const std::size_t from = b >= kStepBlock ? b - kStepBlock : 0, to = std::min(windows.size(), b + kStepBlock);
    double before = floor[from], after = floor[b];
    int64_t gapsBefore = 0, gapsAfter = 0;
    for (std::size_t k = from; k < b; ++k) before = std::min(before, floor[k]), gapsBefore += windows[k].messages;
    for (std::size_t k = b; k < to; ++k) after = std::min(after, floor[k]), gapsAfter += windows[k].messages;
    const double jump = after - before;
    const double threshold =
        std::max(kLeastStep, kStepThreshold * scale / static_cast<double>(std::min(gapsBefore, gapsAfter)));
    if (std::abs(jump) <= threshold) continue;
    const int sign = jump > 0 ? 1 : -1;
    if (run.sign != sign || b - run.seen.back().first > kStepBlock) close();
    run.sign = sign;
    run.seen.emplace_back(b, jump);
  }
  close();
  return boundaries;
}

// The moment the floor moved, near a step placed to a window at `at`. Gaps
// after a rise never lie below the later line, and gaps before a fall never
// below the earlier one (each line moved an eighth of the step towards the
// other, for its own error); the gaps that do are markers of their side. The
// moment lies beyond the marker nearest it by a number of gaps that is the
// count of failures before a success at the markers' rate: it is placed at the
// median of that count, so that it misses as rarely early as late.
int64_t Crossing(const ClockLine& before, const ClockLine& after, int64_t size, const ClockPoint* begin,
                 const ClockPoint* end, int64_t at) {
  const ClockLine& far = size > 0 ? after : before;
  const __int128 margin = (size > 0 ? __int128{size} : -__int128{size}) / 8;
  const auto marks = [&](const ClockPoint& p) { return __int128{p.gap} < far.At(p.time) - margin; };
  const auto beyond = [](std::ptrdiff_t markers, std::ptrdiff_t gaps) {
    const double rate = static_cast<double>(markers) / static_cast<double>(gaps);
    return rate >= 1 ? 0 : static_cast<std::ptrdiff_t>(std::ceil(std::log(0.5) / std::log1p(-rate))) - 1;
  };
  if (size < 0) {
    const ClockPoint* first = std::find_if(begin, end, marks);
    if (first == end) return at;
    const std::ptrdiff_t back = beyond(std::count_if(first, end, marks), end - first);
    return (first - std::min(back, first - begin))->time;
  }
  const ClockPoint* last = end;
  for (const ClockPoint* p = begin; p != end; ++p) {
    if (marks(*p)) last = p;
  }
  if (last == end || last + 1 == end) return at;
  const std::ptrdiff_t on = 1 + beyond(std::count_if(begin, last + 1, marks), last + 1 - begin);
  return (last + std::min(on, end - 1 - last))->time;
}

// How far the floor of `points` lies above `line`: the least gap less the line at its time.
int64_t HeightAbove(const ClockLine& line, const ClockPoint* begin, const ClockPoint* end) {
  __int128 least = std::numeric_limits<__int128>::max();
  for (const ClockPoint* p = begin; p != end; ++p) least = std::min(least, __int128{p->gap} - line.At(p->time));
  return HeldToInt64(least);
}

int64_t PartsPerBillion(const ClockLine& line) {
  return HeldToInt64(RoundedQuotient(Multiply(line.dg, 1000000000), Magnitude(line.dt)));
}

// The interval of the median of the slopes of the block lines within
// [begin, end), at `alpha`, as a percentile's; none where too few blocks bound it.
std::optional<std::pair<int64_t, int64_t>> DriftInterval(const std::vector<BlockLine>& blocks, const ClockPoint* begin,
                                                         const ClockPoint* end, double alpha) {
  std::vector<int64_t> slopes;
  for (const BlockLine& block : blocks) {
    if (block.begin >= begin && block.end <= end) slopes.push_back(PartsPerBillion(block.line));
  }
  std::sort(slopes.begin(), slopes.end());
  const RankInterval ranks = PercentileRanks(slopes.size(), 0.5, alpha);
  if (!ranks.lower || !ranks.upper) return std::nullopt;
  return std::pair{slopes[*ranks.lower - 1], slopes[*ranks.upper - 1]};
}

// The segment of [begin, end), its line fitted to [fitted.first, fitted.second).
ClockSegment SegmentOf(const ClockPoint* begin, const ClockPoint* end,
                       std::pair<const ClockPoint*, const ClockPoint*> fitted, const ClockLine& line,
                       const std::vector<BlockLine>& blocks, std::optional<double> alpha) {
  ClockSegment segment;
  segment.from = begin->time;
  segment.to = (end - 1)->time;
  segment.messages = end - begin;
  segment.offsetBoundStart = line.At(segment.from);
  segment.offsetBoundEnd = line.At(segment.to);
  const ClockPoint* least = begin;
  for (const ClockPoint* p = begin; p != end; ++p) least = p->gap < least->gap ? p : least;
  segment.leastGap = least->gap;
  segment.leastGapTime = least->time;
  if (line.dt <= 0) return segment;
  const int64_t ppb = PartsPerBillion(line);
  if (alpha) {
    segment.driftIntervalPpb = DriftInterval(blocks, fitted.first, fitted.second, *alpha);
    segment.fewWindows = !segment.driftIntervalPpb;
    if (auto& interval = segment.driftIntervalPpb) {
      interval->first = std::min(interval->first, ppb);
      interval->second = std::max(interval->second, ppb);
    }
  }
  // Without a confidence the drift is its own interval; with too few windows there is none to judge.
  if (!segment.fewWindows) {
    const auto [lowest, highest] = segment.driftIntervalPpb.value_or(std::pair{ppb, ppb});
    segment.pathChanged = lowest > kMaxDriftPpb || highest < -kMaxDriftPpb;
    if (!segment.pathChanged) segment.driftPpb = ppb;
  }
  return segment;
}

// The segments between the steps at `ats` and the line of each, fitted without
// the window on either side of a step: the gaps of messages in flight at a
// step straddle it, and a step's moment may be a little off.
struct Segments {
  std::vector<const ClockPoint*> cuts;  // segment s holds [cuts[s], cuts[s + 1])
  std::vector<std::pair<const ClockPoint*, const ClockPoint*>> fitted;
  std::vector<ClockLine> lines;
};

bool ByTime(const ClockPoint& p, int64_t t) { return p.time < t; }

// `whole` is the hull of all the points, which fits a segment that holds them all.
Segments Split(const ClockPoints& points, const std::vector<int64_t>& ats, int64_t width, const Hull& whole) {
  const ClockPoint *first = points.data(), *last = points.data() + points.size();
  Segments split;
  split.cuts.push_back(first);
  for (int64_t at : ats) split.cuts.push_back(std::lower_bound(first, last, at, ByTime));
  split.cuts.push_back(last);
  for (std::size_t s = 0; s + 1 < split.cuts.size(); ++s) {
    const ClockPoint *begin = split.cuts[s], *end = split.cuts[s + 1];
    if (s > 0) {
      const ClockPoint* clear = std::lower_bound(begin, end, HeldToInt64(__int128{ats[s - 1]} + width), ByTime);
      if (clear != end) begin = clear;
    }
    if (s + 2 < split.cuts.size()) {
      const ClockPoint* clear = std::lower_bound(begin, end, HeldToInt64(__int128{ats[s]} - width), ByTime);
      if (clear != begin) end = clear;
    }
    split.fitted.emplace_back(begin, end);
    split.lines.push_back(begin == first && end == last ? LineOver(whole) : FitClockLine(begin, end));
  }
  return split;
}

// A step's size: how far the floor after it lies above the floor before it,
// each floor the least gap within `reach` of the step at `at` (two blocks of
// windows), both measured from one line: that of the side with more gaps, as
// its drift is the surer. Near the step an error of that drift moves the two
// floors alike.
int64_t StepSize(const Segments& split, std::size_t step, int64_t at, int64_t reach) {
  const bool earlierLonger = split.cuts[step + 1] - split.cuts[step] >= split.cuts[step + 2] - split.cuts[step + 1];
  const ClockLine& ruler = split.lines[earlierLonger ? step : step + 1];
  const auto floorOf = [&](std::size_t segment) {
    const auto [begin, end] = split.fitted[segment];
    const ClockPoint* from = std::lower_bound(begin, end, HeldToInt64(__int128{at} - reach), ByTime);
    const ClockPoint* to = std::lower_bound(begin, end, HeldToInt64(__int128{at} + reach), ByTime);
    return from != to ? HeightAbove(ruler, from, to) : HeightAbove(ruler, begin, end);
  };
  return HeldToInt64(__int128{floorOf(step + 1)} - floorOf(step));
}

// Each step placed to a window at `ats`, moved to the moment the gaps cross,
// within `reach` of it and short of the steps beside it, where that leaves
// every segment gaps.
std::vector<int64_t> Moments(const Segments& rough, const std::vector<int64_t>& ats, int64_t reach) {
  const ClockPoint *first = rough.cuts.front(), *last = rough.cuts.back();
  std::vector<int64_t> moments = ats;
  for (std::size_t i = 0; i < ats.size(); ++i) {
    const int64_t at = ats[i];
    const ClockPoint* from =
        std::lower_bound(rough.cuts[i], rough.cuts[i + 1], HeldToInt64(__int128{at} - reach), ByTime);
    const ClockPoint* to =
        std::lower_bound(rough.cuts[i + 1], rough.cuts[i + 2], HeldToInt64(__int128{at} + reach), ByTime);
    const int64_t size = StepSize(rough, i, at, 2 * reach);
    const int64_t moment = Crossing(rough.lines[i], rough.lines[i + 1], size, from, to, at);
    const ClockPoint* moved = std::lower_bound(first, last, moment, ByTime);
    // The segment before the step keeps gaps whether it begins at the first point or at the step before.
    const ClockPoint* before = i == 0 ? first : std::lower_bound(first, last, moments[i - 1], ByTime);
    const bool keepsGaps = moved > before && moved < rough.cuts[i + 2];
    if (keepsGaps) moments[i] = moment;
  }
  return moments;
}

}  // namespace

int64_t ClockLine::At(int64_t time) const {
  if (dt == 0) return originGap;
  return HeldToInt64(originGap + RoundedQuotient(Multiply(dg, __int128{time} - originTime), Magnitude(dt)));
}

ClockLine FitClockLine(const ClockPoint* begin, const ClockPoint* end) { return LineOver(HullOf(begin, end)); }

ClockModel ModelClocks(ClockPoints& points, const SeriesFrame& frame, std::optional<double> alpha) {
  ClockModel model;
  if (points.empty()) return model;
  SortByTime(points);
  const Windows cut = WindowsOf(points, frame);
  std::vector<int64_t> ats;
  const Blocks blocks = BlockLines(cut, points);
  for (std::size_t boundary : StepBoundaries(cut, blocks.sloping)) {
    const __int128 start = (__int128{frame.first} + cut.windows[boundary].index) * frame.width;
    ats.push_back(HeldToInt64(std::max<__int128>(start, points.front().time)));
  }
  const Hull whole = HullOfHulls(blocks.hulls);
  Segments rough = Split(points, ats, frame.width, whole);
  const int64_t reach = HeldToInt64(__int128{kStepBlock + 1} * frame.width);
  const std::vector<int64_t> moments = Moments(rough, ats, reach);
  const Segments split = moments.empty() ? std::move(rough) : Split(points, moments, frame.width, whole);
  for (std::size_t s = 0; s < split.lines.size(); ++s) {
    model.segments.push_back(
        SegmentOf(split.cuts[s], split.cuts[s + 1], split.fitted[s], split.lines[s], blocks.sloping, alpha));
  }
  for (std::size_t i = 0; i < moments.size(); ++i)
    model.steps.push_back({moments[i], StepSize(split, i, moments[i], 2 * reach)});
  model.windows = cut.windows;
  return model;
}

}  // namespace latencylog
