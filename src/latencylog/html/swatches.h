#pragma once

// The coloured segment of a bar and the legend item that names its colour,
// as both pages draw them.

#include <string>
#include <string_view>

#include "latencylog/text/text_buffer.h"

namespace latencylog {

// What a segment and a legend item write around their values for one colour
// and label, the label escaped: made once per stage, so that a page of
// millions of segments copies them instead of escaping a label each time.
struct SwatchPieces {
  std::string segmentTail;  // after the width, up to the value of its title
  std::string legendHead;   // up to the space before the value
};

// An empty label gives a segment whose title is its value alone.
SwatchPieces PiecesOf(std::string_view colour, std::string_view label);

// A segment `widthPercent` wide, titled "label: value"; `value` is already HTML.
void AppendSegment(TextBuffer& out, const SwatchPieces& pieces, double widthPercent, std::string_view value);

// A colour dot and its label, with a value after a space when given; `value` is already HTML.
void AppendLegendItem(TextBuffer& out, const SwatchPieces& pieces, std::string_view value = {});

}  // namespace latencylog
