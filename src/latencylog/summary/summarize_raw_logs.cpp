#include "latencylog/summary/summarize_raw_logs.h"

#include "latencylog/read/raw_log_reader.h"
#include "latencylog/summary/fold.h"

namespace latencylog {

Error SummarizeEventFiles(const std::vector<std::string>& paths, std::vector<Summary>* summaries) {
  summaries->clear();
  RawLogReader reader;
  SummaryTable table;
  for (const std::string& path : paths) {
    if (Error error = reader.ForEachEvent(path, [&table](const EventView& event) { table.Add(event); })) return error;
  }
  *summaries = std::move(table).Finish();
  return Error();
}

}  // namespace latencylog
