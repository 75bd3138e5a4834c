/*
 * Turns the statistics of a run, and of a baseline where there is one, into the figures a report
 * shows: values, intervals, changes, spectra, time shares and worst windows. FigureRun drives it:
 * it settles the list of statistics, finds the worst windows from the arrival order, lets that
 * order go, chooses the groups to draw, then figures the groups one by one. The order matters,
 * since figuring a group moves its strings and series out and releases its sorted values. A
 * group's figures lie in flat lists, stage after stage and statistic after statistic, which
 * GroupFigures::Stage later cuts by position.
 */
#include "latencylog/stats/figures/figures.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <tuple>

#include "latencylog/stats/model/value_sort.h"

namespace latencylog {

namespace {

using Kind = Statistic::Kind;

// The baseline's group with the same message type and route, if it has one.
const GroupStats* MatchingGroup(const RunStats* baseline, const GroupStats& group) {
  if (!baseline || baseline->groups.empty()) return nullptr;
  const auto sameGroup = [&group](const GroupStats& candidate) {
    return candidate.messageType == group.messageType && candidate.route == group.route;
  };
  // The first group stands for all messages and is outside the byte order of the rest, so it is
  // compared by itself and the search below starts one past it.
  if (sameGroup(baseline->groups.front())) return &baseline->groups.front();
  // After all messages, the groups stand in byte order of their keys: found by halving, not one by one.
  const auto keyOf = [](const GroupStats& g) { return std::tie(g.messageType, g.route); };
  const auto at = std::lower_bound(baseline->groups.begin() + 1, baseline->groups.end(), group,
                                   [&](const GroupStats& a, const GroupStats& b) { return keyOf(a) < keyOf(b); });
  // The search gives the first group whose key is not less than the one sought, which may be a
  // different group or the end.
  return at != baseline->groups.end() && sameGroup(*at) ? &*at : nullptr;
}

// Where percentile p lies on the spectrum's axis: -log10(1 - p/100), so 0 at p0, 1 at p90, 2 at p99.
double AxisPosition(double fraction) { return -std::log10(1 - fraction); }

// The percentile axis reaches the decade that the most values, or the highest
// percentile below 100, needs.
int DecadesOf(const StageStats& values, const StageStats* base, const std::vector<Percentile>& percentiles) {
  // At least one decade, so the axis has a length even for a single value and no percentile above
  // p90.
  int decades = 1;
  for (const StageStats* s : {&values, base}) {
    if (s && s->sorted.size() > 1) {
      // 1000 values need 3 decades and 1001 need 4. Sizes of 0 and 1 are passed over: the
      // logarithm of 0 is no number to round, and that of 1 adds nothing.
      decades = std::max(decades, static_cast<int>(std::ceil(std::log10(static_cast<double>(s->sorted.size())))));
    }
  }
  for (const Percentile& p : percentiles) {
    const double fraction = PercentFraction(p);
    // p100 lies at infinity on this axis and is left out. Rounding may put p99.9 a hair above 3;
    // without the small subtraction it would take a fourth decade.
    if (fraction < 1) decades = std::max(decades, static_cast<int>(std::ceil(AxisPosition(fraction) - 1e-9)));
  }
  return decades;
}

// Reads the sorted values at points evenly spaced along the percentile axis, by nearest rank. On
// an axis of 2 decades the point halfway is p90, which among 50 values is rank 45, index 44.
std::vector<int64_t> SamplesOf(const LatencyValues& sorted, int decades) {
  std::vector<int64_t> samples;
  if (sorted.empty()) return samples;
  const std::size_t n = sorted.size();
  for (std::size_t j = 0; j < kSpectrumSamples; ++j) {
    const double position = static_cast<double>(decades) * static_cast<double>(j) / (kSpectrumSamples - 1);
    const double fraction = 1 - std::pow(10.0, -position);
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(n)));
    // The first point has rank 0 and is raised to 1, the least value. The last point is the
    // greatest value by rule: with 1000 values on 3 decades its fraction is 0.999, and rank 999
    // would miss the maximum.
    samples.push_back(sorted[j + 1 == kSpectrumSamples ? n - 1 : std::clamp<std::size_t>(rank, 1, n) - 1]);
  }
  return samples;
}

Spectrum SpectrumOf(const StageStats& values, const StageStats* base, const std::vector<Percentile>& percentiles) {
  Spectrum spectrum;
  // One axis for both runs, so that the same sample index means the same percentile in the run's
  // curve and in the baseline's.
  spectrum.decades = DecadesOf(values, base, percentiles);
  spectrum.samples = SamplesOf(values.sorted, spectrum.decades);
  for (const Percentile& p : percentiles) {
    const double fraction = PercentFraction(p);
    const double decades = spectrum.decades;
    // p100 has no finite position and is pinned to the right end; the minimum also keeps a marker
    // that rounding pushed past the end on the axis.
    spectrum.markers.push_back(fraction >= 1 ? decades : std::min(decades, AxisPosition(fraction)));
  }
  if (base) spectrum.baselineSamples = SamplesOf(base->sorted, spectrum.decades);
  for (const StageStats* s : {&values, base}) {
    if (!s) continue;
    // The values are sorted, so this point parts those at or below zero from the positive ones.
    // The count before it is kept for the run alone, while the least positive and the greatest
    // values span both runs.
    const auto firstPositive = std::upper_bound(s->sorted.begin(), s->sorted.end(), int64_t{0});
    if (s == &values) spectrum.atOrBelowZero = firstPositive - s->sorted.begin();
    // A stage with no positive value leaves both bounds alone, so they stay empty when neither run
    // has one.
    if (firstPositive == s->sorted.end()) continue;
    spectrum.leastPositive = std::min(spectrum.leastPositive.value_or(*firstPositive), *firstPositive);
    spectrum.greatest = std::max(spectrum.greatest.value_or(s->sorted.back()), s->sorted.back());
  }
  return spectrum;
}

// Percentages are of the positive sums together, and a negative sum keeps its value but gets no
// share. Sums of 30, 90 and -20 give 25% and 75%, with the third left at its initial value. With
// nothing positive there is no division at all.
TimeShares SharesOf(int64_t messages, const std::array<__int128, kEndToEndParts.size()>& sums) {
  TimeShares shares{messages, sums, {}};
  __int128 positive = 0;
  for (const __int128 sum : shares.sums) positive += std::max<__int128>(sum, 0);
  for (std::size_t i = 0; i < shares.sums.size() && positive > 0; ++i) {
    if (shares.sums[i] > 0)
      shares.percents[i] = 100 * static_cast<double>(shares.sums[i]) / static_cast<double>(positive);
  }
  return shares;
}

std::optional<WhereTheTimeGoes> WhereTheTimeGoesOf(const GroupStats& group) {
  if (group.complete.empty()) return std::nullopt;
  // The tail as the table's p99 and the tail card bound it: end to end above its p99 over all messages.
  const StageStats& endToEnd = group.stages[kEndToEndStage];
  // Relies on the end-to-end stage holding a value whenever the group has a complete message.
  const int64_t p99 = *endToEnd.At(*ParsePercentile("99"));
  const auto above = std::upper_bound(endToEnd.sorted.begin(), endToEnd.sorted.end(), p99);
  // All messages' sums came with them; the slowest are found once the p99 is known.
  int64_t slowest = 0;
  // Summed in 128 bits, since 64-bit durations added over many messages could overflow.
  std::array<__int128, kEndToEndParts.size()> slowestSums{};
  for (const EndToEndParts& m : group.complete) {
    // Strictly above, the same bound as the search before it, so messages equal to the p99 are in
    // neither count.
    if (m.endToEnd <= p99) continue;
    ++slowest;
    for (std::size_t i = 0; i < slowestSums.size(); ++i) slowestSums[i] += m.parts[i];
  }
  // The two tail counts can differ: the slowest are counted among complete messages, the last
  // figure among all end-to-end values.
  return WhereTheTimeGoes{SharesOf(static_cast<int64_t>(group.complete.size()), group.completeSums),
                          SharesOf(slowest, slowestSums), p99, endToEnd.sorted.end() - above};
}

// The least gap of each window of the series that holds one.
void AddGaps(Series& series, const std::vector<ClockWindow>& gaps) {
  // Both lists are walked once, so the gaps must come in the order of the filled windows, each
  // with its window among them. With windows 3, 5, 8 and gaps at 5 and 8, the position moves to
  // the second entry and then to the third.
  std::size_t listed = 0;
  for (const ClockWindow& window : gaps) {
    while (series.filled[listed].index != window.index) ++listed;  // a window with a gap holds its message
    series.filled[listed].gaps = window;
  }
}

// The statistic of values of one window (in no order, rearranged here) of `messages` messages.
std::optional<int64_t> WindowValue(const Statistic& statistic, std::span<int64_t> values, int64_t messages) {
  // Counts come first because they have an answer for a window without values: 0 present, or all
  // its messages missing. The other statistics have none there.
  switch (statistic.kind) {
    case Kind::kCount: return static_cast<int64_t>(values.size());
    case Kind::kMissing: return messages - static_cast<int64_t>(values.size());
    case Kind::kNegative: return std::count_if(values.begin(), values.end(), [](int64_t v) { return v < 0; });
    default: break;
  }
  if (values.empty()) return std::nullopt;
  switch (statistic.kind) {
    case Kind::kMin: return *std::min_element(values.begin(), values.end());
    case Kind::kMax: return *std::max_element(values.begin(), values.end());
    case Kind::kMean: return MeanOf(values);
    default: break;
  }
  int64_t* const begin = values.data();
  // Ranks count from 1, so rank 9 is offset 8. Selecting the one element spares a full sort of the
  // window.
  int64_t* const at = begin + (NearestRank(statistic.percentile, values.size()) - 1);
  std::nth_element(begin, at, begin + values.size());
  return *at;
}

// A window's percentile and its interval at `alpha`, selected from its values, which are rearranged.
WindowInterval WindowIntervalOf(const Percentile& p, std::span<int64_t> values, double alpha, int64_t number) {
  const RankInterval ranks = PercentileRanks(values.size(), PercentFraction(p), alpha);
  // Each selection reorders the values but keeps the same set, so further ranks can be selected
  // from the same span in whatever order.
  const auto rank = [&](uint64_t r) {
    int64_t* const at = values.data() + (r - 1);
    std::nth_element(values.data(), at, values.data() + values.size());
    return *at;
  };
  WindowInterval window{number, rank(NearestRank(p, values.size())), {}, values.size()};
  // A rank that is absent leaves that end of the interval empty, which EndAt reads as unbounded.
  if (ranks.lower) window.interval.lower = rank(*ranks.lower);
  if (ranks.upper) window.interval.upper = rank(*ranks.upper);
  return window;
}

// Where an interval's end lies, an unbounded one beyond every value.
__int128 EndAt(const std::optional<int64_t>& end, bool upper) {
  // 2^64 is outside the range of a 64-bit value, so an unbounded end cannot tie with a real one,
  // even INT64_MAX or INT64_MIN.
  constexpr __int128 kBeyond = static_cast<__int128>(1) << 64;
  return end ? __int128{*end} : (upper ? kBeyond : -kBeyond);
}

// Each window's interval, at a confidence shared across the windows judged.
void JudgeWindowIntervals(ExtremeWindow& extreme, const WindowAssignment& windows, WindowedValues& sliced,
                          const Confidence& confidence) {
  // The windows are counted before any interval is made, because the count sets the confidence of
  // each: an alpha of 0.05 over 10 windows leaves 0.005 apiece. The maximum with 1 avoids dividing
  // by zero when no window has enough values.
  for (std::size_t w = 0; w < windows.numbers.size(); ++w) extreme.judged += sliced.In(w).size() >= extreme.enough;
  const double alpha = confidence.Alpha() / static_cast<double>(std::max<int64_t>(extreme.judged, 1));
  const bool greatest = extreme.of.greatest;
  // The end nearest the safe side is the lower one for the greatest; farther
  // toward the gate's side is higher for the greatest, lower for the least.
  const auto nearEnd = [&](const WindowInterval& w) {
    return EndAt(greatest ? w.interval.lower : w.interval.upper, !greatest);
  };
  const auto farEnd = [&](const WindowInterval& w) {
    return EndAt(greatest ? w.interval.upper : w.interval.lower, greatest);
  };
  const auto beyond = [greatest](__int128 a, __int128 b) { return greatest ? a > b : a < b; };
  for (std::size_t w = 0; w < windows.numbers.size(); ++w) {
    const std::span<int64_t> values = sliced.In(w);
    // The same test as in the count above; the two must agree, or alpha would be shared among the
    // wrong number of windows.
    if (values.size() < extreme.enough) continue;
    const WindowInterval window = WindowIntervalOf(extreme.of.statistic.percentile, values, alpha, windows.numbers[w]);
    // Nearest and farthest may be different windows. For the greatest, intervals [10, 50] and [20,
    // 30] make the second the nearest, by its lower end 20, and the first the farthest, by its
    // upper end 50. On a tie the earlier window stays.
    if (!extreme.nearest || beyond(nearEnd(window), nearEnd(*extreme.nearest))) extreme.nearest = window;
    if (!extreme.farthest || beyond(farEnd(window), farEnd(*extreme.farthest))) extreme.farthest = window;
  }
}

// The first window between the first and the last that holds no message.
int64_t FirstEmptyWindow(const std::vector<int64_t>& numbers) {
  // Needs ascending numbers: 4, 5, 8 gives 6. Without a hole the result is the number after the
  // last, so the caller asks first whether there are empty windows.
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] != numbers[i - 1] + 1) return numbers[i - 1] + 1;
  }
  return numbers.back() + 1;
}

ExtremeWindow ExtremeWindowOf(const WindowStatistic& asked, const WindowAssignment& windows, WindowedValues& sliced,
                              const std::optional<Confidence>& confidence) {
  const Statistic& statistic = asked.statistic;
  ExtremeWindow extreme;
  extreme.of = asked;
  // A percentile asks for a least number of values in a window; other kinds keep the default. If
  // no window reaches it, the extreme has no value.
  if (statistic.kind == Kind::kPercentile) extreme.enough = ValuesToJudge(statistic.percentile);
  const auto consider = [&](int64_t value, int64_t number) {
    // The comparison is strict, so among equal windows the first considered is kept.
    if (!extreme.value || (asked.greatest ? value > *extreme.value : value < *extreme.value)) {
      extreme.value = value;
      extreme.number = number;
    }
  };
  for (std::size_t w = 0; w < windows.numbers.size(); ++w) {
    const std::span<int64_t> values = sliced.In(w);
    if (values.size() < extreme.enough) continue;
    if (const std::optional<int64_t> value = WindowValue(statistic, values, windows.messages[w])) {
      consider(*value, windows.numbers[w]);
    }
  }
  // A window without messages counts none of anything; it has no durations.
  if (!statistic.IsDuration() && windows.HasEmptyWindows()) consider(0, FirstEmptyWindow(windows.numbers));
  if (confidence && statistic.HasInterval()) JudgeWindowIntervals(extreme, windows, sliced, *confidence);
  return extreme;
}

// The worst window of each asked, a width at a time: one width's windows
// and one stage's values cut into them are held at once, then let go of.
std::vector<ExtremeWindow> ExtremeWindowsOf(const std::vector<WindowStatistic>& asked, const ArrivalOrder& arrivals,
                                            const std::optional<Confidence>& confidence) {
  // Answers are stored by position, so they come back in the order asked though they are found
  // grouped by width and stage. If the first and third ask for the same width, the third is
  // answered in the first pass and skipped later.
  std::vector<std::optional<ExtremeWindow>> found(asked.size());
  WindowedValues sliced;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (found[i]) continue;
    const WindowAssignment windows = AssignWindows(arrivals.timeline, asked[i].width);
    for (std::size_t stage = 0; stage < kStageLatencies.size(); ++stage) {
      bool cut = false;
      for (std::size_t j = i; j < asked.size(); ++j) {
        if (found[j] || asked[j].width != asked[i].width || asked[j].stage != stage) continue;
        // A stage is cut into windows when the first question needs it, and the cut serves the
        // other questions of that width and stage. Answering one may reorder values within a
        // window, which does not change the next answer.
        if (!cut) SliceStage(windows, arrivals.timeline, stage, *arrivals.stages[stage], &sliced);
        cut = true;
        found[j] = ExtremeWindowOf(asked[j], windows, sliced, confidence);
      }
    }
  }
  std::vector<ExtremeWindow> extremes;
  // Each entry is filled by now, as the pass that starts at it covers its own width, provided its
  // stage is one of kStageLatencies.
  for (std::optional<ExtremeWindow>& extreme : found) extremes.push_back(*extreme);
  return extremes;
}

// Appends the stage's statistics to the group's lists.
void FigureStage(const std::vector<Statistic>& statistics, const StageStats& stage, const StageStats* base,
                 const std::optional<Confidence>& confidence, bool intervals, GroupFigures& out) {
  const double alpha = confidence ? confidence->Alpha() : 0;
  intervals = intervals && confidence;
  // Where this stage begins in the group's flat lists; the change loop reads the values just added
  // from here on.
  const std::size_t first = out.values.size();
  for (const Statistic& statistic : statistics) out.AddValue(ValueOf(stage, statistic));
  for (std::size_t c = 0; c < statistics.size() && intervals; ++c) {
    // A statistic without an interval still takes an empty place, so that positions in this list
    // match those in the values.
    out.intervals.push_back(statistics[c].HasInterval() ? stage.IntervalOf(statistics[c].percentile, alpha)
                                                        : StageStats::Interval{});
  }
  for (std::size_t c = 0; c < statistics.size() && base; ++c) {
    ChangeFigure change;
    const std::optional<int64_t> value = out.ValueAt(first + c);
    change.baseline = ValueOf(*base, statistics[c]);
    if (value && change.baseline)
      change.percent = PercentChange(static_cast<double>(*change.baseline), static_cast<double>(*value));
    if (intervals && statistics[c].HasInterval()) {
      change.interval = PercentileChange(stage, *base, statistics[c].percentile, alpha);
    }
    out.changes.push_back(change);
  }
}

// Uses the group up: its strings, lists and series are moved out and its sorted values released,
// so whatever reads them has to run before that point, and the caller must not rely on them
// afterwards.
GroupFigures FigureGroup(GroupStats& group, const GroupStats* base, const RunFigures& figures, bool drawn,
                         bool intervals, bool summed, const FigureRequest& request) {
  GroupFigures out;
  if (summed) {
    out.sums.emplace();
    for (std::size_t s = 0; s < kStageLatencies.size(); ++s) (*out.sums)[s] = group.stages[s].sum;
  }
  out.hasBaseline = base != nullptr;
  const std::size_t all = figures.statistics.size() * kStageLatencies.size();
  out.values.reserve(all);
  out.known.reserve(all);
  if (intervals && request.confidence) out.intervals.reserve(all);
  if (base) out.changes.reserve(all);
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    FigureStage(figures.statistics, group.stages[s], base ? &base->stages[s] : nullptr, request.confidence, intervals,
                out);
  }
  if (drawn) {
    // The spectra and the time shares read the sorted values and the complete messages, which are
    // released at the end of this function.
    auto page = std::make_unique<DrawnFigures>();
    for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
      page->spectra[s] = SpectrumOf(group.stages[s], base ? &base->stages[s] : nullptr, request.percentiles);
    }
    page->shares = WhereTheTimeGoesOf(group);
    out.drawn = std::move(page);
  }
  out.messageType = std::move(group.messageType);
  out.route = std::move(group.route);
  out.messages = group.messages;
  out.messageTypes = std::move(group.messageTypes);
  out.missingTimestamps = group.missingTimestamps;
  // A group without messages keeps its initial percentages rather than dividing by zero.
  for (std::size_t i = 0; i < kRequiredTimestamps.size() && group.messages > 0; ++i) {
    out.missingPercents[i] =
        100.0 * static_cast<double>(group.missingTimestamps[i]) / static_cast<double>(group.messages);
  }
  out.slowest = std::move(group.slowest);
  ClockStats& clock = group.clock;
  // The window width is read from the series here, before the series itself is moved out below.
  out.clock = ClockFigures{clock.messages,
                           clock.minGap,
                           clock.minGapTime,
                           clock.negativeGaps,
                           std::move(group.clockModel.segments),
                           std::move(group.clockModel.steps),
                           group.series ? group.series->frame.width : 0,
                           request.confidence};
  if (!out.clock.segments.empty()) {
    // The difference of two 64-bit bounds may not fit in 64 bits: from -5e18 to 5e18 is 1e19,
    // which is clamped to INT64_MAX.
    out.clock.floorMoved = static_cast<int64_t>(std::clamp<__int128>(
        __int128{out.clock.segments.back().offsetBoundEnd} - out.clock.segments.front().offsetBoundStart, INT64_MIN,
        INT64_MAX));
  }
  if (group.series) {
    // Needs the series still in the group and the clock model's windows, which were not moved with
    // its segments and steps.
    AddGaps(*group.series, group.clockModel.windows);
    out.series = std::move(group.series);
  }
  out.tail = std::move(group.tail);
  // A run of many small groups would hold its values and its figures at once.
  for (StageStats& stage : group.stages) Release(stage.sorted);
  Release(group.complete);
  return out;
}

// The groups after all messages that get a section: the largest by messages,
// ties in byte order, shown in byte order; and the rest, largest first.
void ChooseGroups(const RunStats& run, RunFigures& figures) {
  std::vector<std::size_t> bySize;
  for (std::size_t i = 1; i < run.groups.size(); ++i) bySize.push_back(i);
  // The groups stand in byte order, so a stable sort keeps it among equals.
  std::stable_sort(bySize.begin(), bySize.end(),
                   [&](std::size_t a, std::size_t b) { return run.groups[a].messages > run.groups[b].messages; });
  const auto drawn = static_cast<std::ptrdiff_t>(std::min(bySize.size(), kReportDrawnGroups));
  // With room for two and message counts 5, 9, 9, 7 for groups 1 to 4, the order by size is 2, 3,
  // 4, 1: groups 2 and 3 are drawn, 4 and 1 are listed.
  figures.drawnGroups.assign(bySize.begin(), bySize.begin() + drawn);
  // Sorting the indexes restores byte order, since that is how the groups themselves stand.
  std::sort(figures.drawnGroups.begin(), figures.drawnGroups.end());
  figures.listedGroups.assign(bySize.begin() + drawn, bySize.end());
}

}  // namespace

// An absent value is stored as 0 with its flag unset, which keeps positions aligned and tells it
// from a real 0. Both lists must grow together.
void GroupFigures::AddValue(const std::optional<int64_t>& value) {
  values.push_back(value.value_or(0));
  known.push_back(value.has_value());
}

// A view into this object's lists: with 5 statistics, stage 2 covers positions 10 to 14. It stays
// valid while the object lives in place and its lists are unchanged.
StageFigures GroupFigures::Stage(std::size_t stage) const {
  const std::size_t count = values.size() / kStageLatencies.size(), first = stage * count;
  StageFigures figures{this, first, {}, {}};
  // Where no intervals or changes were figured the span stays empty, and StageFigures::Of leaves
  // those fields unset.
  if (!intervals.empty()) figures.intervals = std::span(intervals).subspan(first, count);
  if (!changes.empty()) figures.changes = std::span(changes).subspan(first, count);
  return figures;
}

std::optional<int64_t> GroupFigures::ValueAt(std::size_t index) const {
  if (!known[index]) return std::nullopt;
  return values[index];
}

std::optional<int64_t> StageFigures::Value(std::size_t statistic) const { return group->ValueAt(first + statistic); }

StatisticFigure StageFigures::Of(std::size_t statistic) const {
  StatisticFigure figure{Value(statistic), {}, {}, {}, {}};
  if (!intervals.empty()) figure.interval = intervals[statistic];
  if (!changes.empty()) {
    figure.baseline = changes[statistic].baseline;
    figure.change = changes[statistic].percent;
    figure.changeInterval = changes[statistic].interval;
  }
  return figure;
}

// The statistic must be in the list, as the search has no other end; FigureRun adds the judged
// ones for that.
std::size_t RunFigures::IndexOf(const Statistic& statistic) const {
  std::size_t i = 0;
  while (statistics[i].name != statistic.name) ++i;
  return i;
}

// The pointers point into `groups` and hold until that vector is changed. All messages come first,
// then the drawn groups in byte order.
std::vector<const GroupFigures*> RunFigures::DrawnGroups() const {
  std::vector<const GroupFigures*> drawn{&groups.front()};
  for (const std::size_t i : drawnGroups) drawn.push_back(&groups[i]);
  return drawn;
}

RunFigures FigureRun(RunStats run, const RunStats* baseline, const FigureRequest& request) {
  RunFigures figures;
  figures.inputs = std::move(run.inputs);
  figures.tail = run.tail;
  figures.messages = run.messages;
  figures.start = run.start;
  figures.confidence = request.confidence;
  figures.statistics = StatisticsFor(request.percentiles);
  // Taken before the judged statistics are appended, so it counts those that come from the
  // requested percentiles and leaves out the extras behind them.
  figures.columns = figures.statistics.size();
  for (const Statistic& statistic : request.judged) {
    const bool known = std::any_of(figures.statistics.begin(), figures.statistics.end(),
                                   [&](const Statistic& s) { return s.name == statistic.name; });
    // Added once by name, and before any group is figured, because the list's length and order fix
    // the layout of each group's values.
    if (!known) figures.statistics.push_back(statistic);
  }
  figures.windows = ExtremeWindowsOf(request.windows, run.arrivals, request.confidence);
  // The arrival order has served its purpose once the windows are found; dropping it here keeps it
  // from being held alongside the figures.
  run.arrivals = {};
  ChooseGroups(run, figures);
  std::vector<bool> chosen(run.groups.size(), false);
  chosen[0] = true;
  for (std::size_t i : figures.drawnGroups) chosen[i] = true;
  figures.groups.reserve(run.groups.size());
  for (std::size_t i = 0; i < run.groups.size(); ++i) {
    GroupStats& group = run.groups[i];
    // Matched before FigureGroup moves the message type and route out of the group.
    const GroupStats* base = MatchingGroup(baseline, group);
    const bool drawn = request.page && chosen[i];
    // Drawn groups get intervals even when none were requested for all; judging needs them for the
    // first group, all messages.
    const bool intervals = request.intervals || drawn || (i == 0 && request.judgedIntervals);
    // Figures are appended in the order of the run's groups, so the indexes in drawnGroups and
    // listedGroups fit both vectors.
    figures.groups.push_back(FigureGroup(group, base, figures, drawn, intervals, request.sums && chosen[i], request));
  }
  return figures;
}

}  // namespace latencylog
