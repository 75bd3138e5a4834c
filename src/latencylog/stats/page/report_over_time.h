#pragma once

#include <string>

#include "latencylog/stats/figures/figures.h"
#include "latencylog/text/text_buffer.h"

namespace latencylog {

// A page draws at most this many points of a series; a longer one is drawn
// with whole neighbouring windows merged, each point the greatest of them.
inline constexpr std::size_t kDrawnWindows = 600;

// The run report's card "Over time" for a group with a series: per stage its
// typical and judging percentile as lines and its maximum as dots on a log
// time axis, the messages per window beneath, the worst window marked; then
// the card "Clocks" on the same time axis, where messages have gaps.
void AppendOverTime(TextBuffer& out, const GroupFigures& group);

}  // namespace latencylog
