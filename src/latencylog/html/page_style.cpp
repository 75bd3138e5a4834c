/*
 * Writes the opening of an HTML document and CSS rules into a text buffer. AppendDocumentStart
 * leaves the style element open, so rules come straight after it and the caller closes it.
 */
#include "latencylog/html/page_style.h"

namespace latencylog {

namespace {

// The body rule reads --bg and --text through var(), so renaming one here means changing it there
// too.
constexpr std::string_view kPalette[] = {
    "color-scheme: light", "--bg: #f6f7fb",     "--panel: #ffffff", "--text: #172033",
    "--muted: #60708a",    "--border: #d9dfeb", "--track: #e8edf5",
};

// The selector and the declarations of every list in turn.
template <typename... Lists>
void AppendRuleOf(TextBuffer& out, RuleLayout layout, std::string_view selector, const Lists&... lists) {
  // With "margin: 0" for main, the one-line layout gives "main { margin: 0; }"; the expanded one
  // puts the declaration on its own line, indented by two spaces.
  const std::string_view before = layout == RuleLayout::kExpanded ? "\n  " : " ";
  out.Append(selector);
  out.Append(" {");
  const auto append = [&](const auto& declarations) {
    for (std::string_view declaration : declarations) {
      out.Append(before);
      out.Append(declaration);
      out.Append(';');
    }
  };
  (append(lists), ...);
  out.Append(layout == RuleLayout::kExpanded ? "\n}\n" : " }\n");
}

}  // namespace

// Title and head are written as they are, so both must already be HTML.
void AppendDocumentStart(TextBuffer& out, std::string_view title, std::string_view head) {
  out.Append(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  out.Append(head);
  out.Append("<title>");
  out.Append(title);
  out.Append("</title>\n<style>\n");
}

void AppendRule(TextBuffer& out, RuleLayout layout, std::string_view selector,
                std::initializer_list<std::string_view> declarations) {
  AppendRuleOf(out, layout, selector, declarations);
}

void AppendSharedRules(TextBuffer& out, RuleLayout layout, std::span<const std::string> more) {
  // Following the palette in the same rule, a declaration in `more` that repeats a palette name
  // wins.
  AppendRuleOf(out, layout, ":root", kPalette, more);
  // Padding counts within the width: main's 1120px leaves 1080px for content.
  AppendRule(out, RuleLayout::kOneLine, "*, *::before, *::after", {"box-sizing: border-box"});
  AppendRule(out, layout, "body",
             {"margin: 0", "font-family: \"Segoe UI\", \"Helvetica Neue\", Arial, sans-serif", "color: var(--text)",
              "background: var(--bg) linear-gradient(180deg, #eef3ff 0, var(--bg) 220px) no-repeat"});
  AppendRule(out, RuleLayout::kOneLine, "main", {"max-width: 1120px", "margin: 0 auto", "padding: 32px 20px 48px"});
  AppendRule(out, RuleLayout::kOneLine, "h1", {"margin: 0 0 8px", "font-size: 32px", "line-height: 1.1"});
}

}  // namespace latencylog
