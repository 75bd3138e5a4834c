/*
 * Turns text into a quoted JSON string by copying runs of plain ASCII whole and stopping at the
 * bytes the table rules out. A stopped byte below 0x80 gets an escape; a higher one goes to the
 * UTF-8 check, which decides between copying a sequence and replacing a byte. Each helper returns
 * the advanced output pointer for the next write, and none checks the room left, so the caller
 * must reserve the maximum first.
 */
#include "latencylog/text/json_string.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "latencylog/text/utf8.h"

namespace latencylog {

namespace {

// Bytes written as they are, except the start of a non-ASCII sequence.
constexpr std::array<bool, 256> MakeVerbatimBytes() {
  std::array<bool, 256> verbatim{};
  // Bytes from 0x80 up stay false, so each run stops there and the sequence gets validated.
  for (std::size_t b = 0x20; b < 0x80; ++b) verbatim[b] = true;
  for (char b : {'"', '\\', '<', '>', '&'}) verbatim[static_cast<unsigned char>(b)] = false;
  return verbatim;
}

constexpr std::array<bool, 256> kVerbatimBytes = MakeVerbatimBytes();

char* Put(char* out, std::string_view bytes) {
  std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

char* WriteEscapedByte(char* out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (byte) {
    case '"': return Put(out, "\\\"");
    case '\\': return Put(out, "\\\\");
    case '\b': return Put(out, "\\b");
    case '\f': return Put(out, "\\f");
    case '\n': return Put(out, "\\n");
    case '\r': return Put(out, "\\r");
    case '\t': return Put(out, "\\t");
    default: {
      const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      // The array has no terminating NUL, so its length is passed explicitly.
      return Put(out, std::string_view(escaped, sizeof escaped));
    }
  }
}

}  // namespace

char* WriteJSONString(char* out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  *out++ = '"';
  while (p < end) {
    const unsigned char* run = p;
    while (p < end && kVerbatimBytes[*p]) ++p;
    out = Put(out, std::string_view(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)));
    if (p == end) break;
    if (*p < 0x80) {
      out = WriteEscapedByte(out, *p);
      ++p;
      continue;
    }
    const std::size_t length = WellFormedUTF8Length(p, end);
    if (length == 0) {
      out = Put(out, "\\ufffd");
      ++p;
    } else if (length == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      out = Put(out, p[2] == 0xA8 ? "\\u2028" : "\\u2029");
      p += 3;
    } else {
      out = Put(out, std::string_view(reinterpret_cast<const char*>(p), length));
      p += length;
    }
  }
  *out++ = '"';
  return out;
}

}  // namespace latencylog
