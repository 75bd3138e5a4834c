#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace latencylog {

enum class DurationUnit { kNanoseconds, kMicroseconds, kMilliseconds, kSeconds };

// "ns", "us" (or "µs"), "ms", "s".
std::optional<DurationUnit> ParseDurationUnit(std::string_view text);

// Four significant digits in the unit that fits the value ("812 ns", "12.41 µs",
// "3.021 ms", "1.200 s"), or in `unit` when one is given; never fewer digits than
// the whole part needs.
std::string FormatDuration(int64_t ns, std::optional<DurationUnit> unit = std::nullopt);

// A duration exactly, in the largest unit it reaches, without trailing zeros:
// "50 ms", "1 s", "1.5 ms", "250 µs"; for widths of windows, which are round.
std::string FormatExactDuration(int64_t ns);

// A duration written as a decimal number and a unit ("5ms", "1.5 s", "250us"),
// exactly, in whole ns; nullopt when malformed, fractional ns or out of range.
std::optional<int64_t> ParseDuration(std::string_view text);

// Which of those ParseDuration met, for a message that names it.
enum class DurationProblem { kNone, kMalformed, kBelowNanosecond, kOutOfRange };
DurationProblem DurationProblemOf(std::string_view text);

// The local time `ns` after the epoch, "2026-12-16 09:30:02.350", with as many
// decimals of the second as a window of `width` ns needs to be told from the
// next; "09:30:02.350" without the date. Where the calendar cannot hold it, the ns themselves.
std::string FormatLocalTime(__int128 ns, int64_t width, bool withDate = true);

// "1µs" for 10^3 ns: the tick labels of a logarithmic time axis.
std::string PowerOfTenLabel(int exponent);

}  // namespace latencylog
