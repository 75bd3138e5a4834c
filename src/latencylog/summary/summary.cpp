/*
 * Maps event names to enum values, keeps the earliest timestamp per event, and derives a message's
 * missing list and stage latencies from them. Names are matched through a table built and checked
 * at compile time. Timestamps come first: completeSummary reads whatever RecordEarliest has stored
 * by then, so a later record needs another call to keep the derived fields in step.
 */
#include "latencylog/summary/summary.h"

#include <algorithm>

#include "latencylog/text/same_bytes.h"

namespace latencylog {

namespace {

// Every event name of every line is looked up, so the nine names get a
// collision-free hash: one slot, one comparison.
constexpr std::size_t kNameSlots = 16;
constexpr std::size_t kShortestBusinessName = 10;

// Reads name[5], so the name must hold at least six bytes; FindBusinessEvent's length check
// ensures that. "A_TX_SCHED" gives 10 + 83 ('S') + 2 * 84 ('T') = 261, and 261 % 16 is slot 5.
constexpr std::size_t NameSlot(std::string_view name) {
  return (name.size() + static_cast<unsigned char>(name[5]) + 2 * static_cast<unsigned char>(name[2])) % kNameSlots;
}

constexpr std::array<int8_t, kNameSlots> MakeNameSlots() {
  std::array<int8_t, kNameSlots> slots{};
  slots.fill(-1);
  for (std::size_t i = 0; i < kBusinessEventCount; ++i)
    slots[NameSlot(kBusinessEventNames[i])] = static_cast<int8_t>(i);
  return slots;
}

constexpr std::array<int8_t, kNameSlots> kNameSlotEvents = MakeNameSlots();

constexpr bool NameSlotsAreDistinct() {
  for (std::size_t i = 0; i < kBusinessEventCount; ++i) {
    if (kNameSlotEvents[NameSlot(kBusinessEventNames[i])] != static_cast<int8_t>(i)) return false;
  }
  return true;
}
// Of two names sharing a slot only the later index would survive in the table, and this stops the
// build.
static_assert(NameSlotsAreDistinct());

}  // namespace

std::optional<BusinessEvent> FindBusinessEvent(std::string_view name) {
  if (name.size() < kShortestBusinessName) return std::nullopt;
  const int8_t event = kNameSlotEvents[NameSlot(name)];
  // An unknown name can land in a taken slot, so the bytes must match too.
  if (event < 0 || !SameBytes(kBusinessEventNames[static_cast<std::size_t>(event)], name)) return std::nullopt;
  return static_cast<BusinessEvent>(event);
}

bool IsBusinessEvent(std::string_view name) { return FindBusinessEvent(name).has_value(); }

std::vector<std::string_view> BusinessEventSet::Names() const {
  std::vector<std::string_view> names;
  for (BusinessEvent event : *this) names.push_back(NameOf(event));
  return names;
}

void TimestampTable::RecordEarliest(BusinessEvent event, int64_t tsUnixNano) {
  int64_t& stored = tsUnixNano_[static_cast<std::size_t>(event)];
  // The array starts at zero, so presence is tested before the insert; otherwise a first positive
  // timestamp would lose to that zero.
  if (!present_.Contains(event) || tsUnixNano < stored) stored = tsUnixNano;
  present_.Insert(event);
}

// Byte order differs from path order: A_TX_HARDWARE sorts before A_TX_SCHED.
const std::array<BusinessEvent, kBusinessEventCount> kBusinessEventsByName = [] {
  std::array<BusinessEvent, kBusinessEventCount> events;
  for (std::size_t i = 0; i < kBusinessEventCount; ++i) events[i] = static_cast<BusinessEvent>(i);
  std::sort(events.begin(), events.end(), [](BusinessEvent a, BusinessEvent b) { return NameOf(a) < NameOf(b); });
  return events;
}();

BusinessEventSet missingTimestampNames(const TimestampTable& timestamps) {
  static constexpr BusinessEventSet kRequired = [] {
    BusinessEventSet required;
    for (BusinessEvent event : kRequiredTimestamps) required.Insert(event);
    return required;
  }();
  return kRequired.Without(timestamps.Present());
}

std::optional<int64_t> subtractIfPresent(const TimestampTable& timestamps, BusinessEvent end, BusinessEvent begin) {
  const std::optional<int64_t> endTs = timestamps.Find(end);
  const std::optional<int64_t> beginTs = timestamps.Find(begin);
  if (!endTs || !beginTs) return std::nullopt;
  // Two's-complement wrap-around, computed in unsigned arithmetic where it is defined.
  return static_cast<int64_t>(static_cast<uint64_t>(*endTs) - static_cast<uint64_t>(*beginTs));
}

void completeSummary(Summary& summary) {
  summary.MissingTimestamps = missingTimestampNames(summary.Timestamps);
  for (const StageLatency& stage : kStageLatencies) {
    summary.*stage.field = subtractIfPresent(summary.Timestamps, stage.end, stage.begin);
  }
}

}  // namespace latencylog
