#pragma once

// Events that own their strings, for tests that build them by hand or keep them
// after their line is gone, and the real fold and walk over such lists.

#include <string>
#include <vector>

#include "latencylog/read/raw_log_reader.h"
#include "latencylog/summary/fold.h"

struct OwnedEvent {
  int64_t TsUnixNano = 0;
  bool HasTsUnixNano = false;
  std::string NodeRole;
  std::string NodeID;
  std::string Name;
  std::string MessageType;
  uint64_t MessageID = 0;
  std::string From;
  std::string To;
  std::string FileName;
  int64_t BodySize = 0;

  bool operator==(const OwnedEvent&) const = default;
};

latencylog::Event ViewOf(const OwnedEvent& e);
OwnedEvent OwnedCopyOf(const latencylog::Event& e);

// Every event of the files, in order; none on failure.
latencylog::Error LoadOwnedEvents(const std::vector<std::string>& paths, std::vector<OwnedEvent>* events);

latencylog::FoldedMessages FoldOf(const std::vector<OwnedEvent>& events);

// Each message's summary, in order, as ForEachSummary gives them.
std::vector<latencylog::Summary> SummariesOf(const latencylog::FoldedMessages& messages);
std::vector<latencylog::Summary> Summarize(const std::vector<OwnedEvent>& events);
