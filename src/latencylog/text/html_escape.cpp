#include "latencylog/text/html_escape.h"

#include <array>
#include <cstdint>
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

constexpr std::array<uint8_t, 256> kEscapedBytes = [] {
  std::array<uint8_t, 256> escaped{};
  for (std::size_t b = 0; b < escaped.size(); ++b) escaped[b] = kReplacements[b].empty() ? 0 : 1;
  return escaped;
}();

}  // namespace

// Nearly every text on a chart needs no escaping: one branch-free pass tells,
// and such a text is then copied whole.
bool NeedsEscaping(std::string_view text) {
  const auto escaped = [&text](std::size_t i) -> unsigned {
    return kEscapedBytes[static_cast<unsigned char>(text[i])];
  };
  unsigned any = 0;
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) any |= escaped(i) | escaped(i + 1) | escaped(i + 2) | escaped(i + 3);
  for (; i < text.size(); ++i) any |= escaped(i);
  return any != 0;
}

char* WriteHTMLEscaped(char* out, std::string_view text) {
  if (!NeedsEscaping(text)) {
    CopyBytes(out, text.data(), text.size());
    return out + text.size();
  }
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
