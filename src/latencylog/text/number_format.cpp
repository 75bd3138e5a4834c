#include "latencylog/text/number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace latencylog {

namespace {

// "00" to "99": two digits per division halves the divisions of a long number.
constexpr std::array<char, 200> MakeDigitPairs() {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}

constexpr std::array<char, 200> kDigitPairs = MakeDigitPairs();

int DigitCount(uint64_t value) {
  int count = 1;
  for (; value >= 100; value /= 100) count += 2;
  return count + (value >= 10 ? 1 : 0);
}

// Exactly `count` digits of `value`, the last at out[count - 1].
void WriteDigits(char* out, uint64_t value, int count) {
  char* at = out + count;
  for (; value >= 100; value /= 100) {
    at -= 2;
    std::memcpy(at, &kDigitPairs[2 * (value % 100)], 2);
  }
  if (value >= 10) {
    at -= 2;
    std::memcpy(at, &kDigitPairs[2 * value], 2);
  } else {
    *--at = static_cast<char>('0' + value);
  }
  while (at > out) *--at = '0';  // leading zeros of a fixed-width field
}

void WriteFourDigits(char* out, uint32_t value) {
  std::memcpy(out, &kDigitPairs[2 * (value / 100)], 2);
  std::memcpy(out + 2, &kDigitPairs[2 * (value % 100)], 2);
}

void WriteEightDigits(char* out, uint32_t value) {
  WriteFourDigits(out, value / 10000);
  WriteFourDigits(out + 4, value % 10000);
}

char* WriteBelowHundredMillion(char* out, uint32_t value) {
  const int count = DigitCount(value);
  WriteDigits(out, value, count);
  return out + count;
}

}  // namespace

// Nanosecond timestamps have nineteen digits: they are cut into groups of
// eight, each written without a loop.
char* WriteDecimal(char* out, uint64_t value) {
  constexpr uint64_t kGroup = 100000000;
  if (value < kGroup) return WriteBelowHundredMillion(out, static_cast<uint32_t>(value));
  const uint64_t high = value / kGroup;
  if (high < kGroup) {
    out = WriteBelowHundredMillion(out, static_cast<uint32_t>(high));
  } else {
    out = WriteBelowHundredMillion(out, static_cast<uint32_t>(high / kGroup));
    WriteEightDigits(out, static_cast<uint32_t>(high % kGroup));
    out += 8;
  }
  WriteEightDigits(out, static_cast<uint32_t>(value % kGroup));
  return out + 8;
}

char* WriteDecimal(char* out, int64_t value) {
  if (value < 0) *out++ = '-';
  // Unsigned negation is exact for the most negative value too.
  return WriteDecimal(out, value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
}

namespace {

// The fixed notation of `value` from one multiplication, where that is exact.
// Below 2^52 every half-way point k + 1/2 is a double, and rounding is
// monotonic, so the rounded product value·10^decimals lies on the same side of
// each half-way point as the exact product, unless it lands on one. Only then
// (a tie, or a near one) and for values too large does this return null.
char* WriteFixedQuickly(char* out, double value, int decimals) {
  static constexpr double kScales[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  static constexpr uint64_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  if (decimals < 0 || decimals > 6 || !(std::fabs(value) < 1e9)) return nullptr;
  const double scaled = std::fabs(value) * kScales[decimals];
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;  // exact: both lie below 2^53
  if (fraction == 0.5) return nullptr;
  const uint64_t units = static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
  if (std::signbit(value)) *out++ = '-';
  out = WriteDecimal(out, units / kPowers[decimals]);
  if (decimals == 0) return out;
  *out++ = '.';
  WriteDigits(out, units % kPowers[decimals], decimals);
  return out + decimals;
}

}  // namespace

char* WriteFixed(char* out, double value, int decimals) {
  if (char* end = WriteFixedQuickly(out, value, decimals)) return end;
  return std::to_chars(out, out + MaxFixedBytes(decimals), value, std::chars_format::fixed, decimals).ptr;
}

void AppendFixed(std::string& out, double value, int decimals) {
  // Text for the usual few decimals is made on the stack: growing the string
  // by the bound first would clear hundreds of bytes for every number.
  constexpr int kStackDecimals = 16;
  if (decimals <= kStackDecimals) {
    char text[MaxFixedBytes(kStackDecimals)];
    out.append(text, WriteFixed(text, value, decimals));
    return;
  }
  const std::size_t start = out.size();
  out.resize(start + MaxFixedBytes(decimals));
  out.resize(static_cast<std::size_t>(WriteFixed(out.data() + start, value, decimals) - out.data()));
}

}  // namespace latencylog
