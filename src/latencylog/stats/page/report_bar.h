#pragma once

#include <string_view>

#include "latencylog/text/text_buffer.h"

namespace latencylog {

// One labelled bar of a card, its value after it: the label and the value
// texts, escaped here; `segments` already HTML, side by side, or of a bar
// of `barClass` "bar pair" one above the other, each on the whole track.
void AppendBar(TextBuffer& out, std::string_view label, std::string_view segments, std::string_view value,
               std::string_view barClass = "bar");

}  // namespace latencylog
