/*
 * Converts between events that own their strings and the library's Event, and runs lists of them
 * through the real loader, fold and summary walk. Summarize chains the last two: each event is
 * viewed and added in list order, the fold is finished, and its summaries are copied out.
 */
#include "owned_event.h"

// The result refers to the strings of `e`, so it must not outlive it.
latencylog::Event ViewOf(const OwnedEvent& e) {
  return {e.TsUnixNano, e.HasTsUnixNano, e.NodeRole, e.NodeID,   e.Name,    e.MessageType,
          e.MessageID,  e.From,          e.To,       e.FileName, e.BodySize};
}

OwnedEvent OwnedCopyOf(const latencylog::Event& e) {
  return {e.TsUnixNano,
          e.HasTsUnixNano,
          std::string(e.NodeRole),
          std::string(e.NodeID),
          std::string(e.Name),
          std::string(e.MessageType),
          e.MessageID,
          std::string(e.From),
          std::string(e.To),
          std::string(e.FileName),
          e.BodySize};
}

latencylog::Error LoadOwnedEvents(const std::vector<std::string>& paths, std::vector<OwnedEvent>* events) {
  events->clear();
  latencylog::Error error = latencylog::LoadEventsFromFiles(
      paths, nullptr, [events](const latencylog::Event& event) { events->push_back(OwnedCopyOf(event)); });
  // Events read before the failure have already been appended, so they are dropped here.
  if (error) events->clear();
  return error;
}

latencylog::FoldedMessages FoldOf(const std::vector<OwnedEvent>& events) {
  latencylog::MessageFold fold;
  for (const OwnedEvent& event : events) fold.Add(ViewOf(event));
  // Finish is called on an rvalue, so the fold is used up and takes no more events.
  return std::move(fold).Finish();
}

std::vector<latencylog::Summary> SummariesOf(const latencylog::FoldedMessages& messages) {
  std::vector<latencylog::Summary> summaries;
  (void)latencylog::ForEachSummary(messages, [&summaries](const latencylog::Summary& summary) {
    summaries.push_back(summary);
    return latencylog::Error();
  });
  return summaries;
}

std::vector<latencylog::Summary> Summarize(const std::vector<OwnedEvent>& events) {
  return SummariesOf(FoldOf(events));
}
