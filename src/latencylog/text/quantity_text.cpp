/*
 * Turns sizes, percentages, rates and counts into short display strings.
 */
#include "latencylog/text/quantity_text.h"

#include <cmath>
#include <cstdio>

#include "latencylog/text/number_format.h"

namespace latencylog {

std::string FormatSize(double bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1000 && unit < 4) bytes /= 1000, ++unit;
  char text[32];
  // One decimal only below 10 of a scaled unit: 3100 gives "3.1 kB", 12345 gives "12 kB".
  std::snprintf(text, sizeof text, bytes < 10 && unit > 0 ? "%.1f %s" : "%.0f %s", bytes, kUnits[unit]);
  return text;
}

std::string FormatPercent(double percent, int decimals) { return FixedText(percent, decimals) + "%"; }

std::string FormatRate(double perSecond) {
  // From 1000 on, %.3g would switch to an exponent, 1234 becoming "1.23e+03" instead of "1,234".
  if (perSecond >= 100) return FormatCount(RoundedToInt64(perSecond));
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", perSecond);
  return text;
}

std::string CountOf(__int128 count, std::string_view noun) {
  return FormatCount(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

}  // namespace latencylog
