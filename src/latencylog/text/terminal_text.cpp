#include "latencylog/text/terminal_text.h"

#include <algorithm>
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

std::size_t ControlCharacterLength(std::string_view text, std::size_t at) {
  const auto next = [&](std::size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u; };
  const unsigned byte = next(0);
  if (byte < 0x20 || byte == 0x7F) return 1;
  if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) return 2;  // C1: U+0080 to U+009F
  if (byte == 0xD8 && next(1) == 0x9C) return 2;                     // U+061C, the Arabic letter mark
  return IsLineOrDirectionControl(ThreeByteCode(byte, next(1), next(2))) ? 3 : 0;
}

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = ControlCharacterLength(text, i);
    const auto byte = static_cast<unsigned char>(text[i]);
    if (length == 0) {
      out.push_back(text[i]);
    } else if (byte == '\r' || byte == '\n' || byte == '\t') {
      out.append(byte == '\r' ? "\\r" : byte == '\n' ? "\\n" : "\\t");
    } else if (length == 1) {
      AppendEscape(out, "\\x%02x", byte);
    } else if (length == 2 && byte == 0xC2) {
      AppendEscape(out, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
    } else if (length == 2) {
      AppendEscape(out, "\\u%04x", 0x061Cu);
    } else {
      AppendEscape(
          out, "\\u%04x",
          ThreeByteCode(byte, static_cast<unsigned char>(text[i + 1]), static_cast<unsigned char>(text[i + 2])));
    }
    i += std::max<std::size_t>(length, 1);
  }
  return out;
}

}  // namespace latencylog
