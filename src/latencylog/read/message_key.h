#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "latencylog/text/number_format.h"
#include "latencylog/text/same_bytes.h"

namespace latencylog {

// A message's identity. Events belong to one message when all four fields are
// equal, byte for byte; messages sort as the summary file lists them: From, To,
// MessageID as an unsigned number, then MessageType, strings bytewise.
struct MessageKey {
  std::string_view MessageType;
  uint64_t MessageID = 0;
  std::string_view From;
  std::string_view To;

  // The number first: it tells most messages apart at once.
  bool operator==(const MessageKey& other) const {
    return MessageID == other.MessageID && SameBytes(From, other.From) && SameBytes(To, other.To) &&
           SameBytes(MessageType, other.MessageType);
  }

  std::strong_ordering operator<=>(const MessageKey& other) const {
    if (const auto order = From <=> other.From; order != 0) return order;
    if (const auto order = To <=> other.To; order != 0) return order;
    if (const auto order = MessageID <=> other.MessageID; order != 0) return order;
    return MessageType <=> other.MessageType;
  }
};

// The key of anything that carries the four fields: an event, a summary, a record.
template <typename Record>
MessageKey KeyOf(const Record& record) {
  return {record.MessageType, record.MessageID, record.From, record.To};
}

// The message as every line and report names it: "chat #7 a -> b".
inline std::string MessageName(const MessageKey& key) {
  return std::string(key.MessageType) + " #" + DecimalText(key.MessageID) + " " + std::string(key.From) + " -> " +
         std::string(key.To);
}

}  // namespace latencylog
