// The series' windows as an HdrHistogram interval log (format version 1.3),
// the one histogram interchange format of load tools: one line per window
// and stage, for all messages and the groups the page draws, each its
// window's compressed histogram in base64, so that viewers and merge tools
// read them and add any span of windows, runs and machines.

#include <cstdio>
#include <ctime>
#include <string>

#include "latencylog/io/output_file.h"
#include "latencylog/stats/model/hdr_histogram.h"
#include "latencylog/stats/report/report.h"
#include "latencylog/stats/texts/report_texts.h"
#include "latencylog/text/number_format.h"
#include "latencylog/text/terminal_text.h"

namespace latencylog {

namespace {

// A tag the log's readers split nothing in and a terminal shows as it is: the
// group's keys and the stage, "/" between them, each percent, comma, slash and
// space, and each byte of a control character (C0, DEL, C1, line and
// direction controls, those the table escapes) as %XX.
std::string Tag(const GroupFigures& group, std::string_view stage) {
  std::string tag;
  const auto add = [&](std::string_view part) {
    if (!tag.empty()) tag += "/";
    for (std::size_t i = 0, escaping = 0; i < part.size(); ++i) {
      const char c = part[i];
      escaping = std::max(escaping, ControlCharacterLength(part, i));
      if (c == '%' || c == ',' || c == '/' || c == ' ' || escaping > 0) {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
        tag += escaped;
      } else {
        tag += c;
      }
      escaping = escaping > 0 ? escaping - 1 : 0;
    }
  };
  if (group.messageType) add(*group.messageType);
  if (group.route) add(*group.route);
  add(stage);
  return tag;
}

// The log's header; the run's labels in a comment of their own, shown as the table shows a text.
void AppendHeader(TextBuffer& out, __int128 start, const RunLabels& labels) {
  const auto seconds = static_cast<std::time_t>(start / 1000000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char date[64];
  std::strftime(date, sizeof date, "%a %b %d %H:%M:%S UTC %Y", &utc);
  const std::string base = BillionthsText(start);
  out += "#[Histogram log format version 1.3]\n";
  out += "#[StartTime: " + base + " (seconds since epoch), " + date + "]\n";
  out += "#[BaseTime: " + base + " (seconds since epoch)]\n";
  out += "#[Values in nanoseconds; Interval_Max in milliseconds]\n";
  if (!labels.empty()) out += "#[Labels: " + TerminalSafe(LabelsText(labels, ", ")) + "]\n";
  out += "\"StartTimestamp\",\"Interval_Length\",\"Interval_Max\",\"Interval_Compressed_Histogram\"\n";
}

}  // namespace

void AppendReportHdrLog(TextBuffer& out, const RunFigures& run) {
  const std::vector<const GroupFigures*> groups = run.DrawnGroups();
  const std::optional<Series>& frame = run.groups.front().series;
  if (!frame) {
    AppendHeader(out, 0, run.labels);
    return;
  }
  const int64_t width = frame->frame.width;
  const __int128 start = static_cast<__int128>(frame->frame.first) * width;
  AppendHeader(out, start, run.labels);
  // Window by window, the groups' lines together, as a log runs forward in time.
  std::vector<std::size_t> next(groups.size(), 0);
  std::string line;
  for (int64_t index = 0; index < frame->frame.windows; ++index) {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const Series& series = *groups[g]->series;
      if (next[g] >= series.filled.size() || series.filled[next[g]].index != index) continue;
      const std::size_t w = next[g]++;
      for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
        const std::string& histogram = series.histograms[w * kStageLatencies.size() + s];
        if (histogram.empty()) continue;
        const int64_t max = *series.Figure(w, s, series.Percentiles().size());
        // Into one string kept from line to line: its room grows once for the longest histogram.
        line.clear();
        for (const std::string& field : {BillionthsText(__int128{index} * width), BillionthsText(width),
                                         FixedText(static_cast<double>(max) / 1e6, 3)}) {
          line += field;
          line += ',';
        }
        AppendBase64(line, histogram);
        line += '\n';
        // All messages' end to end untagged as well: the log's default histogram, which tools read without a tag.
        if (g == 0 && s == kEndToEndStage) out += line;
        out += "Tag=";
        out += Tag(*groups[g], kStageLatencies[s].name);
        out += ",";
        out += line;
      }
    }
  }
}

Error WriteReportHdrLog(std::string_view path, const RunFigures& run, const Process& process) {
  return WriteOutputFileOfKind(path, "HdrHistogram log", process,
                               [&](OutputFile& file) { AppendReportHdrLog(file, run); });
}

}  // namespace latencylog
