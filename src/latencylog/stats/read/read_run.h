#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/read/line_reader.h"
#include "latencylog/stats/gather/run_state.h"
#include "latencylog/stats/threads/workers.h"

namespace latencylog {

// Reads a run's summary files into `builder`, and refuses a message identity
// read twice; `names` are the files' names as the run speaks of them. With
// more than one thread, the threads take turns to read a chunk of whole lines,
// decode and gather it apart, and add what they gathered in input order: the
// run, and the first fault in input order, are those one thread finds.
// What is read is told to `progress`, where there is one. `chunkBytes`: about
// how many bytes of lines a chunk holds.
Error ReadSummaryFiles(const std::vector<std::string>& paths, const std::vector<std::string>& names,
                       const Workers& workers, RunStatsBuilder& builder, Progress* progress,
                       std::size_t chunkBytes = LineReader::kReadChunkBytes);

}  // namespace latencylog
