#pragma once

// The texts that the table and the run report both show, made one way.

#include <optional>
#include <string>
#include <vector>

#include "latencylog/stats/figures/figures.h"
#include "latencylog/stats/figures/history.h"
#include "latencylog/stats/figures/statistic.h"
#include "latencylog/text/duration_text.h"
#include "latencylog/text/text_buffer.h"

namespace latencylog {

// A snapshot of a run still being followed: when, and how many of its messages it counts.
struct LiveState {
  int64_t asOfNs = 0;  // since the epoch
  uint64_t settled = 0, waiting = 0;
  int64_t refreshNs = 0;  // how often a new one comes
};

struct ReportOptions {
  std::vector<Percentile> percentiles;
  std::optional<DurationUnit> unit;      // none: each duration in the unit that fits it
  std::optional<Confidence> confidence;  // none: percentiles as points, as with -confidence off
  bool intervals = false;                // the table gives each percentile's interval on a row of its own
  std::optional<LiveState> live;         // none: the run is over
};

// "Live: as of 2027-01-04 17:30:02, 12,345 messages settled, 67 waiting for their timestamps".
std::string LiveText(const LiveState& live);

// A value of the statistic as people read it: a duration in `unit` (default:
// the unit that fits it), or a count with thousands separators.
std::string FormatStatistic(const Statistic& statistic, int64_t value, std::optional<DurationUnit> unit = std::nullopt);

// A change in percent with its sign and one decimal: "+12.3%", "-inf%".
std::string FormatChange(double percent);

// A cell of the figures: the statistic's value in the report's unit, "-" where it has none.
std::string StatisticCell(const Statistic& statistic, const std::optional<int64_t>& value,
                          const ReportOptions& options);

// A statistic's change from the baseline in percent, in parentheses where it
// lies within the noise of both runs; "-" where either has no value.
std::string ChangeCell(const Statistic& statistic, const StatisticFigure& figure, const ReportOptions& options);

// "all messages", "message type chat, route a -> b".
std::string GroupName(const GroupFigures& group);

std::string GroupName(const HistoryGroup& group);

// The name and the count: "all messages: 6 messages".
std::string GroupTitle(const GroupFigures& group);

// The sentence on the two nodes' clocks: the least gap's bound, at its moment.
std::string ClockSentence(const ClockFigures& clock);

// What the gaps say of B's clock over a segment: "B's clock gains 20.0 ppm on
// A's, between +19.2 and +20.9 ppm at 95% confidence (B minus A at most
// 75.20 µs at 09:30:00.000, 175.4 µs at 09:30:05.000)", or "too few windows
// with gaps to estimate a drift (B minus A at most 75.20 µs at 09:30:00.000)";
// times to the decimals the model's windows need.
std::string SegmentClause(const ClockSegment& segment, const ClockFigures& clock);

// "clock step of +200.0 µs at 09:30:02.500".
std::string StepLine(const ClockStep& step, int64_t width);

// A duration with its sign always written: "+100.0 µs", "-3.000 ms".
std::string SignedDuration(int64_t ns);

// A text from the inputs as the page shows it: escaped for HTML, and its
// control characters, which are no HTML characters, shown as the table does.
void AppendShownInHTML(TextBuffer& out, std::string_view text);

// A value an explanation of a tail names: "message type chat", "route a -> b",
// "size 4,096-8,191 bytes", "window 09:30:02.350", "load 256-511".
std::string TailValueText(const GroupFigures& group, const TailExplanation& explanation);

// "358 of 400": of the values with it, those in the tail.
std::string TailShareText(const TailExplanation& explanation);

// "99.2×".
std::string LiftText(double lift);

// "window 09:30:02.350 358 of 400 (lift 99.2×)".
std::string TailExplanationText(const GroupFigures& group, const TailExplanation& explanation);

// "why the b_processing tail (361 messages above p99 142.3 µs)".
std::string TailHeading(const Percentile& p, std::size_t stage, const StageTail& tail, const ReportOptions& options);

// "transport_b_queue: 82.1 µs + 7.9 ns per KiB (7.6 to 8.2)".
std::string SizeLineText(std::size_t stage, const SizeLine& line, const ReportOptions& options);

// "a_queue grows with load (Spearman 0.54)".
std::string LoadText(std::size_t stage, double spearman);

// What a group's tails say, where nothing goes with any of them: "nothing goes with any stage's tail above p99".
std::string NoTailText(const Percentile& p);

// "run 20 (nightly-20.json)"; the run of the summary files is "run 30 (this run)".
// "run 21 (commit=3f2a1c9, branch=main)": by its labels where it has any, else its file ("this run" for none).
std::string HistoryRunName(const HistoryFigures& history, std::size_t run);

// ", a change reported only beyond ±2% of the level before", or nothing without a minimum.
std::string MinimumChangeText(const HistoryFigures& history);

// "; 12 runs share a start with another and are ordered among them by file name", or nothing.
std::string SharedStartsText(const HistoryFigures& history);
// The runs left out of a history's changes and levels (HistoryFigures::wildRuns), the first few named.
std::string WildRunsText(const HistoryFigures& history);

// The same, then " at " its start in local time, where it has one.
std::string HistoryRunMoment(const HistoryFigures& history, std::size_t run);

// "commit=3f2a1c9" and the next, `between` them, as given.
std::string LabelsText(const RunLabels& labels, std::string_view between);

// Why a run is not judged against a level: "no level to be judged against: it
// needs 4 earlier runs of one level".
std::string NoLevelText();

// How the newest run is judged, after its name: ", against each figure's
// level before its latest change, ...", or ", which has no level ..." where
// no figure of all messages has a level.
std::string NewestJudgedText(const HistoryFigures& history);

// Whether the newest run's change in one figure is told from its level: it
// has one, and its interval excludes 0.
bool NewestTold(const HistorySeries* series);

// That change against its level: "+0.2%", in parentheses where not told,
// "-" where it has no level.
std::string NewestCell(const HistorySeries* series);

// What a slow message's stages leave of its end to end where one is unknown:
// "12.3% without a stage value", as the table and the page both say it.
std::string UnknownShareText(const SlowMessage& slow);

// "b_processing p99", and of a group "b_processing p99 of message type chat".
std::string HistorySeriesName(const HistoryFigures& history, const HistorySeries& series);

// A value of a history's figure: a duration in the report's unit, or for
// "incomplete" a share of the messages, "5.12%".
std::string HistoryValueText(std::size_t figure, double value, const ReportOptions& options);

// A change and where it lies: "+10.0% [+7.2%, +12.9%]", "-" for an unbounded end.
std::string HistoryChangeText(const std::optional<double>& percent, const std::optional<double>& least,
                              const std::optional<double>& most);

}  // namespace latencylog
