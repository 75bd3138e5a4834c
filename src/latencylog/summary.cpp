/*
 * Folds raw log events into one Summary per message, a message being its type, ID, sender and
 * receiver together. SummaryTable::Add drops events that are not business events, finds the
 * message through a small cache and then a hash index, creates it if new, and records the
 * timestamp. Finish consumes the table: it computes the latencies, moves the summaries out of
 * their blocks and sorts them. The free functions at the end run a list of events or a set of
 * files through one table.
 */
#include "latencylog/summary.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>

#include "latencylog/raw_log.h"
#include "latencylog/same_bytes.h"

namespace latencylog {

namespace {

// Every event name of every line is looked up, so the nine names get a
// collision-free hash: one slot, one comparison.
constexpr std::size_t kNameSlots = 16;
// Must not exceed the length of any business name, or that name would not be found, and must be at
// least 6, because NameSlot reads byte 5.
constexpr std::size_t kShortestBusinessName = 10;

// For "timestamps" this is 10 + 116 ('t') + 2 * 109 ('m') = 344, which is slot 8. The casts keep
// bytes above 127 from counting as negative.
constexpr std::size_t NameSlot(std::string_view name) {
  return (name.size() + static_cast<unsigned char>(name[5]) + 2 * static_cast<unsigned char>(name[2])) % kNameSlots;
}

// -1 marks a free slot. Of two names that share a slot the later would overwrite the earlier,
// which NameSlotsAreDistinct turns into a build failure.
constexpr std::array<int8_t, kNameSlots> MakeNameSlots() {
  std::array<int8_t, kNameSlots> slots{};
  slots.fill(-1);
  for (std::size_t i = 0; i < kBusinessEventCount; ++i) slots[NameSlot(kBusinessEventNames[i])] = static_cast<int8_t>(i);
  return slots;
}

constexpr std::array<int8_t, kNameSlots> kNameSlotEvents = MakeNameSlots();

constexpr bool NameSlotsAreDistinct() {
  for (std::size_t i = 0; i < kBusinessEventCount; ++i) {
    if (kNameSlotEvents[NameSlot(kBusinessEventNames[i])] != static_cast<int8_t>(i)) return false;
  }
  return true;
}
static_assert(NameSlotsAreDistinct());

}  // namespace

// The slot gives the only candidate; the full comparison is still needed, as other names fall into
// the same slots.
std::optional<BusinessEvent> FindBusinessEvent(std::string_view name) {
  if (name.size() < kShortestBusinessName) return std::nullopt;
  const int8_t event = kNameSlotEvents[NameSlot(name)];
  if (event < 0 || !SameBytes(kBusinessEventNames[static_cast<std::size_t>(event)], name)) return std::nullopt;
  return static_cast<BusinessEvent>(event);
}

bool IsBusinessEvent(std::string_view name) { return FindBusinessEvent(name).has_value(); }

std::vector<std::string_view> BusinessEventSet::Names() const {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < kBusinessEventCount; ++i) {
    if (Contains(static_cast<BusinessEvent>(i))) names.push_back(kBusinessEventNames[i]);
  }
  return names;
}

// Presence is kept apart from the value, so a recorded timestamp of 0 is not taken for a missing
// one.
std::optional<int64_t> TimestampTable::Find(BusinessEvent event) const {
  if (!present_.Contains(event)) return std::nullopt;
  return tsUnixNano_[static_cast<std::size_t>(event)];
}

// The result does not depend on the order of events: 500, 300, 400 leaves 300. The stored value
// counts only once the event is present.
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

// The result is negative where the end lies before the beginning: 100 and 250 give -150.
std::optional<int64_t> subtractIfPresent(const TimestampTable& timestamps, BusinessEvent end, BusinessEvent begin) {
  const std::optional<int64_t> endTs = timestamps.Find(end);
  const std::optional<int64_t> beginTs = timestamps.Find(begin);
  if (!endTs || !beginTs) return std::nullopt;
  // Two's-complement wrap-around, computed in unsigned arithmetic where it is defined.
  return static_cast<int64_t>(static_cast<uint64_t>(*endTs) - static_cast<uint64_t>(*beginTs));
}

// Needs all timestamps recorded first. The processing, queue and transport stages join end to end,
// so where all are present they add up to the end-to-end latency. The kernel receive path overlaps
// the transport stage, both ending at kBAppRecv, and must not be added to that sum.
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

// Multiplying carries differences only towards the high bits; the shift brings them back down to
// the low bits, which choose the index slot.
uint64_t Mix(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
  return hash ^ (hash >> 32);
}

// Takes 8 bytes at a time, then a zero-padded tail: 11 bytes make one word and a tail of 3. The
// length mixed into the tail tells "a" from "a" followed by a zero byte.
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

// Equal hashes do not prove equal keys, so each lookup ends here. The ID comes first as the
// cheapest test.
bool HasMessageKey(const Summary& s, const EventView& event) {
  return s.MessageID == event.MessageID && SameBytes(s.From, event.From) && SameBytes(s.To, event.To) &&
         SameBytes(s.MessageType, event.MessageType);
}

// Compares all four key fields, so two different messages never tie and the sorted order is fully
// determined.
bool SortsBefore(const Summary& a, const Summary& b) {
  if (int c = a.From.compare(b.From)) return c < 0;
  if (int c = a.To.compare(b.To)) return c < 0;
  if (a.MessageID != b.MessageID) return a.MessageID < b.MessageID;
  return a.MessageType < b.MessageType;
}

// clear() would keep the capacity; swapping with an empty vector gives it up.
template <typename T>
void FreeMemoryOf(std::vector<T>& items) {
  std::vector<T>().swap(items);
}

// Puts items[order[i]] at position i, moving each item once.
void Permute(std::vector<Summary>& items, std::vector<uint32_t>& order) {
  // Follows each cycle once, setting order[at] to `at` to mark a place as done. With order {2, 0,
  // 1}, item 0 is held, item 2 moves to 0, item 1 to 2, and the held one to 1.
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

void SummaryTable::Add(const EventView& event) {
  const std::optional<BusinessEvent> businessEvent = FindBusinessEvent(event.Name);
  if (!businessEvent) return;

  const uint64_t hash = HashMessageKey(event.MessageType, event.MessageID, event.From, event.To);
  Summary* summary = FindSummary(event, hash);
  if (summary == nullptr) {
    summary = &Create(event, hash);
  } else {
    // The first non-empty file name stays, while the last positive body size wins.
    if (summary->FileName.empty()) summary->FileName = event.FileName;
    if (event.BodySize > 0) summary->BodySize = event.BodySize;
  }
  summary->Timestamps.RecordEarliest(*businessEvent, event.TsUnixNano);
}

Summary* SummaryTable::FindSummary(const EventView& event, uint64_t hash) {
  Recent& recent = recent_[hash % kRecentSize];
  // The position test keeps an unfilled entry from matching a key by its hash alone.
  if (recent.hash == hash && recent.position != Slot::kEmpty) {
    Summary& summary = At(recent.position);
    if (HasMessageKey(summary, event)) return &summary;
  }
  const uint32_t tag = static_cast<uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  // The mask works only if the slot count is a power of two. The walk ends at an empty slot, which
  // exists because Create keeps the index at most half full.
  for (std::size_t slot = hash & mask; slots_[slot].position != Slot::kEmpty; slot = (slot + 1) & mask) {
    // The tag is the upper half of the hash, while the slot comes from the low bits, so most
    // foreign entries are passed over without touching their Summary.
    if (slots_[slot].tag != tag) continue;
    Summary& summary = At(slots_[slot].position);
    if (!HasMessageKey(summary, event)) continue;
    recent = {hash, slots_[slot].position};
    return &summary;
  }
  return nullptr;
}

SummaryTable::Block SummaryTable::MapBlock() {
  void* memory = ::mmap(nullptr, kBlockSize * sizeof(Summary), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  Summary* block = static_cast<Summary*>(memory);
  // The whole block is constructed at once because BlockUnmapper destroys all of it, used or not.
  std::uninitialized_value_construct_n(block, kBlockSize);
  return Block(block);
}

void SummaryTable::BlockUnmapper::operator()(Summary* block) const {
  std::destroy_n(block, kBlockSize);
  ::munmap(block, kBlockSize * sizeof(Summary));
}

// The caller must have found no summary with this key, as nothing here checks for one.
Summary& SummaryTable::Create(const EventView& event, uint64_t hash) {
  if (count_ % kBlockSize == 0) blocks_.push_back(MapBlock());
  const uint32_t position = count_++;
  // Must come before the index is touched: both ways of indexing read the hash back by position.
  hashes_.push_back(hash);
  recent_[hash % kRecentSize] = {hash, position};
  // With 16 slots, the ninth summary makes 18 > 16 and doubles the index to 32.
  if (std::size_t{count_} * 2 > slots_.size()) {
    GrowIndex();  // half load keeps probes short; the new summary is indexed with the rest
  } else {
    InsertIntoIndex(slots_, position);
  }
  Summary& created = At(position);
  created.MessageType = event.MessageType;
  created.MessageID = event.MessageID;
  created.From = event.From;
  created.To = event.To;
  created.FileName = event.FileName;
  created.BodySize = event.BodySize;
  return created;
}

void SummaryTable::InsertIntoIndex(std::vector<Slot>& slots, uint32_t position) const {
  const std::size_t mask = slots.size() - 1;
  std::size_t slot = hashes_[position] & mask;
  while (slots[slot].position != Slot::kEmpty) slot = (slot + 1) & mask;
  slots[slot] = {position, static_cast<uint32_t>(hashes_[position] >> 32)};
}

// Works from the stored hashes alone, so no message key is read or hashed again.
void SummaryTable::GrowIndex() {
  std::vector<Slot> grown(slots_.size() * 2);
  for (uint32_t position = 0; position < count_; ++position) InsertIntoIndex(grown, position);
  slots_ = std::move(grown);
}

std::vector<Summary> SummaryTable::Finish() && {
  FreeMemoryOf(slots_);
  FreeMemoryOf(hashes_);
  FreeMemoryOf(recent_);
  // Each block is freed as soon as it is emptied, so the list and the blocks
  // together never hold much more than the summaries once.
  std::vector<Summary> summaries;
  // Reserving the exact count avoids a reallocation, which would briefly hold the list twice.
  summaries.reserve(count_);
  for (uint32_t position = 0; position < count_; ++position) {
    Summary& summary = At(position);
    completeSummary(summary);
    summaries.push_back(std::move(summary));
    if ((position + 1) % kBlockSize == 0) blocks_[position / kBlockSize].reset();
  }
  FreeMemoryOf(blocks_);
  // Sorts 32-bit positions rather than whole summaries, so that the sort swaps small numbers and
  // Permute does the moving.
  std::vector<uint32_t> order(summaries.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&summaries](uint32_t a, uint32_t b) { return SortsBefore(summaries[a], summaries[b]); });
  Permute(summaries, order);
  return summaries;
}

std::vector<Summary> SummarizeEvents(const std::vector<Event>& events) {
  SummaryTable table;
  for (const Event& event : events) table.Add(ViewOf(event));
  return std::move(table).Finish();
}

// All files share one table, so a message whose events are spread over several files gives one
// summary. If a file fails, what was gathered is dropped and the list stays empty.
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
