#pragma once

#include <string_view>

#include "latencylog/error.h"
#include "latencylog/io/process.h"
#include "latencylog/summary/fold.h"
#include "latencylog/summary/summary.h"
#include "latencylog/text/text_buffer.h"

namespace latencylog {

// Appends one summary as a compact JSON object and a line feed: keys in field
// order, "file_name", absent latencies and an empty missing list left out,
// "timestamps" keyed in ascending byte order.
void AppendSummaryLine(TextBuffer& out, const Summary& summary);

// Writes the messages' summaries, in order, as a JSON Lines file at `path`,
// creating its directory. With no messages the file exists and is empty.
Error WriteSummariesJSONL(std::string_view path, const FoldedMessages& messages, const Process& process);

}  // namespace latencylog
