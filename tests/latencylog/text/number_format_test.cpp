/*
 * Checks the number formatters against fixed texts and against the standard library:
 * std::to_string for integers, snprintf for fixed decimals and std::stod for the shortest form.
 * The random sweeps use fixed seeds, so a failure comes back on the next run. The append functions
 * add to a TextBuffer, which therefore has to be new or cleared before each comparison.
 */
#include "latencylog/text/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

namespace latencylog {
namespace {

TEST(AppendDecimal, WritesPlainDecimal) {
  TextBuffer out;
  AppendDecimal(out, int64_t{0});
  out += ' ';
  AppendDecimal(out, std::numeric_limits<int64_t>::min());
  out += ' ';
  AppendDecimal(out, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(out.view(), "0 -9223372036854775808 18446744073709551615");
}

// Every digit count, on both sides of each power of ten, and random values.
TEST(AppendDecimal, AgreesWithToStringAcrossDigitCounts) {
  std::vector<uint64_t> values = {0, 1, 9};
  // Stops at 10^18: the last multiplication gives 10^19, which still fits in 64 bits and ends the
  // loop, whereas a further one would wrap.
  for (uint64_t power = 10; power <= 1000000000000000000u; power *= 10) {
    values.insert(values.end(), {power - 1, power, power + 1});
  }
  std::mt19937_64 random(7);
  // The shift of 0 to 63 bits spreads the values over all lengths; unshifted, nearly all would
  // have 19 or 20 digits.
  for (int i = 0; i < 10000; ++i) values.push_back(random() >> (random() % 64));
  for (uint64_t value : values) {
    TextBuffer out;
    AppendDecimal(out, value);
    ASSERT_EQ(out.view(), std::to_string(value));
    out.clear();
    // Values above INT64_MAX turn negative here, which covers the minus sign as well.
    AppendDecimal(out, static_cast<int64_t>(value));
    ASSERT_EQ(out.view(), std::to_string(static_cast<int64_t>(value)));
  }
}

TEST(AppendFixed, RoundsAsPrintfDoes) {
  // 0.0625 and 0.03125 are exact binary ties at three and four decimals: printf rounds them to even.
  const double values[] = {0.0,      -0.0,   1.2345675,           1.0005,  2.5e-4, 0.0005, 0.0015,  33.3333333,
                           1e300,    -1e-9,  1234.5678,           9.99995, 1e17,   -2.5,   0.12345, 0.0625,
                           -0.03125, 1.0625, 9223372036854.775807};
  for (double value : values) {
    for (int decimals : {3, 4}) {
      // Large enough for 1e300, which takes 301 digits before the point.
      char expected[512];
      std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
      TextBuffer out;
      AppendFixed(out, value, decimals);
      EXPECT_EQ(out.view(), expected) << value;
    }
  }
}

// Sweeps the shapes the chart formats: nanosecond counts as milliseconds (ties
// at half a microsecond included) and percentages, against printf itself.
TEST(AppendFixed, AgreesWithPrintfOnManyValues) {
  std::mt19937_64 random(42);
  std::vector<double> values;
  for (int i = 0; i < 200000; ++i) {
    const int64_t ns = static_cast<int64_t>(random() >> (random() % 64));
    values.push_back(static_cast<double>(i % 2 ? ns : -ns) / 1e6);
    // Cuts to whole microseconds and adds half of one: 1234567 becomes 1234500, or 1.2345 ms. That
    // is a tie at three decimals on paper, but the nearest double usually lies to one side, and
    // that side decides the rounding.
    values.push_back(static_cast<double>((ns / 1000) * 1000 + 500) / 1e6);  // decimal ties
    // The + 1 keeps the divisor from being zero.
    values.push_back(static_cast<double>(random() % 1000000000) * 100 / static_cast<double>(random() % 1000000000 + 1));
  }
  for (double value : values) {
    for (int decimals : {0, 3, 4, 6}) {
      char expected[512];
      std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
      TextBuffer out;
      AppendFixed(out, value, decimals);
      ASSERT_EQ(out.view(), expected) << value << " with " << decimals << " decimals";
    }
  }
}

// Halves go away from zero here, unlike in the fixed-decimal texts, where 2.5 with no decimals
// gives "2". The double 9223372036854775808.0 is one past INT64_MAX, so it is held to the limit,
// and NaN gives 0.
TEST(RoundedToInt64, RoundsHalvesAwayAndHoldsToTheRange) {
  const std::pair<double, int64_t> cases[] = {{2.5, 3},
                                              {-2.5, -3},
                                              {2.4, 2},
                                              {9223372036854775808.0, INT64_MAX},
                                              {1e300, INT64_MAX},
                                              {-9223372036854775808.0, INT64_MIN},
                                              {-1e300, INT64_MIN},
                                              {std::nan(""), 0}};
  for (const auto& [value, rounded] : cases) EXPECT_EQ(RoundedToInt64(value), rounded) << value;
}

// Every number with decimals the outputs say, one rounding (printf's, of the
// exact binary value) and three dresses; and the shortest form that reads back.
TEST(FixedText, RoundsOneWayInEachOfItsForms) {
  // The forms differ on a negative value that rounds to zero: -0.04 stays "-0.0" in the plain and
  // signed forms but loses its sign in the grouped one. 4.75 and 0.25 are exact ties that go to
  // the even digit, 4.8 and 0.2.
  const struct {
    double value;
    int decimals;
    std::string plain, signed_, grouped;
  } cases[] = {
      {4.75, 1, "4.8", "+4.8", "4.8"},
      {0.25, 1, "0.2", "+0.2", "0.2"},
      {-0.04, 1, "-0.0", "-0.0", "0.0"},
      {4999.25, 1, "4999.2", "+4999.2", "4,999.2"},
      {-1234567.891, 2, "-1234567.89", "-1234567.89", "-1,234,567.89"},
      {INFINITY, 1, "inf", "+inf", "inf"},
      {-INFINITY, 1, "-inf", "-inf", "-inf"},
      {2.5, 0, "2", "+2", "2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FixedText(c.value, c.decimals), c.plain) << c.value;
    EXPECT_EQ(SignedFixedText(c.value, c.decimals), c.signed_) << c.value;
    EXPECT_EQ(GroupedFixedText(c.value, c.decimals), c.grouped) << c.value;
  }
  for (const double value : {0.1, 1.0 / 3, 1e-5, 12345678.9, -2.2250738585072014e-308, 9.223372036854776e18}) {
    TextBuffer out;
    AppendShortest(out, value);
    EXPECT_EQ(std::stod(std::string(out.view())), value) << out.view();
  }
  // Reading back equal would also allow 0.10000000000000001, so this pins the text to the shortest
  // one.
  TextBuffer tenth;
  AppendShortest(tenth, 0.1);
  EXPECT_EQ(tenth.view(), "0.1");
  EXPECT_EQ(DecimalText(-42), "-42");
  EXPECT_EQ(DecimalText(std::size_t{18446744073709551615u}), "18446744073709551615");
}

// Nine decimals are written even when they end in zeros. For -60000 the whole part is 0 and
// carries no sign, so the minus has to come from the full value. The last case is widened before
// it is multiplied, since the product exceeds 64 bits.
TEST(BillionthsText, KeepsEveryDigitOfTheFraction) {
  const std::pair<__int128, std::string> cases[] = {{0, "0.000000000"},
                                                    {-60000, "-0.000060000"},
                                                    {1234567890123, "1234.567890123"},
                                                    {__int128{INT64_MAX} * 10, "92233720368.547758070"}};
  for (const auto& [billionths, text] : cases) EXPECT_EQ(BillionthsText(billionths), text);
}

}  // namespace
}  // namespace latencylog
