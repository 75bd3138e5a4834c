#pragma once

#include <simdjson.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "latencylog/error.h"
#include "latencylog/read/line_reader.h"
#include "latencylog/stats/run_stats.h"

namespace latencylog {

// Reads summary files as latency-summary writes them (gzip or zstd too): one
// JSON object per line. "message_type", "message_id", "from", "to" and
// "timestamps" are required; the latencies, "file_name", "body_size" and
// "missing_timestamps" may be absent but must have their type; other keys are
// ignored. A file without a single summary is refused.
class SummaryFileReader {
 public:
  static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

  SummaryFileReader() : lines_(kMaxLineBytes) {}

  // Calls `visit(const StatsRecord&)` with each summary of the file, in line
  // order; the record's strings are valid only during the call.
  template <typename Visit>
  Error ForEachRecord(std::string_view path, Visit&& visit) {
    if (Error error = lines_.Open(path, "summary file")) return error;
    std::string_view line;
    Error error;
    std::size_t records = 0;
    while (lines_.Next(line, error)) {
      StatsRecord record;
      if (Error fault = Decode(path, line, record)) return fault;
      visit(static_cast<const StatsRecord&>(record));
      ++records;
    }
    if (!error && records == 0)
      return Error(std::string(kErrorPrefix) + "read summary file " + std::string(path) + ": no summaries in it");
    return error;
  }

 private:
  Error Decode(std::string_view path, std::string_view line, StatsRecord& record);

  LineReader lines_;
  simdjson::dom::parser parser_;
};

}  // namespace latencylog
