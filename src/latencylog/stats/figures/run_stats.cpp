#include "latencylog/stats/figures/run_stats.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <mutex>

namespace latencylog {

namespace {

// Slowest first; of equal ones, the one read first.
bool SlowerThan(const SlowMessage& a, const SlowMessage& b) {
  if (a.EndToEnd != b.EndToEnd) return a.EndToEnd > b.EndToEnd;
  return a.Order < b.Order;
}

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
                   order};
  __int128 known = 0;
  for (std::size_t i = 0; i < kEndToEndParts.size(); ++i) {
    const std::size_t stage = kEndToEndParts[i];
    const std::optional<int64_t>& latency = record.Latencies[stage];
    slow.Parts[i] = latency.value_or(0);
    slow.SomeUnknown = slow.SomeUnknown || !latency;
    known += slow.Parts[i];
    if (latency && (!slow.LargestStage || *latency > *record.Latencies[*slow.LargestStage])) slow.LargestStage = stage;
  }
  // A share of an end to end at or below zero (clocks apart) means nothing.
  if (endToEnd <= 0) slow.LargestStage.reset();
  if (slow.LargestStage) {
    slow.LargestShare = static_cast<double>(*record.Latencies[*slow.LargestStage]) / static_cast<double>(endToEnd);
  }
  // The four stages add up to the end to end; where one is unknown, so is the rest of it.
  if (endToEnd > 0 && slow.SomeUnknown) {
    slow.UnknownShare = static_cast<double>(endToEnd - known) / static_cast<double>(endToEnd);
  }
  return slow;
}

// A heap whose top is the least slow of the `top` kept, so the next faster one is refused at once.
void KeepSlowest(std::vector<SlowMessage>& heap, std::size_t top, SlowMessage&& slow) {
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

template <typename Vector>
void AppendTo(Vector& into, Vector& later) {
  into.insert(into.end(), later.begin(), later.end());
  later.clear();
}

}  // namespace

std::optional<int64_t> StageStats::Min() const {
  if (sorted.empty()) return std::nullopt;
  return sorted.front();
}

std::optional<int64_t> StageStats::Max() const {
  if (sorted.empty()) return std::nullopt;
  return sorted.back();
}

namespace {

// sum / n to the nearest integer, halves away from zero.
int64_t RoundedQuotient(__int128 sum, __int128 n) {
  const __int128 quotient = sum / n;
  const __int128 remainder = sum % n;
  // |remainder| * 2 >= n moves one step outwards.
  const __int128 twice = remainder < 0 ? -remainder * 2 : remainder * 2;
  if (twice >= n) return static_cast<int64_t>(quotient + (sum < 0 ? -1 : 1));
  return static_cast<int64_t>(quotient);
}

}  // namespace

std::optional<int64_t> MeanOf(std::span<const int64_t> values) {
  if (values.empty()) return std::nullopt;
  __int128 sum = 0;
  for (int64_t value : values) sum += value;
  return RoundedQuotient(sum, static_cast<__int128>(values.size()));
}

std::optional<int64_t> StageStats::Mean() const {
  if (sorted.empty()) return std::nullopt;
  // Where no partial sum can leave int64 (latencies of a run are far from it), a
  // 64-bit sum is exact and cheaper than one in 128 bits.
  const auto n = static_cast<int64_t>(sorted.size());
  const int64_t front = sorted.front(), back = sorted.back();
  if (front <= INT64_MIN / n || back >= INT64_MAX / n) return MeanOf(sorted);
  int64_t sum = 0;
  for (int64_t value : sorted) sum += value;
  return RoundedQuotient(sum, n);
}

std::optional<int64_t> StageStats::At(const Percentile& p) const {
  if (sorted.empty()) return std::nullopt;
  return sorted[NearestRank(p, sorted.size()) - 1];
}

StageStats::Interval StageStats::IntervalOf(const Percentile& p, double alpha) const {
  const RankInterval ranks = PercentileRanks(sorted.size(), PercentFraction(p), alpha);
  Interval interval;
  if (ranks.lower) interval.lower = sorted[*ranks.lower - 1];
  if (ranks.upper) interval.upper = sorted[*ranks.upper - 1];
  return interval;
}

struct RunStatsBuilder::MessageFacts {
  std::optional<int64_t> time;  // the earliest A_ timestamp
  uint8_t flags = 0;
  std::optional<int64_t> clockGap;
  std::optional<std::pair<int64_t, int64_t>> unfitGap;  // A's latest and B's earliest, when their gap does not fit
  MessageTraits traits;                                 // where kept
  std::optional<int64_t> wideSize;                      // its size, where 32 bits do not hold it

  explicit MessageFacts(const StatsRecord& record) {
    const TimestampTable& timestamps = record.Timestamps;
    const BusinessEventSet aEvents = timestamps.Present().Within(kANodeEvents);
    const BusinessEventSet bEvents = timestamps.Present().Without(kANodeEvents);
    if (!aEvents.Empty()) {
      int64_t earliestA = INT64_MAX, latestA = INT64_MIN, earliestB = INT64_MAX;
      for (BusinessEvent event : aEvents) {
        earliestA = std::min(earliestA, *timestamps.Find(event));
        latestA = std::max(latestA, *timestamps.Find(event));
      }
      for (BusinessEvent event : bEvents) earliestB = std::min(earliestB, *timestamps.Find(event));
      time = earliestA;
      // Unlike the latencies, which wrap as latency-summary writes them, a gap is this tool's own difference.
      int64_t gap;
      if (!bEvents.Empty()) {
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

void RunStatsBuilder::AddTo(Gathering& gathering, const StatsRecord& record, const MessageFacts& facts) const {
  GroupTally& group = gathering.tally;
  InOrder& kept = gathering.kept;
  ++group.messages;
  kept.timeline.Add(facts.time, facts.flags);
  for (std::size_t i = 0; i < kStageLatencies.size(); ++i) {
    StageCounts& stage = gathering.stages[i];
    if (const std::optional<int64_t>& latency = record.Latencies[i]) {
      ++stage.count;
      if (*latency < 0) ++stage.negative;
      // The group of all messages holds a value per message in each stage.
      if (whole_ && &gathering == &all_) SkipSmallSizes(kept.values[i]);
      kept.values[i].push_back(*latency);
    } else {
      ++stage.missing;
    }
  }
  const auto type = group.messageTypes.find(record.MessageType);
  if (type == group.messageTypes.end()) {
    group.messageTypes.emplace(record.MessageType, 1);
  } else {
    ++type->second;
  }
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
    if (all) kept.complete.push_back(complete);
  }
  if (keeps_.traits) {
    if (facts.wideSize) kept.wideSizes.push_back({kept.traits.size(), *facts.wideSize});
    kept.traits.push_back(facts.traits);
  }

  const std::optional<int64_t>& endToEnd = record.Latencies[kEndToEndStage];
  if (top_ == 0 || !endToEnd) return;
  // Equal ones read later rank lower: a message no slower than the least slow kept is refused before it is copied.
  if (group.slowest.size() == top_ && *endToEnd <= group.slowest.front().EndToEnd) return;
  KeepSlowest(group.slowest, top_, SlowMessageOf(record, *endToEnd, added_));
}

uint32_t RunStatsBuilder::KindOf(const StatsRecord& record) {
  kindKey_.clear();
  for (const std::string_view part : {record.MessageType, record.From, record.To}) {
    const std::size_t size = part.size();
    kindKey_.append(reinterpret_cast<const char*>(&size), sizeof size);
    kindKey_.append(part);
  }
  const auto [at, created] = kindOf_.try_emplace(kindKey_, static_cast<uint32_t>(kinds_.size()));
  if (created) {
    kinds_.push_back({std::string(record.MessageType), std::string(record.From), std::string(record.To)});
  }
  return at->second;
}

void RunStatsBuilder::ForgetKinds() {
  kindOf_.clear();
  kinds_.clear();
}

Error RunStatsBuilder::Add(const StatsRecord& record) {
  MessageFacts facts(record);
  if (keeps_.traits) {
    const int64_t size = record.BodySize.value_or(0);
    const bool narrow = size > MessageTraits::kWide && size <= INT32_MAX;
    facts.traits = {narrow ? static_cast<int32_t>(size) : MessageTraits::kWide,
                    KindOf(record) | (record.BodySize ? MessageTraits::kSized : 0)};
    if (!narrow) facts.wideSize = size;
  }
  if (facts.unfitGap) {
    return Error("B's earliest timestamp " + std::to_string(facts.unfitGap->second) + " less A's latest " +
                 std::to_string(facts.unfitGap->first) + " does not fit a signed 64-bit integer");
  }
  AddTo(all_, record, facts);
  if (by_.messageType || by_.route) {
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

void RunStatsBuilder::Merge(Gathering& into, Gathering& later, std::span<const uint32_t> kinds) const {
  GroupTally& tally = into.tally;
  GroupTally& next = later.tally;
  tally.messages += next.messages;
  for (const auto& [type, count] : next.messageTypes) tally.messageTypes[type] += count;
  for (std::size_t i = 0; i < kRequiredTimestamps.size(); ++i) tally.missingTimestamps[i] += next.missingTimestamps[i];
  for (SlowMessage& slow : next.slowest) {
    slow.Order += added_;
    KeepSlowest(tally.slowest, top_, std::move(slow));
  }
  MergeClock(tally.clock, next.clock);
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    into.stages[s].count += later.stages[s].count;
    into.stages[s].missing += later.stages[s].missing;
    into.stages[s].negative += later.stages[s].negative;
    AppendTo(into.kept.values[s], later.kept.values[s]);
  }
  into.kept.timeline.Append(later.kept.timeline);
  later.kept.timeline.Clear();
  AppendTo(into.kept.points, later.kept.points);
  AppendTo(into.kept.complete, later.kept.complete);
  for (const WideSize& wide : later.kept.wideSizes)
    into.kept.wideSizes.push_back({into.kept.traits.size() + wide.message, wide.size});
  later.kept.wideSizes.clear();
  for (MessageTraits traits : later.kept.traits) {
    traits.kindAndSized = kinds[traits.Kind()] | (traits.kindAndSized & MessageTraits::kSized);
    into.kept.traits.push_back(traits);
  }
  later.kept.traits.clear();
  GroupTally empty;
  empty.messageType = std::move(next.messageType);
  empty.route = std::move(next.route);
  next = std::move(empty);
  later.stages = {};
}

void RunStatsBuilder::Append(RunStatsBuilder& later) {
  // The kinds `later` met, as this builder counts them; it forgets them with the records they were of.
  std::vector<uint32_t> kinds;
  for (const Kind& kind : later.kinds_)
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
  added_ += std::exchange(later.added_, 0);
}

void RunStatsBuilder::Reserve(std::size_t messages) {
  InOrder& kept = all_.kept;
  for (LatencyValues& values : kept.values) values.reserve(messages);
  kept.timeline.Reserve(messages);
  kept.points.reserve(messages);
  if (keeps_.parts) kept.complete.reserve(messages);
  if (keeps_.traits) kept.traits.reserve(messages);
}

std::vector<std::span<std::byte>> RunStatsBuilder::Ahead(std::size_t messages) {
  std::vector<std::span<std::byte>> room;
  InOrder& kept = all_.kept;
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s)
    room.push_back(RoomAhead(kept.values[s], messages, ahead_[s]));
  room.push_back(RoomAhead(kept.points, messages, ahead_[kStageLatencies.size()]));
  room.push_back(RoomAhead(kept.complete, messages, ahead_[kStageLatencies.size() + 1]));
  room.push_back(RoomAhead(kept.traits, messages, ahead_[kStageLatencies.size() + 2]));
  return room;
}

namespace {

// The distinct names in byte order, and where each of `names` is among them.
std::vector<std::string> Numbered(const std::vector<std::string>& names, std::vector<uint32_t>& index) {
  std::vector<std::string> distinct = names;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  index.clear();
  for (const std::string& name : names) {
    index.push_back(static_cast<uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), name) - distinct.begin()));
  }
  return distinct;
}

// Whether a group has enough messages for any of its stages to have a tail.
bool HasTail(const GroupTally& group) { return group.messages >= static_cast<int64_t>(kTailClassValues); }

}  // namespace

// What Finish's jobs do for the groups' tails: each group prepared once (its
// kinds numbered anew, its loads counted), each stage explained as it is
// sorted, each group's traits let go of once its last job is done with them.
class RunStatsBuilder::Tails {
 public:
  Tails(const RunStatsBuilder& builder, const std::vector<Gathering*>& gatherings, const WindowPlan& plan,
        unsigned threads)
      : builder_(builder), gatherings_(gatherings), plan_(plan) {
    if (!plan.tail || !builder.keeps_.traits) return;
    frames_.resize(gatherings.size());
    jobsLeft_ = std::vector<std::atomic<std::size_t>>(gatherings.size());
    for (std::atomic<std::size_t>& left : jobsLeft_) left = kStageLatencies.size() + 1;
    scratch_.resize(threads);
  }
  bool On() const { return !frames_.empty(); }

  // The group's kinds numbered in its own tables, before its stages are explained.
  void Prepare(std::size_t g, GroupStats& group) {
    if (!On() || !HasTail(group)) return;
    group.tail = std::make_shared<GroupTail>();
    std::vector<std::string> types, routes;
    for (const uint32_t kind : builder_.Renumber(gatherings_[g]->kept.traits)) {
      types.push_back(builder_.kinds_[kind].type);
      routes.push_back(builder_.kinds_[kind].from + " -> " + builder_.kinds_[kind].to);
    }
    group.tail->types = Numbered(types, frames_[g].kindTypes);
    group.tail->routes = Numbered(routes, frames_[g].kindRoutes);
  }

  // Every message's load, counted among all times of the run sorted in
  // `buffer`, a thread's own that it has yet to fill: by the clocks' job of
  // all messages while the stages wait on their windows, or by the first job
  // to need them. The timelines they are counted in must stay until then.
  void AwaitLoads(LatencyValues& buffer) {
    if (On() && plan_.series) std::call_once(loadsCounted_, [&] { CountAllLoads(buffer); });
  }

  void Profile(std::size_t g, const GroupStats& group, LatencyValues& buffer) const {
    const InOrder& kept = gatherings_[g]->kept;
    if (group.tail) group.tail->sizes = ProfileSizes({kept.traits, kept.wideSizes}, buffer);
  }

  bool Explains(const GroupStats& group, std::size_t values) const { return group.tail && values >= kTailClassValues; }

  // Explains the stage's tail and sorts its values, `buffer` the thread's room to sort in.
  void Explain(std::size_t g, std::size_t s, GroupStats& group, const WindowAssignment& windows, LatencyValues& values,
               LatencyValues& buffer, unsigned worker) {
    AwaitLoads(buffer);
    const InOrder& kept = gatherings_[g]->kept;
    const TailFrame& frame = frames_[g];
    const TailMessages messages{&kept.timeline,   {kept.traits, kept.wideSizes}, frame.kindTypes,
                                frame.kindRoutes, group.tail->types.size(),      group.tail->routes.size(),
                                windows.windowOf, windows.numbers.size(),        frame.loads,
                                frame.mostLoad};
    StageTail tail = ExplainTail(messages, s, values, *plan_.tail, plan_.tailAlpha, buffer, scratch_[worker]);
    for (TailExplanation& explanation : tail.explanations) {
      if (explanation.attribute != TailAttribute::kWindow) continue;
      explanation.value = static_cast<std::size_t>(windows.numbers[explanation.value] - plan_.series->first);
    }
    group.tail->stages[s] = std::move(tail);
  }

  // One of the group's jobs is done with its traits.
  void Done(std::size_t g, LatencyValues& buffer) {
    if (!On() || --jobsLeft_[g] > 0) return;
    AwaitLoads(buffer);  // which write into its frame
    Release(gatherings_[g]->kept.traits);
    gatherings_[g]->kept.wideSizes = {};
    frames_[g] = {};
  }

  // Once all stages are in: explanations held over all of them, and whether each line is said.
  void Conclude(GroupStats& group) const {
    if (!group.tail) return;
    if (std::none_of(group.tail->stages.begin(), group.tail->stages.end(),
                     [](const std::optional<StageTail>& stage) { return stage.has_value(); })) {
      group.tail.reset();
      return;
    }
    group.tail->tested = KeepFamilyWise(group.tail->stages, plan_.tailAlpha);
    for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
      std::optional<StageTail>& tail = group.tail->stages[s];
      if (tail) tail->sizeStated = SizeStated(*tail, group.tail->sizes, group.stages[s].sorted);
    }
  }

 private:
  struct TailFrame {
    std::vector<uint32_t> kindTypes, kindRoutes;  // of each of the group's kinds, as its tail numbers them
    std::vector<uint32_t> loads;                  // of each message
    uint32_t mostLoad = 0;
  };

  void CountAllLoads(LatencyValues& times) {
    // No group has more messages than all of them.
    if (!HasTail(gatherings_.front()->tally)) return;
    LatencyValues scratch;
    for (std::size_t g = 0; g < gatherings_.size(); ++g) {
      const Timeline& timeline = gatherings_[g]->kept.timeline;
      TailFrame& frame = frames_[g];
      // All messages first: their times sorted are the run's, which the other groups count in.
      if (g == 0) CountRunLoads(timeline, plan_.series->width, times, scratch, frame.loads);
      if (!HasTail(gatherings_[g]->tally)) continue;
      if (g > 0) CountLoads(timeline, times, plan_.series->width, frame.loads);
      for (const uint32_t load : frame.loads) {
        if (load != kNoLoad) frame.mostLoad = std::max(frame.mostLoad, load);
      }
    }
  }

  const RunStatsBuilder& builder_;
  const std::vector<Gathering*>& gatherings_;
  const WindowPlan& plan_;
  std::vector<TailFrame> frames_;
  std::vector<std::atomic<std::size_t>> jobsLeft_;
  std::vector<TailScratch> scratch_;
  std::once_flag loadsCounted_;
};

std::vector<uint32_t> RunStatsBuilder::Renumber(
    std::vector<MessageTraits, HugePageAllocator<MessageTraits>>& traits) const {
  // The kinds of the group's messages, numbered anew in the order the builder
  // met them: by marks where they are no more than the messages, else by search.
  constexpr uint32_t kUnseen = UINT32_MAX;
  std::vector<uint32_t> kinds;  // the builder's, of each of the group's
  std::vector<uint32_t> localOf;
  const bool marked = kinds_.size() <= traits.size();
  if (marked) {
    localOf.assign(kinds_.size(), kUnseen);
    for (const MessageTraits& message : traits) localOf[message.Kind()] = 0;
    for (uint32_t kind = 0; kind < kinds_.size(); ++kind) {
      if (localOf[kind] == kUnseen) continue;
      localOf[kind] = static_cast<uint32_t>(kinds.size());
      kinds.push_back(kind);
    }
  } else {
    for (const MessageTraits& message : traits) kinds.push_back(message.Kind());
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  }
  for (MessageTraits& message : traits) {
    const uint32_t local =
        marked ? localOf[message.Kind()]
               : static_cast<uint32_t>(std::lower_bound(kinds.begin(), kinds.end(), message.Kind()) - kinds.begin());
    message.kindAndSized = local | (message.kindAndSized & MessageTraits::kSized);
  }
  return kinds;
}

RunStats RunStatsBuilder::Finish(std::vector<std::string> inputs, const WindowPlan& plan, const Workers& workers) && {
  RunStats run{std::move(inputs), all_.tally.messages, std::nullopt, {}, {}, plan.tail};
  if (const std::optional<TimeRange>& times = Times()) run.start = times->earliest;
  std::vector<Gathering*> gatherings = {&all_};
  for (auto& [key, group] : groups_) gatherings.push_back(&group);
  const std::size_t n = gatherings.size();
  run.groups.resize(n);
  const auto percentiles = std::make_shared<const std::vector<Percentile>>(plan.percentiles);
  for (std::size_t g = 0; g < n; ++g) {
    GroupStats& group = run.groups[g];
    static_cast<GroupTally&>(group) = std::move(gatherings[g]->tally);
    std::sort(group.slowest.begin(), group.slowest.end(), SlowerThan);
  }
  // A job for each group's clocks, then one for each of its stages, cut by
  // the windows its times fall in: those worked out by the first of its stage
  // jobs, and let go of by the last. The group of all messages, the largest,
  // first.
  constexpr std::size_t kJobs = kStageLatencies.size() + 1;
  std::vector<WindowAssignment> windows(n);
  const std::unique_ptr<std::once_flag[]> windowed(new std::once_flag[n]);
  std::vector<std::atomic<std::size_t>> stagesLeft(n);
  for (std::atomic<std::size_t>& left : stagesLeft) left = kStageLatencies.size();
  // Each thread's one array to cut a stage into windows, then to sort it in.
  std::vector<WindowedValues> sliced(workers.threads());
  Tails tails(*this, gatherings, plan, workers.threads());
  const bool gated = std::find(plan.gatedStages.begin(), plan.gatedStages.end(), true) != plan.gatedStages.end();
  // What every job of a group asks first: its windows and what its tails read.
  const auto prepare = [&](std::size_t g) {
    InOrder& kept = gatherings[g]->kept;
    GroupStats& group = run.groups[g];
    if (plan.series) {
      windows[g] = AssignWindows(kept.timeline, plan.series->width);
      group.series = StartSeries(windows[g], *plan.series, percentiles, plan.histogramDigits);
    }
    tails.Prepare(g, group);
  };
  workers.ForEach(n * kJobs, [&](std::size_t job, unsigned worker) {
    const std::size_t g = job / kJobs;
    InOrder& kept = gatherings[g]->kept;
    GroupStats& group = run.groups[g];
    LatencyValues& buffer = sliced[worker].values;
    if (job % kJobs == 0) {
      if (g == 0) tails.AwaitLoads(buffer);
      if (plan.series) {
        const std::optional<double> alpha =
            plan.confidence ? std::optional<double>(plan.confidence->Alpha()) : std::nullopt;
        group.clockModel = ModelClocks(kept.points, *plan.series, alpha);
      }
      Release(kept.points);
      group.complete = std::move(kept.complete);
      if (tails.On()) {
        std::call_once(windowed[g], prepare, g);
        tails.Profile(g, group, buffer);
        tails.Done(g, buffer);
      }
      return;
    }
    const std::size_t s = job % kJobs - 1;
    std::call_once(windowed[g], prepare, g);
    LatencyValues& values = kept.values[s];
    const bool explained = tails.Explains(group, values.size());
    // Copied before they are sorted, once whatever the number of widths.
    if (g == 0 && plan.gatedStages[s]) run.arrivals.stages[s] = values;
    // The series is cut from the values in the order they came, before they are sorted.
    if (group.series) FillSeriesStage(*group.series, windows[g], kept.timeline, s, values, &sliced[worker]);
    const StageCounts& counts = gatherings[g]->stages[s];
    group.stages[s] = StageStats{counts.count, counts.missing, counts.negative, std::move(values)};
    if (explained) {
      tails.Explain(g, s, group, windows[g], group.stages[s].sorted, buffer, worker);
    } else {
      SortValues(group.stages[s].sorted, buffer);
    }
    if (--stagesLeft[g] == 0) {
      windows[g] = {};
      tails.AwaitLoads(buffer);
      if (g > 0 || !gated) kept.timeline = {};
    }
    tails.Done(g, buffer);
  });
  if (gated) run.arrivals.timeline = std::move(all_.kept.timeline);
  for (GroupStats& group : run.groups) {
    if (group.series) FinishSeries(*group.series);
    tails.Conclude(group);
  }
  groups_.clear();
  return run;
}

}  // namespace latencylog
