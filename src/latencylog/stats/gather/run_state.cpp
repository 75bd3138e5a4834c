/*
 * Gathers latency records into per-group counts and arrays, and joins what several builders
 * gathered into one. Add works out a record's facts once, then AddTo enters them in the group of
 * all messages and, when grouping is on, in the record's own group. Append takes over a later
 * builder's groups through Merge, which must shift message positions and renumber kinds, since
 * both are counted per builder. Builders therefore have to be appended in the order their records
 * were read. The arrays stay in arrival order, and the slowest messages sit in a bounded heap.
 */
#include "latencylog/stats/gather/run_state.h"

#include <algorithm>
#include <string>

#include "latencylog/text/number_format.h"
#include "latencylog/text/same_bytes.h"

namespace latencylog {

// Order differs between the messages of one builder, so no two of them tie, and which ones are
// kept does not depend on the heap's layout.
bool SlowerThan(const SlowMessage& a, const SlowMessage& b) {
  if (a.EndToEnd != b.EndToEnd) return a.EndToEnd > b.EndToEnd;
  return a.Order < b.Order;
}

namespace {

// A gap comes only from a message with A_ timestamps, which also gives it a time, so `time` is set
// wherever `gap` is. The strict comparison keeps the first message with the least gap.
void AddClock(ClockStats& clock, ClockPoints& points, std::optional<int64_t> time, std::optional<int64_t> gap) {
  if (!gap) return;
  points.push_back({*time, *gap});
  ++clock.messages;
  if (!clock.minGap || *gap < *clock.minGap) {
    clock.minGap = *gap;
    clock.minGapTime = *time;
  }
  if (*gap < 0) ++clock.negativeGaps;
}

// `order` is the message's position within this builder; Merge shifts it when the builder is
// appended to another. The strings are copied because the result is kept after the record is gone.
SlowMessage SlowMessageOf(const StatsRecord& record, int64_t endToEnd, uint64_t order) {
  SlowMessage slow{std::string(record.MessageType),
                   record.MessageID,
                   std::string(record.From),
                   std::string(record.To),
                   endToEnd,
                   {},
                   std::nullopt,
                   0,
                   false,
                   0,
                   0,
                   order};
  // Summed in 128 bits, as four 64-bit stages can exceed 64 bits, and so can the end to end less
  // their sum.
  __int128 known = 0;
  for (std::size_t i = 0; i < kEndToEndParts.size(); ++i) {
    const std::size_t stage = kEndToEndParts[i];
    const std::optional<int64_t>& latency = record.Latencies[stage];
    slow.Parts[i] = latency.value_or(0);
    slow.SomeUnknown = slow.SomeUnknown || !latency;
    known += slow.Parts[i];
    // Strictly greater, so of equal stages the one first in kEndToEndParts is named. An unknown
    // stage is never the largest, though its part reads 0.
    if (latency && (!slow.LargestStage || *latency > *record.Latencies[*slow.LargestStage])) slow.LargestStage = stage;
  }
  // A share of an end to end at or below zero (clocks apart) means nothing.
  if (endToEnd <= 0) slow.LargestStage.reset();
  if (slow.LargestStage) {
    slow.LargestShare = static_cast<double>(*record.Latencies[*slow.LargestStage]) / static_cast<double>(endToEnd);
  }
  // The four stages add up to the end to end; where one is unknown, so is the rest of it.
  if (slow.SomeUnknown) {
    // With an end to end of 100 and known stages of 30 and 20, Unknown is 50 and UnknownShare 0.5.
    // Only Unknown is clamped to 64 bits; the share is taken from the full difference. Both can be
    // negative when the known stages exceed the end to end.
    slow.Unknown = static_cast<int64_t>(std::clamp<__int128>(endToEnd - known, INT64_MIN, INT64_MAX));
  }
  if (endToEnd > 0 && slow.SomeUnknown) {
    slow.UnknownShare = static_cast<double>(endToEnd - known) / static_cast<double>(endToEnd);
  }
  return slow;
}

// A heap whose top is the least slow of the `top` kept, so the next faster one is refused at once.
void KeepSlowest(std::vector<SlowMessage>& heap, std::size_t top, SlowMessage&& slow) {
  // With 2 kept, 90 and 70, the top is 70: a 60 is refused, while an 80 pushes the 70 out. The
  // vector is a heap, not a sorted list. `top` must be above 0 here, since a full heap's front is
  // read; with a `top` of 0 the callers have nothing to pass.
  if (heap.size() == top) {
    if (!SlowerThan(slow, heap.front())) return;
    std::pop_heap(heap.begin(), heap.end(), SlowerThan);
    heap.pop_back();
  }
  heap.push_back(std::move(slow));
  std::push_heap(heap.begin(), heap.end(), SlowerThan);
}

void MergeClock(ClockStats& into, const ClockStats& later) {
  into.messages += later.messages;
  // Of equal least gaps, the one read first.
  if (later.minGap && (!into.minGap || *later.minGap < *into.minGap)) {
    into.minGap = later.minGap;
    into.minGapTime = later.minGapTime;
  }
  into.negativeGaps += later.negativeGaps;
}

// A group finds a record's type among its first this many by comparing.
constexpr std::size_t kComparedTypes = 8;

// Returns a reference to the count inside the map, for the caller to increase. The shortcut list
// holds views of the map's keys and pointers to its counts, which stay valid as types are added
// because std::map never moves its nodes. Types met after the list is full are looked up in the
// map each time.
int64_t& TypeCount(GatheredGroup& group, std::string_view type) {
  for (const auto& [name, count] : group.typeCounts) {
    if (SameBytes(name, type)) return *count;
  }
  std::map<std::string, int64_t, std::less<>>& types = group.tally.messageTypes;
  auto at = types.find(type);
  if (at == types.end()) at = types.emplace(type, 0).first;
  if (group.typeCounts.size() < kComparedTypes) group.typeCounts.emplace_back(at->first, &at->second);
  return at->second;
}

template <typename Vector>
void AppendTo(Vector& into, Vector& later) {
  into.insert(into.end(), later.begin(), later.end());
  // clear() leaves the vector its capacity, so a reused builder fills the same memory again.
  later.clear();
}

}  // namespace

struct RunStatsBuilder::MessageFacts {
  std::optional<int64_t> time;  // the earliest A_ timestamp
  // A bit for each stage the record has a latency for, and kIncomplete where a timestamp is
  // missing.
  uint8_t flags = 0;
  // None unless the message has timestamps on both sides and their difference fits.
  std::optional<int64_t> clockGap;
  std::optional<std::pair<int64_t, int64_t>> unfitGap;  // A's latest and B's earliest, when their gap does not fit
  MessageTraits traits;                                 // where kept
  std::optional<int64_t> wideSize;                      // its size, where 32 bits do not hold it

  explicit MessageFacts(const StatsRecord& record) {
    const TimestampTable& timestamps = record.Timestamps;
    const BusinessEventSet aEvents = timestamps.Present().Within(kANodeEvents);
    const BusinessEventSet bEvents = timestamps.Present().Without(kANodeEvents);
    if (!aEvents.Empty()) {
      // The starting extremes give way to the first timestamp compared. With no B_ event earliestB
      // stays INT64_MAX, which is why the gap is taken only after bEvents is checked.
      int64_t earliestA = INT64_MAX, latestA = INT64_MIN, earliestB = INT64_MAX;
      for (BusinessEvent event : aEvents) {
        earliestA = std::min(earliestA, *timestamps.Find(event));
        latestA = std::max(latestA, *timestamps.Find(event));
      }
      for (BusinessEvent event : bEvents) earliestB = std::min(earliestB, *timestamps.Find(event));
      // Set even where no B_ event exists: such a message has a time but no gap, and one without
      // A_ events has neither.
      time = earliestA;
      // Unlike the latencies, which wrap as latency-summary writes them, a gap is this tool's own difference.
      int64_t gap;
      if (!bEvents.Empty()) {
        // The builtin returns true when the exact difference does not fit, and then both ends are
        // kept so that Add can name them in its error.
        if (__builtin_sub_overflow(earliestB, latestA, &gap)) {
          unfitGap = {latestA, earliestB};
        } else {
          clockGap = gap;
        }
      }
    }
    for (std::size_t i = 0; i < kStageLatencies.size(); ++i) {
      if (record.Latencies[i]) flags |= Timeline::StageBit(i);
    }
    if (!missingTimestampNames(timestamps).Empty()) flags |= Timeline::kIncomplete;
  }
};

// Runs once per group the message counts in, and reads added_ as the message's position, so Add
// must raise added_ only after the last call. What it appends to the kept arrays is in arrival
// order.
void RunStatsBuilder::AddTo(GatheredGroup& gathering, const StatsRecord& record, const MessageFacts& facts) const {
  GroupTally& group = gathering.tally;
  GroupKept& kept = gathering.kept;
  ++group.messages;
  kept.timeline.Add(facts.time, facts.flags);
  for (std::size_t i = 0; i < kStageLatencies.size(); ++i) {
    StageCounts& stage = gathering.stages[i];
    if (const std::optional<int64_t>& latency = record.Latencies[i]) {
      ++stage.count;
      if (*latency < 0) ++stage.negative;
      stage.sum += *latency;
      // The group of all messages holds a value per message in each stage.
      if (whole_ && &gathering == &all_) SkipSmallSizes(kept.values[i]);
      kept.values[i].push_back(*latency);
    } else {
      ++stage.missing;
    }
  }
  ++TypeCount(gathering, record.MessageType);
  for (std::size_t i = 0; i < kRequiredTimestamps.size(); ++i) {
    if (!record.Timestamps.Present().Contains(kRequiredTimestamps[i])) ++group.missingTimestamps[i];
  }
  AddClock(group.clock, kept.points, facts.time, facts.clockGap);
  if (keeps_.parts && record.Latencies[kEndToEndStage]) {
    EndToEndParts complete{*record.Latencies[kEndToEndStage], {}};
    bool all = true;
    for (std::size_t i = 0; i < kEndToEndParts.size(); ++i) {
      const std::optional<int64_t>& part = record.Latencies[kEndToEndParts[i]];
      all = all && part.has_value();
      complete.parts[i] = part.value_or(0);
    }
    // One absent stage leaves the message out of both the array and the sums, so completeSums
    // always covers exactly the messages in `complete`.
    if (all) {
      kept.complete.push_back(complete);
      for (std::size_t i = 0; i < kEndToEndParts.size(); ++i) group.completeSums[i] += complete.parts[i];
    }
  }
  if (keeps_.traits) {
    // The size of traits before the push is this message's index there, so the wide size has to be
    // noted first.
    if (facts.wideSize) kept.wideSizes.push_back({kept.traits.size(), *facts.wideSize});
    kept.traits.push_back(facts.traits);
  }

  const std::optional<int64_t>& endToEnd = record.Latencies[kEndToEndStage];
  if (top_ == 0 || !endToEnd) return;
  // Equal ones read later rank lower: a message no slower than the least slow kept is refused before it is copied.
  if (group.slowest.size() == top_ && *endToEnd <= group.slowest.front().EndToEnd) return;
  KeepSlowest(group.slowest, top_, SlowMessageOf(record, *endToEnd, added_));
}

// routeKinds_ holds kinds of the current route only. When records on one route alternate between
// two types, the first of each goes through FindKind and the rest are found by comparing types
// alone. A changed route empties the list. lastKind_ starts as UINT32_MAX, which fails the bounds
// check and so counts as a changed route.
uint32_t RunStatsBuilder::KindOf(const StatsRecord& record) {
  // A summary file lists each route's messages together, their types taking
  // turns: the last record's route is compared, then the types met on it.
  if (lastKind_ < kinds_.size() && SameBytes(kinds_[lastKind_].from, record.From) &&
      SameBytes(kinds_[lastKind_].to, record.To)) {
    for (const uint32_t kind : routeKinds_) {
      if (SameBytes(kinds_[kind].type, record.MessageType)) return lastKind_ = kind;
    }
  } else {
    routeKinds_.clear();
  }
  lastKind_ = FindKind(record);
  if (routeKinds_.size() < kScannedKinds) routeKinds_.push_back(lastKind_);
  return lastKind_;
}

uint32_t RunStatsBuilder::FindKind(const StatsRecord& record) {
  const auto same = [&record](const MessageKind& kind) {
    return SameBytes(kind.type, record.MessageType) && SameBytes(kind.from, record.From) &&
           SameBytes(kind.to, record.To);
  };
  // A run of a few types and routes, whose records take turns among them, finds its kind without a hash.
  if (kinds_.size() <= kScannedKinds) {
    const auto found = std::find_if(kinds_.begin(), kinds_.end(), same);
    if (found != kinds_.end()) return static_cast<uint32_t>(found - kinds_.begin());
  }
  // Each part is preceded by its length, so that "ab" with "c" and "a" with "bc" give different
  // keys.
  kindKey_.clear();
  for (const std::string_view part : {record.MessageType, record.From, record.To}) {
    const std::size_t size = part.size();
    kindKey_.append(reinterpret_cast<const char*>(&size), sizeof size);
    kindKey_.append(part);
  }
  // A new kind's number is the size of kinds_ before the push, hence its index there. kindOf_ and
  // kinds_ must grow and be cleared together to keep this true.
  const auto [at, created] = kindOf_.try_emplace(kindKey_, static_cast<uint32_t>(kinds_.size()));
  if (created) {
    kinds_.push_back({std::string(record.MessageType), std::string(record.From), std::string(record.To)});
  }
  return at->second;
}

void RunStatsBuilder::ForgetKinds() {
  kindOf_.clear();
  kinds_.clear();
  routeKinds_.clear();
  lastKind_ = UINT32_MAX;
}

Error RunStatsBuilder::Add(const StatsRecord& record) {
  MessageFacts facts(record);
  if (keeps_.traits) {
    const int64_t size = record.BodySize.value_or(0);
    // A size of kWide itself is not narrow, so the marker in the traits never stands for a real
    // size. Sizes outside the narrow range go to wideSizes with their full value.
    const bool narrow = size > MessageTraits::kWide && size <= INT32_MAX;
    // A record without a body size is entered as 0 with kSized unset, which tells it from one
    // whose size is 0.
    facts.traits = {narrow ? static_cast<int32_t>(size) : MessageTraits::kWide,
                    KindOf(record) | (record.BodySize ? MessageTraits::kSized : 0)};
    if (!narrow) facts.wideSize = size;
  }
  // Refused before any group or added_ changes, so the record is in no count and no array.
  if (facts.unfitGap) {
    return Error("B's earliest timestamp " + DecimalText(facts.unfitGap->second) + " less A's latest " +
                 DecimalText(facts.unfitGap->first) + " does not fit a signed 64-bit integer");
  }
  AddTo(all_, record, facts);
  if (by_.messageType || by_.route) {
    // The half of the key that is not grouped by stays empty, so messages differing only there
    // share a group.
    std::pair<std::string, std::string> key;
    if (by_.messageType) key.first = record.MessageType;
    if (by_.route) key.second = std::string(record.From) + " -> " + std::string(record.To);
    auto [at, created] = groups_.try_emplace(std::move(key));
    if (created) {
      if (by_.messageType) at->second.tally.messageType = at->first.first;
      if (by_.route) at->second.tally.route = at->first.second;
    }
    AddTo(at->second, record, facts);
  }
  ++added_;
  return Error();
}

// `added_` must still be the count from before this Append, and kinds[k] this builder's number for
// later's kind k. Both groups' arrays are in arrival order, so adding later's at the end keeps
// that order.
void RunStatsBuilder::Merge(GatheredGroup& into, GatheredGroup& later, std::span<const uint32_t> kinds) const {
  GroupTally& tally = into.tally;
  GroupTally& next = later.tally;
  tally.messages += next.messages;
  for (const auto& [type, count] : next.messageTypes) tally.messageTypes[type] += count;
  for (std::size_t i = 0; i < kRequiredTimestamps.size(); ++i) tally.missingTimestamps[i] += next.missingTimestamps[i];
  for (SlowMessage& slow : next.slowest) {
    // With 1000 messages already here, later's message 5 becomes 1005, and ties still go to the
    // one read first.
    slow.Order += added_;
    KeepSlowest(tally.slowest, top_, std::move(slow));
  }
  MergeClock(tally.clock, next.clock);
  for (std::size_t i = 0; i < kEndToEndParts.size(); ++i) tally.completeSums[i] += next.completeSums[i];
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    into.stages[s].count += later.stages[s].count;
    into.stages[s].missing += later.stages[s].missing;
    into.stages[s].negative += later.stages[s].negative;
    into.stages[s].sum += later.stages[s].sum;
    AppendTo(into.kept.values[s], later.kept.values[s]);
  }
  into.kept.timeline.Append(later.kept.timeline);
  later.kept.timeline.Clear();
  AppendTo(into.kept.points, later.kept.points);
  AppendTo(into.kept.complete, later.kept.complete);
  // Done before the traits are appended, while their size is still the offset: with 1000 here,
  // later's message 3 becomes 1003.
  for (const WideSize& wide : later.kept.wideSizes)
    into.kept.wideSizes.push_back({into.kept.traits.size() + wide.message, wide.size});
  later.kept.wideSizes.clear();
  for (MessageTraits traits : later.kept.traits) {
    // Only the kind is renumbered; the kSized bit is carried over as it was.
    traits.kindAndSized = kinds[traits.Kind()] | (traits.kindAndSized & MessageTraits::kSized);
    into.kept.traits.push_back(traits);
  }
  later.kept.traits.clear();
  // The emptied group keeps its names, as Add sets them only when it creates a group and this one
  // stays in later's map.
  GroupTally empty;
  empty.messageType = std::move(next.messageType);
  empty.route = std::move(next.route);
  next = std::move(empty);
  // These entries point into the map just replaced, so they must go with it.
  later.typeCounts.clear();
  later.stages = {};
}

void RunStatsBuilder::Append(RunStatsBuilder& later) {
  // The kinds `later` met, as this builder counts them; it forgets them with the records they were of.
  std::vector<uint32_t> kinds;
  // Numbers each of later's kinds here, adding those not met before. This has to come before
  // ForgetKinds, which destroys the strings the records view.
  for (const MessageKind& kind : later.kinds_)
    kinds.push_back(KindOf(StatsRecord{kind.type, 0, kind.from, kind.to, {}, {}, {}}));
  later.ForgetKinds();
  Merge(all_, later.all_, kinds);
  for (auto& [key, group] : later.groups_) {
    if (group.tally.messages == 0) continue;  // none in the records since the last Append
    auto [at, created] = groups_.try_emplace(key);
    if (created) {
      at->second.tally.messageType = group.tally.messageType;
      at->second.tally.route = group.tally.route;
    }
    Merge(at->second, group, kinds);
  }
  // Last, because each Merge above offsets by the old count. Later restarts at 0, so its next
  // records are numbered afresh.
  added_ += std::exchange(later.added_, 0);
}

// Groups by type or route get no room here, as their share of the messages is not known ahead.
void RunStatsBuilder::Reserve(std::size_t messages) {
  GroupKept& kept = all_.kept;
  for (LatencyValues& values : kept.values) values.reserve(messages);
  kept.timeline.Reserve(messages);
  kept.points.reserve(messages);
  if (keeps_.parts) kept.complete.reserve(messages);
  if (keeps_.traits) kept.traits.reserve(messages);
}

std::vector<std::span<std::byte>> RunStatsBuilder::Ahead(std::size_t messages) {
  std::vector<std::span<std::byte>> room;
  GroupKept& kept = all_.kept;
  // The slots of ahead_ are the stages in order, then points, complete and traits; an array added
  // here needs a slot of its own.
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s)
    room.push_back(RoomAhead(kept.values[s], messages, ahead_[s]));
  room.push_back(RoomAhead(kept.points, messages, ahead_[kStageLatencies.size()]));
  room.push_back(RoomAhead(kept.complete, messages, ahead_[kStageLatencies.size() + 1]));
  room.push_back(RoomAhead(kept.traits, messages, ahead_[kStageLatencies.size() + 2]));
  return room;
}

// The pointers refer to this builder's own groups: they outlast the adding of further groups, but
// not ForgetGroups or the builder itself.
std::vector<GatheredGroup*> RunStatsBuilder::Groups() {
  std::vector<GatheredGroup*> groups = {&all_};
  for (auto& [key, group] : groups_) groups.push_back(&group);
  return groups;
}

}  // namespace latencylog
