/*
 * Builds the HTML of bar segments and legend items in two steps: PiecesOf escapes the label and
 * joins the fixed markup, then AppendSegment and AppendLegendItem copy those pieces around each
 * value.
 */
#include "latencylog/html/swatches.h"

#include "latencylog/text/html_escape.h"
#include "latencylog/text/number_format.h"

namespace latencylog {

SwatchPieces PiecesOf(std::string_view colour, std::string_view label) {
  TextBuffer escaped;
  AppendHTMLEscaped(escaped, label);
  const std::string name(escaped.view()), shade(colour);
  // The tail opens with the percent sign because AppendSegment has just written the bare number,
  // and ends inside the title's open quote.
  return {"%; background: " + shade + "\" title=\"" + name + (name.empty() ? "" : ": "),
          "<span class=\"legend-item\"><span class=\"swatch\" style=\"background: " + shade + "\"></span>" + name};
}

void AppendSegment(TextBuffer& out, const SwatchPieces& pieces, double widthPercent, std::string_view value) {
  out.Append("<div class=\"segment\" style=\"width: ");
  AppendFixed(out, widthPercent, 4);
  out.Append(pieces.segmentTail);
  out.Append(value);
  out.Append("\"></div>");
}

void AppendLegendItem(TextBuffer& out, const SwatchPieces& pieces, std::string_view value) {
  out.Append(pieces.legendHead);
  if (!value.empty()) {
    out.Append(' ');
    out.Append(value);
  }
  out.Append("</span>");
}

}  // namespace latencylog
