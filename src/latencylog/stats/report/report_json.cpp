/*
 * Writes the whole report as one JSON document, straight into the caller's buffer. WriteReportJSON
 * opens the root object and passes a single JsonWriter down through the helpers, so the order of
 * the calls is the order of the members. The run and the baseline both go through WriteRun and so
 * share one layout, while the history has its own branch. A helper closes what it opens, except
 * WriteGroupKeys and WriteSeriesKeys, which leave their object open for the caller to fill and
 * end. Figures arrive ready made; what happens here is choosing, scaling and rounding them, and
 * writing null for many of those that are absent.
 */
#include "latencylog/stats/figures/statistic.h"
#include "latencylog/stats/report/report.h"
#include "latencylog/text/json_writer.h"
#include "latencylog/text/number_format.h"

namespace latencylog {

namespace {

// `"p99_change": {"percent": x, "interval": [lo, hi] or null, "significant": b}`.
void WriteChange(JsonWriter& json, const Statistic& column, const StatisticFigure& figure) {
  const ChangeInterval& change = figure.changeInterval;
  json.Key(column.name + "_change").Object().Key("percent").Real(figure.change).Key("interval");
  // Either bound may be absent by itself; null replaces the pair only when both are.
  if (change.least || change.most) {
    json.Pair(change.least, change.most);
  } else {
    json.Null();
  }
  json.Key("significant").Bool(change.ExcludesZero()).End();
}

// Writes a member per stage. The plain figures come first, in column order, then the intervals and
// changes of the percentiles, so one column can give "p99", "p99_interval" and "p99_change".
void WriteStages(JsonWriter& json, const RunFigures& run, const GroupFigures& group) {
  json.Key("stages").Object();
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    const StageFigures figures = group.Stage(s);
    json.Line(6).Key(kStageLatencies[s].name).Object();
    // The same c indexes the statistics and the stage's figures, so name and value stay together
    // only while both keep one order. The bound is run.columns, not the size of run.statistics.
    for (std::size_t c = 0; c < run.columns; ++c) json.Key(run.statistics[c].name).Int(figures.Of(c).value);
    // Without a confidence the loop ends at once, which leaves out the changes against the
    // baseline as well as the intervals.
    for (std::size_t c = 0; c < run.columns && run.confidence; ++c) {
      const Statistic& column = run.statistics[c];
      if (column.kind != Statistic::Kind::kPercentile) continue;
      json.Key(column.name + "_interval");
      // The maximum is a fact of the values: its interval is the point.
      if (column.HasInterval()) {
        json.Pair(figures.Of(c).interval.lower, figures.Of(c).interval.upper);
      } else {
        json.Pair(figures.Of(c).value, figures.Of(c).value);
      }
      // The flag is the group's own, so within one run some groups may carry "_change" members and
      // others not.
      if (group.hasBaseline && column.HasInterval()) WriteChange(json, column, figures.Of(c));
    }
    json.End();
  }
  json.End();
}

// A window that holds messages; one without is left out, so that a narrow
// width costs the document nothing where nothing happened.
void WriteWindow(JsonWriter& json, const Series& series, std::size_t listed) {
  // `listed` is a place among the filled windows, not a place in time: with windows 0 and 7
  // filled, listed 1 writes index 7.
  const SeriesWindow& window = series.filled[listed];
  json.Object().Key("index").Int(window.index).Key("messages").Int(window.messages);
  json.Key("incomplete").Int(window.incomplete).Key("stages").Object();
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    json.Key(kStageLatencies[s].name).Object().Key("count").Int(window.counts[s]);
    for (std::size_t c = 0; c < series.Columns(); ++c) {
      // The column after the last percentile holds the maximum: with p50 and p99 asked for,
      // columns 0 and 1 are those and column 2 is "max".
      json.Key(c < series.Percentiles().size() ? "p" + series.Percentiles()[c].text : "max");
      json.Int(series.Figure(listed, s, c));
    }
    json.End();
  }
  // A window without gaps still gets its "clock" object, with 0 messages and a null min_gap, so
  // readers find the same members in each window.
  json.End().Key("clock").Object().Key("messages").Int(window.gaps ? window.gaps->messages : int64_t{0});
  json.Key("min_gap").Int(window.gaps ? std::optional(window.gaps->minGap) : std::nullopt).End().End();
}

void WriteSeries(JsonWriter& json, const std::optional<Series>& series) {
  json.Key("series");
  if (!series) {
    json.Null();
    return;
  }
  json.Object().Key("window").Int(series->frame.width);
  // The frame's first window is a count of widths from zero, and the product is taken in 128 bits
  // because it may not fit in 64. A reader finds a window's start as start + index * window: first
  // 3 and width 1000 give 3000, and index 2 then starts at 5000.
  json.Key("start").Number(WideDecimalText(static_cast<__int128>(series->frame.first) * series->frame.width));
  json.Key("window_count").Int(series->frame.windows).Key("untimed").Int(series->untimed).Key("worst");
  if (series->worst) {
    // `worst` is a place in `filled`, while the document gives the window's index: with windows 0,
    // 4 and 9 filled, a worst of 1 is written as 4.
    json.Object().Key("window").Int(series->filled[*series->worst].index);
    json.Key("percentile").Number(series->Percentiles()[series->judgedAt].text).End();
  } else {
    json.Null();
  }
  json.Line(5).Key("windows").Array();
  for (std::size_t listed = 0; listed < series->filled.size(); ++listed) WriteWindow(json.Line(6), *series, listed);
  json.End().End();
}

// Adds its two arrays to the "clock" object that WriteGroup has open, and leaves that object for
// WriteGroup to end.
void WriteClockModel(JsonWriter& json, const ClockFigures& clock) {
  json.Line(5).Key("segments").Array();
  for (const ClockSegment& segment : clock.segments) {
    json.Object().Key("from").Int(segment.from).Key("to").Int(segment.to).Key("messages").Int(segment.messages);
    json.Key("drift_ppb").Int(segment.driftPpb).Key("drift_interval_ppb");
    if (segment.driftIntervalPpb) {
      json.Pair(std::optional(segment.driftIntervalPpb->first), std::optional(segment.driftIntervalPpb->second));
    } else {
      json.Null();
    }
    json.Key("path_changed").Bool(segment.pathChanged);
    json.Key("offset_bound_start").Int(segment.offsetBoundStart).Key("offset_bound_end").Int(segment.offsetBoundEnd);
    json.End();
  }
  json.End().Key("steps").Array();
  for (const ClockStep& step : clock.steps) json.Object().Key("at").Int(step.at).Key("size").Int(step.size).End();
  json.End();
}

void WriteSlowest(JsonWriter& json, const GroupFigures& group) {
  json.Line(4).Key("slowest").Array();
  for (const SlowMessage& slow : group.slowest) {
    json.Object().Key("message_type").String(slow.MessageType).Key("message_id").Uint(slow.MessageID);
    json.Key("from").String(slow.From).Key("to").String(slow.To).Key("end_to_end").Int(slow.EndToEnd);
    json.Key("largest_stage");
    // Without a largest stage both members are still written, as null, so each message has the
    // same members.
    if (slow.LargestStage) {
      json.String(kStageLatencies[*slow.LargestStage].name).Key("largest_share").Real(slow.LargestShare);
    } else {
      json.Null().Key("largest_share").Null();
    }
    // A share of an end to end of 0 or less means nothing, and clocks apart can give one, so it is
    // null there.
    json.Key("unknown_share").Real(slow.EndToEnd > 0 ? std::optional(slow.UnknownShare) : std::nullopt).End();
  }
  json.End();
}

// What explanation.value means depends on the attribute: a place in the group's types or routes, a
// window's number, or a power class, of which the low end is written. GroupTail is needed to turn
// the first two into names.
void WriteExplanation(JsonWriter& json, const GroupTail& tail, const TailExplanation& explanation) {
  json.Object().Key("attribute").String(kTailAttributeNames[static_cast<std::size_t>(explanation.attribute)]);
  json.Key("value");
  // Each attribute needs a case here: one without would leave the "value" key with no value after
  // it and break the document.
  switch (explanation.attribute) {
    case TailAttribute::kMessageType: json.String(tail.types[explanation.value]); break;
    case TailAttribute::kRoute: json.String(tail.routes[explanation.value]); break;
    case TailAttribute::kWindow: json.Uint(explanation.value); break;
    case TailAttribute::kSize:
    case TailAttribute::kLoad: json.Int(PowerClassLow(explanation.value)); break;
  }
  json.Key("n").Uint(explanation.n).Key("t").Uint(explanation.t).Key("expected").Real(explanation.expected);
  json.Key("lift").Real(explanation.lift).Key("probability").Real(explanation.probability).End();
}

// Classes of sizes give each class's median size.
void WriteTailClasses(JsonWriter& json, const std::vector<TailClass>& classes, const SizeProfile* sizes) {
  json.Key("classes").Array();
  for (const TailClass& c : classes) {
    json.Object().Key("low").Int(PowerClassLow(c.powerClass)).Key("count").Uint(c.count);
    // The medians are indexed by power class, not by the class's place in this list, which may
    // skip classes.
    if (sizes) json.Key("median_size").Int(sizes->median[c.powerClass]);
    json.Key("p50").Int(c.p50).Key("p99").Int(c.p99).End();
  }
  json.End();
}

void WriteStageTail(JsonWriter& json, const GroupTail& group, const StageTail& tail) {
  json.Object().Key("threshold").Int(tail.threshold).Key("n").Uint(tail.n).Key("t").Uint(tail.t);
  // "explained" counts all the explanations, though the array below is cut at
  // kTailExplanationsListed; a count above the array's length tells a reader that some were left
  // out.
  json.Key("tested").Uint(tail.tested).Key("explained").Uint(tail.explanations.size()).Key("explanations").Array();
  for (std::size_t i = 0; i < std::min(tail.explanations.size(), kTailExplanationsListed); ++i) {
    WriteExplanation(json, group, tail.explanations[i]);
  }
  json.End().Line(7).Key("size").Object();
  WriteTailClasses(json, tail.sizes, &group.sizes);
  const std::optional<SizeLine>& line = tail.line;
  // The slope is held per byte and written per KiB, so 0.5 ns a byte becomes 512. Its interval's
  // bounds take the same factor; the intercept is in ns already and takes none.
  json.Key("slope_ns_per_kib").Real(line ? std::optional(line->slope * 1024) : std::nullopt).Key("slope_interval");
  if (line) {
    json.Pair(std::optional(line->lower * 1024), std::optional(line->upper * 1024));
  } else {
    json.Null();
  }
  json.Key("intercept_ns").Real(line ? std::optional(line->intercept) : std::nullopt);
  json.Key("stated").Bool(tail.sizeStated).End().Line(7).Key("load").Object();
  WriteTailClasses(json, tail.loads, nullptr);
  json.Key("spearman").Real(tail.spearman).Key("stated").Bool(tail.loadStated).End().End();
}

// Two absences look different: a run without a tail percentile gives null, while a group without a
// tail in a run that has one gives an object with 0 tested and no stages.
void WriteTail(JsonWriter& json, const RunFigures& run, const GroupFigures& group) {
  json.Line(4).Key("tail");
  if (!run.tail) {
    json.Null();
    return;
  }
  json.Object().Key("percentile").Number(run.tail->text).Key("tested").Uint(group.tail ? group.tail->tested : 0);
  json.Key("stages").Object();
  for (std::size_t s = 0; group.tail && s < kStageLatencies.size(); ++s) {
    // A stage without a tail is left out rather than written as null.
    if (!group.tail->stages[s]) continue;
    WriteStageTail(json.Line(6).Key(kStageLatencies[s].name), *group.tail, *group.tail->stages[s]);
  }
  json.End().End();
}

// `{"message_type": ..., "route": ...`, as far as the group has them.
void WriteGroupKeys(JsonWriter& json, const std::optional<std::string>& messageType,
                    const std::optional<std::string>& route) {
  // The object stays open, and the caller must end it. A group with neither key adds no member
  // here, which is how all messages together appear.
  json.Object();
  if (messageType) json.Key("message_type").String(*messageType);
  if (route) json.Key("route").String(*route);
}

void WriteGroup(JsonWriter& json, const RunFigures& run, const GroupFigures& group) {
  WriteGroupKeys(json, group.messageType, group.route);
  json.Key("messages").Int(group.messages);
  WriteStages(json.Line(4), run, group);
  json.Line(4).Key("message_types").Object();
  // Here the type's name is itself the key, unlike in the "slowest" entries, where it is a value.
  for (const auto& [type, count] : group.messageTypes) json.Key(type).Int(count);
  json.End().Line(4).Key("missing_timestamps").Object();
  // The counts lie in the order of kRequiredTimestamps, so the two must change together.
  for (std::size_t i = 0; i < kRequiredTimestamps.size(); ++i) {
    json.Key(NameOf(kRequiredTimestamps[i])).Int(group.missingTimestamps[i]);
  }
  json.End();
  WriteSlowest(json, group);
  json.Line(4).Key("clock").Object().Key("messages").Int(group.clock.messages);
  json.Key("min_gap").Int(group.clock.minGap).Key("negative_gaps").Int(group.clock.negativeGaps);
  WriteClockModel(json, group.clock);
  json.End();
  WriteSeries(json.Line(4), group.series);
  WriteTail(json, run, group);
  json.End();
}

void WriteLabels(JsonWriter& json, const RunLabels& labels) {
  json.Key("labels").Object();
  for (const RunLabel& label : labels) json.Key(label.key).String(label.value);
  json.End();
}

// Writes members into an object the caller has opened: the root for the run, "baseline" for the
// baseline.
void WriteRun(JsonWriter& json, const RunFigures& run, const ReportOptions& options) {
  json.Key("inputs").Array();
  for (const std::string& input : run.inputs) json.String(input);
  json.End().Key("messages").Int(run.messages).Key("start").Int(run.start);
  WriteLabels(json, run.labels);
  json.Key("percentiles").Array();
  // The percentile's own text goes out as the number, so 99.9 stays 99.9 without passing through a
  // double.
  for (const Percentile& p : options.percentiles) json.Number(p.text);
  json.End().Line(1).Key("groups").Array();
  for (const GroupFigures& group : run.groups) WriteGroup(json.Line(2), run, group);
  json.End();
}

// A figure's value as the report writes it: a duration in integer ns, a share as it reads back exactly.
void WriteHistoryValue(JsonWriter& json, std::size_t figure, const std::optional<double>& value) {
  // History figures are doubles. The incomplete one is a share and keeps its fraction; the others
  // are rounded, so 1234.6 is written as 1235.
  if (!value) {
    json.Null();
  } else if (figure == kIncompleteFigure) {
    json.Real(value);
  } else {
    json.Int(RoundedToInt64(*value));
  }
}

// The group's keys as "groups" gives them, then the stage and the figure, in an object left open.
void WriteSeriesKeys(JsonWriter& json, const HistoryFigures& history, const HistorySeries& series) {
  const HistoryGroup& group = history.groups[series.group];
  WriteGroupKeys(json, group.messageType, group.route);
  json.Key("stage").String(kStageLatencies[series.stage].name).Key("figure").String(kHistoryFigures[series.figure]);
}

// One flat list over all series: each change repeats its series' keys, and a series without
// changes adds nothing.
void WriteHistoryChanges(JsonWriter& json, const HistoryFigures& history) {
  json.Line(2).Key("changes").Array();
  for (const HistorySeries& series : history.series) {
    for (const HistoryChange& change : series.changes) {
      WriteSeriesKeys(json.Line(3), history, series);
      json.Key("at").Uint(change.at).Key("before");
      WriteHistoryValue(json, series.figure, change.before);
      json.Key("after");
      WriteHistoryValue(json, series.figure, change.after);
      json.Key("percent").Real(change.percent).Key("interval").Pair(change.least, change.most).End();
    }
  }
  json.End();
}

// All messages' figures of the newest run against their levels.
void WriteNewest(JsonWriter& json, const HistoryFigures& history) {
  json.Line(2).Key("newest").Array();
  for (const HistorySeries& series : history.series) {
    // Group 0 counts as all messages only if it has no keys. When the first group has some, every
    // series is skipped and the array is empty.
    if (series.group != 0 || history.groups.front() != HistoryGroup{}) continue;
    const NewestFigure& newest = series.newest;
    WriteSeriesKeys(json.Line(3), history, series);
    json.Key("value");
    WriteHistoryValue(json, series.figure, newest.value);
    json.Key("level");
    WriteHistoryValue(json, series.figure, newest.level);
    json.Key("level_runs");
    // The runs the level spans mean something only with a level, so without one this is null, as
    // is the percent below.
    if (newest.level) {
      json.Pair(std::optional(static_cast<int64_t>(newest.levelFrom)),
                std::optional(static_cast<int64_t>(newest.levelTo)));
    } else {
      json.Null();
    }
    json.Key("percent").Real(newest.level ? newest.percent : std::nullopt);
    json.Key("interval").Pair(newest.interval.least, newest.interval.most).End();
  }
  json.End();
}

void WriteHistory(JsonWriter& json, const HistoryFigures& history) {
  json.Line(1).Key("history").Object().Key("minimum_runs").Uint(kMinimumSegmentRuns);
  json.Key("searched").Uint(history.searched).Key("minimum_change").Real(history.minimumChange);
  json.Key("persistence").Real(history.persistence).Key("left_out").Array();
  for (const std::size_t run : history.wildRuns) json.Uint(run);
  json.End();
  json.Line(2).Key("runs").Array();
  for (const HistoryRun& run : history.runs) {
    json.Object().Key("file");
    // A run need not come from a file; its name is then null, and its start and labels are still
    // given.
    if (run.file) {
      json.String(*run.file);
    } else {
      json.Null();
    }
    json.Key("start").Int(run.start);
    WriteLabels(json, run.labels);
    json.End();
  }
  json.End();
  WriteHistoryChanges(json, history);
  WriteNewest(json, history);
  json.End();
}

void WriteStrings(JsonWriter& json, const std::vector<std::string>& strings) {
  json.Array();
  for (const std::string& text : strings) json.String(text);
  json.End();
}

}  // namespace

// The run, the baseline and the history may each be null, and their members are then absent rather
// than null. The run's members stand directly in the root, beside "history" and "baseline".
void WriteReportJSON(const RunFigures* run, const RunFigures* baseline, const HistoryFigures* history,
                     const ReportOptions& options, const GateOutcomes& gates, TextBuffer& out) {
  JsonWriter json(out);
  json.Object().Key("confidence");
  if (options.confidence) {
    json.Number(options.confidence->text);
  } else {
    json.Null();
  }
  if (run) WriteRun(json, *run, options);
  if (history) WriteHistory(json, *history);
  if (baseline) {
    json.Line(1).Key("baseline").Object();
    WriteRun(json, *baseline, options);
    json.End();
  }
  // Written even when no gate failed, as an empty array.
  json.Line(1).Key("failed");
  WriteStrings(json, gates.failed);
  // As points (-confidence off) no gate is undecided, and the document carries no intervals.
  if (options.confidence) {
    json.Key("undecided");
    WriteStrings(json, gates.undecided);
  }
  json.End();
  out += "\n";
}

}  // namespace latencylog
