/*
 * Checks how nanosecond counts are printed as durations and how duration text is read back into
 * nanoseconds. Printing rounds to four significant digits, whereas parsing must give the exact
 * count or nothing.
 */
#include "latencylog/text/duration_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "latencylog/text/number_format.h"

namespace latencylog {
namespace {

TEST(DurationText, FormatsFourSignificantDigitsInTheUnitThatFits) {
  // The unit is chosen with rounding in mind: 999950 ns is 999.95 µs, which would round up to 1000
  // µs, so it prints as 1.000 ms. Plain nanoseconds take no decimals, and seconds are the largest
  // unit, so 5000 s stays as it is.
  const std::vector<std::pair<int64_t, std::string>> cases = {{0, "0 ns"},
                                                              {812, "812 ns"},
                                                              {-812, "-812 ns"},
                                                              {12410, "12.41 µs"},
                                                              {999950, "1.000 ms"},
                                                              {3021000, "3.021 ms"},
                                                              {-3021000, "-3.021 ms"},
                                                              {1200000000, "1.200 s"},
                                                              {12345678900, "12.35 s"},
                                                              {5000000000000, "5000 s"}};
  for (const auto& [ns, text] : cases) EXPECT_EQ(FormatDuration(ns), text) << ns;
  // With a fixed unit the number has to adapt instead: 5000 ms is not turned into seconds, and
  // 1500 ns becomes 0.001500 ms, with four digits counted from the first that is not zero.
  EXPECT_EQ(FormatDuration(5000000000, DurationUnit::kMilliseconds), "5000 ms");
  EXPECT_EQ(FormatDuration(1500, DurationUnit::kMilliseconds), "0.001500 ms");
  EXPECT_EQ(FormatDuration(1500, DurationUnit::kNanoseconds), "1500 ns");
  EXPECT_EQ(FormatCount(1234567), "1,234,567");
  EXPECT_EQ(FormatCount(999), "999");
}

TEST(DurationText, ParsesDurationsExactly) {
  // A fraction is accepted only if it comes to whole nanoseconds, so 1.5s parses and 1.5ns does
  // not. A number without a unit, a unit without a number, an unknown unit and a sign are refused.
  // 99999999999 s would be about 10^20 ns, beyond the int64_t limit of about 9.2 * 10^18.
  const std::vector<std::pair<std::string_view, std::optional<int64_t>>> cases = {{"5ms", 5000000},
                                                                                  {"1.5s", 1500000000},
                                                                                  {"250us", 250000},
                                                                                  {"250µs", 250000},
                                                                                  {"7ns", 7},
                                                                                  {"2 ms", 2000000},
                                                                                  {"1.5ns", std::nullopt},
                                                                                  {"5", std::nullopt},
                                                                                  {"ms", std::nullopt},
                                                                                  {"5 m", std::nullopt},
                                                                                  {"-5ms", std::nullopt},
                                                                                  {"1.2.3s", std::nullopt},
                                                                                  {"99999999999s", std::nullopt}};
  for (const auto& [text, ns] : cases) EXPECT_EQ(ParseDuration(text), ns) << text;
}

}  // namespace
}  // namespace latencylog
