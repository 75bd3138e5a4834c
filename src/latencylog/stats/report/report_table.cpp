/*
 * Renders the figures of one run, or the history of many, as plain text appended to a TextBuffer.
 * WriteReportTable prints the header lines and then, group by group, the stage table, the window
 * series, message types, missing timestamps, slowest messages, clocks and tail. WriteHistoryTable
 * prints the span of runs, the changes found and the newest run against its level. The helpers
 * format figures that are already computed; those that print a table gather its cells into rows
 * and hand them to AppendAligned, which needs them all before it can write a line.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>

#include "latencylog/read/message_key.h"
#include "latencylog/stats/figures/statistic.h"
#include "latencylog/stats/report/report.h"
#include "latencylog/text/number_format.h"
#include "latencylog/text/quantity_text.h"
#include "latencylog/text/terminal_text.h"

namespace latencylog {

namespace {

constexpr std::size_t kMaxHeaderInputs = 90;  // columns of input names before they are summed up

// Columns on a terminal: UTF-8 continuation bytes take none.
std::size_t DisplayWidth(std::string_view text) {
  // Counting the bytes whose top two bits are not 10 counts code points, each taken as one column.
  // "≤" is three bytes but one column, so padding by size() would leave its row two spaces short.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

using Row = std::vector<std::string>;

// Rows of cells, each column as wide as its widest cell: the first and those
// from `leftFrom` on left-aligned, the numbers between right-aligned.
void AppendAligned(TextBuffer& out, const std::vector<Row>& rows, std::size_t leftFrom = SIZE_MAX) {
  // Two passes, because a column's width is known only after every row has been seen. Rows may
  // differ in length: widths grows to the longest one, new columns start at 0, and a shorter row
  // just ends early.
  std::vector<std::size_t> widths;
  for (const Row& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  }
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Cannot go below zero, as the first pass made widths[i] at least this cell's width. In a
      // column 8 wide, a cell of 5 gets 3 spaces, after the text when left-aligned and before it
      // otherwise.
      const std::string padding(widths[i] - DisplayWidth(row[i]), ' ');
      if (i == 0) {
        // This trailing space and the leading one of the next cell put two spaces after the first
        // column; the later columns are one space apart.
        line += row[i] + padding + " ";
      } else if (i >= leftFrom) {
        line += " " + row[i] + padding;
      } else {
        line += " " + padding + row[i];
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
}

// "[4.812 ms, 5.301 ms]" under a percentile's cell; "-" for an unbounded side.
std::string IntervalCell(const Statistic& statistic, const StatisticFigure& figure, const ReportOptions& options) {
  // The cell stays empty when there is no interval to show, since "-" inside the brackets already
  // stands for an open side.
  if (!statistic.HasInterval() || !figure.value) return "";
  const auto end = [&](const std::optional<int64_t>& v) {
    return v ? FormatStatistic(statistic, *v, options.unit) : "-";
  };
  return "[" + end(figure.interval.lower) + ", " + end(figure.interval.upper) + "]";
}

// Each stage takes one to four rows: its values, then the intervals if they are asked for and a
// confidence is set, then the baseline and the change if the group has a baseline. The header is
// an ordinary first row, so its names count towards the column widths.
void AppendStageTable(TextBuffer& out, const RunFigures& run, const GroupFigures& group, const ReportOptions& options) {
  // The index of a column here is also the index given to figures.Of, so both must follow the
  // order of run.statistics.
  const std::span<const Statistic> columns(run.statistics.data(), run.columns);
  std::vector<Row> rows;
  Row header = {"stage"};
  for (const Statistic& statistic : columns) header.push_back(statistic.name);
  rows.push_back(header);
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    const StageFigures figures = group.Stage(s);
    const auto row = [&](std::string name, const auto& cell) {
      Row cells = {std::move(name)};
      for (std::size_t c = 0; c < columns.size(); ++c) cells.push_back(cell(columns[c], figures.Of(c)));
      rows.push_back(std::move(cells));
    };
    row(std::string(kStageLatencies[s].name), [&](const Statistic& statistic, const StatisticFigure& f) {
      return StatisticCell(statistic, f.value, options);
    });
    if (options.intervals && options.confidence) {
      row("  interval",
          [&](const Statistic& statistic, const StatisticFigure& f) { return IntervalCell(statistic, f, options); });
    }
    if (!group.hasBaseline) continue;
    row("  baseline", [&](const Statistic& statistic, const StatisticFigure& f) {
      return StatisticCell(statistic, f.baseline, options);
    });
    row("  change",
        [&](const Statistic& statistic, const StatisticFigure& f) { return ChangeCell(statistic, f, options); });
  }
  AppendAligned(out, rows);
}

void AppendMessageTypes(TextBuffer& out, const GroupFigures& group) {
  out += "message types:";
  bool first = true;
  for (const auto& [type, count] : group.messageTypes) {
    out += (first ? " " : ", ") + TerminalSafe(type) + " " + FormatCount(count);
    first = false;
  }
  out += "\n";
}

// missingTimestamps is read with the indices of kRequiredTimestamps, so the two must keep the same
// order. A timestamp that no message lacks still gets its row, with a count of 0.
void AppendMissingTimestamps(TextBuffer& out, const GroupFigures& group) {
  out += "messages missing each required timestamp:\n";
  std::vector<Row> rows;
  for (std::size_t i = 0; i < kRequiredTimestamps.size(); ++i) {
    rows.push_back({"  " + std::string(NameOf(kRequiredTimestamps[i])), FormatCount(group.missingTimestamps[i])});
  }
  AppendAligned(out, rows);
}

void AppendSlowest(TextBuffer& out, const GroupFigures& group, const ReportOptions& options) {
  if (group.slowest.empty()) return;
  out += "slowest messages by end to end:\n";
  std::vector<Row> rows;
  for (const SlowMessage& slow : group.slowest) {
    std::string largest = "largest: -";
    // A share of a total that is zero or negative means nothing, so such a message gets a note on
    // the clocks instead. Otherwise a share of 0.625 prints as 62.5 percent, and "largest" becomes
    // "largest known" when some stage has no value, because that stage might be the larger one.
    if (slow.EndToEnd <= 0) {
      largest = "clocks: end to end ≤ 0";
    } else if (slow.LargestStage) {
      largest = std::string(slow.SomeUnknown ? "largest known: " : "largest: ") +
                std::string(kStageLatencies[*slow.LargestStage].name) + " " + FormatPercent(slow.LargestShare * 100, 1);
    }
    if (slow.EndToEnd > 0 && slow.SomeUnknown) {
      largest += "; " + UnknownShareText(slow);
    }
    rows.push_back(
        {"  " + TerminalSafe(MessageName(KeyOf(slow))), FormatDuration(slow.EndToEnd, options.unit), largest});
  }
  // Column 2 holds the note and is left-aligned as text; the duration in column 1 stays
  // right-aligned.
  AppendAligned(out, rows, 2);
}

// Messages per second in a window of `width` ns.
std::string RateOf(int64_t messages, int64_t width) {
  // The count becomes a double before it is multiplied, so the product cannot overflow int64. 500
  // messages in a window of 10,000,000,000 ns give 50 per second. The width must not be 0.
  return FormatRate(static_cast<double>(messages) * 1e9 / static_cast<double>(width));
}

std::string OverTime(const RunFigures& run, const Series& series, const GroupFigures& group,
                     const ReportOptions& options) {
  const SeriesFrame& frame = series.frame;
  // Windows are numbered from time zero in steps of the width: with first 3 and a width of 10 s
  // the series starts at 30 s. The product is made in 128 bits so that it does not overflow int64.
  const __int128 start = static_cast<__int128>(frame.first) * frame.width;
  std::string line = "over time: " + CountOf(frame.windows, "window") + " of " + FormatExactDuration(frame.width) +
                     " from " + FormatLocalTime(start, frame.width);
  if (!series.filled.empty()) {
    // The rates are compared as text, so two that differ but print alike are shown once and not as
    // a range.
    const std::string range = RateOf(series.fewestMessages, frame.width), to = RateOf(series.mostMessages, frame.width);
    line += "; " + (range == to ? range : range + " to " + to) + " messages/s";
  }
  if (series.untimed > 0) line += "; " + CountOf(series.untimed, "message") + " without an A_ timestamp";
  const Percentile& p = series.Percentiles()[series.judgedAt];
  if (!series.worst) {
    return line + "; no window holds " + FormatCount(static_cast<__int128>(series.enough)) +
           " end_to_end values to judge p" + p.text;
  }
  // The index counts windows from the start of the series, not from time zero: index 4 at a width
  // of 10 s begins 40 s after start.
  const __int128 worstStart = start + static_cast<__int128>(series.filled[*series.worst].index) * frame.width;
  // Only the first ten characters of the two formatted times are compared. When they match, the
  // worst window's time is asked for with the flag false, as the start earlier in the line already
  // tells the day.
  const bool sameDay =
      FormatLocalTime(worstStart, 1'000'000'000).substr(0, 10) == FormatLocalTime(start, 1'000'000'000).substr(0, 10);
  // IndexOf uses this statistic to find the run's own column, so the value in parentheses is for
  // the same percentile as the window's.
  const Statistic statistic{Statistic::Kind::kPercentile, p, "p" + p.text};
  return line + "; worst window " + FormatLocalTime(worstStart, frame.width, !sameDay) + ": end_to_end p" + p.text +
         " " + StatisticCell(statistic, series.Figure(*series.worst, kEndToEndStage, series.judgedAt), options) +
         " (run " + StatisticCell(statistic, group.Stage(kEndToEndStage).Value(run.IndexOf(statistic)), options) + ")";
}

std::string HeaderLine(const RunFigures& run) {
  std::string names;
  for (const std::string& input : run.inputs) names += (names.empty() ? "" : ", ") + TerminalSafe(input);
  // One or two inputs are listed by name however long they are. Twenty names of 10 columns join to
  // 238 columns, above the limit, and become the count with the first and last name.
  if (DisplayWidth(names) > kMaxHeaderInputs && run.inputs.size() > 2) {
    names = DecimalText(run.inputs.size()) + " files, " + TerminalSafe(run.inputs.front()) + " to " +
            TerminalSafe(run.inputs.back());
  }
  return "latency-stats: " + CountOf(run.messages, "message") + " from " + names + "\n";
}

// The clocks line, a clause per segment of the gaps' floor, and a line per step.
void AppendClocks(TextBuffer& out, const GroupFigures& group) {
  out += "clocks: " + ClockSentence(group.clock);
  // The model is made in the series' windows: without a series there is none.
  if (!group.series) {
    out += "\n";
    return;
  }
  const ClockFigures& clock = group.clock;
  const int64_t width = group.series->frame.width;
  for (std::size_t i = 0; i < clock.segments.size(); ++i) {
    out += (i == 0 ? "; " : "; then ") + SegmentClause(clock.segments[i], clock);
  }
  out += "\n";
  for (const ClockStep& step : clock.steps) out += StepLine(step, width) + "\n";
}

std::string RunMoment(const HistoryFigures& history, std::size_t run) {
  return TerminalSafe(HistoryRunMoment(history, run));
}

void AppendChanges(TextBuffer& out, const HistoryFigures& history, const ReportOptions& options) {
  const std::size_t changes = history.Changes();
  if (changes == 0) {
    out += "no changes\n";
    return;
  }
  out += CountOf(static_cast<int64_t>(changes), "change") + ":\n";
  std::size_t shown = 0;
  for (const HistorySeries& series : history.series) {
    for (const HistoryChange& change : series.changes) {
      if (shown++ == kTableChanges) break;
      // The figure's index goes to HistoryValueText because one figure is a fraction shown in
      // percent while the others are durations.
      out += "  " + TerminalSafe(HistorySeriesName(history, series)) + " from " + RunMoment(history, change.at) + ": " +
             HistoryValueText(series.figure, change.before, options) + " -> " +
             HistoryValueText(series.figure, change.after, options) + ", " +
             HistoryChangeText(change.percent, change.least, change.most) + "\n";
    }
  }
  if (shown > kTableChanges) {
    out += "  and " + FormatCount(static_cast<int64_t>(changes - kTableChanges)) + " more (-json lists them all)\n";
  }
}

// The newest run's change against its level, a row per stage and a column per figure.
void AppendNewest(TextBuffer& out, const HistoryFigures& history) {
  // Needs at least one run: size() is unsigned, so with none the subtraction would wrap to a huge
  // index.
  const std::size_t newest = history.runs.size() - 1;
  out += "newest: " + RunMoment(history, newest) + NewestJudgedText(history) + "\n";
  // The heading has then already said that there is no level to judge against, so the table is
  // left out instead of being filled with dashes.
  if (!history.NewestJudged()) return;
  std::vector<Row> rows{{"stage"}};
  for (std::string_view figure : kHistoryFigures) rows.front().emplace_back(figure);
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    Row row{std::string(kStageLatencies[s].name)};
    for (std::size_t f = 0; f < kHistoryFigures.size(); ++f) row.push_back(NewestCell(history.Find(s, f)));
    rows.push_back(std::move(row));
  }
  AppendAligned(out, rows);
}

}  // namespace

// Needs at least one run, since the first and the last are named. The optional clauses, such as
// SharedStartsText, are either empty or begin with their own separator, so they are joined without
// one here.
void WriteHistoryTable(const HistoryFigures& history, const ReportOptions& options, TextBuffer& out) {
  out += "\nhistory: " + CountOf(static_cast<int64_t>(history.runs.size()), "run") + ", from " + RunMoment(history, 0) +
         " to " + RunMoment(history, history.runs.size() - 1) + SharedStartsText(history) + WildRunsText(history) +
         "\n";
  // A change has a level on each side of it and each level needs kMinimumSegmentRuns runs, hence
  // twice that number for the shortest series searched.
  out += FormatCount(static_cast<int64_t>(history.searched)) + " series of " + DecimalText(2 * kMinimumSegmentRuns) +
         " runs or more searched for changes, at " + history.confidence.text +
         "% confidence over them all, each level set by " + DecimalText(kMinimumSegmentRuns) + " runs or more" +
         MinimumChangeText(history) + "\n";
  AppendChanges(out, history, options);
  AppendNewest(out, history);
}

namespace {

// Each stage's tail explained, its first kTableExplanations values; the stages that grow with size and load.
constexpr std::size_t kTableExplanations = 3;
// run.tail must be set whenever group.tail is: it is dereferenced for the headings and for the
// closing sentence.
void AppendTail(TextBuffer& out, const RunFigures& run, const GroupFigures& group, const ReportOptions& options) {
  if (!group.tail) return;
  std::vector<std::string> sizes, loads;
  bool explained = false;
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    const std::optional<StageTail>& tail = group.tail->stages[s];
    if (!tail) continue;
    // Size and load texts are collected before the check for explanations, because a stage without
    // explanations can still have them. They are printed after the loop, so the explanations of
    // all stages come first.
    if (tail->sizeStated) sizes.push_back(SizeLineText(s, *tail->line, options));
    if (tail->loadStated) loads.push_back(LoadText(s, *tail->spearman));
    if (tail->explanations.empty()) continue;
    explained = true;
    std::string line = TailHeading(*run.tail, s, *tail, options) + ": ";
    for (std::size_t i = 0; i < std::min(tail->explanations.size(), kTableExplanations); ++i) {
      line += (i == 0 ? "" : "; ") + TailExplanationText(group, tail->explanations[i]);
    }
    out += TerminalSafe(line) + "\n";
  }
  const auto join = [](const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : "; ") + part;
    return joined;
  };
  if (!sizes.empty()) out += "size: " + join(sizes) + "\n";
  if (!loads.empty()) out += "load: " + join(loads) + "\n";
  // Said only when the group had none of the three kinds of line, so a group with a tail never
  // ends in silence.
  if (!explained && sizes.empty() && loads.empty()) out += NoTailText(*run.tail) + "\n";
}

}  // namespace

void WriteReportTable(const RunFigures& run, const RunFigures* baseline, const ReportOptions& options,
                      TextBuffer& out) {
  out += HeaderLine(run);
  // HeaderLine's own prefix is cut off by its length, so this literal must stay equal to the one
  // HeaderLine starts with.
  if (baseline) out += "baseline: " + HeaderLine(*baseline).substr(std::string_view("latency-stats: ").size());
  // Explains the parentheses that ChangeCell adds. It adds them only when a confidence is set, and
  // without a baseline there are no changes to explain.
  if (baseline && options.confidence) {
    out += "changes in parentheses are within the " + options.confidence->text + "% confidence of both runs\n";
  }
  for (const GroupFigures& group : run.groups) {
    out += "\n" + TerminalSafe(GroupTitle(group)) + "\n";
    AppendStageTable(out, run, group, options);
    if (group.series) out += OverTime(run, *group.series, group, options) + "\n";
    AppendMessageTypes(out, group);
    AppendMissingTimestamps(out, group);
    AppendSlowest(out, group, options);
    AppendClocks(out, group);
    AppendTail(out, run, group, options);
  }
}

}  // namespace latencylog
