/*
 * Turns summaries into JSON Lines text, one object per line, and writes them to a file. The
 * helpers append to a shared string, each member bringing its own trailing comma, so an optional
 * member can drop out without its neighbours having to know. AppendSummaryLine fixes the key
 * order, and WriteSummariesJSONL builds each line in memory before handing it to the file.
 */
#include "latencylog/summary_file.h"

#include "latencylog/json_writer.h"
#include "latencylog/number_format.h"
#include "latencylog/output_file.h"

namespace latencylog {

namespace {

constexpr OutputFileWording kSummaryFileWording = {
    .createDir = "latencylog: create summary dir for ",
    .open = "latencylog: open summary file ",
    .write = "latencylog: write summary file ",
    .flush = "latencylog: flush summary file ",
    .close = "latencylog: close summary file ",
};

// The key goes out unescaped, so it must hold no quote, backslash or control character.
void AppendKey(std::string& out, std::string_view key) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

void AppendStringMember(std::string& out, std::string_view key, std::string_view value) {
  AppendKey(out, key);
  AppendJSONString(out, value);
  out.push_back(',');
}

template <typename Integer>
void AppendIntegerMember(std::string& out, std::string_view key, Integer value) {
  AppendKey(out, key);
  AppendDecimal(out, value);
  out.push_back(',');
}

// An absent latency leaves out its key as well, while a latency of zero is written.
void AppendLatencyMember(std::string& out, std::string_view key, const std::optional<int64_t>& latency) {
  if (latency) AppendIntegerMember(out, key, *latency);
}

void AppendTimestamps(std::string& out, const TimestampTable& timestamps) {
  AppendKey(out, "timestamps");
  out.push_back('{');
  // A flag places these commas because the object may be empty: overwriting the last byte, as the
  // missing list does, would then eat the opening brace.
  bool first = true;
  for (BusinessEvent event : kBusinessEventsByName) {
    const std::optional<int64_t> ts = timestamps.Find(event);
    if (!ts) continue;
    if (!first) out.push_back(',');
    first = false;
    AppendJSONString(out, NameOf(event));
    out.push_back(':');
    AppendDecimal(out, *ts);
  }
  out.append("},");
}

void AppendMissingTimestamps(std::string& out, const BusinessEventSet& missing) {
  if (missing.Empty()) return;
  AppendKey(out, "missing_timestamps");
  out.push_back('[');
  for (std::string_view name : missing.Names()) {
    AppendJSONString(out, name);
    out.push_back(',');
  }
  // Turns the last name's comma into the bracket; the early return on an empty set guarantees
  // there is one. Two names end as ["A_TX_SCHED","B_APP_RECV"].
  out.back() = ']';
  out.push_back(',');
}

}  // namespace

void AppendSummaryLine(std::string& out, const Summary& s) {
  out.push_back('{');
  AppendStringMember(out, "message_type", s.MessageType);
  AppendIntegerMember(out, "message_id", s.MessageID);
  AppendStringMember(out, "from", s.From);
  AppendStringMember(out, "to", s.To);
  if (!s.FileName.empty()) AppendStringMember(out, "file_name", s.FileName);
  AppendIntegerMember(out, "body_size", s.BodySize);
  AppendTimestamps(out, s.Timestamps);
  AppendLatencyMember(out, "a_processing_latency_ns", s.AProcessingLatencyNS);
  AppendLatencyMember(out, "a_queue_latency_ns", s.AQueueLatencyNS);
  AppendLatencyMember(out, "a_b_transport_propagation_b_queue_latency_ns", s.ABTransportPropagationBQueueLatencyNS);
  AppendLatencyMember(out, "b_kernel_receive_path_latency_ns", s.BKernelReceivePathLatencyNS);
  AppendLatencyMember(out, "b_processing_latency_ns", s.BProcessingLatencyNS);
  AppendLatencyMember(out, "end_to_end_latency_ns", s.EndToEndLatencyNS);
  AppendMissingTimestamps(out, s.MissingTimestamps);
  out.back() = '}';  // every member ends in a comma; the last one's closes the object
  out.push_back('\n');
}

Error WriteSummariesJSONL(std::string_view path, const std::vector<Summary>& summaries) {
  OutputFile file(kSummaryFileWording);
  if (Error error = file.Open(path)) return error;
  std::string line;
  for (const Summary& summary : summaries) {
    // AppendSummaryLine only appends, so the reused buffer must be emptied for each summary.
    line.clear();
    AppendSummaryLine(line, summary);
    if (Error error = file.Write(line)) return error;
  }
  // Also reached with no summaries, when nothing has been written. Success is returned only if
  // both the flush and the close succeed.
  if (Error error = file.Flush()) return error;
  return file.Close();
}

}  // namespace latencylog
