#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "latencylog/memory/huge_pages.h"
#include "latencylog/stats/model/clock_model.h"
#include "latencylog/stats/model/confidence.h"
#include "latencylog/stats/model/percentile.h"
#include "latencylog/stats/model/series.h"
#include "latencylog/stats/model/tail.h"
#include "latencylog/stats/model/value_sort.h"
#include "latencylog/stats/read/stats_record.h"
#include "latencylog/stats/threads/workers.h"
#include "latencylog/summary/summary.h"

namespace latencylog {

struct StageStats {
  int64_t count = 0;     // messages that have the stage
  int64_t missing = 0;   // messages that do not
  int64_t negative = 0;  // values below 0
  LatencyValues sorted;  // every value, ascending
  std::optional<int64_t> Min() const;
  std::optional<int64_t> Max() const;
  std::optional<int64_t> Mean() const;  // MeanOf the values
  std::optional<int64_t> At(const Percentile& p) const;
  // The values bounding percentile p (below 100) with probability at least
  // 1 - alpha, whatever the distribution; a side without a bound is none.
  struct Interval {
    std::optional<int64_t> lower, upper;
  };
  Interval IntervalOf(const Percentile& p, double alpha) const;
};

// Exact, rounded to the nearest ns (halves away from zero); none of no values.
std::optional<int64_t> MeanOf(std::span<const int64_t> values);

struct SlowMessage {
  std::string MessageType;
  uint64_t MessageID = 0;
  std::string From;
  std::string To;
  int64_t EndToEnd = 0;
  std::array<int64_t, kEndToEndParts.size()> Parts{};  // the four stages, 0 where absent
  std::optional<std::size_t> LargestStage;             // index into kStageLatencies, of the stages known
  double LargestShare = 0;                             // of end to end
  bool SomeUnknown = false;                            // a stage of the four has no value
  double UnknownShare = 0;                             // of end to end, what the known stages leave
  uint64_t Order = 0;                                  // position among all messages read
};

// Over the messages with at least one A_ and one B_ timestamp: gap = earliest
// B_ timestamp - latest A_ timestamp.
struct ClockStats {
  int64_t messages = 0;
  std::optional<int64_t> minGap;
  int64_t minGapTime = 0;  // the time of the first message with it
  int64_t negativeGaps = 0;
};

// The four stages of a message that has end to end and all four of them, in
// kEndToEndParts order: what "where the time goes" adds up.
struct EndToEndParts {
  int64_t endToEnd = 0;
  std::array<int64_t, kEndToEndParts.size()> parts{};
};

// What a group counts of its messages as they come.
struct GroupTally {
  std::optional<std::string> messageType;  // set when grouped by it
  std::optional<std::string> route;        // "from -> to", set when grouped by it
  int64_t messages = 0;
  std::map<std::string, int64_t, std::less<>> messageTypes;
  std::array<int64_t, kRequiredTimestamps.size()> missingTimestamps{};
  std::vector<SlowMessage> slowest;  // slowest first; equal ones in reading order
  ClockStats clock;
  std::vector<EndToEndParts, HugePageAllocator<EndToEndParts>> complete;  // kept only when asked for; Finish fills it
};

// What the tail of each stage of a group holds more of than chance would
// (ExplainTail), with the names of the types and routes it speaks of; a stage
// with fewer than kTailClassValues values has none.
struct GroupTail {
  std::vector<std::string> types, routes;  // in byte order, as TailExplanation::value counts them
  uint64_t tested = 0;                     // attribute values of all stages, which explanations are judged over
  SizeProfile sizes;
  std::array<std::optional<StageTail>, kStageLatencies.size()> stages;  // a window's value its series index
};

// A group once all its messages are in.
struct GroupStats : GroupTally {
  std::array<StageStats, kStageLatencies.size()> stages;
  ClockModel clockModel;            // in the series' windows
  std::optional<Series> series;     // none when no message of the run has a time
  std::shared_ptr<GroupTail> tail;  // none unless asked for, or no stage has enough values
};

struct GroupBy {
  bool messageType = false;
  bool route = false;
};

// What window gates judge: all messages' times and, in the order they came,
// the values of each stage a gate judges. Cut into windows one width at a
// time, so that a gate costs the same memory whatever the number of widths.
struct ArrivalOrder {
  Timeline timeline;
  std::array<std::optional<LatencyValues>, kStageLatencies.size()> stages;  // the judged ones
};

// The groups of one run: all messages first, then one per group in byte order.
struct RunStats {
  std::vector<std::string> inputs;
  int64_t messages = 0;
  std::optional<int64_t> start;  // the earliest message time; none when no message has one
  std::vector<GroupStats> groups;
  ArrivalOrder arrivals;           // only where a window gate judges a stage
  std::optional<Percentile> tail;  // what each group's tail is above, where asked for
};

// What Finish cuts into windows besides the values it sorts.
struct WindowPlan {
  std::optional<SeriesFrame> series;  // every group's series; none when no message has a time
  std::vector<Percentile> percentiles;
  std::array<bool, kStageLatencies.size()> gatedStages{};  // those a window gate judges
  std::optional<Confidence> confidence;                    // of each clock drift's interval; none: points
  int histogramDigits = 0;                                 // each window's HdrHistogram to these digits; 0: none
  std::optional<Percentile> tail = std::nullopt;           // each group's tail above it; none: no tails
  double tailAlpha = 0.05;                                 // of the tail's explanations and its lines' intervals
};

// What a builder keeps beyond the values: each complete message's four
// stages (GroupStats::complete), and what each message's tail explanations
// ask of it (WindowPlan::tail).
struct BuilderKeeps {
  bool parts = false;
  bool traits = false;
};

// Gathers records one at a time: memory holds each value once per group it
// counts in, and the slowest `top` messages, never the records.
class RunStatsBuilder {
 public:
  RunStatsBuilder(GroupBy by, std::size_t top, BuilderKeeps keeps = {}) : by_(by), top_(top), keeps_(keeps) {}

  // Refuses a record whose clock gap (B's earliest timestamp less A's latest)
  // does not fit 64 bits, rather than count a wrapped number.
  Error Add(const StatsRecord& record);

  // An empty builder that gathers as this one does, of a part of its records:
  // its arrays grow a page at a time, never a huge page ahead.
  RunStatsBuilder Alike() const {
    RunStatsBuilder part(by_, top_, keeps_);
    part.whole_ = false;
    return part;
  }

  // Adds what `later` gathered of the records that came after those added
  // here, and empties `later`, its memory kept for the next records it gathers.
  void Append(RunStatsBuilder& later);

  // Lets go of the room an emptied builder keeps for each group it met: many
  // groups, each in a few chunks, would hold all of it in each builder reused.
  void ForgetGroups() { groups_.clear(); }

  // Room for `messages` messages in the arrays of the group of all messages,
  // mapped and not yet touched.
  void Reserve(std::size_t messages);

  // The memory the group of all messages' arrays will take for `messages`
  // more, of that not handed out by an earlier call: for other threads to
  // fault in while one Appends.
  std::vector<std::span<std::byte>> Ahead(std::size_t messages);

  // The times of all messages, which the frame of the series is taken over.
  const std::optional<TimeRange>& Times() const { return all_.kept.timeline.range(); }

  RunStats Finish(std::vector<std::string> inputs, const WindowPlan& plan, const Workers& workers = Workers(1)) &&;

 private:
  struct MessageFacts;  // what every group of a message takes from it alike, worked out once
  struct StageCounts {
    int64_t count = 0, missing = 0, negative = 0;
  };
  // What a group keeps of each message, in the order they came: an array of
  // values per stage, and beside it the messages' times, clock gaps and, where
  // asked for, complete messages' stages.
  struct InOrder {
    std::array<LatencyValues, kStageLatencies.size()> values;
    Timeline timeline;
    ClockPoints points;
    std::vector<EndToEndParts, HugePageAllocator<EndToEndParts>> complete;
    std::vector<MessageTraits, HugePageAllocator<MessageTraits>> traits;
    std::vector<WideSize> wideSizes;  // of the traits whose size 32 bits do not hold
  };
  // A group while its records come.
  struct Gathering {
    GroupTally tally;
    std::array<StageCounts, kStageLatencies.size()> stages;
    InOrder kept;
  };
  class Tails;  // what Finish does for the groups' tails
  void AddTo(Gathering& group, const StatsRecord& record, const MessageFacts& facts) const;
  void Merge(Gathering& into, Gathering& later, std::span<const uint32_t> kinds) const;
  uint32_t KindOf(const StatsRecord& record);
  void ForgetKinds();
  // Numbers the kinds of a group's messages from 0 in its own tables; returns the builder's of each.
  std::vector<uint32_t> Renumber(std::vector<MessageTraits, HugePageAllocator<MessageTraits>>& traits) const;

  GroupBy by_;
  std::size_t top_;
  BuilderKeeps keeps_;
  bool whole_ = true;
  uint64_t added_ = 0;
  std::array<std::size_t, kStageLatencies.size() + 3> ahead_{};  // of each array Ahead hands out, the messages so far
  // Each message type and route met, as MessageTraits::Kind() counts them: the
  // key the type's and the route's lengths and bytes.
  std::unordered_map<std::string, uint32_t> kindOf_;
  struct Kind {
    std::string type, from, to;
  };
  std::vector<Kind> kinds_;
  std::string kindKey_;
  Gathering all_;
  std::map<std::pair<std::string, std::string>, Gathering> groups_;
};

}  // namespace latencylog
