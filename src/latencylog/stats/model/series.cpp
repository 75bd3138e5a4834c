/*
 * Turns a timeline of messages and their stage values into figures for each window of time.
 * AssignWindows numbers the windows in use and counts what they hold; StartSeries sizes the
 * results from that, and FillSeriesStage slices one stage's values by window and selects its
 * percentiles and maximum. AscendingWindowFigures reaches the same figures from values met in
 * ascending order. FinishSeries comes last, as it picks the worst window from the end-to-end
 * figures already filled in. Windows are referred to by their index among those that hold a
 * message, not by their number.
 */
#include "latencylog/stats/model/series.h"

#include <algorithm>
#include <string>

#include "latencylog/stats/model/hdr_histogram.h"
#include "latencylog/text/duration_text.h"
#include "latencylog/text/number_format.h"

namespace latencylog {

namespace {

// A table from window number to assignment index beats a search while it is
// no larger than this many entries a message.
constexpr unsigned __int128 kTableEntriesPerMessage = 4;
// A span of up to 65536 windows gets a table however few messages there are.
constexpr unsigned __int128 kTableEntriesAlways = 1 << 16;

// Each message that has a time, with the number of its window.
template <typename Visit>
void ForEachTimed(const Timeline& timeline, int64_t width, Visit&& visit) {
  // The numbering remembers the window of the last time it saw, so each pass starts a fresh one.
  WindowNumbering numbering(width);
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    if (timeline.FlagsOf(i) & Timeline::kTimed) visit(i, numbering.Of(timeline.TimeOf(i)));
  }
}

// Each window's index among those that hold a message, numbered in ascending order: by a table
// over the span where it is small, else by a search of the numbers in use.
void NumberWindows(const Timeline& timeline, WindowAssignment& windows) {
  // The timeline must have a range, that is, at least one message with a time; AssignWindows
  // checks this before calling.
  const TimeRange& range = *timeline.range();
  const int64_t first = WindowNumber(range.earliest, windows.width);
  const unsigned __int128 span = WindowCount(range, windows.width);
  // The second condition keeps each offset within 32 bits and below kUntimed, so that no window
  // can be taken for the mark of a message without a time.
  if (span <= std::max(kTableEntriesAlways, kTableEntriesPerMessage * timeline.size()) &&
      span < WindowAssignment::kUntimed) {
    // Each message's offset from the first window, then its window's index
    // once the windows in use are numbered: its time is numbered once.
    std::vector<uint32_t> slot(static_cast<std::size_t>(span), 0);
    // With messages in windows 10, 12 and 12, the offsets are 0, 2 and 2 and the slots become 1,
    // 0, 1. The loop below then lists numbers 10 and 12 and turns the slots into 0, 0, 1, so the
    // messages end at indices 0, 1 and 1.
    ForEachTimed(timeline, windows.width, [&](std::size_t i, int64_t number) {
      const auto offset = static_cast<uint32_t>(number - first);
      slot[offset] = 1;
      windows.windowOf[i] = offset;
    });
    uint32_t next = 0;
    for (std::size_t offset = 0; offset < slot.size(); ++offset) {
      if (!slot[offset]) continue;
      windows.numbers.push_back(first + static_cast<int64_t>(offset));
      slot[offset] = next++;
    }
    // Messages without a time still hold kUntimed, which lies outside the table and must not be
    // looked up in it.
    for (uint32_t& window : windows.windowOf) {
      if (window != WindowAssignment::kUntimed) window = slot[window];
    }
    return;
  }
  // The sparse case gathers one number per timed message, then sorts and removes duplicates. The
  // numbers must be ascending before the second pass, which finds each message's index by binary
  // search.
  ForEachTimed(timeline, windows.width, [&](std::size_t, int64_t number) { windows.numbers.push_back(number); });
  std::sort(windows.numbers.begin(), windows.numbers.end());
  windows.numbers.erase(std::unique(windows.numbers.begin(), windows.numbers.end()), windows.numbers.end());
  ForEachTimed(timeline, windows.width, [&](std::size_t i, int64_t number) {
    const auto at = std::lower_bound(windows.numbers.begin(), windows.numbers.end(), number);
    windows.windowOf[i] = static_cast<uint32_t>(at - windows.numbers.begin());
  });
}

// The median of the counts, doubled so that the mean of the middle two stays whole.
uint64_t TwiceMedian(std::vector<int64_t> counts) {
  // `counts` must not be empty. For 4, 1, 3, 10 the upper middle is 4 and the lower 3, so the
  // result is 7, twice the median of 3.5. The vector is taken by value because the selection
  // reorders it.
  const std::size_t middle = counts.size() / 2;
  std::nth_element(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(middle), counts.end());
  const auto upper = static_cast<uint64_t>(counts[middle]);
  if (counts.size() % 2 == 1) return 2 * upper;
  // nth_element leaves nothing greater than the upper middle before it, so the greatest of that
  // front part is the lower middle.
  const auto lower =
      static_cast<uint64_t>(*std::max_element(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(middle)));
  return lower + upper;
}

// The highest percentile that windows of a typical number of end-to-end values can tell from their
// maximum; the lowest when none can.
std::size_t JudgingPercentile(const Series& series) {
  std::vector<int64_t> counts;
  for (const SeriesWindow& window : series.filled) {
    if (window.counts[kEndToEndStage] > 0) counts.push_back(window.counts[kEndToEndStage]);
  }
  // Zero here means no window has an end-to-end value; even p100, which needs one value, is then
  // passed over and the lowest percentile is returned.
  const uint64_t twiceTypical = counts.empty() ? 0 : TwiceMedian(std::move(counts));
  const std::vector<Percentile>& ps = series.Percentiles();
  std::optional<std::size_t> highest;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    // Both sides are doubled to match the median. With 150 values in a typical window, p99 needs
    // 100 and passes (200 against 300), while p99.9 needs 1000 and does not.
    if (2 * static_cast<unsigned __int128>(ValuesToJudge(ps[i])) > twiceTypical) continue;
    if (!highest || PercentileBelow(ps[*highest], ps[i])) highest = i;
  }
  return highest.value_or(LowestPercentile(ps));
}

// The window with the greatest end to end at the judging percentile among those with enough values
// for it; the earliest of equal ones.
std::optional<std::size_t> FindWorstWindow(const Series& series) {
  const uint64_t enough = series.enough;
  std::optional<std::size_t> worst;
  for (std::size_t w = 0; w < series.filled.size(); ++w) {
    // `enough` is at least 1, so a window that gets past this line has a value and Figure can be
    // dereferenced.
    if (static_cast<uint64_t>(series.filled[w].counts[kEndToEndStage]) < enough) continue;
    const int64_t value = *series.Figure(w, kEndToEndStage, series.judgedAt);
    // The strict comparison keeps the earlier window when two are equal.
    if (!worst || value > *series.Figure(*worst, kEndToEndStage, series.judgedAt)) worst = w;
  }
  return worst;
}

// The indices of `percentiles`, the lowest percentile's first.
std::vector<std::size_t> AscendingOrder(const std::vector<Percentile>& percentiles) {
  std::vector<std::size_t> ascending(percentiles.size());
  for (std::size_t c = 0; c < ascending.size(); ++c) ascending[c] = c;
  std::sort(ascending.begin(), ascending.end(),
            [&](std::size_t a, std::size_t b) { return PercentileBelow(percentiles[a], percentiles[b]); });
  return ascending;
}

// Each percentile's value by nearest rank, then the maximum, of a window's
// values: by selection, as a window needs only these few order statistics.
// `ascending` orders the percentiles.
void SelectFigures(std::span<int64_t> values, const std::vector<Percentile>& percentiles,
                   const std::vector<std::size_t>& ascending, int64_t* figures) {
  // `values` must not be empty, and is reordered in place. Ranks do not fall as the percentiles
  // rise, so each selection can start after the last one placed. For 10 values, p50, p90 and p99
  // land at indices 4, 8 and 9; p99.9 shares index 9 with p99 and is read there without another
  // selection.
  auto from = values.begin(), last = values.begin();
  for (std::size_t c : ascending) {
    last = values.begin() + static_cast<std::ptrdiff_t>(NearestRank(percentiles[c], values.size()) - 1);
    // A rank already placed stays in place; the next one lies after it.
    if (last >= from) {
      std::nth_element(from, last, values.end());
      from = last + 1;
    }
    figures[c] = *last;
  }
  // Everything from `last` on is at least as great as what comes before, so the maximum is sought
  // in that tail alone. Without percentiles, `last` is still the beginning and the whole window is
  // searched.
  figures[percentiles.size()] = *std::max_element(last, values.end());
}

}  // namespace

std::optional<TimeRange> Spanning(const std::optional<TimeRange>& a, const std::optional<TimeRange>& b) {
  // A missing range adds nothing: the other is returned as it is, and none results when both are
  // missing.
  if (!a || !b) return a ? a : b;
  return TimeRange{std::min(a->earliest, b->earliest), std::max(a->latest, b->latest)};
}

void Timeline::Add(std::optional<int64_t> time, uint8_t flags) {
  // The 0 stored for a missing time is a filler that keeps both arrays the same length. A real
  // time of 0 is told from it by kTimed, and the filler does not widen the range.
  times_.push_back(time.value_or(0));
  flags_.push_back(time ? static_cast<uint8_t>(flags | kTimed) : flags);
  if (!time) return;
  if (!range_) range_ = TimeRange{*time, *time};
  range_->earliest = std::min(range_->earliest, *time);
  range_->latest = std::max(range_->latest, *time);
}

void Timeline::Reserve(std::size_t messages) {
  times_.reserve(messages);
  flags_.reserve(messages);
}

void Timeline::Append(const Timeline& later) {
  times_.insert(times_.end(), later.times_.begin(), later.times_.end());
  flags_.insert(flags_.end(), later.flags_.begin(), later.flags_.end());
  range_ = Spanning(range_, later.range_);
}

void Timeline::Clear() {
  times_.clear();
  flags_.clear();
  // Add widens an existing range but does not narrow it, so an old one left here would stretch
  // over the next messages.
  range_.reset();
}

int64_t WindowNumber(int64_t time, int64_t width) {
  // Division rounds toward zero, so times before the epoch that are not on a boundary need one
  // less. At width 100, -150 gives -1 with remainder -50, hence window -2, while -100 stays in
  // window -1. The width must be positive.
  const int64_t quotient = time / width;
  return quotient - (time % width < 0 ? 1 : 0);
}

unsigned __int128 WindowCount(const TimeRange& range, int64_t width) {
  // Taken in 128 bits because the whole int64 range at width 1 has 2^64 windows, one more than 64
  // bits can hold.
  const __int128 span = static_cast<__int128>(WindowNumber(range.latest, width)) - WindowNumber(range.earliest, width);
  return static_cast<unsigned __int128>(span) + 1;
}

int64_t DefaultWindowWidth(const TimeRange& range) {
  // 5 × 10^18 ns cuts even the whole range of int64 into five windows.
  for (int64_t scale = 1;; scale *= 10) {
    for (int64_t step : {1, 2, 5}) {
      // Widths are tried in ascending order, so the first that fits is the narrowest. For times
      // from 0 to 10 s, 50 ms gives 201 windows and 100 ms gives 101, so 100 ms is chosen.
      if (WindowCount(range, step * scale) <= kDefaultWindows) return step * scale;
    }
  }
}

std::optional<int64_t> ParseWindowWidth(std::string_view text) {
  const std::optional<int64_t> width = ParseDuration(text);
  // Zero is refused because WindowNumber divides by the width.
  if (!width || *width == 0) return std::nullopt;
  return width;
}

std::string WindowWidthProblem(std::string_view text) {
  switch (DurationProblemOf(text)) {
    case DurationProblem::kOutOfRange: return "out of range (at most 9223372036.854775807s)";
    case DurationProblem::kBelowNanosecond: return "not a whole number of ns";
    default: return "a duration of at least 1 ns, such as 100ms or 1s";
  }
}

Error FrameSeries(const TimeRange& range, std::optional<int64_t> width, std::string_view widthText,
                  std::string_view run, SeriesFrame* frame) {
  // A default width gives at most kDefaultWindows, well under the limit, so the refusal below can
  // arise only from a width that was given. An hour at 100 ms, some 36000 windows, is refused, and
  // `frame` is then left as it was.
  const int64_t chosen = width.value_or(DefaultWindowWidth(range));
  const unsigned __int128 windows = WindowCount(range, chosen);
  if (windows > kMaxWindows) {
    return Error("-window " + std::string(widthText) + " gives " + FormatCount(static_cast<__int128>(windows)) +
                 " windows over " + std::string(run) + " (at most " + FormatCount(kMaxWindows) +
                 "): choose a wider window");
  }
  *frame = SeriesFrame{chosen, WindowNumber(range.earliest, chosen), static_cast<int64_t>(windows)};
  return Error();
}

bool WindowAssignment::HasEmptyWindows() const {
  // Windows 3, 4 and 7 span 7 - 3 + 1 = 5 numbers but only three are listed, so some are empty.
  return !numbers.empty() &&
         static_cast<unsigned __int128>(static_cast<__int128>(numbers.back()) - numbers.front()) + 1 > numbers.size();
}

WindowAssignment AssignWindows(const Timeline& timeline, int64_t width) {
  WindowAssignment windows;
  windows.width = width;
  // Every message starts as untimed, and NumberWindows overwrites the entries of those with a
  // time.
  windows.windowOf.assign(timeline.size(), WindowAssignment::kUntimed);
  if (timeline.range()) NumberWindows(timeline, windows);
  windows.messages.assign(windows.numbers.size(), 0);
  windows.incomplete.assign(windows.numbers.size(), 0);
  windows.counts.assign(windows.numbers.size(), {});
  // Most messages have every stage: a window's counts are its messages less
  // those that lack each, counted first.
  constexpr uint8_t kEveryStage = (1u << kStageLatencies.size()) - 1;
  // In this loop `counts` holds how many messages lack each stage; the loop after it turns them
  // into values present. A window of 10 messages, 2 of them without a stage, ends with 8 for it.
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    const uint32_t window = windows.windowOf[i];
    if (window == WindowAssignment::kUntimed) {
      ++windows.untimed;
      continue;
    }
    const uint8_t flags = timeline.FlagsOf(i);
    ++windows.messages[window];
    if (flags & Timeline::kIncomplete) ++windows.incomplete[window];
    if ((flags & kEveryStage) == kEveryStage) continue;
    for (std::size_t s = 0; s < kStageLatencies.size(); ++s)
      windows.counts[window][s] += (flags & Timeline::StageBit(s)) == 0;
  }
  for (std::size_t w = 0; w < windows.counts.size(); ++w) {
    for (int64_t& count : windows.counts[w]) count = windows.messages[w] - count;
  }
  return windows;
}

// A counting sort by window: the counts from AssignWindows fix where each window's values start,
// and one pass over the messages drops each value in place. `windows` must come from this same
// timeline, or the bounds will not match the values.
void SliceStage(const WindowAssignment& windows, const Timeline& timeline, std::size_t stage,
                const LatencyValues& inOrder, WindowedValues* sliced) {
  std::vector<std::size_t>& bounds = sliced->bounds;
  bounds.assign(windows.numbers.size() + 1, 0);
  for (std::size_t w = 0; w < windows.numbers.size(); ++w) {
    // Counts of 3, 0 and 2 give bounds 0, 3, 3, 5; an empty window gets an empty range.
    bounds[w + 1] = bounds[w] + static_cast<std::size_t>(windows.counts[w][stage]);
  }
  sliced->values.resize(bounds.back());
  // Where the next value of each window goes, starting from its lower bound.
  std::vector<std::size_t> next(bounds.begin(), bounds.end() - 1);
  const uint8_t bit = Timeline::StageBit(stage);
  std::size_t value = 0;
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    if (!(timeline.FlagsOf(i) & bit)) continue;
    const uint32_t window = windows.windowOf[i];
    if (window != WindowAssignment::kUntimed) sliced->values[next[window]++] = inOrder[value];
    // Advances for untimed messages too, since `inOrder` holds their values as well. Skipping them
    // would pair every later value with the wrong message.
    ++value;
  }
}

std::optional<int64_t> Series::Figure(std::size_t window, std::size_t stage, std::size_t column) const {
  // The slots of an empty window hold the 0 they were started with, so the count is what tells a
  // missing figure from a real 0.
  if (filled[window].counts[stage] == 0) return std::nullopt;
  return figures[(window * kStageLatencies.size() + stage) * Columns() + column];
}

Series StartSeries(const WindowAssignment& windows, const SeriesFrame& frame,
                   std::shared_ptr<const std::vector<Percentile>> percentiles, int histogramDigits) {
  Series series;
  series.histogramDigits = histogramDigits;
  if (histogramDigits > 0) series.histograms.resize(windows.numbers.size() * kStageLatencies.size());
  series.frame = frame;
  series.percentiles = std::move(percentiles);
  series.untimed = windows.untimed;
  series.filled.resize(windows.numbers.size());
  for (std::size_t w = 0; w < windows.numbers.size(); ++w) {
    // The index is taken from the shared frame's first window, so the same index means the same
    // stretch of time in every group. The windows must have been assigned at the frame's width.
    series.filled[w] = SeriesWindow{windows.numbers[w] - frame.first, windows.messages[w], windows.incomplete[w],
                                    windows.counts[w], std::nullopt};
  }
  // All slots are made here, so that filling a stage writes to its own slots without resizing,
  // which is what lets stages be filled at once.
  series.figures.assign(series.filled.size() * kStageLatencies.size() * series.Columns(), 0);
  return series;
}

// Each window's histogram of the stage, of its values as SliceStage cut them.
void RecordHistograms(Series& series, std::size_t stage, WindowedValues& sliced) {
  for (std::size_t w = 0; w < series.filled.size(); ++w) {
    // A window without values keeps its empty string, and LeastAndMost is not asked about an empty
    // span.
    if (series.filled[w].counts[stage] == 0) continue;
    const std::span<const int64_t> values = sliced.In(w);
    const auto [least, greatest] = LeastAndMost(values);
    HdrHistogram histogram(series.histogramDigits, least, greatest, sliced.histogramRoom);
    histogram.Record(values);
    series.histograms[w * kStageLatencies.size() + stage] = histogram.Encode();
  }
}

void FillSeriesStage(Series& series, const WindowAssignment& windows, const Timeline& timeline, std::size_t stage,
                     const LatencyValues& inOrder, WindowedValues* sliced, SeriesParts parts) {
  // Histograms are dropped where the series keeps none; if no figures are wanted either, the
  // slicing is skipped as well.
  parts.histograms = parts.histograms && series.histogramDigits > 0;
  if (!parts.histograms && !parts.figures) return;
  SliceStage(windows, timeline, stage, inOrder, sliced);
  if (parts.histograms) RecordHistograms(series, stage, *sliced);
  if (!parts.figures) return;
  const std::vector<Percentile>& percentiles = series.Percentiles();
  const std::vector<std::size_t> ascending = AscendingOrder(percentiles);
  for (std::size_t w = 0; w < series.filled.size(); ++w) {
    if (series.filled[w].counts[stage] == 0) continue;
    // Selection shuffles the values within this window's span, which the next stage's slicing
    // overwrites.
    SelectFigures(sliced->In(w), percentiles, ascending,
                  &series.figures[(w * kStageLatencies.size() + stage) * series.Columns()]);
  }
}

AscendingWindowFigures::AscendingWindowFigures(Series& series, std::size_t stage)
    : series_(series), stage_(stage), ascending_(AscendingOrder(series.Percentiles())) {
  windows_.resize(series.filled.size());
  // The ranks lie window after window, one for each percentile in ascending order, so window w
  // starts at w times their number.
  ranks_.reserve(series.filled.size() * ascending_.size());
  for (std::size_t w = 0; w < series.filled.size(); ++w) {
    windows_[w].count = static_cast<uint64_t>(series.filled[w].counts[stage]);
    for (const std::size_t c : ascending_) ranks_.push_back(NearestRank(series.Percentiles()[c], windows_[w].count));
    // Meet raises `seen` before comparing, so it is at least 1 there and a nextRank of 0 matches
    // nothing.
    windows_[w].nextRank = ascending_.empty() ? 0 : ranks_[w * ascending_.size()];
  }
}

void AscendingWindowFigures::MeetRanks(Window& at, uint32_t window, int64_t value) {
  const std::size_t n = ascending_.size();
  int64_t* figures = FiguresOf(window);
  // A loop, because several percentiles can share a rank. In a window of 10 values, p50, p99 and
  // p99.9 have ranks 5, 10 and 10: the fifth value met settles p50, and the tenth settles both
  // others and sets nextRank to 0.
  for (; at.next < n && ranks_[window * n + at.next] == at.seen; ++at.next) figures[ascending_[at.next]] = value;
  at.nextRank = at.next < n ? ranks_[window * n + at.next] : 0;
}

void FinishSeries(Series& series) {
  const std::vector<Percentile>& percentiles = series.Percentiles();
  // Without a listed window there is no element to point at, and both numbers stay 0.
  if (!series.filled.empty()) {
    const auto [fewest, most] =
        std::minmax_element(series.filled.begin(), series.filled.end(),
                            [](const SeriesWindow& a, const SeriesWindow& b) { return a.messages < b.messages; });
    series.fewestMessages = fewest->messages;
    series.mostMessages = most->messages;
  }
  // The order matters: `enough` follows from judgedAt, and FindWorstWindow reads both. There must
  // be at least one percentile, as judgedAt indexes the list on the next line.
  series.judgedAt = JudgingPercentile(series);
  series.enough = ValuesToJudge(percentiles[series.judgedAt]);
  series.typical = LowestPercentile(percentiles);
  series.worst = FindWorstWindow(series);
}

}  // namespace latencylog
