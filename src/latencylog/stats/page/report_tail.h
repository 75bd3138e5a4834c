#pragma once

#include <cstddef>

#include "latencylog/stats/figures/figures.h"
#include "latencylog/stats/texts/report_texts.h"
#include "latencylog/text/text_buffer.h"

namespace latencylog {

// The card "Why the tail" of a group: per stage whose tail has explanations
// or whose line or load is said, its first kCardExplanations explanations as
// bars of lift, the size and load sentences, and, for all messages, the
// stage's p50 and p99 per class of size and of load on log axes with the
// line drawn. None for a group without tails.
inline constexpr std::size_t kCardExplanations = 5;
void AppendTailCard(TextBuffer& out, const RunFigures& run, const GroupFigures& group, const ReportOptions& options);

}  // namespace latencylog
