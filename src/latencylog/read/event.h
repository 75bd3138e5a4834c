#pragma once

#include <cstdint>
#include <string_view>

namespace latencylog {

// One decoded raw log line, its strings viewed, not owned: what the decoder
// fills for each line without allocating. The views live as long as the line
// and the decoder do. A key absent from the line leaves its zero value. The
// name of the pipeline event is `Name` (JSON key "event"). `HasTsUnixNano`
// tells a line without a timestamp (absent or null) from one that gives 0.
struct Event {
  int64_t TsUnixNano = 0;
  bool HasTsUnixNano = false;
  std::string_view NodeRole;
  std::string_view NodeID;
  std::string_view Name;
  std::string_view MessageType;
  uint64_t MessageID = 0;
  std::string_view From;
  std::string_view To;
  std::string_view FileName;
  int64_t BodySize = 0;
};

}  // namespace latencylog
