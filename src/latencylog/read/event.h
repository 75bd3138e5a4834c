#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/message_type.h"

namespace latencylog {

// One decoded raw log line. A key absent from the line leaves its zero value.
// The name of the pipeline event is `Name` (JSON key "event"). `HasTsUnixNano`
// tells a line without a timestamp (absent or null) from one that gives 0.
struct Event {
  int64_t TsUnixNano = 0;
  bool HasTsUnixNano = false;
  std::string NodeRole;
  std::string NodeID;
  std::string Name;
  protocol::MessageType MessageType;
  uint64_t MessageID = 0;
  std::string From;
  std::string To;
  std::string FileName;
  int64_t BodySize = 0;

  bool operator==(const Event&) const = default;
};

// The same record with its strings viewed, not owned: what the decoder fills for
// each line without allocating. The views live as long as the line and decoder do.
struct EventView {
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

inline EventView ViewOf(const Event& e) {
  return {e.TsUnixNano, e.HasTsUnixNano, e.NodeRole, e.NodeID,   e.Name,    e.MessageType,
          e.MessageID,  e.From,          e.To,       e.FileName, e.BodySize};
}

inline Event OwnedCopyOf(const EventView& e) {
  return {e.TsUnixNano,
          e.HasTsUnixNano,
          std::string(e.NodeRole),
          std::string(e.NodeID),
          std::string(e.Name),
          std::string(e.MessageType),
          e.MessageID,
          std::string(e.From),
          std::string(e.To),
          std::string(e.FileName),
          e.BodySize};
}

}  // namespace latencylog
