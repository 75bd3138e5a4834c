#pragma once

#include <memory>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/read/event.h"
#include "latencylog/summary/summary.h"

namespace latencylog {

class SortedSummaries;

// Groups events into per-message summaries as they come: the one fold behind
// both a list of events and a stream of them. Memory grows with the number of
// messages, never with the number of events, and no event allocates unless it
// brings a new message or string.
class SummaryTable {
 public:
  SummaryTable();
  SummaryTable(SummaryTable&&) noexcept;
  SummaryTable& operator=(SummaryTable&&) noexcept;
  ~SummaryTable();

  // Ignores events that are not business events.
  void Add(const EventView& event);

  // The completed summaries sorted by From, To, MessageID, MessageType.
  std::vector<Summary> Finish() &&;

  // The same summaries in the same order, each made only when it is walked.
  SortedSummaries FinishSorted() &&;

 private:
  friend class SortedSummaries;
  class State;
  std::unique_ptr<State> state_;
};

// The completed summaries of a fold, sorted, each made from its folded message
// when asked for: memory holds about a third of what the summaries would, however
// often they are walked. What the writers of hundreds of thousands of messages walk.
class SortedSummaries {
 public:
  SortedSummaries();
  SortedSummaries(SortedSummaries&&) noexcept;
  SortedSummaries& operator=(SortedSummaries&&) noexcept;
  ~SortedSummaries();

  std::size_t size() const;

  // Summary number `i` written into `summary`, reusing the memory its strings hold.
  void Fill(std::size_t i, Summary& summary) const;

 private:
  friend class SummaryTable;
  explicit SortedSummaries(std::unique_ptr<SummaryTable::State> state);
  std::unique_ptr<SummaryTable::State> state_;
};

// Calls visit(summary) for each summary in order, until it returns a failure,
// which is then returned.
template <typename Visit>
Error ForEachSummary(const std::vector<Summary>& summaries, Visit&& visit) {
  for (const Summary& summary : summaries) {
    if (Error error = visit(summary)) return error;
  }
  return Error();
}

template <typename Visit>
Error ForEachSummary(const SortedSummaries& summaries, Visit&& visit) {
  Summary summary;
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    summaries.Fill(i, summary);
    if (Error error = visit(static_cast<const Summary&>(summary))) return error;
  }
  return Error();
}

// Every business event of the list folded into its message's summary.
std::vector<Summary> SummarizeEvents(const std::vector<Event>& events);

}  // namespace latencylog
