/*
 * Words the names, cells and clock sentence of a run's statistics, and finds the baseline group
 * that a group is compared with. The texts are built afresh on each call, while MatchingGroup
 * returns a pointer into the baseline it was given.
 */
#include "latencylog/stats/report_texts.h"

namespace latencylog {

std::string GroupTitle(const GroupStats& group) {
  std::string title;
  if (group.messageType) title += "message type " + *group.messageType;
  if (group.route) title += (title.empty() ? "route " : ", route ") + *group.route;
  if (title.empty()) title = "all messages";
  return title + ": " + FormatCount(group.messages) + (group.messages == 1 ? " message" : " messages");
}

std::string StatisticCell(const Statistic& statistic, const std::optional<int64_t>& value,
                          const ReportOptions& options) {
  // A value of 0 is still a value and is formatted; only an absent one gives "-".
  return value ? FormatStatistic(statistic, *value, options.unit) : "-";
}

const GroupStats* MatchingGroup(const RunStats* baseline, const GroupStats& group) {
  if (!baseline) return nullptr;
  for (const GroupStats& candidate : baseline->groups) {
    // Absent fields compare equal to each other, so the group of all messages finds its
    // counterpart, and a group by type alone never matches one by type and route.
    if (candidate.messageType == group.messageType && candidate.route == group.route) return &candidate;
  }
  return nullptr;
}

std::string ClockSentence(const ClockStats& clock) {
  if (!clock.minGap) return "no message has timestamps from both nodes";
  const std::string over = " (over " + FormatCount(clock.messages) + " messages with timestamps from both nodes)";
  // The least gap bounds B's offset from above, as transit takes no negative time. Below zero it
  // therefore proves B behind by at least that much: -3 ms reads "at least 3 ms behind".
  if (*clock.minGap < 0) {
    const std::string behind = FormatDuration(-*clock.minGap);
    return "B's clock is at least " + behind + " behind A's: " + FormatCount(clock.negativeGaps) +
           " messages arrive at B before they leave A, so transport + B queue and end to end are understated by at "
           "least " +
           behind + over;
  }
  return "B's clock is at most " + FormatDuration(*clock.minGap) + " ahead of A's" + over;
}

}  // namespace latencylog
