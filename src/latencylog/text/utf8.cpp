#include "latencylog/text/utf8.h"

namespace latencylog {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::size_t WellFormedUTF8Length(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  const std::size_t available = static_cast<std::size_t>(end - p);
  // The second byte's range depends on the lead byte; that is where overlong
  // forms, surrogates and values beyond U+10FFFF are ruled out.
  unsigned char secondLow = 0x80, secondHigh = 0xBF;
  std::size_t length;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return 0;
  }
  if (available < length || p[1] < secondLow || p[1] > secondHigh) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(p[i])) return 0;
  }
  return length;
}

}  // namespace latencylog
