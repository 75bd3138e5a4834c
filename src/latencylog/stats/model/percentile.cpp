/*
 * Reads percentiles as exact fractions of a power of ten and answers rank and order questions on
 * them in whole numbers, so that no rank hangs on floating-point rounding. ParsePercentile bounds
 * the digits, strips trailing zeros and refuses zero or more than 100; the other functions count
 * on those limits and scale through HundredPercent.
 */
#include "latencylog/stats/model/percentile.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "latencylog/text/number_format.h"

namespace latencylog {

namespace {

// 100 in the units of p.numerator: 99.9 is 999 with one decimal, against a scale of 1000.
unsigned __int128 HundredPercent(const Percentile& p) {
  unsigned __int128 scale = 100;
  for (int i = 0; i < p.decimals; ++i) scale *= 10;
  return scale;
}

}  // namespace

std::optional<Percentile> ParsePercentile(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  const auto allDigits = [](std::string_view digits) {
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // At most 3 + 15 digits pass, so the joined number fits uint64_t and from_chars cannot overflow.
  if (whole.empty() || !allDigits(whole) || !allDigits(fraction) ||
      (dot != std::string_view::npos && fraction.empty()) || whole.size() > 3 || fraction.size() > 15) {
    return std::nullopt;
  }
  Percentile p;
  std::string digits = std::string(whole) + std::string(fraction);
  std::from_chars(digits.data(), digits.data() + digits.size(), p.numerator);
  p.decimals = static_cast<int>(fraction.size());
  while (p.decimals > 0 && p.numerator % 10 == 0) {  // 99.90 is 99.9
    p.numerator /= 10;
    --p.decimals;
  }
  if (p.numerator == 0 || p.numerator > HundredPercent(p)) return std::nullopt;
  p.text = DecimalText(p.numerator);
  if (p.decimals > 0) {
    // Zeros make room for a digit before the point: 0.05 is 5 with two decimals, padded to "005",
    // then "0.05".
    p.text.insert(0, static_cast<std::size_t>(std::max(0, p.decimals + 1 - static_cast<int>(p.text.size()))), '0');
    p.text.insert(p.text.size() - static_cast<std::size_t>(p.decimals), ".");
  }
  return p;
}

std::size_t NearestRank(const Percentile& p, std::size_t n) {
  const unsigned __int128 scale = HundredPercent(p);
  // The numerator is at most 10^17 after parsing, so its product with a 64-bit n fits 128 bits.
  const unsigned __int128 product = static_cast<unsigned __int128>(p.numerator) * n;
  // Rounds up: p99.9 of 1500 values is (1498500 + 999) / 1000 = 1499. With n = 0 this is 0, raised
  // to 1 below.
  const std::size_t rank = static_cast<std::size_t>((product + scale - 1) / scale);
  return std::max<std::size_t>(rank, 1);
}

bool PercentileBelow(const Percentile& a, const Percentile& b) {
  // a.numerator / 10^a.decimals < b.numerator / 10^b.decimals, in whole numbers.
  return static_cast<unsigned __int128>(a.numerator) * HundredPercent(b) <
         static_cast<unsigned __int128>(b.numerator) * HundredPercent(a);
}

std::size_t LowestPercentile(const std::vector<Percentile>& percentiles) {
  std::size_t lowest = 0;
  for (std::size_t i = 1; i < percentiles.size(); ++i) {
    if (PercentileBelow(percentiles[i], percentiles[lowest])) lowest = i;
  }
  return lowest;
}

bool IsHundredPercent(const Percentile& p) { return p.numerator >= HundredPercent(p); }

uint64_t ValuesToJudge(const Percentile& p) {
  if (IsHundredPercent(p)) return 1;
  const unsigned __int128 whole = HundredPercent(p);
  const unsigned __int128 rest = whole - p.numerator;
  // Also rounded up: p99.9 gives 1000 / 1 = 1000 values, p50 gives 149 / 50 = 2. The return for
  // 100 above keeps `rest` from being zero.
  return static_cast<uint64_t>((whole + rest - 1) / rest);
}

double PercentFraction(const Percentile& p) {
  return static_cast<double>(p.numerator) / (100 * std::pow(10.0, p.decimals));
}

}  // namespace latencylog
