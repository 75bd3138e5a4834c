#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "latencylog/text/text_buffer.h"

namespace latencylog {

// Plain decimal, "-" before a negative value; no locale. The Write forms put
// the digits at `out`, which has room for kMaxDecimalBytes, and return their
// end; they may leave other bytes of that room changed beyond it.
inline constexpr std::size_t kMaxDecimalBytes = 20;
char* WriteDecimal(char* out, int64_t value);
char* WriteDecimal(char* out, uint64_t value);

// Exactly eight digits of `value` (below 10^8), leading zeros kept.
char* WriteEightDigits(char* out, uint32_t value);

// `decimals` digits after the point, rounded as printf's "%.Nf" rounds the
// exact binary value. The largest double has 309 digits before the point;
// room beyond the end returned may be changed here too.
constexpr std::size_t MaxFixedBytes(int decimals) { return 311 + static_cast<std::size_t>(decimals); }
char* WriteFixed(char* out, double value, int decimals);

template <typename Integer>
concept DecimalInteger = std::is_same_v<Integer, int64_t> || std::is_same_v<Integer, uint64_t>;

template <DecimalInteger Integer>
void AppendDecimal(TextBuffer& out, Integer value) {
  out.CommitUpTo(WriteDecimal(out.Room(kMaxDecimalBytes), value));
}

// The nearest whole number, halves away from zero, held to int64's range (0 of
// NaN): a figure kept as a double, as a history keeps them, may lie at 2^63.
int64_t RoundedToInt64(double value);

// Beyond int64 (a window's start before 1678, a count of 2^64 windows).
std::string WideDecimalText(__int128 value);

// A whole number of billionths as the fraction it is, every digit kept: ns
// as seconds, "-0.000060000" of -60000, or ppb as a ratio.
std::string BillionthsText(__int128 billionths);

// 1234567 as "1,234,567".
std::string FormatCount(__int128 count);

inline void AppendFixed(TextBuffer& out, double value, int decimals) {
  out.CommitUpTo(WriteFixed(out.Room(MaxFixedBytes(decimals)), value, decimals));
}

// The same as a string: "4.7", "inf"; with a sign always, "+4.7", "-0.3",
// "+inf"; with thousands separators and no sign on a value that rounds to 0,
// "4,999.2". Every number with decimals that the outputs say is one of these.
std::string FixedText(double value, int decimals);
std::string SignedFixedText(double value, int decimals);
std::string GroupedFixedText(double value, int decimals);

// The shortest decimal that reads back as the same double ("0.1", "1e-05",
// "0.3333333333333333"): for a reader that computes with it.
void AppendShortest(TextBuffer& out, double value);
std::string ShortestText(double value);

// Plain decimal, as a string.
template <std::integral Integer>
std::string DecimalText(Integer value) {
  char digits[kMaxDecimalBytes];
  char* end = std::is_signed_v<Integer> ? WriteDecimal(digits, static_cast<int64_t>(value))
                                        : WriteDecimal(digits, static_cast<uint64_t>(value));
  return std::string(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace latencylog
