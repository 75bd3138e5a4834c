#pragma once

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "latencylog/error.h"
#include "latencylog/read/line_reader.h"
#include "latencylog/stats/gather/stats_record.h"

namespace latencylog {

// Decodes one line of a summary file: one JSON object. "message_type",
// "message_id", "from", "to" and "timestamps" are required; the latencies,
// "file_name", "body_size" and "missing_timestamps" may be absent but must
// have their type; other keys are ignored.
class SummaryLineDecoder {
 public:
  // The members whose keys the shortcut knows, the latencies included.
  static constexpr std::size_t kKnownMembers = 14;

  // For each known member and for the object's start (the last entry), the
  // member whose key followed it on the last compact line; the same for the
  // names in "timestamps". The lines of one file repeat their key order, so
  // the next key is first compared with that guess, where it stands. A guess
  // only saves work; keys are still compared in full.
  struct KeyOrder {
    std::array<uint8_t, kKnownMembers + 1> memberAfter{};
    std::array<uint8_t, kBusinessEventCount + 1> eventAfter{};
  };

  // Decodes `line` into `record`, which starts empty; or says what is wrong with the line. The record's strings point
  // into `line` or into this decoder, valid until the next call. simdjson's padding must be readable after the line.
  Error Decode(std::string_view line, StatsRecord& record);

  // The same through simdjson alone. Decode takes lines in the compact shape
  // latency-summary writes by a shortcut and leaves every other line to this:
  // the fuzzer holds the two ways to full agreement.
  Error DecodeByGrammar(std::string_view line, StatsRecord& record);

 private:
  simdjson::dom::parser parser_;
  KeyOrder keyAfter_;
};

// Reads summary files as latency-summary writes them (gzip or zstd too), one
// summary per line; "-" is standard input, named so in every line that speaks
// of it. A file without a single summary is refused.
class SummaryFileReader {
 public:
  static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

  explicit SummaryFileReader(Progress* progress) : lines_(kMaxLineBytes, progress) {}

  static constexpr std::string_view kStandardInputPath = "-";
  // How errors name the input ("open summary file ...") and the reading of a
  // line ("read summary file NAME: line N: ..."), on one thread or many.
  static constexpr std::string_view kKind = "summary file", kReading = "read summary file";
  static Error NoSummaries(std::string_view name) { return Error("no summaries in it").In(kReading, name); }
  // The name of the input at `path` in what the reports and errors say.
  static std::string_view NameOf(std::string_view path) {
    return path == kStandardInputPath ? LineReader::kStandardInput : path;
  }

  // Calls `visit(const StatsRecord&, uint64_t line, std::size_t bytes)` with
  // each summary of the file, its line number and its line's length, in line
  // order; the record's strings are valid only during the call. A fault
  // `visit` returns ends the reading, placed at the record's line.
  template <typename Visit>
  Error ForEachRecord(std::string_view path, Visit&& visit) {
    const bool standardInput = path == kStandardInputPath;
    if (Error error = standardInput ? lines_.OpenStandardInput(kKind) : lines_.Open(path, kKind)) {
      return error;
    }
    const std::string_view name = NameOf(path);
    for (std::size_t records = 0;; ++records) {
      std::string_view line;
      if (Error error = lines_.Next(&line)) return error;
      if (line.empty()) return records > 0 ? Error() : NoSummaries(name);
      StatsRecord record;
      if (Error fault = decoder_.Decode(line, record)) return fault.In(kReading, name, lines_.lineNumber());
      if (Error fault = visit(static_cast<const StatsRecord&>(record), uint64_t{lines_.lineNumber()}, line.size())) {
        return fault.In(kReading, name, lines_.lineNumber());
      }
    }
  }

 private:
  LineReader lines_;
  SummaryLineDecoder decoder_;
};

}  // namespace latencylog
