#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/read/event.h"
#include "latencylog/read/event_line_decoder.h"
#include "latencylog/read/line_reader.h"

namespace latencylog {

// Reads raw latency logs: lines as LineReader gives them, at most
// kMaxLineBytes each, every line decoded strictly into an event.
class RawLogReader {
 public:
  static constexpr std::size_t kMaxLineBytes = 65535;
  static constexpr std::size_t kReadChunkBytes = LineReader::kReadChunkBytes;

  RawLogReader() : lines_(kMaxLineBytes) {}

  // Calls `visit(const EventView&)` with each event of the file at `path`, in
  // line order; the event's strings are valid only during the call. Stops at the
  // first fault, after which the events already visited are to be disregarded.
  template <typename Visit>
  Error ForEachEvent(std::string_view path, Visit&& visit) {
    if (Error error = lines_.Open(path, "raw log")) return error;
    std::string_view line;
    Error error;
    while (lines_.Next(line, error)) {
      if (std::optional<DecodeFault> fault = decoder_.Decode(line, event_)) return DecodeError(path, *fault);
      visit(static_cast<const EventView&>(event_));
    }
    return error;
  }

 private:
  Error DecodeError(std::string_view path, const DecodeFault& fault) const;

  LineReader lines_;
  EventLineDecoder decoder_;
  EventView event_;
};

// Every event of one raw log, in line order; on failure no events.
Error LoadEventsFromFile(std::string_view path, std::vector<Event>* events);

// The events of every file, in the order given; the first failing file's error
// is returned unchanged, with no events at all.
Error LoadEventsFromFiles(const std::vector<std::string>& paths, std::vector<Event>* events);

}  // namespace latencylog
