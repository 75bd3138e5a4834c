#include "latencylog/read/raw_log_reader.h"

namespace latencylog {

Error RawLogReader::DecodeError(std::string_view path, const DecodeFault& fault) const {
  return WrapError(
      std::string(kErrorPrefix) + "decode event from " + std::string(path),
      "line " + std::to_string(lines_.lineNumber()) + ", column " + std::to_string(fault.column) + ": " + fault.reason);
}

Error LoadEventsFromFile(std::string_view path, std::vector<Event>* events) {
  return LoadEventsFromFiles({std::string(path)}, events);
}

Error LoadEventsFromFiles(const std::vector<std::string>& paths, std::vector<Event>* events) {
  events->clear();
  RawLogReader reader;
  for (const std::string& path : paths) {
    Error error = reader.ForEachEvent(path, [&](const EventView& event) { events->push_back(OwnedCopyOf(event)); });
    if (error) {
      events->clear();
      return error;
    }
  }
  return Error();
}

}  // namespace latencylog
