/*
 * Decodes one line of a summary file into a StatsRecord, or into an Error that names the file and
 * line. Decode calls DecodeLine, which parses the line with simdjson and hands each key to
 * ReadMember; the first LineFault ends the line. The record's strings are views into the parser's
 * memory, so they last only until the next line is parsed.
 */
#include "latencylog/stats/summary_file_reader.h"

#include <array>
#include <optional>

#include "latencylog/text/same_bytes.h"

namespace latencylog {

namespace {

// DecodeLine tells simdjson not to copy the line, and the parser may then read up to
// SIMDJSON_PADDING bytes past its end.
static_assert(LineReader::kPaddingBytes >= simdjson::SIMDJSON_PADDING);

// What went wrong in one line; the reader puts the file and line in front.
struct LineFault {
  std::string what;
};

// "timestamps" first: its absence is what tells a raw log given by mistake.
enum class RequiredKey : uint8_t { kTimestamps, kMessageType, kMessageID, kFrom, kTo };
// Indexed by RequiredKey, as `seen` is, so the enum and this list must keep the same order.
constexpr std::array<std::string_view, 5> kRequiredKeys = {"timestamps", "message_type", "message_id", "from", "to"};

std::string TypeFault(std::string_view key, std::string_view type) {
  return "\"" + std::string(key) + "\" must be " + std::string(type);
}

// The index found here also picks the entry in record.Latencies, so that array must follow the
// order of kStageLatencies.
std::optional<std::size_t> LatencyIndex(std::string_view key) {
  for (std::size_t i = 0; i < kStageLatencies.size(); ++i) {
    if (SameBytes(kStageLatencies[i].key, key)) return i;
  }
  return std::nullopt;
}

std::optional<LineFault> ReadString(simdjson::dom::element value, std::string_view key, std::string_view& out) {
  if (value.get_string().get(out)) return LineFault{TypeFault(key, "a string")};
  return std::nullopt;
}

// A repeated event name keeps its smallest value, because RecordEarliest merges instead of
// overwriting. Even a name that is no business event must hold an integer, as the type is checked
// before the name.
std::optional<LineFault> ReadTimestamps(simdjson::dom::element value, TimestampTable& timestamps) {
  simdjson::dom::object object;
  if (value.get_object().get(object)) return LineFault{TypeFault("timestamps", "an object")};
  for (const auto [name, ts_value] : object) {
    int64_t ts;
    if (ts_value.get_int64().get(ts)) return LineFault{"timestamp \"" + std::string(name) + "\" must be an integer"};
    // Names that are not business events cannot come from latency-summary; they count for nothing.
    if (const std::optional<BusinessEvent> event = FindBusinessEvent(name)) timestamps.RecordEarliest(*event, ts);
  }
  return std::nullopt;
}

// Stores the value of one key and marks required ones in `seen`. Where a key is repeated the last
// value stands, except for "timestamps", whose entries merge. An unknown key gives no fault.
std::optional<LineFault> ReadMember(std::string_view key, simdjson::dom::element value, StatsRecord& record,
                                    std::array<bool, kRequiredKeys.size()>& seen) {
  const auto required = [&](RequiredKey which) { seen[static_cast<std::size_t>(which)] = true; };
  if (SameBytes(key, "message_type")) {
    required(RequiredKey::kMessageType);
    return ReadString(value, key, record.MessageType);
  }
  if (SameBytes(key, "message_id")) {
    required(RequiredKey::kMessageID);
    if (value.get_uint64().get(record.MessageID)) return LineFault{TypeFault(key, "an unsigned integer")};
    return std::nullopt;
  }
  if (SameBytes(key, "from")) {
    required(RequiredKey::kFrom);
    return ReadString(value, key, record.From);
  }
  if (SameBytes(key, "to")) {
    required(RequiredKey::kTo);
    return ReadString(value, key, record.To);
  }
  if (SameBytes(key, "timestamps")) {
    required(RequiredKey::kTimestamps);
    return ReadTimestamps(value, record.Timestamps);
  }
  if (const std::optional<std::size_t> stage = LatencyIndex(key)) {
    int64_t latency;
    if (value.get_int64().get(latency)) return LineFault{TypeFault(key, "an integer")};
    record.Latencies[*stage] = latency;
    return std::nullopt;
  }
  // Read only so that a wrong type is reported; nothing of the value is kept.
  if (SameBytes(key, "file_name")) {
    std::string_view ignored;
    return ReadString(value, key, ignored);
  }
  if (SameBytes(key, "body_size")) {
    int64_t ignored;
    if (value.get_int64().get(ignored)) return LineFault{TypeFault(key, "an integer")};
    return std::nullopt;
  }
  if (SameBytes(key, "missing_timestamps")) {
    simdjson::dom::array names;
    if (value.get_array().get(names)) return LineFault{TypeFault(key, "an array of strings")};
    for (const simdjson::dom::element name : names) {
      if (!name.is_string()) return LineFault{TypeFault(key, "an array of strings")};
    }
  }
  return std::nullopt;
}

// On a fault the record may be partly filled, so the caller must drop it.
std::optional<LineFault> DecodeLine(simdjson::dom::parser& parser, std::string_view line, StatsRecord& record) {
  simdjson::dom::element document;
  // The line reader keeps padding readable after every line, so nothing is copied.
  if (const simdjson::error_code error = parser.parse(line.data(), line.size(), false).get(document)) {
    return LineFault{std::string("not valid JSON (") + simdjson::error_message(error) + ")"};
  }
  simdjson::dom::object object;
  if (document.get_object().get(object)) return LineFault{"not a JSON object"};
  std::array<bool, kRequiredKeys.size()> seen{};
  for (const auto [key, value] : object) {
    if (std::optional<LineFault> fault = ReadMember(key, value, record, seen)) return fault;
  }
  // Only the first missing key is reported. A line without both "timestamps" and "to" is faulted
  // for "timestamps", with the hint about raw logs.
  for (std::size_t i = 0; i < kRequiredKeys.size(); ++i) {
    if (seen[i]) continue;
    std::string what = "\"" + std::string(kRequiredKeys[i]) + "\" is missing";
    if (static_cast<RequiredKey>(i) == RequiredKey::kTimestamps)
      what += ": not a summary file (raw logs go with -input)";
    return LineFault{what};
  }
  return std::nullopt;
}

}  // namespace

// Has to run before the next line is taken from lines_, whose line number goes into the message.
Error SummaryFileReader::Decode(std::string_view path, std::string_view line, StatsRecord& record) {
  const std::optional<LineFault> fault = DecodeLine(parser_, line, record);
  if (!fault) return Error();
  return Error(std::string(kErrorPrefix) + "read summary file " + std::string(path) + ": line " +
               std::to_string(lines_.lineNumber()) + ": " + fault->what);
}

}  // namespace latencylog
