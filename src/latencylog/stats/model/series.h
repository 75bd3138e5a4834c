#pragma once

// A group's figures over time: its messages cut into windows of one width by
// the time each happened, and each window's percentiles, maximum and counts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/memory/huge_pages.h"
#include "latencylog/stats/model/hdr_histogram.h"
#include "latencylog/stats/model/percentile.h"
#include "latencylog/stats/model/value_sort.h"
#include "latencylog/summary/summary.h"

namespace latencylog {

struct TimeRange {
  int64_t earliest = 0;
  int64_t latest = 0;
};

// The least range that holds both.
std::optional<TimeRange> Spanning(const std::optional<TimeRange>& a, const std::optional<TimeRange>& b);

// When each message of a group happened and which stages it has, in the order
// the messages came: what cuts the group's values, kept in that order until
// they are sorted, into windows. Nine bytes a message.
class Timeline {
 public:
  // Beside one bit per stage of kStageLatencies.
  static constexpr uint8_t kTimed = 1 << 6, kIncomplete = 1 << 7;
  static_assert(kStageLatencies.size() <= 6);
  static constexpr uint8_t StageBit(std::size_t stage) { return static_cast<uint8_t>(1u << stage); }

  void Add(std::optional<int64_t> time, uint8_t flags);
  void Reserve(std::size_t messages);
  void Append(const Timeline& later);
  std::size_t size() const { return flags_.size(); }
  const std::optional<TimeRange>& range() const { return range_; }
  int64_t TimeOf(std::size_t message) const { return times_[message]; }
  uint8_t FlagsOf(std::size_t message) const { return flags_[message]; }
  void Clear();  // its memory kept for more

 private:
  LatencyValues times_;  // 0 where the message has no time
  std::vector<uint8_t, HugePageAllocator<uint8_t>> flags_;
  std::optional<TimeRange> range_;
};

// The window of `width` ns holding `time`: windows start at whole multiples of
// the width since the epoch, before it too.
int64_t WindowNumber(int64_t time, int64_t width);

// WindowNumber of times that mostly come in order, as a run's messages of one
// type do: a time in the last one's window or the next is numbered without a
// division.
class WindowNumbering {
 public:
  explicit WindowNumbering(int64_t width) : width_(width) {}
  int64_t Of(int64_t time) {
    const __int128 since = __int128{time} - start_;
    if (since >= 0 && since < width_) return number_;
    if (since >= width_ && since < 2 * __int128{width_}) {
      start_ += width_;
      return ++number_;
    }
    number_ = WindowNumber(time, width_);
    start_ = __int128{number_} * width_;
    return number_;
  }

 private:
  int64_t width_;
  int64_t number_ = 0;
  __int128 start_ = 0;  // of window number_
};

// How many windows of `width` run from the one holding range.earliest to the one holding range.latest.
unsigned __int128 WindowCount(const TimeRange& range, int64_t width);

// The narrowest width of 1, 2 or 5 × 10^k ns that cuts the range into at most kDefaultWindows.
inline constexpr int64_t kDefaultWindows = 120;
int64_t DefaultWindowWidth(const TimeRange& range);

// A window's width as -window and window gates give it: a duration of at least 1 ns.
std::optional<int64_t> ParseWindowWidth(std::string_view text);
// Why `text` is no such width, for the line that names it: "out of range (at
// most 9223372036.854775807s)", "not a whole number of ns", or what a width is.
std::string WindowWidthProblem(std::string_view text);

// A series may hold at most this many windows.
inline constexpr int64_t kMaxWindows = 10000;

// Which of the windows that hold any of a group's messages each message falls in.
struct WindowAssignment {
  static constexpr uint32_t kUntimed = UINT32_MAX;
  int64_t width = 0;
  std::vector<int64_t> numbers;                                     // of each window holding a message, ascending
  std::vector<int64_t> messages;                                    // in each of them
  std::vector<int64_t> incomplete;                                  // of those, the ones missing a required timestamp
  std::vector<std::array<int64_t, kStageLatencies.size()>> counts;  // of values in each of them, per stage
  std::vector<uint32_t, HugePageAllocator<uint32_t>> windowOf;      // per message: an index into `numbers`, or kUntimed
  int64_t untimed = 0;

  // Some window between the first and the last holds no message.
  bool HasEmptyWindows() const;
};
WindowAssignment AssignWindows(const Timeline& timeline, int64_t width);

// One stage's values cut by window, in no order within a window.
struct WindowedValues {
  std::vector<std::size_t> bounds;  // window i holds values [bounds[i], bounds[i + 1])
  LatencyValues values;
  HistogramRoom histogramRoom;  // what each window's HdrHistogram borrows

  std::span<int64_t> In(std::size_t window) {
    return std::span<int64_t>(values).subspan(bounds[window], bounds[window + 1] - bounds[window]);
  }
  std::span<const int64_t> In(std::size_t window) const {
    return std::span<const int64_t>(values).subspan(bounds[window], bounds[window + 1] - bounds[window]);
  }
};
// `inOrder` holds the stage's values in the order of the timeline's messages
// that have the stage. `sliced` is filled over what it held, so that one
// array serves every stage in turn.
void SliceStage(const WindowAssignment& windows, const Timeline& timeline, std::size_t stage,
                const LatencyValues& inOrder, WindowedValues* sliced);

// The windows every group's series shares: taken over all messages of a run.
struct SeriesFrame {
  int64_t width = 0;
  int64_t first = 0;    // number of the first window
  int64_t windows = 0;  // from the first to the last, the empty ones too
};

// A window of the series that holds a gap.
struct ClockWindow {
  int64_t index = 0;  // counted from the series' first window
  int64_t messages = 0;
  int64_t minGap = 0;
  int64_t minGapTime = 0;  // the time of the message with it, the earliest of equal ones
};

// One window of a series that holds a message of the group.
struct SeriesWindow {
  int64_t index = 0;  // counted from the series' first window
  int64_t messages = 0;
  int64_t incomplete = 0;
  std::array<int64_t, kStageLatencies.size()> counts{};
  std::optional<ClockWindow> gaps;  // of its messages that have timestamps from both nodes
};

struct Series {
  SeriesFrame frame;
  int64_t untimed = 0;  // messages without a time
  // The report's percentiles, which every group's series shares.
  std::shared_ptr<const std::vector<Percentile>> percentiles;
  const std::vector<Percentile>& Percentiles() const { return *percentiles; }
  std::size_t judgedAt = 0;                      // index of the percentile the worst window is judged at
  uint64_t enough = 0;                           // values a window needs to be judged at it (ValuesToJudge)
  std::size_t typical = 0;                       // index of the lowest percentile: a window's typical value
  std::optional<std::size_t> worst;              // index into `filled`
  std::vector<SeriesWindow> filled;              // ascending; the windows not listed hold no message
  int64_t fewestMessages = 0, mostMessages = 0;  // in a listed window

  // Each percentile, then the maximum, of a stage in a listed window; none where it has no value.
  std::optional<int64_t> Figure(std::size_t window, std::size_t stage, std::size_t column) const;
  std::size_t Columns() const { return percentiles->size() + 1; }

  // Filled in by BuildSeries: per listed window, per stage, Columns() figures.
  std::vector<int64_t> figures;

  // Where asked for, per listed window, per stage: the compressed HdrHistogram
  // of its values to this many significant digits, empty where it has none.
  int histogramDigits = 0;
  std::vector<std::string> histograms;
};

// The frame over `range` at `width`, or the default width when none is given; a
// frame of more than kMaxWindows is refused, naming the -window text and `run`.
Error FrameSeries(const TimeRange& range, std::optional<int64_t> width, std::string_view widthText,
                  std::string_view run, SeriesFrame* frame);

// What filling a stage of a series makes of each window: its histogram,
// where the series keeps them, and its figures.
struct SeriesParts {
  bool histograms = true, figures = true;
};

// A group's series is built in three steps, so that its stages can be filled
// on threads of their own: started from the group's windows, filled stage by
// stage from `inOrder`, its values as the timeline's messages brought them
// (each thread with its own `sliced`), and finished.
Series StartSeries(const WindowAssignment& windows, const SeriesFrame& frame,
                   std::shared_ptr<const std::vector<Percentile>> percentiles, int histogramDigits = 0);
void FillSeriesStage(Series& series, const WindowAssignment& windows, const Timeline& timeline, std::size_t stage,
                     const LatencyValues& inOrder, WindowedValues* sliced, SeriesParts parts = {});
void FinishSeries(Series& series);

// A stage's figures in each window, as FillSeriesStage finds them, from its
// values met in ascending order instead: a window's k-th value met is its
// k-th least, so none are selected, nor cut into windows but for the
// histograms a series may keep.
class AscendingWindowFigures {
 public:
  AscendingWindowFigures(Series& series, std::size_t stage);
  // `window` an index into series.filled.
  void Meet(uint32_t window, int64_t value) {
    Window& at = windows_[window];
    const uint64_t seen = ++at.seen;
    if (seen == at.nextRank) MeetRanks(at, window, value);
    if (seen == at.count) FiguresOf(window)[ascending_.size()] = value;  // the maximum
  }

 private:
  struct Window {
    uint64_t count = 0, seen = 0;
    std::size_t next = 0;   // the next percentile, in ascending order, to meet
    uint64_t nextRank = 0;  // its nearest rank; 0 past the last
  };
  int64_t* FiguresOf(uint32_t window) {
    return &series_.figures[(window * kStageLatencies.size() + stage_) * series_.Columns()];
  }
  // Gives `value` to each percentile whose nearest rank is the values the
  // window has met, and notes the next rank to wait for.
  void MeetRanks(Window& at, uint32_t window, int64_t value);

  Series& series_;
  std::size_t stage_;
  std::vector<std::size_t> ascending_;  // the percentiles' indices, ascending
  std::vector<uint64_t> ranks_;         // per window, each percentile's nearest rank in ascending order
  std::vector<Window> windows_;
};

}  // namespace latencylog
