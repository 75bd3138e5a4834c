#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "latencylog/summary/summary.h"

namespace latencylog {

// What the run statistics take from one summary: its identity, its timestamps
// and its six stage latencies (in kStageLatencies order). Views, valid for the
// call that hands the record over.
struct StatsRecord {
  std::string_view MessageType;
  uint64_t MessageID = 0;
  std::string_view From;
  std::string_view To;
  std::optional<int64_t> BodySize;  // none where the line has none
  TimestampTable Timestamps;
  std::array<std::optional<int64_t>, kStageLatencies.size()> Latencies;

  bool operator==(const StatsRecord&) const = default;
};

// A summary latency-summary folded, seen as the record a summary file's line gives.
inline StatsRecord RecordOf(const Summary& summary) {
  StatsRecord record{
      summary.MessageType, summary.MessageID, summary.From, summary.To, summary.BodySize, summary.Timestamps, {}};
  for (std::size_t i = 0; i < kStageLatencies.size(); ++i) record.Latencies[i] = summary.*kStageLatencies[i].field;
  return record;
}

}  // namespace latencylog
