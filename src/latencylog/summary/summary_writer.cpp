#include "latencylog/summary/summary_writer.h"

#include <array>

#include "latencylog/text/json_string.h"
#include "latencylog/text/number_format.h"
#include "latencylog/io/output_file.h"

namespace latencylog {

namespace {

constexpr OutputFileWording kSummaryFileWording = {
    .createDir = "latencylog: create summary dir for ",
    .open = "latencylog: open summary file ",
    .write = "latencylog: write summary file ",
    .flush = "latencylog: flush summary file ",
    .close = "latencylog: close summary file ",
};

// Each member is written as one constant piece, its separator, key and colon
// (",\"from\":"), then its value: the keys and event names are plain ASCII, so
// they need no escaping, and a line is a few dozen appends instead of a hundred.
void AppendString(std::string& out, std::string_view head, std::string_view value) {
  out.append(head);
  AppendJSONString(out, value);
}

template <typename Integer>
void AppendInteger(std::string& out, std::string_view head, Integer value) {
  out.append(head);
  AppendDecimal(out, value);
}

void AppendLatency(std::string& out, std::string_view head, const std::optional<int64_t>& latency) {
  if (latency) AppendInteger(out, head, *latency);
}

// "\"NAME\":" for each business event.
const std::array<std::string, kBusinessEventCount>& QuotedNameKeys() {
  static const std::array<std::string, kBusinessEventCount> keys = [] {
    std::array<std::string, kBusinessEventCount> quoted;
    for (std::size_t i = 0; i < kBusinessEventCount; ++i) {
      quoted[i] = "\"" + std::string(kBusinessEventNames[i]) + "\":";
    }
    return quoted;
  }();
  return keys;
}

void AppendTimestamps(std::string& out, const TimestampTable& timestamps) {
  out.append(",\"timestamps\":{");
  bool first = true;
  for (BusinessEvent event : kBusinessEventsByName) {
    const std::optional<int64_t> ts = timestamps.Find(event);
    if (!ts) continue;
    if (!first) out.push_back(',');
    first = false;
    AppendInteger(out, QuotedNameKeys()[static_cast<std::size_t>(event)], *ts);
  }
  out.push_back('}');
}

void AppendMissingTimestamps(std::string& out, const BusinessEventSet& missing) {
  if (missing.Empty()) return;
  out.append(",\"missing_timestamps\":[");
  for (std::string_view name : missing.Names()) {
    out.push_back('"');
    out.append(name);
    out.append("\",");
  }
  out.back() = ']';
}

}  // namespace

void AppendSummaryLine(std::string& out, const Summary& s) {
  AppendString(out, "{\"message_type\":", s.MessageType);
  AppendInteger(out, ",\"message_id\":", s.MessageID);
  AppendString(out, ",\"from\":", s.From);
  AppendString(out, ",\"to\":", s.To);
  if (!s.FileName.empty()) AppendString(out, ",\"file_name\":", s.FileName);
  AppendInteger(out, ",\"body_size\":", s.BodySize);
  AppendTimestamps(out, s.Timestamps);
  AppendLatency(out, ",\"a_processing_latency_ns\":", s.AProcessingLatencyNS);
  AppendLatency(out, ",\"a_queue_latency_ns\":", s.AQueueLatencyNS);
  AppendLatency(out, ",\"a_b_transport_propagation_b_queue_latency_ns\":", s.ABTransportPropagationBQueueLatencyNS);
  AppendLatency(out, ",\"b_kernel_receive_path_latency_ns\":", s.BKernelReceivePathLatencyNS);
  AppendLatency(out, ",\"b_processing_latency_ns\":", s.BProcessingLatencyNS);
  AppendLatency(out, ",\"end_to_end_latency_ns\":", s.EndToEndLatencyNS);
  AppendMissingTimestamps(out, s.MissingTimestamps);
  out.append("}\n");
}

Error WriteSummariesJSONL(std::string_view path, const std::vector<Summary>& summaries) {
  OutputFile file(kSummaryFileWording);
  if (Error error = file.Open(path)) return error;
  std::string line;
  for (const Summary& summary : summaries) {
    line.clear();
    AppendSummaryLine(line, summary);
    if (Error error = file.Write(line)) return error;
  }
  if (Error error = file.Flush()) return error;
  return file.Close();
}

}  // namespace latencylog
