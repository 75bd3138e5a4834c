/*
 * Gathers messages into statistics per group and works out percentiles from them. RecordOf turns a
 * summary into a record, and Add counts it in the group of all messages and, when grouping is on,
 * in the group of its key. Finish then uses up the builder and sorts the values and the slowest
 * messages. Min, Max and At read by position, so they give their figures only once that sorting is
 * done. Percentiles stay whole numbers from parsing to rank, which keeps floating-point error out
 * of the choice of a value.
 */
#include "latencylog/stats/run_stats.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "latencylog/stats/value_sort.h"

namespace latencylog {

namespace {

// Slowest first; of equal ones, the one read first.
bool SlowerThan(const SlowMessage& a, const SlowMessage& b) {
  if (a.EndToEnd != b.EndToEnd) return a.EndToEnd > b.EndToEnd;
  return a.Order < b.Order;
}

// The side is read from the first letter of the event's name, so renaming an event can move it to
// the other node.
bool IsANode(BusinessEvent event) { return NameOf(event).front() == 'A'; }

// Takes the gap from A's latest timestamp to B's earliest, whatever order the events are listed
// in: 1,000 at A and 900 at B give -100, which counts as a negative gap. A message without
// timestamps from both nodes leaves the clock untouched.
void AddClock(ClockStats& clock, const TimestampTable& timestamps) {
  std::optional<int64_t> latestA, earliestB;
  for (std::size_t i = 0; i < kBusinessEventCount; ++i) {
    const BusinessEvent event = static_cast<BusinessEvent>(i);
    const std::optional<int64_t> ts = timestamps.Find(event);
    if (!ts) continue;
    if (IsANode(event)) {
      latestA = std::max(latestA.value_or(*ts), *ts);
    } else {
      earliestB = std::min(earliestB.value_or(*ts), *ts);
    }
  }
  if (!latestA || !earliestB) return;
  // In wrapping arithmetic, as the latencies are: only absurd clocks come near it.
  const int64_t gap = static_cast<int64_t>(static_cast<uint64_t>(*earliestB) - static_cast<uint64_t>(*latestA));
  ++clock.messages;
  clock.minGap = std::min(clock.minGap.value_or(gap), gap);
  if (gap < 0) ++clock.negativeGaps;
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
                   order};
  for (std::size_t i = 0; i < kEndToEndParts.size(); ++i) {
    const std::size_t stage = kEndToEndParts[i];
    const std::optional<int64_t>& latency = record.Latencies[stage];
    // A missing part is stored as 0, the same as a measured 0.
    slow.Parts[i] = latency.value_or(0);
    // LargestStage is a stage index, not a position in Parts. The strict comparison keeps the
    // earlier stage on a tie.
    if (latency && (!slow.LargestStage || *latency > *record.Latencies[*slow.LargestStage])) slow.LargestStage = stage;
  }
  // An end to end of 0 has no shares, so LargestShare keeps its 0.
  if (slow.LargestStage && endToEnd != 0) {
    slow.LargestShare = static_cast<double>(*record.Latencies[*slow.LargestStage]) / static_cast<double>(endToEnd);
  }
  return slow;
}

// The group of all messages holds a value per message in each stage. Past the
// small sizes its arrays jump to a huge page each, so that a run of millions
// does not fault in the sizes below one 4 KiB at a time on the way up.
void SkipSmallSizes(LatencyValues& values) {
  constexpr std::size_t kFrom = 16384, kTo = kHugePageBytes / sizeof(int64_t);
  // The test for equality works because AddTo calls this before each single push, so the size
  // passes through kFrom exactly once.
  if (values.size() == kFrom && values.capacity() < kTo) values.reserve(kTo);
}

}  // namespace

StatsRecord RecordOf(const Summary& summary) {
  StatsRecord record{summary.MessageType, summary.MessageID, summary.From, summary.To, summary.Timestamps, {}};
  for (std::size_t i = 0; i < kStageLatencies.size(); ++i) record.Latencies[i] = summary.*kStageLatencies[i].field;
  return record;
}

std::optional<Percentile> ParsePercentile(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  const auto allDigits = [](std::string_view digits) {
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // At most 3 + 15 digits are let through, so the joined number stays below 10^18 and fits in 64
  // bits. ".5", "99." and signs are refused.
  if (whole.empty() || !allDigits(whole) || !allDigits(fraction) ||
      (dot != std::string_view::npos && fraction.empty()) || whole.size() > 3 || fraction.size() > 15) {
    return std::nullopt;
  }
  Percentile p;
  // The point is dropped and its place kept in `decimals`: "99.9" becomes 999 with 1 decimal.
  std::string digits = std::string(whole) + std::string(fraction);
  std::from_chars(digits.data(), digits.data() + digits.size(), p.numerator);
  p.decimals = static_cast<int>(fraction.size());
  while (p.decimals > 0 && p.numerator % 10 == 0) {  // 99.90 is 99.9
    p.numerator /= 10;
    --p.decimals;
  }
  // 100 on the numerator's scale, so that the range check is exact: with 1 decimal it is 1,000,
  // which admits 999 and refuses 1,001.
  uint64_t hundred = 100;
  for (int i = 0; i < p.decimals; ++i) hundred *= 10;
  if (p.numerator == 0 || p.numerator > hundred) return std::nullopt;
  p.text = std::to_string(p.numerator);
  if (p.decimals > 0) {
    // Zeros are put back so that a digit stands before the point: 5 with 2 decimals grows to "005"
    // and then "0.05".
    p.text.insert(0, static_cast<std::size_t>(std::max(0, p.decimals + 1 - static_cast<int>(p.text.size()))), '0');
    p.text.insert(p.text.size() - static_cast<std::size_t>(p.decimals), ".");
  }
  return p;
}

std::size_t NearestRank(const Percentile& p, std::size_t n) {
  unsigned __int128 scale = 100;
  for (int i = 0; i < p.decimals; ++i) scale *= 10;
  const unsigned __int128 product = static_cast<unsigned __int128>(p.numerator) * n;
  // Rounds up in whole numbers: p99 of 250 values is (24,750 + 99) / 100 = 248. The product is
  // held in 128 bits because numerator times n can exceed 64.
  const std::size_t rank = static_cast<std::size_t>((product + scale - 1) / scale);
  return std::max<std::size_t>(rank, 1);
}

std::optional<int64_t> StageStats::Min() const {
  if (sorted.empty()) return std::nullopt;
  return sorted.front();
}

std::optional<int64_t> StageStats::Max() const {
  if (sorted.empty()) return std::nullopt;
  return sorted.back();
}

std::optional<int64_t> StageStats::Mean() const {
  if (sorted.empty()) return std::nullopt;
  // Summed in 128 bits, as the total of many int64_t values can overflow 64.
  __int128 sum = 0;
  for (int64_t value : sorted) sum += value;
  const __int128 n = static_cast<__int128>(sorted.size());
  const __int128 quotient = sum / n;
  const __int128 remainder = sum % n;
  // Round half away from zero: |remainder| * 2 >= n moves one step outwards.
  const __int128 twice = remainder < 0 ? -remainder * 2 : remainder * 2;
  // Division truncates towards zero, so the step goes by the sum's sign: -3 and -4 sum to -7,
  // giving quotient -3, remainder -1, and -4 as the mean.
  if (twice >= n) return static_cast<int64_t>(quotient + (sum < 0 ? -1 : 1));
  return static_cast<int64_t>(quotient);
}

std::optional<int64_t> StageStats::At(const Percentile& p) const {
  if (sorted.empty()) return std::nullopt;
  // Ranks count from 1 and the array from 0.
  return sorted[NearestRank(p, sorted.size()) - 1];
}

void RunStatsBuilder::AddTo(GroupStats& group, const StatsRecord& record) const {
  ++group.messages;
  for (std::size_t i = 0; i < kStageLatencies.size(); ++i) {
    StageStats& stage = group.stages[i];
    if (const std::optional<int64_t>& latency = record.Latencies[i]) {
      ++stage.count;
      if (*latency < 0) ++stage.negative;
      if (&group == &all_) SkipSmallSizes(stage.sorted);
      stage.sorted.push_back(*latency);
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
  AddClock(group.clock, record.Timestamps);
  // Kept only for messages with an end to end and every part of it, so the 0 put in for a missing
  // part never reaches group.complete.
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
    // With SlowerThan as the heap's order, pop_heap moves the least slow message to the back,
    // where pop_back drops it to make room.
    std::pop_heap(heap.begin(), heap.end(), SlowerThan);
    heap.pop_back();
  }
  heap.push_back(SlowMessageOf(record, *endToEnd, added_));
  std::push_heap(heap.begin(), heap.end(), SlowerThan);
}

void RunStatsBuilder::Add(const StatsRecord& record) {
  AddTo(all_, record);
  if (by_.messageType || by_.route) {
    // A dimension that is not grouped by stays empty in the key, so messages that differ only
    // there share a group.
    std::pair<std::string, std::string> key;
    if (by_.messageType) key.first = record.MessageType;
    if (by_.route) key.second = std::string(record.From) + " -> " + std::string(record.To);
    auto [at, created] = groups_.try_emplace(std::move(key));
    if (created) {
      if (by_.messageType) at->second.messageType = at->first.first;
      if (by_.route) at->second.route = at->first.second;
    }
    AddTo(at->second, record);
  }
  // Raised after both groups have the message, so it carries the same order number in each.
  ++added_;
}

RunStats RunStatsBuilder::Finish(std::vector<std::string> inputs) && {
  // The message count is read before all_ is moved from on the next line.
  RunStats run{std::move(inputs), all_.messages, {}};
  run.groups.push_back(std::move(all_));
  for (auto& [key, group] : groups_) run.groups.push_back(std::move(group));
  ValueSorter sorter;
  for (GroupStats& group : run.groups) {
    for (StageStats& stage : group.stages) sorter.Sort(stage.sorted);
    // Sorting turns the heap's order into slowest first, with equal ones in the order they were
    // read.
    std::sort(group.slowest.begin(), group.slowest.end(), SlowerThan);
  }
  return run;
}

}  // namespace latencylog
