#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "latencylog/text/text_buffer.h"

namespace latencylog {

// What the chart page and the run report have in common, written once: the
// start of the document up to the style sheet, and the first rules of that
// sheet, each page's rules laid out in its own way.

// "<!DOCTYPE html>" up to and including "<style>\n", with the page's title;
// `head`, where given, are more elements of the head, before the title.
void AppendDocumentStart(TextBuffer& out, std::string_view title, std::string_view head = {});

// One rule: on one line, or with each declaration on a line of its own.
enum class RuleLayout { kOneLine, kExpanded };
void AppendRule(TextBuffer& out, RuleLayout layout, std::string_view selector,
                std::initializer_list<std::string_view> declarations);

// The shared palette as the :root rule, followed by `more` declarations (each
// "--name: value"), then the box sizing, body, main and h1 rules; :root and
// body laid out as `layout`, the others on one line each.
void AppendSharedRules(TextBuffer& out, RuleLayout layout, std::span<const std::string> more = {});

}  // namespace latencylog
