#pragma once

// A run's state while its records come: per group, what it counts of its
// messages and what it keeps of each in the order they came. The figures
// step works out everything else from it.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/memory/huge_pages.h"
#include "latencylog/stats/gather/stats_record.h"
#include "latencylog/stats/model/clock_model.h"
#include "latencylog/stats/model/series.h"
#include "latencylog/stats/model/tail.h"
#include "latencylog/stats/model/value_sort.h"
#include "latencylog/summary/summary.h"

namespace latencylog {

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
  int64_t Unknown = 0;                                 // where one has none, what the known stages leave of end to end
  double UnknownShare = 0;                             // the same, of end to end
  uint64_t Order = 0;                                  // position among all messages read
};

// Slowest first; of equal ones, the one read first.
bool SlowerThan(const SlowMessage& a, const SlowMessage& b);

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
  std::vector<EndToEndParts, HugePageAllocator<EndToEndParts>> complete;  // kept only when asked for
  std::array<__int128, kEndToEndParts.size()> completeSums{};             // of each part over them, as they come
};

struct GroupBy {
  bool messageType = false;
  bool route = false;
};

// What a builder keeps beyond the values: each complete message's four
// stages (GroupTally::complete), and what each message's tail explanations
// ask of it (its traits).
struct BuilderKeeps {
  bool parts = false;
  bool traits = false;
};

struct StageCounts {
  int64_t count = 0, missing = 0, negative = 0;
  __int128 sum = 0;  // of the values, exact in 128 bits
};

// What a group keeps of each message, in the order they came: an array of
// values per stage, and beside it the messages' times, clock gaps and, where
// asked for, complete messages' stages and traits.
struct GroupKept {
  std::array<LatencyValues, kStageLatencies.size()> values;
  Timeline timeline;
  ClockPoints points;
  std::vector<EndToEndParts, HugePageAllocator<EndToEndParts>> complete;
  std::vector<MessageTraits, HugePageAllocator<MessageTraits>> traits;
  std::vector<WideSize> wideSizes;  // of the traits whose size 32 bits do not hold
};

// A group while its records come.
struct GatheredGroup {
  GatheredGroup() = default;
  // Never copied: typeCounts points into the tally's own map.
  GatheredGroup(const GatheredGroup&) = delete;
  GatheredGroup& operator=(const GatheredGroup&) = delete;
  GatheredGroup(GatheredGroup&&) = default;
  GatheredGroup& operator=(GatheredGroup&&) = default;
  GroupTally tally;
  std::array<StageCounts, kStageLatencies.size()> stages;
  GroupKept kept;
  // The first few types of tally.messageTypes and their counts there, found
  // by comparing: a record's type then costs no walk down the map's tree.
  std::vector<std::pair<std::string_view, int64_t*>> typeCounts;
};

// A message type and route met, as MessageTraits::Kind() counts them.
struct MessageKind {
  std::string type, from, to;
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

  // For the figures step: the groups, all messages first, then in byte order of
  // their keys; the kinds the traits number; whether traits were kept.
  std::vector<GatheredGroup*> Groups();
  const std::vector<MessageKind>& Kinds() const { return kinds_; }
  const BuilderKeeps& Keeps() const { return keeps_; }

 private:
  struct MessageFacts;  // what every group of a message takes from it alike, worked out once
  void AddTo(GatheredGroup& group, const StatsRecord& record, const MessageFacts& facts) const;
  void Merge(GatheredGroup& into, GatheredGroup& later, std::span<const uint32_t> kinds) const;
  uint32_t KindOf(const StatsRecord& record);
  uint32_t FindKind(const StatsRecord& record);
  void ForgetKinds();

  GroupBy by_;
  std::size_t top_;
  BuilderKeeps keeps_;
  bool whole_ = true;
  uint64_t added_ = 0;
  std::array<std::size_t, kStageLatencies.size() + 3> ahead_{};  // of each array Ahead hands out, the messages so far
  // Each kind met, as MessageTraits::Kind() counts them: the key the type's and the route's lengths and bytes.
  std::unordered_map<std::string, uint32_t> kindOf_;
  std::vector<MessageKind> kinds_;
  std::string kindKey_;
  static constexpr std::size_t kScannedKinds = 16;  // of no more, a kind is found by comparing each
  uint32_t lastKind_ = UINT32_MAX;                  // the last record's
  std::vector<uint32_t> routeKinds_;  // the kinds met on its route since the route last changed, up to kScannedKinds
  GatheredGroup all_;
  std::map<std::pair<std::string, std::string>, GatheredGroup> groups_;
};

}  // namespace latencylog
