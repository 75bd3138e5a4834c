#pragma once

#include <string>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/summary/fold.h"
#include "latencylog/summary/summary.h"

namespace latencylog {

// Loads and summarises the raw logs in one pass, never holding their events:
// the same result and error as LoadEventsFromFiles followed by SummarizeEvents.
Error SummarizeEventFiles(const std::vector<std::string>& paths, std::vector<Summary>* summaries);

// The same, as summaries made only when they are walked.
Error SummarizeEventFiles(const std::vector<std::string>& paths, SortedSummaries* summaries);

}  // namespace latencylog
