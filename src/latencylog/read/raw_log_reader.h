#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/read/event.h"
#include "latencylog/read/event_line_decoder.h"

namespace latencylog {

// Reads raw latency logs: JSON Lines split at LF, a CR before the LF (or ending
// a last line) dropped, empty lines skipped, at most kMaxLineBytes per line.
// The file is read in large chunks into one buffer that is reused from file to
// file, so memory stays bounded whatever the input holds.
class RawLogReader {
 public:
  static constexpr std::size_t kMaxLineBytes = 65535;
  static constexpr std::size_t kReadChunkBytes = std::size_t{1} << 20;

  using EventVisitor = std::function<void(const EventView&)>;

  RawLogReader();

  // Calls `visit` with each event of the file at `path`, in line order; the
  // event's strings are valid only during the call. Stops at the first fault,
  // after which the events already visited are to be disregarded.
  Error ForEachEvent(std::string_view path, const EventVisitor& visit);

 private:
  std::unique_ptr<char[]> buffer_;
  EventLineDecoder decoder_;
};

// Every event of one raw log, in line order; on failure no events.
Error LoadEventsFromFile(std::string_view path, std::vector<Event>* events);

// The events of every file, in the order given; the first failing file's error
// is returned unchanged, with no events at all.
Error LoadEventsFromFiles(const std::vector<std::string>& paths, std::vector<Event>* events);

}  // namespace latencylog
