#include "latencylog/text/number_format.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace latencylog {

namespace {

static_assert(std::endian::native == std::endian::little, "digits are built as little-endian words");

// The eight decimal digits of `value` (below 10^8, with leading zeros) as the
// bytes of one word, first digit lowest: halves, quarters, then single digits
// are split off in parallel lanes, each step one multiplication.
uint64_t EightDigitsText(uint32_t value) {
  const uint64_t halves = (value / 10000) | (uint64_t{value % 10000} << 32);
  const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007F;  // x / 100 for x < 10^4
  const uint64_t quarters = hundreds | ((halves - hundreds * 100) << 16);
  const uint64_t tens = ((quarters * 103) >> 10) & 0x000F000F000F000F;  // x / 10 for x < 100
  const uint64_t digits = tens | ((quarters - tens * 10) << 8);
  return digits + 0x3030303030303030;
}

// Exactly the last `count` (1 to 8) digits of `value`, at out[0..count); the
// word stored may reach eight bytes past `out`.
void WriteDigits(char* out, uint32_t value, int count) {
  const uint64_t text = EightDigitsText(value) >> (8 * (8 - count));
  std::memcpy(out, &text, 8);
}

int DigitCount(uint32_t value) {
  static constexpr uint32_t kPowers[] = {0, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  // floor(log10(2^bits)) from the bit length, then one comparison corrects it.
  const int guess = ((32 - std::countl_zero(value | 1)) * 1233) >> 12;
  return guess + (value >= kPowers[guess] ? 1 : 0);
}

char* WriteBelowHundredMillion(char* out, uint32_t value) {
  const int count = DigitCount(value);
  WriteDigits(out, value, count);
  return out + count;
}

}  // namespace

char* WriteEightDigits(char* out, uint32_t value) {
  WriteDigits(out, value, 8);
  return out + 8;
}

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
    out = WriteEightDigits(out, static_cast<uint32_t>(high % kGroup));
  }
  return WriteEightDigits(out, static_cast<uint32_t>(value % kGroup));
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
// The count of decimals is a constant here, so splitting off the fraction's
// digits is a multiplication rather than a division.
template <int kDecimals>
char* WriteFixedQuickly(char* out, double value) {
  static constexpr uint64_t kPower = [] {
    uint64_t power = 1;
    for (int i = 0; i < kDecimals; ++i) power *= 10;
    return power;
  }();
  if (!(std::fabs(value) < 1e9)) return nullptr;
  const double scaled = std::fabs(value) * static_cast<double>(kPower);
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;  // exact: both lie below 2^53
  if (fraction == 0.5) return nullptr;
  const uint64_t units = static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
  if (std::signbit(value)) *out++ = '-';
  out = WriteDecimal(out, units / kPower);
  if constexpr (kDecimals > 0) {
    *out++ = '.';
    WriteDigits(out, static_cast<uint32_t>(units % kPower), kDecimals);
    out += kDecimals;
  }
  return out;
}

char* WriteFixedQuickly(char* out, double value, int decimals) {
  switch (decimals) {
    case 0: return WriteFixedQuickly<0>(out, value);
    case 1: return WriteFixedQuickly<1>(out, value);
    case 2: return WriteFixedQuickly<2>(out, value);
    case 3: return WriteFixedQuickly<3>(out, value);
    case 4: return WriteFixedQuickly<4>(out, value);
    case 5: return WriteFixedQuickly<5>(out, value);
    case 6: return WriteFixedQuickly<6>(out, value);
    default: return nullptr;
  }
}

}  // namespace

char* WriteFixed(char* out, double value, int decimals) {
  if (char* end = WriteFixedQuickly(out, value, decimals)) return end;
  return std::to_chars(out, out + MaxFixedBytes(decimals), value, std::chars_format::fixed, decimals).ptr;
}

std::string FixedText(double value, int decimals) {
  std::string text(MaxFixedBytes(decimals), '\0');
  text.resize(static_cast<std::size_t>(WriteFixed(text.data(), value, decimals) - text.data()));
  return text;
}

std::string SignedFixedText(double value, int decimals) {
  std::string text = FixedText(value, decimals);
  return text.front() == '-' ? text : "+" + text;
}

std::string GroupedFixedText(double value, int decimals) {
  std::string text = FixedText(std::fabs(value), decimals);
  const bool zero = text.find_first_not_of("0.") == std::string::npos;
  for (std::size_t at = std::min(text.find('.'), text.size()); at > 3; at -= 3) text.insert(at - 3, ",");
  return value < 0 && !zero ? "-" + text : text;
}

void AppendShortest(TextBuffer& out, double value) {
  constexpr std::size_t kMostBytes = 32;  // "-2.2250738585072014e-308" and the like
  char* room = out.Room(kMostBytes);
  out.CommitUpTo(std::to_chars(room, room + kMostBytes, value).ptr);
}

std::string ShortestText(double value) {
  TextBuffer out;
  AppendShortest(out, value);
  return std::string(out.view());
}

std::string WideDecimalText(__int128 value) {
  if (value >= INT64_MIN && value <= INT64_MAX) return DecimalText(static_cast<int64_t>(value));
  const __int128 digit = value % 10;
  return WideDecimalText(value / 10) + static_cast<char>('0' + static_cast<int>(digit < 0 ? -digit : digit));
}

std::string BillionthsText(__int128 billionths) {
  const bool negative = billionths < 0;
  const __int128 magnitude = negative ? -billionths : billionths;
  const std::string nanos = WideDecimalText(magnitude % 1000000000);
  return (negative ? "-" : "") + WideDecimalText(magnitude / 1000000000) + "." + std::string(9 - nanos.size(), '0') +
         nanos;
}

std::string FormatCount(__int128 count) {
  std::string digits = WideDecimalText(count < 0 ? -count : count);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return count < 0 ? "-" + digits : digits;
}

int64_t RoundedToInt64(double value) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(value)) return 0;
  if (value >= kTwoTo63) return INT64_MAX;
  if (value < -kTwoTo63) return INT64_MIN;
  return std::llround(value);
}

}  // namespace latencylog
