#include "latencylog/stats/figures/run_stats.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "latencylog/stats/model/value_sort.h"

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
  ++group.messages;
  gathering.timeline.Add(facts.time, facts.flags);
  for (std::size_t i = 0; i < kStageLatencies.size(); ++i) {
    GatheringStage& stage = gathering.stages[i];
    if (const std::optional<int64_t>& latency = record.Latencies[i]) {
      ++stage.count;
      if (*latency < 0) ++stage.negative;
      // The group of all messages holds a value per message in each stage.
      if (&gathering == &all_) SkipSmallSizes(stage.inOrder);
      stage.inOrder.push_back(*latency);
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
  AddClock(group.clock, gathering.points, facts.time, facts.clockGap);
  if (keepParts_ && record.Latencies[kEndToEndStage]) {
    EndToEndParts complete{*record.Latencies[kEndToEndStage], {}};
    bool all = true;
    for (std::size_t i = 0; i < kEndToEndParts.size(); ++i) {
      const std::optional<int64_t>& part = record.Latencies[kEndToEndParts[i]];
      all = all && part.has_value();
      complete.parts[i] = part.value_or(0);
    }
    if (all) group.complete.push_back(complete);
  }

  const std::optional<int64_t>& endToEnd = record.Latencies[kEndToEndStage];
  if (top_ == 0 || !endToEnd) return;
  // A heap whose top is the least slow of those kept, so the next faster one is refused at once.
  std::vector<SlowMessage>& heap = group.slowest;
  if (heap.size() == top_) {
    const SlowMessage& fastestKept = heap.front();
    if (*endToEnd <= fastestKept.EndToEnd) return;  // equal ones read later rank lower
    std::pop_heap(heap.begin(), heap.end(), SlowerThan);
    heap.pop_back();
  }
  heap.push_back(SlowMessageOf(record, *endToEnd, added_));
  std::push_heap(heap.begin(), heap.end(), SlowerThan);
}

Error RunStatsBuilder::Add(const StatsRecord& record) {
  const MessageFacts facts(record);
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

GroupStats RunStatsBuilder::Finished(Gathering& gathering, const WindowPlan& plan,
                                     const std::shared_ptr<const std::vector<Percentile>>& percentiles,
                                     ValueSorter& sorter) const {
  GroupStats group;
  static_cast<GroupTally&>(group) = std::move(gathering.tally);
  // The series is cut from the values in the order they came, before they are sorted.
  if (plan.series) {
    std::array<const LatencyValues*, kStageLatencies.size()> inOrder;
    for (std::size_t s = 0; s < kStageLatencies.size(); ++s) inOrder[s] = &gathering.stages[s].inOrder;
    group.series = BuildSeries(gathering.timeline, inOrder, *plan.series, percentiles);
    const std::optional<double> alpha =
        plan.confidence ? std::optional<double>(plan.confidence->Alpha()) : std::nullopt;
    group.clockModel = ModelClocks(gathering.points, *plan.series, alpha);
  }
  gathering.points = {};
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    GatheringStage& gathered = gathering.stages[s];
    group.stages[s] = StageStats{gathered.count, gathered.missing, gathered.negative, std::move(gathered.inOrder)};
    sorter.Sort(group.stages[s].sorted);
  }
  std::sort(group.slowest.begin(), group.slowest.end(), SlowerThan);
  return group;
}

RunStats RunStatsBuilder::Finish(std::vector<std::string> inputs, const WindowPlan& plan) && {
  RunStats run{std::move(inputs), all_.tally.messages, {}, {}};
  // Copied before they are sorted, once whatever the number of widths.
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    if (plan.gatedStages[s]) run.arrivals.stages[s] = all_.stages[s].inOrder;
  }
  // Each group finished into room made for all at once, and let go of as it is.
  run.groups.reserve(groups_.size() + 1);
  ValueSorter sorter;
  const auto percentiles = std::make_shared<const std::vector<Percentile>>(plan.percentiles);
  run.groups.push_back(Finished(all_, plan, percentiles, sorter));
  const bool gated = std::find(plan.gatedStages.begin(), plan.gatedStages.end(), true) != plan.gatedStages.end();
  if (gated) run.arrivals.timeline = std::move(all_.timeline);
  all_.timeline.Clear();
  for (auto at = groups_.begin(); at != groups_.end(); at = groups_.erase(at)) {
    run.groups.push_back(Finished(at->second, plan, percentiles, sorter));
  }
  return run;
}

}  // namespace latencylog
