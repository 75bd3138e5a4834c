#include "latencylog/text/terminal_text.h"

#include <cstdio>

namespace latencylog {

namespace {

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char escape[8];
  std::snprintf(escape, sizeof escape, format, value);
  out.append(escape);
}

// The code point of a three-byte UTF-8 sequence starting with `lead`, or 0.
unsigned ThreeByteCode(unsigned lead, unsigned second, unsigned third) {
  if ((lead & 0xF0u) != 0xE0u || (second & 0xC0u) != 0x80u || (third & 0xC0u) != 0x80u) return 0;
  return ((lead & 0x0Fu) << 12) | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
}

// U+200E and U+200F mark a direction, U+2028 and U+2029 end a line, U+202A to
// U+202E embed or override a direction, U+2066 to U+2069 isolate one.
bool IsLineOrDirectionControl(unsigned code) {
  return code == 0x200E || code == 0x200F || (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    if (byte == '\r') {
      out.append("\\r");
    } else if (byte == '\n') {
      out.append("\\n");
    } else if (byte == '\t') {
      out.append("\\t");
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendEscape(out, "\\x%02x", byte);
    } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {  // C1: U+0080 to U+009F
      AppendEscape(out, "\\u%04x", next(1));
      ++i;
    } else if (byte == 0xD8 && next(1) == 0x9C) {  // U+061C, the Arabic letter mark
      AppendEscape(out, "\\u%04x", 0x061Cu);
      ++i;
    } else if (const unsigned code = ThreeByteCode(byte, next(1), next(2)); IsLineOrDirectionControl(code)) {
      AppendEscape(out, "\\u%04x", code);
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace latencylog
