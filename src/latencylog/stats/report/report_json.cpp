#include <cmath>
#include <cstdio>

#include "latencylog/stats/figures/statistic.h"
#include "latencylog/stats/report/report.h"
#include "latencylog/text/json_string.h"
#include "latencylog/text/number_format.h"

namespace latencylog {

namespace {

void AppendKey(TextBuffer& out, std::string_view key) {
  AppendJSONString(out, key);
  out += ": ";
}

void AppendOptional(TextBuffer& out, const std::optional<int64_t>& value) {
  if (value) {
    AppendDecimal(out, *value);
  } else {
    out += "null";
  }
}

// `, "key": value`, for the members after an object's first.
void AppendMember(TextBuffer& out, std::string_view key, const std::optional<int64_t>& value) {
  out += ", ";
  AppendKey(out, key);
  AppendOptional(out, value);
}

void AppendPercent(TextBuffer& out, const std::optional<double>& percent) {
  if (percent && std::isfinite(*percent)) {
    AppendShortest(out, *percent);
  } else {
    out += "null";
  }
}

// "[lo, hi]", each end as `appendEnd` writes it.
template <typename T>
void AppendPair(TextBuffer& out, const T& lower, const T& upper, void (*appendEnd)(TextBuffer&, const T&)) {
  out += "[";
  appendEnd(out, lower);
  out += ", ";
  appendEnd(out, upper);
  out += "]";
}

void AppendInterval(TextBuffer& out, const std::optional<int64_t>& lower, const std::optional<int64_t>& upper) {
  AppendPair(out, lower, upper, AppendOptional);
}

void AppendPercentPair(TextBuffer& out, const std::optional<double>& least, const std::optional<double>& most) {
  AppendPair(out, least, most, AppendPercent);
}

// `, "p99_change": {"percent": x, "interval": [lo, hi] or null, "significant": b}`.
void AppendChange(TextBuffer& out, const Statistic& column, const StatisticFigure& figure) {
  const ChangeInterval& change = figure.changeInterval;
  out += ", ";
  AppendKey(out, column.name + "_change");
  out += "{\"percent\": ";
  AppendPercent(out, figure.change);
  out += ", \"interval\": ";
  if (change.least || change.most) {
    AppendPercentPair(out, change.least, change.most);
  } else {
    out += "null";
  }
  out += std::string(", \"significant\": ") + (change.ExcludesZero() ? "true" : "false") + "}";
}

void AppendStages(TextBuffer& out, const RunFigures& run, const GroupFigures& group) {
  out += "\"stages\": {";
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    const StageFigures figures = group.Stage(s);
    out += s == 0 ? "\n      " : ",\n      ";
    AppendKey(out, kStageLatencies[s].name);
    out += "{";
    for (std::size_t c = 0; c < run.columns; ++c) {
      out += c == 0 ? "" : ", ";
      AppendKey(out, run.statistics[c].name);
      AppendOptional(out, figures.Of(c).value);
    }
    for (std::size_t c = 0; c < run.columns && run.confidence; ++c) {
      const Statistic& column = run.statistics[c];
      if (column.kind != Statistic::Kind::kPercentile) continue;
      out += ", ";
      AppendKey(out, column.name + "_interval");
      // The maximum is a fact of the values: its interval is the point.
      if (column.HasInterval()) {
        AppendInterval(out, figures.Of(c).interval.lower, figures.Of(c).interval.upper);
      } else {
        AppendInterval(out, figures.Of(c).value, figures.Of(c).value);
      }
      if (group.hasBaseline && column.HasInterval()) AppendChange(out, column, figures.Of(c));
    }
    out += "}";
  }
  out += "}";
}

// A window that holds messages; one without is left out, so that a narrow
// width costs the document nothing where nothing happened.
void AppendWindow(TextBuffer& out, const Series& series, std::size_t listed) {
  const SeriesWindow& window = series.filled[listed];
  out += "{\"index\": ";
  AppendDecimal(out, window.index);
  AppendMember(out, "messages", window.messages);
  AppendMember(out, "incomplete", window.incomplete);
  out += ", \"stages\": {";
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    out += s == 0 ? "" : ", ";
    AppendKey(out, kStageLatencies[s].name);
    out += "{\"count\": ";
    AppendDecimal(out, window.counts[s]);
    for (std::size_t c = 0; c < series.Columns(); ++c) {
      out += c < series.Percentiles().size() ? ", \"p" + series.Percentiles()[c].text + "\": " : ", \"max\": ";
      AppendOptional(out, series.Figure(listed, s, c));
    }
    out += "}";
  }
  out += "}, \"clock\": {\"messages\": ";
  AppendDecimal(out, window.gaps ? window.gaps->messages : int64_t{0});
  AppendMember(out, "min_gap", window.gaps ? std::optional(window.gaps->minGap) : std::nullopt);
  out += "}}";
}

void AppendSeries(TextBuffer& out, const std::optional<Series>& series) {
  out += "\"series\": ";
  if (!series) {
    out += "null";
    return;
  }
  out += "{\"window\": ";
  AppendDecimal(out, series->frame.width);
  out += ", \"start\": ";
  out += WideDecimalText(static_cast<__int128>(series->frame.first) * series->frame.width);
  AppendMember(out, "window_count", series->frame.windows);
  AppendMember(out, "untimed", series->untimed);
  out += ", \"worst\": ";
  if (series->worst) {
    out += "{\"window\": ";
    AppendDecimal(out, series->filled[*series->worst].index);
    out += ", \"percentile\": " + series->Percentiles()[series->judgedAt].text + "}";
  } else {
    out += "null";
  }
  out += ",\n     \"windows\": [";
  for (std::size_t listed = 0; listed < series->filled.size(); ++listed) {
    out += listed == 0 ? "\n      " : ",\n      ";
    AppendWindow(out, *series, listed);
  }
  out += "]}";
}

void AppendClockModel(TextBuffer& out, const ClockFigures& clock) {
  out += "\"segments\": [";
  for (std::size_t i = 0; i < clock.segments.size(); ++i) {
    const ClockSegment& segment = clock.segments[i];
    out += i == 0 ? "{\"from\": " : ", {\"from\": ";
    AppendDecimal(out, segment.from);
    AppendMember(out, "to", segment.to);
    AppendMember(out, "messages", segment.messages);
    AppendMember(out, "drift_ppb", segment.driftPpb);
    out += ", \"drift_interval_ppb\": ";
    if (segment.driftIntervalPpb) {
      AppendInterval(out, segment.driftIntervalPpb->first, segment.driftIntervalPpb->second);
    } else {
      out += "null";
    }
    out += std::string(", \"path_changed\": ") + (segment.pathChanged ? "true" : "false");
    AppendMember(out, "offset_bound_start", segment.offsetBoundStart);
    AppendMember(out, "offset_bound_end", segment.offsetBoundEnd);
    out += "}";
  }
  out += "], \"steps\": [";
  for (std::size_t i = 0; i < clock.steps.size(); ++i) {
    out += i == 0 ? "{\"at\": " : ", {\"at\": ";
    AppendDecimal(out, clock.steps[i].at);
    AppendMember(out, "size", clock.steps[i].size);
    out += "}";
  }
  out += "]";
}

void AppendSlowest(TextBuffer& out, const GroupFigures& group) {
  out += "\"slowest\": [";
  for (std::size_t i = 0; i < group.slowest.size(); ++i) {
    const SlowMessage& slow = group.slowest[i];
    out += i == 0 ? "{" : ", {";
    AppendKey(out, "message_type");
    AppendJSONString(out, slow.MessageType);
    out += ", \"message_id\": ";
    AppendDecimal(out, slow.MessageID);
    out += ", \"from\": ";
    AppendJSONString(out, slow.From);
    out += ", \"to\": ";
    AppendJSONString(out, slow.To);
    AppendMember(out, "end_to_end", slow.EndToEnd);
    out += ", \"largest_stage\": ";
    if (slow.LargestStage) {
      AppendJSONString(out, kStageLatencies[*slow.LargestStage].name);
      out += ", \"largest_share\": ";
      AppendShortest(out, slow.LargestShare);
    } else {
      out += "null, \"largest_share\": null";
    }
    out += ", \"unknown_share\": ";
    if (slow.EndToEnd > 0) {
      AppendShortest(out, slow.UnknownShare);
    } else {
      out += "null";
    }
    out += "}";
  }
  out += "]";
}

// A real number as it reads back exactly; null where it is none or not finite.
void AppendReal(TextBuffer& out, const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) {
    out += "null";
    return;
  }
  AppendShortest(out, *value);
}

// `, "key": x` of a real number.
void AppendRealMember(TextBuffer& out, std::string_view key, const std::optional<double>& value) {
  out += ", ";
  AppendKey(out, key);
  AppendReal(out, value);
}

void AppendBool(TextBuffer& out, bool value) { out += value ? "true" : "false"; }

void AppendExplanation(TextBuffer& out, const GroupTail& tail, const TailExplanation& explanation) {
  out += "{\"attribute\": ";
  AppendJSONString(out, kTailAttributeNames[static_cast<std::size_t>(explanation.attribute)]);
  out += ", \"value\": ";
  switch (explanation.attribute) {
    case TailAttribute::kMessageType: AppendJSONString(out, tail.types[explanation.value]); break;
    case TailAttribute::kRoute: AppendJSONString(out, tail.routes[explanation.value]); break;
    case TailAttribute::kWindow: AppendDecimal(out, explanation.value); break;
    case TailAttribute::kSize:
    case TailAttribute::kLoad: AppendDecimal(out, PowerClassLow(explanation.value)); break;
  }
  AppendMember(out, "n", static_cast<int64_t>(explanation.n));
  AppendMember(out, "t", static_cast<int64_t>(explanation.t));
  AppendRealMember(out, "expected", explanation.expected);
  AppendRealMember(out, "lift", explanation.lift);
  AppendRealMember(out, "probability", explanation.probability);
  out += "}";
}

// Classes of sizes give each class's median size.
void AppendTailClasses(TextBuffer& out, const std::vector<TailClass>& classes, const SizeProfile* sizes) {
  out += "\"classes\": [";
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const TailClass& c = classes[i];
    out += i == 0 ? "{\"low\": " : ", {\"low\": ";
    AppendDecimal(out, PowerClassLow(c.powerClass));
    AppendMember(out, "count", static_cast<int64_t>(c.count));
    if (sizes) AppendMember(out, "median_size", sizes->median[c.powerClass]);
    AppendMember(out, "p50", c.p50);
    AppendMember(out, "p99", c.p99);
    out += "}";
  }
  out += "]";
}

void AppendStageTail(TextBuffer& out, const GroupTail& group, const StageTail& tail) {
  out += "{\"threshold\": ";
  AppendDecimal(out, tail.threshold);
  AppendMember(out, "n", static_cast<int64_t>(tail.n));
  AppendMember(out, "t", static_cast<int64_t>(tail.t));
  AppendMember(out, "tested", static_cast<int64_t>(tail.tested));
  AppendMember(out, "explained", static_cast<int64_t>(tail.explanations.size()));
  out += ", \"explanations\": [";
  for (std::size_t i = 0; i < std::min(tail.explanations.size(), kTailExplanationsListed); ++i) {
    out += i == 0 ? "" : ", ";
    AppendExplanation(out, group, tail.explanations[i]);
  }
  out += "],\n       \"size\": {";
  AppendTailClasses(out, tail.sizes, &group.sizes);
  const std::optional<SizeLine>& line = tail.line;
  AppendRealMember(out, "slope_ns_per_kib", line ? std::optional(line->slope * 1024) : std::nullopt);
  out += ", \"slope_interval\": ";
  if (line) {
    AppendPair(out, std::optional(line->lower * 1024), std::optional(line->upper * 1024), AppendReal);
  } else {
    out += "null";
  }
  AppendRealMember(out, "intercept_ns", line ? std::optional(line->intercept) : std::nullopt);
  out += ", \"stated\": ";
  AppendBool(out, tail.sizeStated);
  out += "},\n       \"load\": {";
  AppendTailClasses(out, tail.loads, nullptr);
  AppendRealMember(out, "spearman", tail.spearman);
  out += ", \"stated\": ";
  AppendBool(out, tail.loadStated);
  out += "}}";
}

void AppendTail(TextBuffer& out, const RunFigures& run, const GroupFigures& group) {
  out += "\"tail\": ";
  if (!run.tail) {
    out += "null";
    return;
  }
  out += "{\"percentile\": " + run.tail->text + ", \"tested\": ";
  AppendDecimal(out, group.tail ? group.tail->tested : 0);
  out += ", \"stages\": {";
  bool first = true;
  for (std::size_t s = 0; group.tail && s < kStageLatencies.size(); ++s) {
    if (!group.tail->stages[s]) continue;
    out += first ? "\n      " : ",\n      ";
    first = false;
    AppendKey(out, kStageLatencies[s].name);
    AppendStageTail(out, *group.tail, *group.tail->stages[s]);
  }
  out += "}}";
}

// `{"message_type": ..., "route": ..., ` as far as the group has them.
void AppendGroupKeys(TextBuffer& out, const std::optional<std::string>& messageType,
                     const std::optional<std::string>& route) {
  out += "{";
  if (messageType) {
    AppendKey(out, "message_type");
    AppendJSONString(out, *messageType);
    out += ", ";
  }
  if (route) {
    AppendKey(out, "route");
    AppendJSONString(out, *route);
    out += ", ";
  }
}

void AppendGroup(TextBuffer& out, const RunFigures& run, const GroupFigures& group) {
  AppendGroupKeys(out, group.messageType, group.route);
  out += "\"messages\": ";
  AppendDecimal(out, group.messages);
  out += ",\n    ";
  AppendStages(out, run, group);
  out += ",\n    \"message_types\": {";
  bool first = true;
  for (const auto& [type, count] : group.messageTypes) {
    out += first ? "" : ", ";
    first = false;
    AppendKey(out, type);
    AppendDecimal(out, count);
  }
  out += "},\n    \"missing_timestamps\": {";
  for (std::size_t i = 0; i < kRequiredTimestamps.size(); ++i) {
    out += i == 0 ? "" : ", ";
    AppendKey(out, NameOf(kRequiredTimestamps[i]));
    AppendDecimal(out, group.missingTimestamps[i]);
  }
  out += "},\n    ";
  AppendSlowest(out, group);
  out += ",\n    \"clock\": {\"messages\": ";
  AppendDecimal(out, group.clock.messages);
  AppendMember(out, "min_gap", group.clock.minGap);
  AppendMember(out, "negative_gaps", group.clock.negativeGaps);
  out += ",\n     ";
  AppendClockModel(out, group.clock);
  out += "},\n    ";
  AppendSeries(out, group.series);
  out += ",\n    ";
  AppendTail(out, run, group);
  out += "}";
}

void WriteRun(TextBuffer& out, const RunFigures& run, const ReportOptions& options) {
  out += "\"inputs\": [";
  for (std::size_t i = 0; i < run.inputs.size(); ++i) {
    out += i == 0 ? "" : ", ";
    AppendJSONString(out, run.inputs[i]);
  }
  out += "], \"messages\": ";
  AppendDecimal(out, run.messages);
  AppendMember(out, "start", run.start);
  out += ", \"percentiles\": [";
  for (std::size_t i = 0; i < options.percentiles.size(); ++i)
    out += (i == 0 ? "" : ", ") + options.percentiles[i].text;
  out += "],\n \"groups\": [\n  ";
  for (std::size_t i = 0; i < run.groups.size(); ++i) {
    out += i == 0 ? "" : ",\n  ";
    AppendGroup(out, run, run.groups[i]);
  }
  out += "]";
}

// A figure's value as the report writes it: a duration in integer ns, a share as it reads back exactly.
void AppendHistoryValue(TextBuffer& out, std::size_t figure, const std::optional<double>& value) {
  if (!value) {
    out += "null";
  } else if (figure == kIncompleteFigure) {
    AppendShortest(out, *value);
  } else {
    AppendDecimal(out, RoundedToInt64(*value));
  }
}

// The group's keys as "groups" gives them, then the stage and the figure.
void AppendSeriesKeys(TextBuffer& out, const HistoryFigures& history, const HistorySeries& series) {
  const HistoryGroup& group = history.groups[series.group];
  AppendGroupKeys(out, group.messageType, group.route);
  out += "\"stage\": ";
  AppendJSONString(out, kStageLatencies[series.stage].name);
  out += ", \"figure\": ";
  AppendJSONString(out, kHistoryFigures[series.figure]);
}

void AppendHistoryChanges(TextBuffer& out, const HistoryFigures& history) {
  out += "\"changes\": [";
  bool first = true;
  for (const HistorySeries& series : history.series) {
    for (const HistoryChange& change : series.changes) {
      out += first ? "\n   " : ",\n   ";
      first = false;
      AppendSeriesKeys(out, history, series);
      out += ", \"at\": ";
      AppendDecimal(out, static_cast<int64_t>(change.at));
      out += ", \"before\": ";
      AppendHistoryValue(out, series.figure, change.before);
      out += ", \"after\": ";
      AppendHistoryValue(out, series.figure, change.after);
      out += ", \"percent\": ";
      AppendPercent(out, change.percent);
      out += ", \"interval\": ";
      AppendPercentPair(out, change.least, change.most);
      out += "}";
    }
  }
  out += "]";
}

// All messages' figures of the newest run against their levels.
void AppendNewest(TextBuffer& out, const HistoryFigures& history) {
  out += "\"newest\": [";
  bool first = true;
  for (const HistorySeries& series : history.series) {
    if (series.group != 0 || history.groups.front() != HistoryGroup{}) continue;
    const NewestFigure& newest = series.newest;
    out += first ? "\n   " : ",\n   ";
    first = false;
    AppendSeriesKeys(out, history, series);
    out += ", \"value\": ";
    AppendHistoryValue(out, series.figure, newest.value);
    out += ", \"level\": ";
    AppendHistoryValue(out, series.figure, newest.level);
    out += ", \"level_runs\": ";
    if (newest.level) {
      AppendInterval(out, static_cast<int64_t>(newest.levelFrom), static_cast<int64_t>(newest.levelTo));
    } else {
      out += "null";
    }
    out += ", \"percent\": ";
    AppendPercent(out, newest.level ? newest.percent : std::nullopt);
    out += ", \"interval\": ";
    AppendPercentPair(out, newest.interval.least, newest.interval.most);
    out += "}";
  }
  out += "]";
}

void AppendHistory(TextBuffer& out, const HistoryFigures& history) {
  out += "\"history\": {\"minimum_runs\": ";
  AppendDecimal(out, static_cast<int64_t>(kMinimumSegmentRuns));
  out += ", \"searched\": ";
  AppendDecimal(out, static_cast<int64_t>(history.searched));
  out += ",\n  \"runs\": [";
  for (std::size_t r = 0; r < history.runs.size(); ++r) {
    out += r == 0 ? "{\"file\": " : ", {\"file\": ";
    if (history.runs[r].file) {
      AppendJSONString(out, *history.runs[r].file);
    } else {
      out += "null";
    }
    AppendMember(out, "start", history.runs[r].start);
    out += "}";
  }
  out += "],\n  ";
  AppendHistoryChanges(out, history);
  out += ",\n  ";
  AppendNewest(out, history);
  out += "}";
}

void AppendStrings(TextBuffer& out, const std::vector<std::string>& strings) {
  out += "[";
  for (std::size_t i = 0; i < strings.size(); ++i) {
    out += i == 0 ? "" : ", ";
    AppendJSONString(out, strings[i]);
  }
  out += "]";
}

}  // namespace

void WriteReportJSON(const RunFigures* run, const RunFigures* baseline, const HistoryFigures* history,
                     const ReportOptions& options, const GateOutcomes& gates, TextBuffer& out) {
  out += "{\"confidence\": " + (options.confidence ? options.confidence->text : "null");
  if (run) {
    out += ", ";
    WriteRun(out, *run, options);
  }
  if (history) {
    out += ",\n ";
    AppendHistory(out, *history);
  }
  if (baseline) {
    out += ",\n \"baseline\": {";
    WriteRun(out, *baseline, options);
    out += "}";
  }
  out += ",\n \"failed\": ";
  AppendStrings(out, gates.failed);
  // As points (-confidence off) no gate is undecided, and the document carries no intervals.
  if (options.confidence) {
    out += ", \"undecided\": ";
    AppendStrings(out, gates.undecided);
  }
  out += "}\n";
}

}  // namespace latencylog
