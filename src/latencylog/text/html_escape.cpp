#include "latencylog/text/html_escape.h"

#include <array>
#include <cstring>

#include "latencylog/text/utf8.h"

namespace latencylog {

namespace {

constexpr std::array<std::string_view, 256> MakeReplacements() {
  std::array<std::string_view, 256> replacements{};
  replacements['&'] = "&amp;";
  replacements['<'] = "&lt;";
  replacements['>'] = "&gt;";
  replacements['"'] = "&#34;";
  replacements['\''] = "&#39;";
  replacements['+'] = "&#43;";
  replacements['\0'] = kReplacementCharacter;
  return replacements;
}

constexpr std::array<std::string_view, 256> kReplacements = MakeReplacements();

}  // namespace

char* WriteHTMLEscaped(char* out, std::string_view text) {
  for (char c : text) {
    const std::string_view replacement = kReplacements[static_cast<unsigned char>(c)];
    if (replacement.empty()) {
      *out++ = c;
    } else {
      std::memcpy(out, replacement.data(), replacement.size());
      out += replacement.size();
    }
  }
  return out;
}

void AppendHTMLEscaped(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + MaxHTMLEscapedBytes(text.size()));
  out.resize(static_cast<std::size_t>(WriteHTMLEscaped(out.data() + start, text) - out.data()));
}

}  // namespace latencylog
