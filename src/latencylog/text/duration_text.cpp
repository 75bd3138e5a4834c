/*
 * Turns nanosecond counts into readable text and parses typed durations back. One table of units
 * drives both directions: formatting divides by a unit's size, while parsing scales decimal digits
 * in integers so that no precision is lost to floating point. The two public parsing calls share
 * one parser and differ only in which part of its result they hand back. Nothing is kept between
 * calls, so they may come in any order.
 */
#include "latencylog/text/duration_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "latencylog/text/number_format.h"

namespace latencylog {

namespace {

struct UnitFacts {
  std::string_view name;
  double nanoseconds;
};

// The order must match DurationUnit, since enum values index this table and indices are cast back
// to the enum. Each entry up to seconds is a thousand times the one before, which PowerOfTenLabel
// relies on.
constexpr std::array<UnitFacts, 4> kUnits = {{{"ns", 1}, {"µs", 1e3}, {"ms", 1e6}, {"s", 1e9}}};

const UnitFacts& FactsOf(DurationUnit unit) { return kUnits[static_cast<std::size_t>(unit)]; }

std::string InUnit(int64_t ns, DurationUnit unit) {
  const UnitFacts& facts = FactsOf(unit);
  const double value = static_cast<double>(ns) / facts.nanoseconds;
  const double magnitude = std::fabs(value);
  // Four significant digits: below 1 they begin after the leading zeros.
  int decimals = 0;
  if (unit != DurationUnit::kNanoseconds && magnitude > 0) {
    int wholeDigits = 1;
    for (double limit = 10; magnitude >= limit && wholeDigits < 20; limit *= 10) ++wholeDigits;
    decimals = std::max(0, 4 - wholeDigits);
    if (magnitude < 1) {
      // Counts the leading zeros too: 50,000 ns in ms is 0.05, whose logarithm floors to -2, so
      // five decimals give "0.05000 ms".
      const int belowOne = 3 - static_cast<int>(std::floor(std::log10(magnitude)));
      const double scale = std::pow(10.0, belowOne);
      if (std::round(magnitude * scale) < scale) decimals = belowOne;  // else it rounds up to 1
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f %s", decimals, value, std::string(facts.name).c_str());
  return text;
}

}  // namespace

std::optional<DurationUnit> ParseDurationUnit(std::string_view text) {
  if (text == "us") return DurationUnit::kMicroseconds;
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    if (kUnits[i].name == text) return static_cast<DurationUnit>(i);
  }
  return std::nullopt;
}

// Without a unit, picks by magnitude, so negative values get the same unit as positive ones.
std::string FormatDuration(int64_t ns, std::optional<DurationUnit> unit) {
  if (unit) return InUnit(ns, *unit);
  const double magnitude = std::fabs(static_cast<double>(ns));
  DurationUnit fits = DurationUnit::kSeconds;
  if (magnitude < 1e3) {
    fits = DurationUnit::kNanoseconds;
  } else if (magnitude < 1e6) {
    fits = DurationUnit::kMicroseconds;
  } else if (magnitude < 1e9) {
    fits = DurationUnit::kMilliseconds;
  }
  std::string text = InUnit(ns, fits);
  // 999,950 ns rounds to "1000 µs": one unit up reads as people expect.
  const bool roundedUp = text.starts_with("1000") || text.starts_with("-1000");
  // Seconds have no larger unit to move to, and nanoseconds print whole below 1000, so neither can
  // need the step. For 999,960 ns, "1000.0 µs" becomes "1.000 ms".
  if (fits != DurationUnit::kSeconds && fits != DurationUnit::kNanoseconds && roundedUp) {
    text = InUnit(ns, static_cast<DurationUnit>(static_cast<int>(fits) + 1));
  }
  return text;
}

std::string FormatExactDuration(int64_t ns) {
  std::size_t unit = kUnits.size() - 1;
  while (unit > 0 && std::fabs(static_cast<double>(ns)) < kUnits[unit].nanoseconds) --unit;
  const auto scale = static_cast<int64_t>(kUnits[unit].nanoseconds);
  std::string text = DecimalText(ns / scale);
  int64_t fraction = ns % scale;
  if (fraction != 0) {
    // Adding the scale keeps the fraction's leading zeros: for 1,050,000 ns, 1,000,000 + 50,000
    // without its first digit is "050000", trimmed to "05", giving "1.05 ms". The sign comes from
    // the whole part, which is nonzero in any unit above ns.
    std::string digits = DecimalText(scale + (fraction < 0 ? -fraction : fraction)).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + " " + std::string(kUnits[unit].name);
}

namespace {

struct ParsedDuration {
  int64_t ns = 0;
  DurationProblem problem = DurationProblem::kNone;
};

// Accepts digits with at most one dot, optional spaces, then a unit. A sign, a missing unit,
// ".5ms" and "5.ms" are all malformed.
ParsedDuration Parse(std::string_view text) {
  std::size_t numberEnd = 0;
  while (numberEnd < text.size() && ((text[numberEnd] >= '0' && text[numberEnd] <= '9') || text[numberEnd] == '.')) {
    ++numberEnd;
  }
  std::string_view unitText = text.substr(numberEnd);
  while (!unitText.empty() && unitText.front() == ' ') unitText.remove_prefix(1);
  const std::optional<DurationUnit> unit = ParseDurationUnit(unitText);
  const std::string_view number = text.substr(0, numberEnd);
  const std::size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : number.substr(dot + 1);
  if (!unit || whole.empty() || fraction.find('.') != std::string_view::npos ||
      (dot != std::string_view::npos && fraction.empty())) {
    return {0, DurationProblem::kMalformed};
  }
  // Exact: whole and fraction digits scaled by the unit's power of ten.
  int exponent = 0;
  for (double n = FactsOf(*unit).nanoseconds; n > 1; n /= 10) ++exponent;
  unsigned __int128 value = 0;
  int fractionDigits = 0;
  // Twenty digits at most keep the value below 10^20, so scaling by up to 10^9 stays well inside
  // 128 bits.
  if (whole.size() > 20) return {0, DurationProblem::kOutOfRange};
  for (char c : whole) value = value * 10 + static_cast<unsigned>(c - '0');
  for (char c : fraction) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    ++fractionDigits;
    if (value > (static_cast<unsigned __int128>(1) << 100)) return {0, DurationProblem::kOutOfRange};
  }
  // "1.5 ms" arrives as 15 with one fraction digit and exponent 6, so five multiplications give
  // 1,500,000.
  for (; exponent > fractionDigits; --exponent) value *= 10;
  // Digits finer than a nanosecond may be dropped only when zero: "2.0 ns" is 2, "1.5 ns" is
  // refused.
  for (; fractionDigits > exponent; --fractionDigits) {
    if (value % 10 != 0) return {0, DurationProblem::kBelowNanosecond};
    value /= 10;
  }
  if (value > static_cast<unsigned __int128>(INT64_MAX)) return {0, DurationProblem::kOutOfRange};
  return {static_cast<int64_t>(value), DurationProblem::kNone};
}

}  // namespace

std::optional<int64_t> ParseDuration(std::string_view text) {
  const ParsedDuration parsed = Parse(text);
  if (parsed.problem != DurationProblem::kNone) return std::nullopt;
  return parsed.ns;
}

DurationProblem DurationProblemOf(std::string_view text) { return Parse(text).problem; }

std::string FormatLocalTime(__int128 ns, int64_t width, bool withDate) {
  constexpr __int128 kSecond = 1'000'000'000;
  __int128 seconds = ns / kSecond, fraction = ns % kSecond;
  // Division truncates toward zero, so times before the epoch borrow a second: -1 ns becomes
  // second -1 with fraction 999,999,999.
  if (fraction < 0) {
    --seconds;
    fraction += kSecond;
  }
  // A width of 50 ms gives three decimals, 250 µs six, whole seconds none.
  const int decimals = width % kSecond == 0 ? 0 : width % 1'000'000 == 0 ? 3 : width % 1'000 == 0 ? 6 : 9;
  std::tm local{};
  const time_t whole = static_cast<time_t>(seconds);
  char text[96];
  if (static_cast<__int128>(whole) != seconds || !localtime_r(&whole, &local) ||
      std::strftime(text, sizeof text, withDate ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", &local) == 0) {
    return FormatCount(ns) + " ns after the epoch";
  }
  std::string out = text;
  if (decimals > 0) {
    std::snprintf(text, sizeof text, ".%09lld", static_cast<long long>(fraction));
    // Takes the dot and the leading digits, cutting rather than rounding, so the fraction never
    // carries into the seconds already written.
    out.append(text, static_cast<std::size_t>(decimals + 1));
  }
  return out;
}

// The exponent must not be negative, as it yields an index and a string length. Past seconds the
// zeros grow: 4 gives "10µs", 10 gives "10s".
std::string PowerOfTenLabel(int exponent) {
  const int unit = std::min(exponent / 3, 3);
  const int rest = exponent - unit * 3;
  return "1" + std::string(static_cast<std::size_t>(rest), '0') +
         std::string(kUnits[static_cast<std::size_t>(unit)].name);
}

}  // namespace latencylog
