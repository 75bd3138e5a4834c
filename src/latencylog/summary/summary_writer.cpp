#include "latencylog/summary/summary_writer.h"

#include <array>
#include <cstring>

#include "latencylog/io/output_file.h"
#include "latencylog/io/progress.h"
#include "latencylog/text/json_string.h"
#include "latencylog/text/number_format.h"

namespace latencylog {

namespace {

constexpr OutputFileWording kSummaryFileWording = {
    .createDir = "create summary dir for",
    .open = "open summary file",
    .write = "write summary file",
    .flush = "flush summary file",
    .close = "close summary file",
};

// Each member is written as one constant piece, its separator, key and colon
// (",\"from\":"), then its value: the keys and event names are plain ASCII, so
// they need no escaping, and a line is a few dozen appends instead of a hundred.
void AppendString(TextBuffer& out, std::string_view head, std::string_view value) {
  out.Append(head);
  AppendJSONString(out, value);
}

template <typename Integer>
void AppendInteger(TextBuffer& out, std::string_view head, Integer value) {
  out.Append(head);
  AppendDecimal(out, value);
}

// ",\"KEY\":" for each stage latency.
const std::array<std::string, kStageLatencies.size()>& LatencyHeads() {
  static const std::array<std::string, kStageLatencies.size()> heads = [] {
    std::array<std::string, kStageLatencies.size()> quoted;
    for (std::size_t i = 0; i < kStageLatencies.size(); ++i)
      quoted[i] = ",\"" + std::string(kStageLatencies[i].key) + "\":";
    return quoted;
  }();
  return heads;
}

void AppendLatencies(TextBuffer& out, const Summary& summary) {
  for (std::size_t i = 0; i < kStageLatencies.size(); ++i) {
    if (const std::optional<int64_t>& latency = summary.*kStageLatencies[i].field) {
      AppendInteger(out, LatencyHeads()[i], *latency);
    }
  }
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

// The timestamps of one message lie within seconds of one another, so all but
// their last eight digits nearly always repeat: those are worked out once and
// then copied.
class TimestampDigits {
 public:
  char* Write(char* out, int64_t ts) {
    constexpr int64_t kGroup = 100000000;
    if (ts < kGroup) return WriteDecimal(out, ts);
    const int64_t high = ts / kGroup;
    if (high != high_) {
      high_ = high;
      highBytes_ = static_cast<std::size_t>(WriteDecimal(highText_, high) - highText_);
    }
    // At most eleven digits lead (INT64_MAX / 10^8 has eleven): sixteen bytes
    // copied cover them, and the room of kMaxDecimalBytes holds what they overrun.
    std::memcpy(out, highText_, 16);
    return WriteEightDigits(out + highBytes_, static_cast<uint32_t>(ts % kGroup));
  }

 private:
  int64_t high_ = -1;
  char highText_[kMaxDecimalBytes];
  std::size_t highBytes_ = 0;
};

void AppendTimestamps(TextBuffer& out, const TimestampTable& timestamps) {
  out.Append(",\"timestamps\":{");
  TimestampDigits digits;
  bool first = true;
  for (BusinessEvent event : kBusinessEventsByName) {
    const std::optional<int64_t> ts = timestamps.Find(event);
    if (!ts) continue;
    if (!first) out.Append(',');
    first = false;
    out.Append(QuotedNameKeys()[static_cast<std::size_t>(event)]);
    out.CommitUpTo(digits.Write(out.Room(kMaxDecimalBytes), *ts));
  }
  out.Append('}');
}

void AppendMissingTimestamps(TextBuffer& out, const BusinessEventSet& missing) {
  if (missing.Empty()) return;
  out.Append(",\"missing_timestamps\":");
  char separator = '[';
  for (BusinessEvent event : missing) {
    out.Append(separator);
    separator = ',';
    out.Append('"');
    out.Append(NameOf(event));
    out.Append('"');
  }
  out.Append(']');
}

}  // namespace

void AppendSummaryLine(TextBuffer& out, const Summary& s) {
  AppendString(out, "{\"message_type\":", s.MessageType);
  AppendInteger(out, ",\"message_id\":", s.MessageID);
  AppendString(out, ",\"from\":", s.From);
  AppendString(out, ",\"to\":", s.To);
  if (!s.FileName.empty()) AppendString(out, ",\"file_name\":", s.FileName);
  AppendInteger(out, ",\"body_size\":", s.BodySize);
  AppendTimestamps(out, s.Timestamps);
  AppendLatencies(out, s);
  AppendMissingTimestamps(out, s.MissingTimestamps);
  out.Append("}\n");
}

Error WriteSummariesJSONL(std::string_view path, const FoldedMessages& messages, const Process& process) {
  return WriteOutputFile(path, kSummaryFileWording, process, [&](OutputFile& file) {
    uint64_t written = 0;
    (void)ForEachSummary(messages, [&](const Summary& summary) {
      AppendSummaryLine(file, summary);
      if ((++written & kProgressEvery) == 0 && process.progress) {
        process.progress->Writing("the summary", written, messages.size());
      }
      return Error();
    });
  });
}

}  // namespace latencylog
