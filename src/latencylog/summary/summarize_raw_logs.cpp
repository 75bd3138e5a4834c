/*
 * Streams raw log files through one reader into a single table, and turns the table into results
 * only after every file has been read. Both overloads reset their output first, so a failure
 * leaves the caller with no summaries.
 */
#include "latencylog/summary/summarize_raw_logs.h"

#include "latencylog/read/raw_log_reader.h"

namespace latencylog {

namespace {

Error FoldEventFiles(const std::vector<std::string>& paths, SummaryTable& table) {
  RawLogReader reader;
  for (const std::string& path : paths) {
    // The first file to fail ends the run; later paths are not read.
    if (Error error = reader.ForEachEvent(path, [&table](const EventView& event) { table.Add(event); })) return error;
  }
  return Error();
}

}  // namespace

Error SummarizeEventFiles(const std::vector<std::string>& paths, std::vector<Summary>* summaries) {
  summaries->clear();
  SummaryTable table;
  if (Error error = FoldEventFiles(paths, table)) return error;
  *summaries = std::move(table).Finish();
  return Error();
}

Error SummarizeEventFiles(const std::vector<std::string>& paths, SortedSummaries* summaries) {
  *summaries = SortedSummaries();
  SummaryTable table;
  if (Error error = FoldEventFiles(paths, table)) return error;
  *summaries = std::move(table).FinishSorted();
  return Error();
}

}  // namespace latencylog
