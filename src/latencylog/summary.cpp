#include "latencylog/summary.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "latencylog/raw_log.h"

namespace latencylog {

std::optional<BusinessEvent> FindBusinessEvent(std::string_view name) {
  for (std::size_t i = 0; i < kBusinessEventCount; ++i) {
    if (kBusinessEventNames[i] == name) return static_cast<BusinessEvent>(i);
  }
  return std::nullopt;
}

bool IsBusinessEvent(std::string_view name) { return FindBusinessEvent(name).has_value(); }

std::vector<std::string_view> BusinessEventSet::Names() const {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < kBusinessEventCount; ++i) {
    if (Contains(static_cast<BusinessEvent>(i))) names.push_back(kBusinessEventNames[i]);
  }
  return names;
}

std::optional<int64_t> TimestampTable::Find(BusinessEvent event) const {
  if (!present_.Contains(event)) return std::nullopt;
  return tsUnixNano_[static_cast<std::size_t>(event)];
}

void TimestampTable::RecordEarliest(BusinessEvent event, int64_t tsUnixNano) {
  int64_t& stored = tsUnixNano_[static_cast<std::size_t>(event)];
  if (!present_.Contains(event) || tsUnixNano < stored) stored = tsUnixNano;
  present_.Insert(event);
}

const std::array<BusinessEvent, kBusinessEventCount> kBusinessEventsByName = [] {
  std::array<BusinessEvent, kBusinessEventCount> events;
  for (std::size_t i = 0; i < kBusinessEventCount; ++i) events[i] = static_cast<BusinessEvent>(i);
  std::sort(events.begin(), events.end(), [](BusinessEvent a, BusinessEvent b) { return NameOf(a) < NameOf(b); });
  return events;
}();

BusinessEventSet missingTimestampNames(const TimestampTable& timestamps) {
  BusinessEventSet missing;
  for (BusinessEvent required : kRequiredTimestamps) {
    if (!timestamps.Present().Contains(required)) missing.Insert(required);
  }
  return missing;
}

std::optional<int64_t> subtractIfPresent(const TimestampTable& timestamps, BusinessEvent end, BusinessEvent begin) {
  const std::optional<int64_t> endTs = timestamps.Find(end);
  const std::optional<int64_t> beginTs = timestamps.Find(begin);
  if (!endTs || !beginTs) return std::nullopt;
  // Two's-complement wrap-around, computed in unsigned arithmetic where it is defined.
  return static_cast<int64_t>(static_cast<uint64_t>(*endTs) - static_cast<uint64_t>(*beginTs));
}

void completeSummary(Summary& summary) {
  using enum BusinessEvent;
  const TimestampTable& ts = summary.Timestamps;
  summary.MissingTimestamps = missingTimestampNames(ts);
  summary.AProcessingLatencyNS = subtractIfPresent(ts, kATxSched, kAAppPrepBegin);
  summary.AQueueLatencyNS = subtractIfPresent(ts, kATxSoftware, kATxSched);
  summary.ABTransportPropagationBQueueLatencyNS = subtractIfPresent(ts, kBAppRecv, kATxSoftware);
  summary.BKernelReceivePathLatencyNS = subtractIfPresent(ts, kBAppRecv, kBRxSoftware);
  summary.BProcessingLatencyNS = subtractIfPresent(ts, kBPersistEnd, kBAppRecv);
  summary.EndToEndLatencyNS = subtractIfPresent(ts, kBPersistEnd, kAAppPrepBegin);
}

namespace {

uint64_t Mix(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
  return hash ^ (hash >> 32);
}

uint64_t HashBytes(uint64_t hash, std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    hash = Mix(hash, word);
  }
  uint64_t tail = 0;
  if (i < bytes.size()) std::memcpy(&tail, bytes.data() + i, bytes.size() - i);  // an empty view may be null
  return Mix(hash, tail ^ (static_cast<uint64_t>(bytes.size()) << 56));
}

uint64_t HashMessageKey(std::string_view messageType, uint64_t messageID, std::string_view from, std::string_view to) {
  return HashBytes(HashBytes(HashBytes(Mix(0, messageID), messageType), from), to);
}

bool HasMessageKey(const Summary& s, std::string_view messageType, uint64_t messageID, std::string_view from,
                   std::string_view to) {
  return s.MessageID == messageID && s.From == from && s.To == to && s.MessageType == messageType;
}

bool SortsBefore(const Summary& a, const Summary& b) {
  if (int c = a.From.compare(b.From)) return c < 0;
  if (int c = a.To.compare(b.To)) return c < 0;
  if (a.MessageID != b.MessageID) return a.MessageID < b.MessageID;
  return a.MessageType < b.MessageType;
}

// Puts items[order[i]] at position i, moving each item once.
void Permute(std::vector<Summary>& items, std::vector<uint32_t>& order) {
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    Summary held = std::move(items[start]);
    std::size_t at = start;
    while (order[at] != start) {
      const std::size_t from = order[at];
      items[at] = std::move(items[from]);
      order[at] = static_cast<uint32_t>(at);
      at = from;
    }
    items[at] = std::move(held);
    order[at] = static_cast<uint32_t>(at);
  }
}

}  // namespace

// Open addressing over positions in `summaries_`, so that a lookup touches one
// small array and the summaries stay where they were built.
struct SummaryTable::Index {
  std::vector<uint32_t> slots = std::vector<uint32_t>(1024, kEmpty);
  static constexpr uint32_t kEmpty = UINT32_MAX;
};

SummaryTable::SummaryTable() : index_(std::make_unique<Index>()) {}
SummaryTable::SummaryTable(SummaryTable&&) noexcept = default;
SummaryTable& SummaryTable::operator=(SummaryTable&&) noexcept = default;
SummaryTable::~SummaryTable() = default;

void SummaryTable::Add(const EventView& event) {
  const std::optional<BusinessEvent> businessEvent = FindBusinessEvent(event.Name);
  if (!businessEvent) return;

  std::vector<uint32_t>& slots = index_->slots;
  const std::size_t mask = slots.size() - 1;
  std::size_t slot = HashMessageKey(event.MessageType, event.MessageID, event.From, event.To) & mask;
  while (slots[slot] != Index::kEmpty &&
         !HasMessageKey(summaries_[slots[slot]], event.MessageType, event.MessageID, event.From, event.To)) {
    slot = (slot + 1) & mask;
  }
  if (slots[slot] == Index::kEmpty) {
    slots[slot] = static_cast<uint32_t>(summaries_.size());
    Summary& created = summaries_.emplace_back();
    created.MessageType = event.MessageType;
    created.MessageID = event.MessageID;
    created.From = event.From;
    created.To = event.To;
    created.FileName = event.FileName;
    created.BodySize = event.BodySize;
    if (summaries_.size() * 2 > slots.size()) GrowIndex();  // half load keeps probes short
    created.Timestamps.RecordEarliest(*businessEvent, event.TsUnixNano);
    return;
  }

  Summary& summary = summaries_[slots[slot]];
  if (summary.FileName.empty()) summary.FileName = event.FileName;
  if (event.BodySize > 0) summary.BodySize = event.BodySize;
  summary.Timestamps.RecordEarliest(*businessEvent, event.TsUnixNano);
}

void SummaryTable::GrowIndex() {
  std::vector<uint32_t> grown(index_->slots.size() * 2, Index::kEmpty);
  const std::size_t mask = grown.size() - 1;
  for (uint32_t position = 0; position < summaries_.size(); ++position) {
    const Summary& s = summaries_[position];
    std::size_t slot = HashMessageKey(s.MessageType, s.MessageID, s.From, s.To) & mask;
    while (grown[slot] != Index::kEmpty) slot = (slot + 1) & mask;
    grown[slot] = position;
  }
  index_->slots = std::move(grown);
}

std::vector<Summary> SummaryTable::Finish() && {
  for (Summary& summary : summaries_) completeSummary(summary);
  std::vector<uint32_t> order(summaries_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [this](uint32_t a, uint32_t b) { return SortsBefore(summaries_[a], summaries_[b]); });
  Permute(summaries_, order);
  index_.reset();
  return std::move(summaries_);
}

std::vector<Summary> SummarizeEvents(const std::vector<Event>& events) {
  SummaryTable table;
  for (const Event& event : events) table.Add(ViewOf(event));
  return std::move(table).Finish();
}

Error SummarizeEventFiles(const std::vector<std::string>& paths, std::vector<Summary>* summaries) {
  summaries->clear();
  RawLogReader reader;
  SummaryTable table;
  for (const std::string& path : paths) {
    if (Error error = reader.ForEachEvent(path, [&table](const EventView& event) { table.Add(event); })) return error;
  }
  *summaries = std::move(table).Finish();
  return Error();
}

}  // namespace latencylog
