#include "latencylog/text/number_format.h"

#include <charconv>
#include <cmath>

namespace latencylog {

namespace {

template <typename Integer>
void AppendInteger(std::string& out, Integer value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

void AppendDecimal(std::string& out, int64_t value) { AppendInteger(out, value); }

void AppendDecimal(std::string& out, uint64_t value) { AppendInteger(out, value); }

namespace {

// The fixed notation of `value` from one multiplication, where that is exact.
// Below 2^52 every half-way point k + 1/2 is a double, and rounding is
// monotonic, so the rounded product value·10^decimals lies on the same side of
// each half-way point as the exact product, unless it lands on one. Only then
// (a tie, or a near one) and for values too large does this return false.
bool AppendFixedQuickly(std::string& out, double value, int decimals) {
  static constexpr double kScales[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  static constexpr uint64_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  if (decimals < 0 || decimals > 6 || !(std::fabs(value) < 1e9)) return false;
  const double scaled = std::fabs(value) * kScales[decimals];
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;  // exact: both lie below 2^53
  if (fraction == 0.5) return false;
  const uint64_t units = static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
  if (std::signbit(value)) out.push_back('-');
  AppendInteger(out, units / kPowers[decimals]);
  if (decimals == 0) return true;
  out.push_back('.');
  char fractionDigits[8];
  uint64_t rest = units % kPowers[decimals];
  for (int i = decimals - 1; i >= 0; --i, rest /= 10) fractionDigits[i] = static_cast<char>('0' + rest % 10);
  out.append(fractionDigits, static_cast<std::size_t>(decimals));
  return true;
}

}  // namespace

void AppendFixed(std::string& out, double value, int decimals) {
  if (AppendFixedQuickly(out, value, decimals)) return;
  // Large enough for any finite double in fixed notation with the decimals asked for.
  char digits[400];
  const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  out.append(digits, result.ptr);
}

}  // namespace latencylog
