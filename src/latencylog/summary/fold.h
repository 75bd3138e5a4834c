#pragma once

#include <memory>
#include <vector>

#include "latencylog/read/event.h"
#include "latencylog/summary/summary.h"

namespace latencylog {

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

 private:
  class State;
  std::unique_ptr<State> state_;
};

// Every business event of the list folded into its message's summary.
std::vector<Summary> SummarizeEvents(const std::vector<Event>& events);

}  // namespace latencylog
