// The run's figures in the OpenMetrics text format (1.0), for dashboards: a
// batch job's file for node_exporter's textfile collector or a Pushgateway.
// Durations in seconds, written exactly from whole nanoseconds; counts as
// gauges, as a run's counts are facts of that run rather than a counter's rise.

#include <string>

#include "latencylog/io/output_file.h"
#include "latencylog/stats/figures/statistic.h"
#include "latencylog/stats/report/report.h"
#include "latencylog/text/number_format.h"
#include "latencylog/text/terminal_text.h"
#include "latencylog/text/utf8.h"

namespace latencylog {

namespace {

// The quantile of a percentile below 100 as the format writes a fraction: "0.5" of p50, "0.999" of p99.9.
std::string QuantileText(const Percentile& p) {
  std::string digits = DecimalText(p.numerator);
  const std::size_t places = static_cast<std::size_t>(p.decimals) + 2;
  if (digits.size() < places) digits.insert(0, places - digits.size(), '0');
  std::string text = "0." + digits;
  while (text.back() == '0') text.pop_back();
  return text;
}

// A label's value: a backslash, a double quote and a line feed escaped, the
// only escapes of the format; any other control character written as the
// table writes it ("\x1b", "\u202e"), its backslash escaped, as a reader in
// text mode would end a line at a CR; a byte that begins no well-formed UTF-8
// sequence replaced, as the format is UTF-8.
void AppendLabelValue(TextBuffer& out, std::string_view value) {
  out += "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(value.data());
  const unsigned char* end = p + value.size();
  while (p < end) {
    const unsigned char c = *p;
    const std::size_t offset = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(value.data()));
    if (c == '\\' || c == '"') {
      out += c == '\\' ? "\\\\" : "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (const std::size_t control = ControlCharacterLength(value, offset)) {
      out += "\\";
      out += TerminalSafe(value.substr(offset, control));
      p += control;
      continue;
    } else if (c < 0x80) {
      out += std::string_view(reinterpret_cast<const char*>(p), 1);
    } else if (const std::size_t length = WellFormedUTF8Length(p, end)) {
      out += std::string_view(reinterpret_cast<const char*>(p), length);
      p += length;
      continue;
    } else {
      out += kReplacementCharacter;
    }
    ++p;
  }
  out += "\"";
}

// The labels of a group, and of its stage when given; `extra` ("quantile=\"0.5\"") last.
// The group's keys, the stage, `extra` ("quantile=\"0.99\""), then the run's own labels, which every sample carries.
std::string Labels(const RunFigures& run, const GroupFigures& group, std::string_view stage,
                   std::string_view extra = {}) {
  TextBuffer out;
  const auto label = [&](std::string_view key, std::string_view value) {
    if (out.size() > 0) out += ",";
    out += key;
    out += "=";
    AppendLabelValue(out, value);
  };
  if (group.messageType) label("message_type", *group.messageType);
  if (group.route) label("route", *group.route);
  if (!stage.empty()) label("stage", stage);
  if (!extra.empty()) {
    if (out.size() > 0) out += ",";
    out += extra;
  }
  for (const RunLabel& own : run.labels) label(own.key, own.value);
  return out.size() == 0 ? "" : "{" + std::string(out.view()) + "}";
}

struct Family {
  std::string_view name, type, unit, help;
};

void AppendFamily(TextBuffer& out, const Family& family) {
  out += "# TYPE " + std::string(family.name) + " " + std::string(family.type) + "\n";
  if (!family.unit.empty()) out += "# UNIT " + std::string(family.name) + " " + std::string(family.unit) + "\n";
  out += "# HELP " + std::string(family.name) + " " + std::string(family.help) + "\n";
}

void AppendSample(TextBuffer& out, std::string_view name, const std::string& labels, const std::string& value) {
  out += name;
  out += labels;
  out += " ";
  out += value;
  out += "\n";
}

// One statistic of every stage of every group, a sample each where it has a value.
template <typename ValueText>
void AppendStageGauge(TextBuffer& out, const RunFigures& run, const std::vector<const GroupFigures*>& groups,
                      const Family& family, std::string_view statistic, ValueText valueText) {
  AppendFamily(out, family);
  const std::size_t index = run.IndexOf(*ParseStatistic(statistic));
  for (const GroupFigures* group : groups) {
    for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
      if (const std::optional<int64_t> value = group->Stage(s).Value(index)) {
        AppendSample(out, family.name, Labels(run, *group, kStageLatencies[s].name), valueText(*value));
      }
    }
  }
}

// Whether the stage has values below 0 (clocks apart), which an OpenMetrics summary cannot hold.
bool Signed(const RunFigures& run, const StageFigures& stage) {
  return stage.Value(run.IndexOf(*ParseStatistic("negative"))).value_or(0) > 0;
}

// A summary's quantiles ("quantile" the fraction), or a gauge's percentiles ("percentile" as the report writes it).
void AppendQuantiles(TextBuffer& out, const RunFigures& run, const GroupFigures& group, std::size_t s,
                     std::string_view name, bool summary) {
  const StageFigures stage = group.Stage(s);
  for (std::size_t c = 0; c < run.columns; ++c) {
    const Statistic& statistic = run.statistics[c];
    if (!statistic.HasInterval() || !stage.Value(c)) continue;
    const std::string label = summary ? "quantile=\"" + QuantileText(statistic.percentile) + "\""
                                      : "percentile=\"" + statistic.percentile.text + "\"";
    AppendSample(out, name, Labels(run, group, kStageLatencies[s].name, label), BillionthsText(*stage.Value(c)));
  }
}

// Each stage's percentiles as a summary; those of a stage with values below
// 0 as gauges of their own, as a summary's quantiles are never negative.
void AppendSummaries(TextBuffer& out, const RunFigures& run, const std::vector<const GroupFigures*>& groups) {
  static constexpr Family kLatency{"latency_stage_seconds", "summary", "seconds",
                                   "Each stage's latency: exact percentiles by nearest rank, the count and sum of its "
                                   "values."};
  static constexpr Family kSigned{"latency_stage_signed_seconds", "gauge", "seconds",
                                  "The percentiles of a stage with values below 0 (the clocks apart), which a summary "
                                  "cannot hold, labelled as the report writes them."};
  AppendFamily(out, kLatency);
  const std::size_t count = run.IndexOf(*ParseStatistic("count"));
  for (const GroupFigures* group : groups) {
    for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
      const StageFigures stage = group->Stage(s);
      if (Signed(run, stage)) continue;
      AppendQuantiles(out, run, *group, s, kLatency.name, true);
      const std::string labels = Labels(run, *group, kStageLatencies[s].name);
      AppendSample(out, "latency_stage_seconds_count", labels, DecimalText(stage.Value(count).value_or(0)));
      AppendSample(out, "latency_stage_seconds_sum", labels, BillionthsText((*group->sums)[s]));
    }
  }
  AppendFamily(out, kSigned);
  for (const GroupFigures* group : groups) {
    for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
      if (Signed(run, group->Stage(s))) AppendQuantiles(out, run, *group, s, kSigned.name, false);
    }
  }
}

void AppendClocks(TextBuffer& out, const RunFigures& run, const std::vector<const GroupFigures*>& groups) {
  static constexpr Family kBound{"latency_clock_offset_bound_seconds", "gauge", "seconds",
                                 "The least gap, B's earliest timestamp less A's latest: B's clock less A's is at most "
                                 "this at its moment."};
  static constexpr Family kDrift{"latency_clock_drift_ratio", "gauge", "ratio",
                                 "B's clock's drift against A's over each segment between clock steps."};
  static constexpr Family kSteps{"latency_clock_steps", "gauge", "", "The steps of B's clock against A's."};
  AppendFamily(out, kBound);
  for (const GroupFigures* group : groups) {
    if (group->clock.minGap)
      AppendSample(out, kBound.name, Labels(run, *group, {}), BillionthsText(*group->clock.minGap));
  }
  AppendFamily(out, kDrift);
  for (const GroupFigures* group : groups) {
    for (std::size_t i = 0; i < group->clock.segments.size(); ++i) {
      const std::optional<int64_t>& ppb = group->clock.segments[i].driftPpb;
      if (!ppb) continue;
      const std::string segment = "segment=\"" + DecimalText(i + 1) + "\"";
      AppendSample(out, kDrift.name, Labels(run, *group, {}, segment), BillionthsText(*ppb));
    }
  }
  AppendFamily(out, kSteps);
  for (const GroupFigures* group : groups) {
    AppendSample(out, kSteps.name, Labels(run, *group, {}), DecimalText(group->clock.steps.size()));
  }
}

}  // namespace

void AppendReportOpenMetrics(TextBuffer& out, const RunFigures& run) {
  const std::vector<const GroupFigures*> groups = run.DrawnGroups();
  static constexpr Family kMessages{"latency_messages", "gauge", "", "The run's messages in the group."};
  AppendFamily(out, kMessages);
  for (const GroupFigures* group : groups)
    AppendSample(out, kMessages.name, Labels(run, *group, {}), DecimalText(group->messages));
  AppendSummaries(out, run, groups);
  const auto seconds = [](int64_t ns) { return BillionthsText(ns); };
  const auto count = [](int64_t n) { return DecimalText(n); };
  AppendStageGauge(out, run, groups, {"latency_stage_min_seconds", "gauge", "seconds", "Each stage's least value."},
                   "min", seconds);
  AppendStageGauge(out, run, groups, {"latency_stage_max_seconds", "gauge", "seconds", "Each stage's greatest value."},
                   "max", seconds);
  AppendStageGauge(out, run, groups,
                   {"latency_stage_mean_seconds", "gauge", "seconds", "Each stage's mean, to the nearest nanosecond."},
                   "mean", seconds);
  AppendStageGauge(out, run, groups,
                   {"latency_stage_missing_messages", "gauge", "", "The group's messages without the stage."},
                   "missing", count);
  AppendStageGauge(out, run, groups,
                   {"latency_stage_negative_values", "gauge", "", "The stage's values below 0, which clocks may give."},
                   "negative", count);
  AppendClocks(out, run, groups);
  out += "# EOF\n";
}

Error WriteReportOpenMetrics(std::string_view path, const RunFigures& run, const Process& process) {
  return WriteOutputFileOfKind(path, "OpenMetrics file", process,
                               [&](OutputFile& file) { AppendReportOpenMetrics(file, run); });
}

}  // namespace latencylog
