#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/message_type.h"

namespace latencylog {

// The nine pipeline events that count, in the order of the path from A to B.
enum class BusinessEvent : uint8_t {
  kAAppPrepBegin,
  kATxSched,
  kATxSoftware,
  kATxHardware,
  kBRxHardware,
  kBRxSoftware,
  kBAppRecv,
  kBPersistBegin,
  kBPersistEnd,
};

inline constexpr std::size_t kBusinessEventCount = 9;

inline constexpr std::array<std::string_view, kBusinessEventCount> kBusinessEventNames = {
    "A_APP_PREP_BEGIN", "A_TX_SCHED", "A_TX_SOFTWARE",   "A_TX_HARDWARE", "B_RX_HARDWARE",
    "B_RX_SOFTWARE",    "B_APP_RECV", "B_PERSIST_BEGIN", "B_PERSIST_END"};

inline std::string_view NameOf(BusinessEvent event) { return kBusinessEventNames[static_cast<std::size_t>(event)]; }

// Byte for byte, case-sensitive.
std::optional<BusinessEvent> FindBusinessEvent(std::string_view name);
bool IsBusinessEvent(std::string_view name);

// A set of business events; iterates in path order, without allocating: the
// writers walk one set per message.
class BusinessEventSet {
 public:
  class Iterator {
   public:
    explicit Iterator(unsigned rest) : rest_(rest) {}
    BusinessEvent operator*() const { return static_cast<BusinessEvent>(std::countr_zero(rest_)); }
    Iterator& operator++() {
      rest_ &= rest_ - 1;
      return *this;
    }
    bool operator==(const Iterator&) const = default;

   private:
    unsigned rest_;  // the members not yet visited
  };

  constexpr bool Contains(BusinessEvent event) const { return (bits_ >> static_cast<unsigned>(event)) & 1u; }
  constexpr void Insert(BusinessEvent event) {
    bits_ = static_cast<uint16_t>(bits_ | (1u << static_cast<unsigned>(event)));
  }
  // The members of this set that are not in `other`.
  constexpr BusinessEventSet Without(BusinessEventSet other) const {
    BusinessEventSet rest;
    rest.bits_ = static_cast<uint16_t>(bits_ & ~other.bits_);
    return rest;
  }
  // The members of this set that are in `other` too.
  constexpr BusinessEventSet Within(BusinessEventSet other) const { return Without(Without(other)); }
  bool Empty() const { return bits_ == 0; }
  Iterator begin() const { return Iterator(bits_); }
  Iterator end() const { return Iterator(0); }
  std::vector<std::string_view> Names() const;

  bool operator==(const BusinessEventSet&) const = default;

 private:
  uint16_t bits_ = 0;
};

// The earliest timestamp of each business event seen for one message.
class TimestampTable {
 public:
  std::optional<int64_t> Find(BusinessEvent event) const {
    if (!present_.Contains(event)) return std::nullopt;
    return tsUnixNano_[static_cast<std::size_t>(event)];
  }
  // Keeps `tsUnixNano` unless an earlier timestamp is already stored.
  void RecordEarliest(BusinessEvent event, int64_t tsUnixNano);
  const BusinessEventSet& Present() const { return present_; }

  bool operator==(const TimestampTable&) const = default;

 private:
  std::array<int64_t, kBusinessEventCount> tsUnixNano_{};
  BusinessEventSet present_;
};

// The business events in ascending byte order of their names: the key order of
// "timestamps" in the summary file.
extern const std::array<BusinessEvent, kBusinessEventCount> kBusinessEventsByName;

// One message's result.
struct Summary {
  protocol::MessageType MessageType;
  uint64_t MessageID = 0;
  std::string From;
  std::string To;
  std::string FileName;
  int64_t BodySize = 0;
  TimestampTable Timestamps;
  std::optional<int64_t> AProcessingLatencyNS;
  std::optional<int64_t> AQueueLatencyNS;
  std::optional<int64_t> ABTransportPropagationBQueueLatencyNS;
  std::optional<int64_t> BKernelReceivePathLatencyNS;
  std::optional<int64_t> BProcessingLatencyNS;
  std::optional<int64_t> EndToEndLatencyNS;
  BusinessEventSet MissingTimestamps;

  bool operator==(const Summary&) const = default;
};

// The six names whose absence is reported, in report order.
inline constexpr std::array<BusinessEvent, 6> kRequiredTimestamps = {
    BusinessEvent::kAAppPrepBegin, BusinessEvent::kATxSched, BusinessEvent::kATxSoftware,
    BusinessEvent::kBRxSoftware,   BusinessEvent::kBAppRecv, BusinessEvent::kBPersistEnd};

// The events node A stamps: their names begin with "A_".
inline constexpr BusinessEventSet kANodeEvents = [] {
  BusinessEventSet events;
  for (std::size_t i = 0; i < kBusinessEventCount; ++i) {
    if (kBusinessEventNames[i].starts_with("A_")) events.Insert(static_cast<BusinessEvent>(i));
  }
  return events;
}();

BusinessEventSet missingTimestampNames(const TimestampTable& timestamps);

// end − begin, wrapping around on overflow; absent unless both are present.
std::optional<int64_t> subtractIfPresent(const TimestampTable& timestamps, BusinessEvent end, BusinessEvent begin);

// The six stage latencies, in the summary file's key order: the one table of
// what a stage is. Where a summary keeps it, its key there, its name in
// latency-stats' reports and gates, the two timestamps it spans, its colour on
// both pages, and, for the four consecutive stages that end to end is made of
// (the parts the bars draw), their label and the chart page's name for the colour.
struct StageLatency {
  std::optional<int64_t> Summary::*field;
  std::string_view key;
  std::string_view name;
  BusinessEvent end, begin;
  std::string_view colour;
  bool partOfEndToEnd;
  std::string_view label;
  std::string_view colourProperty;
};

inline constexpr std::array<StageLatency, 6> kStageLatencies = {{
    {&Summary::AProcessingLatencyNS, "a_processing_latency_ns", "a_processing", BusinessEvent::kATxSched,
     BusinessEvent::kAAppPrepBegin, "#3b82f6", true, "A processing", "--a-proc"},
    {&Summary::AQueueLatencyNS, "a_queue_latency_ns", "a_queue", BusinessEvent::kATxSoftware, BusinessEvent::kATxSched,
     "#14b8a6", true, "A queue", "--a-queue"},
    {&Summary::ABTransportPropagationBQueueLatencyNS, "a_b_transport_propagation_b_queue_latency_ns",
     "transport_b_queue", BusinessEvent::kBAppRecv, BusinessEvent::kATxSoftware, "#f59e0b", true, "Transport + B queue",
     "--transport"},
    {&Summary::BKernelReceivePathLatencyNS, "b_kernel_receive_path_latency_ns", "b_kernel_receive_path",
     BusinessEvent::kBAppRecv, BusinessEvent::kBRxSoftware, "#60708a", false, "", ""},
    {&Summary::BProcessingLatencyNS, "b_processing_latency_ns", "b_processing", BusinessEvent::kBPersistEnd,
     BusinessEvent::kBAppRecv, "#22c55e", true, "B processing", "--b-proc"},
    {&Summary::EndToEndLatencyNS, "end_to_end_latency_ns", "end_to_end", BusinessEvent::kBPersistEnd,
     BusinessEvent::kAAppPrepBegin, "#172033", false, "", ""},
}};

// What the bars draw for the part of end to end that its parts do not cover.
inline constexpr std::string_view kRemainderLabel = "Unknown / missing";
inline constexpr std::string_view kRemainderColour = "#94a3b8";
inline constexpr std::string_view kRemainderColourProperty = "--unknown";

// End to end's stage, and its parts in path order, as indices into kStageLatencies.
inline constexpr std::size_t kEndToEndStage = [] {
  std::size_t stage = 0;
  while (kStageLatencies[stage].field != &Summary::EndToEndLatencyNS) ++stage;
  return stage;
}();

inline constexpr std::size_t kEndToEndPartCount = [] {
  std::size_t count = 0;
  for (const StageLatency& stage : kStageLatencies) count += stage.partOfEndToEnd ? 1 : 0;
  return count;
}();

inline constexpr std::array<std::size_t, kEndToEndPartCount> kEndToEndParts = [] {
  std::array<std::size_t, kEndToEndPartCount> parts{};
  std::size_t next = 0;
  for (std::size_t stage = 0; stage < kStageLatencies.size(); ++stage) {
    if (kStageLatencies[stage].partOfEndToEnd) parts[next++] = stage;
  }
  return parts;
}();

// The parts run from end to end's begin to its end, each starting where the one before ends.
static_assert([] {
  BusinessEvent at = kStageLatencies[kEndToEndStage].begin;
  for (std::size_t stage : kEndToEndParts) {
    if (kStageLatencies[stage].begin != at) return false;
    at = kStageLatencies[stage].end;
  }
  return at == kStageLatencies[kEndToEndStage].end;
}());

// Fills the missing list and the six latencies from the timestamps.
void completeSummary(Summary& summary);

}  // namespace latencylog
