/*
 * Turns the text of a -fail expression into a Gate and judges it against finished figures, giving
 * a verdict and the line to print. ParseGate comes first; AskFor then enters what the gate needs
 * in the FigureRequest, and the run has to be figured from that request before EvaluateGate, whose
 * lookups take the figures to be there. EvaluateGate hands window gates to their own path, judges
 * by interval where the run has a confidence and the statistic has intervals, and compares plain
 * values otherwise. EvaluateHistoryGate does the like for the newest run of a history. The
 * interval paths meet in JudgeEnds, and a held gate comes back as a default GateResult with an
 * empty line.
 */
#include "latencylog/stats/judge/gate.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "latencylog/stats/texts/report_texts.h"
#include "latencylog/text/duration_text.h"
#include "latencylog/text/number_format.h"

namespace latencylog {

namespace {

using Comparison = Gate::Comparison;
using Verdict = GateResult::Verdict;
constexpr Verdict kCrossed = Verdict::kCrossed;

// Two-character comparisons first, so ">=" is not read as ">".
constexpr std::array<std::pair<std::string_view, Comparison>, 4> kComparisons = {{{">=", Comparison::kGreaterOrEqual},
                                                                                  {"<=", Comparison::kLessOrEqual},
                                                                                  {">", Comparison::kGreater},
                                                                                  {"<", Comparison::kLess}}};

// Reads the parser's table backwards, so a report prints the symbol that was parsed. A new
// Comparison needs its row there, or it prints as "?".
std::string_view SymbolOf(Comparison comparison) {
  for (const auto& [symbol, c] : kComparisons) {
    if (c == comparison) return symbol;
  }
  return "?";
}

// Value and threshold share one T, so an int64_t is never silently compared with a double.
// Equality decides between the strict and the loose forms: 5 against 5 crosses >= and <= but not >
// or <.
template <typename T>
bool Compare(T value, Comparison comparison, T threshold) {
  switch (comparison) {
    case Comparison::kGreater: return value > threshold;
    case Comparison::kGreaterOrEqual: return value >= threshold;
    case Comparison::kLess: return value < threshold;
    case Comparison::kLessOrEqual: return value <= threshold;
  }
  return false;
}

// "+10%" gives 10 and "-10%" gives -10. std::from_chars takes a leading minus but no plus, so the
// plus is stripped by hand.
std::optional<double> ParsePercent(std::string_view text) {
  // A lone "%" stops here, which leaves at least one character for front() once the suffix is
  // gone.
  if (text.size() < 2 || text.back() != '%') return std::nullopt;
  text.remove_suffix(1);
  if (text.front() == '+') {
    text.remove_prefix(1);
    // Without this, "+-10%" would lose its plus and be read as -10.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  double percent;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), percent);
  // The error is tested first because percent is unset when the conversion fails. The end test
  // refuses trailing characters, as in "10x%", and isfinite refuses "inf" and "nan", which
  // std::from_chars accepts.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(percent)) return std::nullopt;
  return percent;
}

std::optional<int64_t> ParseCount(std::string_view text) {
  // std::from_chars would read a signed number, so the minus is refused beforehand, "-0" included.
  if (text.starts_with('-')) return std::nullopt;
  int64_t count;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return count;
}

// Why `text` is no threshold: the one thing a person would correct.
std::string ThresholdProblem(std::string_view text, bool duration) {
  if (text.starts_with('-')) return "the threshold " + std::string(text) + " is negative: thresholds are 0 or more";
  if (!duration) {
    // Reached only after ParseCount has refused the text, so a string of nothing but digits can
    // have failed only by overflow: 9223372036854775808 is one more than INT64_MAX.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits)
      return "the threshold " + std::string(text) + " is out of range (at most " + FormatCount(INT64_MAX) + ")";
    return "a count threshold is a whole number";
  }
  switch (DurationProblemOf(text)) {
    case DurationProblem::kOutOfRange:
      // The limit is INT64_MAX nanoseconds written in seconds.
      return "the threshold " + std::string(text) + " is out of range (at most 9223372036.854775807s)";
    case DurationProblem::kBelowNanosecond:
      return "the threshold " + std::string(text) + " is not a whole number of ns";
    default: return "a duration threshold needs a unit: ns, us, ms or s (5ms)";
  }
}

// Built from the parsed stage and statistic, not from gate.text; only the window's width is
// repeated as it was typed.
std::string SubjectOf(const Gate& gate) {
  std::string subject = std::string(kStageLatencies[gate.stage].name) + "." + gate.statistic.name;
  if (gate.window) subject += "/" + gate.windowText;
  return subject;
}

// With > or >= the greatest value is the first to cross, with < or <= the least. One extreme can
// therefore answer for all windows: if it does not cross, none does.
bool PrefersGreatest(Comparison comparison) {
  return comparison == Comparison::kGreater || comparison == Comparison::kGreaterOrEqual;
}

// What a window gate asks of the figures: its statistic's worst window.
WindowStatistic WindowStatisticOf(const Gate& gate) {
  // Reads gate.window unchecked, so call it for window gates only. AskFor and ExtremeWindowOf both
  // build their key here, which is what lets the later lookup find the earlier request by
  // equality.
  return {*gate.window, gate.stage, gate.statistic, PrefersGreatest(gate.comparison)};
}

const ExtremeWindow& ExtremeWindowOf(const Gate& gate, const RunFigures& run) {
  const WindowStatistic asked = WindowStatisticOf(gate);
  // The result of the search is dereferenced directly: the run must have been figured from a
  // request that AskFor filled for this gate.
  return *std::find_if(run.windows.begin(), run.windows.end(), [&](const ExtremeWindow& w) { return w.of == asked; });
}

// Where an interval [lower, upper] stands against a threshold of `comparison`:
// crossed when even its end nearest the safe side is beyond the threshold, held
// when even its end farthest from it is not; a side without a bound reaches
// across everything.
template <typename T>
Verdict JudgeEnds(const std::optional<T>& lower, const std::optional<T>& upper, Comparison comparison, T threshold) {
  // Against > 5, [6, 8] is crossed since even 6 is beyond, [3, 4] is held since even 4 is not, and
  // [4, 6] is undecided. For < and <= the ends swap roles, and the upper one has to be beyond the
  // threshold to cross.
  const bool greater = PrefersGreatest(comparison);
  const std::optional<T>& nearest = greater ? lower : upper;
  const std::optional<T>& farthest = greater ? upper : lower;
  // An absent end proves nothing and falls through: against > 5, an interval with no lower end and
  // an upper end of 4 is still held, but with an upper end of 6 it is undecided.
  if (nearest && Compare(*nearest, comparison, threshold)) return Verdict::kCrossed;
  if (farthest && !Compare(*farthest, comparison, threshold)) return Verdict::kHeld;
  return Verdict::kUndecided;
}

std::string LevelText(const Confidence& confidence) { return confidence.text + "% confidence"; }

// "between 4.812 ms and 5.301 ms", "at least 4.812 ms", "at most 5.301 ms", "unbounded".
template <typename Format, typename T>
std::string Between(const std::optional<T>& lower, const std::optional<T>& upper, Format format) {
  if (lower && upper) return "between " + format(*lower) + " and " + format(*upper);
  if (lower) return "at least " + format(*lower);
  if (upper) return "at most " + format(*upper);
  return "unbounded";
}

std::string WindowText(const Gate& gate, int64_t number) {
  // A window starts at its number times the width, so number 7 of width 10 starts at 70. The cast
  // comes before the multiplication because the product may not fit in 64 bits.
  return "in the window from " + FormatLocalTime(static_cast<__int128>(number) * *gate.window, *gate.window);
}

// A window gate on a percentile with a confidence: crossed where some
// window's interval lies wholly beyond the threshold, held where every one
// lies wholly on the safe side, undecided otherwise.
GateResult JudgeWindowIntervals(const Gate& gate, const ExtremeWindow& worst, const Confidence& confidence) {
  // The caller tests only worst.nearest; worst.farthest must be set whenever that is.
  const WindowInterval& nearest = *worst.nearest;
  const WindowInterval& farthest = *worst.farthest;
  const bool greater = PrefersGreatest(gate.comparison);
  // The two ends passed may belong to different windows. Against > 5, one window's lower end of 6
  // is enough to cross, while holding takes the other window's upper end being no more than 5. For
  // < and <= the windows trade places, because JudgeEnds then takes the upper end as the nearest.
  const Verdict verdict =
      greater ? JudgeEnds(nearest.interval.lower, farthest.interval.upper, gate.comparison, gate.threshold)
              : JudgeEnds(farthest.interval.lower, nearest.interval.upper, gate.comparison, gate.threshold);
  if (verdict == Verdict::kHeld) return {};
  // Shows the window that settles the matter: the one that crossed, or the one whose far end kept
  // the gate from being held.
  const WindowInterval& shown = verdict == kCrossed ? nearest : farthest;
  const auto format = [&](int64_t v) { return FormatStatistic(gate.statistic, v); };
  const std::string within = Between(shown.interval.lower, shown.interval.upper, format) + " at " +
                             LevelText(confidence) + " over " + FormatCount(worst.judged) + " windows (" +
                             FormatCount(static_cast<int64_t>(shown.values)) + " values)";
  const std::string subject = SubjectOf(gate);
  if (verdict == Verdict::kUndecided) {
    return {verdict, "threshold undecided: " + subject + " " + WindowText(gate, shown.number) + ": " + within +
                         ", threshold " + gate.thresholdText};
  }
  return {verdict, "threshold crossed: " + subject + " = " + format(shown.value) + " " +
                       WindowText(gate, shown.number) + ", " + within + " " + std::string(SymbolOf(gate.comparison)) +
                       " " + gate.thresholdText};
}

GateResult EvaluateWindowGate(const Gate& gate, const RunFigures& run) {
  const std::string subject = SubjectOf(gate);
  const ExtremeWindow& worst = ExtremeWindowOf(gate, run);
  // No value counts as crossed, so a run without data cannot pass. For a percentile the reason
  // given is that no window reached the number of values it needs.
  if (!worst.value) {
    if (gate.statistic.kind != Statistic::Kind::kPercentile) {
      return {kCrossed, "threshold not evaluated: " + subject + " has no values"};
    }
    return {kCrossed, "threshold not evaluated: " + subject + " has no window of " +
                          FormatCount(static_cast<int64_t>(worst.enough)) + " values or more"};
  }
  // Interval judging takes precedence over the point comparison below, and relies on
  // run.confidence being set whenever worst.nearest is.
  if (worst.nearest) return JudgeWindowIntervals(gate, worst, *run.confidence);
  if (!Compare(*worst.value, gate.comparison, gate.threshold)) return {};
  return {kCrossed, "threshold crossed: " + subject + " = " + FormatStatistic(gate.statistic, *worst.value) + " " +
                        WindowText(gate, worst.number) + " " + std::string(SymbolOf(gate.comparison)) + " " +
                        gate.thresholdText};
}

GateResult JudgeInterval(const Gate& gate, const StatisticFigure& figure, int64_t values,
                         const Confidence& confidence) {
  const StageStats::Interval& interval = figure.interval;
  // The interval alone decides; the point value appears only in the crossed line, and EvaluateGate
  // has already checked that it exists.
  const Verdict verdict = JudgeEnds(interval.lower, interval.upper, gate.comparison, gate.threshold);
  if (verdict == Verdict::kHeld) return {};
  const auto format = [&](int64_t v) { return FormatStatistic(gate.statistic, v); };
  const std::string within = Between(interval.lower, interval.upper, format) + " at " + LevelText(confidence) + " (" +
                             FormatCount(values) + " values)";
  const std::string subject = SubjectOf(gate);
  if (verdict == Verdict::kUndecided) {
    return {verdict, "threshold undecided: " + subject + " " + within + ", threshold " + gate.thresholdText};
  }
  return {verdict, "threshold crossed: " + subject + " = " + format(*figure.value) + ", " + within + " " +
                       std::string(SymbolOf(gate.comparison)) + " " + gate.thresholdText};
}

// A relative gate on the interval of the change.
GateResult JudgeChange(const Gate& gate, const StatisticFigure& figure, const StatisticFigure& count,
                       const Confidence& confidence) {
  // The ends are percentages, so they are held against thresholdPercent, not threshold. The count
  // figure must have both its value and its baseline, as both are read for the message.
  const auto [least, most] = figure.changeInterval;
  const Verdict verdict = JudgeEnds(least, most, gate.comparison, gate.thresholdPercent);
  if (verdict == Verdict::kHeld) return {};
  const std::string within = Between(least, most, FormatChange) + " against the baseline at " + LevelText(confidence) +
                             " (" + FormatCount(*count.value) + " and " + FormatCount(*count.baseline) + " values)";
  const std::string subject = SubjectOf(gate);
  if (verdict == Verdict::kUndecided) {
    return {verdict, "threshold undecided: " + subject + " " + within + ", threshold " + gate.thresholdText};
  }
  return {verdict, "threshold crossed: " + subject + " " + FormatChange(*figure.change) + ", " + within + " " +
                       std::string(SymbolOf(gate.comparison)) + " " + gate.thresholdText};
}

}  // namespace

// Cuts the text from the outside in: "end_to_end.p99/1s>=5ms" splits at the ">", the width 1s
// comes off the left part, ">=" comes off the right, and the dot then parts stage from statistic.
// The caller's Gate is written only on success; a failure leaves it as it was.
Error ParseGate(std::string_view text, Gate* parsed) {
  Gate gate;
  gate.text = std::string(text);
  const auto fail = [&](const std::string& why) { return Error("malformed -fail " + std::string(text) + ": " + why); };
  const std::size_t at = text.find_first_of("<>");
  if (at == std::string_view::npos) return fail("expected STAGE.STATISTIC followed by >, >=, < or <= and a threshold");
  std::string_view subject = text.substr(0, at);
  if (const std::size_t slash = subject.find('/'); slash != std::string_view::npos) {
    const std::string_view width = subject.substr(slash + 1);
    gate.window = ParseWindowWidth(width);
    gate.windowText = std::string(width);
    if (!gate.window) return fail("the window " + std::string(width) + ": " + WindowWidthProblem(width));
    subject = subject.substr(0, slash);
  }
  std::string_view rest = text.substr(at);
  // rest begins with < or >, so one of the symbols matches. The break keeps a second one from
  // being taken: without it "><5ms" would lose both signs and be read as < 5ms.
  for (const auto& [symbol, comparison] : kComparisons) {
    if (rest.starts_with(symbol)) {
      gate.comparison = comparison;
      rest.remove_prefix(symbol.size());
      break;
    }
  }
  // Splits at the first dot, so later ones stay with the statistic: "p99.9" remains whole.
  const std::size_t dot = subject.find('.');
  if (dot == std::string_view::npos) return fail("expected STAGE.STATISTIC before the comparison");
  const std::optional<std::size_t> stage = FindStage(subject.substr(0, dot));
  if (!stage) return fail("unknown stage " + std::string(subject.substr(0, dot)));
  const std::optional<Statistic> statistic = ParseStatistic(subject.substr(dot + 1));
  if (!statistic) return fail("unknown statistic " + std::string(subject.substr(dot + 1)));
  gate.stage = *stage;
  gate.statistic = *statistic;
  gate.thresholdText = std::string(rest);
  // The percent sign alone makes a gate relative, whatever the statistic, so it is tested before
  // the duration and count parsers.
  if (rest.ends_with("%")) {
    const std::optional<double> percent = ParsePercent(rest);
    // Counts the leading signs: "+-10%" gives 2 and gets the message about signs, while "+x%"
    // gives 1 and gets the general one.
    const std::size_t signs = std::min(rest.find_first_not_of("+-"), rest.size());
    if (!percent && signs > 1) return fail("a relative threshold has one sign: +10% or -10%");
    if (!percent) return fail("a relative threshold reads like +10%");
    if (gate.window) return fail("a relative threshold compares the whole run with the baseline, not a window");
    gate.relative = true;
    gate.thresholdPercent = *percent;
    *parsed = std::move(gate);
    return Error();
  }
  // The statistic picks the parser, and with it the unit of threshold that EvaluateGate later
  // compares.
  const std::optional<int64_t> threshold = gate.statistic.IsDuration() ? ParseDuration(rest) : ParseCount(rest);
  if (!threshold) return fail(ThresholdProblem(rest, gate.statistic.IsDuration()));
  gate.threshold = *threshold;
  *parsed = std::move(gate);
  return Error();
}

void AskFor(const Gate& gate, FigureRequest& request) {
  if (!gate.window) {
    request.judged.push_back(gate.statistic);
    // Once one gate has set this it stays set, whichever gates are asked for afterwards.
    request.judgedIntervals = request.judgedIntervals || gate.statistic.HasInterval();
    return;
  }
  const WindowStatistic asked = WindowStatisticOf(gate);
  // Gates that differ only in threshold, or in > against >=, share one window entry; > and < on
  // the same statistic need two, as they look for opposite extremes.
  if (std::find(request.windows.begin(), request.windows.end(), asked) == request.windows.end()) {
    request.windows.push_back(asked);
  }
}

GateResult EvaluateGate(const Gate& gate, const RunFigures& run) {
  if (gate.window) return EvaluateWindowGate(gate, run);
  // The first group is taken as the one of all messages, so run.groups must not be empty.
  const GroupFigures& all = run.groups.front();
  const StageFigures stage = all.Stage(gate.stage);
  const StatisticFigure figure = stage.Of(run.IndexOf(gate.statistic));
  const std::string subject = SubjectOf(gate);
  // These two checks come before every path below, which dereference the value and, for a relative
  // gate, the baseline without looking again.
  if (!figure.value) return {kCrossed, "threshold not evaluated: " + subject + " has no values"};
  if (gate.relative && !figure.baseline)
    return {kCrossed, "threshold not evaluated: " + subject + " has no baseline value"};
  if (run.confidence && gate.statistic.HasInterval()) {
    // The count is wanted only for the message, but it is looked up whether or not a gate asked
    // for it, so the run's figures have to include it.
    const StatisticFigure count = stage.Of(run.IndexOf(ParseStatistic("count").value()));
    return gate.relative ? JudgeChange(gate, figure, count, *run.confidence)
                         : JudgeInterval(gate, figure, *count.value, *run.confidence);
  }
  const std::string comparison = " " + std::string(SymbolOf(gate.comparison)) + " " + gate.thresholdText;
  // Without an interval there is no undecided outcome: the point either crosses or holds.
  if (!gate.relative) {
    if (!Compare(*figure.value, gate.comparison, gate.threshold)) return {};
    return {kCrossed,
            "threshold crossed: " + subject + " = " + FormatStatistic(gate.statistic, *figure.value) + comparison};
  }
  if (!Compare(*figure.change, gate.comparison, gate.thresholdPercent)) return {};
  return {kCrossed, "threshold crossed: " + subject + " = " + FormatStatistic(gate.statistic, *figure.value) + ", " +
                        FormatChange(*figure.change) + " against the baseline's " +
                        FormatStatistic(gate.statistic, *figure.baseline) + comparison};
}

GateResult EvaluateHistoryGate(const Gate& gate, const HistoryFigures& history) {
  const std::string subject = SubjectOf(gate);
  // HistoryFigureOf is dereferenced unchecked, so the statistic must be one a history follows.
  // gate.relative is not consulted either; the caller passes relative gates only.
  const HistorySeries* series = history.Find(gate.stage, *HistoryFigureOf(gate.statistic));
  if (!series || !series->newest.value) return {kCrossed, "threshold not evaluated: " + subject + " has no values"};
  const NewestFigure& newest = series->newest;
  // Values without a level to compare them with leave the gate undecided, unlike missing values,
  // which cross it.
  if (!newest.level) {
    return {Verdict::kUndecided, "threshold undecided: " + subject + " has " + NoLevelText()};
  }
  const auto [least, most] = newest.interval;
  const Verdict verdict = JudgeEnds(least, most, gate.comparison, gate.thresholdPercent);
  if (verdict == Verdict::kHeld) return {};
  // levelTo is one past the level's last run, hence the - 1: from 2 and to 6 name runs 2 to 5.
  const std::string within = Between(least, most, FormatChange) + " against the level of " +
                             HistoryRunName(history, newest.levelFrom) + " to " +
                             HistoryRunName(history, newest.levelTo - 1) + " at " + LevelText(history.confidence);
  if (verdict == Verdict::kUndecided) {
    return {verdict, "threshold undecided: " + subject + " " + within + ", threshold " + gate.thresholdText};
  }
  return {verdict, "threshold crossed: " + subject + " " + FormatChange(newest.percent.value_or(0)) + ", " + within +
                       " " + std::string(SymbolOf(gate.comparison)) + " " + gate.thresholdText};
}

}  // namespace latencylog
