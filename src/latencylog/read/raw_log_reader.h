#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/read/event.h"
#include "latencylog/read/event_line_decoder.h"
#include "latencylog/read/line_reader.h"

namespace latencylog {

// One line of the raw log at `path` decoded into `event`; a fault placed at its line.
inline Error DecodeRawLogLine(EventLineDecoder& decoder, std::string_view line, std::string_view path,
                              std::size_t lineNumber, Event& event) {
  if (Error fault = decoder.Decode(line, event)) return fault.In("decode event from", path, lineNumber);
  return Error();
}

// Reads raw latency logs: lines as LineReader gives them, at most
// kMaxLineBytes each, every line decoded strictly into an event.
class RawLogReader {
 public:
  static constexpr std::size_t kMaxLineBytes = 65535;
  static constexpr std::size_t kReadChunkBytes = LineReader::kReadChunkBytes;

  explicit RawLogReader(Progress* progress) : lines_(kMaxLineBytes, progress) {}

  // Calls `visit(const Event&)` with each event of the file at `path`, in
  // line order; the event's strings are valid only during the call. Stops at the
  // first fault, after which the events already visited are to be disregarded.
  template <typename Visit>
  Error ForEachEvent(std::string_view path, Visit&& visit) {
    if (Error error = lines_.Open(path, "raw log")) return error;
    while (true) {
      std::string_view line;
      if (Error error = lines_.Next(&line)) return error;
      if (line.empty()) return Error();
      if (Error fault = DecodeRawLogLine(decoder_, line, path, lines_.lineNumber(), event_)) return fault;
      visit(static_cast<const Event&>(event_));
    }
  }

 private:
  LineReader lines_;
  EventLineDecoder decoder_;
  Event event_;
};

// Calls `visit(const Event&)` with every event of the files, in the order
// given and line by line; the event's strings are valid only during the call.
// The first failing file's error is returned, and then the events already
// visited are to be disregarded.
template <typename Visit>
Error LoadEventsFromFiles(const std::vector<std::string>& paths, Progress* progress, Visit&& visit) {
  RawLogReader reader(progress);
  for (const std::string& path : paths) {
    if (Error error = reader.ForEachEvent(path, visit)) return error;
  }
  return Error();
}

}  // namespace latencylog
