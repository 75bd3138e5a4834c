#include "latencylog/text/html_escape.h"

#include <array>

#include "latencylog/text/utf8.h"

namespace latencylog {

namespace {

constexpr std::array<const char*, 256> MakeReplacements() {
  std::array<const char*, 256> replacements{};
  replacements['&'] = "&amp;";
  replacements['<'] = "&lt;";
  replacements['>'] = "&gt;";
  replacements['"'] = "&#34;";
  replacements['\''] = "&#39;";
  replacements['+'] = "&#43;";
  replacements['\0'] = kReplacementCharacter;
  return replacements;
}

constexpr std::array<const char*, 256> kReplacements = MakeReplacements();

}  // namespace

void AppendHTMLEscaped(std::string& out, std::string_view text) {
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* replacement = kReplacements[static_cast<unsigned char>(text[i])];
    if (replacement == nullptr) continue;
    out.append(text, runStart, i - runStart);
    out.append(replacement);
    runStart = i + 1;
  }
  out.append(text, runStart);
}

}  // namespace latencylog
