/*
 * Builds one bar row as HTML: label, track, then value; `barClass` goes into the class attribute
 * as it is, so it must need no escaping.
 */
#include "latencylog/stats/page/report_bar.h"

#include "latencylog/stats/texts/report_texts.h"

namespace latencylog {

void AppendBar(TextBuffer& out, std::string_view label, std::string_view segments, std::string_view value,
               std::string_view barClass) {
  out += "<div class=\"bar-row\"><div class=\"bar-label\">";
  AppendShownInHTML(out, label);
  out += "</div><div class=\"";
  out += barClass;
  out += "\">";
  out += segments;
  out += "</div><div class=\"bar-value\">";
  AppendShownInHTML(out, value);
  out += "</div></div>\n";
}

}  // namespace latencylog
