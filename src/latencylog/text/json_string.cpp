#include "latencylog/text/json_string.h"

#include <array>
#include <cstdint>

#include "latencylog/text/utf8.h"

namespace latencylog {

namespace {

// Bytes written as they are, except the start of a non-ASCII sequence.
constexpr std::array<bool, 256> MakeVerbatimBytes() {
  std::array<bool, 256> verbatim{};
  for (std::size_t b = 0x20; b < 0x80; ++b) verbatim[b] = true;
  for (char b : {'"', '\\', '<', '>', '&'}) verbatim[static_cast<unsigned char>(b)] = false;
  return verbatim;
}

constexpr std::array<bool, 256> kVerbatimBytes = MakeVerbatimBytes();

void AppendEscapedByte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (byte) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: {
      const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(escaped, sizeof escaped);
    }
  }
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  out.push_back('"');
  while (p < end) {
    const unsigned char* run = p;
    while (p < end && kVerbatimBytes[*p]) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (*p < 0x80) {
      AppendEscapedByte(out, *p);
      ++p;
      continue;
    }
    const std::size_t length = WellFormedUTF8Length(p, end);
    if (length == 0) {
      out.append("\\ufffd");
      ++p;
    } else if (length == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      out.append(p[2] == 0xA8 ? "\\u2028" : "\\u2029");
      p += 3;
    } else {
      out.append(reinterpret_cast<const char*>(p), length);
      p += length;
    }
  }
  out.push_back('"');
}

}  // namespace latencylog
